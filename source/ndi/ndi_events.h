#pragma once

#include "ndi/kv_ndi_types.h"

#include <string>

// How the receiver's NDI client reaches its processor.
class ndi_events_t
{
public:
    virtual ~ndi_events_t() = default;
    virtual void create_receiver(const kv_ndi_source_map_t& sources) = 0;
    virtual void ndi_receiver_name_changed(const std::string& old_name, const std::string& new_name) = 0;
};
