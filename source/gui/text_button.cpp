#include "gui/text_button.h"

text_button_t::text_button_t(const juce::String& name, const juce::String& tooltip)
    : juce::TextButton(name, tooltip), block_t(static_cast<juce::Component&>(*this))
{}

text_button_t::~text_button_t() = default;

void text_button_t::paint(juce::Graphics& g)
{
    if (m_paint_callback)
    {
        m_paint_callback(g);
        return;
    }
    juce::TextButton::paint(g);
}
