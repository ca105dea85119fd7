#include "audio/clock_estimator.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// A segment's origin follows its events, so that hours into a stream the sums still hold
// their precision.
constexpr double k_rebase_seconds = 60.0;
constexpr double k_predicting_span_seconds = 0.1;
} // namespace

void clock_estimator_t::configure(const settings_t& settings)
{
    m_settings = settings;
    reset();
}

void clock_estimator_t::reset()
{
    m_segments = {};
    m_current = 0;
    m_used = 0;
    m_last_time = 0.0;
    m_suspect = false;
    m_nearest = 0.0;
    m_step = 0.0;
}

void clock_estimator_t::start_segment(double time, double position)
{
    if (m_used == 0)
        m_current = 0;
    else
        m_current = (m_current + 1) % k_segments; // the oldest goes when all are in use
    m_used = std::min(m_used + 1, k_segments);
    current() = segment_t{time, position};
}

void clock_estimator_t::decay(double elapsed)
{
    const double factor = std::exp(-std::max(elapsed, 0.0) / m_settings.window_seconds);
    for (size_t i = 0; i < m_used; ++i)
    {
        segment_t& s = m_segments[i];
        s.weight *= factor;
        s.t *= factor;
        s.p *= factor;
        s.tt *= factor;
        s.tp *= factor;
        s.pp *= factor;
    }
}

clock_estimator_t::spread_t clock_estimator_t::pooled_spread() const
{
    // Each segment's own spread only: a step between segments moves no slope.
    spread_t pooled;
    for (size_t i = 0; i < m_used; ++i)
    {
        const segment_t& s = m_segments[i];
        if (s.weight <= 0.0)
            continue;
        pooled.tt += s.tt - s.t * s.t / s.weight;
        pooled.tp += s.tp - s.t * s.p / s.weight;
        pooled.pp += s.pp - s.p * s.p / s.weight;
        pooled.weight += s.weight;
    }
    return pooled;
}

double clock_estimator_t::fitted_slope(double min_span) const
{
    const spread_t s = pooled_spread();
    // Events spread evenly over a span L have a variance of L^2 / 12.
    if (s.weight <= 0.0 || s.tt <= 0.0 || 12.0 * s.tt / s.weight < min_span * min_span)
        return 0.0;
    return s.tp / s.tt;
}

double clock_estimator_t::rate_uncertainty() const
{
    const double slope = fitted_slope(m_settings.min_span_seconds);
    const spread_t s = pooled_spread();
    const double freedom = s.weight - 2.0 * static_cast<double>(m_used);
    if (slope == 0.0 || freedom <= 0.0)
        return std::numeric_limits<double>::infinity();
    const double residual = std::max(s.pp - slope * s.tp, 0.0);
    return std::sqrt(residual / freedom / s.tt);
}

double clock_estimator_t::rate() const
{
    const double nominal = m_settings.nominal_rate;
    const double fitted = fitted_slope(m_settings.min_span_seconds);
    if (fitted == 0.0)
        return nominal;
    const double deviation = m_settings.max_deviation * nominal;
    return std::clamp(fitted, nominal - deviation, nominal + deviation);
}

bool clock_estimator_t::measured() const
{
    return fitted_slope(m_settings.min_span_seconds) != 0.0;
}

double clock_estimator_t::predicting_slope() const
{
    // Where events are to be judged before the rate is measured, the line of the first
    // tenth of a second already beats the nominal rate: a clock 1 % off would otherwise
    // leave it by a few hundred samples within the first second, and read as a step.
    const double fitted = fitted_slope(k_predicting_span_seconds);
    return fitted != 0.0 ? fitted : m_settings.nominal_rate;
}

double clock_estimator_t::expected_position(double time) const
{
    const segment_t& s = m_segments[m_current];
    if (s.weight <= 0.0)
        return s.position0 + predicting_slope() * (time - s.time0);
    return s.position0 + s.p / s.weight + predicting_slope() * ((time - s.time0) - s.t / s.weight);
}

clock_estimator_t::verdict_t clock_estimator_t::add(double time, double position)
{
    if (!std::isfinite(time) || !std::isfinite(position))
        return verdict_t::suspect;
    verdict_t verdict = verdict_t::steady;
    if (m_used == 0)
        start_segment(time, position);
    else
    {
        decay(time - m_last_time);
        const double residual = expected_position(time) - position;
        if (std::fabs(residual) > m_settings.step_samples)
        {
            if (!m_suspect || (residual > 0.0) != (m_nearest > 0.0))
            {
                m_suspect = true;
                m_suspect_since = time;
                m_nearest = residual;
            }
            else if (std::fabs(residual) < std::fabs(m_nearest))
                m_nearest = residual; // late events are only ever later: the least late tells the step
            if (time - m_suspect_since < m_settings.confirm_seconds)
            {
                m_last_time = time;
                return verdict_t::suspect;
            }
            m_step = m_nearest;
            m_suspect = false;
            start_segment(time, expected_position(time) - m_step);
            verdict = verdict_t::step;
        }
        else
            m_suspect = false;
    }
    m_last_time = time;

    segment_t& s = current();
    if (time - s.time0 > k_rebase_seconds && s.weight > 0.0)
    {
        // Move the origin to the events' mean: the sums about it are what the fit uses.
        const double dt = s.t / s.weight, dp = s.p / s.weight;
        s.tt -= 2.0 * dt * s.t - s.weight * dt * dt;
        s.tp -= dt * s.p + dp * s.t - s.weight * dt * dp;
        s.pp -= 2.0 * dp * s.p - s.weight * dp * dp;
        s.t = 0.0;
        s.p = 0.0;
        s.time0 += dt;
        s.position0 += dp;
    }
    const double x = time - s.time0, y = position - s.position0;
    s.weight += 1.0;
    s.t += x;
    s.p += y;
    s.tt += x * x;
    s.tp += x * y;
    s.pp += y * y;
    return verdict;
}
