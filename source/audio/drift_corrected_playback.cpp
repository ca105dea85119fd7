#include "audio/drift_corrected_playback.h"

#include "audio/device_buffer2.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace
{
// Slow enough that the ratio never moves audibly (a 20-s critically damped loop after a
// 1-s double low-pass), fast enough to hold the fill against +-1 % of clock difference.
constexpr double k_smoothing_seconds = 1.0;
constexpr double k_loop_seconds = 20.0;
// A host exactly 1 % fast against its sender needs 1.0101 %; some room on top.
constexpr double k_max_correction = 0.015;
// Once a clock difference shows, the correction glides to it within a few seconds at the
// bound: fast enough that even a software clock 1 % off is caught well inside the delay,
// slow enough for the converter: its residue in a tone grows with the speed of the ratio
// (about 90 dB below the tone at 0.005 per second, 95 dB at 0.002).
constexpr double k_max_slew = 0.002;
// The fill is measured between frames, so a short look gives the reference: every second
// spent learning it spends the margin at the clocks' difference before the loop can start
// (2000 ppm: about 100 samples a second; 3 s of settling let it empty at 1024-sample
// frames).
constexpr double k_settle_seconds = 1.0;
// Clocks whose rates differ by this much are corrected at once, before their drift spends
// the dead band (a software clock 1 % off fills 480 samples a second). Far above what a
// sender's pace does while its own loop settles, which a stream on one clock must not take
// for a clock, and above two interfaces 1000 ppm off either way: while the sender's pace
// settles the frames' rate lags its clock by hundreds of ppm, and a loop seeded from it
// runs the buffer low; the fill's own ramp tells those apart well.
constexpr double k_engage_difference = 5000e-6;
// A real-time thread here wakes up to about half a millisecond late without any accident.
constexpr double k_wake_up_jitter_seconds = 0.0005;
// Longer than a busy machine keeps a real-time thread late block after block (the CPUs of
// a virtual machine are taken away for up to tens of milliseconds, several times a
// second), short enough that the latency an accident added is gone at once.
constexpr double k_min_confirm_seconds = 0.1;
// A clock 1 % off empties the smallest delay (two 128-sample frames) in about half a
// second: the rates must be told by then, so that the delay rebuilt after it is the last.
constexpr double k_min_span_seconds = 0.25;
// Later than a frame this much, frames have stopped coming rather than come late: far
// beyond what a network's jitter holds one back.
constexpr double k_late_frame_seconds = 0.02;
// Room for a frame's lateness on top of a frame and a block, in a rebuilt delay.
constexpr double k_rebuild_room_seconds = 0.002;
// Standard errors: a clock difference this many of them from 0 is taken at once, in a jump.
constexpr double k_sure = 10.0;
// A correction this far from the rates' difference takes it at once, when it may jump.
constexpr double k_adopt_gap = 1e-3;
} // namespace

namespace
{
double ratio_of(const drift_corrected_playback_t::format_t& format)
{
    return format.source_rate / std::max(format.host_rate, 1.0);
}
} // namespace

bool drift_corrected_playback_t::same_rate_rule(double source_rate, double host_rate)
{
    return source_rate < 8001.0 || host_rate <= 8000.0 ||
           static_cast<float>(host_rate) / static_cast<float>(source_rate) == 1.0f;
}

int32_t drift_corrected_playback_t::source_block(double source_rate, double host_rate, int32_t host_block)
{
    if (same_rate_rule(source_rate, host_rate) || !(host_rate > 0.0) || !std::isfinite(source_rate))
        return host_block;
    const double most = std::ceil(host_block * source_rate / host_rate * (1.0 + resampler_t::k_max_correction)) + 2.0;
    return static_cast<int32_t>(std::min(most, static_cast<double>(device_buffer2_t::k_max_buffer_size)));
}

double drift_corrected_playback_t::injected_rebuild_interval()
{
    const char* text = std::getenv("QUELBAR_TEST_REBUILD_EVERY_SECONDS");
    const double seconds = text != nullptr ? std::atof(text) : 0.0;
    return std::isfinite(seconds) && seconds > 0.0 ? seconds : 0.0;
}

void drift_corrected_playback_t::prepare(const format_t& format)
{
    // A stream whose rate is not known yet (no frame so far) has nothing to convert.
    if (!(format.source_rate > 0.0) || !(format.host_rate > 0.0) || format.channels < 1)
        return;
    m_converters.offer({format.source_rate, format.host_rate, format.channels, std::max(format.samples, 1),
                        same_rate_rule(format.source_rate, format.host_rate)});
}

const resampler_t& drift_corrected_playback_t::resampler() const
{
    static const resampler_t none;
    return m_resampler != nullptr ? *m_resampler : none;
}

void drift_corrected_playback_t::restart()
{
    m_configured = false;
}

void drift_corrected_playback_t::configure(const format_t& format)
{
    m_format = format;
    m_configured = true;
    m_controller.configure(controller_settings(format));
    m_converting = !same_rate_rule(format.source_rate, format.host_rate);
    m_accidents.configure({.measures_after_read = true});
    m_started_once = false;

    // A step is a block (or frame) off the line, less the jitter of a thread's wake-up,
    // and for long enough that a late block that is made up at once is not one.
    clock_estimator_t::settings_t host;
    host.nominal_rate = std::max(format.host_rate, 1.0);
    host.step_samples = 0.5 * format.samples + k_wake_up_jitter_seconds * host.nominal_rate;
    host.confirm_seconds = std::max(3.0 * format.samples / host.nominal_rate, k_min_confirm_seconds);
    host.min_span_seconds = k_min_span_seconds;
    m_host_clock.configure(host);
    m_host_samples = 0.0;
    clock_estimator_t::settings_t source;
    source.nominal_rate = std::max(format.source_rate, 1.0);
    source.step_samples = 0.5 * format.frame_size + k_wake_up_jitter_seconds * source.nominal_rate;
    // Frames cross threads and a network: their bursts last longer than a host's catch-up.
    source.confirm_seconds = std::max(3.0 * format.frame_size / source.nominal_rate, 3.0 * k_min_confirm_seconds);
    source.min_span_seconds = k_min_span_seconds;
    m_source_clock.configure(source);
}

void drift_corrected_playback_t::start_stream(const device_buffer2_t& buffer)
{
    // A new delay in a new buffer: its fill becomes the reference; the clock difference
    // measured so far still holds for a stream of the same sender.
    m_controller.reset(m_started_once);
    m_started_once = true;
    m_accidents.start(buffer);
    m_source_clock.reset();
}

double drift_corrected_playback_t::measured_difference() const
{
    const clock_estimator_t& source = m_source_clock.clock();
    if (!m_host_clock.measured() || !source.measured())
        return std::numeric_limits<double>::quiet_NaN();
    return source.rate() / m_host_clock.rate() * (m_format.host_rate / m_format.source_rate) - 1.0;
}

double drift_corrected_playback_t::measured_uncertainty() const
{
    const clock_estimator_t& source = m_source_clock.clock();
    return std::hypot(source.rate_uncertainty() / source.rate(), m_host_clock.rate_uncertainty() / m_host_clock.rate());
}

double drift_corrected_playback_t::source_fill(const device_buffer2_t& buffer, int64_t now_ns) const
{
    double fill = buffer.interpolated_fill(now_ns, m_format.source_rate, m_format.frame_size);
    if (m_converting && m_resampler != nullptr)
        fill += m_resampler->held_source_samples();
    return fill;
}

bool drift_corrected_playback_t::follow_accidents(device_buffer2_t& buffer, const format_t& format, int64_t now_ns)
{
    using verdict_t = clock_estimator_t::verdict_t;
    const verdict_t host = m_host_clock.add(static_cast<double>(now_ns) * 1e-9, m_host_samples);
    m_host_samples += format.samples;
    // The frames' clock is the sender's to move: its pace glides, and a step there is a
    // rebuilt delay, which the fill handles. A host that lost a block leaves the buffer
    // that much too full.
    m_source_clock.follow(buffer);
    const double ratio = ratio_of(format);
    // The fill as the measurement after this block's read will count it.
    const double after_block = source_fill(buffer, now_ns) - format.samples * ratio;
    m_accidents.follow(buffer, m_controller, {host, m_host_clock.step() * ratio, m_host_clock.suspect()}, after_block,
                       0.5 * format.samples * ratio, !m_source_clock.clock().suspect());
    // Frames that stopped coming (a sender that died or stalled, a link gone) drain the
    // buffer at the whole rate: no clock does that, and a loop that followed it took a
    // stream on one clock over to the converter before the buffer ran empty.
    int64_t push_ns = 0;
    uint32_t position = 0;
    const double frame_seconds = format.frame_size / std::max(format.source_rate, 1.0);
    const double late_seconds = std::max(2.0 * frame_seconds, frame_seconds + k_late_frame_seconds);
    const bool frames_stopped = buffer.last_push(push_ns, position) && push_ns != 0 &&
                                static_cast<double>(now_ns - push_ns) * 1e-9 > late_seconds;
    return m_host_clock.suspect() || m_source_clock.clock().suspect() || frames_stopped || m_accidents.pending();
}

void drift_corrected_playback_t::adopt_far_clocks(device_buffer2_t& buffer, const format_t& format)
{
    // Clocks that the rates show too far apart for a glide to catch up within the delay
    // (a software clock 1 % off drains the smallest one in half a second) take their
    // difference at once: in the first fraction of a second of a stream, before the loop
    // has started (a pitch a fraction of a semitone off from then on, no dropout). In the
    // break of a rebuilt delay any difference the correction is still far from is taken:
    // the delay would drain again before a glide caught up (two 128-sample frames between
    // cards 2000 ppm apart rebuilt five times while the correction glided to it).
    const double difference = measured_difference();
    if (!std::isfinite(difference) || (std::fabs(difference) < k_engage_difference && !buffer.rebuilding()) ||
        std::fabs(difference) < k_sure * measured_uncertainty() ||
        std::fabs(difference - m_controller.correction()) < k_adopt_gap)
        return;
    m_controller.adopt(difference);
    // The converter takes over from here: a delay rebuilt from now on needs its room.
    if (const double least = converting_least_fill(format); least > buffer.distance())
        buffer.set_rebuild_fill(static_cast<uint32_t>(std::lround(least)));
}

double drift_corrected_playback_t::converting_least_fill(const format_t& format)
{
    // A converter takes its share of every block from the ring whether or not a frame has
    // come in meanwhile: between two clocks the frames' phase walks through the blocks',
    // and a delay rebuilt to two frames left no room for a frame's lateness where frames
    // and blocks are the same size.
    return format.frame_size + format.samples * ratio_of(format) + k_rebuild_room_seconds * format.source_rate;
}

void drift_corrected_playback_t::hold_the_converters_share(const device_buffer2_t& buffer, const format_t& format,
                                                           int64_t now_ns, double direct_fill)
{
    // The converter holds a filter's length of source samples besides the ring's: the
    // delay the loop holds moves up by them, or the loop (and an accident's recentre)
    // would take them out of the ring again, and at small frames empty it. It holds at
    // least what a rebuilt delay leaves after a read, with the converter's own on top.
    const double fill = source_fill(buffer, now_ns);
    const double least =
        fill - buffer.buffered_samples() + converting_least_fill(format) - format.samples * ratio_of(format);
    const double floor = m_controller.settled() ? least - m_controller.reference() : 0.0;
    m_controller.shift(std::max(fill - direct_fill, floor));
}

fill_controller_t::settings_t drift_corrected_playback_t::controller_settings(const format_t& format)
{
    const bool direct = same_rate_rule(format.source_rate, format.host_rate);
    fill_controller_t::settings_t settings;
    settings.sample_rate = std::max(format.source_rate, 1.0);
    settings.max_correction = k_max_correction;
    settings.smoothing_seconds = k_smoothing_seconds;
    settings.settle_seconds = k_settle_seconds;
    settings.loop_seconds = k_loop_seconds;
    settings.max_slew = k_max_slew;
    // On one clock the filtered fill wanders by a few samples (the threads' jitter,
    // averaged): an eighth of a frame or block, 64 samples at least, keeps the direct
    // path bit-exact there. A wider band spends the buffer's margin before the loop
    // starts: at 1024-sample frames half a frame let 2000 ppm of drift empty the buffer.
    // Different rates always convert, so they are corrected from the start.
    const double block_in_source = format.samples * format.source_rate / std::max(format.host_rate, 1.0);
    const double period = std::max(static_cast<double>(format.frame_size), block_in_source);
    settings.dead_band = direct ? std::clamp(period / 8.0, 64.0, 512.0) : 0.0;
    settings.engage_difference = k_engage_difference;
    return settings;
}

void drift_corrected_playback_t::play(device_buffer2_t& buffer, float* const* out, const format_t& format,
                                      int64_t now_ns)
{
    if (!m_configured || format.source_rate != m_format.source_rate || format.host_rate != m_format.host_rate ||
        format.frame_size != m_format.frame_size || format.channels != m_format.channels)
        configure(format); // a block of another length is no new stream: hosts vary them

    // The stream starts with its first frame: the delay played away before it (a stream
    // still connecting, a sender's next frame due up to a frame later) would start it with
    // that much less, by chance, and between two clocks leave the converter no room.
    if (!buffer.source_started())
    {
        for (int32_t c = 0; c < format.channels; ++c)
            std::fill_n(out[c], format.samples, 0.0f);
        return;
    }
    if (m_accidents.new_stream(buffer))
        start_stream(buffer);
    const bool hold = follow_accidents(buffer, format, now_ns);
    // The rates say nothing sure while an accident is still being told from a clock: a
    // host that stopped early in a stream left its fits a fraction of a second of line,
    // and a burst after it read as a clock half a percent off.
    if ((!m_controller.engaged() || buffer.rebuilding()) && !hold)
        adopt_far_clocks(buffer, format);
    if (m_rebuild_every_seconds > 0.0 && buffer.ready() && !buffer.rebuilding())
    {
        m_since_injected_rebuild += format.samples / std::max(format.host_rate, 1.0);
        if (m_since_injected_rebuild >= m_rebuild_every_seconds)
        {
            m_since_injected_rebuild = 0.0;
            buffer.recentre(device_buffer2_t::k_max_buffer_size); // drops every unread sample
        }
    }
    const bool direct_rule = same_rate_rule(format.source_rate, format.host_rate);
    // Converters come ready made (prepare): a take-over needs one that has converted
    // nothing yet, and waits on the direct path until there is one.
    bool take_over = false;
    double direct_fill = 0.0; // what the direct path would have left after this block's read
    if (direct_rule && m_controller.engaged() && !m_converting)
    {
        direct_fill = source_fill(buffer, now_ns) - format.samples;
        m_resampler = m_converters.use(format.source_rate, format.host_rate, format.channels, true);
        take_over = m_resampler != nullptr;
    }
    if (take_over)
    {
        m_converting = true;
        m_resampler->take_over_from_direct();
    }

    if (m_converting)
    {
        m_resampler = m_converters.use(format.source_rate, format.host_rate, format.channels, false);
        if (m_resampler != nullptr)
            m_resampler->process(buffer, out, format.source_rate, format.host_rate, format.channels, format.samples,
                                 m_controller.correction());
        else
            for (int32_t c = 0; c < format.channels; ++c)
                std::fill_n(out[c], format.samples, 0.0f);
        if (take_over)
            hold_the_converters_share(buffer, format, now_ns, direct_fill);
    }
    else
    {
        buffer.pull(out, format.samples, format.channels);
        m_resampler = m_converters.use(format.source_rate, format.host_rate, format.channels, false);
        if (m_resampler != nullptr)
            m_resampler->remember_direct(out, format.channels, format.samples);
    }

    // A rebuilding buffer is not running, and an accident not yet told from a clock says
    // nothing of the clocks: nothing to hold until it plays again.
    if (buffer.rebuilding() || !buffer.ready() || hold)
        return;
    m_controller.set_measured_difference(measured_difference(), measured_uncertainty());
    const double fill = source_fill(buffer, now_ns);
    // Measured after the block's read, counting what the converter holds; a rebuild ends
    // at the first read after the frame that completes it, on average half the shorter
    // of a frame and a block later.
    const double read = format.samples * ratio_of(format);
    const double held = m_converting && m_resampler != nullptr ? m_resampler->held_source_samples() : 0.0;
    const double landing = held - read + 0.5 * std::min<double>(format.frame_size, read);
    const double least = m_converting ? converting_least_fill(format) : 0.0;
    m_accidents.measured(buffer, m_controller, fill, 0.5 * std::max<double>(format.frame_size, read), landing, least);
    m_controller.update(fill, format.samples / std::max(format.host_rate, 1.0));
}
