// The test tone: played from one stored period where its period is short, it must stay
// the very samples the sine gives at each index, from the start to hours into a take.
#include "quelbar/test_tone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace
{
struct tone_case_t
{
    double frequency;
    double rate;
    double gate;
};

TEST(test_tone, is_the_sine_of_each_index_from_the_start_to_hours_in)
{
    const tone_case_t cases[] = {
        {1000, 48000, 0},                     // a period of 48 samples
        {997, 48000, 0.5},                    // 48000 samples, gated
        {997, 44100, 0},   {440.5, 48000, 0}, // not whole: computed per sample
        {1000, 96001, 0},                     // a period longer than is stored
    };
    const double amplitude = 0.5;
    for (const tone_case_t& c : cases)
    {
        const test_tone_t tone(c.frequency, amplitude, c.gate, c.rate);
        int sounding = 0, silent = 0;
        const auto hours_in = static_cast<uint64_t>(c.rate) * 3600 * 5 + 17;
        for (const uint64_t from : {uint64_t{0}, hours_in})
            for (uint64_t index = from; index < from + 150000; ++index)
            {
                const bool off = c.gate > 0 && static_cast<uint64_t>(index / c.rate / c.gate) % 2 == 1;
                const double cycles = std::fmod(static_cast<double>(index) * c.frequency, c.rate) / c.rate;
                const float sine = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * cycles));
                ASSERT_EQ(tone.sample(index), off ? 0.0f : sine)
                    << c.frequency << " Hz at " << c.rate << " Hz, sample " << index;
                // The opposite gate sounds exactly where this one is silent.
                ASSERT_EQ(tone.sample(index, true), c.gate > 0 && !off ? 0.0f : sine)
                    << "opposite gate, sample " << index;
                (off ? silent : sounding) += 1;
            }
        EXPECT_GT(sounding, 0);
        EXPECT_EQ(silent > 0, c.gate > 0) << c.frequency;
    }
}
} // namespace
