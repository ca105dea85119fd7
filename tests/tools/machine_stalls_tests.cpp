// Stalls of the machine: the probe sees a CPU that runs nothing else, and a fault is
// put down to a stall only when the stall can have caused it.
#include "quelbar/machine_stalls.h"
#include "quelbar/stall_probe.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <thread>

namespace
{
using namespace std::chrono_literals;
constexpr int64_t k_ms = 1000000;

struct stall_case_t
{
    friend void PrintTo(const stall_case_t& c, std::ostream* os) { *os << c.name; }

    const char* name;
    int64_t fault_first_ms, fault_last_ms;
    bool explained;
};

// One stall from 1000 to 1010 ms (and one too short to count at 5000 ms); faults must
// be heard from its start (20 ms of slack) to 100 ms after its end.
const stall_case_t k_stall_cases[] = {
    {"during_the_stall", 1005, 1005, true},
    {"a_stream_delay_later", 1090, 1090, true},
    {"in_a_stretch_that_spans_the_stall", 500, 1500, true},
    {"just_before_within_the_slack", 985, 985, true},
    {"long_before", 900, 900, false},
    {"too_late_to_be_its_effect", 1200, 1200, false},
    {"after_a_stall_too_short_to_count", 5001, 5001, false},
};

class machine_stall_cases : public ::testing::TestWithParam<stall_case_t>
{};

TEST_P(machine_stall_cases, a_fault_follows_a_stall_only_within_its_reach)
{
    const std::vector<machine_stall_t> stalls = {{1000 * k_ms, 1010 * k_ms, 0}, {5000 * k_ms, 5001 * k_ms, 1}};
    const auto& c = GetParam();
    EXPECT_EQ(follows_a_stall(stalls, c.fault_first_ms * k_ms, c.fault_last_ms * k_ms, 2 * k_ms, 100 * k_ms, 20 * k_ms),
              c.explained);
}

INSTANTIATE_TEST_SUITE_P(cases, machine_stall_cases, ::testing::ValuesIn(k_stall_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(machine_stalls, the_share_of_a_take_they_explain_counts_overlaps_once_and_stays_inside_it)
{
    // Two overlapping stalls' reaches (990-1110 and 1030-1150 ms), one cut by the take's
    // end (1990-2000), one too short to count.
    const std::vector<machine_stall_t> stalls = {{1000 * k_ms, 1010 * k_ms, 0},
                                                 {1040 * k_ms, 1050 * k_ms, 1},
                                                 {2000 * k_ms, 2005 * k_ms, 0},
                                                 {500 * k_ms, 501 * k_ms, 0}};
    EXPECT_NEAR(share_after_stalls(stalls, 0, 2000 * k_ms, 2 * k_ms, 100 * k_ms, 10 * k_ms), (160.0 + 10.0) / 2000.0,
                1e-9);
    EXPECT_EQ(share_after_stalls({}, 0, 2000 * k_ms, 2 * k_ms, 100 * k_ms, 10 * k_ms), 0.0);
}

// A thread of the probe's own priority that keeps a CPU busy is, for the probe, a CPU
// taken away: it must see that stall, on that CPU, about as long as it lasted.
TEST(stall_probe, sees_a_cpu_that_runs_nothing_else)
{
    stall_probe_t probe;
    if (!probe.running())
        GTEST_SKIP() << "real-time threads are not allowed here";
    int cpu = -1;
    std::thread hog([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        sched_getaffinity(0, sizeof set, &set);
        for (int c = 0; c < CPU_SETSIZE && cpu < 0; ++c)
            if (CPU_ISSET(c, &set))
                cpu = c;
        cpu_set_t only;
        CPU_ZERO(&only);
        CPU_SET(cpu, &only);
        sched_param param{};
        param.sched_priority = sched_get_priority_max(SCHED_FIFO);
        ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof only, &only), 0);
        ASSERT_EQ(pthread_setschedparam(pthread_self(), SCHED_FIFO, &param), 0);
        const auto until = std::chrono::steady_clock::now() + 30ms;
        while (std::chrono::steady_clock::now() < until)
        {}
    });
    hog.join();
    // The probe notes the stall when it next wakes, soon after the hog ends.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    bool seen = false;
    while (!seen && std::chrono::steady_clock::now() < deadline)
    {
        for (const machine_stall_t& s : probe.stalls())
            seen = seen || (s.cpu == cpu && s.end_ns - s.start_ns >= 25 * k_ms && s.end_ns - s.start_ns < 1000 * k_ms);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(seen) << probe.stalls().size() << " stalls seen, none of about 30 ms on CPU " << cpu;
}
} // namespace
