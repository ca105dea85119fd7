// Minutes of a sender's life: a host pushes blocks on its clock, and loses one or stops
// calling for a while, then goes on without catching up; the sending thread reads a frame
// whenever the pace says the next one is due, with its wake-up jitter. Simulated time,
// the real buffer and pace.
#include "audio/send_pace.h"

#include "audio/device_buffer2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double k_rate = 48000.0;

struct pace_case_t
{
    friend void PrintTo(const pace_case_t& c, std::ostream* os) { *os << c.name; }

    const char* name;
    int frame = 1024;
    int block = 512;
    double host_ppm = 0.0; // the host's clock against this machine's
    struct pause_t
    {
        double at = 0.0, seconds = 0.0;
    };
    std::vector<pause_t> host_pauses;
    double seconds = 60.0;
};

struct pace_outcome_t
{
    double latency_before = 0.0; // seconds from a sample's making to its sending
    double latency_after = 0.0;  // at the end
    double highest_after = 0.0;  // from 2 s after the host resumed
    int64_t discontinuities = 0; // places the samples sent do not follow on
    uint32_t recentres = 0;
    uint32_t rebuilds = 0;
    double last_rebuild_seconds = -1;
    double last_discontinuity_seconds = -1;
    double correction = 0.0; // at the end
};

pace_outcome_t run_sender(const pace_case_t& c)
{
    device_buffer2_t buffer;
    buffer.set_source_param(1, c.block);
    buffer.set_sink_param(1, c.frame);
    send_pace_t pace(k_rate, c.frame);
    std::mt19937 random(11);
    std::uniform_real_distribution<double> late(0.0, 0.0005);

    const double block_period = c.block / (k_rate * (1.0 + c.host_ppm * 1e-6));
    const double frame_period = c.frame / k_rate;
    std::vector<float> block(static_cast<size_t>(c.block)), frame(static_cast<size_t>(c.frame));
    const float* block_ptr[1] = {block.data()};
    float* frame_ptr[1] = {frame.data()};
    std::vector<double> made; // when each block was made, by its first sample's index
    int64_t blocks = 0;
    size_t next_pause = 0;
    double host_shift = 0.0, due = 0.0, resumed = 1e9;
    int64_t expected = -1;
    uint32_t generation = buffer.generation();
    pace_outcome_t out;
    const double first_pause = c.host_pauses.empty() ? c.seconds : c.host_pauses.front().at;
    while (due < c.seconds)
    {
        // The host's blocks up to the frame's wake-up.
        const double wake = due + late(random);
        for (;;)
        {
            if (next_pause < c.host_pauses.size() && blocks * block_period >= c.host_pauses[next_pause].at)
            {
                host_shift += c.host_pauses[next_pause].seconds;
                resumed = blocks * block_period + host_shift;
                ++next_pause;
            }
            const double at = blocks * block_period + host_shift;
            if (at > wake)
                break;
            for (int i = 0; i < c.block; ++i)
                block[static_cast<size_t>(i)] = static_cast<float>(blocks * c.block + i + 1); // exact below 2^24
            made.push_back(at);
            buffer.push_at(block_ptr, 1, c.block, static_cast<int64_t>(at * 1e9));
            ++blocks;
        }
        const double correction = pace.correction(buffer, static_cast<int64_t>(wake * 1e9));
        buffer.pull(frame_ptr, c.frame, 1);
        if (buffer.generation() != generation)
        {
            generation = buffer.generation();
            ++out.rebuilds;
            out.last_rebuild_seconds = wake;
        }
        for (int i = 0; i < c.frame; ++i)
        {
            const float v = frame[static_cast<size_t>(i)];
            if (v == 0.0f)
                continue;
            const auto index = static_cast<int64_t>(v) - 1;
            if (expected >= 0 && index != expected)
            {
                ++out.discontinuities;
                out.last_discontinuity_seconds = wake;
            }
            // The frame leaves at its wake-up; each sample is one sample period into it.
            const double latency =
                wake + i / k_rate - made[static_cast<size_t>(index / c.block)] - (index % c.block) / k_rate;
            if (wake < first_pause && wake > 5.0)
                out.latency_before = latency;
            if (wake > resumed + 2.0)
                out.highest_after = std::max(out.highest_after, latency);
            out.latency_after = latency;
            expected = index + 1;
        }
        due += frame_period / (1.0 + correction);
        out.correction = correction;
    }
    out.recentres = pace.recentres();
    return out;
}

class send_pace_test : public ::testing::TestWithParam<pace_case_t>
{};

// The latency after the host resumes is the latency before within a block, and the
// samples sent follow on but for the accidents' own gaps.
TEST_P(send_pace_test, a_lost_block_or_a_pause_costs_the_gap_and_no_latency)
{
    const pace_case_t& c = GetParam();
    const pace_outcome_t out = run_sender(c);
    const double block = c.block / k_rate;
    const std::string figures =
        "latency " + std::to_string(out.latency_before * 1e3) + " ms before, " +
        std::to_string(out.latency_after * 1e3) + " ms at the end, at most " + std::to_string(out.highest_after * 1e3) +
        " ms from 2 s after; " + std::to_string(out.discontinuities) + " discontinuities, " +
        std::to_string(out.rebuilds) + " rebuilds, " + std::to_string(out.recentres) + " recentres";
    std::printf("[ figures  ] %s: %s\n", c.name, figures.c_str());
    EXPECT_GT(out.latency_before, 0.0) << figures;
    EXPECT_NEAR(out.latency_after, out.latency_before, block + 0.0005) << figures;
    EXPECT_LE(out.highest_after, out.latency_before + block + 0.0005) << figures;
    // Each accident leaves a gap; the delay moved back in the same gap, not later.
    EXPECT_LE(out.discontinuities, static_cast<int64_t>(2 * c.host_pauses.size())) << figures;
    EXPECT_LE(out.rebuilds, static_cast<uint32_t>(c.host_pauses.size())) << figures;
}

INSTANTIATE_TEST_SUITE_P(
    cases, send_pace_test,
    ::testing::Values(
        pace_case_t{"one_clock_lost_block_then_pause_1024_512", 1024, 512, 0.0, {{8.0, 512 / k_rate}, {20.0, 2.0}}},
        pace_case_t{"one_clock_lost_block_then_pause_128_128", 128, 128, 0.0, {{8.0, 128 / k_rate}, {20.0, 2.0}}},
        pace_case_t{"host_1000_ppm_fast_1024_512", 1024, 512, 1000.0, {{20.0, 512 / k_rate}, {35.0, 2.0}}},
        pace_case_t{"host_1000_ppm_slow_1024_512", 1024, 512, -1000.0, {{20.0, 512 / k_rate}, {35.0, 2.0}}},
        pace_case_t{"host_1000_ppm_slow_128_4096", 128, 4096, -1000.0, {{20.0, 4096 / k_rate}, {35.0, 2.0}}}),
    [](const auto& info) { return std::string(info.param.name); });
} // namespace

// A host up to 1 % off this machine's clock, at every frame and block size: the pace locks
// with at most one rebuilt delay while it first locks, and none after.
class send_pace_lock_test : public ::testing::TestWithParam<pace_case_t>
{};

TEST_P(send_pace_lock_test, locks_with_at_most_one_rebuilt_delay)
{
    const pace_case_t& c = GetParam();
    const pace_outcome_t out = run_sender(c);
    const std::string figures =
        std::to_string(out.rebuilds) + " rebuilds (last at " + std::to_string(out.last_rebuild_seconds) + " s), " +
        std::to_string(out.discontinuities) + " discontinuities (last at " +
        std::to_string(out.last_discontinuity_seconds) + " s), correction " + std::to_string(out.correction) +
        ", latency " + std::to_string(out.latency_after * 1e3) + " ms at the end";
    std::printf("[ figures  ] %s: %s\n", c.name, figures.c_str());
    EXPECT_LE(out.rebuilds, 1u) << figures;
    EXPECT_LT(out.last_rebuild_seconds, 5.0) << figures;
    EXPECT_LT(out.last_discontinuity_seconds, 5.0) << figures;
    EXPECT_NEAR(out.correction, c.host_ppm * 1e-6, 2e-4) << figures;
    // The delay is the one a host on this machine's clock gets: what the nominal pace
    // drained or piled up before the far clock was taken is not kept as the delay.
    pace_case_t one_clock = c;
    one_clock.host_ppm = 0.0;
    EXPECT_NEAR(out.latency_after, run_sender(one_clock).latency_after, 0.5 * c.block / k_rate) << figures;
}

INSTANTIATE_TEST_SUITE_P(cases, send_pace_lock_test,
                         ::testing::Values(pace_case_t{"host_1_percent_fast_128_128", 128, 128, 10000.0, {}, 90.0},
                                           pace_case_t{"host_1_percent_slow_128_128", 128, 128, -10000.0, {}, 90.0},
                                           pace_case_t{"host_1_percent_fast_512_512", 512, 512, 10000.0, {}, 90.0},
                                           pace_case_t{"host_1_percent_slow_512_512", 512, 512, -10000.0, {}, 90.0},
                                           pace_case_t{"host_1_percent_fast_128_32", 128, 32, 10000.0, {}, 90.0},
                                           pace_case_t{
                                               "host_1_percent_slow_16384_4096", 16384, 4096, -10000.0, {}, 90.0},
                                           pace_case_t{"host_5000_ppm_fast_512_512", 512, 512, 5000.0, {}, 90.0}),
                         [](const auto& info) { return std::string(info.param.name); });
