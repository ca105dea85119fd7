// One receiver connected to a sender: its bounded queue and the writer thread that
// drains it onto the socket. The writer also watches the socket for anything the
// receiver sends (only keepalives are expected) and keeps an idle link alive, so a
// vanished receiver is noticed and the connection closed.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "connection_queue.h"
#include "frame_reader.h"
#include "socket_util.h"

namespace quelbar::ndi_rt
{

struct sender_connection_stats_t
{
    std::string peer;
    connection_queue_stats_t queue;
    uint64_t frames_written = 0;
    bool open = false;
};

class sender_connection_t
{
public:
    // Frames queued per receiver: ~1.4 s of 48 kHz audio in 1024-sample blocks.
    static constexpr size_t max_queued_frames = 64;
    static constexpr size_t max_queued_bytes = 32u << 20;
    // A receiver that accepts no byte for this long is considered gone.
    static constexpr std::chrono::milliseconds stall_timeout{10000};
    static constexpr std::chrono::milliseconds keepalive_interval{1000};
    static constexpr std::chrono::milliseconds partial_frame_timeout{5000};

    // `fd` has completed the handshake (the receiver's hello was valid); `reader`
    // holds whatever arrived after that hello; `hello` is our answer, written first.
    sender_connection_t(unique_fd_t fd, frame_reader_t reader, std::string peer, std::vector<uint8_t> hello);
    ~sender_connection_t();
    sender_connection_t(const sender_connection_t&) = delete;
    sender_connection_t& operator=(const sender_connection_t&) = delete;

    // Called by the sending thread: writes the frame at once when the socket is idle
    // and takes it whole, otherwise queues it. Never blocks.
    void push(frame_buffer_t* frame);
    bool finished() const { return m_finished.load(std::memory_order_acquire); }
    sender_connection_stats_t stats() const;
    const std::string& peer() const { return m_peer; }

private:
    void run();
    bool check_input();

    unique_fd_t m_fd;
    const std::string m_peer;
    std::vector<uint8_t> m_hello;
    connection_queue_t m_queue;
    frame_reader_t m_reader;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_finished{false};
    std::atomic<uint64_t> m_frames_written{0};
    std::atomic<int64_t> m_last_write{0}; // steady clock ticks
    std::thread m_thread;
};

} // namespace quelbar::ndi_rt
