#include "audio/clock_estimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>

namespace
{
constexpr double k_rate = 48000.0;
constexpr double k_block = 512.0;

// When block k is asked for, on a clock running `ppm(t)` fast; `shift(k)` moves it later
// (accidents: the clock loses that much time and never makes it up) and `late(k)` makes
// it later for itself alone (jitter, bursts: the next blocks are on time again).
struct pattern_t
{
    std::string name;
    std::function<double(double)> ppm = [](double) { return 0.0; };
    std::function<double(int)> shift = [](int) { return 0.0; };
    std::function<double(int, std::mt19937&)> late = [](int, std::mt19937&) { return 0.0; };
    double seconds = 60.0;
    double expected_ppm = 0.0; // at the end
    double tolerance_ppm = 5.0;
    int steps = 0;             // steps the estimator must report
    double step_samples = 0.0; // the first one's size
};

void PrintTo(const pattern_t& p, std::ostream* os)
{
    *os << p.name;
}

class clock_estimator_pattern_test : public ::testing::TestWithParam<pattern_t>
{};

TEST_P(clock_estimator_pattern_test, measures_the_rate_and_reports_only_real_steps)
{
    const pattern_t& p = GetParam();
    clock_estimator_t estimator;
    clock_estimator_t::settings_t settings;
    settings.nominal_rate = k_rate;
    settings.step_samples = k_block / 2 + 0.0005 * k_rate;
    settings.confirm_seconds = std::max(3 * k_block / k_rate, 0.1);
    estimator.configure(settings);

    std::mt19937 random(7);
    double clock_time = 0.0; // the device's own time of block k, against this machine's
    int steps = 0;
    double first_step = 0.0;
    for (int k = 0; clock_time < p.seconds; ++k)
    {
        const double rate = k_rate * (1.0 + (p.ppm ? p.ppm(clock_time) : 0.0) * 1e-6);
        const double time = clock_time + (p.shift ? p.shift(k) : 0.0) + (p.late ? p.late(k, random) : 0.0);
        if (estimator.add(time, k * k_block) == clock_estimator_t::verdict_t::step)
        {
            if (steps++ == 0)
                first_step = estimator.step();
        }
        clock_time += k_block / rate;
    }
    const double measured_ppm = (estimator.rate() / k_rate - 1.0) * 1e6;
    EXPECT_TRUE(estimator.measured());
    EXPECT_NEAR(measured_ppm, p.expected_ppm, p.tolerance_ppm);
    EXPECT_EQ(steps, p.steps);
    if (p.steps > 0)
        EXPECT_NEAR(first_step, p.step_samples, 24.0) << "the step is measured within half a millisecond";
}

// A lost block (or a pause) at block k0: every later block is asked for that much later.
std::function<double(int)> lost_from(int k0, double seconds)
{
    return [=](int k) { return k >= k0 ? seconds : 0.0; };
}

INSTANTIATE_TEST_SUITE_P(
    patterns, clock_estimator_pattern_test,
    ::testing::Values(pattern_t{"steady_1000_ppm_fast", [](double) { return 1000.0; }, {}, {}, 60, 1000, 2},
                      pattern_t{"steady_1_percent_slow", [](double) { return -10000.0; }, {}, {}, 60, -10000, 2},
                      // Callbacks woken up to 2 ms late, and now and then 30 ms late with the blocks
                      // caught up at once: what a busy machine does to a host's thread.
                      pattern_t{"jittered",
                                [](double) { return 300.0; },
                                {},
                                [](int k, std::mt19937& random) {
                                    if (k % 997 == 500)
                                        return 0.030;
                                    return std::uniform_real_distribution<double>(0.0, 0.002)(random);
                                },
                                60,
                                300,
                                10},
                      // One lost block: the clock steps by a block, once; its rate is untouched.
                      pattern_t{"one_lost_block",
                                [](double) { return 200.0; },
                                lost_from(1000, k_block / k_rate),
                                {},
                                60,
                                200,
                                2,
                                1,
                                k_block},
                      // The host stops calling for 2 s and goes on without catching up.
                      pattern_t{"two_second_gap",
                                [](double) { return -500.0; },
                                lost_from(2000, 2.0),
                                {},
                                60,
                                -500,
                                2,
                                1,
                                2.0 * k_rate*(1.0 - 500e-6)},
                      // Frames held up 150 ms by the network, then delivered in a burst: nothing lost.
                      pattern_t{"burst",
                                [](double) { return 0.0; },
                                {},
                                [](int k, std::mt19937&) {
                                    const int in_hiccup = k % 2000;
                                    return in_hiccup >= 100 && in_hiccup < 114 ? (114 - in_hiccup) * k_block / k_rate
                                                                               : 0.0;
                                },
                                60,
                                0,
                                3},
                      // A clock that warms up: from 0 to 1000 ppm over the first 40 s, then steady. The
                      // fit weighs the last tens of seconds, so 50 s on it is within 75 ppm of the end.
                      pattern_t{"ramp", [](double t) { return std::min(t, 40.0) * 25.0; }, {}, {}, 90, 1000, 75}),
    [](const auto& info) { return info.param.name; });

TEST(clock_estimator_test, stays_nominal_until_the_events_span_a_second_and_within_its_bounds)
{
    clock_estimator_t estimator;
    clock_estimator_t::settings_t settings;
    settings.nominal_rate = k_rate;
    settings.max_deviation = 0.02;
    estimator.configure(settings);
    for (int k = 0; k < 40; ++k) // 0.2 s at 5 % fast
        estimator.add(k * k_block / (k_rate * 1.05), k * k_block);
    EXPECT_FALSE(estimator.measured());
    EXPECT_EQ(estimator.rate(), k_rate);
    for (int k = 40; k < 1000; ++k)
        estimator.add(k * k_block / (k_rate * 1.05), k * k_block);
    EXPECT_DOUBLE_EQ(estimator.rate(), k_rate * 1.02);
}

TEST(clock_estimator_test, keeps_its_precision_hours_into_a_stream)
{
    clock_estimator_t estimator;
    clock_estimator_t::settings_t settings;
    settings.nominal_rate = k_rate;
    estimator.configure(settings);
    const double rate = k_rate * (1.0 + 50e-6);
    const double start = 10.0 * 3600.0; // a machine up for ten hours
    int steps = 0;
    for (int k = 0; k < 3 * 3600 * 94; ++k) // three hours of 512-sample blocks
        steps += estimator.add(start + k * k_block / rate, k * k_block) == clock_estimator_t::verdict_t::step;
    EXPECT_EQ(steps, 0);
    EXPECT_NEAR((estimator.rate() / k_rate - 1.0) * 1e6, 50.0, 0.5);
}
} // namespace

namespace
{
// Frames of 1024 samples arriving up to 3 ms late: the rate's standard error says how far
// to trust it, and shrinks as the events span longer.
TEST(clock_estimator_test, its_uncertainty_covers_the_jitter_and_shrinks_with_the_span)
{
    clock_estimator_t estimator;
    clock_estimator_t::settings_t settings;
    settings.nominal_rate = k_rate;
    estimator.configure(settings);
    EXPECT_TRUE(std::isinf(estimator.rate_uncertainty()));
    std::mt19937 random(11);
    std::uniform_real_distribution<double> late(0.0, 0.003);
    const double rate = k_rate * (1.0 - 200e-6);
    double after_two_seconds = 0.0;
    for (int k = 0; k * 1024.0 / rate < 60.0; ++k)
    {
        estimator.add(k * 1024.0 / rate + late(random), k * 1024.0);
        if (after_two_seconds == 0.0 && k * 1024.0 / rate >= 2.0)
        {
            after_two_seconds = estimator.rate_uncertainty();
            EXPECT_LT(std::fabs(estimator.rate() - rate), 4.0 * after_two_seconds);
        }
    }
    EXPECT_LT(std::fabs(estimator.rate() - rate), 4.0 * estimator.rate_uncertainty());
    EXPECT_LT(estimator.rate_uncertainty(), after_two_seconds / 5.0);
    EXPECT_GT(after_two_seconds / k_rate, 20e-6)
        << "a couple of seconds of such frames cannot tell a clock from jitter";
}
} // namespace
