#include "quelbar/network_client.h"

#include "ndi/ndi_runtime_loader.h"

#include <stdexcept>

std::string runtime_library_path()
{
    std::string path;
    kv_ndi_library_path(NDI_RT_DEFAULT_DIR, path);
    return path;
}

std::shared_ptr<network_client_t> network_client_t::open()
{
    auto client = std::make_shared<network_client_t>(NDI_RT_DEFAULT_DIR);
    if (!client->is_initialized())
        throw std::runtime_error(
            std::string(kv_ndi_status_message(client->init_status())) + " (" + runtime_library_path() +
            "); set " NDI_RT_ENV_RUNTIME_DIR " to the folder that holds " NDI_RT_LIBRARY_FILE_NAME);
    client->start_discovery();
    return client;
}

network_client_t::network_client_t(const std::string& folder) : kv_ndi_client_t(folder, nullptr) {}

network_client_t::~network_client_t()
{
    // The discovery thread calls our override: end it while this part still exists.
    stop_discovery();
}

void network_client_t::ndi_sources_changed(const kv_ndi_source_map_t&)
{
    {
        std::lock_guard lock(m_mutex);
        ++m_reports;
    }
    m_changed.notify_all();
}

uint64_t network_client_t::reports() const
{
    std::lock_guard lock(m_mutex);
    return m_reports;
}

bool network_client_t::wait_for_report(uint64_t seen, std::chrono::steady_clock::time_point deadline) const
{
    std::unique_lock lock(m_mutex);
    // The condition is tested before sleeping, so a report already counted returns true at once,
    // even when the deadline has passed.
    return m_changed.wait_until(lock, deadline, [&] { return m_reports > seen; });
}

std::optional<kv_ndi_source_t> network_client_t::wait_for_source(const std::string& part,
                                                                 std::chrono::steady_clock::time_point deadline) const
{
    for (;;)
    {
        // Must be read before the sources: a report that comes during the search then ends the
        // wait below and causes another search. The list is searched at least once, even with a
        // deadline in the past.
        const uint64_t seen = reports();
        for (const auto& [name, source] : sources())
            if (name.find(part) != std::string::npos)
                return source;
        if (!wait_for_report(seen, deadline))
            return std::nullopt;
    }
}
