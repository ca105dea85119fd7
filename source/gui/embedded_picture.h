#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>

// The picture stored among the module's embedded resources under name (empty when the
// data cannot be decoded). A name not among them is a programming error, reported as
// error_text. The plug-in links its own resource table.
std::unique_ptr<juce::Drawable> load_embedded_picture(const char* name, const std::string& error_text);

// "<owner> - file_name:<name> is wrong."
std::string wrong_picture_message(const char* owner, const char* name);
