#include "ndi/kv_ndi_receiver.h"

#include "ndi/ndi_metadata.h"
#include "shared/logger.h"
#include "shared/thread_helpers.h"

#include <chrono>
#include <cstdio>
#include <string_view>
#include <system_error>

namespace
{
constexpr uint32_t k_capture_timeout_ms = 100;
constexpr auto k_idle_sleep = std::chrono::milliseconds(100);
constexpr int k_idle_cycles_before_reconnect = 10;
} // namespace

kv_ndi_receiver_t::kv_ndi_receiver_t(const std::string& source_name, std::weak_ptr<kv_ndi_client_t> client)
    : m_source_name(source_name), m_client(std::move(client))
{}

kv_ndi_receiver_t::~kv_ndi_receiver_t() = default;

std::shared_ptr<kv_ndi_client_t> kv_ndi_receiver_t::usable_client() const
{
    auto client = m_client.lock();
    return client != nullptr && client->is_initialized() ? client : nullptr;
}

bool kv_ndi_receiver_t::start()
{
    m_stop = false;
    if (auto client = m_client.lock())
    {
        auto receiver = client->create_receiver_instance(m_source_name);
        std::lock_guard lock(m_receiver_mutex);
        m_receiver = std::move(receiver);
    }
    // The thread holds the object while it runs, so a stop from the thread itself
    // (a format change that replaces this object) can let it finish on its own.
    std::unique_ptr<std::thread> thread;
    try
    {
        thread = std::make_unique<std::thread>([self = shared_from_this()] { self->receiver_loop(); });
    }
    catch (const std::system_error& e)
    {
        // Out of threads: the caller (discovery's thread, the host's) goes on, and may
        // try again later.
        lgr_err(lgr_area_ndi, "kv_ndi_receiver_t::start cannot start the receiving thread for '%s': %s",
                m_source_name.c_str(), e.what());
        release_runtime_receiver();
        return false;
    }
    std::lock_guard lock(m_thread_mutex);
    if (m_thread != nullptr && m_thread->joinable())
        m_thread->detach();
    m_thread = std::move(thread);
    return true;
}

void kv_ndi_receiver_t::stop()
{
    m_stop = true;
    std::unique_ptr<std::thread> thread;
    {
        std::lock_guard lock(m_thread_mutex);
        thread = std::move(m_thread);
    }
    if (thread != nullptr && thread->joinable())
    {
        if (thread->get_id() == std::this_thread::get_id())
        {
            // Called from this object's own capture: the runtime receiver is still in
            // use (its frame not yet freed), so the loop releases it when it ends.
            m_release_on_exit = true;
            thread->detach();
            return;
        }
        thread->join();
    }
    release_runtime_receiver();
}

void kv_ndi_receiver_t::release_runtime_receiver()
{
    kv_ndi_receiver_handle_t receiver;
    {
        std::lock_guard lock(m_receiver_mutex);
        receiver = std::move(m_receiver);
    }
    std::lock_guard release(m_release_mutex);
    if (receiver != nullptr)
        if (auto client = usable_client())
            client->delete_receiver_instance(std::move(receiver));
}

void kv_ndi_receiver_t::receiver_loop()
{
    shared::set_thread_name("ndi_receiver_loop");
    // Frames go from here into the buffer the audio thread plays: at small frame sizes
    // the delay leaves no room for an ordinary thread's scheduling latency.
    shared::raise_thread_priority_or_log(0.0);
    m_position = 0;
    int idle_cycles = 0;
    std::vector<float*> channel_pointers; // kept from cycle to cycle
    while (!m_stop)
    {
        kv_ndi_receiver_handle_t receiver;
        {
            std::lock_guard lock(m_receiver_mutex);
            receiver = m_receiver;
        }
        if (receiver == nullptr)
        {
            // The source was not listed at the last attempt: ask again now and then, so
            // the stream comes back when a sender of that name returns.
            std::this_thread::sleep_for(k_idle_sleep);
            if (++idle_cycles >= k_idle_cycles_before_reconnect)
            {
                retry_connection();
                idle_cycles = 0;
            }
            continue;
        }
        const auto cycle_start = std::chrono::steady_clock::now();
        const capture_t captured = capture_once(receiver, channel_pointers);
        if (captured == capture_t::audio)
        {
            idle_cycles = 0;
            continue;
        }
        // Metadata is no sign of a stream: a sender that sends only metadata is
        // reconnected as a silent one is.
        if (captured == capture_t::metadata)
            continue;
        // An idle cycle lasts 100 ms in all, the capture's own wait included. Sleeping a
        // further 100 ms after a capture that already waited its full time-out would
        // hand a frame that is only a little late over up to 200 ms late, longer than
        // the receiver's buffer holds: the host would play a dropout. The rest of the
        // cycle is still slept when the capture returned at once (no client, an error),
        // so the thread never spins.
        std::this_thread::sleep_until(cycle_start + k_idle_sleep);
        if (++idle_cycles >= k_idle_cycles_before_reconnect)
        {
            reconnect();
            idle_cycles = 0;
        }
    }
    // A stop from this thread left the runtime receiver for us to release.
    if (m_release_on_exit)
        release_runtime_receiver();
}

kv_ndi_receiver_t::capture_t kv_ndi_receiver_t::capture_once(const kv_ndi_receiver_handle_t& receiver,
                                                             std::vector<float*>& channel_pointers)
{
    auto client = usable_client();
    if (client == nullptr || receiver->handle == nullptr)
        return capture_t::idle;
    const auto& rt = client->runtime();
    ndi_rt_audio_frame_v3_t audio{};
    ndi_rt_metadata_frame_t metadata{};
    const auto type = rt.recv_capture_v3(receiver->handle, nullptr, &audio, &metadata, k_capture_timeout_ms);
    if (type == ndi_rt_frame_type_metadata)
    {
        handle_metadata(metadata);
        rt.recv_free_metadata(receiver->handle, &metadata);
        return capture_t::metadata;
    }
    if (type != ndi_rt_frame_type_audio)
        return capture_t::idle;
    const bool has_samples = audio.no_samples > 0 && audio.no_channels > 0 && audio.p_data != nullptr;
    if (has_samples)
        handle_audio(audio, channel_pointers);
    rt.recv_free_audio_v3(receiver->handle, &audio);
    return has_samples ? capture_t::audio : capture_t::idle;
}

void kv_ndi_receiver_t::handle_audio(const ndi_rt_audio_frame_v3_t& frame, std::vector<float*>& channel_pointers)
{
    const auto channels = static_cast<uint32_t>(frame.no_channels);
    const auto sample_rate = static_cast<uint32_t>(std::max(frame.sample_rate, 0));
    // Read each channel at the frame's stride; a stride shorter than a channel would make
    // channels overlap, so such a frame is read only as far as the stride goes.
    int32_t samples = frame.no_samples;
    size_t stride_floats = static_cast<size_t>(frame.no_samples);
    if (frame.channel_stride_in_bytes > 0)
    {
        stride_floats = static_cast<size_t>(frame.channel_stride_in_bytes) / sizeof(float);
        samples = std::min<int32_t>(samples, static_cast<int32_t>(stride_floats));
    }
    if (samples <= 0)
        return;

    if (channels != m_channels || sample_rate != m_sample_rate || static_cast<uint32_t>(samples) != m_frame_size)
    {
        m_channels = channels;
        m_sample_rate = sample_rate;
        m_frame_size = static_cast<uint32_t>(samples);
        if (auto client = m_client.lock())
        {
            uint32_t old_channels = 0;
            auto* events = client->format_events();
            if (client->update_source_format(m_source_name, channels, sample_rate, static_cast<uint32_t>(samples),
                                             old_channels) &&
                old_channels != 0 && old_channels != channels && events != nullptr)
                events->ndi_receiver_channels_changed(m_source_name, old_channels, channels);
            client->ndi_sources_changed(client->sources()); // may replace this very object
        }
    }

    if (channel_pointers.size() != channels)
        channel_pointers.resize(channels);
    auto* base = reinterpret_cast<float*>(frame.p_data);
    for (uint32_t c = 0; c < channels; ++c)
        channel_pointers[c] = base + c * stride_floats;
    const kv_ndi_audio_frame_t block{static_cast<uint64_t>(frame.timecode), m_position.load(),
                                     static_cast<int32_t>(channels), samples, channel_pointers.data()};
    receive_callback(block);
    m_position += static_cast<uint64_t>(samples);
}

void kv_ndi_receiver_t::handle_metadata(const ndi_rt_metadata_frame_t& frame)
{
    // The runtime's word on the link (it lets no sender's through).
    if (frame.p_data != nullptr && frame.length > 0)
    {
        const std::string_view text(frame.p_data, static_cast<size_t>(frame.length));
        if (text == NDI_RT_METADATA_LINK_TOO_SLOW || text == NDI_RT_METADATA_LINK_OK)
        {
            m_link_too_slow.store(text == NDI_RT_METADATA_LINK_TOO_SLOW, std::memory_order_relaxed);
            return;
        }
    }
    const auto rename = read_metadata_message(frame.p_data, frame.length, static_cast<int32_t>(m_channels.load()));
    if (!rename)
        return;
    if (auto client = m_client.lock())
        client->ndi_receiver_name_changed(m_source_name, rename->new_name, m_channels.load(),
                                          static_cast<unsigned>(rename->channels));
}

void kv_ndi_receiver_t::reconnect()
{
    kv_ndi_receiver_handle_t old_receiver;
    {
        std::lock_guard lock(m_receiver_mutex);
        old_receiver = std::move(m_receiver);
    }
    if (auto client = usable_client(); client != nullptr && old_receiver != nullptr)
        client->delete_receiver_instance(std::move(old_receiver));
    m_link_too_slow.store(false, std::memory_order_relaxed); // a new connection is judged afresh
    stream_stopped();
    retry_connection();
}

void kv_ndi_receiver_t::retry_connection()
{
    if (auto client = m_client.lock())
        if (auto fresh = client->create_receiver_instance(m_source_name))
        {
            std::lock_guard lock(m_receiver_mutex);
            if (!m_stop)
                m_receiver = std::move(fresh);
            else if (client->is_initialized())
                client->delete_receiver_instance(std::move(fresh));
        }
}

void kv_ndi_receiver_client_t::receive_callback(const kv_ndi_audio_frame_t& frame)
{
    m_device_buffer.push(frame.data, frame.channels, frame.samples);
    m_device_buffer.write_reports();
}

void kv_ndi_receiver_client_t::stream_stopped()
{
    std::fprintf(stdout, "NDI source '%s' disappeared\n", source_name().c_str());
    std::fflush(stdout);
}
