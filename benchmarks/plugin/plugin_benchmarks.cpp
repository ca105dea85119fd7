// What the plug-ins' audio callbacks cost a host, against copying the same block.
//
// A Transmitter and a Receiver processor in one process, as in one host, carry a stream
// over loopback. The benchmark plays 512-sample stereo blocks at 48 kHz in real time, as
// a host's audio thread does, with both gains steady at -6 dB: each block it times the
// Transmitter's processBlock, the Receiver's processBlock (playing the stream) and a
// memcpy of a block of the same size, each right after the host's wait, as a callback
// finds its caches. Medians over the take; the ratios against the memcpy are the
// figures (target <= 2).
#include "plugin/receiver/plugin_processor.h"
#include "plugin/transmitter/plugin_processor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using namespace std::chrono_literals;

constexpr double k_rate = 48000.0;
constexpr int k_block = 512;
constexpr int k_channels = 2;
constexpr float k_steady_gain_db = -6.0f;

void prepare(juce::AudioProcessor& processor)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::stereo());
    layout.outputBuses.add(juce::AudioChannelSet::stereo());
    processor.setBusesLayout(layout);
    processor.setRateAndBufferSizeDetails(k_rate, k_block);
    processor.prepareToPlay(k_rate, k_block);
}

void set_steady_gain(processor_base_t& processor)
{
    auto* gain = processor.gain_parameter();
    gain->setValueNotifyingHost(gain->convertTo0to1(k_steady_gain_db));
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

double seconds_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// The two processors of one host, the Receiver playing what the Transmitter sends.
class live_pair_t
{
public:
    live_pair_t()
    {
        const std::string name = "QUELBAR Benchmark " + std::to_string(getpid());
        prepare(m_transmitter);
        prepare(m_receiver);
        set_steady_gain(m_transmitter);
        set_steady_gain(m_receiver);
        m_transmitter.set_dev_name(name);
        m_transmitter.create_ndi_transmitter(false);
        m_receiver.set_dev_name(m_transmitter.transmitter()->m_full_name);
        m_input.setSize(k_channels, k_block);
        m_output.setSize(k_channels, k_block);
        m_copy_source.setSize(k_channels, k_block);
        m_copy_target.setSize(k_channels, k_block);
    }

    // Plays blocks in real time until the Receiver plays the stream at its steady gain
    // for a second, within `bound`.
    bool play_until_steady(std::chrono::seconds bound)
    {
        const auto give_up = std::chrono::steady_clock::now() + bound;
        int sounding = 0;
        const int second = static_cast<int>(k_rate / k_block);
        while (sounding < second && std::chrono::steady_clock::now() < give_up)
        {
            play_block(nullptr);
            sounding = m_output.getMagnitude(0, 0, k_block) > 0.1f ? sounding + 1 : 0;
        }
        return sounding >= second;
    }

    struct block_times_t
    {
        double transmitter = 0.0;
        double receiver = 0.0;
        double copy = 0.0;
        bool sounded = false;
    };

    // Waits for the next block's time, as a host's audio thread does, then plays it.
    void play_block(block_times_t* times)
    {
        m_next += std::chrono::nanoseconds(static_cast<int64_t>(k_block / k_rate * 1e9));
        std::this_thread::sleep_until(m_next);
        for (int c = 0; c < k_channels; ++c)
            for (int i = 0; i < k_block; ++i)
            {
                const float value = 0.5f * std::sin(m_phase + 0.13f * static_cast<float>(i));
                m_input.setSample(c, i, value);
                m_copy_source.setSample(c, i, value);
            }
        m_phase = std::fmod(m_phase + 0.13f * k_block, 2.0f * juce::MathConstants<float>::pi);

        const auto start = std::chrono::steady_clock::now();
        m_transmitter.processBlock(m_input, m_midi);
        const auto transmitted = std::chrono::steady_clock::now();
        m_receiver.processBlock(m_output, m_midi);
        const auto received = std::chrono::steady_clock::now();
        for (int c = 0; c < k_channels; ++c)
            std::memcpy(m_copy_target.getWritePointer(c), m_copy_source.getReadPointer(c), k_block * sizeof(float));
        const auto copied = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(m_copy_target.getReadPointer(0));
        benchmark::ClobberMemory();
        if (times != nullptr)
            *times = {seconds_between(start, transmitted), seconds_between(transmitted, received),
                      seconds_between(received, copied), m_output.getMagnitude(0, 0, k_block) > 0.1f};
    }

private:
    transmitter::plugin_processor_t m_transmitter;
    receiver::plugin_processor_t m_receiver;
    juce::AudioBuffer<float> m_input, m_output, m_copy_source, m_copy_target;
    juce::MidiBuffer m_midi;
    float m_phase = 0.0f;
    std::chrono::steady_clock::time_point m_next = std::chrono::steady_clock::now();
};

void process_block_in_real_time(benchmark::State& state)
{
    live_pair_t pair;
    if (!pair.play_until_steady(30s))
    {
        state.SkipWithError("the Receiver did not play the Transmitter's stream within 30 s");
        return;
    }
    std::vector<double> transmitter, receiver, copy;
    int sounded = 0;
    for (auto _ : state)
    {
        live_pair_t::block_times_t times;
        pair.play_block(&times);
        transmitter.push_back(times.transmitter);
        receiver.push_back(times.receiver);
        copy.push_back(times.copy);
        sounded += times.sounded ? 1 : 0;
        state.SetIterationTime(times.transmitter + times.receiver);
    }
    const double copy_median = median(copy);
    state.counters["transmitter_ns"] = median(transmitter) * 1e9;
    state.counters["receiver_ns"] = median(receiver) * 1e9;
    state.counters["memcpy_ns"] = copy_median * 1e9;
    state.counters["transmitter_ratio_to_memcpy"] = copy_median > 0.0 ? median(transmitter) / copy_median : 0.0;
    state.counters["receiver_ratio_to_memcpy"] = copy_median > 0.0 ? median(receiver) / copy_median : 0.0;
    // A Receiver that lost the stream would measure its silent path.
    state.counters["share_of_blocks_with_sound"] =
        static_cast<double>(sounded) / static_cast<double>(state.iterations());
}
// 20 s of blocks.
BENCHMARK(process_block_in_real_time)->Iterations(1875)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Per-user folders of its own, so that the benchmark neither reads nor leaves anything
// in the user's.
class benchmark_home_t
{
public:
    benchmark_home_t()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quelbar-benchmark-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
        setenv("XDG_CONFIG_HOME", (m_path / "config").c_str(), 1);
        setenv("XDG_STATE_HOME", (m_path / "state").c_str(), 1);
    }
    ~benchmark_home_t()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }

private:
    std::filesystem::path m_path;
};
} // namespace

int main(int argc, char** argv)
{
    benchmark_home_t home;
    setenv("QUELBAR_NDI_RUNTIME_DIR", QUELBAR_RUNTIME_DIR, 0);
    setenv("QUELBAR_NDI_INTERFACES", "127.0.0.1", 1);
    setenv("QUELBAR_NDI_LOG", "quiet", 0);
    setenv("DISPLAY", "", 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
