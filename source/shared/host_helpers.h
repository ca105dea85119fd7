#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace shared
{
// Ableton Live limits the bus layouts the plug-ins accept. Live 7 to 11 are recognised
// by type; Live 6 and an unversioned Live only when the host's path names Ableton.
bool is_ableton(const juce::PluginHostType& host);
bool is_ableton(juce::PluginHostType::HostType type, const juce::String& host_path);

// Keeps the window holding child_view above the window holding parent_view (a combo
// box's popup above the host's plug-in window). Both are native view handles
// (juce::ComponentPeer::getNativeHandle). The bool has no effect.
void attach_child_window(void* parent_view, void* child_view, bool);
} // namespace shared
