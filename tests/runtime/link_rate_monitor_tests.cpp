// A link too slow for its stream, told from a stalled link and from a sender that paused,
// by how long frames wait on the way.
#include "link_rate_monitor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace quelbar::ndi_rt;
using change_t = link_rate_monitor_t::change_t;

constexpr int64_t ms = 10'000; // 100 ns units

struct case_t
{
    const char* what;
    // Per frame of 100 ms: how late it arrives beyond the network's bare delay.
    std::vector<int64_t> waits_ms;
    // Frames at which the monitor reports a change, and what.
    std::vector<std::pair<size_t, change_t>> changes;
};

TEST(link_rate_monitor, only_a_growing_wait_is_a_link_too_slow)
{
    std::vector<int64_t> half_rate, stalls, paused;
    // Half the stream's rate for 5 s: each 100-ms frame waits 100 ms more than the last;
    // then the backlog drains at ten times the rate.
    for (int i = 0; i < 50; ++i)
        half_rate.push_back(i * 100);
    for (int i = 50; i > 0; i -= 10)
        half_rate.push_back(i * 100 - 100);
    half_rate.push_back(0);
    // 150 ms still every 10 frames, the held frames arriving in a burst.
    for (int i = 0; i < 60; ++i)
        stalls.push_back(i % 10 == 5 ? 150 : (i % 10 == 6 ? 50 : 0));
    const std::vector<case_t> cases{
        {"a steady link", std::vector<int64_t>(100, 0), {}},
        {"a link still for 150 ms now and then", stalls, {}},
        {"a second's stall is not yet too slow", {0, 0, 999, 900, 0}, {}},
        {"half the rate for 5 s, then caught up", half_rate, {{10, change_t::too_slow}, {55, change_t::recovered}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        link_rate_monitor_t monitor;
        // The two machines' clocks 3.7 s apart, the bare network delay 2 ms.
        const int64_t clocks = 37'000 * ms, network = 2 * ms;
        std::vector<std::pair<size_t, change_t>> seen;
        for (size_t i = 0; i < c.waits_ms.size(); ++i)
        {
            const int64_t sent = static_cast<int64_t>(i) * 100 * ms;
            const auto change = monitor.on_frame(sent, sent + clocks + network + c.waits_ms[i] * ms);
            if (change != change_t::none)
                seen.emplace_back(i, change);
        }
        EXPECT_EQ(seen, c.changes);
    }
}

TEST(link_rate_monitor, a_sender_that_pauses_sends_late_and_is_not_a_slow_link)
{
    link_rate_monitor_t monitor;
    // Frames sent every 100 ms, then none for 3 s (a stopped host), then on again:
    // each arrives as quickly as ever after it was sent.
    int64_t sent = 0;
    for (int i = 0; i < 50; ++i, sent += (i == 20 ? 3000 : 100) * ms)
        EXPECT_EQ(monitor.on_frame(sent, sent + 5 * ms), change_t::none) << i;
    EXPECT_FALSE(monitor.too_slow());
    EXPECT_EQ(monitor.last_wait(), 0);
}
} // namespace
