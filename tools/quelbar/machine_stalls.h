#pragma once

#include <cstdint>
#include <vector>

// A stretch of time in which this machine ran nothing on one of its CPUs (see
// stall_probe_t), on the monotonic clock every process shares.
struct machine_stall_t
{
    int64_t start_ns = 0;
    int64_t end_ns = 0;
    int cpu = 0;
};

// Shorter stalls leave every buffer on the way most of its margin: they explain nothing.
inline bool lasts_at_least(const machine_stall_t& stall, int64_t shortest_ns)
{
    return stall.end_ns - stall.start_ns >= shortest_ns;
}

// Whether a fault heard somewhere from `first_ns` to `last_ns` can come from one of
// `stalls` at least `shortest_ns` long: the stall began before the fault was heard
// (`slack_ns` later, for a host that was itself held up and caught up) and ended at most
// `reach_ns` earlier (a stall of the sending side is heard a stream's delay later).
bool follows_a_stall(const std::vector<machine_stall_t>& stalls, int64_t first_ns, int64_t last_ns, int64_t shortest_ns,
                     int64_t reach_ns, int64_t slack_ns);

// The share of the time from `from_ns` to `to_ns` in which a fault would follow a stall
// (same terms): how much of a take the stalls could explain, which says how much a take
// judged after them still proves.
double share_after_stalls(const std::vector<machine_stall_t>& stalls, int64_t from_ns, int64_t to_ns,
                          int64_t shortest_ns, int64_t reach_ns, int64_t slack_ns);
