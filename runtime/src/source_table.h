// The sources a process currently knows about, keyed by the sender's instance id
// (a sender seen over two interfaces is still one source). Not locked: the
// discovery service owns it and holds its mutex around every call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "socket_util.h"

namespace quelbar::ndi_rt
{

struct source_entry_t
{
    uint64_t instance = 0;
    std::string name; // "MACHINE (sender)"
    std::string url;  // "tcp://a.b.c.d:port"
    std::string groups;
    bool url_is_loopback = false;
    time_point_t first_seen{};
    time_point_t last_seen{};
};

class source_table_t
{
public:
    // Adds or refreshes a source; true when the visible list changed.
    bool update(uint64_t instance, const std::string& name, const std::string& url, const std::string& groups,
                bool url_is_loopback, time_point_t now);
    bool remove(uint64_t instance);
    // Drops sources not heard from since `now - max_age`; true when any went.
    bool expire(time_point_t now, std::chrono::milliseconds max_age);
    const std::vector<source_entry_t>& entries() const { return m_entries; }

private:
    std::vector<source_entry_t> m_entries;
};

// True when the comma-separated group lists share a name (case-insensitive); an
// empty list means "public".
bool groups_match(const std::string& a, const std::string& b);

} // namespace quelbar::ndi_rt
