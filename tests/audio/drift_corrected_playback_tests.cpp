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
    double min_snr_db = 90.0;       // of the tone through the corrected path
    // The host stops asking for blocks at `at` seconds for `seconds`, and goes on without
    // catching up (a lost block, a pause).
    struct pause_t
    {
        double at = 0.0, seconds = 0.0;
    };
    std::vector<pause_t> host_pauses = {};
    // The sender's frames stop for a while and go on without catching up (a network or a
    // sending host that stalled): the buffer runs empty and rebuilds its delay.
    std::vector<pause_t> sender_pauses = {};
    double judged_from_seconds = 5.0; // the tone's windows from then on
    // The network holds the frames sent from `at` for `seconds` and then delivers them in
    // a burst (a Wi-Fi retransmission, a busy switch): nothing is lost, all comes late.
    std::vector<pause_t> network_holds = {};
    double sender_offset_seconds = 0.0; // the frames' phase against the host's blocks
};

// The source signal: a value for every source sample that a float holds exactly (for
// the bit-exact check), or a tone (for the quality check).
// Never 0, so that silence stays apart from the signal.
float ramp_sample(int64_t index)
{
    return static_cast<float>(static_cast<double>(2 * (index % 65536) - 65535) / 131072.0);
}

struct outcome_t
{
    uint32_t generations = 0; // starts of a delay after the first playing one
    double last_generation_seconds = -1;
    int64_t dropouts = 0;      // zero samples after the stream started
    bool bit_exact = true;     // every sample continues the ramp (ramp runs only)
    double worst_snr_db = 1e9; // tone runs: worst 100-ms window after settling
    double error_at_end = 0.0; // samples of fill off the reference
    double correction = 0.0;
    bool converting = false;
    double first_glitch_seconds = -1;
    int64_t discontinuities = 0; // places the ramp did not continue (ramp runs only)
    double last_discontinuity_seconds = -1;
    double first_latency = 0.0;         // seconds from a source sample's making to its playing
    double last_latency = 0.0;          // (ramp runs)
    double latency_before_stalls = 0.0; // just before the sender's first stall (ramp runs)
    double lowest_latency = 1e9;        // from then on
    uint32_t recentres = 0;
    // Ramp runs, through the converter too: the source index that the played values tell,
    // followed away from the ramp's wraps (where the converter's filter rings).
    double first_source_latency = 0.0;
    double last_source_latency = 0.0;

    std::string describe() const
    {
        return "generations " + std::to_string(generations) + ", dropouts " + std::to_string(dropouts) +
               ", worst SNR " + std::to_string(worst_snr_db) + " dB, error at end " + std::to_string(error_at_end) +
               ", correction " + std::to_string(correction) + ", converting " + std::to_string(converting) +
               ", first glitch at " + std::to_string(first_glitch_seconds) + " s, " + std::to_string(discontinuities) +
               " discontinuities (last at " + std::to_string(last_discontinuity_seconds) + " s), " +
               std::to_string(recentres) + " recentres, latency " + std::to_string(first_latency * 1e3) + " ms then " +
               std::to_string(last_latency * 1e3) + " ms";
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
    // The played sample's source index, as its value tells, through the converter too:
    // away from the ramp's wraps, where the converter's filter rings, and a move taken
    // only once 16 samples in a row agree with it (a ringing sample near a wrap can tell
    // an index a few thousand samples off).
    double source_index = -1.0, source_index_at = 0.0; // the last index followed, and when
    double moved_index = -1.0, moved_at = 0.0;         // a move not yet confirmed
    int moved_agreeing = 0;
    outcome_t out;
    const auto follow_source_index = [&](float v, double now) {
        const double told = (static_cast<double>(v) * 131072.0 + 65535.0) / 2.0;
        const auto nearest = [&](double from, double at) {
            const double near = from + (now - at) * s.source_rate;
            return told + 65536.0 * std::round((near - told) / 65536.0) - near;
        };
        double off = source_index < 0.0 ? 0.0 : nearest(source_index, source_index_at);
        if (std::fabs(off) > 8.0)
        {
            const bool agrees = moved_index >= 0.0 && std::fabs(nearest(moved_index, moved_at)) <= 8.0;
            moved_agreeing = agrees ? moved_agreeing + 1 : 0;
            moved_index = source_index + (now - source_index_at) * s.source_rate + off;
            moved_at = now;
            if (moved_agreeing < 16)
                return;
        }
        source_index = source_index < 0.0 ? told : source_index + (now - source_index_at) * s.source_rate + off;
        source_index_at = now;
        moved_index = -1.0;
        moved_agreeing = 0;
        out.last_source_latency = now - source_index * frame_period / s.frame;
        if (out.first_source_latency == 0.0)
            out.first_source_latency = out.last_source_latency;
    };
    size_t next_pause = 0;
    double host_shift = 0.0; // the host's pauses so far
    size_t next_sender_pause = 0;
    double sender_shift = 0.0;
    std::vector<std::pair<int64_t, double>> sender_shifts; // from this sample on, frames this much later
    double last_played = 0.0;                              // when the last ramp sample was played
    uint32_t first_generation = 0;
    const int window_size = static_cast<int>(0.1 * s.host_rate);
    drift_corrected_playback_t::format_t format{s.source_rate, s.host_rate, s.frame, 1, s.block};
    playback.prepare(format); // the converters, made off the audio thread

    while (blocks * block_period < s.seconds)
    {
        if (next_sender_pause < s.sender_pauses.size() &&
            frames * frame_period >= s.sender_pauses[next_sender_pause].at)
        {
            sender_shift += s.sender_pauses[next_sender_pause++].seconds;
            sender_shifts.emplace_back(frames * s.frame, sender_shift);
        }
        double frame_time = frames * frame_period + s.sender_offset_seconds + sender_shift + late(random);
        for (const auto& hold : s.network_holds)
            if (frame_time >= hold.at && frame_time < hold.at + hold.seconds)
                frame_time = hold.at + hold.seconds;
        if (next_pause < s.host_pauses.size() && blocks * block_period >= s.host_pauses[next_pause].at)
            host_shift += s.host_pauses[next_pause++].seconds;
        const double block_time = blocks * block_period + host_shift;
        if (frame_time <= block_time)
        {
            for (int i = 0; i < s.frame; ++i, ++sent)
                frame[static_cast<size_t>(i)] =
                    tone ? static_cast<float>(0.5 * std::sin(w * static_cast<double>(sent))) : ramp_sample(sent);
            buffer.push_at(frame_ptr, 1, s.frame, static_cast<int64_t>(frame_time * 1e9));
            ++frames;
            continue;
        }
        playback.play(buffer, block_ptr, format, static_cast<int64_t>(block_time * 1e9));
        ++blocks;
        if (started && buffer.generation() != first_generation + out.generations)
        {
            ++out.generations;
            out.last_generation_seconds = block_time;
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
            const double now = block_time + i / s.host_rate;
            if (!tone && std::fabs(v) < 0.45f)
                follow_source_index(v, now);
            if (!tone && v != 0.0f)
            {
                if (v != ramp_sample(expected))
                {
                    out.bit_exact = false;
                    ++out.discontinuities;
                    out.last_discontinuity_seconds = block_time;
                    // Where the ramp goes on: of the indexes with this value, the one
                    // nearest to where the time since the last sample played leads.
                    const double predicted = static_cast<double>(expected) + (now - last_played) * s.source_rate - 1.0;
                    const int64_t value_index = (static_cast<int64_t>(std::lround(v * 131072.0)) + 65535) / 2;
                    expected =
                        value_index + 65536 * std::llround((predicted - static_cast<double>(value_index)) / 65536.0);
                }
                last_played = now;
                double made = expected * frame_period / s.frame;
                for (const auto& [from, shift] : sender_shifts)
                    if (expected >= from)
                        made = expected * frame_period / s.frame + shift;
                out.last_latency = now - made;
                if (out.first_latency == 0.0)
                    out.first_latency = out.last_latency;
                if (next_sender_pause == 0)
                    out.latency_before_stalls = out.last_latency;
                else
                    out.lowest_latency = std::min(out.lowest_latency, out.last_latency);
                ++expected;
            }
            else if (!tone)
                out.bit_exact = false;
            else if (block_time > s.judged_from_seconds) // engaging, gliding and holding alike
            {
                window.push_back(v);
                if (static_cast<int>(window.size()) == window_size)
                {
                    // Every window of the first two minutes is fitted (the loop engages,
                    // the converter takes over, the ratio glides), then every tenth: an
                    // hour still takes seconds.
                    if (block_time < 120.0 || ++windows % 10 == 0)
                        out.worst_snr_db = std::min(out.worst_snr_db, tone_snr_db(window.data(), window_size,
                                                                                  w * s.source_rate / s.host_rate *
                                                                                      (1.0 + s.sender_ppm * 1e-6) /
                                                                                      (1.0 + s.host_ppm * 1e-6)));
                    window.clear();
                }
            }
        }
    }
    out.error_at_end = playback.controller().error();
    out.correction = playback.controller().correction();
    out.converting = playback.converting();
    out.recentres = playback.recentres();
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

TEST(drift_corrected_playback, a_link_that_holds_its_frames_a_while_costs_neither_samples_nor_latency)
{
    // 150 ms held every 10 s, at frames whose delay outlasts it: the burst refills what
    // the hold drained, and the loop must not take either for a clock.
    for (const int frame : {8192, 4096})
    {
        session_t s;
        s.frame = frame;
        s.block = 512;
        s.seconds = 65.0;
        for (double at = 10.0; at < 60.0; at += 10.0)
            s.network_holds.push_back({at, 0.150});
        const auto out = run_session(s, false);
        EXPECT_EQ(out.generations, 0u) << frame << ": " << out.describe();
        EXPECT_TRUE(out.bit_exact) << frame << ": " << out.describe();
        EXPECT_FALSE(out.converting) << frame << ": " << out.describe();
        EXPECT_NEAR(out.last_latency, out.first_latency, 1.0 / 48000.0) << frame << ": " << out.describe();
    }
}

struct playback_case_t
{
    friend void PrintTo(const playback_case_t& c, std::ostream* os) { *os << c.name; }

    std::string name;
    session_t session;
};

class drift_corrected_playback_test : public ::testing::TestWithParam<playback_case_t>
{};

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
    ::testing::Values(playback_case_t{"sender_1000_ppm_fast_host_1000_ppm_slow",
                                      {48000, 48000, 1000, -1000, 1024, 512, 1200, 0.0005}},
                      playback_case_t{"sender_1000_ppm_slow_host_1000_ppm_fast",
                                      {48000, 48000, -1000, 1000, 1024, 512, 1200, 0.0005}},
                      playback_case_t{"realistic_100_ppm_small_frames", {48000, 48000, 0, 100, 256, 128, 1800, 0.0005}},
                      // A software clock 0.9 % slow holds the correction near its bound, where each
                      // block's small change of ratio costs a few dB more.
                      playback_case_t{"dummy_backend_0_9_percent_slow",
                                      {48000, 48000, 0, -9000, 4096, 512, 900, 0.001, 85.0}},
                      playback_case_t{"different_rates_and_clocks", {44100, 48000, 300, -200, 1024, 480, 900, 0.0005}}),
    [](const auto& info) { return info.param.name; });

// A host that loses a block or stops calling for a while, and goes on without catching up:
// the delay goes back where it was in the same move that skips the audio it missed, and
// the stream plays on bit for bit, at the latency it had.
struct accident_case_t
{
    friend void PrintTo(const accident_case_t& c, std::ostream* os) { *os << c.name; }

    std::string name;
    session_t session;
    // A burst that overflows the buffer jumps once, and the delay moves back a block
    // later, once the frames keep pace again.
    int64_t burst_jumps = 0;
};

class drift_corrected_playback_accident_test : public ::testing::TestWithParam<accident_case_t>
{};

TEST_P(drift_corrected_playback_accident_test, an_accident_recentres_the_delay_once_and_keeps_playing_bit_exact)
{
    const session_t& s = GetParam().session;
    const auto out = run_session(s, false);
    const double block = s.block / s.host_rate;
    EXPECT_FALSE(out.converting) << "one clock stays on the direct path: " << out.describe();
    EXPECT_EQ(out.discontinuities, static_cast<int64_t>(s.host_pauses.size()) + GetParam().burst_jumps)
        << "one jump for each accident, none later: " << out.describe();
    EXPECT_LT(out.last_discontinuity_seconds, s.host_pauses.back().at + s.host_pauses.back().seconds + 1.0);
    // At most one move for each accident: a pause whose frames overflow the buffer has
    // been moved by the buffer's own reset already (4096-sample frames, a 0.1-s pause).
    EXPECT_LE(out.recentres, s.host_pauses.size()) << out.describe();
    EXPECT_NEAR(out.last_latency, out.first_latency, block)
        << "the latency after is the latency before: " << out.describe();
    EXPECT_EQ(out.dropouts, 0);
}

INSTANTIATE_TEST_SUITE_P(
    cases, drift_corrected_playback_accident_test,
    ::testing::Values(
        accident_case_t{"frame_128_block_128",
                        {48000, 48000, 0, 0, 128, 128, 120, 0.0005, 90, {{20, 128 / 48000.0}, {60, 2.0}}}},
        accident_case_t{"frame_1024_block_512",
                        {48000, 48000, 0, 0, 1024, 512, 120, 0.0005, 90, {{20, 512 / 48000.0}, {60, 2.0}}}},
        accident_case_t{"frame_4096_block_64",
                        {48000, 48000, 0, 0, 4096, 64, 120, 0.0005, 90, {{20, 64 / 48000.0}, {60, 0.1}}}},
        // Lost before the loop has learnt its reference: the accident starts it again.
        accident_case_t{"frame_512_block_512_at_the_start",
                        {48000, 48000, 0, 0, 512, 512, 60, 0.0005, 90, {{0.3, 512 / 48000.0}}}},
        // The whole process stopped (a hung DAW): its network thread too, so the frames of
        // the pause come in a burst when it goes on, and overflow the buffer.
        accident_case_t{
            "frozen_process", {48000, 48000, 0, 0, 1024, 512, 60, 0.0005, 90, {{20, 6.0}}, {}, 5.0, {{20, 6.0}}}, 1},
        // Before the loop has learnt its delay: the stream's first delay, not what the
        // burst left (the loop learnt that, 37 ms more).
        accident_case_t{"frozen_process_at_the_start",
                        {48000, 48000, 0, 0, 1024, 512, 60, 0.0005, 90, {{0.25, 6.0}}, {}, 5.0, {{0.25, 6.0}}}}),
    [](const auto& info) { return info.param.name; });

// Between two clocks the converter follows the sender; an accident moves the delay back
// without touching the correction, and costs no rebuilt delay later.
TEST(drift_corrected_playback, accidents_between_two_clocks_keep_the_latency_and_the_correction)
{
    session_t s{48000, 48000, 1000, -1000, 1024, 512, 240, 0.0005};
    s.host_pauses = {{60, 512 / 48000.0}, {120, 2.0}};
    const auto out = run_session(s, true);
    EXPECT_TRUE(out.converting);
    EXPECT_EQ(out.recentres, 2u) << out.describe();
    EXPECT_LT(std::fabs(out.error_at_end), s.block) << out.describe();
    const double expected = (1.0 + s.sender_ppm * 1e-6) / (1.0 + s.host_ppm * 1e-6) - 1.0;
    EXPECT_NEAR(out.correction, expected, 5e-6) << out.describe();
}

// Where the frames' phase stands against the blocks when the converter takes over is
// chance: the delay it holds from then on is the one the stream started with, whatever
// the phase. The ramp's values tell each played sample's source index within a sample,
// through the converter too.
TEST(drift_corrected_playback, the_converter_takes_over_at_the_latency_the_stream_had)
{
    session_t s{48000, 48000, -1000, 1000, 1024, 512, 60, 0.0005};
    for (int phase = 0; phase < 8; ++phase)
    {
        s.sender_offset_seconds = phase * s.frame / s.source_rate / 8.0;
        const auto out = run_session(s, false);
        const std::string where = "phase " + std::to_string(phase) + "/8: latency " +
                                  std::to_string(out.first_source_latency * 1e3) + " ms, then " +
                                  std::to_string(out.last_source_latency * 1e3) + " ms; ";
        EXPECT_TRUE(out.converting) << where << out.describe();
        EXPECT_EQ(out.generations, 0u) << where << out.describe();
        EXPECT_NEAR(out.last_source_latency, out.first_source_latency, s.block / s.host_rate) << where;
    }
}

// Frames that stop and go on without catching up leave the buffer empty: it rebuilds its
// delay to the fill the loop holds, once for each stall. Rebuilt to the mean fill before a
// read, the delay came back half a frame low after each one, and between two clocks the
// next bit of jitter emptied it again, dozens of times a second.
TEST(drift_corrected_playback, a_stalled_sender_costs_one_rebuilt_delay_at_the_latency_it_had)
{
    session_t one_clock{48000, 48000, 0, 0, 1024, 256, 150, 0.0005};
    session_t two_clocks{48000, 48000, -1000, 1000, 1024, 512, 150, 0.0005};
    for (double at = 30.0; at < 130.0; at += 15.0)
    {
        one_clock.sender_pauses.push_back({at, 0.06});
        two_clocks.sender_pauses.push_back({at, 0.06});
    }
    const auto direct = run_session(one_clock, false);
    const double block = one_clock.block / one_clock.host_rate;
    EXPECT_EQ(direct.generations, one_clock.sender_pauses.size())
        << "one rebuild for each stall: " << direct.describe();
    EXPECT_FALSE(direct.converting) << direct.describe();
    EXPECT_GT(direct.lowest_latency, direct.latency_before_stalls - block)
        << "before the stalls " << direct.latency_before_stalls * 1e3 << " ms, lowest after "
        << direct.lowest_latency * 1e3 << " ms: " << direct.describe();
    EXPECT_NEAR(direct.last_latency, direct.latency_before_stalls, block) << direct.describe();

    const auto converted = run_session(two_clocks, true);
    EXPECT_EQ(converted.generations, two_clocks.sender_pauses.size()) << converted.describe();
    EXPECT_LT(std::fabs(converted.error_at_end), two_clocks.block) << converted.describe();

    // A sender gone for seconds (its machine died) drains a delay of large frames for a
    // quarter of a second before it runs empty: no clock difference, and the stream stays
    // on the direct path, its delay rebuilt once.
    session_t gone{48000, 48000, 0, 0, 4096, 512, 40, 0.0005};
    gone.sender_pauses = {{10.0, 3.0}};
    const auto back = run_session(gone, false);
    EXPECT_FALSE(back.converting) << back.describe();
    EXPECT_EQ(back.generations, 1u) << back.describe();
    EXPECT_LE(back.discontinuities, 1) << back.describe();
}

// Clocks up to 1 % apart, at that end or split over both: the loop locks with at most one
// rebuilt delay while it first locks, and none after, at every frame and block size.
struct lock_case_t
{
    friend void PrintTo(const lock_case_t& c, std::ostream* os) { *os << c.name; }

    std::string name;
    session_t session;
    double lock_seconds = 5.0; // the loop has locked by then
};

class drift_corrected_playback_lock_test : public ::testing::TestWithParam<lock_case_t>
{};

TEST_P(drift_corrected_playback_lock_test, locks_with_at_most_one_rebuilt_delay)
{
    const session_t& s = GetParam().session;
    const auto out = run_session(s, true);
    EXPECT_LE(out.generations, 1u) << out.describe();
    EXPECT_LT(out.last_generation_seconds, GetParam().lock_seconds) << "none after the loop locked: " << out.describe();
    const double expected = (1.0 + s.sender_ppm * 1e-6) / (1.0 + s.host_ppm * 1e-6) - 1.0;
    EXPECT_NEAR(out.correction, expected, 2e-5) << out.describe();
    EXPECT_LT(std::fabs(out.error_at_end), s.block) << out.describe();
    EXPECT_GT(out.worst_snr_db, s.min_snr_db) << out.describe();
}

INSTANTIATE_TEST_SUITE_P(
    cases, drift_corrected_playback_lock_test,
    ::testing::Values(
        lock_case_t{"host_1_percent_fast_128_128", {48000, 48000, 0, 10000, 128, 128, 120, 0.0005, 80}},
        lock_case_t{"host_1_percent_slow_128_128", {48000, 48000, 0, -10000, 128, 128, 120, 0.0005, 80}},
        lock_case_t{"host_1_percent_fast_512_512", {48000, 48000, 0, 10000, 512, 512, 120, 0.0005, 80}},
        lock_case_t{"host_1_percent_slow_512_512", {48000, 48000, 0, -10000, 512, 512, 120, 0.0005, 80}},
        lock_case_t{"sender_1_percent_fast_128_128", {48000, 48000, 10000, 0, 128, 128, 120, 0.0005, 80}},
        lock_case_t{"sender_1_percent_slow_512_512", {48000, 48000, -10000, 0, 512, 512, 120, 0.0005, 80}},
        lock_case_t{"split_5000_ppm_512_512", {48000, 48000, 5000, -5000, 512, 512, 120, 0.0005, 80}},
        lock_case_t{"split_2500_ppm_128_128", {48000, 48000, -2500, 2500, 128, 128, 120, 0.0005, 80}},
        // Sound cards 2000 ppm apart, under the difference taken at once: the converter
        // takes over while its correction still glides, and the delay it rebuilds then
        // must not drain again before the glide arrives.
        lock_case_t{"split_2000_ppm_128_128", {48000, 48000, -1000, 1000, 128, 128, 120, 0.0005, 80}},
        lock_case_t{"host_1_percent_fast_16384_4096", {48000, 48000, 0, 10000, 16384, 4096, 120, 0.0005, 80}},
        lock_case_t{"host_1_percent_slow_128_32", {48000, 48000, 0, -10000, 128, 32, 120, 0.0005, 80}},
        lock_case_t{"host_1_percent_fast_rates_differ", {44100, 48000, 0, 10000, 256, 128, 120, 0.0005, 80}},
        // Frames and blocks of one size on clocks apart: their phases walk through each
        // other, and the converter's share of a block must find a frame's room left. The
        // converter's take-over, when the drift leaves the dead band after 15 s, needs more
        // than two such frames hold: one rebuilt delay, within seconds, then none.
        lock_case_t{
            "host_100_ppm_fast_128_128", {48000, 48000, 0, 100, 128, 128, 300, 0.0005, 80, {}, {}, 30.0}, 30.0}),
    [](const auto& info) { return info.param.name; });
