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
            m_last_late_frame_ns.store(std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count(),
                                       std::memory_order_relaxed);
        const double correction = pacing_correction();
        frame.time = m_start_tick + static_cast<uint64_t>(static_cast<double>(m_samples_sent) / m_sample_rate * tick_frequency());
        frame.position = m_samples_sent;
        transmit_callback(frame);
        if (auto client = usable_client(); client != nullptr && sender->handle != nullptr)
            client->runtime().send_send_audio_v3(sender->handle, &runtime_frame);
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        m_samples_sent += frame_size;

        due += std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(frame_seconds / (1.0 + correction)));
        // Only a thread that was kept from running for long gives up the frames it owes:
        // the host's audio has overflowed the buffer by then anyway.
        if (clock::now() - due > std::chrono::seconds(1))
            due = clock::now();
    }
}

kv_ndi_transmitter_client_t::kv_ndi_transmitter_client_t(const kv_ndi_audio_device_t& device,
                                                         std::weak_ptr<kv_ndi_client_t> client,
                                                         const std::string& instance_id)
    : kv_ndi_transmitter_t(device, std::move(client)), m_instance_id(instance_id)
{
    fill_controller_t::settings_t pacing;
    pacing.sample_rate = std::max(device.sample_rate, 1);
    pacing.smoothing_seconds = 0.5;
    pacing.settle_seconds = 1.5;
    pacing.loop_seconds = 5.0;
    // A host exactly 1 % off needs 1.0101 %; some room on top.
    pacing.max_correction = 0.015;
    m_pacing.configure(pacing);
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

void kv_ndi_transmitter_client_t::start_stream()
{
    // The buffer's format is settled under the lock the caller holds.
    const double rate = std::max(sample_rate(), 1);
    const double block = std::max(m_device_buffer.m_source_param.buffer_size, 1);
    clock_estimator_t::settings_t host;
    host.nominal_rate = rate;
    // A lost block is a block off the line; a thread's wake-up, half a millisecond.
    host.step_samples = 0.5 * block + 0.0005 * rate;
    // Longer than a busy machine keeps a real-time thread late block after block.
    host.confirm_seconds = std::max(3.0 * block / rate, 0.1);
    m_host_clock.configure(host);
    // Its fill becomes the reference; the clock difference found so far still holds.
    m_pacing.reset(m_configurations != 0);
    m_configurations = m_device_buffer.configurations();
    m_generation = m_device_buffer.generation();
    m_accident = false;
    m_was_rebuilding = false;
    m_rebuild_fill_set = false;
    m_step_absorbed = false;
    m_rebase_in = 0;
}

bool kv_ndi_transmitter_client_t::follow_accidents(int64_t now_ns)
{
    using verdict_t = clock_estimator_t::verdict_t;
    if (m_device_buffer.configurations() != m_configurations)
        start_stream();
    const verdict_t host = m_host_clock.follow(m_device_buffer);
    if (const uint32_t generation = m_device_buffer.generation(); generation != m_generation)
    {
        // The host stopped or flooded the buffer: its fill says nothing of the clocks,
        // unless the buffer has just ended a rebuild at the fill the pace gave it.
        m_generation = generation;
        const bool rebuilt = m_was_rebuilding && m_rebuild_fill_set;
        m_accident = !rebuilt;
        // The host's step, if it is one, is made up by that rebuild.
        m_step_absorbed = rebuilt && m_host_clock.clock().suspect();
        if (rebuilt)
            m_rebase_in = 1; // the pull that ended the rebuild has made the move
    }
    m_was_rebuilding = m_device_buffer.rebuilding();
    // A host that lost a block leaves the buffer that much emptier: silence makes it up,
    // where the host's own audio already broke off.
    // A buffer that ran empty or full meanwhile is moved by its fill instead.
    if (host == verdict_t::step && !m_accident && !m_was_rebuilding && !m_step_absorbed)
    {
        m_device_buffer.recentre(static_cast<int32_t>(std::lround(-m_host_clock.clock().step())));
        m_rebase_in = 2; // the next pull makes the move
    }
    const bool unresolved = m_host_clock.clock().suspect();
    if (host == verdict_t::step || !unresolved)
        m_step_absorbed = false;
    if (m_accident && !m_device_buffer.rebuilding())
    {
        // The buffer has jumped already (the host flooded it, or it was rebuilt before the
        // pace had a fill to give it): back to the fill the pace holds at once, in that
        // same jump, rather than once the step is told from a late block.
        m_accident = false;
        m_step_absorbed = unresolved;
        if (m_pacing.settled())
        {
            const double fill = m_device_buffer.interpolated_fill(now_ns, sample_rate(),
                                                                  m_device_buffer.m_source_param.buffer_size);
            m_device_buffer.recentre(static_cast<int32_t>(std::lround(fill - m_pacing.target())));
            m_rebase_in = 2;
        }
        else
            m_pacing.reset(true);
    }
    return unresolved;
}

double kv_ndi_transmitter_client_t::pacing_correction()
{
    std::shared_lock lock(m_device_buffer.m_lock);
    if (!m_device_buffer.ready())
        return m_pacing.correction();
    const int64_t now = device_buffer2_t::now_ns();
    const double elapsed = m_last_measurement_ns != 0 ? static_cast<double>(now - m_last_measurement_ns) * 1e-9 : 0.0;
    m_last_measurement_ns = now;
    // While the host does not call the audio callback the buffer waits for its delay to
    // fill again, and an accident not yet told from a clock says nothing of the clocks:
    // the stream goes on at the pace found so far.
    if (follow_accidents(now) || m_device_buffer.rebuilding())
        return m_pacing.correction();
    const clock_estimator_t& host = m_host_clock.clock();
    m_pacing.set_measured_difference(host.measured() ? host.rate() / sample_rate() - 1.0
                                                     : std::numeric_limits<double>::quiet_NaN(),
                                     host.rate_uncertainty() / sample_rate());
    const int32_t block = m_device_buffer.m_source_param.buffer_size;
    const double fill = m_device_buffer.interpolated_fill(now, sample_rate(), block);
    if (m_pacing.settled())
    {
        // What a frame's read finds in steady state is where a rebuild starts again: the
        // latency after the host's gap is the latency before it.
        const int32_t unread = m_device_buffer.buffered_samples();
        m_unread_before = m_rebuild_fill_set ? m_unread_before + (unread - m_unread_before) * std::min(elapsed / 2.0, 1.0)
                                             : unread;
        m_device_buffer.set_rebuild_fill(static_cast<uint32_t>(std::max(std::lround(m_unread_before), 1L)));
        m_rebuild_fill_set = true;
    }
    if (m_rebase_in > 0 && --m_rebase_in == 0)
    {
        // Where the recentre landed, within half a block or frame, is the new reference:
        // the pace does not move the stream for what the move could not place exactly.
        m_pacing.rebase(fill, 0.5 * std::max(block, frame_size()));
    }
    return m_pacing.update(fill, elapsed);
}

void kv_ndi_transmitter_client_t::transmit_callback(const kv_ndi_audio_frame_t& frame)
{
    // pull takes the buffer's shared lock itself, delivers silence while the buffer is
    // not ready, and zero-fills what is not buffered and the channels it does not have.
    m_device_buffer.pull(frame.data, frame.samples, frame.channels);
}
