#include "editor_fixture.h"

#include "plugin/receiver/plugin_editor.h"
#include "plugin/receiver/plugin_processor.h"
#include "plugin/transmitter/plugin_editor.h"
#include "plugin/transmitter/plugin_processor.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

// The pictures of the README: a transmitter sending a tone to a receiver in this
// process, both windows open with their meters moving, rendered at twice the size, and
// each window again with its list open. They go to $QUELBAR_SCREENSHOT_DIR (scripts/
// screenshots.sh sets it to docs/pictures), else to screenshots/ in the working folder.
namespace
{
constexpr float k_scale = 2.0f;
constexpr double k_two_pi = 2.0 * juce::MathConstants<double>::pi;

// A host's audio thread at real-time pace: a tone whose level swells and falls, so that
// the meters move, on every channel a little apart.
class paced_audio_thread_t
{
public:
    paced_audio_thread_t(juce::AudioProcessor& processor, bool feed_tone)
        : m_processor(processor), m_feed_tone(feed_tone), m_thread([this] { run(); })
    {}
    ~paced_audio_thread_t()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    void run()
    {
        constexpr int block = 512;
        constexpr double rate = 48000.0;
        juce::AudioBuffer<float> buffer(2, block);
        juce::MidiBuffer midi;
        auto next = std::chrono::steady_clock::now();
        for (int64_t sample = 0; !m_stop; sample += block)
        {
            buffer.clear();
            for (int c = 0; c < 2 && m_feed_tone; ++c)
                for (int i = 0; i < block; ++i)
                {
                    const double t = static_cast<double>(sample + i) / rate;
                    const double swell = 0.55 + 0.4 * std::sin(k_two_pi * (0.7 * t + 0.3 * c));
                    buffer.setSample(c, i, static_cast<float>(swell * std::sin(k_two_pi * 440.0 * t)));
                }
            m_processor.processBlock(buffer, midi);
            next += std::chrono::microseconds(static_cast<int64_t>(1e6 * block / rate));
            std::this_thread::sleep_until(next);
        }
    }

    juce::AudioProcessor& m_processor;
    bool m_feed_tone;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

float loudest_level_db(mtr::meter_info_t& info)
{
    std::lock_guard lock(info.m_lock);
    float loudest = -200.0f;
    for (const auto& channel : info.m_channels)
        loudest = std::max(loudest, channel.level_db);
    return loudest;
}

juce::File screenshot_folder()
{
    const char* folder = std::getenv("QUELBAR_SCREENSHOT_DIR");
    const auto dir = folder != nullptr && *folder != '\0'
                         ? juce::File(folder)
                         : juce::File::getCurrentWorkingDirectory().getChildFile("screenshots");
    dir.createDirectory();
    return dir;
}

bool write_screenshot(const juce::Image& image, const std::string& name)
{
    return write_png(image, screenshot_folder().getChildFile(name + ".png"));
}

// The list a combo box opened: the modal component that came with it.
juce::Component* open_list()
{
    auto& modal = *juce::ModalComponentManager::getInstance();
    for (int i = 0; i < modal.getNumModalComponents(); ++i)
        if (auto* component = modal.getModalComponent(i); component != nullptr && component->isOnDesktop())
            return component;
    return nullptr;
}

// The window with the list a box opened over it, as on screen: both rendered at the
// same scale into the area the two cover.
juce::Image window_with_open_list(juce::Component& window, combobox_t& box)
{
    box.showPopup();
    // Rendered as soon as it shows: without a window manager the list may close again
    // when the framework finds the process not in front.
    juce::Component* list = nullptr;
    if (!pump_messages_until([&] { return (list = open_list()) != nullptr && list->isShowing(); }))
        return {};
    const auto window_area = window.getScreenBounds();
    const auto area = window_area.getUnion(list->getScreenBounds());
    juce::Image picture(juce::Image::ARGB, juce::roundToInt(area.getWidth() * k_scale),
                        juce::roundToInt(area.getHeight() * k_scale), true);
    {
        juce::Graphics g(picture);
        const auto at = [&](juce::Point<int> origin) { return ((origin - area.getPosition()).toFloat() * k_scale); };
        g.drawImageAt(render(window, k_scale), juce::roundToInt(at(window_area.getPosition()).x),
                      juce::roundToInt(at(window_area.getPosition()).y));
        const auto list_at = at(list->getScreenPosition());
        g.drawImageAt(render(*list, k_scale), juce::roundToInt(list_at.x), juce::roundToInt(list_at.y));
    }
    box.hidePopup();
    return picture;
}

class editor_screenshots : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(display_available()) << "run under xvfb-run"; }
    template <typename editor_t>
    std::unique_ptr<editor_t> open_on_screen(juce::AudioProcessor& processor, juce::Point<int> position)
    {
        std::unique_ptr<editor_t> editor(dynamic_cast<editor_t*>(processor.createEditor()));
        if (editor == nullptr)
            return nullptr;
        editor->setTopLeftPosition(position);
        editor->addToDesktop(0);
        editor->setVisible(true);
        return editor;
    }

    editor_environment_t m_environment;
    built_in_fonts_t m_fonts;
    user_message_capture_t m_messages;
};

TEST_F(editor_screenshots, both_windows_with_a_live_stream_render_to_png)
{
    transmitter::plugin_processor_t sending;
    receiver::plugin_processor_t receiving;
    for (juce::AudioProcessor* processor : std::initializer_list<juce::AudioProcessor*>{&sending, &receiving})
    {
        processor->setRateAndBufferSizeDetails(48000.0, 512);
        processor->prepareToPlay(48000.0, 512);
    }
    auto transmitter_window = open_on_screen<transmitter::plugin_editor_t>(sending, {40, 40});
    auto receiver_window = open_on_screen<receiver::plugin_editor_t>(receiving, {420, 40});
    ASSERT_NE(transmitter_window, nullptr);
    ASSERT_NE(receiver_window, nullptr);
    {
        paced_audio_thread_t host_of_transmitter(sending, true);
        const auto sender = [&] { return sending.transmitter(); };
        ASSERT_TRUE(pump_messages_until([&] { return sender() != nullptr && !sender()->m_full_name.empty(); }, 30000));
        const auto source = sender()->m_full_name;
        ASSERT_TRUE(pump_messages_until([&] { return receiving.ndi_client()->sources().count(source) > 0; }, 30000))
            << source;
        receiving.set_dev_name(source);
        paced_audio_thread_t host_of_receiver(receiving, false);
        const auto moving = [&] {
            return loudest_level_db(*receiving.m_meter_info) > -30.0f &&
                   loudest_level_db(*sending.m_meter_info) > -30.0f;
        };
        ASSERT_TRUE(pump_messages_until(moving, 60000))
            << "the receiver's meter reads " << loudest_level_db(*receiving.m_meter_info) << " dB";
        // The window shows the stream's format at its next paced refresh.
        EXPECT_TRUE(pump_messages_until([&] { return receiver_window->widgets().format.getText() != " "; }))
            << "the stream's format shows";
        EXPECT_TRUE(write_screenshot(render(*transmitter_window, k_scale), "transmitter"));
        EXPECT_TRUE(write_screenshot(render(*receiver_window, k_scale), "receiver"));
        auto& latency = transmitter_window->components().latency;
        EXPECT_TRUE(write_screenshot(window_with_open_list(*transmitter_window, latency), "transmitter-latency-list"));
        auto& sources = receiver_window->components().sources;
        EXPECT_TRUE(write_screenshot(window_with_open_list(*receiver_window, sources), "receiver-source-list"));
    }
    for (const char* name : {"transmitter", "receiver", "transmitter-latency-list", "receiver-source-list"})
        EXPECT_GT(screenshot_folder().getChildFile(juce::String(name) + ".png").getSize(), 1000) << name;
}
} // namespace
