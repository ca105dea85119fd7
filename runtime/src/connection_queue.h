// The bounded queue between a sender and one receiver connection. The sending
// thread only ever pushes (never waits for the network); when the connection's
// writer falls behind, the oldest queued frames are dropped and counted, so a slow
// or stalled receiver costs memory up to the bound and nothing else.
//
// The queue also decides who may write to the socket: when nothing is queued or
// being written, the sending thread claims the socket and writes the frame itself
// without blocking (saving a thread hand-over per frame); whatever the socket does
// not take at once is handed to the writer thread, which always finishes it first.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "frame_buffer_pool.h"

namespace quelbar::ndi_rt
{

struct connection_queue_stats_t
{
    uint64_t pushed = 0;
    uint64_t dropped = 0;
    size_t depth = 0;
    size_t max_depth = 0;
};

class connection_queue_t
{
public:
    connection_queue_t(size_t max_frames, size_t max_bytes);
    ~connection_queue_t();
    connection_queue_t(const connection_queue_t&) = delete;
    connection_queue_t& operator=(const connection_queue_t&) = delete;

    struct write_job_t
    {
        frame_buffer_t* frame = nullptr; // the caller owns one reference
        size_t offset = 0;               // bytes already written
    };

    // Takes a new reference to `frame`. Returns how many old frames were dropped.
    size_t push(frame_buffer_t* frame);
    // Claims the socket when nothing is queued or being written; the claimer writes
    // without blocking, then calls done_writing() or hand_over(). `frame` says
    // whether what is written counts as a pushed frame (a keepalive does not).
    bool try_claim_idle(bool frame = true);
    // The claimer could not finish: the writer continues `frame` from `offset`.
    void hand_over(frame_buffer_t* frame, size_t offset);
    void done_writing();
    // For the writer: the next job once the socket is free, false after `timeout`
    // or once closed. The socket stays claimed until done_writing().
    bool pop(std::chrono::milliseconds timeout, write_job_t& job);
    void close();
    connection_queue_stats_t stats() const;

private:
    frame_buffer_t* take_front_locked();

    const size_t m_max_frames;
    const size_t m_max_bytes;
    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::vector<frame_buffer_t*> m_ring; // fixed size, allocated once
    size_t m_head = 0;
    size_t m_count = 0;
    size_t m_bytes = 0;
    write_job_t m_partial;
    bool m_busy = true; // the writer owns the socket until its hello is out
    bool m_closed = false;
    connection_queue_stats_t m_stats;
};

} // namespace quelbar::ndi_rt
