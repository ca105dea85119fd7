// A named audio source: listens on an ephemeral TCP port, is announced by the
// discovery service, accepts receivers (handshake bounded by a deadline), and fans
// each frame out to every connection's bounded queue. The sending call encodes the
// frame once into a pooled buffer and returns without waiting for any receiver;
// with clock_audio it then sleeps until the frame is due (audio_clock.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_clock.h"
#include "discovery_service.h"
#include "frame_buffer_pool.h"
#include "quelbar/ndi_runtime_api.h"
#include "sender_connection.h"
#include "socket_util.h"

namespace quelbar::ndi_rt
{

class sender_t
{
public:
    static constexpr size_t max_connections = 128;
    static constexpr size_t max_pending_handshakes = 16;
    static constexpr std::chrono::milliseconds handshake_timeout{2000};

    explicit sender_t(const ndi_rt_send_create_t& settings);
    ~sender_t();
    sender_t(const sender_t&) = delete;
    sender_t& operator=(const sender_t&) = delete;

    // Opens the listener and registers with discovery; false when impossible.
    bool start();

    const ndi_rt_source_t* source() const { return &m_source; }
    uint16_t port() const { return m_port; }

    void send_audio(const ndi_rt_audio_frame_v3_t& frame);
    void send_metadata(const ndi_rt_metadata_frame_t& frame);

    std::vector<sender_connection_stats_t> connection_stats() const;
    uint64_t clock_resyncs() const;

private:
    struct pending_t;

    void accept_loop();
    void accept_new(std::vector<std::unique_ptr<pending_t>>& pending);
    bool service_pending(pending_t& pending);
    void reap_finished();
    void distribute(frame_buffer_t* frame);
    void log_rejected_frame(const char* reason);

    std::string m_name;
    std::string m_full_name;
    std::string m_url;
    std::string m_groups;
    ndi_rt_source_t m_source{};
    const bool m_clock_audio;
    uint16_t m_port = 0;

    std::shared_ptr<discovery_service_t> m_discovery;
    uint64_t m_instance = 0;

    unique_fd_t m_listener;
    unique_fd_t m_wake;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;

    frame_buffer_pool_t m_pool; // outlives the connections below
    mutable std::mutex m_connections_mutex;
    std::vector<std::unique_ptr<sender_connection_t>> m_connections;

    mutable std::mutex m_send_mutex;
    uint32_t m_sequence = 0;
    uint64_t m_samples_sent = 0;
    int m_timecode_rate = 0;
    int64_t m_timecode_base = 0;
    audio_clock_t m_clock;
    time_point_t m_last_reject_log{};
};

} // namespace quelbar::ndi_rt
