#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <string>

// One built plug-in binary loaded and instantiated in this process, as a DAW would,
// and the ways the tool addresses it.
class plugin_session_t
{
public:
    // Throws std::runtime_error with a readable message when the binary cannot be loaded.
    plugin_session_t(const std::string& bundle_path, double sample_rate, int block_size);
    ~plugin_session_t();

    juce::AudioPluginInstance& instance() { return *m_instance; }
    const juce::PluginDescription& description() const { return m_description; }

private:
    juce::PluginDescription m_description;
    std::unique_ptr<juce::AudioPluginInstance> m_instance;
};

// Keeps an X server's complaints (no window manager under Xvfb) from ending the process.
void install_quiet_x_error_handler();

// Hosts see VST3 parameters under numeric ids; the tool names them by their names in
// lower case ("gain", "mute"), which is what the plug-ins use as identifiers.
std::string parameter_id(juce::AudioProcessorParameter& parameter);
juce::AudioProcessorParameter* find_parameter(juce::AudioPluginInstance& instance, const std::string& id);

// n channels in and out, as a host offers them.
juce::AudioProcessor::BusesLayout layout_of(int channels);
