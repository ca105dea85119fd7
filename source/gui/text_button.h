#pragma once

#include "gui/layout_blocks.h"

#include <memory>

// A text button whose look (colours, focus ring, shadow, disabled colours) the
// look-and-feel draws from these fields. Colours equal to transparent white are unset.
class text_button_t : public juce::TextButton, public block_t
{
public:
    text_button_t(const juce::String& name = {}, const juce::String& tooltip = {});
    ~text_button_t() override;

    void paint(juce::Graphics& g) override;

    juce::Font m_font{juce::FontOptions()};
    juce::Colour m_disabled_text{juce::Colours::transparentWhite};
    juce::Colour m_disabled_background{juce::Colours::transparentWhite};
    juce::Colour m_disabled_text_on{juce::Colours::transparentWhite};
    juce::Colour m_disabled_background_on{juce::Colours::transparentWhite};
    juce::Colour m_focus_colour{juce::Colours::transparentWhite};
    std::shared_ptr<juce::DropShadow> m_shadow;
    float m_shadow_inset = 0.0f;
    int m_shadow_size = 0;
    float m_outline_thickness = 0.0f;
    bool m_toggle_disabled_colours = false;
    juce::Colour m_outline_colour{};
};

// A colour field left at its default.
inline bool is_unset(juce::Colour colour)
{
    return colour == juce::Colours::transparentWhite;
}
