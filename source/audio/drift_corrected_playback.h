#pragma once

#include "audio/accident_follower.h"
#include "audio/clock_estimator.h"
#include "audio/converter_handover.h"
#include "audio/fill_controller.h"
#include "audio/producer_clock.h"
#include "audio/resampler.h"

#include <cstdint>

class device_buffer2_t;

// Plays a device buffer into host blocks at the host's rate while the buffer is filled on
// another machine's clock. The fill is measured after every block and a fill controller
// turns its drift into a small correction of the conversion ratio, so the delay stays
// where it started, for hours.
//
// Source and host at the same nominal rate play directly (bit-exact) while the fill stays
// inside the controller's dead band: one clock at both ends never leaves it. When a real
// clock difference pushes the fill out, the converter takes over from the direct path
// without a seam and corrects from then on. Different nominal rates always convert.
class drift_corrected_playback_t
{
public:
    struct format_t
    {
        double source_rate = 0.0;
        double host_rate = 0.0;
        int32_t frame_size = 0; // samples per frame the producer writes
        int32_t channels = 0;
        int32_t samples = 0; // host block
    };

    // Off the audio thread, whenever the format may have changed: makes the converter a
    // stream of this format needs (format.samples: the largest block the host announced)
    // and hands it to the audio thread. Until it is there, play() converts nothing: a
    // converting format plays silence, the direct path goes on without taking over.
    void prepare(const format_t& format);

    // One host block into `out` (format.channels pointers of format.samples floats).
    // `now_ns`: the steady clock at this block, the clock of the buffer's push times.
    void play(device_buffer2_t& buffer, float* const* out, const format_t& format, int64_t now_ns);
    // A new stream: the controller and the path start over.
    void restart();

    // The receiver's rule: below 8 kHz, or when the two rates are equal, the direct path.
    static bool same_rate_rule(double source_rate, double host_rate);
    // The most source samples one host block takes from the buffer: a converting
    // receiver reads the source's share of the block, not the block, and its buffer must
    // be sized for that.
    static int32_t source_block(double source_rate, double host_rate, int32_t host_block);

    // How the fill of a stream of this format is held.
    static fill_controller_t::settings_t controller_settings(const format_t& format);

    const fill_controller_t& controller() const { return m_controller; }
    // Moves of the delay after accidents, since the stream started.
    uint32_t recentres() const { return m_accidents.recentres(); }
    // The clock difference the two clocks' rates give (NaN until both are measured).
    double measured_difference() const;
    // Its standard error.
    double measured_uncertainty() const;
    bool converting() const { return m_converting; }
    const resampler_t& resampler() const;

private:
    void configure(const format_t& format);
    void start_stream(const device_buffer2_t& buffer);
    // Watches both clocks for steps and moves the delay back after an accident; returns
    // whether the loop should skip this block's measurement (an accident is unresolved).
    bool follow_accidents(device_buffer2_t& buffer, const format_t& format, int64_t now_ns);
    double source_fill(const device_buffer2_t& buffer, int64_t now_ns) const;
    void adopt_far_clocks(device_buffer2_t& buffer, const format_t& format);
    // The fewest unread samples a delay rebuilt on the converting path waits for.
    static double converting_least_fill(const format_t& format);
    // After the converter took over from the direct path: the fill it holds is delay too.
    void hold_the_converters_share(const device_buffer2_t& buffer, const format_t& format, int64_t now_ns,
                                   double direct_fill);

    converter_handover_t m_converters;
    resampler_t* m_resampler = nullptr; // this block's, from m_converters; none until prepared
    fill_controller_t m_controller;
    format_t m_format;
    bool m_configured = false;
    bool m_converting = false;
    bool m_started_once = false;     // a stream played since the format was set
    clock_estimator_t m_host_clock;  // host samples asked for, by the time of each block
    producer_clock_t m_source_clock; // source samples pushed, by the time of each push
    double m_host_samples = 0.0;
    accident_follower_t m_accidents;
    // A fault for the tests to catch: with QUELBAR_TEST_REBUILD_EVERY_SECONDS set, the
    // buffer is emptied that often and rebuilds its delay. Read once, off the audio thread.
    const double m_rebuild_every_seconds = injected_rebuild_interval();
    double m_since_injected_rebuild = 0.0;
    static double injected_rebuild_interval();
};
