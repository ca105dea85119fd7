#include "gui/label.h"
#include "gui/look_and_feel.h"
#include "gui/text_button.h"
#include "gui/text_editor.h"

#include "gui_test_support.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
TEST(interaction_colour, hover_and_press_brighten_dark_text_and_darken_light_text)
{
    struct case_t
    {
        juce::uint32 colour;
        bool highlighted;
        bool down;
        juce::uint32 expected;
    };
    const case_t cases[] = {
        {0xFF000000, true, false, 0xFF3A3A3A}, {0xFFFFFFFF, true, false, 0xFFC4C4C4},
        {0xFF000000, false, true, 0xFF555555}, {0xFFFFFFFF, false, true, 0xFFAAAAAA},
        {0xFF000000, true, true, 0xFF3A3A3A},  {0xFF999999, false, false, 0xFF999999},
        {0x80000000, true, false, 0x803A3A3A}, {0xFF808080, true, false, 0xFF626262},
        {0xFF7F7F7F, true, false, 0xFF9C9C9C},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lf_normal_t::interaction_colour(juce::Colour(c.colour), c.highlighted, c.down).getARGB(), c.expected)
            << std::hex << c.colour << " highlighted " << c.highlighted << " down " << c.down;
}

TEST(focus_ring_colour, contrasts_with_the_background)
{
    struct case_t
    {
        juce::uint32 background;
        juce::uint32 ring;
    };
    const case_t cases[] = {
        {0xFF272728, 0xE6FFFFFF},
        {0xFF1E1E1E, 0xE6FFFFFF},
        {0xFFFFFFFF, 0xE6000000},
        {0xFFFEE618, 0xE6000000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(combobox_t::focus_ring_colour(juce::Colour(c.background)).getARGB(), c.ring)
            << std::hex << c.background;
}

class button_look_test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_button.setLookAndFeel(&m_lf);
        m_button.setSize(41, 14);
        m_button.setButtonText({}); // the body alone; the text has tests of its own
        m_button.setColour(juce::TextButton::buttonColourId, juce::Colour(0xFF272728));
        m_button.setColour(juce::TextButton::buttonOnColourId, juce::Colour(0xFFE21D64));
    }
    // JUCE components keep only a reference to their look-and-feel, so it is detached before the
    // members are destroyed.
    void TearDown() override { m_button.setLookAndFeel(nullptr); }

    // Column 20 and row 7 are the middle of the 41 by 14 button. Each call renders afresh, so a
    // property changed just before is seen.
    juce::Colour centre() { return render(m_button).getPixelAt(20, 7); }

    // Declared before the button and therefore destroyed after it.
    lf_ndi_t m_lf;
    text_button_t m_button{"mute_btn", "Mute"};
};

TEST_F(button_look_test, disabled_button_keeps_its_background_while_the_disabled_colour_is_unset)
{
    m_button.setEnabled(false);
    // With no disabled colour set, drawing falls back to buttonColourId.
    EXPECT_EQ(centre(), juce::Colour(0xFF272728));
    m_button.m_disabled_background = juce::Colour(0xFF00FF00);
    EXPECT_EQ(centre(), juce::Colour(0xFF00FF00));
    m_button.m_disabled_background = juce::Colour(0x00000000);
    EXPECT_EQ(centre().getAlpha(), 0) << "a fully transparent colour still counts as set: no body";
}

TEST_F(button_look_test, toggled_disabled_button_uses_the_on_colours_only_when_asked)
{
    m_button.setToggleState(true, juce::dontSendNotification);
    EXPECT_EQ(centre(), juce::Colour(0xFFE21D64));
    m_button.setEnabled(false);
    m_button.m_disabled_background = juce::Colour(0xFF0000FF);
    m_button.m_disabled_background_on = juce::Colour(0xFF00FF00);
    // Both disabled colours are set and the button is on, yet the plain one is used until
    // m_toggle_disabled_colours is true.
    EXPECT_EQ(centre(), juce::Colour(0xFF0000FF));
    m_button.m_toggle_disabled_colours = true;
    EXPECT_EQ(centre(), juce::Colour(0xFF00FF00));
}

TEST_F(button_look_test, shadow_inset_is_rounded_up_and_insets_the_body)
{
    // 1.2 is rounded up to 2, so columns 0 and 1 stay clear, the body fills columns 2 to 38, and
    // columns 39 and 40 are clear again. The same inset applies to the rows, where row 2 is the
    // first filled one.
    m_button.m_shadow_inset = 1.2f;
    const auto image = render(m_button);
    EXPECT_EQ(image.getPixelAt(1, 7).getAlpha(), 0);
    EXPECT_EQ(image.getPixelAt(2, 7), juce::Colour(0xFF272728));
    EXPECT_EQ(image.getPixelAt(38, 7), juce::Colour(0xFF272728));
    EXPECT_EQ(image.getPixelAt(39, 7).getAlpha(), 0);
    EXPECT_EQ(image.getPixelAt(20, 1).getAlpha(), 0);
    EXPECT_EQ(image.getPixelAt(20, 2), juce::Colour(0xFF272728));
}

TEST_F(button_look_test, shadow_size_without_a_shadow_still_insets_the_body)
{
    // The size alone reserves the margin: columns 0 to 2 are clear although m_shadow is still
    // null. Once a shadow is set, the same margin has something drawn in it.
    m_button.m_shadow_size = 3;
    const auto image = render(m_button);
    EXPECT_EQ(image.getPixelAt(2, 7).getAlpha(), 0);
    EXPECT_EQ(image.getPixelAt(3, 7), juce::Colour(0xFF272728));

    m_button.m_shadow = std::make_shared<juce::DropShadow>(juce::Colours::black, 3, juce::Point<int>());
    const auto shadowed = render(m_button);
    EXPECT_GT(shadowed.getPixelAt(1, 7).getAlpha(), 0) << "the shadow falls outside the body";
}

TEST_F(button_look_test, text_of_a_hovered_or_pressed_button_changes_colour)
{
    m_button.setSize(120, 40);
    m_button.setColour(juce::TextButton::buttonColourId, juce::Colours::white);
    m_button.setColour(juce::TextButton::textColourOffId, juce::Colours::black);
    // Large letters have strokes wide enough to cover whole pixels, which then hold the exact text
    // colour and not a blend with the background.
    m_button.m_font = juce::Font(juce::FontOptions(34.0f));
    m_button.setButtonText("MMM");
    // Returns the smallest red value in the image. The body is white and the text darker, so this
    // is the text colour itself; the blended pixels at the glyph edges are lighter and drop out.
    const auto darkest = [&] {
        const auto image = render(m_button);
        int best = 255;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                best = std::min(best, static_cast<int>(image.getPixelAt(x, y).getRed()));
        return best;
    };
    EXPECT_EQ(darkest(), 0);
    m_button.setState(juce::Button::buttonOver);
    EXPECT_EQ(darkest(), 0x3A);
    m_button.setState(juce::Button::buttonDown);
    EXPECT_EQ(darkest(), 0x3A) << "JUCE draws a pressed button as hovered while the pointer is over it";
    m_button.setState(juce::Button::buttonNormal);
    EXPECT_EQ(darkest(), 0);

    // Pressed but not hovered, as the look-and-feel is asked directly.
    juce::Image image(juce::Image::ARGB, 120, 40, true);
    {
        // The inner scope ends the graphics context before the pixels are read.
        juce::Graphics g(image);
        g.fillAll(juce::Colours::white);
        m_lf.drawButtonText(g, m_button, false, true);
    }
    int best = 255;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 120; ++x)
            best = std::min(best, static_cast<int>(image.getPixelAt(x, y).getRed()));
    // Only the pressed flag was passed, so the press value 0x55 appears, not the hover value 0x3A.
    EXPECT_EQ(best, 0x55);
}

TEST_F(button_look_test, outline_is_stroked_over_the_whole_button)
{
    // The inset of 3 moves the body in to column 3, while the outline still runs along the
    // button's own edge, in columns 0 and 40. Column 1 lies between the two and stays clear.
    m_button.m_shadow_inset = 3.0f;
    m_button.m_outline_thickness = 1.0f;
    m_button.m_outline_colour = juce::Colour(0xFFFF0000);
    const auto image = render(m_button);
    EXPECT_LE(colour_distance(image.getPixelAt(0, 7), juce::Colour(0xFFFF0000)), 4);
    EXPECT_LE(colour_distance(image.getPixelAt(40, 7), juce::Colour(0xFFFF0000)), 4);
    EXPECT_EQ(image.getPixelAt(1, 7).getAlpha(), 0);
}

TEST_F(button_look_test, custom_paint_callback_replaces_the_look)
{
    // The callback alone decides the pixels: the centre is blue although buttonColourId is still
    // 0xFF272728.
    m_button.m_paint_callback = [](juce::Graphics& g) { g.fillAll(juce::Colours::blue); };
    EXPECT_EQ(centre(), juce::Colours::blue);
}

TEST(look_and_feel, keeps_the_v4_drawing_for_other_buttons)
{
    lf_ndi_t lf;
    juce::TextButton plain("plain");
    plain.setLookAndFeel(&lf);
    plain.setSize(60, 20);
    plain.setColour(juce::TextButton::buttonColourId, juce::Colour(0xFF00FF00));
    const auto image = render(plain);
    // V4 draws a rounded body with an outline, so the corner pixel stays clear.
    EXPECT_LT(image.getPixelAt(0, 0).getAlpha(), 255);
    // Compares just the green channel, so other adjustments that V4 makes to the fill do not
    // matter here.
    EXPECT_EQ(image.getPixelAt(30, 10).getGreen(), 0xFF);
    plain.setLookAndFeel(nullptr);
}

TEST(look_and_feel, text_field_background_follows_the_rounded_outline)
{
    lf_ndi_t lf;
    text_editor_t field("ndi_dev_name");
    field.setLookAndFeel(&lf);
    field.setSize(100, 27);
    field.radius = 5.0f;
    field.corners = 0xF;
    field.setColour(juce::TextEditor::backgroundColourId, juce::Colour(0xFF000000));
    // Both outlines are made transparent so that the pixel at (50, 1) shows the background fill
    // and no border.
    field.setColour(juce::TextEditor::outlineColourId, juce::Colour(0x00000000));
    field.setColour(juce::TextEditor::focusedOutlineColourId, juce::Colour(0x00000000));
    const auto image = render(field);
    EXPECT_EQ(image.getPixelAt(0, 0).getAlpha(), 0) << "rounded corner";
    EXPECT_EQ(image.getPixelAt(50, 1), juce::Colour(0xFF000000));
    field.setLookAndFeel(nullptr);
}

TEST(look_and_feel, label_inline_editor_covers_the_content_area_with_the_label_justification)
{
    lf_ndi_t lf;
    label_t label("volume_lbl", "0.0 dB");
    label.setLookAndFeel(&lf);
    label.setSize(48, 13);
    label.set_padding(2, 0, 0, 1);
    label.setJustificationType(juce::Justification::centred);
    label.setEditable(false, true, false);
    label.showEditor();
    auto* editor = label.getCurrentTextEditor();
    ASSERT_NE(editor, nullptr);
    render(label);
    // The padding is taken off the 48 by 13 label: 2 on the left moves x to 2 and leaves a width
    // of 46, and 1 at the bottom leaves a height of 12.
    EXPECT_EQ(editor->getBounds(), juce::Rectangle<int>(2, 0, 46, 12));
    EXPECT_EQ(editor->getJustificationType(), juce::Justification(juce::Justification::centred));
    // Discards the edit and deletes the editor, so the editor pointer must not be used after this
    // call.
    label.hideEditor(true);
    label.setLookAndFeel(nullptr);
}

TEST(look_and_feel, dot_is_the_tick_of_menu_items)
{
    lf_ndi_t lf;
    const auto tick = lf.getTickShape(1.0f);
    EXPECT_EQ(tick.getBounds(), juce::Rectangle<float>(0, 0, 15, 15));
    EXPECT_TRUE(tick.contains(7.5f, 7.5f));
    // The centre is (7.5, 7.5) and the radius 7.5. The point (1, 1) is about 9.2 away and so
    // outside, though a square would hold it; (7.5, 1) is 6.5 away and inside, where a check mark
    // would leave a gap.
    EXPECT_FALSE(tick.contains(1.0f, 1.0f)) << "a dot, not a square or a check mark";
    EXPECT_TRUE(tick.contains(7.5f, 1.0f));
}

TEST(look_and_feel, sets_transparent_text_field_and_tab_outline_colours)
{
    // No setup call follows, so the constructor alone must have set both colours.
    lf_normal_t lf;
    EXPECT_EQ(lf.findColour(juce::TextEditor::backgroundColourId), juce::Colour(0x00000000));
    EXPECT_EQ(lf.findColour(juce::TabbedButtonBar::tabOutlineColourId), juce::Colour(0x00000000));
}
} // namespace
