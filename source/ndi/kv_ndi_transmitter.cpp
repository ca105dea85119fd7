#include "ndi/kv_ndi_transmitter.h"

#include "shared/thread_helpers.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
std::mutex s_waiting_list_mutex;
std::map<std::string, std::string> s_ndi_names_waiting_list;
} // namespace

double kv_ndi_transmitter_t::tick_frequency()
{
    static const double frequency = shared::clock_tick_frequency();
    return frequency;
}

kv_ndi_transmitter_t::kv_ndi_transmitter_t(const kv_ndi_audio_device_t& device, std::weak_ptr<kv_ndi_client_t> client)
    : m_name(device.name), m_ndi_name(device.ndi_name), m_sample_rate(device.sample_rate), m_channels(device.channels),
      m_frame_size(device.frame_size), m_client(std::move(client))
{
    tick_frequency();
}

kv_ndi_transmitter_t::~kv_ndi_transmitter_t()
{
    stop();
}

std::shared_ptr<kv_ndi_client_t> kv_ndi_transmitter_t::usable_client() const
{
    auto client = m_client.lock();
    return client != nullptr && client->is_initialized() ? client : nullptr;
}

kv_ndi_sender_handle_t kv_ndi_transmitter_t::sender() const
{
    std::lock_guard lock(m_sender_mutex);
    return m_sender;
}

void kv_ndi_transmitter_t::start()
{
    m_stop = false;
    if (auto client = usable_client())
    {
        // The runtime's audio clock would pace the stream by this machine's clock; the loop
        // paces it by the host's audio clock instead (see transmitter_loop).
        const ndi_rt_send_create_t settings{m_ndi_name.c_str(), nullptr, false, false};
        if (ndi_rt_send_t handle = client->runtime().send_create(&settings))
        {
            auto sender = std::make_shared<kv_ndi_runtime_sender_t>();
            sender->handle = handle;
            if (const ndi_rt_source_t* source = client->runtime().send_get_source_name(handle);
                source != nullptr && source->p_ndi_name != nullptr)
                m_full_name = source->p_ndi_name;
            std::lock_guard lock(m_sender_mutex);
            m_sender = std::move(sender);
        }
    }
    m_sender_created = sender() != nullptr;
    std::lock_guard lock(m_thread_mutex);
    m_thread = std::make_unique<std::thread>([this] { transmitter_loop(); });
}

void kv_ndi_transmitter_t::stop()
{
    if (!m_stop.exchange(true))
    {
        std::lock_guard lock(m_thread_mutex);
        if (m_thread != nullptr && m_thread->joinable())
            m_thread->join();
        m_thread.reset();
    }
    std::lock_guard lock(m_sender_mutex);
    if (m_sender != nullptr)
    {
        m_sender_created = false;
        if (auto client = usable_client(); client != nullptr && m_sender->handle != nullptr)
            client->runtime().send_destroy(m_sender->handle);
        m_sender->handle = nullptr;
        m_sender.reset();
    }
}

void kv_ndi_transmitter_t::transmitter_loop()
{
    shared::set_thread_name("ndi_transmitter_loop");
    // A sender without a usable format (no sample rate yet, no channels) has nothing
    // to send: it idles like one without a runtime sender.
    const bool can_send = m_sample_rate > 0 && m_channels > 0 && m_frame_size > 0;
    if (can_send)
        shared::raise_thread_priority_or_log(static_cast<double>(m_frame_size) / m_sample_rate * 0.25);

    m_samples_sent = 0;
    const size_t channels = can_send ? static_cast<size_t>(m_channels) : 0;
    const size_t frame_size = can_send ? static_cast<size_t>(m_frame_size) : 0;
    std::vector<float> buffer(channels * frame_size, 0.0f);
    std::vector<float*> pointers(channels);
    for (size_t c = 0; c < channels; ++c)
        pointers[c] = buffer.data() + c * frame_size;
    const ndi_rt_audio_frame_v3_t runtime_frame{m_sample_rate,
                                                m_channels,
                                                m_frame_size,
                                                NDI_RT_TIMECODE_SYNTHESIZE,
                                                NDI_RT_FOURCC_AUDIO_FLTP,
                                                reinterpret_cast<uint8_t*>(buffer.data()),
                                                m_frame_size * static_cast<int>(sizeof(float)),
                                                nullptr,
                                                0};
    kv_ndi_audio_frame_t frame{0, 0, m_channels, m_frame_size, pointers.data()};
    m_start_tick = shared::clock_ticks();

    // Frames leave at the pace of the host's audio clock, not this machine's: each one is
    // due a frame period after the last, shortened or lengthened by the correction that
    // holds the device buffer's fill steady (pacing_correction). A late wake-up is made
    // up by sending the next frames sooner, never by moving the schedule.
    const double frame_seconds = can_send ? static_cast<double>(m_frame_size) / m_sample_rate : 0.1;
    using clock = std::chrono::steady_clock;
    auto due = clock::now();
    const auto frame_period = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(frame_seconds));
    while (!m_stop)
    {
        const auto sender = this->sender();
        if (sender == nullptr || !can_send)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            due = clock::now();
            continue;
        }
        std::this_thread::sleep_until(due);
        if (const auto now = clock::now(); now - due > frame_period)
            m_last_late_frame_ns.store(
                std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count(),
                std::memory_order_relaxed);
        const double correction = pacing_correction();
        frame.time = m_start_tick +
                     static_cast<uint64_t>(static_cast<double>(m_samples_sent) / m_sample_rate * tick_frequency());
        frame.position = m_samples_sent;
        transmit_callback(frame);
        if (auto client = usable_client(); client != nullptr && sender->handle != nullptr)
            client->runtime().send_send_audio_v3(sender->handle, &runtime_frame);
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        m_samples_sent += frame_size;

        due += std::chrono::duration_cast<clock::duration>(
            std::chrono::duration<double>(frame_seconds / (1.0 + correction)));
        // Only a thread that was kept from running for long gives up the frames it owes:
        // the host's audio has overflowed the buffer by then anyway.
        if (clock::now() - due > std::chrono::seconds(1))
            due = clock::now();
    }
}

kv_ndi_transmitter_client_t::kv_ndi_transmitter_client_t(const kv_ndi_audio_device_t& device,
                                                         std::weak_ptr<kv_ndi_client_t> client,
                                                         const std::string& instance_id)
    : kv_ndi_transmitter_t(device, std::move(client)), m_instance_id(instance_id),
      m_pace(device.sample_rate, device.frame_size)
{
    std::lock_guard lock(s_waiting_list_mutex);
    s_ndi_names_waiting_list[ndi_name()] = instance_id;
}

kv_ndi_transmitter_client_t::~kv_ndi_transmitter_client_t()
{
    {
        std::lock_guard lock(s_waiting_list_mutex);
        s_ndi_names_waiting_list.erase(ndi_name());
    }
    stop();
}

std::map<std::string, std::string> kv_ndi_transmitter_client_t::names_waiting_list()
{
    std::lock_guard lock(s_waiting_list_mutex);
    return s_ndi_names_waiting_list;
}

double kv_ndi_transmitter_client_t::pacing_correction()
{
    // What it reads of the buffer is read without the lock, consistently.
    return m_pace.correction(m_device_buffer, device_buffer2_t::now_ns());
}

void kv_ndi_transmitter_client_t::transmit_callback(const kv_ndi_audio_frame_t& frame)
{
    // pull takes the buffer's shared lock itself, delivers silence while the buffer is
    // not ready, and zero-fills what is not buffered and the channels it does not have.
    m_device_buffer.pull(frame.data, frame.samples, frame.channels);
    // What the audio thread's pushes had to report is written here, off the audio thread.
    m_device_buffer.write_reports();
}
