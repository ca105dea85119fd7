// Receives one source. Creation returns at once; a background thread resolves the
// source (by name through the discovery table, newest instance first, then by the
// URL given), connects, reads frames with deadlines, and reconnects with a short
// back-off when the sender goes away — so a receiver re-created by name after the
// sender restarted finds the new instance. Frames wait in a bounded queue (oldest
// dropped and counted) until captured; captured frames own their memory until
// freed by the caller.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "discovery_service.h"
#include "quelbar/ndi_runtime_api.h"
#include "socket_util.h"
#include "wire_format.h"

namespace quelbar::ndi_rt
{

struct receiver_stats_t
{
    bool connected = false;
    uint64_t connections = 0;
    uint64_t audio_frames = 0;
    uint64_t metadata_frames = 0;
    uint64_t dropped_local = 0; // queue full: the caller did not capture in time
    uint64_t sequence_gaps = 0; // frames the sender dropped for us (or lost with a reconnect)
    uint64_t protocol_errors = 0;
    bool link_too_slow = false; // frames wait longer and longer on the way (link_rate_monitor.h)
};

class receiver_t
{
public:
    static constexpr size_t max_queued_frames = 128;
    static constexpr size_t max_queued_bytes = 64u << 20;
    static constexpr std::chrono::milliseconds connect_timeout{1000};
    static constexpr std::chrono::milliseconds handshake_timeout{2000};
    // The sender writes at least a keepalive every second.
    static constexpr std::chrono::milliseconds idle_timeout{4000};
    static constexpr std::chrono::milliseconds partial_frame_timeout{5000};
    static constexpr std::chrono::milliseconds max_backoff{1000};

    explicit receiver_t(const ndi_rt_recv_create_v3_t& settings);
    ~receiver_t();
    receiver_t(const receiver_t&) = delete;
    receiver_t& operator=(const receiver_t&) = delete;

    ndi_rt_frame_type_e capture(ndi_rt_audio_frame_v3_t* audio, ndi_rt_metadata_frame_t* metadata, uint32_t timeout_ms);
    static void free_audio(const ndi_rt_audio_frame_v3_t* audio);
    static void free_metadata(const ndi_rt_metadata_frame_t* metadata);

    receiver_stats_t stats() const;

private:
    struct queued_frame_t
    {
        ndi_rt_frame_type_e type = ndi_rt_frame_type_none;
        ndi_rt_audio_frame_v3_t audio{};
        ndi_rt_metadata_frame_t metadata{};
        // The memory audio.p_data or metadata.p_data points to. A capture hands it to
        // the caller (free_audio, free_metadata); a frame nobody captures frees it.
        std::unique_ptr<uint8_t[]> audio_block;
        std::unique_ptr<char[]> metadata_text;
        size_t bytes = 0;
    };
    struct connection_t;

    void run();
    std::vector<std::string> candidate_urls() const;
    // Streams from a connected socket until it closes, fails or we stop. True when
    // the handshake succeeded (the back-off restarts).
    bool stream(int fd, const std::string& peer);
    bool send_hello(int fd);
    // Reads what the socket has; false when the peer closed the connection.
    bool read_available(connection_t& connection, time_point_t now);
    // Queues every complete frame read so far; false when the peer broke the protocol.
    bool handle_frames(connection_t& connection);
    bool handle_frame(connection_t& connection, const wire::frame_view_t& frame);
    void count_sequence_gap(connection_t& connection, uint32_t sequence);
    void watch_link_rate(connection_t& connection, int64_t sent);
    // The link's state, told to the receiver's user as a metadata frame of this runtime's.
    void tell_link_state(const char* text);
    static bool is_link_state(const wire::metadata_view_t& metadata);
    // True (and logged) when the peer kept us waiting too long for the handshake, for
    // the rest of a frame, or for anything at all.
    bool timed_out(const connection_t& connection, time_point_t now);
    void fail(const connection_t& connection, const char* what, const char* detail);
    static queued_frame_t copy_audio(const wire::audio_view_t& in);
    static queued_frame_t copy_metadata(const wire::metadata_view_t& in);
    void enqueue(queued_frame_t frame);
    void sleep_interruptibly(std::chrono::milliseconds duration);

    const std::string m_name;
    const std::string m_url;
    const std::string m_receiver_name;
    std::shared_ptr<discovery_service_t> m_discovery;

    unique_fd_t m_wake; // eventfd: stop request
    std::atomic<bool> m_stop{false};
    std::thread m_thread;

    mutable std::mutex m_queue_mutex;
    std::condition_variable m_queue_ready;
    std::deque<queued_frame_t> m_queue;
    size_t m_queued_bytes = 0;

    std::atomic<bool> m_connected{false};
    std::atomic<uint64_t> m_connections{0};
    std::atomic<uint64_t> m_audio_frames{0};
    std::atomic<uint64_t> m_metadata_frames{0};
    std::atomic<uint64_t> m_dropped_local{0};
    std::atomic<uint64_t> m_sequence_gaps{0};
    std::atomic<uint64_t> m_protocol_errors{0};
    std::atomic<bool> m_link_too_slow{false};
};

} // namespace quelbar::ndi_rt
