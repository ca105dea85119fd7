#include "audio_clock.h"

#include <thread>

namespace quelbar::ndi_rt
{

namespace
{

std::chrono::nanoseconds samples_to_time(uint64_t samples, int sample_rate)
{
    // Whole seconds and remainder separately: no overflow for days of audio.
    const uint64_t seconds = samples / uint64_t(sample_rate);
    const uint64_t rest = samples % uint64_t(sample_rate);
    return std::chrono::seconds(seconds) + std::chrono::nanoseconds(rest * 1'000'000'000ull / uint64_t(sample_rate));
}

} // namespace

time_point_t audio_clock_t::due_time(int sample_rate, int no_samples, time_point_t now)
{
    if (sample_rate <= 0 || no_samples < 0)
        return now;
    if (!m_started || sample_rate != m_sample_rate)
    {
        m_started = true;
        m_sample_rate = sample_rate;
        m_start = now;
        m_samples = 0;
    }
    const auto frame = samples_to_time(uint64_t(no_samples), sample_rate);
    // Due time of the previous frame = when this one should have been handed over.
    const time_point_t expected_call = m_start + samples_to_time(m_samples, sample_rate);
    if (now - expected_call > frame && m_samples != 0)
    {
        m_start = now - samples_to_time(m_samples, sample_rate);
        ++m_resyncs;
    }
    m_samples += uint64_t(no_samples);
    return m_start + samples_to_time(m_samples, sample_rate);
}

void audio_clock_t::wait_for_frame(int sample_rate, int no_samples)
{
    const time_point_t due = due_time(sample_rate, no_samples, steady_clock_t::now());
    std::this_thread::sleep_until(due);
}

} // namespace quelbar::ndi_rt
