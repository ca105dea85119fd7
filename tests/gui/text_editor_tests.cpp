#include "gui/text_editor.h"
#include "gui/text_rules.h"

#include "gui_test_support.h"

#include <gtest/gtest.h>

namespace
{
TEST(text_editor_t, stores_prefix_and_value_and_returns_the_value)
{
    text_editor_t field("ndi_dev_name");
    EXPECT_EQ(field.getName(), "ndi_dev_name");
    field.m_prefix = "Name: ";
    field.setText("Studio A", false);
    EXPECT_EQ(field.juce::TextEditor::getText(), "Name: Studio A");
    EXPECT_EQ(field.getText(), "Studio A");
    field.juce::TextEditor::setText("something else", false);
    EXPECT_EQ(field.getText(), "something else") << "a text without the prefix is returned whole";
}

TEST(text_editor_t, starts_with_one_pixel_indents_and_centred_text)
{
    text_editor_t field;
    EXPECT_EQ(field.getLeftIndent(), 1);
    EXPECT_EQ(field.getTopIndent(), 1);
    EXPECT_EQ(field.m_text_justification, juce::Justification::centred);
}

TEST(text_editor_t, text_box_is_placed_by_the_justification)
{
    text_editor_t field;
    field.setSize(100, 30);
    field.set_padding(24, 0, 0, 0); // content area (24, 0, 76, 30)
    struct case_t
    {
        int justification;
        juce::Rectangle<int> box;
    };
    const case_t cases[] = {
        {juce::Justification::left, {24, 10, 40, 10}},
        {juce::Justification::topLeft, {24, 0, 40, 10}},
        {juce::Justification::centredTop, {42, 0, 40, 10}},
        {juce::Justification::centredBottom, {42, 20, 40, 10}},
        {juce::Justification::centred, {42, 10, 40, 10}},
        {juce::Justification::centredLeft, {}},
        {juce::Justification::right, {}},
    };
    for (const auto& c : cases)
    {
        field.m_text_justification = c.justification;
        EXPECT_EQ(field.text_box(40, 10), c.box) << c.justification;
    }
}

TEST(text_editor_t, font_shrinks_to_fit_and_typing_refits_it)
{
    text_editor_t field;
    field.setSize(124, 27);
    field.set_padding(24, 0, 0, 0);
    field.m_max_font_height = 13.0f;
    field.setText("short", false);
    EXPECT_FLOAT_EQ(field.getFont().getHeight(), 13.0f);

    const juce::String wide = "A sender name much wider than the field";
    field.setText(wide, false);
    EXPECT_LT(field.getFont().getHeight(), 13.0f);
    // The content is 124 - 24 = 100 pixels wide; the bound leaves one pixel of tolerance.
    EXPECT_LE(text_width(field.getFont(), wide), 101.0f);

    field.juce::TextEditor::setText("ok", true); // as if typed: the field's own listener refits
    // Called by hand because JUCE posts its change notice as a message, and this test does not
    // wait for one.
    field.textEditorTextChanged(field);
    EXPECT_FLOAT_EQ(field.getFont().getHeight(), 13.0f);
}

TEST(text_editor_t, focus_callback_runs_once_assigned)
{
    text_editor_t field;
    field.focusGained(juce::Component::focusChangedByMouseClick); // nothing assigned: nothing happens
    // Starts at a cause other than the one sent below, so a callback that never ran would show.
    juce::Component::FocusChangeType seen = juce::Component::focusChangedDirectly;
    field.m_on_focus = [&](juce::Component::FocusChangeType cause) { seen = cause; };
    field.focusGained(juce::Component::focusChangedByTabKey);
    EXPECT_EQ(seen, juce::Component::focusChangedByTabKey);
}
} // namespace
