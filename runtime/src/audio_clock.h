// Paces a sender that asked for clock_audio: each send returns when the audio it
// carried is due, i.e. after queueing frame k the call sleeps until
//     start + (samples sent including frame k) / sample_rate
// on the monotonic clock, so every call lasts one frame's duration on average and
// the first call already waits one frame. If the caller is more than one frame late
// (a stall: the host was busy, the machine slept) the start is moved so that this
// frame is due now: the stream continues at its rate instead of bursting to catch up.
#pragma once

#include <chrono>
#include <cstdint>

#include "socket_util.h"

namespace quelbar::ndi_rt
{

class audio_clock_t
{
public:
    // The moment the frame just queued is due; resets the reference after a stall or
    // a change of rate.
    time_point_t due_time(int sample_rate, int no_samples, time_point_t now);
    // Sleeps until due_time(...).
    void wait_for_frame(int sample_rate, int no_samples);

    uint64_t resyncs() const { return m_resyncs; }

private:
    bool m_started = false;
    int m_sample_rate = 0;
    time_point_t m_start{};
    uint64_t m_samples = 0;
    uint64_t m_resyncs = 0;
};

} // namespace quelbar::ndi_rt
