#include "plugin/receiver/plugin_processor.h"
#include "plugin/transmitter/plugin_processor.h"

#include "processor_fixture.h"

#include "../ndi/client/client_fixture.h"

#include <cmath>
#include <thread>

namespace
{
using namespace std::chrono_literals;

// A transmitter plug-in instance fed a sine in real time from a thread of its own, as
// a host's audio thread would.
class live_transmitter_t
{
public:
    live_transmitter_t(const std::string& name, int channels, double rate = 48000.0)
    {
        m_processor = std::make_unique<transmitter::plugin_processor_t>();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(juce::AudioChannelSet::canonicalChannelSet(channels));
        layout.outputBuses.add(juce::AudioChannelSet::canonicalChannelSet(channels));
        m_processor->setBusesLayout(layout);
        m_processor->setRateAndBufferSizeDetails(rate, 512);
        const auto state = state_block(R"({"dev_name":")" + name + R"(","ndi_latency":1024})");
        m_processor->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        m_processor->prepareToPlay(rate, 512);
        m_thread = std::thread([this, channels, rate] { run(channels, rate); });
    }
    ~live_transmitter_t()
    {
        m_stop = true;
        m_thread.join();
    }
    std::string full_name() const { return m_processor->transmitter()->m_full_name; }

private:
    void run(int channels, double rate)
    {
        juce::AudioBuffer<float> buffer(channels, 512);
        juce::MidiBuffer midi;
        uint64_t sample = 0;
        auto next = std::chrono::steady_clock::now();
        while (!m_stop)
        {
            for (int i = 0; i < 512; ++i, ++sample)
                for (int c = 0; c < channels; ++c)
                    buffer.setSample(c, i, 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * sample / rate)));
            m_processor->processBlock(buffer, midi);
            next += std::chrono::microseconds(static_cast<int64_t>(512 / rate * 1e6));
            std::this_thread::sleep_until(next);
        }
    }

    std::unique_ptr<transmitter::plugin_processor_t> m_processor;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class receiver_processor_test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_processor = std::make_unique<receiver::plugin_processor_t>();
        m_processor->set_events(&m_editor);
    }
    void TearDown() override
    {
        m_processor->set_events(nullptr);
        m_processor.reset();
    }
    void prepare(double rate, int channels = 2)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(juce::AudioChannelSet::canonicalChannelSet(channels));
        layout.outputBuses.add(juce::AudioChannelSet::canonicalChannelSet(channels));
        m_processor->setBusesLayout(layout);
        m_processor->setRateAndBufferSizeDetails(rate, 512);
        m_processor->prepareToPlay(rate, 512);
    }
    // Plays blocks in real time for a while; returns the RMS of each channel over the
    // last half of that time.
    std::vector<double> play(double rate, std::chrono::milliseconds duration, int channels = 2)
    {
        juce::AudioBuffer<float> buffer(channels, 512);
        juce::MidiBuffer midi;
        const int blocks = static_cast<int>(duration.count() / 1000.0 * rate / 512);
        std::vector<double> energy(static_cast<size_t>(channels), 0.0);
        auto next = std::chrono::steady_clock::now();
        for (int b = 0; b < blocks; ++b)
        {
            for (int c = 0; c < channels; ++c)
                juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 0.9f, 512); // host input is discarded
            m_processor->processBlock(buffer, midi);
            if (b >= blocks / 2)
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < 512; ++i)
                        energy[c] += static_cast<double>(buffer.getSample(c, i)) * buffer.getSample(c, i);
            next += std::chrono::microseconds(static_cast<int64_t>(512 / rate * 1e6));
            std::this_thread::sleep_until(next);
        }
        for (auto& e : energy)
            e = std::sqrt(e / ((blocks - blocks / 2) * 512.0));
        return energy;
    }

    processor_environment_t m_env;
    editor_probe_t m_editor;
    std::unique_ptr<receiver::plugin_processor_t> m_processor;
};

TEST_F(receiver_processor_test, stays_silent_until_a_source_is_chosen)
{
    const auto client = recording_client_t::create();
    auto& recorder = client->recorder;
    const auto sender = start_sender(client, unique_name("Unchosen"), 2, 48000, 1024);
    prepare(48000.0);
    ASSERT_TRUE(wait_until([&] { return is_listed(*m_processor->ndi_client(), sender->m_full_name); }, 20s));
    const auto rms = play(48000.0, 300ms);
    EXPECT_EQ(rms[0], 0.0);
    EXPECT_EQ(m_processor->dev_name(), "None");
    EXPECT_EQ(m_processor->connection().receiver, nullptr);
}

TEST_F(receiver_processor_test, connects_to_the_first_source_in_map_order_that_contains_the_choice)
{
    const auto client = recording_client_t::create();
    auto& recorder = client->recorder;
    const auto token = "Zq" + std::to_string(getpid());
    const auto b = start_sender(client, token + " B", 2, 48000, 1024);
    const auto a = start_sender(client, token + " A", 2, 48000, 1024);
    prepare(48000.0);
    ASSERT_TRUE(wait_until([&] {
        return is_listed(*m_processor->ndi_client(), a->m_full_name) && is_listed(*m_processor->ndi_client(), b->m_full_name);
    }, 20s));
    m_processor->set_dev_name(token);
    EXPECT_EQ(m_processor->dev_name(), a->m_full_name);
    EXPECT_EQ(m_processor->requested_dev_name(), a->m_full_name);
    const auto connection = m_processor->connection();
    ASSERT_NE(connection.receiver, nullptr);
    EXPECT_EQ(connection.receiver->source_name(), a->m_full_name);
    EXPECT_GT(m_editor.gui.load(), 0);

    // A choice the current source still matches keeps the connection.
    m_processor->set_dev_name(token + " A");
    EXPECT_EQ(m_processor->connection().receiver, connection.receiver);
}

TEST_F(receiver_processor_test, a_restored_name_connects_once_discovery_lists_it)
{
    prepare(48000.0);
    const auto name = unique_name("Later");
    const auto state = state_block(R"({"dev_name":")" + name + R"(","volume":-6.0})");
    m_processor->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    EXPECT_EQ(m_processor->requested_dev_name(), name);
    EXPECT_EQ(m_processor->connection().receiver, nullptr);

    const auto client = recording_client_t::create();
    auto& recorder = client->recorder;
    const auto sender = start_sender(client, name, 2, 48000, 1024);
    ASSERT_TRUE(wait_until([&] { return m_processor->dev_name() == sender->m_full_name; }, 20s))
        << "still " << m_processor->dev_name();
    EXPECT_NE(m_processor->connection().receiver, nullptr);

    juce::MemoryBlock saved;
    m_processor->getStateInformation(saved);
    const std::string text(static_cast<const char*>(saved.getData()) + 8, saved.getSize() - 8);
    EXPECT_EQ(text, R"({"dev_name":")" + sender->m_full_name + R"(","is_muted":false,"volume":-6.0})");
}

struct playback_case_t
{
    const char* name;
    int source_channels;
    double source_rate;
    double host_rate;
};

TEST_F(receiver_processor_test, plays_a_transmitter_at_the_host_rate)
{
    const playback_case_t cases[] = {
        {"same rate, played directly", 2, 48000.0, 48000.0},
        {"44.1 kHz source resampled to 48 kHz", 2, 44100.0, 48000.0},
        {"mono source on a stereo track", 1, 48000.0, 48000.0},
    };
    for (const auto& c : cases)
    {
        m_processor = std::make_unique<receiver::plugin_processor_t>();
        const auto name = unique_name(std::string("Live ") + std::to_string(c.source_channels) + " " +
                                      std::to_string(static_cast<int>(c.source_rate)));
        live_transmitter_t transmitter(name, c.source_channels, c.source_rate);
        prepare(c.host_rate);
        m_processor->set_dev_name(name);
        ASSERT_TRUE(wait_until([&] { return m_processor->connection().receiver != nullptr; }, 20s)) << c.name;
        const auto rms = play(c.host_rate, 1500ms);
        EXPECT_NEAR(rms[0], 0.5 / std::sqrt(2.0), 0.02) << c.name;
        if (c.source_channels == 1)
            EXPECT_EQ(rms[1], 0.0) << c.name << ": the track's second channel has no source";
        else
            EXPECT_NEAR(rms[1], 0.5 / std::sqrt(2.0), 0.02) << c.name;
    }
}

TEST_F(receiver_processor_test, mute_silences_and_gain_scales_the_stream)
{
    const auto name = unique_name("Scaled");
    live_transmitter_t transmitter(name, 2);
    prepare(48000.0);
    m_processor->set_dev_name(name);
    ASSERT_TRUE(wait_until([&] { return m_processor->connection().receiver != nullptr; }, 20s));
    m_processor->set_gain_db(-6.0f);
    EXPECT_NEAR(play(48000.0, 1500ms)[0], 0.5 / std::sqrt(2.0) * 0.501187, 0.02);
    m_processor->mute_parameter()->setValueNotifyingHost(1.0f);
    EXPECT_EQ(play(48000.0, 300ms)[0], 0.0);
}
} // namespace
