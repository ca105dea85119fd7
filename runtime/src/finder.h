// A finder is a view on the process's discovery table: filtered by group and
// (optionally) hiding this machine's sources, with "did the list change since I
// last asked" and a returned array that stays valid until the next call.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "discovery_service.h"
#include "quelbar/ndi_runtime_api.h"

namespace quelbar::ndi_rt
{

class finder_t
{
public:
    explicit finder_t(const ndi_rt_find_create_t* settings);
    ~finder_t();
    finder_t(const finder_t&) = delete;
    finder_t& operator=(const finder_t&) = delete;

    bool wait_for_sources(uint32_t timeout_ms);
    const ndi_rt_source_t* current_sources(uint32_t* count);

private:
    using source_list_t = std::vector<std::pair<std::string, std::string>>; // name, url
    source_list_t visible() const;

    std::shared_ptr<discovery_service_t> m_discovery;
    uint64_t m_targets_id = 0;
    bool m_show_local = true;
    std::string m_groups;

    std::mutex m_mutex;
    source_list_t m_last_reported;
    source_list_t m_current_strings;
    std::vector<ndi_rt_source_t> m_current;
};

// "a.b.c.d[:port],..." from the settings and QUELBAR_NDI_EXTRA_IPS.
std::vector<sockaddr_in> extra_query_targets(const char* from_settings);

} // namespace quelbar::ndi_rt
