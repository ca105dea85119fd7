#pragma once

#include <cstdint>
#include <string>

// Counts what arrives on a stream and what went missing on the way. Senders stamp
// every frame with a timecode: the audio sent since they started, in 100 ns units.
// A frame whose timecode lies beyond the end of the previous one means the samples
// in between never arrived.
class stream_tally_t
{
public:
    void add_frame(int64_t timecode, uint32_t channels, uint32_t sample_rate, uint32_t samples);

    uint64_t frames() const { return m_frames; }
    uint64_t samples() const { return m_samples; }
    uint64_t lost_samples() const { return m_lost_samples; }
    // Frames whose timecode went backwards or jumped by more than a minute: the
    // sender was re-created; such a jump is not counted as loss.
    uint64_t restarts() const { return m_restarts; }
    uint64_t format_changes() const { return m_format_changes; }
    uint32_t channels() const { return m_channels; }
    uint32_t sample_rate() const { return m_sample_rate; }
    uint32_t frame_size() const { return m_frame_size; }

private:
    uint64_t m_frames = 0;
    uint64_t m_samples = 0;
    uint64_t m_lost_samples = 0;
    uint64_t m_restarts = 0;
    uint64_t m_format_changes = 0;
    uint32_t m_channels = 0;
    uint32_t m_sample_rate = 0;
    uint32_t m_frame_size = 0;
    bool m_has_end = false;
    double m_expected_timecode = 0; // where the previous frame ended
};
