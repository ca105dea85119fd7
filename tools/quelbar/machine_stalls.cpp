#include "quelbar/machine_stalls.h"

#include <algorithm>
#include <utility>

bool follows_a_stall(const std::vector<machine_stall_t>& stalls, int64_t first_ns, int64_t last_ns, int64_t shortest_ns,
                     int64_t reach_ns, int64_t slack_ns)
{
    for (const machine_stall_t& stall : stalls)
        if (lasts_at_least(stall, shortest_ns) && stall.start_ns <= last_ns + slack_ns &&
            first_ns <= stall.end_ns + reach_ns)
            return true;
    return false;
}

double share_after_stalls(const std::vector<machine_stall_t>& stalls, int64_t from_ns, int64_t to_ns,
                          int64_t shortest_ns, int64_t reach_ns, int64_t slack_ns)
{
    if (to_ns <= from_ns)
        return 0.0;
    std::vector<std::pair<int64_t, int64_t>> spans;
    for (const machine_stall_t& stall : stalls)
        if (lasts_at_least(stall, shortest_ns))
            spans.emplace_back(std::max(from_ns, stall.start_ns - slack_ns), std::min(to_ns, stall.end_ns + reach_ns));
    // Sorting by start lets `until` count overlaps once: windows 10-30 and 20-40 in a span 0-100
    // add 20 and then 10, a share of 0.3. A window outside the span has been clipped to an end
    // before its start and adds nothing.
    std::sort(spans.begin(), spans.end());
    int64_t covered = 0, until = from_ns;
    for (const auto& [begin, end] : spans)
    {
        const int64_t start = std::max(begin, until);
        if (end > start)
        {
            covered += end - start;
            until = end;
        }
    }
    return static_cast<double>(covered) / static_cast<double>(to_ns - from_ns);
}
