#pragma once

#include "plugin/processor_events.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <juce_audio_processors/juce_audio_processors.h>

// Counts the refreshes a processor asks of its editor.
struct editor_probe_t : processor_events_t
{
    void update_gui() override { ++gui; }
    void update_parameters_gui() override { ++parameters; }
    std::atomic<int> gui{0};
    std::atomic<int> parameters{0};
};

// Per-user folders in a temporary place and our built runtime, for processors
// constructed in this process.
class processor_environment_t
{
public:
    processor_environment_t()
    {
        setenv("XDG_CONFIG_HOME", (m_home / "config").c_str(), 1);
        setenv("XDG_STATE_HOME", (m_home / "state").c_str(), 1);
        setenv("QUELBAR_NDI_RUNTIME_DIR", QUELBAR_RUNTIME_DIR, 1);
        setenv("DISPLAY", "", 1);
    }
    const temp_folder_t& home() const { return m_home; }

private:
    temp_folder_t m_home;
};

// A saved state block: 8-byte little-endian length, then the text.
inline juce::MemoryBlock state_block(const std::string& text, uint64_t length)
{
    juce::MemoryBlock block;
    uint8_t header[8];
    for (int i = 0; i < 8; ++i)
        header[i] = static_cast<uint8_t>(length >> (8 * i));
    block.append(header, 8);
    block.append(text.data(), text.size());
    return block;
}
inline juce::MemoryBlock state_block(const std::string& text)
{
    return state_block(text, text.size());
}

// A block of audio with the same value in every sample.
inline juce::AudioBuffer<float> constant_block(int channels, int samples, float value)
{
    juce::AudioBuffer<float> buffer(channels, samples);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill(buffer.getWritePointer(c), value, samples);
    return buffer;
}
