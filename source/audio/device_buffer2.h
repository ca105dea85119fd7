#pragma once

#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <vector>

// Delay ring of planar float audio between a producer thread (the source, writing blocks
// of one size) and a consumer thread (the sink, reading blocks of another size). After
// every configuration the sink first reads `distance` samples of silence: that delay
// absorbs the different block sizes and the jitter between the two threads.
//
// Locking: the producer holds `m_lock` shared around `push` and calls it only when the
// buffer is ready; `pull` takes it shared itself; format changes take it exclusively.
// The unread samples belong to the consumer, except after an overflow, when the producer
// drops the oldest of them: `m_ring_busy` keeps the two apart without either waiting.
class device_buffer2_t
{
public:
    struct param_t
    {
        int32_t channels = 0;
        int32_t buffer_size = 0; // samples per block on that side
    };

    // Larger formats are refused: a frame size or a channel count can come from a remote
    // sender, and the storage must stay bounded.
    static constexpr int32_t k_max_buffer_size = 1 << 18;
    static constexpr int32_t k_max_channels = 64;

    device_buffer2_t() = default;
    device_buffer2_t(const device_buffer2_t&) = delete;
    device_buffer2_t& operator=(const device_buffer2_t&) = delete;

    // Set one side's format under the exclusive lock; the sizes are recomputed once the
    // other side has a channel count. Returns the new distance, or 0 when nothing was
    // (or could be) configured.
    uint32_t set_source_param(int32_t channels, int32_t buffer_size);
    uint32_t set_sink_param(int32_t channels, int32_t buffer_size);

    // Recomputes distance and capacity and clears the ring; the exclusive lock must be
    // held. Returns the distance, or 0 (and not ready) on an invalid format.
    uint32_t update_sns();

    // Producer side, shared lock held by the caller. `data`: `channels` pointers to
    // `samples` floats each; a null channel pointer is written as silence.
    void push(const float* const* data, int32_t channels, int32_t samples);

    // Consumer side; takes the shared lock. Every one of the `channels` output pointers is
    // completely written: missing samples and channels are silence.
    void pull(float* const* out, int32_t samples, int32_t channels);

    bool ready() const { return m_ready.load(std::memory_order_acquire); }
    // Both change only with a format: read them under `m_lock` while formats may change.
    uint32_t distance() const { return m_distance; }
    uint32_t capacity() const { return m_capacity; }
    // Samples written but not yet read; may be stale by the time it returns.
    int32_t buffered_samples() const;

    std::shared_mutex m_lock;
    // Both formats are read and written under `m_lock`.
    param_t m_source_param;
    param_t m_sink_param;
    int32_t m_extra_latency = 0;   // samples added to the distance
    uint32_t m_fixed_capacity = 0; // when non-zero, replaces the computed capacity

private:
    void write_ring(float* ring, const float* in, uint32_t position, uint32_t n) const;
    void read_ring(const float* ring, float* out, uint32_t position, uint32_t n) const;

    // Run past the capacity and wrap at 2^32; only position & mask indexes the ring.
    std::atomic<uint32_t> m_write_position{0};
    std::atomic<uint32_t> m_read_position{0};
    // Held (try-lock style, never waited for) by the consumer while it reads and moves
    // the read position, and by the producer while it drops old samples after an overflow.
    std::atomic<bool> m_ring_busy{false};

    std::vector<float> m_storage;         // capacity x source channels, channel c at c x capacity
    std::vector<float*> m_channel_data;   // one pointer per source channel into the storage
    uint32_t m_capacity = 0;
    uint32_t m_mask = 0;
    uint32_t m_distance = 0;
    std::atomic<bool> m_ready{false};
};
