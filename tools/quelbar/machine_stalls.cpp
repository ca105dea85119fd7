#include "quelbar/machine_stalls.h"

bool follows_a_stall(const std::vector<machine_stall_t>& stalls, int64_t first_ns, int64_t last_ns,
                     int64_t shortest_ns, int64_t reach_ns, int64_t slack_ns)
{
    for (const machine_stall_t& stall : stalls)
        if (stall.end_ns - stall.start_ns >= shortest_ns && stall.start_ns <= last_ns + slack_ns &&
            first_ns <= stall.end_ns + reach_ns)
            return true;
    return false;
}
