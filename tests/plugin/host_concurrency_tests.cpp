// Hosts call into a plug-in from several threads at once: the audio thread keeps
// processing while the message thread restores state, re-prepares with other block
// sizes and picks sources, and while the host changes the bus layout and opens and
// closes the editor. Nothing may crash, block the audio thread for long, or produce
// garbage; after a layout change the audio, the meters, the editor and the stream on
// the network carry the new channel count.
#include "plugin/receiver/plugin_editor.h"
#include "plugin/receiver/plugin_processor.h"
#include "plugin/transmitter/plugin_editor.h"
#include "plugin/transmitter/plugin_processor.h"

#include "editors/editor_fixture.h"
#include "host_audio_thread.h"
#include "processor_fixture.h"

#include "../ndi/client/client_fixture.h"

#include <cmath>
#include <functional>
#include <mutex>
#include <thread>

namespace
{
using namespace std::chrono_literals;

// The host's audio thread of the first tests: a level of 0.25 in, and whatever the
// processor makes of it must stay finite and sane.
class sane_output_thread_t
{
public:
    explicit sane_output_thread_t(juce::AudioProcessor& processor)
        : m_thread(
              {{&processor, 512, 2}}, [](int) { return 0.25f; },
              [this](size_t, const juce::AudioBuffer<float>& block) {
                  if (!host_audio_thread_t::finite_and_within(block, 4.0f))
                      saw_garbage = true;
              })
    {}
    host_audio_thread_t& thread() { return m_thread; }
    std::atomic<bool> saw_garbage{false};

private:
    host_audio_thread_t m_thread;
};

TEST(host_concurrency, transmitter_keeps_processing_while_the_host_restores_and_reprepares)
{
    processor_environment_t environment;
    transmitter::plugin_processor_t processor;
    processor.setRateAndBufferSizeDetails(48000.0, 512);
    processor.prepareToPlay(48000.0, 512);
    sane_output_thread_t audio(processor);

    const int sizes[] = {256, 1024, 512, 64};
    const std::string base = "Busy " + std::to_string(getpid());
    for (int round = 0; round < 8; ++round)
    {
        const int block = sizes[round % 4];
        audio.thread().use_block_size(block);
        processor.setRateAndBufferSizeDetails(48000.0, block);
        processor.prepareToPlay(48000.0, block);
        const auto state = state_block(R"({"dev_name":")" + base + (round % 2 ? " A" : " B") + R"(","ndi_latency":)" +
                                       std::to_string(round % 2 ? 1024 : 2048) + "}");
        processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        processor.set_gain_db(round % 2 ? -6.0f : 0.0f);
    }
    // The last restore asked for " A" with 1024-sample frames (a number may follow the
    // name while discovery still lists the earlier sender of that name).
    EXPECT_TRUE(wait_until(
        [&] {
            const auto sender = processor.transmitter();
            return sender != nullptr && sender->frame_size() == 1024 && sender->name().rfind(base + " A", 0) == 0;
        },
        20s))
        << (processor.transmitter() != nullptr ? processor.transmitter()->name() : "no sender");
    const long before = audio.thread().processed_blocks();
    EXPECT_TRUE(wait_until([&] { return audio.thread().processed_blocks() > before + 10; }, 30s))
        << "the audio thread stopped";
    audio.thread().stop();
    EXPECT_FALSE(audio.saw_garbage.load());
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
    ASSERT_TRUE(wait_until(
        [&] {
            return is_listed(*processor.ndi_client(), first->m_full_name) &&
                   is_listed(*processor.ndi_client(), second->m_full_name);
        },
        20s));
    sane_output_thread_t audio(processor);

    const int sizes[] = {256, 1024, 512, 128};
    for (int round = 0; round < 8; ++round)
    {
        const int block = sizes[round % 4];
        audio.thread().use_block_size(block);
        processor.setRateAndBufferSizeDetails(48000.0, block);
        processor.prepareToPlay(48000.0, block);
        processor.set_dev_name(round % 2 ? first->m_full_name : second->m_full_name);
        std::this_thread::sleep_for(50ms);
        const auto state =
            state_block(R"({"dev_name":"None","is_muted":)" + std::string(round % 3 ? "false" : "true") + "}");
        processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    }
    processor.set_dev_name(second->m_full_name);
    EXPECT_TRUE(wait_until(
        [&] {
            const auto connection = processor.connection();
            return connection.receiver != nullptr && connection.receiver->source_name() == second->m_full_name;
        },
        20s))
        << processor.connection().dev_name;
    const long before = audio.thread().processed_blocks();
    EXPECT_TRUE(wait_until([&] { return audio.thread().processed_blocks() > before + 10; }, 30s))
        << "the audio thread stopped";
    audio.thread().stop();
    EXPECT_FALSE(audio.saw_garbage.load());
}

// A transmitter and a receiver of one host, both playing on the host's audio thread,
// while the sending track changes rate, frame size and channels and the receiver its
// source, block size and rate: every change is made and handed over off the audio
// thread while both callbacks run (the sanitizer build watches them).
TEST(host_concurrency, both_ends_play_on_while_formats_and_sources_change)
{
    processor_environment_t environment;
    const std::string name = unique_name("Changing");
    transmitter::plugin_processor_t sender;
    receiver::plugin_processor_t receiver;
    sender.setRateAndBufferSizeDetails(48000.0, 512);
    sender.prepareToPlay(48000.0, 512);
    receiver.setRateAndBufferSizeDetails(48000.0, 512);
    receiver.prepareToPlay(48000.0, 512);
    std::atomic<bool> saw_garbage{false};
    host_audio_thread_t audio(
        {{&sender, 512, 2}, {&receiver, 512, 2}}, [](int) { return 0.25f; },
        [&](size_t, const juce::AudioBuffer<float>& block) {
            if (!host_audio_thread_t::finite_and_within(block, 4.0f))
                saw_garbage = true;
        });
    struct round_t
    {
        double sender_rate;
        int frame_size;
        double receiver_rate;
        int block;
    };
    const round_t rounds[] = {{48000.0, 1024, 48000.0, 512},  {44100.0, 512, 48000.0, 256},
                              {96000.0, 2048, 44100.0, 1024}, {48000.0, 256, 96000.0, 128},
                              {44100.0, 1024, 44100.0, 512},  {96000.0, 512, 48000.0, 64}};
    for (int lap = 0; lap < 2; ++lap)
        for (const auto& round : rounds)
        {
            const auto state =
                state_block(R"({"dev_name":")" + name + R"(","ndi_latency":)" + std::to_string(round.frame_size) + "}");
            sender.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
            sender.setRateAndBufferSizeDetails(round.sender_rate, 512);
            sender.prepareToPlay(round.sender_rate, 512);
            audio.use_block_size(round.block);
            receiver.setRateAndBufferSizeDetails(round.receiver_rate, round.block);
            receiver.prepareToPlay(round.receiver_rate, round.block);
            receiver.set_dev_name(lap % 2 == 0 ? name : "None");
            receiver.set_dev_name(name);
            // Until the new stream reaches the receiver's callback.
            wait_until(
                [&] {
                    const auto connection = receiver.connection();
                    return connection.receiver != nullptr && connection.receiver->sample_rate() == round.sender_rate;
                },
                10s);
        }
    EXPECT_TRUE(wait_until(
        [&] {
            const auto connection = receiver.connection();
            return connection.receiver != nullptr && connection.receiver->sample_rate() == 96000;
        },
        30s))
        << "the receiver does not follow its source";
    const long before = audio.processed_blocks();
    EXPECT_TRUE(wait_until([&] { return audio.processed_blocks() > before + 10; }, 30s)) << "the audio thread stopped";
    audio.stop();
    EXPECT_FALSE(saw_garbage.load());
}

// The display this run was given, read before any test clears it for processors that
// must show no message box.
const std::string k_test_display = [] {
    const char* display = std::getenv("DISPLAY");
    return std::string(display != nullptr ? display : "");
}();

// The block size of the layout tests' host.
constexpr int k_layout_block = 512;

// Channel c of every block the host hands in carries this level.
float input_level(int channel)
{
    return 0.05f * static_cast<float>(channel + 1);
}

// Each block the host's audio thread processed, compared with what the processor must
// make of the input: the right blocks counted by their channel count.
class expected_output_check_t
{
public:
    explicit expected_output_check_t(std::function<float(int)> expected_output)
        : m_expected_output(std::move(expected_output))
    {}

    void operator()(size_t, const juce::AudioBuffer<float>& block)
    {
        const int channels = block.getNumChannels();
        for (int c = 0; c < channels; ++c)
        {
            const float expected = m_expected_output(c);
            for (int i = 0; i < block.getNumSamples(); ++i)
                if (block.getSample(c, i) != expected)
                {
                    if (m_wrong_blocks++ == 0)
                    {
                        std::lock_guard lock(m_wrong_mutex);
                        m_first_wrong = std::to_string(channels) + " channels: channel " + std::to_string(c) +
                                        " sample " + std::to_string(i) + " is " +
                                        std::to_string(block.getSample(c, i)) + ", not " + std::to_string(expected);
                    }
                    return;
                }
        }
        ++m_right_blocks[static_cast<size_t>(std::clamp(channels, 0, host_audio_thread_t::k_max_channels))];
    }

    // Blocks processed with that many channels whose output was right.
    int right_blocks(int channels) const { return m_right_blocks[static_cast<size_t>(channels)].load(); }
    int wrong_blocks() const { return m_wrong_blocks.load(); }
    std::string first_wrong() const
    {
        std::lock_guard lock(m_wrong_mutex);
        return m_first_wrong;
    }

private:
    const std::function<float(int)> m_expected_output;
    std::array<std::atomic<int>, host_audio_thread_t::k_max_channels + 1> m_right_blocks{};
    std::atomic<int> m_wrong_blocks{0};
    mutable std::mutex m_wrong_mutex;
    std::string m_first_wrong;
};

// One request to the host's bus layout: main input and output channel counts, and
// whether the bus rule takes them.
struct layout_step_t
{
    int inputs;
    int outputs;
    bool accepted;
};

juce::AudioProcessor::BusesLayout buses(int inputs, int outputs)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::canonicalChannelSet(inputs));
    layout.outputBuses.add(juce::AudioChannelSet::canonicalChannelSet(outputs));
    return layout;
}

// The levels the processor's meter record holds, one per channel, and its channel count.
std::pair<int, std::vector<float>> meter_levels(mtr::meter_info_t& meter)
{
    std::lock_guard lock(meter.m_lock);
    std::vector<float> levels;
    for (const auto& channel : meter.m_channels)
        levels.push_back(channel.level_db);
    return {meter.m_channel_count, levels};
}

// Whether a frame of the named sender, captured over the network, has that many
// channels each carrying input_level(c) in every sample (the sender fills the frames
// it has no audio for with silence, so several may be needed).
bool network_carries_input(kv_ndi_client_t& client, const std::string& full_name, int channels)
{
    const auto receiver = client.create_receiver_instance(full_name);
    if (receiver == nullptr || receiver->handle == nullptr)
        return false;
    const auto& rt = client.runtime();
    bool carried = false;
    for (int frame_index = 0; frame_index < 20 && !carried; ++frame_index)
    {
        ndi_rt_audio_frame_v3_t frame{};
        if (rt.recv_capture_v3(receiver->handle, nullptr, &frame, nullptr, 1000) != ndi_rt_frame_type_audio)
            continue;
        carried = frame.no_channels == channels && frame.no_samples > 0 && frame.p_data != nullptr;
        const auto stride = static_cast<size_t>(frame.channel_stride_in_bytes) / sizeof(float);
        const auto* data = reinterpret_cast<const float*>(frame.p_data);
        for (int c = 0; carried && c < channels; ++c)
            for (int i = 0; carried && i < frame.no_samples; ++i)
                carried = data[static_cast<size_t>(c) * stride + static_cast<size_t>(i)] == input_level(c);
        rt.recv_free_audio_v3(receiver->handle, &frame);
    }
    rt.recv_destroy(receiver->handle);
    return carried;
}

// A processor under a host that changes its bus layout from a thread of its own as
// hosts do (processing suspended, resources released, the layout set, prepared again,
// processing resumed) while the wrapper's audio thread plays, another thread asks for
// editor refreshes, and the message thread (this test's) opens and closes the editor.
class host_layout_test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("DISPLAY", k_test_display.c_str(), 1);
        ASSERT_TRUE(display_available()) << "run under xvfb-run";
        m_environment.emplace();
    }

    struct checks_t
    {
        std::function<float(int)> expected_output;
        // On the host's thread once the new layout plays.
        std::function<void(int channels)> processor;
        // On the message thread, in a freshly opened editor that has refreshed.
        std::function<void(juce::AudioProcessorEditor&, int channels)> editor;
    };

    void change_layouts_while_playing(processor_base_t& processor, const std::vector<layout_step_t>& steps,
                                      const checks_t& checks)
    {
        processor.setRateAndBufferSizeDetails(48000.0, k_layout_block);
        processor.prepareToPlay(48000.0, k_layout_block);
        expected_output_check_t output(checks.expected_output);
        host_audio_thread_t audio({{&processor, k_layout_block, processor.getTotalNumOutputChannels()}}, input_level,
                                  std::ref(output), std::chrono::milliseconds(2));

        std::atomic<bool> stop_refreshes{false};
        std::thread refreshes([&] {
            while (!stop_refreshes)
            {
                processor.notify_gui();
                processor.notify_parameters_gui();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });

        std::atomic<int> step_ready{-1};
        std::atomic<int> step_checked{-1};
        std::atomic<int> ready_channels{0};
        std::atomic<bool> host_done{false};
        std::thread host([&] {
            int channels = processor.getTotalNumOutputChannels();
            for (int s = 0; s < static_cast<int>(steps.size()); ++s)
            {
                const auto& step = steps[static_cast<size_t>(s)];
                const std::string what = std::to_string(step.inputs) + " in, " + std::to_string(step.outputs) + " out";
                processor.suspendProcessing(true);
                processor.releaseResources();
                const bool applied = processor.setBusesLayout(buses(step.inputs, step.outputs));
                EXPECT_EQ(applied, step.accepted) << what;
                if (applied)
                    channels = step.outputs;
                audio.use_channels(channels);
                const int right_before = output.right_blocks(channels);
                processor.setRateAndBufferSizeDetails(48000.0, k_layout_block);
                processor.prepareToPlay(48000.0, k_layout_block);
                processor.suspendProcessing(false);

                EXPECT_TRUE(wait_until([&] { return output.right_blocks(channels) >= right_before + 20; }, 30s))
                    << what << ": " << output.first_wrong();
                EXPECT_EQ(processor.getTotalNumInputChannels(), channels) << what;
                EXPECT_EQ(processor.getTotalNumOutputChannels(), channels) << what;
                checks.processor(channels);

                ready_channels = channels;
                step_ready = s;
                EXPECT_TRUE(wait_until([&] { return step_checked.load() == s; }, 60s)) << what;
            }
            host_done = true;
        });

        // The message thread: the editor opens and closes all the while; at each new
        // layout one editor is checked once it has refreshed.
        int opened = 0;
        while (!host_done)
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditorIfNeeded());
            ASSERT_NE(editor, nullptr);
            ++opened;
            pump_messages_until([&] { return host_done || step_ready.load() > step_checked.load(); }, 1 + opened % 7);
            if (step_ready.load() > step_checked.load())
            {
                bool refreshed = false;
                juce::MessageManager::callAsync([&refreshed] { refreshed = true; });
                pump_messages_until([&] { return refreshed; });
                checks.editor(*editor, ready_channels.load());
                step_checked = step_ready.load();
            }
        }
        host.join();
        stop_refreshes = true;
        refreshes.join();
        audio.stop();
        EXPECT_EQ(output.wrong_blocks(), 0) << output.first_wrong();
        EXPECT_GT(opened, static_cast<int>(steps.size()));
    }

    static int meter_height(juce::AudioProcessorEditor& editor)
    {
        auto* meter = find_named(editor, "meter");
        return meter != nullptr ? meter->getHeight() : -1;
    }
    static juce::String format_line(juce::AudioProcessorEditor& editor)
    {
        auto* label = dynamic_cast<juce::Label*>(find_named(editor, "audio_parameters"));
        return label != nullptr ? label->getText() : "(none)";
    }

    std::optional<editor_environment_t> m_environment;
    built_in_fonts_t m_fonts;
};

TEST_F(host_layout_test, transmitter_passes_each_new_layout_through_to_the_network)
{
    const auto watcher = recording_client_t::create();
    transmitter::plugin_processor_t processor;
    // Stereo to mono to eight channels; more than sixteen, or an output that differs
    // from the input, is refused and the last layout goes on.
    const std::vector<layout_step_t> steps{{1, 1, true}, {8, 8, true}, {17, 17, false}, {2, 1, false}, {2, 2, true}};
    change_layouts_while_playing(
        processor, steps,
        {[](int channel) { return input_level(channel); },
         [&](int channels) {
             const auto sender = processor.transmitter();
             ASSERT_NE(sender, nullptr);
             EXPECT_EQ(sender->channels(), channels);
             const auto [metered, levels] = meter_levels(*processor.m_meter_info);
             EXPECT_EQ(metered, channels);
             ASSERT_EQ(static_cast<int>(levels.size()), channels);
             for (int c = 0; c < channels; ++c)
                 EXPECT_NEAR(levels[static_cast<size_t>(c)], 20.0f * std::log10(input_level(c)), 0.01f)
                     << "channel " << c << " of " << channels;
             EXPECT_TRUE(
                 wait_until([&] { return network_carries_input(*watcher, sender->m_full_name, channels); }, 30s))
                 << channels << " channels at the input levels on the network";
         },
         [](juce::AudioProcessorEditor& editor, int channels) {
             EXPECT_EQ(format_line(editor), juce::String(channels) + " ch | 48 kHz");
             EXPECT_EQ(meter_height(editor), meter_gui_t::height_for_channels(*ly(), channels)) << channels;
         }});
}

TEST_F(host_layout_test, receiver_without_a_source_stays_silent_in_each_new_layout)
{
    receiver::plugin_processor_t processor;
    // Stereo to 5.1 to mono and back; an output that differs from the input is refused.
    const std::vector<layout_step_t> steps{{6, 6, true}, {6, 2, false}, {1, 1, true}, {2, 2, true}};
    change_layouts_while_playing(processor, steps,
                                 {[](int) { return 0.0f; },
                                  [&](int channels) {
                                      const auto [metered, levels] = meter_levels(*processor.m_meter_info);
                                      EXPECT_EQ(metered, channels);
                                      ASSERT_EQ(static_cast<int>(levels.size()), channels);
                                      for (const float level : levels)
                                          EXPECT_EQ(level, mtr::k_floor_db) << channels << " channels";
                                  },
                                  [](juce::AudioProcessorEditor& editor, int channels) {
                                      EXPECT_EQ(format_line(editor), " ") << "no source";
                                      EXPECT_EQ(meter_height(editor), meter_gui_t::height_for_channels(*ly(), channels))
                                          << channels;
                                  }});
}
} // namespace
