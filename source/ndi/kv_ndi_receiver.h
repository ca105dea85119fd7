#pragma once

#include "audio/device_buffer2.h"
#include "ndi/kv_ndi_client.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The receiving object for one named source: a runtime receiver and the thread that
// captures from it. Audio goes to receive_callback; metadata carries the sender's
// rename; format changes are written back into the client's map. After ten idle
// cycles the thread reconnects to the same name.
class kv_ndi_receiver_t : public std::enable_shared_from_this<kv_ndi_receiver_t>
{
public:
    kv_ndi_receiver_t(const std::string& source_name, std::weak_ptr<kv_ndi_client_t> client);
    virtual ~kv_ndi_receiver_t();

    kv_ndi_receiver_t(const kv_ndi_receiver_t&) = delete;
    kv_ndi_receiver_t& operator=(const kv_ndi_receiver_t&) = delete;

    virtual void receive_callback(const kv_ndi_audio_frame_t& frame) = 0;
    virtual void stream_stopped() = 0;

    // Gets a runtime receiver through the client and starts the thread. The object must
    // be held by a shared owner. False (logged) when no thread could be started.
    bool start();
    // Ends the thread and releases the runtime receiver. From the receiving thread
    // itself it does not wait: the thread ends after its current cycle.
    void stop();

    const std::string& source_name() const { return m_source_name; }
    uint32_t channels() const { return m_channels.load(); }
    uint32_t sample_rate() const { return m_sample_rate.load(); }
    uint32_t frame_size() const { return m_frame_size.load(); }
    void set_frame_size(uint32_t frame_size) { m_frame_size = frame_size; }
    uint64_t position() const { return m_position.load(); }
    // The runtime said the link delivers less than the stream needs, and not yet that it
    // carries it again.
    bool link_too_slow() const { return m_link_too_slow.load(std::memory_order_relaxed); }

private:
    void receiver_loop();
    enum class capture_t
    {
        audio,
        metadata,
        idle // nothing, an empty frame, an error or no client
    };
    capture_t capture_once(const kv_ndi_receiver_handle_t& receiver, std::vector<float*>& channel_pointers);
    void handle_audio(const ndi_rt_audio_frame_v3_t& frame, std::vector<float*>& channel_pointers);
    void handle_metadata(const ndi_rt_metadata_frame_t& frame);
    void reconnect();
    void retry_connection();
    void release_runtime_receiver();
    std::shared_ptr<kv_ndi_client_t> usable_client() const;

    const std::string m_source_name;
    std::atomic<uint32_t> m_channels{0};
    std::atomic<uint32_t> m_sample_rate{0};
    std::atomic<uint32_t> m_frame_size{0};
    std::weak_ptr<kv_ndi_client_t> m_client;
    std::unique_ptr<std::thread> m_thread;
    std::mutex m_thread_mutex;
    std::atomic<bool> m_stop{false};
    kv_ndi_receiver_handle_t m_receiver;
    std::mutex m_receiver_mutex;
    std::atomic<uint64_t> m_position{0};
    std::mutex m_release_mutex;
    std::atomic<bool> m_release_on_exit{false};
    std::atomic<bool> m_link_too_slow{false};
};

// The receiver plug-in's receiving object: pushes every audio frame into its device
// buffer and tells the user when the stream is lost.
class kv_ndi_receiver_client_t : public kv_ndi_receiver_t
{
public:
    using kv_ndi_receiver_t::kv_ndi_receiver_t;

    void receive_callback(const kv_ndi_audio_frame_t& frame) override;
    void stream_stopped() override;

    device_buffer2_t m_device_buffer;
};
