#include "gui/text_rules.h"

juce::String value_after_prefix(const juce::String& stored, const juce::String& prefix)
{
    if (prefix.isEmpty())
        return stored;
    const int at = stored.indexOfIgnoreCase(prefix);
    if (at < 0)
        return stored;
    const auto value = stored.substring(at + prefix.length());
    return value.isEmpty() ? stored : value;
}

float text_width(const juce::Font& font, const juce::String& text)
{
    return juce::GlyphArrangement::getStringWidth(font, text);
}

std::optional<float> fitted_font_height(const juce::Font& font_at_max, const juce::String& text, int available_width)
{
    const int width = static_cast<int>(text_width(font_at_max, text) + 0.5f);
    // A widget not yet sized has no room, and a zero-high font is no font: keep the
    // current one until there is space.
    if (width == 0 || available_width <= 0)
        return std::nullopt;
    const float max_height = font_at_max.getHeight();
    return juce::jmin(static_cast<float>(available_width) / static_cast<float>(width) * max_height, max_height);
}
