#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

// The gain parameter: tells its owner about every change. (The editor frames each drag
// of the gain as one host gesture itself.)
class audio_parameter_float_t : public juce::AudioParameterFloat
{
public:
    using juce::AudioParameterFloat::AudioParameterFloat;

    std::function<void(float)> m_on_change;

protected:
    void valueChanged(float new_value) override;
};

class audio_parameter_bool_t : public juce::AudioParameterBool
{
public:
    using juce::AudioParameterBool::AudioParameterBool;

    std::function<void(bool)> m_on_change;

protected:
    void valueChanged(bool new_value) override;
};

inline constexpr float k_gain_min_db = -144.0f;
inline constexpr float k_gain_max_db = 12.0f;

// "gain": -144..12 dB, continuous, default 0 dB, label "dB", text without fixed decimals.
std::unique_ptr<audio_parameter_float_t> make_gain_parameter();

// "mute": off by default, texts "On"/"Off". value_text_hook, when set, runs every time
// a text is asked for (the receiver refreshes its editor's controls from it).
std::unique_ptr<audio_parameter_bool_t> make_mute_parameter(std::function<void()> value_text_hook = {});

// 10^(dB / 20), written so that -144 dB gives 6.309573444802e-08 exactly as hosts expect.
double gain_db_to_linear(float db);

// Sets a bool parameter when it differs (>= 0.5 counts as on) and tells its listeners.
void set_bool_parameter(juce::AudioParameterBool& parameter, bool on);
