#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <vector>

// Delay ring of planar float audio between a producer thread (the source, writing blocks
// of one size) and a consumer thread (the sink, reading blocks of another size). After
// every configuration the sink first reads `distance` samples of silence: that delay
// absorbs the different block sizes and the jitter between the two threads. A sink that
// starts well after its producer skips what came on top of that and one block.
//
// Locking: `push` and `pull` take the buffer's lock shared themselves (`try_push` and
// `pull` never wait for it: they may run on a real-time thread), format changes take it
// exclusively; nothing outside reaches the lock or the formats but through these calls.
// The unread samples belong to the consumer, except after an overflow, when the producer
// drops the oldest of them: `m_ring_busy` keeps the two apart without either waiting.
//
// Underrun and overflow both end with the delay rebuilt once: after an underrun the sink
// hears silence until `distance` samples are buffered again, after an overflow it resumes
// `distance` samples before the newest block. Either way the buffer never goes on with a
// delay that the next bit of jitter would empty again.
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
    static constexpr int64_t k_longest_dropout_ns = 1'000'000'000;

    device_buffer2_t() = default;
    device_buffer2_t(const device_buffer2_t&) = delete;
    device_buffer2_t& operator=(const device_buffer2_t&) = delete;

    // Set one side's format under the exclusive lock; the sizes are recomputed once the
    // other side has a channel count. Returns the new distance, or 0 when nothing was
    // (or could be) configured.
    uint32_t set_source_param(int32_t channels, int32_t buffer_size);
    uint32_t set_sink_param(int32_t channels, int32_t buffer_size);

    // Both formats, as a copy taken under the lock (it may wait for a format change).
    param_t source_param() const;
    param_t sink_param() const;
    // The source's block size, without the lock: it changes only with a format.
    int32_t source_block() const { return m_source_block.load(std::memory_order_relaxed); }

    // The exclusive lock, for a change of several things at once (update_sns below, the
    // settings), and for tests that hold it as a long format change would.
    [[nodiscard]] std::unique_lock<std::shared_mutex> lock_formats() { return std::unique_lock(m_lock); }
    // Recomputes distance and capacity and clears the ring, with lock_formats() held.
    // Returns the distance, or 0 (and not ready) on an invalid format.
    uint32_t update_sns();

    // Producer side; takes the shared lock, waiting for a format change, and writes only
    // while the buffer is ready. `data`: `channels` pointers to `samples` floats each; a
    // null channel pointer is written as silence.
    void push(const float* const* data, int32_t channels, int32_t samples)
    {
        push_at(data, channels, samples, now_ns());
    }
    // The same, with the time of the push given (steady clock, ns): simulations run on
    // clocks of their own.
    void push_at(const float* const* data, int32_t channels, int32_t samples, int64_t time_ns);
    // The same, for a real-time producer: false, and nothing written, while a format
    // change holds the lock.
    bool try_push(const float* const* data, int32_t channels, int32_t samples);

    // Consumer side; takes the shared lock if it is free. Every one of the `channels`
    // output pointers is completely written: missing samples and channels are silence.
    // While a format change holds the lock the block is silence, counted in busy_pulls():
    // the consumer may be a real-time thread, which must not wait for an allocation.
    void pull(float* const* out, int32_t samples, int32_t channels);

    // Writes to the log what the producer had to report since the last call (an
    // oversized block): the producer may be a real-time thread, which must not write
    // files, so it only queues the report. Call it from a thread that may: the consumer
    // of a producing audio thread, or a producer that is no audio thread itself.
    void write_reports();

    bool ready() const { return m_ready.load(std::memory_order_acquire); }
    // The producer has pushed since the configuration.
    bool source_started() const { return m_source_started.load(std::memory_order_relaxed); }
    // Pulls that found the lock held by a format change; written by the consumer only.
    uint32_t busy_pulls() const { return m_busy_pulls.load(std::memory_order_relaxed); }
    // Both change only with a format: read them with lock_formats() while formats may change
    // (the distance may also be read without, as the consumer does while it rebuilds).
    uint32_t distance() const { return m_distance.load(std::memory_order_relaxed); }
    uint32_t capacity() const { return m_capacity_seen.load(std::memory_order_relaxed); }
    // Samples written but not yet read; may be stale by the time it returns.
    int32_t buffered_samples() const;

    // Consumer side: move this stream's delay by `samples` at the next pull, in the
    // discontinuity an accident (a lost block, a pause) has already made: positive drops
    // that many unread samples, negative plays that many samples of silence before the
    // unread ones. Replaces a move not yet made. While the buffer rebuilds its delay the
    // move waits for the pull that ends the rebuild.
    void recentre(int32_t samples) { m_recentre.store(samples, std::memory_order_relaxed); }
    // Consumer side: after an underrun, start again once this many samples are unread
    // (0: the designed distance), at the fill the consumer finds before a read in steady
    // state, so that the latency after the dropout is the latency before it.
    void set_rebuild_fill(uint32_t samples) { m_rebuild_fill.store(samples, std::memory_order_relaxed); }

    // Counts the configurations: each one is a new stream.
    uint32_t configurations() const { return m_configurations.load(std::memory_order_acquire); }
    // Counts the starts of a delay: configurations, overflow resets and the ends of a
    // rebuild after an underrun. A consumer that holds the fill steady learns its
    // reference again when it changes.
    uint32_t generation() const { return m_generation.load(std::memory_order_acquire); }
    // Of those new generations, the ones an overflow started.
    uint32_t overflows() const { return m_overflows.load(std::memory_order_acquire); }
    // The sink is waiting for the delay to fill again after an underrun.
    bool rebuilding() const { return m_rebuilding.load(std::memory_order_acquire); }
    // When the sink last heard a dropout in a stream that went on (steady clock, ns; 0:
    // never): it played again less than a second after an underrun. A stream that stops
    // for longer is no dropout.
    int64_t last_dropout_ns() const { return m_last_dropout_ns.load(std::memory_order_relaxed); }

    // The fill at `now_ns` (steady clock) as if the producer wrote continuously at `rate`
    // samples per second instead of in blocks: unread samples at the last push, plus what
    // was produced since (at most `block` samples). Lets the consumer measure the fill
    // without the producer's block steps.
    double interpolated_fill(int64_t now_ns, double rate, int32_t block) const;
    // When the last push ended (steady clock, ns) and the write position it left: the
    // producer's clock as the consumer sees it. False when no consistent pair could be read.
    bool last_push(int64_t& time_ns, uint32_t& position) const;
    static int64_t now_ns();

    int32_t m_extra_latency = 0;   // samples added to the distance
    uint32_t m_fixed_capacity = 0; // when non-zero, replaces the computed capacity
    // Where the read position starts at each configuration. The positions wrap at 2^32,
    // a day into a stream at 48 kHz; a test starts them just before to see it happen.
    uint32_t m_start_position = 0;

private:
    void push_locked(const float* const* data, int32_t channels, int32_t samples, int64_t time_ns);
    mutable std::shared_mutex m_lock;
    // Both formats are read and written under `m_lock`.
    param_t m_source_param;
    param_t m_sink_param;
    std::atomic<int32_t> m_source_block{0};
    void queue_oversized(int32_t block, int32_t samples);
    uint32_t configure(); // update_sns, inside the configuration sequence
    // The positions (and, if asked for, the last push), all of one configuration; false
    // when none could be read.
    bool read_positions(uint32_t& write, uint32_t& read, uint32_t* pushed, int64_t* push_time) const;
    void write_ring(float* ring, const float* in, uint32_t position, uint32_t n) const;
    void read_ring(const float* ring, float* out, uint32_t position, uint32_t n) const;

    // Run past the capacity and wrap at 2^32; only position & mask indexes the ring.
    std::atomic<uint32_t> m_write_position{0};
    std::atomic<uint32_t> m_read_position{0};
    // Held (try-lock style, never waited for) by the consumer while it reads and moves
    // the read position, and by the producer while it drops old samples after an overflow.
    std::atomic<bool> m_ring_busy{false};

    std::vector<float> m_storage;       // capacity x source channels, channel c at c x capacity
    std::vector<float*> m_channel_data; // one pointer per source channel into the storage
    uint32_t m_capacity = 0;
    std::atomic<uint32_t> m_capacity_seen{0}; // m_capacity, for readers without the lock
    uint32_t m_mask = 0;
    std::atomic<uint32_t> m_distance{0};
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_rebuilding{false}; // written by the consumer, and by a configuration
    std::atomic<uint32_t> m_generation{0};
    std::atomic<uint32_t> m_overflows{0};
    std::atomic<uint32_t> m_configurations{0};
    // A move of the delay still to make, and the fill to rebuild to: the consumer's,
    // cleared by a configuration.
    std::atomic<int32_t> m_recentre{0};
    std::atomic<uint32_t> m_rebuild_fill{0};
    std::atomic<uint32_t> m_busy_pulls{0};
    std::atomic<int64_t> m_last_dropout_ns{0};
    int64_t m_underrun_ns = 0;                 // the consumer's: when its last underrun began
    bool m_sink_started = false;               // the consumer's: it has pulled since the configuration
    std::atomic<bool> m_source_started{false}; // the producer has pushed since the configuration
    // Oversized blocks, queued by the producer for write_reports: a single-producer,
    // single-consumer ring, and what did not fit in it.
    struct oversized_t
    {
        int32_t block = 0;
        int32_t samples = 0;
    };
    static constexpr uint32_t k_reports = 8;
    std::array<oversized_t, k_reports> m_reports{};
    std::atomic<uint32_t> m_reports_written{0};
    std::atomic<uint32_t> m_reports_read{0};
    std::atomic<uint32_t> m_reports_lost{0};
    uint32_t m_reports_lost_logged = 0;
    std::mutex m_report_mutex; // between reporting threads only
    // When the last push ended, with its position; m_push_sequence is odd while they change.
    std::atomic<uint32_t> m_push_sequence{0};
    // Odd while a configuration moves the positions (written under the exclusive lock).
    std::atomic<uint32_t> m_config_sequence{0};
    std::atomic<int64_t> m_push_time_ns{0};
    std::atomic<uint32_t> m_push_position{0};
};
