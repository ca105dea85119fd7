#pragma once

#include "audio/accident_follower.h"
#include "audio/fill_controller.h"
#include "audio/producer_clock.h"

#include <cstdint>

class device_buffer2_t;

// The pace of a stream sent in frames from a device buffer that a host's audio callback
// fills: holds the buffer's fill at the delay it started with, so that the host's audio
// clock, not this machine's, sets the pace. A host that loses a block or pauses costs the
// samples it missed, not latency, and the pace found so far is kept.
class send_pace_t
{
public:
    send_pace_t(double sample_rate, int32_t frame_size);

    // Once before each frame is read from the buffer, at `now_ns` on the clock of the
    // buffer's push times, with the buffer's format settled (its lock held): how much
    // sooner (positive) or later than its nominal period the next frame should leave.
    double correction(device_buffer2_t& buffer, int64_t now_ns);

    const fill_controller_t& controller() const { return m_pacing; }
    // Moves of the delay after accidents, since the stream started.
    uint32_t recentres() const { return m_accidents.recentres(); }

private:
    // A new configuration of the buffer: a new stream from the host.
    void start_stream(const device_buffer2_t& buffer);
    // Watches the host's clock for steps and moves the delay back after an accident;
    // returns whether the pace should stay as it is (an accident is unresolved).
    bool follow_accidents(device_buffer2_t& buffer, int64_t now_ns);

    const double m_sample_rate;
    const int32_t m_frame_size;
    fill_controller_t m_pacing;
    producer_clock_t m_host_clock; // the host's blocks, by the time of each push
    accident_follower_t m_accidents;
    int64_t m_last_measurement_ns = 0;
    bool m_started_once = false;   // a stream came before this one
    int64_t m_stream_start_ns = 0; // the stream's first measurement
    double m_paced_seconds = 0.0;  // the correction integrated over the stream's time
};
