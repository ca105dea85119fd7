#include "audio/resampler.h"

#include "audio/device_buffer2.h"
#include "shared/logger.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace
{
// The converter's delay at a ratio of 1 (libsoxr's variable-rate high-quality recipe,
// measured: 1.615 samples). After a take-over its output is dropped up to the whole
// samples of that delay, and the fraction is caught up while the dropped output is
// made, so the first sample kept is exactly the one after the last direct sample.
constexpr double k_converter_delay = 1.615;
constexpr int32_t k_converter_lag = 2;
// Output samples over which a take-over fades from the direct path into the converter.
// What is left between the two is the converter's passband ripple (its gain at a given
// frequency is off by up to 1e-4): a fade of about 20 ms hides that step, and is still
// short enough that the correction, which starts from 0 there, has not yet moved the
// two paths apart (longer fades measured worse).
constexpr int32_t k_fade = 1024;
// The largest pull of one conversion step; larger blocks take several steps.
constexpr size_t k_max_step = 8192;
// Output samples the store keeps on top of a block. Fed exactly the source share of its
// output, the converter runs up to one sample behind when it decimates, and a few more
// when one source sample becomes hundreds of outputs while the ratio glides, so every
// block still finds a whole block in the store without pulling more than its share. The
// reserve is silence the converter gave when it started; a take-over (at a ratio near
// 1, where the converter never runs behind) starts without one rather than take it
// from the device buffer's delay, which the converter's look-ahead has just used.
constexpr int32_t k_reserve = 8;
// Bound on the steps of one block beyond its share, while the store is below a block
// (the first block after a take-over, which pulls the converter's look-ahead).
constexpr int k_max_extra_steps = 8;

bool is_supported_rate(double rate)
{
    return std::isfinite(rate) && rate >= resampler_t::k_min_rate && rate <= resampler_t::k_max_rate;
}

// NaN equals NaN here, so that a bad rate is refused once rather than at every block.
bool same_rate(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

bool is_integer_ratio(double input_rate, double output_rate)
{
    const auto in = static_cast<int64_t>(input_rate);
    const auto out = static_cast<int64_t>(output_rate);
    if (in <= 0 || out <= 0)
        return false;
    return (in <= out && out % in == 0) || (in >= out && in % out == 0);
}
} // namespace

resampler_t::~resampler_t()
{
    if (m_converter != nullptr)
        soxr_delete(m_converter);
}

bool resampler_t::matches(double input_rate, double output_rate, int32_t channels) const
{
    return m_format_ok && m_converter != nullptr && same_rate(input_rate, m_input_rate) &&
           same_rate(output_rate, m_output_rate) && channels == m_channels;
}

bool resampler_t::is_valid(double input_rate, double output_rate, int32_t channels, int32_t block_size,
                           bool for_take_over)
{
    // A shorter block than the converter was made for plays on with it: hosts split
    // blocks at loop points and automation, and a restart there would be a gap.
    if (same_rate(input_rate, m_input_rate) && same_rate(output_rate, m_output_rate) && channels == m_channels &&
        (block_size == m_block_size || (m_format_ok && block_size >= 1 && block_size < m_block_size)))
        return m_format_ok && m_converter != nullptr;

    m_input_rate = input_rate;
    m_output_rate = output_rate;
    m_channels = channels;
    m_block_size = block_size;
    lgr_dbg(
        lgr_area_audio,
        "resampler_t::is_valid - create resampler:\n\t input sr = %f \n\t output sr = %f \n\t channes number = %d \n\t samples number = %d\n",
        input_rate, output_rate, channels, block_size);

    if (m_converter != nullptr)
        soxr_delete(m_converter);
    m_converter = nullptr;
    m_format_ok = is_supported_rate(input_rate) && is_supported_rate(output_rate) && channels >= 1 &&
                  channels <= k_max_channels && block_size >= 1 && block_size <= k_max_block_size;
    if (!m_format_ok)
    {
        lgr_err(
            lgr_area_audio,
            "resampler_t::is_valid - unsupported format: input sr = %f, output sr = %f, channels = %d, samples = %d",
            input_rate, output_rate, channels, block_size);
        return false;
    }
    create_converter(for_take_over);
    return m_converter != nullptr;
}

void resampler_t::create_converter(bool for_take_over)
{
    m_nominal_ratio = m_input_rate / m_output_rate;
    m_integer_ratio = is_integer_ratio(m_input_rate, m_output_rate);
    const double max_ratio = m_nominal_ratio * (1.0 + k_max_correction);
    const double min_ratio = m_nominal_ratio * (1.0 - k_max_correction);

    // Variable-rate mode: created with the largest ratio it will be asked for.
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io_spec = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_VR);
    m_converter = soxr_create(max_ratio, 1.0, static_cast<unsigned>(m_channels), &error, &io_spec, &quality, nullptr);
    if (m_converter != nullptr && error == nullptr)
        error = soxr_set_io_ratio(m_converter, m_nominal_ratio, 0);
    m_fresh = m_converter != nullptr;
    if (m_converter == nullptr || error != nullptr)
    {
        lgr_err(lgr_area_audio, "resampler_t::is_valid - unable to create resampler: %s", soxr_strerror(error));
        if (m_converter != nullptr)
            soxr_delete(m_converter);
        m_converter = nullptr;
    }
    m_ratio = m_nominal_ratio;

    // One step pulls at most what one block needs at the largest ratio (larger blocks take
    // several steps). A block pulls until the store holds a block and the reserve, so the
    // store never holds more than that, plus what the last source sample pulled turns into
    // (a whole run of outputs at the smallest ratio), plus a block when it started below
    // a block (after a take-over). Every conversion call may fill what is left of it.
    const auto block = static_cast<size_t>(m_block_size);
    m_input_stride = std::max<size_t>(
        std::min<size_t>(static_cast<size_t>(std::ceil(max_ratio * static_cast<double>(block))) + 2, k_max_step),
        k_history);
    m_store_capacity = static_cast<int32_t>(2 * block + static_cast<size_t>(k_reserve) +
                                            static_cast<size_t>(std::ceil(2.0 / min_ratio)) + 64);
    m_output_stride = static_cast<size_t>(m_store_capacity);
    const auto channels = static_cast<size_t>(m_channels);
    try
    {
        m_store.assign(static_cast<size_t>(m_store_capacity) * channels, 0.0f);
        m_input_scratch.assign(m_input_stride * channels, 0.0f);
        m_output_scratch.assign(m_output_stride * channels, 0.0f);
        m_history.assign(static_cast<size_t>(k_history) * channels, 0.0f);
        m_fade_source.assign(static_cast<size_t>(k_fade) * channels, 0.0f);
    }
    catch (const std::bad_alloc&)
    {
        lgr_err(lgr_area_audio, "resampler_t::is_valid - out of memory for %d channels", m_channels);
        if (m_converter != nullptr)
            soxr_delete(m_converter);
        m_converter = nullptr;
        m_format_ok = false;
        return;
    }
    for (size_t c = 0; c < channels; ++c)
    {
        m_store_ptrs[c] = m_store.data() + c * static_cast<size_t>(m_store_capacity);
        m_input_ptrs[c] = m_input_scratch.data() + c * m_input_stride;
        m_output_ptrs[c] = m_output_scratch.data() + c * m_output_stride;
        m_history_ptrs[c] = m_history.data() + c * static_cast<size_t>(k_history);
        m_fade_ptrs[c] = m_fade_source.data() + c * static_cast<size_t>(k_fade);
    }
    restart_converter();
    warm_up();
    if (!for_take_over)
        preload_silence();
}

void resampler_t::warm_up()
{
    // The converter's own buffers grow, on the heap, to what the calls ask of them: the
    // largest step of a block, and output held back while the store is nearly full. So
    // it converts such steps of silence now, off the audio thread, output held back and
    // then drained. What it still owes of that silence (its look-ahead) is counted: a
    // take-over drops it, a converting start plays it as the silence it starts on.
    if (m_converter == nullptr)
        return;
    // Steps of up to twice the largest a block takes, so that the queues are sized with
    // room to spare whatever their phase (the ratio a correction sets makes the steps of
    // the blocks uneven), each with the room for its output a block's step has.
    const size_t largest = 2 * m_input_stride;
    // First one step far larger than any: a queue grows by what a step needs on top of
    // what it holds, and never shrinks, so every later step finds room in it.
    const size_t huge_in = static_cast<size_t>(
        std::ceil(std::max(4096.0 + 4.0 * static_cast<double>(largest),
                           (4096.0 + 4.0 * static_cast<double>(m_output_stride)) * m_nominal_ratio)));
    const size_t huge_out = static_cast<size_t>(std::ceil(static_cast<double>(huge_in) / m_nominal_ratio)) + 64;
    std::vector<float> silence;
    std::vector<float> output;
    try
    {
        silence.assign(huge_in, 0.0f);
        output.assign(huge_out * static_cast<size_t>(m_channels), 0.0f);
    }
    catch (const std::bad_alloc&)
    {
        return; // then the first blocks grow them
    }
    std::array<const float*, k_max_channels> in{};
    in.fill(silence.data());
    std::array<float*, k_max_channels> out_ptrs{};
    for (int32_t c = 0; c < m_channels; ++c)
        out_ptrs[c] = output.data() + static_cast<size_t>(c) * huge_out;
    double fed = 0.0;
    size_t produced = 0;
    auto step = [&](size_t input, size_t room) {
        size_t consumed = 0;
        size_t out = 0;
        if (soxr_process(m_converter, in.data(), input, &consumed, out_ptrs.data(), room, &out) != nullptr)
            return size_t{0};
        fed += static_cast<double>(consumed);
        produced += out;
        return consumed + out;
    };
    step(huge_in, huge_out);
    // A ratio that glides (the clock loop's correction) takes queues of its own, grown at
    // the first glide of a block: one up and one down, mirror images at the largest
    // correction, so that the converter comes back on the phase it left.
    const auto glide_outputs = static_cast<size_t>(m_output_stride);
    for (const double sign : {1.0, -1.0})
    {
        const double off = m_nominal_ratio * (1.0 + sign * k_max_correction);
        for (const auto& [ratio, slew] :
             {std::pair{off, glide_outputs}, std::pair{off, size_t{0}}, std::pair{m_nominal_ratio, glide_outputs}})
        {
            if (soxr_set_io_ratio(m_converter, ratio, slew) != nullptr)
                break;
            for (size_t made = 0, before = produced; made < glide_outputs; made = produced - before)
                if (step(largest, glide_outputs - made) == 0)
                    break;
        }
    }
    soxr_set_io_ratio(m_converter, m_nominal_ratio, 0);
    // Its queues compact only once what they have given out passes 16 kB (libsoxr's
    // FIFO_MIN) and grow until then: enough steps that both the input's and the output's
    // have, a few times over, before the first block.
    const double enough = 4.0 * (4096.0 + static_cast<double>(largest)) * std::max(1.0, m_nominal_ratio);
    for (int steps = 0; (fed < enough || steps < 4) && steps < 1000000; ++steps)
        if (step(largest, m_output_stride) == 0)
            break;
    // Output held back while the store is nearly full, then given out.
    for (int held_back = 0; held_back < 2 + k_max_extra_steps; ++held_back)
        step(largest, 1);
    // Then steps well inside their room, until it holds back nothing but its look-ahead.
    const size_t settling = std::clamp<size_t>(
        static_cast<size_t>(std::floor(0.5 * static_cast<double>(m_output_stride) * m_nominal_ratio)), 1, largest);
    for (int settle = 0; settle < 1000000; ++settle)
    {
        const size_t before = produced;
        step(settling, m_output_stride);
        if (settle >= 4 && produced - before < m_output_stride)
            break;
    }
    m_owed =
        std::max<int32_t>(static_cast<int32_t>(std::lround(fed / m_nominal_ratio)) - static_cast<int32_t>(produced), 0);
}

void resampler_t::preload_silence()
{
    // The converter gives nothing until it holds its look-ahead: about 240 source samples
    // at a ratio of 1, as many output samples' worth when it decimates (5700 source
    // samples from 192 kHz to 8 kHz, 186000 from 768 kHz to 1 kHz). Pulled from the device
    // buffer in the first block, that would take far more than a block's share out of the
    // buffer's delay, and empty it at large ratios. It starts on silence instead, as a
    // stream joined while running: its look-ahead plays as silence, and every block pulls
    // only its share. The store keeps the reserve of that silence.
    if (m_converter == nullptr)
        return;
    for (int32_t c = 0; c < m_channels; ++c)
        std::memset(m_input_ptrs[c], 0, m_input_stride * sizeof(float));
    // In steps of the largest the blocks will take: the converter's own buffers grow to
    // what those need here, not later on the audio thread.
    const size_t chunk = m_input_stride;
    const auto reserve = static_cast<size_t>(k_reserve);
    m_fresh = false;
    double fed = 0.0;
    size_t produced = 0;
    // Far more than the look-ahead of any ratio the format allows.
    const double limit = 1000.0 * (m_nominal_ratio + 1.0) + 1e6;
    while (produced < reserve && fed < limit)
    {
        size_t consumed = 0;
        size_t out = 0;
        if (soxr_process(m_converter, m_input_ptrs.data(), chunk, &consumed, m_output_ptrs.data(), m_output_stride,
                         &out) != nullptr ||
            (consumed == 0 && out == 0))
            break;
        fed += static_cast<double>(consumed);
        produced += out;
    }
    const size_t kept = std::min(produced, reserve);
    for (int32_t c = 0; c < m_channels; ++c)
        std::memset(m_store_ptrs[c], 0, kept * sizeof(float));
    m_store_write = kept;
    m_store_fill = kept;
    m_reserve = static_cast<int32_t>(kept);
    // The silence still inside the converter and the store plays before the first pulled
    // sample: it counts as held, as pulled source would.
    m_pulled = std::max(fed + m_owed * m_nominal_ratio - static_cast<double>(produced - kept) * m_nominal_ratio, 0.0);
    m_owed = 0; // played, not dropped
}

void resampler_t::restart_converter()
{
    // Clearing rebuilds the converter's state, on the heap: a fresh one has heard only
    // silence, which the take-over drops (m_owed).
    if (m_converter != nullptr && !m_fresh)
    {
        soxr_clear(m_converter);
        soxr_set_io_ratio(m_converter, m_nominal_ratio, 0);
    }
    m_ratio = m_nominal_ratio;
    m_store_read = m_store_write = m_store_fill = 0;
    m_input_consumed = 0;
    m_block_count = 0;
    m_pulled = m_played = 0.0;
    m_reserve = 0;
    m_priming = true;
    m_discard = 0;
    m_aligning = false;
    m_fade_left = 0;
}

void resampler_t::set_ratio(double ratio, int32_t samples)
{
    if (ratio == m_ratio || m_converter == nullptr)
        return;
    if (m_aligning)
    {
        m_ratio = ratio; // set once the take-over's alignment is done
        return;
    }
    // Slewed over the block, so the ratio moves without a step.
    if (soxr_set_io_ratio(m_converter, ratio, static_cast<size_t>(samples)) == nullptr)
        m_ratio = ratio;
}

size_t resampler_t::convert(const float* const* input, size_t count)
{
    // Every call takes input as long as the store has room, and the store is sized for
    // all that a block converts: the loop ends when the input is used up.
    size_t taken = 0;
    while (m_converter != nullptr)
    {
        const size_t room = std::min(m_output_stride, static_cast<size_t>(m_store_capacity) - m_store_fill);
        const float* in[k_max_channels];
        for (int32_t c = 0; c < m_channels; ++c)
            in[c] = input[c] + taken;
        size_t consumed = 0;
        size_t produced = 0;
        // While catching up a take-over's fractional delay, no output beyond the dropped
        // part is made at the catching-up ratio.
        const size_t limit = m_aligning ? std::min(room, static_cast<size_t>(std::max(m_discard, 0))) : room;
        m_fresh = false;
        soxr_process(m_converter, in, count - taken, &consumed, m_output_ptrs.data(), limit, &produced);
        taken += consumed;
        // After a take-over the output up to the direct path's end has been played.
        const auto dropped = static_cast<size_t>(std::min<int64_t>(m_discard, static_cast<int64_t>(produced)));
        m_discard -= static_cast<int32_t>(dropped);
        if (m_aligning && m_discard == 0)
        {
            m_aligning = false;
            soxr_set_io_ratio(m_converter, m_ratio, 0);
        }
        if (produced > dropped)
        {
            if (dropped > 0)
                for (int32_t c = 0; c < m_channels; ++c)
                    std::memmove(m_output_ptrs[c], m_output_ptrs[c] + dropped, (produced - dropped) * sizeof(float));
            store_append(produced - dropped);
        }
        if (taken >= count || (consumed == 0 && produced == 0))
            break;
    }
    return taken;
}

void resampler_t::store_append(size_t produced)
{
    const auto capacity = static_cast<uint64_t>(m_store_capacity);
    produced = std::min<size_t>(produced, capacity - m_store_fill);
    const size_t first = std::min<size_t>(produced, capacity - m_store_write);
    for (int32_t c = 0; c < m_channels; ++c)
    {
        const float* made = m_output_ptrs[c];
        float* store = m_store_ptrs[c];
        for (size_t i = 0; i < first; ++i)
            store[m_store_write + i] = made[i] * k_passband_gain_compensation;
        for (size_t i = first; i < produced; ++i)
            store[i - first] = made[i] * k_passband_gain_compensation;
    }
    m_store_write = (m_store_write + produced) % capacity;
    m_store_fill += produced;
}

void resampler_t::deliver(float* const* out, int32_t samples)
{
    const auto n = static_cast<uint64_t>(samples);
    if (m_priming)
    {
        // Until the converter has given a whole block, blocks are silent.
        if (m_store_fill < n)
        {
            for (int32_t c = 0; c < m_channels; ++c)
                std::memset(out[c], 0, n * sizeof(float));
            return;
        }
        m_priming = false;
    }
    const auto capacity = static_cast<uint64_t>(m_store_capacity);
    const uint64_t k = std::min(m_store_fill, n);
    const uint64_t first = std::min(k, capacity - m_store_read);
    for (int32_t c = 0; c < m_channels; ++c)
    {
        std::memcpy(out[c], m_store_ptrs[c] + m_store_read, first * sizeof(float));
        std::memcpy(out[c] + first, m_store_ptrs[c], (k - first) * sizeof(float));
        std::memset(out[c] + k, 0, (n - k) * sizeof(float));
    }
    m_store_read = (m_store_read + k) % capacity;
    m_store_fill -= k;
}

void resampler_t::remember_direct(const float* const* data, int32_t channels, int32_t samples)
{
    if (m_history.empty() || channels != m_channels || samples < 1)
        return;
    const auto keep = static_cast<size_t>(std::min(samples, k_history));
    const auto shift = static_cast<size_t>(k_history) - keep;
    for (int32_t c = 0; c < m_channels; ++c)
    {
        std::memmove(m_history_ptrs[c], m_history_ptrs[c] + keep, shift * sizeof(float));
        std::memcpy(m_history_ptrs[c] + shift, data[c] + (samples - static_cast<int32_t>(keep)), keep * sizeof(float));
    }
}

void resampler_t::take_over_from_direct()
{
    m_take_over = true;
}

void resampler_t::feed_history()
{
    restart_converter();
    // The converter hears what was just played, and its output up to there is dropped:
    // the first sample it keeps follows the last direct sample.
    m_discard = m_owed + k_history + k_converter_lag;
    m_owed = 0;
    convert(m_history_ptrs.data(), static_cast<size_t>(k_history));
    // The output still to drop runs a little slower, so that it ends on a whole sample;
    // convert() restores the block's ratio once it has been dropped.
    if (m_discard > 0 && m_converter != nullptr)
    {
        const double catch_up = (k_converter_lag - k_converter_delay) / m_discard;
        if (soxr_set_io_ratio(m_converter, m_nominal_ratio * (1.0 - catch_up), 0) == nullptr)
            m_aligning = true;
    }
    m_fade_left = k_fade;
    m_fade_captured = 0;
}

void resampler_t::capture_fade_source(size_t pulled)
{
    const auto count = static_cast<int32_t>(std::min<size_t>(pulled, static_cast<size_t>(k_fade - m_fade_captured)));
    for (int32_t c = 0; c < m_channels; ++c)
        std::memcpy(m_fade_ptrs[c] + m_fade_captured, m_input_ptrs[c], static_cast<size_t>(count) * sizeof(float));
    m_fade_captured += count;
}

void resampler_t::fade_from_direct(float* const* out, int32_t samples)
{
    // Output position j after the take-over is source sample j on the direct path; the
    // converter pulls ahead of what it gives out, so those samples have been captured.
    const int32_t done = k_fade - m_fade_left;
    const int32_t count = std::min({m_fade_left, samples, m_fade_captured - done});
    for (int32_t c = 0; c < m_channels; ++c)
        for (int32_t i = 0; i < count; ++i)
        {
            const float w = static_cast<float>(done + i + 1) / static_cast<float>(k_fade + 1);
            out[c][i] = (1.0f - w) * m_fade_ptrs[c][done + i] + w * out[c][i];
        }
    // Should the converter ever not be ahead, the fade ends there rather than mix
    // samples of other positions.
    m_fade_left = count < std::min(m_fade_left, samples) ? 0 : m_fade_left - count;
}

void resampler_t::process(device_buffer2_t& buffer, float* const* out, double input_rate, double output_rate,
                          int32_t channels, int32_t samples, double correction)
{
    if (out == nullptr || samples < 1 || channels < 1)
        return;
    if (!matches(input_rate, output_rate, channels))
    {
        // Not made for this format (or nothing sensible can be converted): silence, and
        // the buffer's overflow handling keeps it bounded.
        for (int32_t c = 0; c < channels; ++c)
            std::memset(out[c], 0, static_cast<size_t>(samples) * sizeof(float));
        return;
    }
    // A block longer than the converter was made for plays in pieces of that length, one
    // after another, rather than starting the converter over (a gap) on the audio thread.
    for (int32_t done = 0; done < samples;)
    {
        const int32_t piece = std::min(samples - done, m_block_size);
        float* piece_out[k_max_channels];
        for (int32_t c = 0; c < m_channels; ++c)
            piece_out[c] = out[c] + done;
        process_piece(buffer, piece_out, piece, correction);
        done += piece;
    }
}

void resampler_t::process_piece(device_buffer2_t& buffer, float* const* out, int32_t samples, double correction)
{
    const bool take_over = m_take_over;
    m_take_over = false;
    if (take_over)
        feed_history();

    m_block_count += 1;
    const double previous_ratio = m_ratio;
    if (std::isfinite(correction))
        set_ratio(m_nominal_ratio * (1.0 + std::clamp(correction, -k_max_correction, k_max_correction)), samples);

    // The block pulls what brings the store to a block and the reserve, but never more
    // than its own share of the source (one sample more, for the rounding): the device
    // buffer's delay only has to cover a block's share, at any ratio. The reserve absorbs
    // the converter's unevenness; only a store below a block (the first block after a
    // take-over, which pulls the converter's look-ahead) pulls more, a few steps at most.
    const auto n = static_cast<uint64_t>(samples);
    const bool was_priming = m_priming;
    const double block_ratio = was_priming ? m_ratio : 0.5 * (previous_ratio + m_ratio);
    const auto target = n + static_cast<uint64_t>(m_reserve);
    const auto share = static_cast<size_t>(std::ceil(static_cast<double>(samples) * block_ratio)) + 1;
    auto needed = [&] {
        return m_store_fill >= target
                   ? size_t{0}
                   : static_cast<size_t>(std::ceil(static_cast<double>(target - m_store_fill) * m_ratio));
    };
    int32_t pulled = 0;
    auto pull = [&](size_t want) {
        buffer.pull(m_input_ptrs.data(), static_cast<int32_t>(want), m_channels);
        if (m_fade_left > 0 && m_fade_captured < k_fade)
            capture_fade_source(want);
        pulled += static_cast<int32_t>(want);
        m_pulled += static_cast<double>(convert(m_input_ptrs.data(), want));
    };
    for (size_t left = std::min(needed(), share); left > 0 && m_converter != nullptr;)
    {
        const size_t want = std::min(left, m_input_stride);
        pull(want);
        left -= want;
    }
    for (int step = 0; step < k_max_extra_steps && m_store_fill < n && m_converter != nullptr; ++step)
        pull(std::min(needed() + 1, m_input_stride));
    m_last_need = pulled;
    m_input_consumed += static_cast<uint64_t>(pulled);
    deliver(out, samples);
    if (!m_priming)
    {
        // Played source samples: the block at the ratio it was converted with (slewed).
        m_played += static_cast<double>(samples) * block_ratio;
        if (m_fade_left > 0)
            fade_from_direct(out, samples);
    }
}
