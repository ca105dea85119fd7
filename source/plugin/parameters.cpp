#include "plugin/parameters.h"

#include <cmath>

void audio_parameter_float_t::valueChanged(float new_value)
{
    if (m_on_change)
        m_on_change(new_value);
}

void audio_parameter_bool_t::valueChanged(bool new_value)
{
    if (m_on_change)
        m_on_change(new_value);
}

double gain_db_to_linear(float db)
{
    // At -144 dB the exponent is 0, so the factor comes out unchanged; 0 dB gives 10^7.2 times it,
    // about 1.0. The bottom of the range is therefore very quiet, not zero.
    return std::pow(10.0, (static_cast<double>(db) + 144.0) / 20.0) * 6.309573444802e-08;
}

std::unique_ptr<audio_parameter_float_t> make_gain_parameter()
{
    const float default_db = std::round(20.0f * std::log10(1.0f) * 10.0f) / 10.0f;
    return std::make_unique<audio_parameter_float_t>(
        juce::ParameterID{"gain", 1}, "Gain", juce::NormalisableRange<float>(k_gain_min_db, k_gain_max_db, 0.0f, 1.0f),
        default_db,
        juce::AudioParameterFloatAttributes().withLabel("dB").withStringFromValueFunction(
            [](float value, int) { return juce::String(value); }));
}

std::unique_ptr<audio_parameter_bool_t> make_mute_parameter(std::function<void()> value_text_hook)
{
    return std::make_unique<audio_parameter_bool_t>(juce::ParameterID{"mute", 1}, "Mute", false,
                                                    juce::AudioParameterBoolAttributes().withStringFromValueFunction(
                                                        [hook = std::move(value_text_hook)](bool value, int) {
                                                            if (hook)
                                                                hook();
                                                            return juce::String(value ? "On" : "Off");
                                                        }));
}

void set_bool_parameter(juce::AudioParameterBool& parameter, bool on)
{
    // An equal value ends here, which also stops the recursion when a change callback calls this
    // for its own parameter.
    if (parameter.get() == on) // get() counts >= 0.5 as on
        return;
    parameter.setValueNotifyingHost(on ? 1.0f : 0.0f);
}
