// Hosts call into a plug-in from several threads at once: the audio thread keeps
// processing while the message thread restores state, re-prepares with other block
// sizes and picks sources. Nothing may crash, block the audio thread for long, or
// produce garbage.
#include "plugin/receiver/plugin_processor.h"
#include "plugin/transmitter/plugin_processor.h"

#include "processor_fixture.h"

#include "../ndi/client/client_fixture.h"

#include <cmath>
#include <thread>

namespace
{
using namespace std::chrono_literals;

// Runs processBlock on a thread of its own, as a host's audio thread does, with the
// block size the host last prepared.
class audio_thread_t
{
public:
    explicit audio_thread_t(juce::AudioProcessor& processor) : m_processor(processor)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~audio_thread_t() { stop(); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    std::atomic<int> block_size{512};
    std::atomic<int> blocks{0};
    std::atomic<bool> saw_garbage{false};

private:
    void run()
    {
        juce::AudioBuffer<float> buffer(2, 4096);
        juce::MidiBuffer midi;
        while (!m_stop)
        {
            const int n = block_size.load();
            buffer.setSize(2, n, false, false, true);
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 0.25f, n);
            m_processor.processBlock(buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    if (!std::isfinite(buffer.getSample(c, i)) || std::abs(buffer.getSample(c, i)) > 4.0f)
                        saw_garbage = true;
            ++blocks;
            std::this_thread::sleep_for(1ms);
        }
    }

    juce::AudioProcessor& m_processor;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST(host_concurrency, transmitter_keeps_processing_while_the_host_restores_and_reprepares)
{
    processor_environment_t environment;
    transmitter::plugin_processor_t processor;
    processor.setRateAndBufferSizeDetails(48000.0, 512);
    processor.prepareToPlay(48000.0, 512);
    audio_thread_t audio(processor);

    const int sizes[] = {256, 1024, 512, 64};
    const std::string base = "Busy " + std::to_string(getpid());
    for (int round = 0; round < 8; ++round)
    {
        const int block = sizes[round % 4];
        audio.block_size = block;
        processor.setRateAndBufferSizeDetails(48000.0, block);
        processor.prepareToPlay(48000.0, block);
        const auto state = state_block(R"({"dev_name":")" + base + (round % 2 ? " A" : " B") +
                                       R"(","ndi_latency":)" + std::to_string(round % 2 ? 1024 : 2048) + "}");
        processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        processor.set_gain_db(round % 2 ? -6.0f : 0.0f);
    }
    const int before = audio.blocks.load();
    std::this_thread::sleep_for(200ms);
    EXPECT_GT(audio.blocks.load(), before) << "the audio thread stopped";
    audio.stop();
    EXPECT_FALSE(audio.saw_garbage.load());
    const auto sender = processor.transmitter();
    ASSERT_NE(sender, nullptr);
    // The last restore asked for " A" with 1024-sample frames (a number may follow the
    // name while discovery still lists the earlier sender of that name).
    EXPECT_EQ(sender->frame_size(), 1024);
    EXPECT_EQ(sender->name().rfind(base + " A", 0), 0u) << sender->name();
}

TEST(host_concurrency, receiver_keeps_processing_while_the_host_picks_sources_and_reprepares)
{
    processor_environment_t environment;
    const auto client = recording_client_t::create();
    const auto first = start_sender(client, unique_name("Pick one"), 2, 48000, 1024);
    const auto second = start_sender(client, unique_name("Pick two"), 2, 44100, 512);
    receiver::plugin_processor_t processor;
    processor.setRateAndBufferSizeDetails(48000.0, 512);
    processor.prepareToPlay(48000.0, 512);
    ASSERT_TRUE(wait_until([&] {
        return is_listed(*processor.ndi_client(), first->m_full_name) && is_listed(*processor.ndi_client(), second->m_full_name);
    }, 20s));
    audio_thread_t audio(processor);

    const int sizes[] = {256, 1024, 512, 128};
    for (int round = 0; round < 8; ++round)
    {
        const int block = sizes[round % 4];
        audio.block_size = block;
        processor.setRateAndBufferSizeDetails(48000.0, block);
        processor.prepareToPlay(48000.0, block);
        processor.set_dev_name(round % 2 ? first->m_full_name : second->m_full_name);
        std::this_thread::sleep_for(50ms);
        const auto state = state_block(R"({"dev_name":"None","is_muted":)" + std::string(round % 3 ? "false" : "true") + "}");
        processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    }
    processor.set_dev_name(second->m_full_name);
    const int before = audio.blocks.load();
    std::this_thread::sleep_for(200ms);
    EXPECT_GT(audio.blocks.load(), before) << "the audio thread stopped";
    audio.stop();
    EXPECT_FALSE(audio.saw_garbage.load());
    ASSERT_NE(processor.connection().receiver, nullptr);
    EXPECT_EQ(processor.connection().receiver->source_name(), second->m_full_name);
}
} // namespace
