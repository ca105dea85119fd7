#include "gui/message_bubble.h"

#include "gui_test_support.h"

#include <gtest/gtest.h>

namespace
{
TEST(message_t, bubble_without_a_window_is_never_shown_and_deletes_itself)
{
    juce::Component anchor;
    anchor.setBounds(20, 69, 289, 27);
    // The SafePointer does not own the bubble, which frees itself. Deletion waits for the message
    // loop, so the object can still be examined until messages are pumped.
    juce::Component::SafePointer<message_t> bubble(
        new message_t("This name is used", &anchor, false, {}, juce::Colour(0xFF00ADFF)));
    ASSERT_NE(bubble.getComponent(), nullptr);
    EXPECT_FALSE(bubble->isVisible());
    EXPECT_FALSE(bubble->isOnDesktop());
    EXPECT_EQ(bubble->getName(), "message_t - This name is used");
    EXPECT_TRUE(pump_messages_until([&] { return bubble == nullptr; }));
}

TEST(message_t, bubble_without_an_anchor_is_logged_and_deletes_itself)
{
    // Set up before the bubble, so that a line logged as early as its constructor is caught.
    captured_log_t log;
    juce::Component::SafePointer<message_t> bubble(new message_t("lost", nullptr, true, {}, juce::Colours::black));
    EXPECT_TRUE(pump_messages_until([&] { return bubble == nullptr; }));
    EXPECT_NE(log.text().find("message_t - no anchor for the message: lost"), std::string::npos);
}

class shown_bubble_test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The skip leaves SetUp() at once, before the window is opened. TearDown() still runs,
        // which is why it asks whether the window is on the desktop.
        if (!display_available())
            GTEST_SKIP() << "no X display (run under xvfb-run)";
        m_window.setSize(329, 227);
        m_window.addToDesktop(0);
        m_window.setVisible(true);
        m_field.setBounds(20, 69, 289, 27);
        m_window.addAndMakeVisible(m_field);
    }
    void TearDown() override
    {
        if (m_window.isOnDesktop())
            m_window.removeFromDesktop();
    }

    juce::Component m_window;
    juce::Component m_field;
};

TEST_F(shown_bubble_test, floats_centred_below_its_anchor_and_closes_itself)
{
    juce::Component::SafePointer<message_t> bubble(
        new message_t("This name is used", &m_field, false, {}, juce::Colour(0xFF00ADFF)));
    ASSERT_NE(bubble.getComponent(), nullptr);
    EXPECT_TRUE(bubble->isOnDesktop());
    EXPECT_TRUE(bubble->isVisible());
    EXPECT_EQ(bubble->m_peer, m_window.getPeer());
    const int width = bubble->getWidth();
    EXPECT_EQ(width,
              static_cast<int>(juce::GlyphArrangement::getStringWidth(bubble->m_font, "This name is used")) + 20);
    EXPECT_EQ(bubble->getHeight(), static_cast<int>(bubble->m_font.getHeight() + 6.0f));
    EXPECT_EQ(bubble->getPosition(), juce::Point<int>(20 + (289 - width) / 2, 69 + 27 + 5));
    EXPECT_TRUE(message_t::is_showing("This name is used"));
    EXPECT_FALSE(message_t::is_showing("Another text"));

    EXPECT_TRUE(pump_messages_until([&] { return bubble == nullptr; })) << "gone after its 2000 ms";
    EXPECT_FALSE(message_t::is_showing("This name is used"));
}

TEST_F(shown_bubble_test, click_hides_it_at_once_and_the_timer_still_removes_it)
{
    juce::Component::SafePointer<message_t> bubble(new message_t("hide me", &m_field, true, {}, juce::Colours::black));
    ASSERT_TRUE(bubble->isVisible());
    bubble->mouseDown(mouse_event_at(*bubble));
    EXPECT_FALSE(bubble->isVisible());
    EXPECT_TRUE(bubble->isOnDesktop());
    EXPECT_TRUE(pump_messages_until([&] { return bubble == nullptr; }));
}

TEST_F(shown_bubble_test, closes_at_once_when_its_window_goes_away)
{
    auto window = std::make_unique<juce::Component>();
    window->setSize(200, 100);
    window->addToDesktop(0);
    juce::Component field;
    field.setBounds(10, 10, 100, 20);
    window->addAndMakeVisible(field);
    juce::Component::SafePointer<message_t> bubble(new message_t("bye", &field, false, {}, juce::Colours::black));
    ASSERT_NE(bubble.getComponent(), nullptr);
    // Destroys the window but not the field, which is a local that the window does not own. No
    // messages are pumped before the next check, so the bubble has to be deleted within this call.
    window.reset();
    EXPECT_EQ(bubble.getComponent(), nullptr);
}

TEST_F(shown_bubble_test, draws_its_text_in_white_or_red_on_its_colour)
{
    for (const bool is_error : {false, true})
    {
        // Here the test owns the bubble. That works because the loop never pumps messages, so the
        // bubble's timer cannot delete it as well.
        std::unique_ptr<message_t> bubble(new message_t("MMMMMMMM", &m_field, is_error, {}, juce::Colour(0xFF00ADFF)));
        const auto image = bubble->createComponentSnapshot(bubble->getLocalBounds(), false, 1.0f);
        bubble->removeFromDesktop();
        EXPECT_EQ(image.getPixelAt(1, 1), juce::Colour(0xFF00ADFF));
        // Looks for exact matches, which come from pixels fully covered by a glyph; the wide
        // strokes of the letter M supply them.
        bool white = false, red = false;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                white |= image.getPixelAt(x, y) == juce::Colours::white;
                red |= image.getPixelAt(x, y) == juce::Colours::red;
            }
        EXPECT_EQ(white, !is_error);
        EXPECT_EQ(red, is_error);
    }
}
} // namespace
