#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <string>

// One built plug-in binary loaded and instantiated in this process, as a DAW would.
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
