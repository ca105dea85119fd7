#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace shared
{
// Ableton Live limits the bus layouts the plug-ins accept. Live 7 to 11 are recognised
// by type; Live 6 and an unversioned Live only when the host's path names Ableton.
bool is_ableton(const juce::PluginHostType& host);
bool is_ableton(juce::PluginHostType::HostType type, const juce::String& host_path);
} // namespace shared
