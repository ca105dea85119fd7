// The counter signal and its checker: every fault a path can do to a stream (lose,
// repeat, alter, swap or silence samples) is found and counted, and nothing else is.
#include "quelbar/counter_check.h"
#include "quelbar/counter_signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using counter_signal::k_period;

// Walks the whole period on each of the four channels, so no index goes untried. The ASSERT macros
// end the test at the first mismatch instead of printing one failure per index.
TEST(counter_signal, every_index_round_trips_on_every_channel_as_an_exact_non_zero_value)
{
    for (const int channel : {0, 1, 7, 63})
        for (uint64_t index = 0; index < k_period; ++index)
        {
            const float v = counter_signal::sample(index, channel);
            // Zero has to stay free for silence: a sample of exactly 0.0f could not be told from a
            // gap.
            ASSERT_NE(v, 0.0f);
            ASSERT_LT(std::fabs(v), 0.5f);
            ASSERT_EQ(counter_signal::index_of(v, channel), index) << "channel " << channel;
        }
    // Past the period the sequence wraps around.
    EXPECT_EQ(counter_signal::index_of(counter_signal::sample(k_period + 5, 1), 1), 5u);
}

TEST(counter_signal, channels_differ_and_values_off_the_grid_carry_no_index)
{
    EXPECT_NE(counter_signal::sample(100, 0), counter_signal::sample(100, 1));
    EXPECT_NE(counter_signal::index_of(counter_signal::sample(100, 0), 1), 100u);
    for (const float off :
         {0.0f, 0.25f, -0.5f, 1.0f, std::nextafter(counter_signal::sample(9, 0), 1.0f), NAN, INFINITY})
        EXPECT_FALSE(counter_signal::index_of(off, 0).has_value()) << off;
    // A gain just short of 0 dB changes the value: it no longer decodes.
    EXPECT_FALSE(counter_signal::index_of(counter_signal::sample(12345, 0) * 0.999f, 0).has_value());
}

// A recording described frame by frame: the index each frame carries, or silence, or
// a value that is no sample of the signal on one channel.
constexpr int64_t k_silence = -1;
constexpr int64_t k_garbage = -2; // channel 1 off the grid
constexpr int64_t k_swapped = -3; // the next index with the channels exchanged

struct counter_case_t
{
    const char* name;
    std::vector<int64_t> frames;
    counter_check_result_t expected;
    int64_t first_fault = -1; // frame where the first fault begins
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const counter_case_t& c, std::ostream* out)
{
    *out << c.name;
}

// The indexes are not reduced to the period: a run may pass its end, and the signal itself wraps.
std::vector<int64_t> run(int64_t first, int64_t count)
{
    std::vector<int64_t> frames;
    for (int64_t i = 0; i < count; ++i)
        frames.push_back(first + i);
    return frames;
}

std::vector<int64_t> join(std::initializer_list<std::vector<int64_t>> parts)
{
    std::vector<int64_t> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::vector<int64_t> silence(int64_t count)
{
    // The parentheses matter: braces would select the initializer-list constructor rather than
    // count copies of the marker.
    return std::vector<int64_t>(static_cast<size_t>(count), k_silence);
}

// Two channels of the frames, checked in blocks of 7 so that faults straddle blocks.
counter_check_result_t checked(const std::vector<int64_t>& frames)
{
    std::vector<float> left, right;
    // Index of the latest frame that was not silence. Silence leaves it alone, so a marker after a
    // gap continues from the sample before the gap.
    int64_t last = 0;
    for (const int64_t f : frames)
    {
        // A garbage or swapped frame uses up the next index. After run(0, 50) it stands for index
        // 50, so the run that follows must start at 51 to be free of a jump.
        const int64_t index = f == k_swapped ? last + 1 : f == k_garbage ? last + 1 : f;
        if (f == k_silence)
        {
            left.push_back(0.0f);
            right.push_back(0.0f);
            continue;
        }
        const auto i = static_cast<uint64_t>(index);
        left.push_back(counter_signal::sample(i, f == k_swapped ? 1 : 0));
        // Only the right channel gets the off-grid value; the left one still carries the proper
        // index, so a single bad channel must be enough to mark the frame.
        right.push_back(f == k_garbage ? 0.123f : counter_signal::sample(i, f == k_swapped ? 0 : 1));
        last = index;
    }
    // One checker takes all the blocks, because a run, gap or jump may begin in one block and end
    // in another.
    counter_check_t check(2);
    for (size_t at = 0; at < left.size(); at += 7)
    {
        const float* block[2] = {left.data() + at, right.data() + at};
        // The last block may be shorter: 100 frames make 14 blocks of 7 and one of 2.
        check.add(block, static_cast<int64_t>(std::min<size_t>(7, left.size() - at)));
    }
    return check.result();
}

class counter_check_cases : public ::testing::TestWithParam<counter_case_t>
{};

TEST_P(counter_check_cases, counts_each_kind_of_fault)
{
    const auto& c = GetParam();
    const auto r = checked(c.frames);
    const auto& e = c.expected;
    EXPECT_EQ(r.channels, 2);
    EXPECT_EQ(r.leading_silence, e.leading_silence);
    EXPECT_EQ(r.trailing_silence, e.trailing_silence);
    EXPECT_EQ(r.verified, e.verified);
    EXPECT_EQ(r.lost, e.lost);
    EXPECT_EQ(r.repeated, e.repeated);
    EXPECT_EQ(r.altered, e.altered);
    EXPECT_EQ(r.jumps, e.jumps);
    EXPECT_EQ(r.dropouts, e.dropouts);
    EXPECT_EQ(r.dropout_samples, e.dropout_samples);
    EXPECT_EQ(r.clicks, e.clicks);
    EXPECT_EQ(r.click_list.size(), e.clicks);
    EXPECT_EQ(r.first_fault, c.first_fault);
    EXPECT_EQ(r.intact(), e.lost + e.repeated + e.altered + e.dropouts == 0 && e.verified > 0);
}

// Expected figures: leading, trailing, verified, lost, repeated, altered, jumps, dropouts, dropout samples,
// clicks (faults with no correct sample between them are one).
counter_check_result_t figures(uint64_t leading, uint64_t trailing, uint64_t verified, uint64_t lost, uint64_t repeated,
                               uint64_t altered, uint64_t jumps, uint64_t dropouts, uint64_t dropout_samples,
                               uint64_t clicks)
{
    counter_check_result_t r{2, leading, trailing, verified, lost, repeated, altered, jumps, dropouts, dropout_samples};
    r.clicks = clicks;
    return r;
}

const counter_case_t k_cases[] = {
    {"clean", run(0, 100), figures(0, 0, 100, 0, 0, 0, 0, 0, 0, 0)},
    {"leading_and_trailing_silence", join({silence(10), run(0, 100), silence(5)}),
     figures(10, 5, 100, 0, 0, 0, 0, 0, 0, 0)},
    {"joins_mid_sequence", run(3'000'000, 50), figures(0, 0, 50, 0, 0, 0, 0, 0, 0, 0)},
    {"wraps_around_the_period", run(k_period - 20, 40), figures(0, 0, 40, 0, 0, 0, 0, 0, 0, 0)},
    {"one_lost", join({run(0, 50), run(51, 49)}), figures(0, 0, 99, 1, 0, 0, 1, 0, 0, 1), 50},
    {"a_frame_of_4096_lost", join({run(0, 50), run(4146, 50)}), figures(0, 0, 100, 4096, 0, 0, 1, 0, 0, 1), 50},
    {"one_repeated", join({run(0, 51), run(50, 50)}), figures(0, 0, 100, 0, 1, 0, 1, 0, 0, 1), 51},
    {"a_block_played_twice", join({run(0, 60), run(40, 60)}), figures(0, 0, 100, 0, 20, 0, 1, 0, 0, 1), 60},
    {"one_altered", join({run(0, 50), {k_garbage}, run(51, 49)}), figures(0, 0, 99, 0, 0, 1, 0, 0, 0, 1), 50},
    {"channels_swapped_once", join({run(0, 50), {k_swapped}, run(51, 49)}), figures(0, 0, 99, 0, 0, 1, 0, 0, 0, 1), 50},
    {"silence_inserted", join({run(0, 50), silence(3), run(50, 50)}), figures(0, 0, 100, 0, 0, 0, 0, 1, 3, 1), 50},
    {"samples_replaced_by_silence", join({run(0, 50), silence(3), run(53, 47)}), figures(0, 0, 97, 3, 0, 0, 1, 1, 3, 1),
     50},
    {"two_dropouts_and_silence_at_both_ends",
     join({silence(4), run(0, 10), silence(2), run(10, 10), silence(1), run(20, 10), silence(6)}),
     figures(4, 6, 30, 0, 0, 0, 0, 2, 3, 2), 14},
    // A second move of the delay a little after the first: two clicks, though no sample is lost.
    {"silence_and_a_sample_of_silence_later", join({run(0, 50), silence(3), run(50, 10), silence(1), run(60, 40)}),
     figures(0, 0, 100, 0, 0, 0, 0, 2, 4, 2), 50},
    {"nothing_but_silence", silence(30), figures(30, 0, 0, 0, 0, 0, 0, 0, 0, 0)},
};

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(recordings, counter_check_cases, ::testing::ValuesIn(k_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(counter_check, one_silent_channel_is_an_altered_sample_not_a_dropout)
{
    std::vector<float> left, right;
    for (uint64_t i = 0; i < 20; ++i)
    {
        left.push_back(counter_signal::sample(i, 0));
        // Frame 10 is zero on the right only. Its left sample still arrives, so the frame counts
        // as altered and the other 19 as verified.
        right.push_back(i == 10 ? 0.0f : counter_signal::sample(i, 1));
    }
    counter_check_t check(2);
    const float* block[2] = {left.data(), right.data()};
    check.add(block, 20);
    const auto r = check.result();
    EXPECT_EQ(r.altered, 1u);
    EXPECT_EQ(r.dropouts, 0u);
    EXPECT_EQ(r.verified, 19u);
    EXPECT_FALSE(r.intact());
}
} // namespace
