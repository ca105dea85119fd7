#include "quelbar/test_tone.h"

#include <cmath>
#include <numbers>
#include <numeric>

namespace
{
// Longer periods (odd rates) are computed per sample rather than held.
constexpr uint64_t k_longest_period = uint64_t{1} << 20;

bool is_whole(double value)
{
    return value >= 1 && value < 1e9 && value == std::floor(value);
}
} // namespace

test_tone_t::test_tone_t(double frequency, double amplitude, double gate_seconds, double sample_rate)
    : m_frequency(frequency), m_amplitude(amplitude), m_gate_seconds(gate_seconds), m_sample_rate(sample_rate)
{
    if (!is_whole(frequency) || !is_whole(sample_rate))
        return;
    // For 1000 Hz at 48000 the table holds 48 samples, for 997 Hz it holds 48000.
    const auto f = static_cast<uint64_t>(frequency);
    const auto rate = static_cast<uint64_t>(sample_rate);
    // index x frequency mod rate, the phase, comes back to 0 after this many samples.
    const uint64_t period = rate / std::gcd(f, rate);
    if (period > k_longest_period)
        return;
    m_period.resize(period);
    for (uint64_t i = 0; i < period; ++i)
        m_period[i] = sine(i);
}

float test_tone_t::sine(uint64_t index) const
{
    // Reduced to a single cycle first, so the sine's argument stays small at large indexes.
    const double cycles = std::fmod(static_cast<double>(index) * m_frequency, m_sample_rate) / m_sample_rate;
    return static_cast<float>(m_amplitude * std::sin(2.0 * std::numbers::pi * cycles));
}

float test_tone_t::sample(uint64_t index, bool gate_opposite) const
{
    const double t = static_cast<double>(index) / m_sample_rate;
    // With a 0.5 s gate, t = 0.7 falls in stretch 1: silent normally, sounding when
    // `gate_opposite` is set.
    if (m_gate_seconds > 0 && (static_cast<uint64_t>(t / m_gate_seconds) % 2 == 1) != gate_opposite)
        return 0.0f;
    return m_period.empty() ? sine(index) : m_period[index % m_period.size()];
}
