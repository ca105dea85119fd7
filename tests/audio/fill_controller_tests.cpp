#include "audio/fill_controller.h"

#include "audio/drift_corrected_playback.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace
{
constexpr double k_rate = 48000.0;
constexpr double k_step = 512.0 / k_rate; // one measurement per 512-sample block

fill_controller_t make_controller(double dead_band)
{
    fill_controller_t controller;
    fill_controller_t::settings_t settings;
    settings.sample_rate = k_rate;
    settings.dead_band = dead_band;
    settings.smoothing_seconds = 1.0;
    settings.loop_seconds = 20.0;
    controller.configure(settings);
    return controller;
}

// A delay ring in closed loop: the producer runs `offset` faster than the consumer,
// whose consumption the controller corrects; `jitter` adds a block-sized sawtooth to
// every measurement, as blocks against frames do.
struct loop_result_t
{
    double largest_error = 0; // samples, after settling
    double final_error = 0;   // samples
    double final_correction = 0;
    double largest_correction_step = 0; // between two measurements, after settling
};

loop_result_t run_loop(fill_controller_t& controller, double seconds, const std::function<double(double)>& offset,
                       double jitter)
{
    loop_result_t result;
    double fill = 8192.0, t = 0.0, previous = 0.0;
    bool first = true;
    for (int k = 0; t < seconds; ++k, t += k_step)
    {
        fill += k_rate * k_step * (offset(t) - controller.correction());
        const double measured = fill + jitter * ((static_cast<double>(k % 8) - 3.5) / 8.0);
        const double c = controller.update(measured, k_step);
        if (controller.settled() && t > 10.0)
        {
            result.largest_error = std::max(result.largest_error, std::fabs(fill - controller.reference()));
            if (!first)
                result.largest_correction_step = std::max(result.largest_correction_step, std::fabs(c - previous));
            first = false;
        }
        previous = c;
    }
    result.final_error = fill - controller.reference();
    result.final_correction = controller.correction();
    return result;
}
} // namespace

TEST(fill_controller, one_clock_stays_at_exactly_zero_inside_the_dead_band)
{
    auto controller = make_controller(256.0);
    const auto r = run_loop(
        controller, 600.0, [](double) { return 0.0; }, 1024.0);
    EXPECT_FALSE(controller.engaged());
    EXPECT_EQ(r.final_correction, 0.0) << "exactly 0: the direct path stays bit-exact";
}

// A clock difference present from the start at a small frame size: the receiver's margin
// against an underrun is about 500 to 700 samples at 1024-sample frames, which 2000 ppm
// spends in six seconds. Settling, the dead band and the filters' lag must leave part of
// it (learning the reference from the lagging filter and watching the band through both
// filters cost 660 samples here).
TEST(fill_controller, a_clock_difference_from_the_start_spends_little_of_a_small_margin)
{
    // The receiver's own settings at 1024-sample frames and 512-sample blocks.
    fill_controller_t controller;
    controller.configure(drift_corrected_playback_t::controller_settings({k_rate, k_rate, 1024, 2, 512}));
    const double start = 1800.0;
    double fill = start, lowest = start;
    for (int k = 0; k * k_step < 300.0; ++k)
    {
        fill += k_rate * k_step * (-2e-3 - controller.correction());
        lowest = std::min(lowest, fill);
        controller.update(fill + 1024.0 * ((static_cast<double>(k % 8) - 3.5) / 8.0), k_step);
    }
    std::printf("[ figures  ] 2000 ppm from the start: the fill fell %.0f samples before the loop caught it\n",
                start - lowest);
    EXPECT_TRUE(controller.engaged());
    EXPECT_LT(start - lowest, 450.0) << "the fill fell " << start - lowest << " samples before the loop caught it";
    EXPECT_LT(start - controller.reference(), 256.0) << "the delay kept is about the one it started with";
    EXPECT_LT(std::fabs(fill - controller.reference()), 32.0) << "and the fill is back at it";
}

struct controller_case_t
{
    std::string name;
    std::function<double(double)> offset; // producer's clock against the consumer's, over time
    double expected_correction;           // at the end
};

class fill_controller_drift_test : public ::testing::TestWithParam<controller_case_t>
{};

TEST_P(fill_controller_drift_test, holds_the_fill_with_a_bounded_smooth_correction)
{
    const auto& c = GetParam();
    auto controller = make_controller(256.0);
    const auto r = run_loop(controller, 900.0, c.offset, 1024.0);
    EXPECT_TRUE(controller.engaged());
    EXPECT_NEAR(r.final_correction, c.expected_correction, 5e-6) << "the loop ends at the clock difference";
    EXPECT_NEAR(controller.rate_estimate(), c.expected_correction, 5e-6);
    EXPECT_LT(std::fabs(r.final_error), 16.0) << "the delay comes back to where it started";
    EXPECT_LT(r.largest_error, 1024.0) << "the fill never wanders far";
    EXPECT_LE(std::fabs(controller.correction()), 0.01);
    // Smooth: no jump of the ratio between two blocks (a block-sized sawtooth of 1024
    // samples on every measurement must not show).
    EXPECT_LT(r.largest_correction_step, 2e-5);
}

INSTANTIATE_TEST_SUITE_P(
    cases, fill_controller_drift_test,
    ::testing::Values(
        controller_case_t{"producer_1000_ppm_fast", [](double) { return 1e-3; }, 1e-3},
        controller_case_t{"producer_2000_ppm_slow", [](double) { return -2e-3; }, -2e-3},
        controller_case_t{"step_to_500_ppm_after_a_minute", [](double t) { return t < 60 ? 0.0 : 5e-4; }, 5e-4},
        controller_case_t{"ramp_from_0_to_300_ppm", [](double t) { return std::min(t, 300.0) * 1e-6; }, 3e-4}),
    [](const auto& info) { return info.param.name; });

TEST(fill_controller, correction_stops_at_its_bound)
{
    auto controller = make_controller(0.0);
    run_loop(
        controller, 300.0, [](double) { return 0.03; }, 0.0);
    EXPECT_EQ(controller.correction(), 0.01);
    EXPECT_EQ(controller.rate_estimate(), 0.01);
}

TEST(fill_controller, reset_keeps_the_clock_difference_and_learns_the_new_reference)
{
    auto controller = make_controller(256.0);
    run_loop(
        controller, 600.0, [](double) { return 1e-3; }, 0.0);
    ASSERT_NEAR(controller.rate_estimate(), 1e-3, 5e-6);
    controller.reset(true);
    EXPECT_TRUE(controller.engaged());
    EXPECT_NEAR(controller.correction(), 1e-3, 5e-6) << "right after a rebuild the pace found so far holds";
    EXPECT_FALSE(controller.settled());
    controller.reset(false);
    EXPECT_FALSE(controller.engaged());
    EXPECT_EQ(controller.correction(), 0.0);
}

TEST(fill_controller, bad_measurements_change_nothing)
{
    auto controller = make_controller(0.0);
    controller.update(100.0, k_step);
    const double before = controller.correction();
    controller.update(std::nan(""), k_step);
    controller.update(100.0, -1.0);
    controller.update(100.0, 0.0);
    EXPECT_EQ(controller.correction(), before);
}

// Every accident lands a little off the reference; each landing within reach becomes the
// reference, but landings one after another must not carry the delay away from the one
// learnt after the reset.
TEST(fill_controller, rebases_stay_near_the_learnt_reference)
{
    auto controller = make_controller(64.0);
    run_loop(
        controller, 30.0, [](double) { return 0.0; }, 0.0);
    ASSERT_TRUE(controller.settled());
    const double learnt = controller.reference();
    controller.rebase(learnt - 100.0, 256.0);
    EXPECT_EQ(controller.reference(), learnt - 100.0) << "a landing within reach is taken";
    for (int k = 2; k <= 10; ++k)
        controller.rebase(controller.reference() - 100.0, 256.0);
    EXPECT_GE(controller.reference(), learnt - 256.0) << "walked from " << learnt;
    controller.rebase(learnt + 300.0, 256.0);
    EXPECT_GE(controller.reference(), learnt - 256.0);
    EXPECT_LE(controller.reference(), learnt + 256.0) << "a landing out of reach is not";
    EXPECT_FALSE(controller.engaged()) << "a rebase moves neither the engagement nor the correction";
    EXPECT_EQ(controller.correction(), 0.0);
}
