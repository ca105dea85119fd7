#pragma once

#include <cstdint>
#include <vector>

// A sine tone, optionally switched on and off, as a function of the sample index: the
// phase comes from the index alone, so the tone stays exact hours into a take.
class test_tone_t
{
public:
    // `gate_seconds` > 0: on for this long, then off as long, starting on.
    test_tone_t(double frequency, double amplitude, double gate_seconds, double sample_rate);

    // `gate_opposite`: the gate starts off, on while the other is off.
    float sample(uint64_t index, bool gate_opposite = false) const;

private:
    float sine(uint64_t index) const;

    double m_frequency;
    double m_amplitude;
    double m_gate_seconds;
    double m_sample_rate;
    // One period of a tone whose frequency and rate are whole numbers: it repeats every
    // rate / gcd(frequency, rate) samples, and a sine per sample would cost a host more
    // than the plug-in it feeds. Empty: computed per sample.
    std::vector<float> m_period;
};
