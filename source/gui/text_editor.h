#pragma once

#include "gui/component.h"

// A text field with a fixed prefix, a placeholder, outline and text frame drawn over
// it, and a font that shrinks until the text fits.
class text_editor_t : public juce::TextEditor, public block_t, public juce::TextEditor::Listener
{
public:
    explicit text_editor_t(const juce::String& name = {});
    ~text_editor_t() override;

    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;
    void focusGained(juce::Component::FocusChangeType cause) override;
    void textEditorTextChanged(juce::TextEditor&) override;

    void setText(const juce::String& text, bool sendTextChangeMessage = true);
    // The value without the prefix (see value_after_prefix).
    juce::String getText() const;
    void adjust_font_size_height();

    // Where the text sits in the content area, by m_text_justification; an empty box
    // for a justification the field does not place.
    juce::Rectangle<int> text_box(int text_width, int font_height) const;
    juce::Rectangle<int> content_area() const;

    std::function<void(juce::Component::FocusChangeType)> m_on_focus;
    int m_text_justification = juce::Justification::centred;
    juce::String m_prefix;
    juce::String m_placeholder;
    juce::Colour m_placeholder_colour{};
    bool m_text_frame = false;
    float m_text_frame_radius = 0.0f;
    float m_text_frame_thickness = 0.0f;
    bool m_outline = false;
    float m_outline_radius = 0.0f;
    float m_outline_thickness = 0.0f;
    float m_max_font_height = 0.0f;
};
