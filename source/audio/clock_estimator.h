#pragma once

#include <array>
#include <cstddef>

// Measures the rate of a sample clock from when its samples show up: each event says that
// `position` samples had passed at `time` (seconds on the machine's steady clock): a host's
// audio callback with the samples it has asked for so far, or a frame's arrival with the
// samples received so far. Two ends measured against the same machine clock give their
// clock difference as the ratio of their rates, whatever their buffers did.
//
// The rate is a least-squares line through the events, weighted over tens of seconds. An
// accident is told apart from a clock: an event that lies further off the line than jitter
// explains is set aside; when every event for `confirm_seconds` lies off it the same way
// (a lost block, a pause, frames lost on the network, none of them made up afterwards),
// the clock has stepped: the step is reported once and the line goes on from there at the
// same slope. Late events that are made up (a late callback followed by quick ones, a
// burst of frames after a network hiccup) come back to the line and move nothing.
class clock_estimator_t
{
public:
    struct settings_t
    {
        double nominal_rate = 48000.0; // samples per second
        double window_seconds = 20.0;  // the events' weight halves about every 14 s
        double step_samples = 256.0;   // off the line by more than this is not jitter
        double confirm_seconds = 0.03; // off the line this long is a step
        // The rate is the nominal one until the events span this long.
        double min_span_seconds = 1.0;
        double max_deviation = 0.02; // the rate stays within this fraction of the nominal one
    };

    enum class verdict_t
    {
        steady,  // on the line: part of the fit
        suspect, // off the line, not (yet) for long: set aside
        step,    // off the line for good: the clock stepped by step() samples
    };

    void configure(const settings_t& settings);
    // Forgets every event.
    void reset();

    verdict_t add(double time, double position);

    // Samples per second.
    double rate() const;
    // Whether the rate is measured (the events span long enough) rather than nominal.
    bool measured() const;
    // The standard error of the measured rate, samples per second (infinite before it is
    // measured): the events' jitter over their span.
    double rate_uncertainty() const;
    // The last step: samples the clock fell behind its line (positive: a late clock, as
    // a lost block leaves it; negative: samples came early).
    double step() const { return m_step; }
    bool suspect() const { return m_suspect; }

private:
    // Events since a step, each line through them sharing the one slope. Times and
    // positions relative to the segment's first event keep the sums precise.
    struct segment_t
    {
        double time0 = 0.0, position0 = 0.0;
        double weight = 0.0, t = 0.0, p = 0.0, tt = 0.0, tp = 0.0, pp = 0.0;
    };
    // The segments' own spreads, pooled: sums of squares about each segment's means.
    struct spread_t
    {
        double tt = 0.0, tp = 0.0, pp = 0.0, weight = 0.0;
    };
    spread_t pooled_spread() const;
    static constexpr size_t k_segments = 4;

    segment_t& current() { return m_segments[m_current]; }
    void start_segment(double time, double position);
    void decay(double elapsed);
    double expected_position(double time) const;
    // The least-squares slope of events spanning at least `min_span` seconds; 0 before.
    double fitted_slope(double min_span) const;
    double predicting_slope() const;

    settings_t m_settings;
    std::array<segment_t, k_segments> m_segments{};
    size_t m_current = 0;
    size_t m_used = 0;
    double m_last_time = 0.0;
    bool m_suspect = false;
    double m_suspect_since = 0.0;
    double m_nearest = 0.0; // the suspect events' residual nearest to the line
    double m_step = 0.0;
};
