#pragma once

#include "ndi/kv_ndi_manager.h"
#include "ndi/ndi_events.h"

#include <memory>
#include <string>
#include <vector>

// The plug-ins' NDI client. The receiver binds its processor's ndi_events_t at
// creation, before discovery can call it; the transmitters pass none.
class kv_ndi_client_t : public kv_ndi_manager_t
{
public:
    // Loads the runtime from folder and, when it is usable, starts discovery.
    static std::shared_ptr<kv_ndi_client_t> create(const std::string& folder, ndi_events_t* events = nullptr);
    ~kv_ndi_client_t() override;

    // The full names of every discovered source, in map order.
    std::vector<std::string> get_active_transmitters_list() const;

    void ndi_sources_changed(const kv_ndi_source_map_t& sources) override;
    void ndi_receiver_name_changed(const std::string& old_name, const std::string& new_name,
                                   const unsigned& old_channels, const unsigned& new_channels) override;

    // Ends discovery and forgets the processor: called by the processor before it
    // goes away, since runtime jobs may keep this client alive a little longer.
    void shutdown();

    // Built without discovery: an owner whose reports read this client starts it once it
    // holds the pointer.
    kv_ndi_client_t(const std::string& folder, ndi_events_t* events);
    using kv_ndi_manager_t::start_discovery;

private:
    std::atomic<ndi_events_t*> m_events;
};
