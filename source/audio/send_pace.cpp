#include "audio/send_pace.h"

#include "audio/device_buffer2.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// A host clock this far off is taken at once, when the rates tell it this many standard
// errors from 0. The pace moves no audio, but a receiver follows the frames' rate: set at
// once, it is a step the receiver takes at the start; glided to over seconds, a ramp the
// receiver's fit of the rates lags (at 5000 ppm, by more than its fill may trim). Sound
// cards (up to about 1000 ppm) are well below it and glide as before.
constexpr double k_far_difference = 2000e-6;
constexpr double k_sure = 10.0;
} // namespace

send_pace_t::send_pace_t(double sample_rate, int32_t frame_size)
    : m_sample_rate(std::max(sample_rate, 1.0)), m_frame_size(std::max(frame_size, 1))
{
    fill_controller_t::settings_t pacing;
    pacing.sample_rate = m_sample_rate;
    pacing.smoothing_seconds = 0.5;
    pacing.settle_seconds = 1.5;
    pacing.loop_seconds = 5.0;
    // A host exactly 1 % off needs 1.0101 %; some room on top.
    pacing.max_correction = 0.015;
    m_pacing.configure(pacing);
}

void send_pace_t::start_stream(const device_buffer2_t& buffer)
{
    const double block = std::max(buffer.source_block(), 1);
    clock_estimator_t::settings_t host;
    host.nominal_rate = m_sample_rate;
    // A lost block is a block off the line; a thread's wake-up, half a millisecond.
    host.step_samples = 0.5 * block + 0.0005 * m_sample_rate;
    // Longer than a busy machine keeps a real-time thread late block after block.
    host.confirm_seconds = std::max(3.0 * block / m_sample_rate, 0.1);
    // A host 1 % off empties or fills the smallest delay in about half a second.
    host.min_span_seconds = 0.25;
    m_host_clock.configure(host);
    // Its fill becomes the reference; the clock difference found so far still holds.
    m_pacing.reset(m_started_once);
    m_started_once = true;
    m_accidents.start(buffer);
    m_stream_start_ns = 0;
    m_paced_seconds = 0.0;
}

bool send_pace_t::follow_accidents(device_buffer2_t& buffer, int64_t now_ns)
{
    if (m_accidents.new_stream(buffer))
        start_stream(buffer);
    // A host that lost a block leaves the buffer that much emptier: silence makes it up,
    // where the host's own audio already broke off.
    const clock_estimator_t::verdict_t verdict = m_host_clock.follow(buffer);
    const clock_estimator_t& host = m_host_clock.clock();
    const double fill = buffer.interpolated_fill(now_ns, m_sample_rate, buffer.source_block());
    m_accidents.follow(buffer, m_pacing, {verdict, -host.step(), host.suspect()}, fill, 0.5 * buffer.source_block());
    return host.suspect();
}

double send_pace_t::correction(device_buffer2_t& buffer, int64_t now_ns)
{
    if (!buffer.ready())
        return m_pacing.correction();
    const double elapsed =
        m_last_measurement_ns != 0 ? static_cast<double>(now_ns - m_last_measurement_ns) * 1e-9 : 0.0;
    m_last_measurement_ns = now_ns;
    // While the host does not call the audio callback the buffer waits for its delay to
    // fill again, and an accident not yet told from a clock says nothing of the clocks:
    // the stream goes on at the pace found so far.
    if (follow_accidents(buffer, now_ns) || buffer.rebuilding())
        return m_pacing.correction();
    const clock_estimator_t& host = m_host_clock.clock();
    const double difference =
        host.measured() ? host.rate() / m_sample_rate - 1.0 : std::numeric_limits<double>::quiet_NaN();
    const double uncertainty = host.rate_uncertainty() / m_sample_rate;
    m_pacing.set_measured_difference(difference, uncertainty);
    const int32_t block = buffer.source_block();
    const double fill = buffer.interpolated_fill(now_ns, m_sample_rate, block);
    if (m_stream_start_ns == 0)
        m_stream_start_ns = now_ns;
    // A host clock that the rates show too far off for a glide to catch up within the
    // delay (a software clock 1 % off) sets the pace at once, before the loop has learnt
    // its reference: the pace moves only when frames leave, never the audio in them.
    if (!m_pacing.settled() && std::isfinite(difference) && std::fabs(difference) >= k_far_difference &&
        std::fabs(difference) >= k_sure * uncertainty &&
        std::fabs(difference - m_pacing.correction()) >= k_far_difference / 5.0)
    {
        // What the pace drained from the delay (or piled onto it) until then, by the
        // rates, goes back at once, and the reference is learnt from there: a delay
        // learnt a block short would leave the host's late blocks no margin for the
        // whole stream.
        const double seconds = static_cast<double>(now_ns - m_stream_start_ns) * 1e-9;
        const double drift = (difference * seconds - m_paced_seconds) * m_sample_rate;
        m_pacing.adopt(difference);
        if (std::fabs(drift) > 0.25 * block)
            buffer.recentre(static_cast<int32_t>(std::lround(drift)));
        m_pacing.reset(true);
    }
    // Measured before the frame's read; a rebuild ends at the first read after the host's
    // block that completes it, on average half the shorter of a block and a frame later.
    const double landing = 0.5 * std::min(block, m_frame_size);
    m_accidents.measured(buffer, m_pacing, fill, 0.5 * std::max(block, m_frame_size), landing);
    m_paced_seconds += m_pacing.correction() * elapsed;
    return m_pacing.update(fill, elapsed);
}
