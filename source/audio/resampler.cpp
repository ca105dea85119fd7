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
constexpr uint32_t k_area_audio = 0x8;

bool is_supported_rate(double rate)
{
    return std::isfinite(rate) && rate >= resampler_t::k_min_rate && rate <= resampler_t::k_max_rate;
}

// NaN equals NaN here, so that a bad rate is refused once rather than at every block.
bool same_rate(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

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

bool resampler_t::is_valid(double input_rate, double output_rate, int32_t channels, int32_t block_size)
{
    if (same_rate(input_rate, m_input_rate) && same_rate(output_rate, m_output_rate) && channels == m_channels &&
        block_size == m_block_size)
        return m_format_ok && m_converter != nullptr;

    m_input_rate = input_rate;
    m_output_rate = output_rate;
    m_channels = channels;
    m_block_size = block_size;
    lgr_dbg(k_area_audio,
            "resampler_t::is_valid - create resampler:\n\t input sr = %f \n\t output sr = %f \n\t channes number = %d \n\t samples number = %d\n",
            input_rate, output_rate, channels, block_size);

    if (m_converter != nullptr)
        soxr_delete(m_converter);
    m_converter = nullptr;
    m_format_ok = is_supported_rate(input_rate) && is_supported_rate(output_rate) && channels >= 1 &&
                  channels <= k_max_channels && block_size >= 1 && block_size <= k_max_block_size;
    if (!m_format_ok)
    {
        lgr_err(k_area_audio,
                "resampler_t::is_valid - unsupported format: input sr = %f, output sr = %f, channels = %d, samples = %d",
                input_rate, output_rate, channels, block_size);
        return false;
    }
    create_converter();
    return m_converter != nullptr;
}

void resampler_t::create_converter()
{
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io_spec = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    m_converter = soxr_create(m_input_rate, m_output_rate, static_cast<unsigned>(m_channels), &error, &io_spec,
                              nullptr, nullptr);
    if (m_converter == nullptr || error != nullptr)
    {
        lgr_err(k_area_audio, "resampler_t::is_valid - unable to create resampler: %s", soxr_strerror(error));
        if (m_converter != nullptr)
            soxr_delete(m_converter);
        m_converter = nullptr;
    }

    m_store_read = m_store_write = m_store_fill = 0;
    m_input_consumed = 0;
    m_block_count = 0;
    m_priming = true;
    m_integer_ratio = is_integer_ratio(m_input_rate, m_output_rate);

    // Five blocks at the new rate absorb the converter's uneven output.
    const float ratio = static_cast<float>(m_output_rate / m_input_rate);
    m_store_capacity = static_cast<int32_t>(std::ceil(double{ratio} * m_block_size * 5.0));
    // Sized once for the largest block so that steady-state blocks never allocate.
    m_input_stride = static_cast<size_t>(std::ceil(m_input_rate / m_output_rate * m_block_size)) + 1;
    m_output_stride = static_cast<size_t>(std::floor(double(m_input_stride) * m_output_rate / m_input_rate)) + 2;
    const auto channels = static_cast<size_t>(m_channels);
    try
    {
        m_store.assign(static_cast<size_t>(m_store_capacity) * channels, 0.0f);
        m_input_scratch.assign(m_input_stride * channels, 0.0f);
        m_output_scratch.assign(m_output_stride * channels, 0.0f);
    }
    catch (const std::bad_alloc&)
    {
        lgr_err(k_area_audio, "resampler_t::is_valid - out of memory for %d channels", m_channels);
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
    }
}

int32_t resampler_t::source_samples_for_block(int32_t samples)
{
    const double f = m_input_rate / m_output_rate;
    auto need = static_cast<int64_t>(std::ceil(f * samples));
    if (static_cast<int64_t>(std::floor(need / f)) > samples && static_cast<int64_t>(std::floor((need - 1) / f)) == samples)
        need -= 1;
    // Keep the total exact: over b blocks the pulled samples stay within one of f x n x b.
    const auto expected = static_cast<uint64_t>(f * samples * static_cast<double>(m_block_count));
    if (static_cast<int64_t>(m_input_consumed + static_cast<uint64_t>(need) - expected) > 0)
        need -= 1;
    need = std::clamp<int64_t>(need, 0, static_cast<int64_t>(m_input_stride));
    m_input_consumed += static_cast<uint64_t>(need);
    return static_cast<int32_t>(need);
}

void resampler_t::store_append(size_t produced)
{
    const auto capacity = static_cast<uint64_t>(m_store_capacity);
    produced = std::min<size_t>(produced, capacity);
    // Never overwrite unread output: the oldest samples give way.
    if (m_store_fill + produced > capacity)
    {
        const uint64_t dropped = m_store_fill + produced - capacity;
        m_store_read = (m_store_read + dropped) % capacity;
        m_store_fill -= dropped;
    }
    const size_t first = std::min<size_t>(produced, capacity - m_store_write);
    for (int32_t c = 0; c < m_channels; ++c)
    {
        std::memcpy(m_store_ptrs[c] + m_store_write, m_output_ptrs[c], first * sizeof(float));
        std::memcpy(m_store_ptrs[c], m_output_ptrs[c] + first, (produced - first) * sizeof(float));
    }
    m_store_write = (m_store_write + produced) % capacity;
    m_store_fill += produced;
}

void resampler_t::deliver(float* const* out, int32_t samples)
{
    const auto n = static_cast<uint64_t>(samples);
    if (m_priming)
    {
        // The block in which the store first holds a whole block is silent too.
        if (m_store_fill >= n)
            m_priming = false;
        for (int32_t c = 0; c < m_channels; ++c)
            std::memset(out[c], 0, n * sizeof(float));
        return;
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

void resampler_t::process(device_buffer2_t& buffer, float* const* out, double input_rate, double output_rate,
                          int32_t channels, int32_t samples)
{
    if (out == nullptr || samples < 1 || channels < 1)
        return;
    is_valid(input_rate, output_rate, channels, samples);
    if (!m_format_ok)
    {
        // Nothing sensible can be converted: silence, and the buffer's overflow handling
        // keeps it bounded.
        for (int32_t c = 0; c < channels; ++c)
            std::memset(out[c], 0, static_cast<size_t>(samples) * sizeof(float));
        return;
    }

    m_block_count += 1;
    const int32_t need = source_samples_for_block(samples);
    buffer.pull(m_input_ptrs.data(), need, m_channels);

    size_t room = static_cast<size_t>(std::floor(need * m_output_rate / m_input_rate));
    if (!m_integer_ratio)
        room += 1;
    room = std::min(room, m_output_stride);
    m_last_need = need;
    m_last_room = static_cast<int32_t>(room);

    size_t consumed = 0;
    size_t produced = 0;
    if (m_converter != nullptr)
        soxr_process(m_converter, m_input_ptrs.data(), static_cast<size_t>(need), &consumed, m_output_ptrs.data(), room,
                     &produced);
    if (produced > 0)
        store_append(produced);
    deliver(out, samples);
}
