#pragma once

#include "gui/component.h"

// A text label with a fixed prefix before its value, a placeholder while the value is
// empty, outline and text frame, and a font that shrinks until the text fits.
class label_t : public juce::Label, public block_t, public juce::Label::Listener
{
public:
    label_t(const juce::String& name, const juce::String& text);
    ~label_t() override;

    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;
    void labelTextChanged(juce::Label*) override;

    // Padding and the label's border together.
    void set_padding(int left, int right, int top, int bottom);
    // Stores prefix + text, never notifying listeners, then fits the font.
    void setText(const juce::String& text, juce::NotificationType = juce::dontSendNotification);
    // The value without the prefix (see value_after_prefix); reads the stored text also
    // while the label is being edited.
    juce::String getText(bool = false) const;
    void adjust_font_size_height();
    // From now on the current font is the largest: a text wider than the content area
    // is drawn smaller rather than cut.
    void shrink_to_fit();
    // Takes over the look and geometry of other (not its text or decorations).
    void copy_parameters(label_t* other);

    // The content area: local bounds less the padding.
    juce::Rectangle<int> content_area() const;
    // The frame around a text text_width wide, placed by the label's justification.
    juce::Rectangle<int> text_frame_area(int text_width) const;

    std::function<void(const juce::MouseEvent&)> m_on_click;
    juce::String m_prefix;
    juce::String m_placeholder;
    juce::Colour m_placeholder_colour{};
    float m_text_frame_radius = 0.0f;
    float m_text_frame_thickness = 0.0f;
    bool m_text_frame = false;
    bool m_outline = false;
    float m_outline_radius = 0.0f;
    float m_outline_thickness = 0.0f;
    float m_max_font_height = 0.0f;
    mouse_listener_t m_mouse_listener;
};
