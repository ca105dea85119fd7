#include "quelbar/test_signal.h"

#include "quelbar/command_line.h"
#include "quelbar/counter_signal.h"
#include "quelbar/wav_file.h"

#include <cmath>
#include <stdexcept>

test_signal_t::test_signal_t(const test_signal_spec_t& spec, double sample_rate)
    : m_spec(spec), m_tone(spec.kind == test_signal_spec_t::kind_e::tone ? spec.frequency : 0.0, spec.amplitude,
                           spec.gate_seconds, sample_rate)
{
    if (m_spec.kind != test_signal_spec_t::kind_e::file)
        return;
    double file_rate = 0;
    m_file = read_wav_file(m_spec.file, file_rate);
    if (std::lround(file_rate) != std::lround(sample_rate))
        throw std::runtime_error(m_spec.file + " is at " + std::to_string(std::lround(file_rate)) +
                                 " Hz, the stream at " + std::to_string(std::lround(sample_rate)) +
                                 " Hz: pass --rate " + std::to_string(std::lround(file_rate)));
    if (m_file.empty() || m_file[0].empty())
        throw std::runtime_error(m_spec.file + " holds no audio");
}

void test_signal_t::render(float* const* channels, int channel_count, int samples)
{
    for (int i = 0; i < samples; ++i)
    {
        const uint64_t index = m_position + static_cast<uint64_t>(i);
        switch (m_spec.kind)
        {
        case test_signal_spec_t::kind_e::tone:
        {
            const float v = m_tone.sample(index);
            const float other = m_spec.gate_alternate ? m_tone.sample(index, true) : v;
            // Indexes start at 0, so odd ones are the even-numbered channels that get the opposite
            // gate.
            for (int c = 0; c < channel_count; ++c)
                channels[c][i] = c % 2 == 0 ? v : other;
            break;
        }
        case test_signal_spec_t::kind_e::noise:
        {
            std::uniform_real_distribution<float> spread(-1.0f, 1.0f);
            // Drawn once per sample, outside the channel loop, so that the channels carry
            // identical noise.
            const float v = static_cast<float>(m_spec.amplitude) * spread(m_noise);
            for (int c = 0; c < channel_count; ++c)
                channels[c][i] = v;
            break;
        }
        case test_signal_spec_t::kind_e::counter:
            for (int c = 0; c < channel_count; ++c)
                channels[c][i] = counter_signal::sample(index, c);
            break;
        case test_signal_spec_t::kind_e::file:
        {
            const size_t length = m_file[0].size();
            // With a two-channel file and five outputs, the outputs take file channels 0, 1, 0, 1,
            // 0.
            for (int c = 0; c < channel_count; ++c)
                channels[c][i] = m_file[static_cast<size_t>(c) % m_file.size()][index % length];
            break;
        }
        }
    }
    m_position += static_cast<uint64_t>(samples);
}

test_signal_spec_t::kind_e parse_signal_kind(const std::string& text, std::string& file)
{
    if (text == "tone")
        return test_signal_spec_t::kind_e::tone;
    if (text == "noise")
        return test_signal_spec_t::kind_e::noise;
    if (text == "counter")
        return test_signal_spec_t::kind_e::counter;
    // A bare "file:" has no path and falls through to the usage error; `file` is written only for
    // this kind.
    if (text.rfind("file:", 0) == 0 && text.size() > 5)
    {
        file = text.substr(5);
        return test_signal_spec_t::kind_e::file;
    }
    throw usage_error_t("--signal expects tone, noise, counter or file:PATH, got '" + text + "'");
}
