#include "audio/device_buffer2.h"

#include "shared/logger.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>

namespace
{
// About a fifth of a second at 48 kHz.
constexpr uint32_t k_late_consumer_room = 8192;

bool is_valid_size(int32_t size)
{
    return size >= 1 && size <= device_buffer2_t::k_max_buffer_size;
}
} // namespace

device_buffer2_t::param_t device_buffer2_t::source_param() const
{
    std::shared_lock lock(m_lock);
    return m_source_param;
}

device_buffer2_t::param_t device_buffer2_t::sink_param() const
{
    std::shared_lock lock(m_lock);
    return m_sink_param;
}

uint32_t device_buffer2_t::set_source_param(int32_t channels, int32_t buffer_size)
{
    std::unique_lock lock(m_lock);
    m_source_param = {channels, buffer_size};
    m_source_block.store(buffer_size, std::memory_order_relaxed);
    return m_sink_param.channels != 0 ? update_sns() : 0;
}

uint32_t device_buffer2_t::set_sink_param(int32_t channels, int32_t buffer_size)
{
    std::unique_lock lock(m_lock);
    m_sink_param = {channels, buffer_size};
    return m_source_param.channels != 0 ? update_sns() : 0;
}

uint32_t device_buffer2_t::update_sns()
{
    // Readers of the fill that take no lock see the sequence odd, or changed, while the
    // positions move to the new stream, and do not pair an old one with a new one.
    const uint32_t sequence = m_config_sequence.load(std::memory_order_relaxed);
    m_config_sequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    m_ready.store(false, std::memory_order_relaxed);
    const uint32_t distance = configure();
    m_config_sequence.store(sequence + 2, std::memory_order_release);
    return distance;
}

uint32_t device_buffer2_t::configure()
{
    if (!is_valid_size(m_source_param.buffer_size) || !is_valid_size(m_sink_param.buffer_size))
    {
        lgr_err(
            lgr_area_audio,
            "device_buffer2_t::update_sn, invalid buffer size: m_source_param.buffer_size: %d, m_sink_param.buffer_size: %d",
            m_source_param.buffer_size, m_sink_param.buffer_size);
        m_ready.store(false, std::memory_order_release);
        return 0;
    }
    if (m_source_param.channels < 0 || m_source_param.channels > k_max_channels)
    {
        lgr_err(lgr_area_audio, "device_buffer2_t::update_sn, invalid channel count: m_source_param.channels: %d",
                m_source_param.channels);
        m_ready.store(false, std::memory_order_release);
        return 0;
    }

    const int64_t extra = std::clamp<int64_t>(m_extra_latency, 0, k_max_buffer_size);
    const auto distance = static_cast<uint32_t>(
        std::max(2 * int64_t{m_source_param.buffer_size}, 2 * int64_t{m_sink_param.buffer_size}) + extra);
    // Room well past the delay: a consumer that wakes late (a busy machine's scheduling,
    // a host's late callback) finds the samples that piled up meanwhile still there and
    // catches up, instead of losing them to an overflow. Memory only: the delay, and so
    // the latency, stays `distance`.
    const uint32_t capacity = std::bit_ceil(
        m_fixed_capacity != 0 ? m_fixed_capacity : std::max(2 * distance, distance + k_late_consumer_room));
    const auto channels = static_cast<size_t>(m_source_param.channels);

    try
    {
        m_storage.assign(size_t{capacity} * channels, 0.0f);
        m_channel_data.resize(channels);
    }
    catch (const std::bad_alloc&)
    {
        lgr_err(lgr_area_audio, "device_buffer2_t::update_sn, out of memory for %u samples x %d channels", capacity,
                m_source_param.channels);
        m_ready.store(false, std::memory_order_release);
        return 0;
    }
    for (size_t c = 0; c < channels; ++c)
        m_channel_data[c] = m_storage.data() + c * capacity;

    m_capacity = capacity;
    m_capacity_seen.store(capacity, std::memory_order_relaxed);
    m_mask = capacity - 1;
    m_distance.store(distance, std::memory_order_relaxed);
    m_read_position.store(m_start_position, std::memory_order_relaxed);
    m_write_position.store(m_start_position + distance, std::memory_order_relaxed);
    m_push_position.store(m_start_position + distance, std::memory_order_relaxed);
    m_push_time_ns.store(now_ns(), std::memory_order_relaxed);
    m_rebuilding.store(false, std::memory_order_relaxed);
    m_sink_started = false; // neither side holds the shared lock now
    m_source_started.store(false, std::memory_order_relaxed);
    m_recentre.store(0, std::memory_order_relaxed);
    m_rebuild_fill.store(0, std::memory_order_relaxed);
    m_generation.fetch_add(1, std::memory_order_acq_rel);
    m_configurations.fetch_add(1, std::memory_order_acq_rel);
    m_ready.store(true, std::memory_order_release);
    return distance;
}

void device_buffer2_t::queue_oversized(int32_t block, int32_t samples)
{
    // One writer: plain stores keep the producer free of locked instructions.
    const uint32_t written = m_reports_written.load(std::memory_order_relaxed);
    if (written - m_reports_read.load(std::memory_order_acquire) >= k_reports)
    {
        m_reports_lost.store(m_reports_lost.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return;
    }
    m_reports[written % k_reports] = {block, samples};
    m_reports_written.store(written + 1, std::memory_order_release);
}

void device_buffer2_t::write_reports()
{
    std::unique_lock lock(m_report_mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return; // another thread is writing them
    uint32_t read = m_reports_read.load(std::memory_order_relaxed);
    const uint32_t written = m_reports_written.load(std::memory_order_acquire);
    for (; read != written; ++read)
    {
        const oversized_t report = m_reports[read % k_reports];
        lgr_err(lgr_area_audio,
                "device_buffer2_t::push: to many samples received - buffer size: %d, num received frames: %d",
                report.block, report.samples);
    }
    m_reports_read.store(read, std::memory_order_release);
    if (const uint32_t lost = m_reports_lost.load(std::memory_order_relaxed); lost != m_reports_lost_logged)
    {
        lgr_err(lgr_area_audio, "device_buffer2_t::push: %u more oversized blocks not logged",
                lost - m_reports_lost_logged);
        m_reports_lost_logged = lost;
    }
}

void device_buffer2_t::write_ring(float* ring, const float* in, uint32_t position, uint32_t n) const
{
    const uint32_t index = position & m_mask;
    const uint32_t first = std::min(n, m_capacity - index);
    if (in != nullptr)
    {
        std::memcpy(ring + index, in, first * sizeof(float));
        std::memcpy(ring, in + first, (n - first) * sizeof(float));
    }
    else
    {
        std::memset(ring + index, 0, first * sizeof(float));
        std::memset(ring, 0, (n - first) * sizeof(float));
    }
}

void device_buffer2_t::read_ring(const float* ring, float* out, uint32_t position, uint32_t n) const
{
    const uint32_t index = position & m_mask;
    const uint32_t first = std::min(n, m_capacity - index);
    std::memcpy(out, ring + index, first * sizeof(float));
    std::memcpy(out + first, ring, (n - first) * sizeof(float));
}

void device_buffer2_t::push_at(const float* const* data, int32_t channels, int32_t samples, int64_t time_ns)
{
    std::shared_lock lock(m_lock);
    push_locked(data, channels, samples, time_ns);
}

bool device_buffer2_t::try_push(const float* const* data, int32_t channels, int32_t samples)
{
    std::shared_lock lock(m_lock, std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    push_locked(data, channels, samples, now_ns());
    return true;
}

void device_buffer2_t::push_locked(const float* const* data, int32_t channels, int32_t samples, int64_t time_ns)
{
    if (!ready() || samples < 1)
        return;

    const int32_t buffer_channels = m_source_param.channels;
    const int32_t c = data != nullptr ? std::clamp(channels, 0, buffer_channels) : 0;
    const int32_t block = m_source_param.buffer_size;
    uint32_t n = static_cast<uint32_t>(samples);
    uint32_t skip = 0;
    if (samples > 2 * block || static_cast<uint32_t>(samples) >= m_mask)
    {
        queue_oversized(block, samples);
        n = std::min(static_cast<uint32_t>(block), m_capacity);
        skip = static_cast<uint32_t>(samples) - n;
    }

    // Only this thread moves the write position; the sink moves the read position.
    const uint32_t write = m_write_position.load(std::memory_order_relaxed);
    const uint32_t read = m_read_position.load(std::memory_order_acquire);
    const auto fill = static_cast<int32_t>(write + n - read);
    const bool overflow = fill > static_cast<int32_t>(m_capacity) || fill < 0;
    m_source_started.store(true, std::memory_order_relaxed);
    if (overflow)
    {
        // The sink has fallen behind (or the source runs faster than real time): the
        // oldest samples go, as if read, and the sink resumes `distance` before this
        // block. The block would overwrite samples the sink may be reading right now;
        // while it reads, the block is dropped instead.
        if (m_ring_busy.exchange(true, std::memory_order_acquire))
            return;
        m_read_position.store(write - distance(), std::memory_order_relaxed);
        m_rebuilding.store(false, std::memory_order_relaxed);
        m_overflows.fetch_add(1, std::memory_order_acq_rel);
        m_generation.fetch_add(1, std::memory_order_acq_rel);
    }

    for (int32_t ch = 0; ch < buffer_channels; ++ch)
    {
        const float* in = ch < c && data[ch] != nullptr ? data[ch] + skip : nullptr;
        write_ring(m_channel_data[static_cast<size_t>(ch)], in, write, n);
    }
    m_write_position.store(write + n, std::memory_order_release);
    if (overflow)
        m_ring_busy.store(false, std::memory_order_release);

    // One writer: plain stores around the pair keep the audio thread free of locked
    // instructions; a reader that sees the count change or odd tries again.
    const uint32_t sequence = m_push_sequence.load(std::memory_order_relaxed);
    m_push_sequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    m_push_position.store(write + n, std::memory_order_relaxed);
    m_push_time_ns.store(time_ns, std::memory_order_relaxed);
    m_push_sequence.store(sequence + 2, std::memory_order_release);
}

void device_buffer2_t::pull(float* const* out, int32_t samples, int32_t channels)
{
    if (out == nullptr || samples < 1 || channels < 1)
        return;
    const auto count = static_cast<size_t>(samples);
    auto silence = [&](int32_t from_channel, size_t from_sample) {
        for (int32_t ch = from_channel; ch < channels; ++ch)
            if (out[ch] != nullptr)
                std::memset(out[ch] + from_sample, 0, (count - from_sample) * sizeof(float));
    };

    std::shared_lock lock(m_lock, std::try_to_lock);
    if (!lock.owns_lock())
    {
        // One writer: a plain store keeps the consumer free of locked instructions.
        m_busy_pulls.store(m_busy_pulls.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        silence(0, 0);
        return;
    }
    // Not ready, or the source is dropping old samples after an overflow: silence.
    if (!ready() || m_ring_busy.exchange(true, std::memory_order_acquire))
    {
        silence(0, 0);
        return;
    }

    const uint32_t write = m_write_position.load(std::memory_order_acquire);
    uint32_t read = m_read_position.load(std::memory_order_acquire);
    int32_t available = std::max(static_cast<int32_t>(write - read), 0);
    if (!m_sink_started)
    {
        // A sink that starts well after the producer (a host that calls its audio
        // callback a while after the stream was connected) would keep all that came
        // meanwhile as latency for good: it keeps the delay and the one block a producer
        // that merely ran first has written, no more.
        m_sink_started = true;
        const uint32_t most = distance() + static_cast<uint32_t>(m_source_param.buffer_size);
        if (static_cast<uint32_t>(available) > most)
        {
            read = write - most;
            available = static_cast<int32_t>(most);
        }
    }
    if (m_rebuilding.load(std::memory_order_relaxed))
    {
        // After an underrun: silence until the whole delay is buffered again, so that
        // the next bit of jitter finds the designed margin instead of an empty ring.
        const uint32_t wanted = m_rebuild_fill.load(std::memory_order_relaxed);
        const uint32_t fill =
            wanted != 0 ? std::clamp(wanted, static_cast<uint32_t>(samples), m_capacity / 2) : distance();
        if (static_cast<uint32_t>(available) < fill)
        {
            m_ring_busy.store(false, std::memory_order_release);
            silence(0, 0);
            return;
        }
        // A source that stalled sends what it owes in a burst: what came on top of the
        // delay goes with the gap, or every stall would add to the latency for good.
        read = write - fill;
        available = static_cast<int32_t>(fill);
        m_rebuilding.store(false, std::memory_order_relaxed);
        m_generation.fetch_add(1, std::memory_order_acq_rel);
        if (const int64_t now = now_ns(); now - m_underrun_ns < k_longest_dropout_ns)
            m_last_dropout_ns.store(now, std::memory_order_relaxed);
    }
    // A move of the delay asked for by the consumer: unread samples dropped at once, or
    // silence played before them.
    int32_t pad = 0;
    if (const int32_t recentre = m_recentre.load(std::memory_order_relaxed); recentre > 0)
    {
        const int32_t drop = std::min(recentre, available);
        read += static_cast<uint32_t>(drop);
        available -= drop;
        m_recentre.store(0, std::memory_order_relaxed);
    }
    else if (recentre < 0)
    {
        pad = std::min(-recentre, samples);
        m_recentre.store(recentre + pad, std::memory_order_relaxed);
    }
    const auto n = static_cast<uint32_t>(std::min(available, samples - pad));
    const int32_t c = std::min(m_source_param.channels, channels);
    if (n + static_cast<uint32_t>(pad) < count)
    {
        m_rebuilding.store(true, std::memory_order_relaxed);
        // Waiting for a stream that has not begun yet is no dropout.
        m_underrun_ns = m_source_started.load(std::memory_order_relaxed) ? now_ns() : 0;
    }

    for (int32_t ch = 0; ch < c; ++ch)
    {
        if (out[ch] == nullptr)
            continue;
        std::memset(out[ch], 0, static_cast<size_t>(pad) * sizeof(float));
        read_ring(m_channel_data[static_cast<size_t>(ch)], out[ch] + pad, read, n);
        if (n + static_cast<uint32_t>(pad) < count)
            std::memset(out[ch] + pad + n, 0, (count - pad - n) * sizeof(float));
    }
    m_read_position.store(read + n, std::memory_order_release);
    m_ring_busy.store(false, std::memory_order_release);
    silence(std::max(c, 0), 0);
}

bool device_buffer2_t::read_positions(uint32_t& write, uint32_t& read, uint32_t* pushed, int64_t* push_time) const
{
    // A few tries, never a spin: a real-time consumer must not wait for a configuration.
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        const uint32_t before = m_config_sequence.load(std::memory_order_acquire);
        write = m_write_position.load(std::memory_order_acquire);
        read = m_read_position.load(std::memory_order_acquire);
        const bool pair = pushed == nullptr || last_push(*push_time, *pushed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (pair && (before & 1u) == 0 && m_config_sequence.load(std::memory_order_relaxed) == before)
            return true;
    }
    return false;
}

int32_t device_buffer2_t::buffered_samples() const
{
    uint32_t write = 0, read = 0;
    // While a configuration moves the positions, the fill it starts with.
    if (!read_positions(write, read, nullptr, nullptr))
        return static_cast<int32_t>(distance());
    return static_cast<int32_t>(write - read);
}

int64_t device_buffer2_t::now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool device_buffer2_t::last_push(int64_t& time_ns, uint32_t& position) const
{
    // A few tries, never a spin: the consumer may run at real-time priority and the
    // producer not, so waiting for it to finish its two stores could starve it for good.
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        const uint32_t before = m_push_sequence.load(std::memory_order_acquire);
        position = m_push_position.load(std::memory_order_relaxed);
        time_ns = m_push_time_ns.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if ((before & 1u) == 0 && m_push_sequence.load(std::memory_order_relaxed) == before)
            return true;
    }
    return false;
}

double device_buffer2_t::interpolated_fill(int64_t now, double rate, int32_t block) const
{
    uint32_t write = 0, read = 0, position = 0;
    int64_t time = 0;
    // While a configuration moves the positions, the fill it starts with.
    if (!read_positions(write, read, &position, &time))
    {
        // A push under way: the fill without interpolation; a configuration: the fill
        // it starts with.
        return static_cast<double>(buffered_samples());
    }
    const double produced =
        std::clamp(static_cast<double>(now - time) * 1e-9 * rate, 0.0, static_cast<double>(std::max(block, 0)));
    const auto unread = static_cast<int32_t>(position - read);
    return unread + produced;
}
