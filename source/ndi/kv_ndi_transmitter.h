#pragma once

#include "audio/device_buffer2.h"
#include "audio/send_pace.h"
#include "ndi/kv_ndi_client.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// One runtime sender and the sending thread, which produces one audio frame after
// another at the pace pacing_correction sets and asks transmit_callback for the
// samples of each.
class kv_ndi_transmitter_t
{
public:
    kv_ndi_transmitter_t(const kv_ndi_audio_device_t& device, std::weak_ptr<kv_ndi_client_t> client);
    virtual ~kv_ndi_transmitter_t();

    kv_ndi_transmitter_t(const kv_ndi_transmitter_t&) = delete;
    kv_ndi_transmitter_t& operator=(const kv_ndi_transmitter_t&) = delete;

    virtual void transmit_callback(const kv_ndi_audio_frame_t& frame) = 0;
    // Called by the sending thread before each frame: the fraction by which to send
    // faster (positive) or slower than the nominal rate, so the stream follows the clock
    // of whatever fills the frames. 0 keeps this machine's clock.
    virtual double pacing_correction() { return 0.0; }

    // Creates the runtime sender (when the client is usable) and starts the thread.
    void start();
    // Ends the thread, then destroys the runtime sender. Safe to call again.
    void stop();

    const std::string& name() const { return m_name; }
    const std::string& ndi_name() const { return m_ndi_name; }
    int32_t channels() const { return m_channels; }
    int32_t sample_rate() const { return m_sample_rate; }
    int32_t frame_size() const { return m_frame_size; }
    bool is_sender_created() const { return m_sender_created.load(); }
    // When (steady clock, ns; 0: never) the sending thread last woke later than a whole
    // frame: a receiver holds two frames, so a machine that keeps the thread waiting that
    // long drops audio at this frame size.
    int64_t last_late_frame_ns() const { return m_last_late_frame_ns.load(std::memory_order_relaxed); }
    kv_ndi_sender_handle_t sender() const;

    std::string m_full_name; // the sender's full NDI name, set by start()

    // Host clock ticks per second, shared by all senders.
    static double tick_frequency();

private:
    void transmitter_loop();
    // The client when it is alive and its runtime usable.
    std::shared_ptr<kv_ndi_client_t> usable_client() const;

    const std::string m_name;
    const std::string m_ndi_name;
    const int32_t m_sample_rate;
    const int32_t m_channels;
    const int32_t m_frame_size;
    uint64_t m_samples_sent = 0;
    uint64_t m_start_tick = 0;
    std::weak_ptr<kv_ndi_client_t> m_client;
    kv_ndi_sender_handle_t m_sender;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_sender_created{false};
    std::atomic<int64_t> m_last_late_frame_ns{0};
    std::unique_ptr<std::thread> m_thread;
    mutable std::mutex m_sender_mutex;
    std::mutex m_thread_mutex;
};

// The transmitter plug-in's sender object: the device buffer the audio callback
// pushes into, and from which every outgoing frame is filled.
class kv_ndi_transmitter_client_t : public kv_ndi_transmitter_t
{
public:
    kv_ndi_transmitter_client_t(const kv_ndi_audio_device_t& device, std::weak_ptr<kv_ndi_client_t> client,
                                const std::string& instance_id);
    ~kv_ndi_transmitter_client_t() override;

    void transmit_callback(const kv_ndi_audio_frame_t& frame) override;
    // Holds the device buffer's fill at the delay it started with: the host's audio
    // clock, not this machine's, then sets the pace of the stream.
    double pacing_correction() override;

    device_buffer2_t m_device_buffer;
    const std::string m_instance_id;

    // Sender names registered by the module's sender objects, with the instance text
    // of the processor that registered each.
    static std::map<std::string, std::string> names_waiting_list();

private:
    send_pace_t m_pace; // used by the sending thread only
};
