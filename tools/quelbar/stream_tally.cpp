#include "quelbar/stream_tally.h"

#include <cmath>

namespace
{
constexpr double k_timecode_units_per_second = 1e7;
constexpr double k_restart_seconds = 60.0;
} // namespace

void stream_tally_t::add_frame(int64_t timecode, uint32_t channels, uint32_t sample_rate, uint32_t samples)
{
    if (m_frames > 0 && (channels != m_channels || sample_rate != m_sample_rate || samples != m_frame_size))
        ++m_format_changes;
    m_channels = channels;
    m_sample_rate = sample_rate;
    m_frame_size = samples;
    ++m_frames;
    m_samples += samples;
    if (sample_rate == 0)
        return;

    if (m_has_end)
    {
        // Timecodes are whole 100 ns units, so a frame's end is off by a fraction of
        // a sample at most: rounding to whole samples hides that and nothing else.
        const double gap_seconds = (static_cast<double>(timecode) - m_expected_timecode) / k_timecode_units_per_second;
        const double gap_samples = std::round(gap_seconds * sample_rate);
        if (gap_samples < 0 || gap_seconds > k_restart_seconds)
            ++m_restarts;
        else
            m_lost_samples += static_cast<uint64_t>(gap_samples);
    }
    m_has_end = true;
    m_expected_timecode = static_cast<double>(timecode) + samples * k_timecode_units_per_second / sample_rate;
}
