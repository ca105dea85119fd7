// What the analysis of a gated tone finds in recordings with known faults.
#include "quelbar/gated_tone_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace
{
constexpr double k_rate = 48000;
constexpr double k_tone = 1000;
constexpr double k_gate = 0.5;

// The signal the hosts send: on for half a second, off for half a second, from
// sample 0, amplitude 0.5; the recording starts `lead` samples of silence earlier.
std::vector<float> gated_tone(int64_t length, int64_t lead = 0, double amplitude = 0.5)
{
    std::vector<float> x(static_cast<size_t>(length), 0.0f);
    for (int64_t i = lead; i < length; ++i)
    {
        const int64_t n = i - lead;
        if ((n / static_cast<int64_t>(k_gate * k_rate)) % 2 == 0)
            x[static_cast<size_t>(i)] =
                static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * k_tone * n / k_rate));
    }
    return x;
}

gated_tone_analysis_t analyze(const std::vector<float>& x, double tone = k_tone)
{
    return analyze_gated_tone(x.data(), static_cast<int64_t>(x.size()), k_rate, tone, k_gate);
}

TEST(gated_tone_analysis, an_intact_recording_has_every_burst_on_the_grid)
{
    const auto a = analyze(gated_tone(5 * 48000, 12345));
    ASSERT_TRUE(a.found);
    // The first burst may be cut by the start of the recording: it is never counted.
    ASSERT_EQ(a.onsets.size(), 4u);
    EXPECT_EQ(a.onsets[0], 12345 + 48000 + 1);
    EXPECT_EQ(a.onsets[1] - a.onsets[0], 48000);
    EXPECT_EQ(a.misplaced_samples, 0);
    EXPECT_EQ(a.dropouts, 0);
    EXPECT_NEAR(a.frequency, 1000.0, 0.01);
    EXPECT_NEAR(a.peak_dbfs, 20 * std::log10(0.5), 0.01);
    EXPECT_NEAR(a.rms_dbfs, 20 * std::log10(0.5 / std::sqrt(2.0)), 0.01);
    EXPECT_EQ(a.first_sound, 12345 + 1);
}

struct fault_case_t
{
    const char* name;
    int64_t at;       // sample where the fault happens
    int64_t removed;  // samples taken out there
    int64_t inserted; // samples of silence put in there
    int64_t misplaced;
    bool dropout;
};

class gated_tone_faults : public ::testing::TestWithParam<fault_case_t>
{};

TEST_P(gated_tone_faults, a_lost_or_added_stretch_moves_the_grid_or_breaks_a_burst)
{
    const auto& c = GetParam();
    auto x = gated_tone(6 * 48000);
    x.erase(x.begin() + c.at, x.begin() + c.at + c.removed);
    x.insert(x.begin() + c.at, static_cast<size_t>(c.inserted), 0.0f);
    const auto a = analyze(x);
    ASSERT_TRUE(a.found);
    EXPECT_EQ(a.misplaced_samples, c.misplaced);
    EXPECT_EQ(a.dropouts > 0, c.dropout);
    EXPECT_NEAR(a.frequency, k_tone, 0.5) << "a broken burst does not bend the tone's measure";
    // Each fault is placed, and the change lies where one of them says.
    EXPECT_EQ(static_cast<int64_t>(a.faults.size()) > 0, c.misplaced > 0 || c.dropout);
    if (!a.faults.empty())
        EXPECT_TRUE(std::any_of(a.faults.begin(), a.faults.end(),
                                [&](const auto& f) { return f.first <= c.at && c.at <= f.last; }));
}

const fault_case_t k_faults[] = {
    // A network frame lost in a pause: every later burst comes 4096 samples early.
    {"frame_lost_in_a_pause", 2 * 48000 + 30000, 4096, 0, 4096, false},
    // A frame of silence (an underrun) inside a burst: a hole, and the grid moves.
    {"underrun_inside_a_burst", 3 * 48000 + 10000, 0, 4096, 4096, true},
    // An underrun right after a burst began leaves too little of it to time the tone.
    {"underrun_right_after_a_burst_began", 2 * 48000 + 100, 0, 4096, 4096, true},
    // A frame lost inside a burst shortens it and moves the grid.
    {"frame_lost_inside_a_burst", 2 * 48000 + 10000, 4096, 0, 4096, true},
    // Three samples too many in a pause; one or two are within the tolerance of the
    // burst starts, which a tone that does not start on a sample can blur.
    {"three_samples_added_in_a_pause", 2 * 48000 + 30000, 0, 3, 3, false},
    {"two_samples_added_in_a_pause", 2 * 48000 + 30000, 0, 2, 0, false},
    {"nothing_wrong", 0, 0, 0, 0, false},
};

INSTANTIATE_TEST_SUITE_P(faults, gated_tone_faults, ::testing::ValuesIn(k_faults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(gated_tone_analysis, silence_or_a_single_burst_is_not_found)
{
    EXPECT_FALSE(analyze(std::vector<float>(48000 * 3, 0.0f)).found);
    auto one_burst = gated_tone(48000 * 3);
    std::fill(one_burst.begin() + 48000, one_burst.end(), 0.0f);
    EXPECT_FALSE(analyze(one_burst).found);
}

TEST(gated_tone_analysis, measures_the_frequency_and_level_that_arrived)
{
    std::vector<float> x(48000 * 4, 0.0f);
    for (int64_t n = 0; n < static_cast<int64_t>(x.size()); ++n)
        if ((n / 24000) % 2 == 0)
            x[static_cast<size_t>(n)] = static_cast<float>(0.1 * std::sin(2 * std::numbers::pi * 440.0 * n / k_rate));
    const auto a = analyze(x, 440.0);
    ASSERT_TRUE(a.found);
    EXPECT_NEAR(a.frequency, 440.0, 0.05);
    EXPECT_NEAR(a.peak_dbfs, -20.0, 0.05);
}
} // namespace
