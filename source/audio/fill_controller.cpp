#include "audio/fill_controller.h"

#include <algorithm>
#include <cmath>

namespace
{
// Standard errors: a measured clock difference this many of them from 0 is no jitter.
constexpr double k_sure = 4.0;
// The correction lags what the loop asks when its glide is still further from it than
// it glides in this time.
constexpr double k_lagging_seconds = 0.25;
// Rates known this well (standard error, as a fraction) give the clock difference.
constexpr double k_trusted_uncertainty = 5e-5;
// What the fill may trim off the rates' difference: more than a settling sender's pace
// lags its fit (up to about 500 ppm when it glides to 2000 ppm).
constexpr double k_max_trim = 1e-3;
} // namespace

void fill_controller_t::configure(const settings_t& settings)
{
    m_settings = settings;
    m_engaged = false;
    m_integral = 0.0;
    reset(false);
}

void fill_controller_t::reset(bool keep_rate)
{
    m_primed = false;
    m_since_reset = 0.0;
    m_settled = false;
    m_reference = 0.0;
    m_settle_sum = 0.0;
    m_settle_seconds = 0.0;
    m_waiting = 0.0;
    m_offset = 0.0;
    m_return = 0.0;
    m_slope = 0.0;
    m_lagging = false;
    if (!keep_rate)
    {
        m_engaged = m_settings.dead_band <= 0.0;
        m_integral = 0.0;
        m_trim = 0.0;
        m_trusting = false;
    }
    m_correction = m_engaged ? clamp_correction(m_integral) : 0.0;
}

void fill_controller_t::rebase(double fill, double most)
{
    if (!m_settled || !std::isfinite(fill) || std::fabs(fill - m_learnt_reference) > most)
        return;
    m_reference = fill;
    m_offset = 0.0;
    m_return = 0.0;
    m_filtered = m_filtered2 = fill;
}

void fill_controller_t::adopt(double difference)
{
    if (!std::isfinite(difference))
        return;
    m_engaged = true;
    m_integral = m_correction = clamp_correction(difference);
    m_trim = 0.0;
    m_slope = 0.0;
}

void fill_controller_t::shift(double samples)
{
    if (!std::isfinite(samples))
        return;
    m_reference += samples;
    m_learnt_reference += samples;
    m_filtered += samples;
    m_filtered2 += samples;
    m_settle_sum += samples * m_settle_seconds;
}

double fill_controller_t::clamp_correction(double value) const
{
    return std::clamp(value, -m_settings.max_correction, m_settings.max_correction);
}

double fill_controller_t::update(double fill, double elapsed)
{
    if (!std::isfinite(fill) || !(elapsed > 0.0))
        return m_correction;
    elapsed = std::min(elapsed, 1.0); // a stalled consumer does not make one step huge

    // Two first-order low-passes in a row: the fill's sawtooth (blocks against frames)
    // and the threads' wake-up jitter fall away long before they reach the loop.
    const double alpha = 1.0 - std::exp(-elapsed / m_settings.smoothing_seconds);
    if (!m_primed)
    {
        m_filtered = m_filtered2 = fill;
        m_primed = true;
    }
    m_filtered += alpha * (fill - m_filtered);
    m_filtered2 += alpha * (m_filtered - m_filtered2);

    m_since_reset += elapsed;
    if (!m_settled)
    {
        // The first measurements after a start are transitional (the buffer has just
        // filled, the first frames' phase against the blocks is arbitrary): the
        // reference is the plain mean of the fill over the rest of the settling time,
        // and the filters restart from it, so no trace of the start remains in them.
        if (m_since_reset > m_settings.settle_seconds / 3.0)
        {
            m_settle_sum += fill * elapsed;
            m_settle_seconds += elapsed;
        }
        if (m_since_reset < m_settings.settle_seconds)
            return m_correction;
        m_settled = true;
        m_reference = m_settle_seconds > 0.0 ? m_settle_sum / m_settle_seconds : m_filtered2;
        m_learnt_reference = m_reference;
        m_filtered = m_filtered2 = m_reference;
        m_waiting = 0.0;
    }

    const double error = m_filtered2 - m_reference; // samples; positive: too full
    const double rate = m_settings.sample_rate;
    if (!m_engaged)
    {
        m_waiting += elapsed;
        // Watched through the first low-pass alone: the second one's lag would let the
        // drift spend another smoothing time of the buffer's margin before the loop
        // starts. On one clock its jitter still stays far inside the band.
        const double early_error = m_filtered - m_reference;
        // Clocks that the rates already show apart need not spend the band's margin first.
        const bool clocks_apart = std::isfinite(m_measured) && std::fabs(m_measured) >= m_settings.engage_difference &&
                                  std::fabs(m_measured) >= k_sure * m_measured_uncertainty;
        if (std::fabs(early_error) <= m_settings.dead_band && !clocks_apart)
            return m_correction;
        // The error grew at the clock difference while the loop waited: start from it.
        // The low-pass has followed that ramp from the reference, the mean fill a third
        // of the settling time before the wait: seen through it, the ramp has grown for
        // `ramp_seconds` (a low-passed ramp lags it by the time constant).
        const double tau = m_settings.smoothing_seconds;
        const double lead = m_settings.settle_seconds / 3.0;
        const double ramp_seconds = m_waiting + (lead - tau) * (1.0 - std::exp(-m_waiting / tau));
        // Clocks far apart start from their rates. Otherwise the fill's own ramp tells the
        // difference now (accidents are moved back before the fill leaves the band): the
        // rates, fitted over tens of seconds, still lag a sender whose pace is settling.
        m_integral = clocks_apart ? clamp_correction(m_measured)
                                  : clamp_correction(early_error / (rate * std::max(ramp_seconds, lead)));
        m_engaged = true;
        m_offset = error;
    }
    steer(error, elapsed);
    return m_correction;
}

void fill_controller_t::steer(double error, double elapsed)
{
    const double omega = 1.0 / m_settings.loop_seconds;
    const double rate = m_settings.sample_rate;
    // Critically damped: fill' = rate x (clock difference - correction).
    const double kp = 2.0 * omega / rate;
    const double ki = omega * omega / rate;
    // While the correction still glides to what the loop asks, the fill runs off by what
    // the glide has not caught up yet with the clock difference: that is no clock
    // difference. The held point goes with that run-off meanwhile and comes back slowly
    // once the glide has arrived; integrated instead, it overshot the clocks' difference
    // by the whole excursion (a clock 1 % off wound the integral up by 600 ppm, and the
    // fill ran dry a minute later).
    const bool lagging = m_lagging;
    if (lagging)
        m_offset += rate * (m_integral - m_correction) * elapsed;
    // The held point comes back to the reference softly, at most at the return speed, and
    // the correction carries the speed of that return itself: left to the integral, the
    // speed stayed in it as a clock difference once the return was over, and the fill
    // overshot the reference by as much.
    const double step = std::min(m_settings.max_return * rate, std::fabs(m_offset) / m_settings.loop_seconds) * elapsed;
    const double held = m_offset;
    m_offset = std::clamp(0.0, m_offset - step, m_offset + step);
    m_return = (held - m_offset) / (rate * elapsed);
    error -= m_offset;

    // The clocks' difference is the rates' once they are measured well: a step in the
    // fill cannot move it. The fill's error only trims what remains (a sender whose pace
    // still settles lags its rate's fit), slowly and within a bound.
    const bool trusted = std::isfinite(m_measured) && m_measured_uncertainty <= k_trusted_uncertainty;
    if (trusted && !m_trusting)
        m_trim = 0.0; // the glide takes the correction from the fill's estimate to the rates'
    m_trusting = trusted;
    if (!lagging && trusted)
        m_trim = std::clamp(m_trim + ki * error * elapsed, -k_max_trim, k_max_trim);
    else if (!lagging)
        m_integral = clamp_correction(m_integral + ki * error * elapsed);
    if (trusted)
        m_integral = clamp_correction(m_measured + m_trim);
    const double target = clamp_correction(m_integral + kp * error + m_return);
    glide_towards(target, elapsed);
    m_lagging = std::fabs(target - m_correction) > m_settings.max_slew * k_lagging_seconds;
}

void fill_controller_t::glide_towards(double target, double elapsed)
{
    // The fastest approach that can still stop at the target without overshooting it,
    // at bounded speed and bounded acceleration.
    const double distance = target - m_correction;
    const double accel = m_settings.max_acceleration;
    const double stopping = std::sqrt(2.0 * accel * std::fabs(distance));
    const double wanted = std::copysign(std::min(m_settings.max_slew, stopping), distance);
    m_slope = std::clamp(wanted, m_slope - accel * elapsed, m_slope + accel * elapsed);
    const double step = m_slope * elapsed;
    // Arrived (or about to pass it): stop there.
    if (std::fabs(step) >= std::fabs(distance) && (distance == 0.0 || (step > 0) == (distance > 0)))
    {
        m_correction = target;
        m_slope = 0.0;
        return;
    }
    m_correction = clamp_correction(m_correction + step);
}
