#include "ndi/kv_ndi_client.h"

#include "shared/logger.h"

std::shared_ptr<kv_ndi_client_t> kv_ndi_client_t::create(const std::string& folder, ndi_events_t* events)
{
    auto client = std::make_shared<kv_ndi_client_t>(folder, events);
    client->start_discovery();
    return client;
}

kv_ndi_client_t::kv_ndi_client_t(const std::string& folder, ndi_events_t* events)
    : kv_ndi_manager_t(folder), m_events(events)
{}

kv_ndi_client_t::~kv_ndi_client_t()
{
    // The thread calls our overrides: end it while they still exist.
    stop_discovery();
}

void kv_ndi_client_t::shutdown()
{
    // The thread is joined before the pointer is cleared, so once this returns no discovery
    // callback is still using the processor.
    stop_discovery();
    m_events = nullptr;
}

std::vector<std::string> kv_ndi_client_t::get_active_transmitters_list() const
{
    std::vector<std::string> names;
    // Iterates over a copy taken under the manager's lock, so discovery may replace the map
    // meanwhile.
    for (const auto& [name, source] : sources())
        names.push_back(name);
    return names;
}

void kv_ndi_client_t::ndi_sources_changed(const kv_ndi_source_map_t& sources)
{
    // Loaded once, so that the null check and the later call use the same pointer even if shutdown
    // clears the member in between.
    ndi_events_t* events = m_events.load();
    if (events == nullptr)
        return;
    lgr_dbg(lgr_area_audio, "kv_ndi_client_t::ndi_sources_changed - NDI sources change detected ===>\n");
    for (const auto& [key, source] : sources)
        lgr_dbg(lgr_area_audio, "Name: %s, channels: %u, sample rate: %u, buffer_size: %u\n", source.name.c_str(),
                source.channels, source.sample_rate, source.buffer_size);
    events->create_receiver(sources);
    lgr_dbg(lgr_area_audio, "kv_ndi_client_t::ndi_sources_changed - <=== NDI sources change detected\n");
}

void kv_ndi_client_t::ndi_receiver_name_changed(const std::string& old_name, const std::string& new_name,
                                                const unsigned& old_channels, const unsigned& new_channels)
{
    ndi_events_t* events = m_events.load();
    if (events == nullptr)
        return;
    lgr_dbg(lgr_area_audio,
            "ndi_receiver_name_changed old_name: %s, new_name: %s, old_channels: %u, new_channels: %u\n",
            old_name.c_str(), new_name.c_str(), old_channels, new_channels);
    events->ndi_receiver_name_changed(old_name, new_name);
}
