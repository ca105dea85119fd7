#include "audio/resampler.h"
#include "quelbar/tone_fit.h"

#include "audio/device_buffer2.h"
#include "support/allocation_counter.h"
#include "support/captured_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace
{
constexpr int k_frame = 1024; // samples per pushed source frame

// A sender's side of the device buffer: a sine per channel, pushed frame by frame.
class tone_source_t
{
public:
    tone_source_t(device_buffer2_t& buffer, int channels, double rate, double frequency, float amplitude)
        : m_buffer(buffer), m_channels(channels), m_rate(rate), m_frequency(frequency), m_amplitude(amplitude),
          m_frame(static_cast<size_t>(channels), std::vector<float>(k_frame))
    {
        for (auto& channel : m_frame)
            m_pointers.push_back(channel.data());
    }

    // Keeps at least `samples` buffered without passing the buffer's capacity.
    void top_up(int samples)
    {
        while (m_buffer.buffered_samples() < samples)
        {
            for (int c = 0; c < m_channels; ++c)
                for (int i = 0; i < k_frame; ++i)
                    m_frame[c][i] =
                        m_amplitude * static_cast<float>(std::sin(
                                          2.0 * M_PI * m_frequency * static_cast<double>(m_position + i) / m_rate + c));
            m_buffer.push(m_pointers.data(), m_channels, k_frame);
            m_position += k_frame;
        }
    }

private:
    device_buffer2_t& m_buffer;
    int m_channels;
    double m_rate;
    double m_frequency;
    float m_amplitude;
    std::vector<std::vector<float>> m_frame;
    std::vector<const float*> m_pointers;
    int64_t m_position = 0;
};

// The receiver's side: a device buffer sized for frames in and host blocks out, a tone
// flowing into it, and the resampler pulling host blocks.
struct receiver_chain_t
{
    receiver_chain_t(double source_rate, double host_rate, int channels, int block, double frequency = 1000.0)
        : source_rate(source_rate), host_rate(host_rate), channels(channels), block(block),
          share(std::max(block, static_cast<int>(std::ceil(block * source_rate / host_rate)))),
          source(buffer, channels, source_rate, frequency, 0.5f),
          output(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(block), 99.0f))
    {
        buffer.set_source_param(channels, k_frame);
        // The sink reads a block's share of the source at every block.
        buffer.set_sink_param(channels, share);
        for (auto& channel : output)
            pointers.push_back(channel.data());
        skip_buffer_delay();
        // Made ready off the audio thread, as the receiver does before it plays; the
        // direct path's converter (same rates) is made by the take-over tests themselves.
        if (source_rate != host_rate)
            resampler.is_valid(source_rate, host_rate, channels, block);
    }

    // The device buffer's own delay would hide the converter's start behind silence.
    void skip_buffer_delay()
    {
        std::vector<std::vector<float>> delay(static_cast<size_t>(channels), std::vector<float>(buffer.distance()));
        std::vector<float*> delay_pointers;
        for (auto& channel : delay)
            delay_pointers.push_back(channel.data());
        buffer.pull(delay_pointers.data(), static_cast<int32_t>(buffer.distance()), channels);
    }

    void run_block()
    {
        source.top_up(share + 2 * k_frame);
        resampler.process(buffer, pointers.data(), source_rate, host_rate, channels, block);
    }

    bool block_is_silent() const
    {
        for (const auto& channel : output)
            for (int i = 0; i < block; ++i)
                if (channel[i] != 0.0f)
                    return false;
        return true;
    }

    double source_rate;
    double host_rate;
    int channels;
    int block;
    int share; // source samples per host block, at least a block
    device_buffer2_t buffer;
    tone_source_t source;
    resampler_t resampler;
    std::vector<std::vector<float>> output;
    std::vector<float*> pointers;
};

TEST(resampler, first_block_after_creation_plays_a_whole_block)
{
    receiver_chain_t chain(44100.0, 48000.0, 1, 512);
    chain.run_block();
    EXPECT_FALSE(chain.resampler.priming()) << "the block pulls until the converter has given a whole block";
    EXPECT_FALSE(chain.block_is_silent());
    EXPECT_GE(chain.resampler.store_capacity(), 2 * 512) << "a block, and what one step may give on top";
    for (int b = 0; b < 50; ++b)
    {
        chain.run_block();
        float peak = 0.0f;
        for (int i = 400; i < 512; ++i)
            peak = std::max(peak, std::fabs(chain.output[0][i]));
        ASSERT_GT(peak, 0.4f) << "block " << chain.resampler.block_count() << " ends in silence";
    }
}

TEST(resampler, source_consumed_follows_the_ratio_and_its_correction)
{
    struct case_t
    {
        double correction;
    };
    for (const case_t c : {case_t{0.0}, case_t{0.005}, case_t{-0.0099}})
    {
        receiver_chain_t chain(44100.0, 48000.0, 1, 512);
        const double share = 44100.0 / 48000.0 * 512 * (1.0 + c.correction);
        auto run = [&](int blocks) {
            for (int b = 0; b < blocks; ++b)
            {
                chain.source.top_up(2 * k_frame);
                chain.resampler.process(chain.buffer, chain.pointers.data(), 44100.0, 48000.0, 1, 512, c.correction);
            }
        };
        run(100); // the converter's own start, and the slew to the corrected ratio
        const double start =
            static_cast<double>(chain.resampler.input_consumed()) - chain.resampler.held_source_samples();
        run(1000);
        const double played =
            static_cast<double>(chain.resampler.input_consumed()) - chain.resampler.held_source_samples();
        EXPECT_NEAR(played - start, share * 1000, 1.0) << "correction " << c.correction;
        EXPECT_LT(chain.resampler.held_source_samples(), 2000.0) << "the converter and the store hold little";
    }
}

struct ratio_case_t
{
    double source_rate;
    double host_rate;
    bool integer_ratio;
    int block = 512;
};

// Plays `blocks` blocks, each of which must pull no more than its share of the source;
// together they pull their share, and play it: what the source count says was played
// follows the ratio exactly (nothing pulled got lost). `heard` collects the first channel.
void play_pulling_the_share(receiver_chain_t& chain, int blocks, std::vector<float>* heard = nullptr)
{
    const double f = chain.source_rate / chain.host_rate;
    const double share = f * chain.block;
    const uint64_t start = chain.resampler.input_consumed();
    const double start_played = static_cast<double>(start) - chain.resampler.held_source_samples();
    for (int b = 1; b <= blocks; ++b)
    {
        chain.run_block();
        ASSERT_LE(chain.resampler.last_input_samples(), static_cast<int>(std::ceil(share)) + 2) << "block " << b;
        if (heard != nullptr)
            heard->insert(heard->end(), chain.output[0].begin(), chain.output[0].end());
    }
    const auto consumed = static_cast<double>(chain.resampler.input_consumed() - start);
    // The store's few samples of reserve come and go with the converter's unevenness.
    EXPECT_NEAR(consumed, share * blocks, share + 4.0 * f + 2.0);
    const double played = static_cast<double>(chain.resampler.input_consumed()) - chain.resampler.held_source_samples();
    EXPECT_NEAR(played - start_played, share * blocks, 1e-6 * share * blocks + 1e-3);
}

class resampler_ratio_test : public ::testing::TestWithParam<ratio_case_t>
{};

TEST_P(resampler_ratio_test, pulls_the_source_share_of_every_block)
{
    const auto& c = GetParam();
    receiver_chain_t chain(c.source_rate, c.host_rate, 1, c.block);
    chain.run_block();
    ASSERT_EQ(chain.resampler.integer_ratio(), c.integer_ratio);
    play_pulling_the_share(chain, 200);
}

INSTANTIATE_TEST_SUITE_P(cases, resampler_ratio_test,
                         ::testing::Values(ratio_case_t{96000.0, 48000.0, true}, ratio_case_t{48000.0, 96000.0, true},
                                           ratio_case_t{88200.0, 44100.0, true}, ratio_case_t{44100.0, 48000.0, false},
                                           ratio_case_t{48000.0, 44100.0, false},
                                           ratio_case_t{22050.0, 48000.0, false}));

// Amplitude of `frequency` in the signal and what is left once that tone is removed.
fixed_tone_t fit_tone(const std::vector<float>& signal, double frequency, double rate)
{
    return fit_fixed_tone(signal.data(), static_cast<int>(signal.size()), 2.0 * M_PI * frequency / rate);
}

class resampler_tone_test : public ::testing::TestWithParam<ratio_case_t>
{};

TEST_P(resampler_tone_test, converted_tone_keeps_its_frequency_and_level_without_gaps)
{
    const auto& c = GetParam();
    receiver_chain_t chain(c.source_rate, c.host_rate, 2, 480);
    while (chain.resampler.priming() || chain.resampler.block_count() == 0)
        chain.run_block();
    for (int settle = 0; settle < 20; ++settle) // the converter's own start
        chain.run_block();

    std::vector<std::vector<float>> heard(2);
    for (int b = 0; b < 200; ++b)
    {
        chain.run_block();
        for (int ch = 0; ch < 2; ++ch)
            heard[ch].insert(heard[ch].end(), chain.output[ch].begin(), chain.output[ch].end());
    }
    for (int ch = 0; ch < 2; ++ch)
    {
        const fixed_tone_t fit = fit_tone(heard[ch], 1000.0, c.host_rate);
        EXPECT_NEAR(fit.amplitude, 0.5, 0.005) << "channel " << ch;
        EXPECT_LT(fit.residual_rms, 0.5e-3) << "channel " << ch << ": a gap, a click or a wrong pitch";
    }
}

INSTANTIATE_TEST_SUITE_P(cases, resampler_tone_test,
                         ::testing::Values(ratio_case_t{44100.0, 48000.0, false}, ratio_case_t{48000.0, 44100.0, false},
                                           ratio_case_t{96000.0, 48000.0, true}, ratio_case_t{44100.0, 88200.0, true}));

double snr_db(const fixed_tone_t& fit)
{
    return 20.0 * std::log10(fit.amplitude / std::sqrt(2.0) / fit.residual_rms);
}

// Every pair of common rates, both ways, at host blocks from 1 to 4096.
std::vector<ratio_case_t> conversion_table()
{
    const double rates[] = {8000.0, 16000.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0};
    std::vector<ratio_case_t> table;
    for (const double source : rates)
        for (const double host : rates)
            for (const int block : {1, 32, 128, 512, 4096})
                if (source != host)
                    table.push_back(
                        {source, host, std::fmod(std::max(source, host), std::min(source, host)) == 0.0, block});
    return table;
}

class resampler_table_test : public ::testing::TestWithParam<ratio_case_t>
{};

TEST_P(resampler_table_test, plays_a_clean_tone_and_pulls_the_source_share)
{
    const auto& c = GetParam();
    // A tone well inside the passband of the lower rate.
    const double lower = std::min(c.source_rate, c.host_rate);
    const double frequency = lower / 10.0;
    receiver_chain_t chain(c.source_rate, c.host_rate, 1, c.block, frequency);
    chain.run_block();
    ASSERT_EQ(chain.resampler.integer_ratio(), c.integer_ratio);
    ASSERT_FALSE(chain.resampler.priming()) << "the first block plays a whole block, pulling only its share";

    // The converter's look-ahead plays as silence (about 240 samples of the lower rate),
    // then the tone rises through its filters: 1000 samples of the lower rate settle it.
    const int settle = static_cast<int>(std::ceil(1000.0 * c.host_rate / lower / c.block));
    play_pulling_the_share(chain, settle);
    const int window = static_cast<int>(0.1 * c.host_rate);
    std::vector<float> heard;
    play_pulling_the_share(chain, (3 * window + c.block - 1) / c.block, &heard);
    ASSERT_FALSE(chain.resampler.priming());

    const fixed_tone_t whole = fit_tone(heard, frequency, c.host_rate);
    EXPECT_NEAR(whole.amplitude, 0.5, 0.005);
    EXPECT_GT(snr_db(whole), 90.0) << "against the ideal tone";
    for (size_t start = 0; start + static_cast<size_t>(window) <= heard.size(); start += static_cast<size_t>(window))
    {
        const std::vector<float> part(heard.begin() + static_cast<std::ptrdiff_t>(start),
                                      heard.begin() + static_cast<std::ptrdiff_t>(start) + window);
        EXPECT_GE(fit_tone(part, frequency, c.host_rate).amplitude, 0.99 * 0.5) << "100-ms window at " << start;
    }
}

INSTANTIATE_TEST_SUITE_P(table, resampler_table_test, ::testing::ValuesIn(conversion_table()), [](const auto& info) {
    return std::to_string(static_cast<int>(info.param.source_rate)) + "_to_" +
           std::to_string(static_cast<int>(info.param.host_rate)) + "_block_" + std::to_string(info.param.block);
});

// Blocks as a host sends them: of the size announced, then shorter (a loop point,
// automation), then longer than any announced. None starts the converter over: the
// audio thread never makes one, and a restart would be a hole in the tone.
TEST(resampler, blocks_of_any_length_play_on_with_the_converter_made_for_the_announced_one)
{
    captured_log_t log;
    receiver_chain_t chain(44100.0, 48000.0, 1, 256);
    // Grown after the converter was made: the chain's buffers are sized for the largest.
    for (auto& channel : chain.output)
        channel.resize(4096);
    chain.pointers = {chain.output[0].data()};
    chain.buffer.set_sink_param(1, 4096);
    chain.skip_buffer_delay();
    const double w = 2.0 * M_PI * 1000.0 / 48000.0;
    const int window = 4800; // 100 ms
    std::vector<float> heard;
    for (const int block : {256, 100, 512, 1000, 4096, 256})
        for (int b = 0; b * block < 3 * window; ++b) // 300 ms of each
        {
            chain.block = block;
            chain.share = static_cast<int>(std::ceil(block * 44100.0 / 48000.0)) + 2;
            chain.run_block();
            heard.insert(heard.end(), chain.output[0].begin(), chain.output[0].begin() + block);
        }
    ASSERT_FALSE(chain.resampler.priming());
    // The converter's own start (its look-ahead as silence, then its filters) first.
    size_t first = 0;
    while (first < heard.size() && heard[first] == 0.0f)
        ++first;
    first += 2 * window;
    double worst = 1e9;
    for (size_t start = first; start + window <= heard.size(); start += window)
        worst = std::min(worst, tone_snr_db(heard.data() + start, window, w));
    EXPECT_GT(worst, 90.0) << "a hole or a click where the block size changed";
    const std::string text = log.finish();
    EXPECT_EQ(captured_log_t::count(text, "resampler_t::is_valid - create resampler:"), 1u) << text;
}

TEST(resampler, unchanged_format_is_not_recreated)
{
    // Two chains alike, block for block; one of them is asked again for the format it
    // plays. A converter made anew, or merely cleared, would start over from silence and
    // play differently from its twin.
    receiver_chain_t chain(44100.0, 48000.0, 2, 512);
    receiver_chain_t twin(44100.0, 48000.0, 2, 512);
    for (int i = 0; i < 20; ++i)
    {
        chain.run_block();
        twin.run_block();
    }
    auto& resampler = chain.resampler;
    ASSERT_FALSE(resampler.priming());
    const uint64_t consumed = resampler.input_consumed();
    const double held = resampler.held_source_samples();

    EXPECT_TRUE(resampler.is_valid(44100.0, 48000.0, 2, 512));
    EXPECT_EQ(resampler.block_count(), 20u);
    EXPECT_EQ(resampler.input_consumed(), consumed);
    EXPECT_EQ(resampler.held_source_samples(), held);
    EXPECT_FALSE(resampler.priming());
    for (int i = 0; i < 5; ++i)
    {
        chain.run_block();
        twin.run_block();
        ASSERT_EQ(chain.output, twin.output) << "block " << resampler.block_count();
    }
    EXPECT_FALSE(chain.block_is_silent());

    // A format it cannot play, then the old one again: that one is made anew.
    EXPECT_FALSE(resampler.is_valid(44100.0, 48000.0, 0, 512));
    EXPECT_TRUE(resampler.is_valid(44100.0, 48000.0, 2, 512));
    EXPECT_EQ(resampler.block_count(), 0u);
    EXPECT_TRUE(resampler.priming());
}

struct bad_format_case_t
{
    const char* name;
    double source_rate;
    double host_rate;
    int channels;
    int block;
};

class resampler_bad_format_test : public ::testing::TestWithParam<bad_format_case_t>
{};

// A rate that a remote sender got wrong must not make the audio thread pull or allocate
// without bound: the block is silent, the line is logged once, the buffer is untouched.
TEST_P(resampler_bad_format_test, is_refused_with_silence_and_one_logged_line)
{
    const auto& c = GetParam();
    captured_log_t log;
    device_buffer2_t buffer;
    buffer.set_source_param(2, 512);
    buffer.set_sink_param(2, 512);
    const int32_t buffered = buffer.buffered_samples();

    resampler_t resampler;
    const int channels = std::clamp(c.channels, 1, 32);
    const int block = std::max(c.block, 1);
    std::vector<std::vector<float>> out(static_cast<size_t>(channels),
                                        std::vector<float>(static_cast<size_t>(block), 7.0f));
    std::vector<float*> pointers;
    for (auto& channel : out)
        pointers.push_back(channel.data());
    for (int i = 0; i < 3; ++i)
    {
        // Asked for off the audio thread at every report of the stream; played on it.
        resampler.is_valid(c.source_rate, c.host_rate, c.channels, c.block);
        resampler.process(buffer, pointers.data(), c.source_rate, c.host_rate, c.channels, c.block);
    }

    EXPECT_EQ(buffer.buffered_samples(), buffered);
    if (c.channels >= 1 && c.block >= 1)
        for (const auto& channel : out)
            EXPECT_EQ(channel, std::vector<float>(static_cast<size_t>(block), 0.0f));
    const std::string text = log.finish();
    if (c.channels >= 1 && c.block >= 1)
        EXPECT_EQ(captured_log_t::count(text, "resampler_t::is_valid - unsupported format:"), 1u) << text;
}

const double k_nan = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(cases, resampler_bad_format_test,
                         ::testing::Values(bad_format_case_t{"zero_source_rate", 0.0, 48000.0, 2, 512},
                                           bad_format_case_t{"huge_source_rate", 4e9, 48000.0, 2, 512},
                                           bad_format_case_t{"nan_host_rate", 44100.0, k_nan, 2, 512},
                                           bad_format_case_t{"negative_rate", -44100.0, 48000.0, 2, 512},
                                           bad_format_case_t{"too_many_channels", 44100.0, 48000.0, 17, 512},
                                           bad_format_case_t{"huge_block", 44100.0, 48000.0, 2, 1 << 20},
                                           bad_format_case_t{"no_channels", 44100.0, 48000.0, 0, 512},
                                           bad_format_case_t{"no_samples", 44100.0, 48000.0, 2, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(resampler, blocks_allocate_nothing_from_the_first_on)
{
    // The converter's own buffers grew while it was made: its first blocks on the audio
    // thread allocate no more than the later ones, at any ratio.
    for (const auto& [source_rate, host_rate] : {std::pair{44100.0, 48000.0}, std::pair{48000.0, 96000.0},
                                                 std::pair{96000.0, 44100.0}, std::pair{48000.0, 44100.0}})
    {
        receiver_chain_t chain(source_rate, host_rate, 2, 512);
        size_t allocations = 0;
        for (int i = 0; i < 40; ++i)
        {
            chain.source.top_up(chain.share + 2 * k_frame);
            // The clock loop's correction moves the ratio, both ways, as far as it may.
            const double correction =
                i < 10 ? 0.0 : (i < 25 ? resampler_t::k_max_correction : -resampler_t::k_max_correction);
            allocation_counter::start();
            chain.resampler.process(chain.buffer, chain.pointers.data(), source_rate, host_rate, 2, 512, correction);
            allocations += allocation_counter::stop();
        }
        EXPECT_EQ(allocations, 0u) << source_rate << " -> " << host_rate;
    }
}
} // namespace

class resampler_take_over_test : public ::testing::TestWithParam<int32_t>
{};

TEST_P(resampler_take_over_test, continues_the_direct_path_without_a_seam)
{
    const int32_t block = GetParam();
    // Source and host on the same nominal rate: the receiver plays directly, then the
    // converter takes over when a clock difference shows. The tone must run on across
    // the switch: no gap, no jump, no click.
    receiver_chain_t chain(48000.0, 48000.0, 1, block);
    chain.resampler.is_valid(48000.0, 48000.0, 1, block, true);
    std::vector<float> heard;
    for (int b = 0; b < 10240 / block; ++b)
    {
        chain.source.top_up(2 * k_frame);
        chain.buffer.pull(chain.pointers.data(), block, 1);
        chain.resampler.remember_direct(chain.pointers.data(), 1, block);
        heard.insert(heard.end(), chain.output[0].begin(), chain.output[0].end());
    }
    const size_t seam = heard.size();
    chain.resampler.take_over_from_direct();
    size_t allocations = 0;
    for (int b = 0; b < 10240 / block; ++b)
    {
        chain.source.top_up(2 * k_frame);
        // What the audio thread does from the take-over on allocates nothing.
        allocation_counter::start();
        chain.resampler.process(chain.buffer, chain.pointers.data(), 48000.0, 48000.0, 1, block,
                                b * block < 2560 ? 0.0 : 0.001);
        allocations += allocation_counter::stop();
        heard.insert(heard.end(), chain.output[0].begin(), chain.output[0].end());
    }
    EXPECT_EQ(allocations, 0u);
    // Around the seam the signal is the tone it was before: compare with the tone fitted
    // to the direct part, sample by sample.
    const std::vector<float> before(heard.begin() + static_cast<std::ptrdiff_t>(seam - 2048),
                                    heard.begin() + static_cast<std::ptrdiff_t>(seam));
    const fixed_tone_t fit = fit_tone(before, 1000.0, 48000.0);
    ASSERT_NEAR(fit.amplitude, 0.5, 1e-3);
    double worst = 0;
    for (size_t i = seam - 256; i < seam + 512; ++i)
    {
        const double step = std::fabs(static_cast<double>(heard[i]) - heard[i - 1]);
        worst = std::max(worst, step);
    }
    // A 1 kHz tone of 0.5 moves at most 0.5 x 2 pi x 1000 / 48000 = 0.065 per sample.
    EXPECT_LT(worst, 0.07) << "a jump at the seam";
    // 100 ms around the seam against the ideal tone: a sample more or less, or a
    // fraction of one, would leave 30 to 60 dB.
    const std::vector<float> across(heard.begin() + static_cast<std::ptrdiff_t>(seam - 2400),
                                    heard.begin() + static_cast<std::ptrdiff_t>(seam + 2400));
    const fixed_tone_t whole = fit_tone(across, 1000.0, 48000.0);
    EXPECT_NEAR(whole.amplitude, 0.5, 1e-3);
    EXPECT_GT(tone_snr_db(across.data(), static_cast<int>(across.size()), 2.0 * M_PI * 1000.0 / 48000.0), 90.0)
        << "the converter's output does not continue the direct path";
}

INSTANTIATE_TEST_SUITE_P(blocks, resampler_take_over_test, ::testing::Values(32, 128, 256, 512, 1024));
