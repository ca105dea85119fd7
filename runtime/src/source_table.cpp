#include "source_table.h"

#include "socket_util.h"

#include <algorithm>
#include <cctype>

namespace quelbar::ndi_rt
{

bool source_table_t::update(uint64_t instance, const std::string& name, const std::string& url,
                            const std::string& groups, bool url_is_loopback, time_point_t now)
{
    for (source_entry_t& entry : m_entries)
    {
        if (entry.instance != instance)
            continue;
        entry.last_seen = now;
        bool changed = false;
        // Prefer the loopback path to a sender on this machine: it never depends on
        // an interface staying up. Otherwise the first address heard stays.
        if (url_is_loopback && !entry.url_is_loopback)
        {
            // One way only: once a loopback URL is stored, later announcements with another
            // address leave it in place.
            entry.url = url;
            entry.url_is_loopback = true;
            changed = true;
        }
        if (entry.name != name || entry.groups != groups)
        {
            entry.name = name;
            entry.groups = groups;
            changed = true;
        }
        return changed;
    }
    m_entries.push_back({instance, name, url, groups, url_is_loopback, now, now});
    return true;
}

bool source_table_t::remove(uint64_t instance)
{
    const auto before = m_entries.size();
    std::erase_if(m_entries, [&](const source_entry_t& e) { return e.instance == instance; });
    return m_entries.size() != before;
}

bool source_table_t::expire(time_point_t now, std::chrono::milliseconds max_age)
{
    const auto before = m_entries.size();
    // Strictly older: an entry whose age equals max_age stays.
    std::erase_if(m_entries, [&](const source_entry_t& e) { return now - e.last_seen > max_age; });
    return m_entries.size() != before;
}

namespace
{

std::vector<std::string> split_groups(const std::string& text)
{
    auto groups = split_comma_list(text);
    for (std::string& group : groups)
        std::transform(group.begin(), group.end(), group.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (groups.empty())
        groups.emplace_back("public");
    return groups;
}

} // namespace

bool groups_match(const std::string& a, const std::string& b)
{
    const auto left = split_groups(a);
    const auto right = split_groups(b);
    // "Studio, Public" matches an empty list, because both sides then contain "public".
    return std::any_of(left.begin(), left.end(),
                       [&](const std::string& g) { return std::find(right.begin(), right.end(), g) != right.end(); });
}

} // namespace quelbar::ndi_rt
