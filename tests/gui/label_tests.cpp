#include "gui/label.h"
#include "gui/text_rules.h"

#include "gui_test_support.h"

#include <gtest/gtest.h>

namespace
{
TEST(value_after_prefix, returns_the_value_behind_the_prefix_or_the_whole_text)
{
    struct case_t
    {
        const char* stored;
        const char* prefix;
        const char* value;
    };
    const case_t cases[] = {
        {"ver: 1.27", "ver: ", "1.27"},
        {"VER: 1.27", "ver: ", "1.27"},
        {"ver: ", "ver: ", "ver: "},
        {"1.27", "ver: ", "1.27"},
        {"plain", "", "plain"},
        {"", "", ""},
        {"a ver: b ver: c", "ver: ", "b ver: c"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(value_after_prefix(c.stored, c.prefix), juce::String(c.value)) << c.stored << " / " << c.prefix;
}

TEST(label_t, shows_prefix_and_value_and_returns_the_value)
{
    label_t label("plugin version", "");
    label.m_prefix = "ver: ";
    label.setText("1.27.20250131", juce::sendNotificationSync);
    // The qualified call reads the stored text, prefix included; label_t's own getText strips the
    // prefix.
    EXPECT_EQ(label.juce::Label::getText(), "ver: 1.27.20250131");
    EXPECT_EQ(label.getText(), "1.27.20250131");
    label.setText("", juce::dontSendNotification);
    EXPECT_EQ(label.getText(), "ver: ") << "an empty value gives the prefix back";
}

TEST(label_t, is_built_with_its_default_padding_border_and_scale)
{
    label_t label("l", "text");
    EXPECT_EQ(label.padding_t::left, 5);
    EXPECT_EQ(label.padding_t::right, 0);
    // BorderSize takes top, left, bottom, right, so the 5 here is the left padding.
    EXPECT_EQ(label.getBorderSize(), juce::BorderSize<int>(0, 5, 0, 0));
    EXPECT_EQ(label.getMinimumHorizontalScale(), 1.0f);
    EXPECT_EQ(label.getName(), "l");
}

TEST(label_t, set_padding_sets_the_border_and_tells_the_widget)
{
    label_t label("l", "");
    int told = 0;
    label.on_changed = [&] { ++told; };
    label.set_padding(2, 3, 4, 1);
    EXPECT_EQ(told, 1);
    // set_padding takes left, right, top, bottom, while BorderSize starts at the top: 2, 3, 4, 1
    // becomes 4, 2, 1, 3.
    EXPECT_EQ(label.getBorderSize(), juce::BorderSize<int>(4, 2, 1, 3));
    label.setSize(50, 20);
    // The width is 50 - 2 - 3 = 45 and the height 20 - 4 - 1 = 15.
    EXPECT_EQ(label.content_area(), juce::Rectangle<int>(2, 4, 45, 15));
}

TEST(label_t, font_shrinks_until_the_text_fits_the_content_width)
{
    label_t label("l", "");
    label.setSize(105, 20); // 100 wide inside the default left padding of 5
    label.m_max_font_height = 13.0f;

    const juce::String wide = "A text far too wide for one hundred pixels";
    const float wide_at_max = text_width(label.getFont().withHeight(13.0f), wide);
    // Makes sure the text is well over the 100 pixels in whatever font is in use; otherwise the
    // shrinking below would prove little.
    ASSERT_GT(wide_at_max, 150.0f);
    label.setText(wide, juce::dontSendNotification);
    // The height shrinks in proportion to the width: a text 260 wide at height 13 would get 100 /
    // 260 * 13 = 5.
    EXPECT_NEAR(label.getFont().getHeight(), 100.0f / wide_at_max * 13.0f, 0.1f);
    EXPECT_LE(text_width(label.getFont(), wide), 100.0f) << "the fitted text fits, not a fraction of a pixel over";
    EXPECT_GT(text_width(label.getFont(), wide), 98.0f) << "and is not made smaller than it must";

    label.setText("ok", juce::dontSendNotification);
    EXPECT_FLOAT_EQ(label.getFont().getHeight(), 13.0f) << "a narrow text keeps the maximum height";
}

TEST(label_t, font_fitting_measures_the_value_not_the_prefix_and_follows_typed_text)
{
    label_t label("l", "");
    label.setSize(105, 20);
    label.m_max_font_height = 13.0f;
    label.m_prefix = "a very long prefix that would never fit: ";
    label.setText("x", juce::dontSendNotification);
    // Measured together with its prefix the text would be too wide and the font would shrink; "x"
    // alone fits, so the maximum height stays.
    EXPECT_FLOAT_EQ(label.getFont().getHeight(), 13.0f);

    // Text committed from the inline editor notifies the label's own listener.
    label.juce::Label::setText("a typed text that is much wider than one hundred pixels", juce::sendNotificationSync);
    EXPECT_LT(label.getFont().getHeight(), 13.0f);
}

TEST(label_t, no_maximum_height_never_changes_the_font)
{
    label_t label("l", "");
    label.setSize(30, 20);
    // m_max_font_height keeps its default here, which leaves the fitting switched off.
    const auto before = label.getFont().getHeight();
    label.setText("a text far wider than thirty pixels", juce::dontSendNotification);
    EXPECT_FLOAT_EQ(label.getFont().getHeight(), before);
}

TEST(label_t, text_frame_is_placed_by_the_justification)
{
    label_t label("l", "");
    label.setSize(100, 20); // content area (5, 0, 95, 20)
    struct case_t
    {
        juce::Justification justification;
        juce::Rectangle<int> frame;
    };
    // Each frame is inset by 2 at top and bottom, giving 20 - 4 = 16. For a text 40 wide, plain
    // left and centred give a frame of 43, while the two combined justifications span the content
    // width plus one, 96. The left-hand frames start one pixel before the content area, at 4.
    const case_t cases[] = {
        {juce::Justification::left, {4, 2, 43, 16}},
        {juce::Justification::centred, {30, 2, 43, 16}},
        {juce::Justification::bottomLeft, {4, 2, 96, 16}},
        {juce::Justification::centredLeft, {4, 2, 96, 16}},
    };
    for (const auto& c : cases)
    {
        label.setJustificationType(c.justification);
        EXPECT_EQ(label.text_frame_area(40), c.frame) << c.justification.getFlags();
    }
}

// For white text on black, the highest red value in the image tells how opaque the text was drawn.
int brightest_red(const juce::Image& image)
{
    int best = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            best = std::max(best, static_cast<int>(image.getPixelAt(x, y).getRed()));
    return best;
}

TEST(label_t, disabled_label_draws_its_text_at_half_alpha)
{
    juce::Component parent;
    label_t label("l", "");
    parent.addAndMakeVisible(label);
    label.setBounds(0, 0, 120, 40);
    label.setColour(juce::Label::backgroundColourId, juce::Colours::black);
    label.setColour(juce::Label::textColourId, juce::Colours::white);
    // Large letters have strokes thick enough to cover whole pixels; thin ones would be blended
    // with the background at their edges and lower the maximum.
    label.setFont(juce::Font(juce::FontOptions(30.0f)));
    label.setText("MMMM", juce::dontSendNotification);

    EXPECT_GE(brightest_red(render(label)), 250);
    parent.setEnabled(false); // a disabled parent disables the label too
    const int disabled = brightest_red(render(label));
    // Half of 255 over black is about 128; the tolerance leaves room for rounding.
    EXPECT_NEAR(disabled, 128, 3);
}

// The tolerance is inclusive and applies to the sum of all four channel differences, not to each
// channel.
bool has_colour_near(const juce::Image& image, juce::Colour colour, int tolerance)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (colour_distance(image.getPixelAt(x, y), colour) <= tolerance)
                return true;
    return false;
}

TEST(label_t, placeholder_is_drawn_only_while_the_value_is_empty_and_there_is_no_prefix)
{
    label_t label("l", "");
    label.setBounds(0, 0, 150, 40);
    label.setColour(juce::Label::backgroundColourId, juce::Colours::black);
    label.setColour(juce::Label::textColourId, juce::Colours::white);
    label.setFont(juce::Font(juce::FontOptions(30.0f)));
    label.m_placeholder = "MMM";
    label.m_placeholder_colour = juce::Colours::red;
    const auto red = juce::Colours::red;

    EXPECT_TRUE(has_colour_near(render(label), red, 10)) << "empty value: placeholder";
    label.setText("MMM", juce::dontSendNotification);
    // The absence checks use the wider tolerance of 60, so even a reddish pixel fails them. White
    // text cannot trip them: a grey edge pixel of value v is (255 - v) + v + v = 255 + v away from
    // red.
    EXPECT_FALSE(has_colour_near(render(label), red, 60)) << "a value hides the placeholder";
    label.m_prefix = "P";
    label.setText("", juce::dontSendNotification);
    // The empty value reads back as "P", the prefix itself, so the placeholder stays hidden.
    EXPECT_FALSE(has_colour_near(render(label), red, 60)) << "with a prefix the value is never empty";
}

TEST(label_t, copy_parameters_takes_look_and_geometry_but_not_the_text)
{
    label_t source("source", "source text");
    source.setColour(juce::Label::textColourId, juce::Colour(0xFF999999));
    source.setColour(juce::Label::backgroundColourId, juce::Colour(0xFF123456));
    source.setFont(juce::Font(juce::FontOptions(17.0f)));
    source.setJustificationType(juce::Justification::bottomLeft);
    source.setSize(200, 40);
    source.radius = 3.0f;
    source.corners = 0b0011;
    source.type = juce::Justification::topLeft;
    source.set_margin(1, 2, 3, 4);
    source.setMinimumHorizontalScale(0.5f);
    source.set_padding(6, 7, 8, 9);
    source.setInterceptsMouseClicks(false, true);
    source.setAlwaysOnTop(true);
    source.m_prefix = "p";

    label_t copy("copy", "own text");
    copy.setTopLeftPosition(11, 12);
    // A bit the source lacks, to show whether the masks are combined or replaced.
    copy.corners = 0b1000;
    int told = 0;
    copy.on_changed = [&] { ++told; };
    copy.copy_parameters(&source);

    EXPECT_EQ(copy.findColour(juce::Label::textColourId), juce::Colour(0xFF999999));
    EXPECT_EQ(copy.findColour(juce::Label::backgroundColourId), juce::Colour(0xFF123456));
    EXPECT_EQ(copy.getFont(), source.getFont());
    EXPECT_EQ(copy.getJustificationType(), juce::Justification(juce::Justification::bottomLeft));
    // The size comes from the source, but the copy stays at its own position.
    EXPECT_EQ(copy.getBounds(), juce::Rectangle<int>(11, 12, 200, 40));
    EXPECT_EQ(copy.radius, 3.0f);
    // The source's corners are added to the copy's: 0b1000 | 0b0011 = 0b1011.
    EXPECT_EQ(copy.corners, 0b1011);
    EXPECT_EQ(copy.type, juce::Justification::topLeft);
    EXPECT_EQ(copy.margin_t::left, 1);
    EXPECT_EQ(copy.margin_t::bottom, 4);
    EXPECT_EQ(copy.getMinimumHorizontalScale(), 0.5f);
    EXPECT_EQ(copy.getBorderSize(), juce::BorderSize<int>(8, 6, 9, 7));
    EXPECT_EQ(copy.padding_t::left, 6);
    EXPECT_EQ(copy.padding_t::bottom, 9);
    EXPECT_EQ(told, 1);
    // Both start as the opposite of what is expected, so values left unwritten would fail the
    // checks.
    bool self = true, children = false;
    copy.getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self);
    EXPECT_TRUE(children);
    EXPECT_TRUE(copy.isAlwaysOnTop());
    EXPECT_EQ(copy.getText(), "own text");
    EXPECT_TRUE(copy.m_prefix.isEmpty());

    // A source without corners resets the copy instead of adding nothing: the mask becomes 0 and
    // so does the radius, although the source's radius is still 3.
    source.corners = 0;
    copy.copy_parameters(&source);
    EXPECT_EQ(copy.radius, 0.0f);
    EXPECT_EQ(copy.corners, 0);
}

TEST(label_t, copy_parameters_from_nothing_is_logged_and_changes_nothing)
{
    captured_log_t log;
    label_t label("lonely", "t");
    label.setSize(10, 10);
    label.copy_parameters(nullptr);
    EXPECT_EQ(label.getWidth(), 10);
    EXPECT_NE(log.text().find("label_t::copy_parameters - no label to copy from, component name: lonely"),
              std::string::npos);
}

TEST(label_t, mouse_press_reaches_the_click_callback_once_assigned)
{
    label_t label("l", "t");
    label.setSize(40, 20);
    const juce::MouseEvent press = mouse_event_at(label, {5.0f, 5.0f});
    label.m_mouse_listener.mouseDown(press); // nothing assigned yet: nothing happens
    int clicks = 0;
    label.m_on_click = [&](const juce::MouseEvent& e) {
        ++clicks;
        EXPECT_EQ(e.eventComponent, &label);
    };
    label.m_mouse_listener.mouseDown(press);
    EXPECT_EQ(clicks, 1);
}
} // namespace
