#pragma once

#include <string>

// Who hears that a known source's format changed, with the stored (old) and the new
// value: a discovery pass reports each value its probe found changed, a receiving thread
// a changed channel count. The plug-ins follow formats through the source map and set
// no listener; the client layer's own tests and tools may.
class source_format_events_t
{
public:
    virtual ~source_format_events_t() = default;
    virtual void ndi_receiver_channels_changed(const std::string& name, const unsigned& old_value,
                                               const unsigned& new_value) = 0;
    virtual void ndi_receiver_buffer_size_changed(const std::string& name, const unsigned& old_value,
                                                  const unsigned& new_value) = 0;
    virtual void ndi_receiver_sample_rate_changed(const std::string& name, const unsigned& old_value,
                                                  const unsigned& new_value) = 0;
};
