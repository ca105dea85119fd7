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
    const float width = text_width(font_at_max, text);
    const auto room = static_cast<float>(available_width);
    // A widget not yet sized has no room, and a zero-high font is no font: keep the
    // current one until there is space.
    if (width < 0.5f || available_width <= 0)
        return std::nullopt;
    const float max_height = font_at_max.getHeight();
    if (width <= room)
        return max_height;
    // The width grows with the height, but not exactly in proportion: step down until
    // the text fits, since drawn wider by a fraction of a pixel it is cut.
    float height = room / width * max_height;
    const auto too_wide = [&] { return text_width(font_at_max.withHeight(height), text) > room; };
    for (int step = 0; step < 8 && too_wide(); ++step)
        height *= 0.995f;
    return height;
}

std::optional<juce::Font> fitted_font(const juce::Font& current, float max_height, const juce::String& text,
                                      int available_width)
{
    if (max_height <= 0.0f)
        return std::nullopt;
    const auto at_max = current.withHeight(max_height);
    const auto height = fitted_font_height(at_max, text, available_width);
    if (!height || *height == current.getHeight())
        return std::nullopt;
    return at_max.withHeight(*height);
}
