/*
 * Turns the shared discovery table into one finder's filtered, sorted list and tells when that
 * list differs from the one last reported. Construction registers the extra unicast targets and
 * asks for a query burst; destruction withdraws the targets. wait_for_sources() and
 * current_sources() both rebuild the list through visible() under one mutex, and only the former
 * updates what counts as reported.
 */
#include "finder.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "discovery_packet.h"
#include "host_identity.h"
#include "log.h"
#include "socket_util.h"

namespace quelbar::ndi_rt
{

std::vector<sockaddr_in> extra_query_targets(const char* from_settings)
{
    std::vector<sockaddr_in> targets;
    for (const char* list : {from_settings, static_cast<const char*>(std::getenv(NDI_RT_ENV_EXTRA_IPS))})
    {
        if (list == nullptr)
            continue;
        for (const auto& item : split_comma_list(list))
        {
            if (const auto target = parse_endpoint(item, discovery::group_port))
                targets.push_back(*target);
            else
                QLBR_LOG_WARNING("extra discovery address '%s' is not a.b.c.d[:port]; ignored", item.c_str());
        }
    }
    return targets;
}

finder_t::finder_t(const ndi_rt_find_create_t* settings)
{
    if (settings != nullptr)
    {
        m_show_local = settings->show_local_sources;
        m_groups = settings->p_groups != nullptr ? settings->p_groups : "";
    }
    m_discovery = discovery_service_t::acquire();
    m_targets_id = m_discovery->register_query_targets(extra_query_targets(settings ? settings->p_extra_ips : nullptr));
    m_discovery->query_now();
}

finder_t::~finder_t()
{
    m_discovery->unregister_query_targets(m_targets_id);
}

finder_t::source_list_t finder_t::visible() const
{
    const std::string local_prefix = machine_name() + " (";
    source_list_t list;
    for (const source_entry_t& source : m_discovery->sources())
    {
        // Local sources are recognised by name alone: on machine STUDIO the prefix is "STUDIO (",
        // which matches "STUDIO (Mix)" but not "STUDIO2 (Mix)".
        if (!m_show_local && source.name.rfind(local_prefix, 0) == 0)
            continue;
        if (!groups_match(m_groups, source.groups))
            continue;
        list.emplace_back(source.name, source.url);
    }
    // A fixed order, so that wait_for_sources() sees a change of content and not of table order.
    std::sort(list.begin(), list.end());
    return list;
}

bool finder_t::wait_for_sources(uint32_t timeout_ms)
{
    std::lock_guard lock(m_mutex);
    const auto deadline = steady_clock_t::now() + std::chrono::milliseconds(timeout_ms);
    // Read before the list is built: a change arriving in between makes wait_for_change() return
    // at once instead of going unnoticed.
    uint64_t generation = m_discovery->generation();
    while (true)
    {
        source_list_t list = visible();
        if (list != m_last_reported)
        {
            m_last_reported = std::move(list);
            return true;
        }
        // Checked after the list, so a timeout of 0 still reports a pending change.
        if (steady_clock_t::now() >= deadline)
            return false;
        generation = m_discovery->wait_for_change(generation, deadline);
    }
}

const ndi_rt_source_t* finder_t::current_sources(uint32_t* count)
{
    std::lock_guard lock(m_mutex);
    m_current_strings = visible();
    m_current.clear();
    // Bound by reference because the pointers must refer to m_current_strings itself, which stays
    // untouched until the next call.
    for (const auto& [name, url] : m_current_strings)
        m_current.push_back({name.c_str(), url.c_str()});
    if (count != nullptr)
        *count = static_cast<uint32_t>(m_current.size());
    return m_current.empty() ? nullptr : m_current.data();
}

} // namespace quelbar::ndi_rt
