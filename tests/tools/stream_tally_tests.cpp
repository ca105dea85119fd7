// Counting frames and the samples lost between them, from the senders' timecodes.
#include "quelbar/stream_tally.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// 100 ns units of n samples at rate.
int64_t units(uint64_t samples, uint32_t rate)
{
    // The cast drops the fraction: 4096 samples at 48 kHz are 853333.33 units and become 853333,
    // so steps between contiguous frames can differ by one unit.
    return static_cast<int64_t>(static_cast<double>(samples) * 1e7 / rate);
}

struct tally_case_t
{
    const char* name;
    uint32_t rate;
    uint32_t frame;
    std::vector<uint64_t> starts; // first sample of each frame
    uint64_t lost;
    uint64_t restarts;
};

class stream_tally_cases : public ::testing::TestWithParam<tally_case_t>
{};

// Each case feeds its frames in order through one tally, as a gap shows only against the frame
// before.
TEST_P(stream_tally_cases, counts_lost_samples_from_timecode_gaps)
{
    const auto& c = GetParam();
    stream_tally_t tally;
    for (const uint64_t start : c.starts)
        tally.add_frame(units(start, c.rate), 2, c.rate, c.frame);
    EXPECT_EQ(tally.frames(), c.starts.size());
    // Samples are counted per channel: the two channels passed in do not double the figure.
    EXPECT_EQ(tally.samples(), c.starts.size() * c.frame);
    EXPECT_EQ(tally.lost_samples(), c.lost);
    EXPECT_EQ(tally.restarts(), c.restarts);
}

// In three_frames_dropped_in_two_gaps, the frame at 0 ends at 1024 but the next starts at 2048,
// losing 1024; the one at 3072 ends at 4096 and the next starts at 6144, losing 2048 more. A step
// backwards or a huge leap counts as a restart and adds no loss.
const tally_case_t k_cases[] = {
    // Timecodes of 4096 samples at 48 kHz are not whole units: rounding must not count.
    {"contiguous_at_48k", 48000, 4096, {0, 4096, 8192, 12288, 16384}, 0, 0},
    {"contiguous_at_44k1", 44100, 512, {0, 512, 1024, 1536}, 0, 0},
    {"one_frame_dropped", 48000, 4096, {0, 4096, 12288, 16384}, 4096, 0},
    {"three_frames_dropped_in_two_gaps", 48000, 1024, {0, 2048, 3072, 6144}, 3072, 0},
    {"joins_mid_stream", 48000, 4096, {409600, 413696, 417792}, 0, 0},
    {"sender_restarts_from_zero", 48000, 4096, {409600, 413696, 0, 4096}, 0, 1},
    {"a_jump_of_hours_is_a_restart", 48000, 4096, {0, 48000ull * 3600}, 0, 1},
    {"single_frame", 48000, 4096, {0}, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(tally, stream_tally_cases, ::testing::ValuesIn(k_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(stream_tally, reports_the_latest_format_and_counts_its_changes)
{
    stream_tally_t tally;
    tally.add_frame(0, 2, 48000, 4096);
    tally.add_frame(units(4096, 48000), 2, 48000, 4096);
    // Starts exactly where the second frame ends, so the new format alone must not register as a
    // gap.
    tally.add_frame(units(8192, 48000), 1, 44100, 512);
    EXPECT_EQ(tally.format_changes(), 1u);
    EXPECT_EQ(tally.channels(), 1u);
    EXPECT_EQ(tally.sample_rate(), 44100u);
    EXPECT_EQ(tally.frame_size(), 512u);
    EXPECT_EQ(tally.lost_samples(), 0u);
}

TEST(stream_tally, a_frame_without_a_rate_is_counted_but_not_placed)
{
    stream_tally_t tally;
    tally.add_frame(0, 2, 0, 4096);
    // Over 12 seconds after the first timecode, yet without a rate the distance cannot be turned
    // into samples.
    tally.add_frame(123456789, 2, 0, 4096);
    EXPECT_EQ(tally.frames(), 2u);
    EXPECT_EQ(tally.lost_samples(), 0u);
    EXPECT_EQ(tally.restarts(), 0u);
}
} // namespace
