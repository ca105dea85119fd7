#include "plugin/receiver/plugin_processor.h"
#include "plugin/transmitter/plugin_processor.h"

#include "processor_fixture.h"

#include "support/allocation_counter.h"
#include "shared/logger.h"

#include "../ndi/client/client_fixture.h"
#include "quelbar/ndi_runtime_api.h"

#include <cmath>
#include <deque>
#include <future>
#include <numeric>
#include <optional>
#include <pthread.h>
#include <string_view>
#include <thread>

namespace
{
using namespace std::chrono_literals;

// A transmitter plug-in instance fed a sine in real time from a thread of its own, as
// a host's audio thread would. Restored from a saved state with its name and frame size,
// and, unless told otherwise, prepared and played at once.
class live_transmitter_t
{
public:
    live_transmitter_t(const std::string& name, int channels, double rate = 48000.0, int frame_size = 1024,
                       bool play_now = true)
        : m_name(name), m_rate(rate)
    {
        m_processor = std::make_unique<transmitter::plugin_processor_t>();
        set_layout(channels);
        restore(frame_size);
        if (play_now)
            play(channels);
    }
    // The host re-prepares the track at another rate, or the user picks another latency.
    void replay(int channels, double rate, int frame_size)
    {
        stop();
        m_rate = rate;
        set_layout(channels);
        restore(frame_size);
        play(channels);
    }
    // Heap allocations and log calls made inside the host thread's processBlock calls.
    size_t audio_allocations() const { return m_allocations.load(); }
    uint64_t audio_log_calls() const { return m_log_calls.load(); }
    ~live_transmitter_t() { stop(); }

    // The host (re)prepares the track with this many channels and plays it.
    void play(int channels)
    {
        stop();
        set_layout(channels);
        m_processor->prepareToPlay(m_rate, 512);
        m_stop = false;
        m_thread = std::thread([this, channels] { run(channels); });
    }
    // As the editor renames it.
    void rename(const std::string& name)
    {
        m_processor->set_dev_name(name);
        m_processor->create_ndi_transmitter(false);
    }
    std::string full_name() const { return m_processor->transmitter()->m_full_name; }
    const transmitter::plugin_processor_t& processor() const { return *m_processor; }

private:
    void restore(int frame_size)
    {
        const auto state =
            state_block(R"({"dev_name":")" + m_name + R"(","ndi_latency":)" + std::to_string(frame_size) + "}");
        m_processor->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    }
    void set_layout(int channels)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(juce::AudioChannelSet::canonicalChannelSet(channels));
        layout.outputBuses.add(juce::AudioChannelSet::canonicalChannelSet(channels));
        m_processor->setBusesLayout(layout);
        m_processor->setRateAndBufferSizeDetails(m_rate, 512);
    }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    void run(int channels)
    {
        juce::AudioBuffer<float> buffer(channels, 512);
        juce::MidiBuffer midi;
        auto next = std::chrono::steady_clock::now();
        while (!m_stop)
        {
            for (int i = 0; i < 512; ++i, ++m_sample)
                for (int c = 0; c < channels; ++c)
                    buffer.setSample(c, i,
                                     0.5f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * m_sample / m_rate)));
            const uint64_t log_calls = lgr_calls_on_this_thread();
            allocation_counter::start();
            m_processor->processBlock(buffer, midi);
            m_allocations += allocation_counter::stop();
            m_log_calls += lgr_calls_on_this_thread() - log_calls;
            next += std::chrono::microseconds(static_cast<int64_t>(512 / m_rate * 1e6));
            std::this_thread::sleep_until(next);
        }
    }

    const std::string m_name;
    double m_rate; // changed only while the thread is stopped
    std::atomic<size_t> m_allocations{0};
    std::atomic<uint64_t> m_log_calls{0};
    uint64_t m_sample = 0;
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
    void prepare(double rate, int channels = 2, int block = 512)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(juce::AudioChannelSet::canonicalChannelSet(channels));
        layout.outputBuses.add(juce::AudioChannelSet::canonicalChannelSet(channels));
        m_processor->setBusesLayout(layout);
        m_processor->setRateAndBufferSizeDetails(rate, block);
        m_processor->prepareToPlay(rate, block);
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

    // Plays blocks in real time until the first `carried` channels carry the tone (RMS
    // of the last 200 ms within 0.02 of it) and the others are silent. Returns the
    // seconds that took, or nothing when `bound` passed first.
    // The blocks are `block` long; the allocations and log calls their processBlock calls
    // make are counted in m_audio_allocations and m_audio_log_calls.
    std::optional<double> play_until_carried(double rate, int channels, int carried, std::chrono::seconds bound,
                                             int block = 512)
    {
        juce::AudioBuffer<float> buffer(channels, block);
        juce::MidiBuffer midi;
        const size_t window = static_cast<size_t>(0.2 * rate / block);
        std::vector<std::deque<double>> energy(static_cast<size_t>(channels));
        const auto start = std::chrono::steady_clock::now();
        auto next = start;
        while (std::chrono::steady_clock::now() - start < bound)
        {
            const uint64_t log_calls = lgr_calls_on_this_thread();
            allocation_counter::start();
            m_processor->processBlock(buffer, midi);
            m_audio_allocations += allocation_counter::stop();
            m_audio_log_calls += lgr_calls_on_this_thread() - log_calls;
            bool carries = true;
            for (int c = 0; c < channels; ++c)
            {
                double sum = 0.0;
                for (int i = 0; i < block; ++i)
                    sum += static_cast<double>(buffer.getSample(c, i)) * buffer.getSample(c, i);
                auto& e = energy[static_cast<size_t>(c)];
                e.push_back(sum);
                if (e.size() > window)
                    e.pop_front();
                const double rms =
                    std::sqrt(std::accumulate(e.begin(), e.end(), 0.0) / (e.size() * static_cast<double>(block)));
                carries = carries && e.size() == window &&
                          (c < carried ? std::fabs(rms - 0.5 / std::sqrt(2.0)) < 0.02 : rms == 0.0);
            }
            if (carries)
                return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            next += std::chrono::microseconds(static_cast<int64_t>(block / rate * 1e6));
            std::this_thread::sleep_until(next);
        }
        return std::nullopt;
    }
    // Prepares at 48 kHz in stereo, chooses the source and plays until it is carried.
    bool play_source(const std::string& name)
    {
        prepare(48000.0);
        m_processor->set_dev_name(name);
        return play_until_carried(48000.0, 2, 2, std::chrono::seconds(15)).has_value();
    }

    processor_environment_t m_env;
    editor_probe_t m_editor;
    std::unique_ptr<receiver::plugin_processor_t> m_processor;
    size_t m_audio_allocations = 0;
    uint64_t m_audio_log_calls = 0;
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
    ASSERT_TRUE(wait_until(
        [&] {
            return is_listed(*m_processor->ndi_client(), a->m_full_name) &&
                   is_listed(*m_processor->ndi_client(), b->m_full_name);
        },
        20s));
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
    const auto saved_text = [&] {
        juce::MemoryBlock saved;
        m_processor->getStateInformation(saved);
        return std::string(static_cast<const char*>(saved.getData()) + 8, saved.getSize() - 8);
    };
    // Another source is on the network, the host prepares again, and the session is saved
    // while the chosen source's machine is still off: the Receiver shows "None", and the
    // session keeps the choice.
    const auto client = recording_client_t::create();
    auto& recorder = client->recorder;
    const auto other = start_sender(client, unique_name("Other"), 2, 48000, 1024);
    ASSERT_TRUE(wait_until([&] { return is_listed(*m_processor->ndi_client(), other->m_full_name); }, 20s));
    m_processor->prepareToPlay(48000.0, 512);
    EXPECT_EQ(m_processor->dev_name(), "None");
    EXPECT_EQ(saved_text(), R"({"dev_name":")" + name + R"(","is_muted":false,"volume":-6.0})");

    const auto sender = start_sender(client, name, 2, 48000, 1024);
    ASSERT_TRUE(wait_until([&] { return m_processor->dev_name() == sender->m_full_name; }, 20s))
        << "still " << m_processor->dev_name();
    EXPECT_NE(m_processor->connection().receiver, nullptr);
    EXPECT_EQ(saved_text(), R"({"dev_name":")" + sender->m_full_name + R"(","is_muted":false,"volume":-6.0})");

    // The user's own choice of "None" is saved as such.
    m_processor->set_dev_name("None");
    EXPECT_EQ(saved_text(), R"({"dev_name":"None","is_muted":false,"volume":-6.0})");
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
        // A block takes six or four times its length of the source: the buffer is sized
        // for that share, not for the block.
        {"96 kHz source into a 16 kHz host", 2, 96000.0, 16000.0},
        {"192 kHz source into a 44.1 kHz host", 2, 192000.0, 44100.0},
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
        // Under the sanitizers a 96 kHz sender can take a while to run at pace: wait for
        // the tone (and, from a mono source, silence on the second channel), bounded.
        EXPECT_TRUE(play_until_carried(c.host_rate, 2, c.source_channels, 20s).has_value()) << c.name;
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
// Each step changes the source's channel count or the track's while the receiver plays;
// every channel both have must carry the stream soon after, the others stay silent.
struct channel_step_t
{
    int source_channels;
    int track_channels;
};

TEST_F(receiver_processor_test, follows_a_change_of_channel_count_at_either_end)
{
    const std::vector<std::vector<channel_step_t>> runs = {
        {{1, 6}, {2, 6}, {6, 6}, {2, 6}}, // the sending track widens and narrows
        {{6, 2}, {6, 6}, {6, 2}},         // the receiving track does
    };
    for (const auto& steps : runs)
    {
        m_processor = std::make_unique<receiver::plugin_processor_t>();
        const auto name = unique_name("Widening " + std::to_string(steps.front().source_channels));
        live_transmitter_t transmitter(name, steps.front().source_channels);
        prepare(48000.0, steps.front().track_channels);
        m_processor->set_dev_name(name);
        ASSERT_TRUE(wait_until([&] { return m_processor->connection().receiver != nullptr; }, 20s));
        channel_step_t current = steps.front();
        for (const auto& step : steps)
        {
            SCOPED_TRACE(std::to_string(step.source_channels) + " source channels on a " +
                         std::to_string(step.track_channels) + "-channel track");
            if (step.source_channels != current.source_channels)
                transmitter.play(step.source_channels);
            if (step.track_channels != current.track_channels)
                prepare(48000.0, step.track_channels);
            current = step;
            const auto took = play_until_carried(48000.0, step.track_channels,
                                                 std::min(step.source_channels, step.track_channels), 15s);
            ASSERT_TRUE(took.has_value()) << "some channel never carried the stream";
            std::printf("[ figures  ] %d source channels on a %d-channel track: carried after %.2f s\n",
                        step.source_channels, step.track_channels, *took);
        }
    }
}

TEST_F(receiver_processor_test, a_source_chosen_before_it_sent_anything_plays_once_it_does)
{
    // A transmitter restored before its host prepared it is listed with no channels.
    const auto name = unique_name("Unprepared");
    live_transmitter_t transmitter(name, 2, 48000.0, 512, false);
    prepare(48000.0);
    ASSERT_TRUE(wait_until(
        [&] {
            const auto sources = m_processor->ndi_client()->sources();
            for (const auto& [listed, entry] : sources)
                if (listed.find(name) != std::string::npos)
                    return true;
            return false;
        },
        20s));
    m_processor->set_dev_name(name);
    ASSERT_NE(m_processor->connection().receiver, nullptr);

    transmitter.play(2);
    const auto took = play_until_carried(48000.0, 2, 2, 15s);
    ASSERT_TRUE(took.has_value()) << "silent although the source plays";
    std::printf("[ figures  ] carried %.2f s after the source started\n", *took);
}

// An editor whose first refresh on the armed thread holds that thread up. Refreshes from
// other threads (discovery, the receiving thread) pass: holding one of those instead would
// let the armed thread's prepare run after the test's own.
struct holding_editor_t : processor_events_t
{
    void update_gui() override
    {
        if (std::this_thread::get_id() != held_thread.load() || !armed.exchange(false))
            return;
        holding = true;
        wait_until([&] { return !holding.load(); }, std::chrono::seconds(30));
    }
    void update_parameters_gui() override {}
    std::atomic<std::thread::id> held_thread{};
    std::atomic<bool> armed{false};
    std::atomic<bool> holding{false};
};

TEST_F(receiver_processor_test, a_choice_asked_for_while_another_is_under_way_is_carried_out)
{
    const auto name = unique_name("Busy");
    live_transmitter_t transmitter(name, 2);
    prepare(48000.0);
    m_processor->set_dev_name(name);
    ASSERT_TRUE(wait_until([&] { return m_processor->connection().receiver != nullptr; }, 20s));
    const auto receiver = m_processor->connection().receiver;

    // A choice (here the host's prepare) is held up just before it ends; meanwhile the host
    // prepares again with another block size, which finds the choice under way. A prepare
    // that itself finds another thread's choice under way (discovery's, the first frame's)
    // leaves its request to that one and is not held: it is tried again.
    holding_editor_t editor;
    m_processor->set_events(&editor);
    bool held = false;
    for (int attempt = 0; attempt < 20 && !held; ++attempt)
    {
        std::atomic<bool> returned{false};
        editor.armed = true;
        std::thread first([&] {
            editor.held_thread = std::this_thread::get_id();
            m_processor->prepareToPlay(48000.0, 512);
            returned = true;
        });
        EXPECT_TRUE(wait_until([&] { return editor.holding.load() || returned.load(); }, 20s));
        held = editor.holding.load();
        if (held)
            m_processor->prepareToPlay(48000.0, 256);
        editor.armed = false;
        editor.holding = false;
        first.join();
    }
    ASSERT_TRUE(held) << "no prepare was ever held in its own choice";
    m_processor->set_events(&m_editor);

    EXPECT_TRUE(wait_until([&] { return receiver->m_device_buffer.sink_param().buffer_size == 256; }, 20s))
        << "the second request was lost";
    EXPECT_EQ(m_processor->connection().receiver, receiver);
}

// Holds up the receiving thread where it tells a channel count it has just learnt from a
// frame: the receiving object then tells the frame's new format while the buffer, not yet
// made for it, still holds the old. Discovery's reports of the same change pass.
class format_change_hold_t : public source_format_events_t
{
public:
    explicit format_change_hold_t(const device_buffer2_t& buffer) : m_buffer(buffer) {}
    void ndi_receiver_channels_changed(const std::string&, const unsigned&, const unsigned&) override
    {
        char thread_name[16] = {}; // the kernel keeps 15 characters of a name
        pthread_getname_np(pthread_self(), thread_name, sizeof(thread_name));
        if (std::string_view(thread_name) != std::string_view("ndi_receiver_loop").substr(0, 15) ||
            !m_armed.exchange(false))
            return;
        m_configurations = m_buffer.configurations();
        m_holding = true;
        wait_until([&] { return !m_holding.load(); }, std::chrono::seconds(30));
    }
    void ndi_receiver_buffer_size_changed(const std::string&, const unsigned&, const unsigned&) override {}
    void ndi_receiver_sample_rate_changed(const std::string&, const unsigned&, const unsigned&) override {}
    void arm() { m_armed = true; }
    bool holding() const { return m_holding.load(); }
    uint32_t configurations_when_held() const { return m_configurations.load(); }
    void release() { m_holding = false; }

private:
    const device_buffer2_t& m_buffer;
    std::atomic<bool> m_armed{false};
    std::atomic<bool> m_holding{false};
    std::atomic<uint32_t> m_configurations{0};
};

// A sender of the runtime's own that sends a 1 kHz tone in 1024-sample frames and can
// change its rate and channel count between two frames on the same connection, as a
// sender whose host re-prepared may: the receiving thread learns of them from the frame.
class rate_switching_sender_t
{
public:
    rate_switching_sender_t(const std::string& name, int rate)
        : m_client(kv_ndi_client_t::create(QUELBAR_RUNTIME_DIR, nullptr)), m_format(static_cast<int64_t>(rate) << 8 | 2)
    {
        const ndi_rt_send_create_t settings{name.c_str(), nullptr, false, true};
        m_sender = runtime().send_create(&settings);
        m_thread = std::thread([this] { run(); });
    }
    ~rate_switching_sender_t()
    {
        m_stop = true;
        m_thread.join();
        if (m_sender != nullptr)
            runtime().send_destroy(m_sender);
        m_client->shutdown();
    }
    // Both at once: the next frame carries them.
    void switch_to(int rate, int channels) { m_format = static_cast<int64_t>(rate) << 8 | channels; }

private:
    const ndi_rt_table_t& runtime() const { return m_client->runtime(); }
    void run()
    {
        std::vector<float> samples(2 * 1024, 0.0f);
        uint64_t sample = 0;
        while (!m_stop && m_sender != nullptr)
        {
            const int64_t format = m_format.load();
            const int rate = static_cast<int>(format >> 8);
            const int channels = static_cast<int>(format & 0xff);
            for (int i = 0; i < 1024; ++i, ++sample)
                samples[i] = samples[1024 + i] =
                    0.5f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * sample / rate));
            // The runtime paces these at the frame's duration.
            ndi_rt_audio_frame_v3_t frame{rate,
                                          channels,
                                          1024,
                                          NDI_RT_TIMECODE_SYNTHESIZE,
                                          NDI_RT_FOURCC_AUDIO_FLTP,
                                          reinterpret_cast<uint8_t*>(samples.data()),
                                          1024 * sizeof(float),
                                          nullptr,
                                          0};
            runtime().send_send_audio_v3(m_sender, &frame);
        }
    }

    std::shared_ptr<kv_ndi_client_t> m_client;
    std::atomic<int64_t> m_format; // rate << 8 | channels
    ndi_rt_send_t m_sender = nullptr;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Race: the receiving object tells a new format before the buffer is made for it. The
// callback must go on playing the buffer at the rate it was made for until then.
TEST_F(receiver_processor_test, a_new_source_rate_plays_only_with_the_buffer_made_for_it)
{
    const auto name = unique_name("New rate");
    rate_switching_sender_t sender(name, 48000);
    ASSERT_TRUE(play_source(name));
    const auto receiver = m_processor->connection().receiver;
    ASSERT_NE(receiver, nullptr);

    // The host goes on playing while the source changes to 96 kHz mono, until the
    // receiving thread is held with the new format known and the buffer as it was.
    format_change_hold_t hold(receiver->m_device_buffer);
    m_processor->ndi_client()->set_format_events(&hold);
    hold.arm();
    sender.switch_to(96000, 1);
    juce::AudioBuffer<float> block(2, 512);
    juce::MidiBuffer midi;
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    while (!hold.holding() && std::chrono::steady_clock::now() - start < 30s)
    {
        m_processor->processBlock(block, midi);
        next += std::chrono::microseconds(static_cast<int64_t>(512 / 48000.0 * 1e6));
        std::this_thread::sleep_until(next);
    }
    const bool held = hold.holding();
    int32_t taken = 0;
    int32_t before = 0;
    float magnitude = 0.0f;
    if (held)
    {
        // One block at the rate the buffer was made for takes its length from the buffer
        // and plays the tone; at the new rate's ratio it would take twice that, or nothing
        // while no converter for that rate is made.
        before = receiver->m_device_buffer.buffered_samples();
        m_processor->processBlock(block, midi);
        taken = before - receiver->m_device_buffer.buffered_samples();
        magnitude = block.getMagnitude(0, 512);
    }
    const uint32_t configurations = receiver->m_device_buffer.configurations();
    hold.release();
    // The receiving thread has left the hold once the buffer is made for the new format.
    const bool reconfigured =
        wait_until([&] { return receiver->m_device_buffer.configurations() != configurations; }, 30s);
    m_processor->ndi_client()->set_format_events(nullptr);
    ASSERT_TRUE(held) << "the receiving thread never learnt of the new format";
    EXPECT_EQ(configurations, hold.configurations_when_held()) << "the buffer was reconfigured during the hold";
    ASSERT_GE(before, 512) << "the buffer ran dry before the hold";
    EXPECT_EQ(taken, 512);
    EXPECT_NEAR(magnitude, 0.5f, 0.05f);
    EXPECT_TRUE(reconfigured) << "the buffer was never made for the new format";
    EXPECT_EQ(m_processor->connection().receiver, receiver);
    EXPECT_TRUE(play_until_carried(48000.0, 2, 1, 30s).has_value()) << "the source in its new format never played";
}

TEST_F(receiver_processor_test, follows_its_source_through_a_rename_and_keeps_playing)
{
    const auto old_name = unique_name("Before rename");
    live_transmitter_t transmitter(old_name, 2);
    ASSERT_TRUE(play_source(old_name));

    const auto new_name = unique_name("After rename");
    transmitter.rename(new_name);
    const auto start = std::chrono::steady_clock::now();
    // The host keeps calling the receiver meanwhile.
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    auto next = start;
    while (m_processor->dev_name() != transmitter.full_name() && std::chrono::steady_clock::now() - start < 20s)
    {
        m_processor->processBlock(buffer, midi);
        next += std::chrono::microseconds(static_cast<int64_t>(512 / 48000.0 * 1e6));
        std::this_thread::sleep_until(next);
    }
    ASSERT_EQ(m_processor->dev_name(), transmitter.full_name()) << "did not follow the rename";
    std::printf("[ figures  ] followed the rename after %.2f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    EXPECT_TRUE(play_until_carried(48000.0, 2, 2, 15s).has_value()) << "silent after the rename";
}

// Holds a device buffer's lock exclusively, as a format change does while it allocates,
// until released.
class format_change_t
{
public:
    explicit format_change_t(device_buffer2_t& buffer)
        : m_thread([this, &buffer] {
              const auto lock = buffer.lock_formats();
              m_held = true;
              wait_until([this] { return m_released.load(); }, 120s);
          })
    {
        wait_until([this] { return m_held.load(); }, 20s);
    }
    ~format_change_t() { release(); }
    void release()
    {
        m_released = true;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::atomic<bool> m_held{false};
    std::atomic<bool> m_released{false};
    std::thread m_thread;
};

TEST_F(receiver_processor_test, the_audio_callbacks_go_on_without_a_lock_another_thread_holds)
{
    const auto name = unique_name("Never waits");
    live_transmitter_t transmitter(name, 2);
    ASSERT_TRUE(play_source(name));

    // Steady state: a few seconds of real audio from a transmitter over loopback, and
    // neither callback ever went without its lock.
    const uint64_t connected = m_processor->callback_fallbacks();
    play(48000.0, 3000ms); // how clean it plays is other tests' matter: a slow machine drops out
    EXPECT_EQ(m_processor->callback_fallbacks(), connected);
    EXPECT_EQ(transmitter.processor().callback_fallbacks(), 0u);
    std::printf("[ figures  ] fallbacks in steady state: receiver %llu (%llu while connecting), transmitter %llu\n",
                static_cast<unsigned long long>(m_processor->callback_fallbacks() - connected),
                static_cast<unsigned long long>(connected),
                static_cast<unsigned long long>(transmitter.processor().callback_fallbacks()));

    // While a format change holds the receiving buffer the receiver's callback returns
    // silence at once.
    {
        const auto receiver = m_processor->connection().receiver;
        ASSERT_NE(receiver, nullptr);
        format_change_t change(receiver->m_device_buffer);
        auto played = std::async(std::launch::async, [&] {
            juce::AudioBuffer<float> buffer = constant_block(2, 512, 0.9f);
            juce::MidiBuffer midi;
            m_processor->processBlock(buffer, midi);
            return buffer.getMagnitude(0, 512);
        });
        const bool returned = wait_until([&] { return played.wait_for(0s) == std::future_status::ready; }, 20s);
        change.release();
        ASSERT_TRUE(returned) << "the receiver's callback waited for the lock";
        EXPECT_EQ(played.get(), 0.0f);
        EXPECT_EQ(m_processor->callback_fallbacks(), connected + 1);
    }

    // The transmitter's host thread keeps calling while its buffer is held: the track
    // passes through unsent, and the count rises.
    {
        format_change_t change(transmitter.processor().transmitter()->m_device_buffer);
        EXPECT_TRUE(wait_until([&] { return transmitter.processor().callback_fallbacks() >= 3; }, 20s))
            << "the transmitter's callback waited for the lock";
    }
    EXPECT_TRUE(play_until_carried(48000.0, 2, 2, 15s).has_value()) << "silent once the locks were free again";
}
// Both audio callbacks, from before the receiver connects through every change a
// session brings: the source's rate, channel count and frame size, the host's block size
// down and up (and a block longer than announced) and its rate, at 44.1, 48 and 96 kHz.
// Whatever a change needs is made off the audio thread: neither callback allocates or
// writes a log line, and each step plays the tone again.
struct session_step_t
{
    const char* what;
    int source_channels;
    double source_rate;
    int frame_size;
    double host_rate;
    int announced_block;
    int block;
};

TEST_F(receiver_processor_test, neither_audio_callback_allocates_or_logs_through_format_changes)
{
    const session_step_t steps[] = {
        {"connect, 48 kHz into 48 kHz", 2, 48000.0, 1024, 48000.0, 512, 512},
        {"source goes to 44.1 kHz", 2, 44100.0, 1024, 48000.0, 512, 512},
        {"source goes mono", 1, 44100.0, 1024, 48000.0, 512, 512},
        {"source frame size 512", 1, 44100.0, 512, 48000.0, 512, 512},
        {"host block down to 256", 2, 44100.0, 512, 48000.0, 256, 256},
        {"host block longer than announced", 2, 44100.0, 512, 48000.0, 256, 1024},
        {"host block up to 1024", 2, 48000.0, 512, 48000.0, 1024, 1024},
        {"host at 96 kHz", 2, 48000.0, 512, 96000.0, 512, 512},
        {"source at 96 kHz", 2, 96000.0, 1024, 96000.0, 512, 512},
        {"host at 44.1 kHz", 2, 96000.0, 1024, 44100.0, 512, 512},
    };
    const auto name = unique_name("No allocation");
    const session_step_t& first = steps[0];
    live_transmitter_t transmitter(name, first.source_channels, first.source_rate, first.frame_size);
    prepare(first.host_rate, 2, first.announced_block);
    m_processor->set_dev_name(name);
    session_step_t current = first;
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.what);
        if (step.source_channels != current.source_channels || step.source_rate != current.source_rate ||
            step.frame_size != current.frame_size)
            transmitter.replay(step.source_channels, step.source_rate, step.frame_size);
        if (step.host_rate != current.host_rate || step.announced_block != current.announced_block)
            prepare(step.host_rate, 2, step.announced_block);
        current = step;
        const auto took = play_until_carried(step.host_rate, 2, step.source_channels, 30s, step.block);
        ASSERT_TRUE(took.has_value()) << "the tone never came back";
        std::printf("[ figures  ] %s: carried after %.2f s\n", step.what, *took);
    }
    EXPECT_EQ(m_audio_allocations, 0u) << "allocations in the receiver's callback";
    EXPECT_EQ(m_audio_log_calls, 0u) << "log calls in the receiver's callback";
    EXPECT_EQ(transmitter.audio_allocations(), 0u) << "allocations in the transmitter's callback";
    EXPECT_EQ(transmitter.audio_log_calls(), 0u) << "log calls in the transmitter's callback";
}
} // namespace
