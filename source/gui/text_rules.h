#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>

// Rules the label and the text field share.

// The value of a stored text that begins with a fixed prefix: the part after the first
// occurrence of the prefix (any letter case), or the whole stored text when there is no
// prefix, it is not found or nothing follows it.
juce::String value_after_prefix(const juce::String& stored, const juce::String& prefix);

// Width of text in font, in pixels.
float text_width(const juce::Font& font, const juce::String& text);

// The font height at which text fits available_width, never above the height of
// font_at_max; nothing when there is no text to measure or no room to fit it in.
std::optional<float> fitted_font_height(const juce::Font& font_at_max, const juce::String& text, int available_width);

// The widget's font resized so that its text fits available_width, never above max_height;
// nothing when it keeps its font (no maximum set, nothing to fit, or already that size).
std::optional<juce::Font> fitted_font(const juce::Font& current, float max_height, const juce::String& text,
                                      int available_width);
