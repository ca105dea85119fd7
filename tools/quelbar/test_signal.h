#pragma once

#include "quelbar/test_tone.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// What a command plays: a sine tone (optionally switched on and off), white noise,
// a counter whose every sample tells its index (counter_signal.h), or the content of
// a WAV file, looped.
struct test_signal_spec_t
{
    enum class kind_e
    {
        tone,
        noise,
        counter,
        file
    };
    kind_e kind = kind_e::tone;
    double frequency = 1000.0;
    double amplitude = 0.5;      // peak, linear
    double gate_seconds = 0;     // > 0: on for this long, then off as long, starting on
    bool gate_alternate = false; // the even channels' gate (2, 4, ...) starts off
    std::string file;            // for kind file
};

// Produces the signal block after block; the same signal on every channel for tone
// and noise, a counter of its own on each channel, the file's channels (repeated when
// it has fewer) for a file.
class test_signal_t
{
public:
    // Throws std::runtime_error when a file cannot be read or its rate differs.
    test_signal_t(const test_signal_spec_t& spec, double sample_rate);

    void render(float* const* channels, int channel_count, int samples);
    uint64_t position() const { return m_position; }

private:
    test_signal_spec_t m_spec;
    test_tone_t m_tone;
    uint64_t m_position = 0;
    std::minstd_rand m_noise{20240611};
    std::vector<std::vector<float>> m_file; // planar
};

// "tone", "noise", "counter" or a WAV path given as "file:PATH"; a usage error otherwise.
test_signal_spec_t::kind_e parse_signal_kind(const std::string& text, std::string& file);
