#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

// A text a window shows: the widget, the text, its width in the font it is drawn with
// (the font's own measurement) and the width the widget gives it.
struct shown_text_t
{
    std::string widget;
    juce::String text;
    float width = 0.0f;
    int room = 0;
};

// The texts of root and every visible label, text field, combo box and text button below
// it.
std::vector<shown_text_t> shown_texts(juce::Component& root);

// "<widget> \"<text>\" is <width> px wide in <room> px" for each text wider than its room.
std::vector<std::string> texts_that_do_not_fit(juce::Component& root);
