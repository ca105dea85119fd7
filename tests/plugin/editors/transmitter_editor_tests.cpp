#include "editor_fixture.h"

#include "../../ndi/client/client_fixture.h"
#include "gui/message_bubble.h"
#include "plugin/transmitter/plugin_editor.h"
#include "plugin/transmitter/plugin_processor.h"

namespace
{
class transmitter_editor_test : public editor_test_t<transmitter::plugin_processor_t, transmitter::plugin_editor_t>
{
protected:
    text_editor_t& name_field() { return m_editor->components().name; }
    combobox_t& latency_box() { return m_editor->components().latency; }
    // Calls the return-key handler directly, so no keyboard focus or key event is needed. The
    // false makes setText send no text-change message, which leaves the handler as the one step
    // that commits the name.
    void rename(const juce::String& typed)
    {
        name_field().setText(typed, false);
        m_editor->textEditorReturnKeyPressed(name_field());
    }
    void set_layout(int channels)
    {
        const auto set = juce::AudioChannelSet::canonicalChannelSet(channels);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(set);
        layout.outputBuses.add(set);
        // A failed ASSERT leaves this helper only, not the test that called it, so the caller goes
        // on with the previous layout. The channel count in the message tells which case failed.
        ASSERT_TRUE(m_processor->setBusesLayout(layout)) << channels;
    }
    // Walks the top-level components on the desktop and matches them by name. Unlike a yes-or-no
    // check, the count tells one bubble from two stacked on each other.
    static int count_bubbles(const juce::String& text)
    {
        int count = 0;
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (desktop.getComponent(i)->getName() == message_t::name_for(text))
                ++count;
        return count;
    }
};

TEST_F(transmitter_editor_test, stereo_window_places_every_widget)
{
    prepare();
    open_editor();
    EXPECT_EQ(m_editor->getWidth(), 329);
    EXPECT_EQ(m_editor->getHeight(), 227);
    // getBounds() is relative to the parent, so these numbers do not share one origin. The logo
    // has y 0 here yet sits 9 pixels down in the window, because its header starts at y 9.
    for (const placed_t& p : {placed_t{"halvorsonic_logo", 10, 0, 40, 40}, placed_t{"plugin version", 55, 0, 200, 40},
                              placed_t{"plugin_type", 0, 0, 240, 18}, placed_t{"ndi_dev_name", 20, 69, 289, 27},
                              placed_t{"edit_img", 10, 7, 14, 13}, placed_t{"audio_parameters", 114, 107, 100, 13},
                              placed_t{"latency_group", 20, 130, 289, 22}, placed_t{"mute_group", 0, 0, 102, 22},
                              placed_t{"volume_lbl", 0, 5, 48, 13}, placed_t{"mute_btn", 53, 4, 41, 14},
                              placed_t{"latency_label", 102, 5, 88, 13}, placed_t{"network_latency", 194, 0, 95, 22},
                              placed_t{"latency_hint_label", 0, 162, 329, 13}, placed_t{"meter", 20, 185, 289, 24}})
        EXPECT_EQ(named(p.name).getBounds(), juce::Rectangle<int>(p.x, p.y, p.width, p.height)) << p.name;
    // The header has an empty name and cannot be looked up by one, so it is reached through the
    // logo's parent.
    auto* header = named("halvorsonic_logo").getParentComponent();
    EXPECT_EQ(header->getName(), "");
    EXPECT_EQ(header->getBounds(), juce::Rectangle<int>(0, 9, 329, 40));
    // Both flags start as true, so the false expected below can only have been written by the
    // call.
    bool self = true, children = true;
    named("edit_img").getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self) << "a click on the pencil goes to the name field";
}

TEST_F(transmitter_editor_test, window_and_meter_grow_six_pixels_per_channel)
{
    struct case_t
    {
        int channels;
        int window_height;
        int meter_height;
        const char* format;
    };
    for (const auto& c : {case_t{1, 221, 18, "1 ch | 48 kHz"}, case_t{2, 227, 24, "2 ch | 48 kHz"},
                          case_t{8, 263, 60, "8 ch | 48 kHz"}, case_t{16, 311, 108, "16 ch | 48 kHz"}})
    {
        set_layout(c.channels);
        prepare();
        if (m_editor == nullptr)
            open_editor();
        else
            settle();
        EXPECT_EQ(m_editor->getBounds(), juce::Rectangle<int>(0, 0, 329, c.window_height)) << c.channels;
        EXPECT_EQ(named("meter").getBounds(), juce::Rectangle<int>(20, 185, 289, c.meter_height)) << c.channels;
        EXPECT_EQ(label_text("audio_parameters"), c.format);
    }
}

TEST_F(transmitter_editor_test, format_line_shows_the_rate_in_khz)
{
    open_editor();
    EXPECT_EQ(label_text("audio_parameters"), "2 ch | 0 kHz") << "no rate before the host prepares";
    // The rate is divided by 1000 and shown without trailing zeros: 96000 gives 96, while 22050
    // keeps both decimals as 22.05.
    for (const auto& [rate, text] : {std::pair{44100.0, "2 ch | 44.1 kHz"}, std::pair{96000.0, "2 ch | 96 kHz"},
                                     std::pair{22050.0, "2 ch | 22.05 kHz"}})
    {
        prepare(rate);
        settle();
        EXPECT_EQ(label_text("audio_parameters"), text);
    }
}

TEST_F(transmitter_editor_test, first_refresh_shows_the_restored_name_latency_gain_and_mute)
{
    const std::string name = unique_name("Restored");
    const std::string state = R"({"dev_name":")" + name + R"(","is_muted":true,"ndi_latency":8192,"volume":-6.5})";
    const auto block = state_block(state);
    // The state goes in before the window exists, so opening it must be enough to show these
    // values.
    m_processor->setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    open_editor();
    EXPECT_EQ(name_field().getText(), juce::String(m_processor->dev_name()));
    // The field was compared with the processor; this compares the processor with the state, so a
    // number added to the restored name would fail here.
    EXPECT_EQ(m_processor->dev_name(), name);
    EXPECT_EQ(latency_box().getText(), "8192 samples");
    EXPECT_EQ(latency_box().getSelectedId(), 7);
    EXPECT_EQ(label_text("volume_lbl"), "-6.5 dB");
    EXPECT_TRUE(m_editor->widgets().mute.getToggleState());
}

TEST_F(transmitter_editor_test, latency_box_offers_powers_of_two_from_128_with_4096_chosen)
{
    open_editor();
    ASSERT_EQ(latency_box().getNumItems(), 8);
    // Ids count from 1 and item indexes from 0, hence the two id - 1. Id 6 is 128 << 5 = 4096
    // samples, and the last, id 8, is 16384.
    for (int id = 1; id <= 8; ++id)
        EXPECT_EQ(latency_box().getItemText(id - 1), juce::String(128 << (id - 1)) + " samples") << id;
    EXPECT_EQ(latency_box().getSelectedId(), 6);
    EXPECT_EQ(latency_box().getText(), "4096 samples");
}

TEST_F(transmitter_editor_test, choosing_a_latency_recreates_the_sender_with_that_frame_size_and_name)
{
    prepare();
    open_editor();
    const std::string name = m_processor->dev_name();
    latency_box().setSelectedId(7, juce::sendNotificationSync);
    EXPECT_EQ(m_processor->ndi_latency(), 8192);
    const auto sender = m_processor->transmitter();
    ASSERT_NE(sender, nullptr);
    EXPECT_EQ(sender->frame_size(), 8192);
    EXPECT_EQ(sender->name(), name);
    EXPECT_EQ(m_processor->dev_name(), name);

    latency_box().setSelectedId(1, juce::sendNotificationSync);
    EXPECT_EQ(m_processor->transmitter()->frame_size(), 128);
    settle();
    EXPECT_EQ(latency_box().getText(), "128 samples");
}

TEST_F(transmitter_editor_test, a_restored_latency_the_list_does_not_offer_leaves_the_last_choice_shown)
{
    prepare();
    open_editor();
    latency_box().setSelectedId(7, juce::sendNotificationSync);
    const auto block = state_block(R"({"ndi_latency":1000})");
    m_processor->setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    settle();
    ASSERT_NE(m_processor->transmitter(), nullptr);
    EXPECT_EQ(m_processor->transmitter()->frame_size(), 1000);
    EXPECT_EQ(latency_box().getText(), "8192 samples");

    latency_box().setSelectedId(2, juce::sendNotificationSync);
    EXPECT_EQ(m_processor->transmitter()->frame_size(), 256) << "the list chooses again from there";
}

TEST_F(transmitter_editor_test, renaming_to_a_free_name_recreates_the_sender_under_it)
{
    prepare();
    open_editor();
    const std::string name = unique_name("Free Bass");
    rename(name);
    EXPECT_EQ(m_processor->dev_name(), name);
    ASSERT_NE(m_processor->transmitter(), nullptr);
    EXPECT_EQ(m_processor->transmitter()->name(), name);
    EXPECT_EQ(name_field().getText(), juce::String(name));
    EXPECT_EQ(count_bubbles(transmitter::plugin_editor_t::s_name_used_text), 0);
}

TEST_F(transmitter_editor_test, renaming_to_spaces_or_the_same_name_keeps_the_sender)
{
    prepare();
    open_editor();
    // Comparing the sender itself matters, since a re-created one would carry the same name and
    // pass a check on names alone.
    const auto before = m_processor->transmitter();
    const std::string name = m_processor->dev_name();
    for (const juce::String& typed : std::vector<juce::String>{"   ", "", juce::String(name)})
    {
        rename(typed);
        EXPECT_EQ(name_field().getText(), juce::String(name)) << "'" << typed << "'";
        EXPECT_EQ(m_processor->dev_name(), name);
        EXPECT_EQ(m_processor->transmitter(), before) << "no re-creation for '" << typed << "'";
    }
}

TEST_F(transmitter_editor_test, renaming_to_a_name_in_use_takes_the_next_free_one_and_says_so_once)
{
    // Another instance's sender on the network; its last word is not a number.
    const std::string taken = unique_name("Taken") + " Keys";
    auto other_client = kv_ndi_client_t::create(QUELBAR_RUNTIME_DIR);
    auto other = start_sender(other_client, taken, 2, 48000, 1024);
    ASSERT_TRUE(wait_until([&] { return m_processor->is_ndi_name_used(taken); }));

    prepare();
    open_editor();
    m_editor->addToDesktop(0);
    m_editor->setVisible(true);
    rename(taken);
    EXPECT_EQ(m_processor->dev_name(), taken + " 1");
    EXPECT_EQ(name_field().getText(), juce::String(taken + " 1"));
    ASSERT_NE(m_processor->transmitter(), nullptr);
    EXPECT_EQ(m_processor->transmitter()->name(), taken + " 1");
    EXPECT_TRUE(message_t::is_showing(transmitter::plugin_editor_t::s_name_used_text));

    rename(taken); // the same conflict again while the bubble is up
    EXPECT_EQ(m_processor->dev_name(), taken + " 1") << "its own name does not count as taken";
    rename(taken + " 1x");
    rename(taken);
    EXPECT_EQ(count_bubbles(transmitter::plugin_editor_t::s_name_used_text), 1);

    auto* bubble = dynamic_cast<message_t*>([&]() -> juce::Component* {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (desktop.getComponent(i)->getName() == message_t::name_for("This name is used"))
                return desktop.getComponent(i);
        return nullptr;
    }());
    ASSERT_NE(bubble, nullptr);
    EXPECT_EQ(bubble->m_bubble_colour, juce::Colour(0xFF00ADFF));
    const auto field = name_field().getScreenBounds();
    EXPECT_EQ(bubble->getScreenBounds().getY(), field.getBottom() + 5);
    EXPECT_NEAR(bubble->getScreenBounds().getCentreX(), field.getCentreX(), 1);

    m_editor.reset(); // the bubble goes with the window
    other->stop();
}

TEST_F(transmitter_editor_test, create_editor_registers_it_for_refreshes)
{
    prepare();
    open_editor();
    const std::string name = unique_name("Elsewhere");
    // The name changes on the processor without touching the window, so the field can follow only
    // if notify_gui() reaches this editor.
    m_processor->set_dev_name(name);
    m_processor->create_ndi_transmitter(true);
    m_processor->notify_gui();
    settle();
    EXPECT_EQ(name_field().getText(), juce::String(name));
}
} // namespace
