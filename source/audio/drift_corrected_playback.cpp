#include "audio/drift_corrected_playback.h"

#include "audio/device_buffer2.h"

#include <algorithm>
#include <cmath>

namespace
{
// Slow enough that the ratio never moves audibly (a 20-s critically damped loop after a
// 1-s double low-pass), fast enough to hold the fill against +-1 % of clock difference.
constexpr double k_smoothing_seconds = 1.0;
constexpr double k_loop_seconds = 20.0;
constexpr double k_max_correction = 0.01;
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
    m_generation = 0;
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
    return settings;
}

void drift_corrected_playback_t::play(device_buffer2_t& buffer, float* const* out, const format_t& format, int64_t now_ns)
{
    if (!m_configured || format.source_rate != m_format.source_rate || format.host_rate != m_format.host_rate ||
        format.frame_size != m_format.frame_size || format.channels != m_format.channels)
        configure(format); // a block of another length is no new stream: hosts vary them

    if (const uint32_t generation = buffer.generation(); generation != m_generation)
    {
        // A new delay (the buffer was configured, rebuilt or reset): its fill becomes the
        // reference; the clock difference measured so far still holds.
        m_controller.reset(m_generation != 0);
        m_generation = generation;
    }
    const bool direct_rule = same_rate_rule(format.source_rate, format.host_rate);
    if (direct_rule && m_controller.engaged() && !m_converting)
    {
        m_converting = true;
        m_resampler.is_valid(format.source_rate, format.host_rate, format.channels, format.samples);
        m_resampler.take_over_from_direct();
    }

    if (m_converting)
    {
        m_resampler.process(buffer, out, format.source_rate, format.host_rate, format.channels, format.samples,
                            m_controller.correction());
    }
    else
    {
        buffer.pull(out, format.samples, format.channels);
        if (direct_rule)
            m_resampler.is_valid(format.source_rate, format.host_rate, format.channels, format.samples);
        m_resampler.remember_direct(out, format.channels, format.samples);
    }

    // A rebuilding buffer is not running: nothing to hold until it plays again.
    if (buffer.rebuilding() || !buffer.ready())
        return;
    double fill = buffer.interpolated_fill(now_ns, format.source_rate, format.frame_size);
    if (m_converting)
        fill += m_resampler.held_source_samples();
    m_controller.update(fill, format.samples / std::max(format.host_rate, 1.0));
}
