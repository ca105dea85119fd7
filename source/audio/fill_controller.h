#pragma once

#include <cstdint>
#include <limits>

// Holds the fill of a delay ring steady while its producer and its consumer run on
// different clocks. Audio interfaces (and software clocks) are tens to thousands of ppm
// apart: left alone, the ring slowly empties (dropouts) or overflows (jumps).
//
// The consumer measures the fill once per block or frame and asks for a correction: the
// fraction by which it should consume faster (positive) or slower (negative) than its
// nominal rate. The fill is first low-passed, so block- and frame-sized jitter is not
// chased; a proportional-integral loop then steers the filtered error back to the
// reference. The integral term ends up as the clock difference itself.
//
// The reference is learned: the mean fill over the settling time after a reset (its
// first third left out), so that the delay the buffer had when it started playing is the
// one it keeps.
//
// A dead band keeps the correction at exactly 0 until the filtered error leaves it, so
// that a producer and a consumer on one clock never see any correction at all; once
// engaged, the loop starts from the clock difference it measured while waiting, holds
// the fill where it left the band, and brings it back to the reference slowly.
class fill_controller_t
{
public:
    struct settings_t
    {
        double sample_rate = 48000.0;   // of the samples the fill counts
        double dead_band = 0.0;         // samples; 0: always engaged
        double max_correction = 0.01;   // +-1 %: every real interface, and software clocks
        double smoothing_seconds = 1.0; // time constant of the fill's low-pass
        // After a reset the reference is the mean fill over this time, its first third
        // left out; the loop starts from then on.
        double settle_seconds = 3.0;
        double loop_seconds = 5.0; // 1 / natural frequency of the loop (critically damped)
        double max_slew = 1e-3;    // per second: the correction glides, it never jumps
        // Per second squared: the glide itself starts and ends softly. A converter whose
        // ratio changes its speed abruptly bends a tone's pitch audibly.
        double max_acceleration = 1e-3;
        // After the dead band: the fill walks back to the reference at most this fraction
        // of the rate faster or slower than the clocks' difference, so the way back is a
        // slow glide rather than a kick of the whole dead band.
        double max_return = 1e-3;
        // A measured clock difference this large engages the loop before the fill leaves
        // the dead band (infinite: only the fill does).
        double engage_difference = std::numeric_limits<double>::infinity();
    };

    void configure(const settings_t& settings);
    // Forgets the reference (learned again after the settling time). `keep_rate` keeps
    // the clock difference measured so far, and whether the loop was engaged: after a
    // stall or an outage the two clocks are still as far apart as before.
    void reset(bool keep_rate);
    // After the delay was moved back to the reference (an accident recentred it): the
    // fill it landed at becomes the reference when it is within `most` samples of the
    // reference learnt after the reset, so that what the move could not place exactly
    // moves neither the pace nor the ratio, and many moves cannot walk the delay away.
    // The clock difference, the engagement and the correction stay as they are.
    void rebase(double fill, double most);

    // Takes `difference` as the clock difference and the correction at once, engaged, with
    // no glide: for a caller whose stream breaks off anyway (a rebuilt delay), when the
    // rates show clocks too far apart for the glide to catch up within the delay.
    void adopt(double difference);

    // The fill's measure moved by `samples` with nothing played: the reference, the held
    // point and the filters move with it.
    void shift(double samples);

    // One measurement: the fill in samples, `elapsed` seconds after the previous one.
    // Returns the correction, within +-max_correction.
    double update(double fill, double elapsed);

    // The clock difference measured from the two clocks' rates, NaN while there is none:
    // the loop starts from it when it engages, not from how far the fill has moved (a
    // step in the fill would read as a clock difference).
    // `uncertainty`: its standard error.
    void set_measured_difference(double difference, double uncertainty)
    {
        m_measured = difference;
        m_measured_uncertainty = uncertainty;
    }

    double correction() const { return m_correction; }
    // Where the loop holds the fill now: the reference, or the point it glides back from.
    double target() const { return m_reference + m_offset; }
    bool engaged() const { return m_engaged; }
    bool settled() const { return m_settled; }
    double reference() const { return m_reference; }
    // The reference learnt after the last reset, before any rebase.
    double learnt_reference() const { return m_learnt_reference; }
    // Where a rebuilt delay lands the fill: the delay learnt at the start (plus the glide
    // the loop is on), not where the last landing was taken as the reference, so that
    // many rebuilds cannot walk the delay.
    double rebuild_aim() const { return m_learnt_reference + m_offset; }
    // Filtered fill minus the reference (0 before settling).
    double error() const { return m_settled ? m_filtered - m_reference : 0.0; }
    // The integral term: the clock difference the loop has found.
    double rate_estimate() const { return m_integral; }

private:
    double clamp_correction(double value) const;
    void glide_towards(double target, double elapsed);
    // The engaged loop's turn: `error` is the filtered fill off the reference.
    void steer(double error, double elapsed);

    settings_t m_settings;
    double m_filtered = 0.0;
    double m_filtered2 = 0.0;
    bool m_primed = false;      // the filters hold a value
    double m_since_reset = 0.0; // seconds
    bool m_settled = false;
    double m_settle_sum = 0.0; // fill x seconds over the settling time's later part
    double m_settle_seconds = 0.0;
    double m_reference = 0.0;
    double m_learnt_reference = 0.0; // the one learnt after the reset: rebases stay near it
    double m_waiting = 0.0;          // seconds settled but not engaged
    bool m_engaged = false;
    double m_integral = 0.0;
    double m_correction = 0.0;
    double m_offset = 0.0;   // samples: where the loop holds the fill, off the reference
    double m_return = 0.0;   // the correction that moves the fill with the held point
    double m_trim = 0.0;     // the fill's trim on top of the rates' difference
    bool m_trusting = false; // the rates gave the clock difference at the last update
    bool m_lagging = false;  // the glide could not keep up with the loop at the last update
    double m_slope = 0.0;    // of the correction, per second
    double m_measured = std::numeric_limits<double>::quiet_NaN();
    double m_measured_uncertainty = std::numeric_limits<double>::infinity();
};
