#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

// A host's audio thread: plays its processors one block each per pass, as JUCE's plug-in
// wrappers call them (under the processor's callback lock; silence while the host has
// suspended processing, otherwise processBlock), with a short pause between passes.
// The buffer is made once with room for the largest block and channel count: the
// thread allocates nothing while it plays.
class host_audio_thread_t
{
public:
    static constexpr int k_max_channels = 16;
    static constexpr int k_max_block = 4096;

    // The input of every block: channel c holds input(c) in every sample.
    using input_t = std::function<float(int channel)>;
    // Looks at a block after processBlock, on the audio thread: the index of the
    // processor among those given, and the block as the processor left it.
    using check_t = std::function<void(size_t index, const juce::AudioBuffer<float>& block)>;

    struct player_t
    {
        juce::AudioProcessor* processor = nullptr;
        int block_size = 512;
        int channels = 2;
    };

    host_audio_thread_t(std::vector<player_t> players, input_t input, check_t check,
                        std::chrono::milliseconds pause = std::chrono::milliseconds(1))
        : m_input(std::move(input)), m_check(std::move(check)), m_pause(pause)
    {
        for (const auto& player : players)
            m_players.push_back(std::make_unique<playing_t>(player));
        m_thread = std::thread([this] { run(); });
    }
    ~host_audio_thread_t() { stop(); }
    host_audio_thread_t(const host_audio_thread_t&) = delete;
    host_audio_thread_t& operator=(const host_audio_thread_t&) = delete;

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    // Host side: the block size or channel count of every processor's blocks to come.
    void use_block_size(int samples)
    {
        for (auto& player : m_players)
            player->block_size = samples;
    }
    void use_channels(int channels)
    {
        for (auto& player : m_players)
            player->channels = channels;
    }

    // Every sample of the block is finite and no louder than `limit`.
    static bool finite_and_within(const juce::AudioBuffer<float>& block, float limit)
    {
        for (int c = 0; c < block.getNumChannels(); ++c)
            for (int i = 0; i < block.getNumSamples(); ++i)
            {
                const float sample = block.getSample(c, i);
                if (!std::isfinite(sample) || std::abs(sample) > limit)
                    return false;
            }
        return true;
    }

    // Passes over all the processors, and blocks that processBlock handled.
    int passes() const { return m_passes.load(); }
    long processed_blocks() const { return m_processed_blocks.load(); }

private:
    struct playing_t
    {
        explicit playing_t(const player_t& player)
            : processor(*player.processor), block_size(player.block_size), channels(player.channels)
        {}
        juce::AudioProcessor& processor;
        std::atomic<int> block_size;
        std::atomic<int> channels;
    };

    void run()
    {
        juce::AudioBuffer<float> buffer(k_max_channels, k_max_block);
        juce::MidiBuffer midi;
        while (!m_stop)
        {
            for (size_t index = 0; index < m_players.size(); ++index)
            {
                auto& player = *m_players[index];
                bool processed = false;
                {
                    const juce::ScopedLock lock(player.processor.getCallbackLock());
                    const int channels = std::clamp(player.channels.load(), 0, k_max_channels);
                    const int samples = std::clamp(player.block_size.load(), 1, k_max_block);
                    buffer.setSize(channels, samples, false, false, true);
                    for (int c = 0; c < channels; ++c)
                        juce::FloatVectorOperations::fill(buffer.getWritePointer(c), m_input(c), samples);
                    if (player.processor.isSuspended())
                        buffer.clear();
                    else
                    {
                        player.processor.processBlock(buffer, midi);
                        processed = true;
                    }
                }
                if (processed)
                {
                    ++m_processed_blocks;
                    m_check(index, buffer);
                }
            }
            ++m_passes;
            std::this_thread::sleep_for(m_pause);
        }
    }

    std::vector<std::unique_ptr<playing_t>> m_players;
    const input_t m_input;
    const check_t m_check;
    const std::chrono::milliseconds m_pause;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_passes{0};
    std::atomic<long> m_processed_blocks{0};
    std::thread m_thread;
};
