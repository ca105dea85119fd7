#include "gui/refresh_pacer.h"

#include "gui_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
using clock_type = std::chrono::steady_clock;

TEST(refresh_pacer, a_flood_of_requests_from_another_thread_leaves_the_message_loop_idle_between_runs)
{
    std::atomic<int> runs{0};
    refresh_pacer_t pacer([&] {
        ++runs;
        std::this_thread::sleep_for(std::chrono::milliseconds(2)); // a refresh costs time
    });
    std::atomic<bool> flooding{true};
    std::atomic<bool> stop{false};
    // Asks without pause; gives up by itself after a while, so that a loop that never
    // returns still lets the test end and fail.
    std::thread flood([&] {
        const auto give_up = clock_type::now() + std::chrono::seconds(20);
        while (!stop.load() && clock_type::now() < give_up)
            pacer.request();
        flooding = false;
    });

    const auto start = clock_type::now();
    int idle_while_flooding = 0;
    while (clock_type::now() - start < std::chrono::seconds(30) && (idle_while_flooding < 5 || runs.load() < 5))
    {
        const bool idle = !dispatch_queued_messages();
        if (idle && flooding.load())
            ++idle_while_flooding;
        if (idle)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double elapsed_ms = std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
    stop = true;
    flood.join();
    pacer.stop();

    EXPECT_GE(idle_while_flooding, 5) << "the message loop never got back from the refreshes";
    EXPECT_GE(runs.load(), 5) << "requests were lost";
    // Paced: never more runs than pauses fit in the time (a slow machine runs fewer).
    EXPECT_LE(runs.load(), elapsed_ms / refresh_pacer_t::k_min_pause_ms + 2);
}

TEST(refresh_pacer, runs_once_for_requests_made_together_and_not_after_it_stops)
{
    std::atomic<int> runs{0};
    refresh_pacer_t pacer([&] { ++runs; });
    for (int i = 0; i < 100; ++i)
        pacer.request();
    EXPECT_EQ(runs.load(), 0) << "a request never runs the refresh on the caller's thread";
    EXPECT_TRUE(pacer.is_waiting());
    ASSERT_TRUE(pump_messages_until([&] { return runs.load() == 1; }));
    EXPECT_FALSE(pacer.is_waiting());
    EXPECT_EQ(pacer.runs(), 1u);

    // A request inside the pause is not lost: it runs when the pause is over, and it is
    // seen waiting until then.
    pacer.request();
    EXPECT_TRUE(pacer.is_waiting());
    ASSERT_TRUE(pump_messages_until([&] { return runs.load() == 2; }));
    EXPECT_FALSE(pacer.is_waiting());
    EXPECT_EQ(pacer.runs(), 2u);

    pacer.request();
    pacer.stop();
    EXPECT_FALSE(pacer.is_waiting()) << "a stopped pacer has nothing to wait for";
    pacer.request();
    const auto quiet_since = clock_type::now();
    pump_messages_until([&] { return clock_type::now() - quiet_since > std::chrono::milliseconds(200); }, 5000);
    EXPECT_EQ(runs.load(), 2);
    EXPECT_EQ(pacer.runs(), 2u);
}
} // namespace
