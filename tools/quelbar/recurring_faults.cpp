#include "quelbar/recurring_faults.h"

#include <algorithm>
#include <cmath>

namespace
{
// A timer's faults land within a host block and a frame's phase of their beat.
double tolerance(double interval)
{
    return 0.002 * interval + 0.02;
}
} // namespace

recurrence_t longest_steady_beat(std::vector<double> times, double merge_seconds, double shortest_interval_seconds)
{
    std::sort(times.begin(), times.end());
    std::vector<double> events;
    // The gap is measured from the first fault of a group: with 0.5 s, faults at 0, 0.4 and 0.6
    // give events at 0 and 0.6.
    for (const double t : times)
        if (events.empty() || t - events.back() >= merge_seconds)
            events.push_back(t);
    // Bounded: a recording full of faults is judged by them already.
    if (events.size() > 400)
        events.resize(400);

    recurrence_t best;
    for (size_t i = 0; i < events.size(); ++i)
        for (size_t j = i + 1; j < events.size(); ++j)
        {
            const double interval = events[j] - events[i];
            if (interval < shortest_interval_seconds)
                continue;
            int count = 2;
            size_t last = j;
            for (size_t k = j + 1; k < events.size(); ++k)
            {
                // Measured from the last match, so small errors do not add up; events that come
                // too early are skipped. For a 10 s interval the tolerance is 0.04 s.
                const double off = events[k] - events[last] - interval;
                if (off > tolerance(interval))
                    break;
                if (std::fabs(off) <= tolerance(interval))
                {
                    ++count;
                    last = k;
                }
            }
            if (count > best.count)
                best = {count, interval, events[i]};
        }
    if (best.count < 3)
        best = {};
    best.accidents = static_cast<int>(events.size());
    return best;
}
