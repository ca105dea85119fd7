#include "audio/drift_corrected_playback.h"

#include "audio/device_buffer2.h"
#include "quelbar/tone_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <vector>

// Hours of a receiver's life in a second: frames arrive on the sender's clock, host
// blocks are asked for on the host's clock, each tens to thousands of ppm off, with the
// threads' wake-up jitter on top. Simulated time, the real buffer, converter and loop.
namespace
{
struct session_t
{
    double source_rate = 48000.0;
    double host_rate = 48000.0;
    double sender_ppm = 0.0; // the sender's clock against true time
    double host_ppm = 0.0;
    int frame = 1024;
    int block = 512;
    double seconds = 3600.0;
    double jitter_seconds = 0.0005; // each frame arrives up to this late
    double min_snr_db = 90.0;        // of the tone through the corrected path
};

// The source signal: a value for every source sample that a float holds exactly (for
// the bit-exact check), or a tone (for the quality check).
// Never 0, so that silence stays apart from the signal.
float ramp_sample(int64_t index) { return static_cast<float>(static_cast<double>(2 * (index % 65536) - 65535) / 131072.0); }

struct outcome_t
{
    uint32_t generations = 0;       // starts of a delay after the first playing one
    int64_t dropouts = 0;           // zero samples after the stream started
    bool bit_exact = true;          // every sample continues the ramp (ramp runs only)
    double worst_snr_db = 1e9;      // tone runs: worst 100-ms window after settling
    double error_at_end = 0.0;      // samples of fill off the reference
    double correction = 0.0;
    bool converting = false;
    double first_glitch_seconds = -1;

    std::string describe() const
    {
        return "generations " + std::to_string(generations) + ", dropouts " + std::to_string(dropouts) + ", worst SNR " +
               std::to_string(worst_snr_db) + " dB, error at end " + std::to_string(error_at_end) + ", correction " +
               std::to_string(correction) + ", converting " + std::to_string(converting) + ", first glitch at " +
               std::to_string(first_glitch_seconds) + " s";
    }
};

outcome_t run_session(const session_t& s, bool tone)
{
    device_buffer2_t buffer;
    buffer.set_source_param(1, s.frame);
    buffer.set_sink_param(1, s.block);
    drift_corrected_playback_t playback;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> late(0.0, s.jitter_seconds);

    const double frame_period = s.frame / (s.source_rate * (1.0 + s.sender_ppm * 1e-6));
    const double block_period = s.block / (s.host_rate * (1.0 + s.host_ppm * 1e-6));
    const double w = 2.0 * M_PI * 997.0 / s.source_rate;
    std::vector<float> frame(static_cast<size_t>(s.frame)), block(static_cast<size_t>(s.block));
    std::vector<float> window;
    const float* frame_ptr[1] = {frame.data()};
    float* block_ptr[1] = {block.data()};
    int64_t frames = 0, blocks = 0, sent = 0, windows = 0;
    bool previous_zero = false; // a tone may cross zero exactly at one sample
    bool started = false;
    int64_t expected = 0; // next ramp index (bit-exact runs)
    uint32_t first_generation = 0;
    const int window_size = static_cast<int>(0.1 * s.host_rate);
    outcome_t out;
    drift_corrected_playback_t::format_t format{s.source_rate, s.host_rate, s.frame, 1, s.block};

    while (blocks * block_period < s.seconds)
    {
        const double frame_time = frames * frame_period + late(random);
        const double block_time = blocks * block_period;
        if (frame_time <= block_time)
        {
            for (int i = 0; i < s.frame; ++i, ++sent)
                frame[static_cast<size_t>(i)] = tone ? static_cast<float>(0.5 * std::sin(w * static_cast<double>(sent))) : ramp_sample(sent);
            std::shared_lock lock(buffer.m_lock);
            buffer.push_at(frame_ptr, 1, s.frame, static_cast<int64_t>(frame_time * 1e9));
            ++frames;
            continue;
        }
        playback.play(buffer, block_ptr, format, static_cast<int64_t>(block_time * 1e9));
        ++blocks;
        if (started && buffer.generation() != first_generation + out.generations)
        {
            ++out.generations;
            if (out.first_glitch_seconds < 0)
                out.first_glitch_seconds = block_time;
        }
        for (int i = 0; i < s.block; ++i)
        {
            const float v = block[static_cast<size_t>(i)];
            if (!started)
            {
                if (v == 0.0f)
                    continue;
                started = true;
                first_generation = buffer.generation();
                expected = tone ? 0 : (static_cast<int64_t>(std::lround(v * 131072.0)) + 65535) / 2;
            }
            const bool zero_run = v == 0.0f && (tone ? previous_zero : true);
            previous_zero = v == 0.0f;
            if (zero_run)
            {
                ++out.dropouts;
                if (out.first_glitch_seconds < 0)
                    out.first_glitch_seconds = block_time;
            }
            if (!tone)
            {
                if (v != ramp_sample(expected))
                    out.bit_exact = false;
                ++expected;
            }
            else if (block_time > 5.0) // engaging, gliding and holding alike
            {
                window.push_back(v);
                if (static_cast<int>(window.size()) == window_size)
                {
                    // Every window of the first two minutes is fitted (the loop engages,
                    // the converter takes over, the ratio glides), then every tenth: an
                    // hour still takes seconds.
                    if (block_time < 120.0 || ++windows % 10 == 0)
                        out.worst_snr_db = std::min(out.worst_snr_db, tone_snr_db(window.data(), window_size, w * s.source_rate / s.host_rate * (1.0 + s.sender_ppm * 1e-6) / (1.0 + s.host_ppm * 1e-6)));
                    window.clear();
                }
            }
        }
    }
    out.error_at_end = playback.controller().error();
    out.correction = playback.controller().correction();
    out.converting = playback.converting();
    return out;
}
} // namespace

TEST(drift_corrected_playback, one_clock_plays_bit_exact_for_an_hour_of_jitter)
{
    session_t s;
    s.jitter_seconds = 0.003;
    const auto out = run_session(s, false);
    EXPECT_TRUE(out.bit_exact);
    EXPECT_FALSE(out.converting) << "one clock never leaves the direct path";
    EXPECT_EQ(out.dropouts, 0);
    EXPECT_EQ(out.generations, 0u) << "no underrun, no overflow";
}

struct playback_case_t
{
    std::string name;
    session_t session;
};

class drift_corrected_playback_test : public ::testing::TestWithParam<playback_case_t>
{
};

TEST_P(drift_corrected_playback_test, holds_the_delay_for_long_runs_without_a_glitch)
{
    const auto& s = GetParam().session;
    const auto out = run_session(s, true);
    EXPECT_EQ(out.dropouts, 0) << out.describe();
    EXPECT_EQ(out.generations, 0u) << "no underrun, no overflow: " << out.describe();
    EXPECT_TRUE(out.converting);
    EXPECT_LT(std::fabs(out.error_at_end), s.block) << "the delay at the end is the delay at the start";
    const double expected = (1.0 + s.sender_ppm * 1e-6) / (1.0 + s.host_ppm * 1e-6) - 1.0;
    EXPECT_NEAR(out.correction, expected, 5e-6) << "the correction is the clock difference";
    EXPECT_GT(out.worst_snr_db, s.min_snr_db) << "the corrected path keeps the tone clean: " << out.describe();
}

INSTANTIATE_TEST_SUITE_P(
    cases, drift_corrected_playback_test,
    ::testing::Values(
        playback_case_t{"sender_1000_ppm_fast_host_1000_ppm_slow", {48000, 48000, 1000, -1000, 1024, 512, 1200, 0.0005}},
        playback_case_t{"sender_1000_ppm_slow_host_1000_ppm_fast", {48000, 48000, -1000, 1000, 1024, 512, 1200, 0.0005}},
        playback_case_t{"realistic_100_ppm_small_frames", {48000, 48000, 0, 100, 256, 128, 1800, 0.0005}},
        // A software clock 0.9 % slow holds the correction near its bound, where each
        // block's small change of ratio costs a few dB more.
        playback_case_t{"dummy_backend_0_9_percent_slow", {48000, 48000, 0, -9000, 4096, 512, 900, 0.001, 85.0}},
        playback_case_t{"different_rates_and_clocks", {44100, 48000, 300, -200, 1024, 480, 900, 0.0005}}),
    [](const auto& info) { return info.param.name; });
