#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <nlohmann/json.hpp>

// The plug-ins' own saved state (8 bytes of length, then JSON) as seen through a host:
// a VST3 host keeps it inside its own wrapper (an XML document whose "IComponent"
// element holds the plug-in's bytes in Base64, followed by the framework's private
// data), an LV2 host inside a Turtle preset (a string property in the framework's
// Base64). These helpers reach through either wrapper.

// The JSON object of the plug-in's state; null when there is none.
nlohmann::json plugin_state_json(juce::AudioPluginInstance& instance);

// Restores a state given either in the host's wrapper (what --state-out writes) or
// as the plug-in's own bytes (8 bytes of length, then JSON).
void restore_plugin_state(juce::AudioPluginInstance& instance, const void* data, size_t size);

// The plug-in's own bytes for a JSON object.
juce::MemoryBlock plugin_state_bytes(const nlohmann::json& object);
