// What both editors share, exercised on the receiver's editor (its processor starts
// without waiting for the network): gain display, typed and dragged gain, Alt-click,
// mute, the refresh queue and the editor's life beside other threads.
#include "editor_fixture.h"

#include "plugin/receiver/plugin_editor.h"
#include "plugin/receiver/plugin_processor.h"

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
// Helpers that act on the gain widgets as a user would. They reach through m_editor, so a test has
// to call open_editor() before using them.
class shared_editor_test : public editor_test_t<receiver::plugin_processor_t, receiver::plugin_editor_t>
{
protected:
    // Reads the parameter, whereas gain_display() reads what the window shows. The two may differ
    // until the queued refresh has run, and several tests depend on that difference.
    float gain_db() const { return m_processor->gain_parameter()->get(); }
    juce::String gain_display() { return m_editor->widgets().volume.getText(); }

    juce::MouseEvent mouse_event(juce::Point<float> position, juce::ModifierKeys mods, juce::Point<float> down)
    {
        // Positions are relative to the gain display, even for events handed to the slider. The
        // screen-edge test computes its coordinates from the same label.
        auto& label = m_editor->widgets().volume;
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                juce::MouseInputSource::defaultTiltY, &label, &label, now, down, now, 1, false);
    }
    // Press at y, then one drag event at each of ys, then release.
    void drag(float from_y, std::initializer_list<float> ys)
    {
        auto& slider = m_editor->widgets().volume_slider;
        const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
        const juce::Point<float> down(10.0f, from_y);
        slider.mouseDown(mouse_event(down, left, down));
        for (const float y : ys)
            slider.mouseDrag(mouse_event({10.0f, y}, left, down));
        // Releases where the last drag event was. With an empty list there is no last element to
        // read, so the press position is used.
        slider.mouseUp(mouse_event({10.0f, ys.size() ? *(ys.end() - 1) : from_y}, {}, down));
    }
    // Types text into the gain display's own field and leaves it.
    void type_gain(const juce::String& text)
    {
        auto& label = m_editor->widgets().volume;
        label.showEditor();
        auto* field = label.getCurrentTextEditor();
        // An assertion leaves only this helper, not the calling test, which then goes on to its
        // own checks.
        ASSERT_NE(field, nullptr);
        // Selecting everything first makes the inserted text replace the old value instead of
        // being added to it.
        field->selectAll();
        field->insertTextAtCaret(text);
        // false means that the typed text is kept: it is committed as if the user had left the
        // field.
        label.hideEditor(false);
    }
};

// Gestures as the gain parameter's and the processor's listeners (a host) see them.
struct gesture_counter_t : juce::AudioProcessorParameter::Listener, juce::AudioProcessorListener
{
    void parameterValueChanged(int, float) override {}
    void parameterGestureChanged(int, bool starting) override { ++(starting ? begins : ends); }
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int) override { ++processor_begins; }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int) override { ++processor_ends; }
    int begins = 0;
    int ends = 0;
    int processor_begins = 0;
    int processor_ends = 0;
};

TEST(gain_rules, display_rounds_half_away_from_zero_and_clamps)
{
    struct case_t
    {
        double in;
        double shown;
        const char* text;
    };
    for (const auto& c : {case_t{-6.5, -6.5, "-6.5 dB"}, case_t{0.0, 0.0, "0 dB"}, case_t{12.0, 12.0, "+12 dB"},
                          case_t{2.25, 2.3, "+2.3 dB"}, case_t{-2.25, -2.3, "-2.3 dB"}, case_t{-0.04, 0.0, "0 dB"},
                          case_t{-200.0, -144.0, "-144 dB"}, case_t{12.04, 12.0, "+12 dB"}, case_t{5.0, 5.0, "+5 dB"},
                          case_t{0.05, 0.1, "+0.1 dB"}})
    {
        const double shown = round_and_clamp_gain_db(c.in);
        EXPECT_DOUBLE_EQ(shown, c.shown) << c.in;
        EXPECT_EQ(gain_text(shown), c.text) << c.in;
    }
}

TEST(gain_rules, rate_text_drops_trailing_zeros_and_the_point)
{
    struct case_t
    {
        double rate;
        const char* text;
    };
    // Zeros are dropped only after the decimal point: 22050 gives "22.05", but 100000 keeps both
    // of its zeros.
    for (const auto& c : {case_t{48000, "48"}, case_t{44100, "44.1"}, case_t{88200, "88.2"}, case_t{96000, "96"},
                          case_t{100000, "100"}, case_t{22050, "22.05"}, case_t{0, "0"}, case_t{8000, "8"}})
        EXPECT_EQ(rate_khz_text(c.rate), c.text) << c.rate;
}

TEST_F(shared_editor_test, typed_gain_is_rounded_clamped_and_reaches_the_parameter)
{
    open_editor();
    struct case_t
    {
        const char* typed;
        const char* shown;
        float parameter;
    };
    for (const auto& c : {case_t{"-200", "-144 dB", -144.0f}, case_t{"5", "+5 dB", 5.0f}, case_t{"-", "0 dB", 0.0f},
                          case_t{"2.25", "+2.3 dB", 2.3f}, case_t{"+12.5", "+12 dB", 12.0f}, case_t{".", "0 dB", 0.0f},
                          case_t{"-6.5", "-6.5 dB", -6.5f}})
    {
        type_gain(c.typed);
        EXPECT_EQ(gain_display(), c.shown) << c.typed;
        EXPECT_NEAR(gain_db(), c.parameter, 1e-4) << c.typed;
        EXPECT_NEAR(m_processor->target_gain(), std::pow(10.0, c.parameter / 20.0), 1e-6) << c.typed;
    }
}

TEST_F(shared_editor_test, empty_typed_gain_keeps_the_current_value)
{
    open_editor();
    m_processor->set_gain_db(-20.0f);
    // Lets the display catch up with -20 before the field is opened. The expected text could
    // otherwise not be told from a value that arrived late.
    settle();
    type_gain("");
    EXPECT_EQ(gain_display(), "-20 dB");
    EXPECT_NEAR(gain_db(), -20.0f, 1e-4);
}

TEST_F(shared_editor_test, gain_field_takes_at_most_five_of_the_allowed_characters)
{
    open_editor();
    auto& label = m_editor->widgets().volume;
    label.showEditor();
    auto* field = label.getCurrentTextEditor();
    ASSERT_NE(field, nullptr);
    field->selectAll();
    // Letters and spaces are filtered out, which leaves "-12.3456", and the limit of five
    // characters cuts this to "-12.3".
    field->insertTextAtCaret("ab-1x2.3456 dB");
    EXPECT_EQ(field->getText(), "-12.3");
    label.hideEditor(false);
    EXPECT_EQ(gain_display(), "-12.3 dB");
}

TEST_F(shared_editor_test, dragging_up_raises_the_gain_fifteen_pixels_per_db)
{
    open_editor();
    struct case_t
    {
        float from, to;
        float change;
    };
    // 30 pixels up are 30 / 15 = 2 dB. One pixel is 0.067 dB and rounds to 0.1. Half a pixel down
    // is only 0.033 dB, which would round away, yet it still has to move the gain by one step of
    // 0.1.
    for (const auto& c : {case_t{50, 20, 2.0f}, case_t{50, 49, 0.1f}, case_t{20, 35, -1.0f}, case_t{10, 10.5f, -0.1f}})
    {
        m_processor->set_gain_db(-10.0f);
        drag(c.from, {c.to});
        EXPECT_NEAR(gain_db(), -10.0f + c.change, 1e-4) << c.from << " -> " << c.to;
    }
    // 100 pixels would add 6.7 dB and lead to 18.2, so the value has to stop at 12.
    m_processor->set_gain_db(11.5f);
    drag(100, {0});
    EXPECT_NEAR(gain_db(), 12.0f, 1e-6) << "the ceiling holds";
}

TEST_F(shared_editor_test, pointer_held_at_the_screen_edge_keeps_changing_the_gain_faster)
{
    open_editor();
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE(display, nullptr);
    // The y in the gain display that is the top row of the screen.
    const float top = static_cast<float>(display->totalArea.getY() - m_editor->widgets().volume.getScreenY());
    const float bottom =
        static_cast<float>(display->totalArea.getBottom() - 1 - m_editor->widgets().volume.getScreenY());

    m_processor->set_gain_db(-20.0f);
    drag(top + 15, {top, top, top, top});
    EXPECT_NEAR(gain_db(), -20.0f + 1.0f + 0.5f + 1.0f + 1.5f, 1e-4);

    m_processor->set_gain_db(-20.0f);
    drag(top + 15, {top, top + 2, top + 2});
    EXPECT_NEAR(gain_db(), -20.0f + 1.0f - 0.1f, 1e-4) << "away from the edge a still pointer changes nothing";

    m_processor->set_gain_db(10.0f);
    drag(top + 15, {top, top, top, top});
    EXPECT_NEAR(gain_db(), 12.0f, 1e-6) << "up to the ceiling";

    m_processor->set_gain_db(0.0f);
    drag(bottom - 15, {bottom, bottom, bottom});
    EXPECT_NEAR(gain_db(), -1.0f - 0.5f - 1.0f, 1e-4) << "the bottom edge lowers it";
}

TEST_F(shared_editor_test, every_drag_is_one_balanced_host_gesture)
{
    open_editor();
    gesture_counter_t counter;
    m_processor->gain_parameter()->addListener(&counter);
    m_processor->addListener(&counter);
    drag(50, {40, 30});
    drag(30, {40});
    m_processor->gain_parameter()->removeListener(&counter);
    m_processor->removeListener(&counter);
    EXPECT_EQ(counter.begins, 2);
    EXPECT_EQ(counter.ends, 2);
    EXPECT_EQ(counter.processor_begins, 2) << "the first drag reaches the host too";
    EXPECT_EQ(counter.processor_ends, 2);
}

TEST_F(shared_editor_test, alt_click_alone_resets_the_gain_to_zero_db)
{
    open_editor();
    auto& label = m_editor->widgets().volume;
    struct case_t
    {
        int modifiers;
        float expected;
    };
    using keys = juce::ModifierKeys;
    for (const auto& c :
         {case_t{keys::leftButtonModifier | keys::altModifier, 0.0f},
          case_t{keys::leftButtonModifier | keys::altModifier | keys::shiftModifier, -10.0f},
          case_t{keys::leftButtonModifier, -10.0f}, case_t{keys::rightButtonModifier | keys::altModifier, -10.0f}})
    {
        m_processor->set_gain_db(-10.0f);
        const juce::Point<float> at(5.0f, 5.0f);
        label.m_mouse_listener.mouseDown(mouse_event(at, keys(c.modifiers), at));
        EXPECT_NEAR(gain_db(), c.expected, 1e-4) << c.modifiers;
        settle();
        EXPECT_EQ(gain_display(), gain_text(c.expected)) << "the display follows the parameter";
    }
    EXPECT_NEAR(m_processor->target_gain(), std::pow(10.0, -10.0 / 20.0), 1e-6);
}

TEST_F(shared_editor_test, mute_button_toggles_the_parameter_and_follows_the_host)
{
    open_editor();
    auto& mute = m_editor->widgets().mute;
    // triggerClick() posts a message instead of clicking at once, so the parameter changes only
    // while messages are pumped.
    mute.triggerClick();
    ASSERT_TRUE(pump_messages_until([&] { return m_processor->mute_parameter()->get(); }));
    EXPECT_TRUE(mute.getToggleState());
    mute.triggerClick();
    ASSERT_TRUE(pump_messages_until([&] { return !m_processor->mute_parameter()->get(); }));
    EXPECT_FALSE(mute.getToggleState());

    // The button is off at this point, so its state can only turn on through the editor's reaction
    // to the parameter.
    m_processor->mute_parameter()->setValueNotifyingHost(1.0f);
    EXPECT_TRUE(pump_messages_until([&] { return mute.getToggleState(); })) << "the host's change shows";
}

TEST_F(shared_editor_test, host_gain_changes_show_the_parameter_value_after_the_queued_refresh)
{
    open_editor();
    m_processor->set_gain_db(-6.5f);
    EXPECT_EQ(gain_display(), "0 dB") << "nothing runs before the message loop turns";
    settle();
    EXPECT_EQ(gain_display(), "-6.5 dB");

    // What the host automates, rounded as the display rounds: halves away from zero.
    struct case_t
    {
        float db;
        const char* shown;
    };
    for (const auto& c : {case_t{2.25f, "+2.3 dB"}, case_t{-0.25f, "-0.3 dB"}, case_t{-143.75f, "-143.8 dB"},
                          case_t{-144.0f, "-144 dB"}, case_t{12.0f, "+12 dB"}, case_t{-0.04f, "0 dB"}})
    {
        auto* gain = m_processor->gain_parameter();
        gain->setValueNotifyingHost(gain->convertTo0to1(c.db));
        settle();
        EXPECT_EQ(gain_display(), c.shown) << c.db;
    }
}

TEST(editor_refresh, a_failing_refresh_is_logged_and_the_next_still_runs)
{
    struct case_t
    {
        std::function<void()> failing;
        const char* logged;
    };
    const case_t cases[] = {
        {[] { throw std::runtime_error("lost the stream"); },
         "plugin_editor_t::handleAsyncUpdate - Exception of type std::runtime_error says lost the stream"},
        {[] { throw 7; }, "plugin_editor_t::handleAsyncUpdate - Exception of type unknown says nothing"},
    };
    for (const auto& c : cases)
    {
        captured_log_t log;
        bool next_ran = false;
        editor_base_t::run_queued(c.failing);
        editor_base_t::run_queued([&] { next_ran = true; });
        EXPECT_TRUE(next_ran) << c.logged;
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    }
}

TEST_F(shared_editor_test, a_burst_of_refresh_requests_runs_one_refresh)
{
    open_editor();
    captured_log_t log;
    std::thread other([&] {
        for (int i = 0; i < 1000; ++i)
            m_processor->notify_gui();
    });
    // The message thread is held here until the thousand requests are in, so no refresh can run
    // between them and they must merge.
    other.join();
    settle();
    const auto text = log.text();
    size_t count = 0;
    // Each search resumes one character past the last match, which counts the refreshes recorded
    // in the log.
    for (auto at = text.find("plugin_editor_t::update_gui"); at != std::string::npos;
         at = text.find("plugin_editor_t::update_gui", at + 1))
        ++count;
    EXPECT_GE(count, 1u);
    EXPECT_LE(count, 3u) << "discovery may ask for one more, a thousand requests may not";
}

TEST_F(shared_editor_test, closing_the_last_editor_releases_the_layout_and_unregisters_it)
{
    open_editor();
    // The layout is shared by the open editors and counted in g_layout_num. The last one to close
    // must free it and leave a null pointer, so that the next editor builds a new one.
    EXPECT_EQ(g_layout_num, 1);
    EXPECT_NE(g_layout, nullptr);
    m_editor.reset();
    EXPECT_EQ(g_layout_num, 0);
    EXPECT_EQ(g_layout, nullptr);
    // The processor outlives its editor, so a notification after closing must no longer reach the
    // destroyed object.
    m_processor->notify_gui(); // reaches no editor
    m_processor->notify_parameters_gui();
    settle();
    open_editor();
    EXPECT_EQ(g_layout_num, 1);
}

TEST_F(shared_editor_test, refreshes_from_other_threads_while_editors_open_and_close)
{
    prepare();
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            while (!stop)
            {
                if (t == 0)
                    m_processor->notify_gui();
                else if (t == 1)
                    m_processor->notify_parameters_gui();
                else
                    m_processor->mute_parameter()->setValueNotifyingHost(m_processor->mute_parameter()->get() ? 0.0f
                                                                                                              : 1.0f);
                std::this_thread::yield();
            }
        });
    int opened = 0;
    for (int round = 0; round < 40; ++round)
    {
        open_editor();
        ++opened;
        pump_messages_until([] { return false; }, round % 4);
        m_editor.reset();
    }
    stop = true;
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(opened, 40);
    EXPECT_EQ(g_layout_num, 0);
}

TEST_F(shared_editor_test, window_paints_its_background_and_the_muted_button)
{
    open_editor();
    m_processor->mute_parameter()->setValueNotifyingHost(1.0f);
    // The mute colour comes with the queued refresh, so the picture is taken after the queue has
    // run.
    settle();
    const auto image = render(*m_editor);
    const auto layout = ly();
    EXPECT_EQ(image.getPixelAt(2, 2), layout->background);
    auto& mute = m_editor->widgets().mute;
    // The image covers the whole editor, so a point inside the button has to be converted to the
    // editor's coordinates.
    const auto centre = m_editor->getLocalPoint(&mute, juce::Point<int>(3, mute.getHeight() / 2));
    // A small colour difference is accepted here, while the plain background above must match
    // exactly.
    EXPECT_LT(colour_distance(image.getPixelAt(centre.x, centre.y), layout->mute_on), 12);
    auto& meter_widget = m_editor->widgets().meter;
    // Samples the meter's bottom row near its left edge, which must still show plain background.
    const auto meter = m_editor->getLocalPoint(&meter_widget, juce::Point<int>(1, meter_widget.getHeight() - 1));
    EXPECT_EQ(image.getPixelAt(meter.x, meter.y), layout->background) << "the meter draws when its record exists";
}
} // namespace
