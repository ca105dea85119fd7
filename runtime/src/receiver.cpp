#include "receiver.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "frame_reader.h"
#include "log.h"
#include "thread_name.h"
#include "thread_priority.h"
#include "wire_format.h"

namespace quelbar::ndi_rt {

namespace {

std::string text_or_empty(const char* text) { return text != nullptr ? text : ""; }

} // namespace

receiver_t::receiver_t(const ndi_rt_recv_create_v3_t& settings)
    : m_name(text_or_empty(settings.source_to_connect_to.p_ndi_name)),
      m_url(text_or_empty(settings.source_to_connect_to.p_url_address)),
      m_receiver_name(settings.p_ndi_recv_name != nullptr ? settings.p_ndi_recv_name : "QUELBAR receiver")
{
    m_wake.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!m_name.empty())
        m_discovery = discovery_service_t::acquire();
    m_thread = std::thread([this] {
        name_this_thread("qlbr-receive");
        raise_this_thread_priority();
        run();
    });
}

receiver_t::~receiver_t()
{
    m_stop.store(true);
    const uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_wake.get(), &one, sizeof one);
    m_queue_ready.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard lock(m_queue_mutex);
    for (queued_frame_t& frame : m_queue)
        release(frame);
    m_queue.clear();
}

receiver_stats_t receiver_t::stats() const
{
    receiver_stats_t stats;
    stats.connected = m_connected.load();
    stats.connections = m_connections.load();
    stats.audio_frames = m_audio_frames.load();
    stats.metadata_frames = m_metadata_frames.load();
    stats.dropped_local = m_dropped_local.load();
    stats.sequence_gaps = m_sequence_gaps.load();
    stats.protocol_errors = m_protocol_errors.load();
    return stats;
}

void receiver_t::release(queued_frame_t& frame)
{
    if (frame.type == ndi_rt_frame_type_audio)
        free_audio(&frame.audio);
    else if (frame.type == ndi_rt_frame_type_metadata)
        free_metadata(&frame.metadata);
    frame.type = ndi_rt_frame_type_none;
}

void receiver_t::free_audio(const ndi_rt_audio_frame_v3_t* audio)
{
    if (audio != nullptr)
        delete[] audio->p_data; // one block: samples, then the metadata text
}

void receiver_t::free_metadata(const ndi_rt_metadata_frame_t* metadata)
{
    if (metadata != nullptr)
        delete[] metadata->p_data;
}

ndi_rt_frame_type_e receiver_t::capture(ndi_rt_audio_frame_v3_t* audio, ndi_rt_metadata_frame_t* metadata,
                                        uint32_t timeout_ms)
{
    const auto deadline = steady_clock_t::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock lock(m_queue_mutex);
    while (true) {
        if (!m_queue_ready.wait_until(lock, deadline, [&] { return !m_queue.empty() || m_stop.load(); }))
            return ndi_rt_frame_type_none;
        if (m_queue.empty())
            return ndi_rt_frame_type_none;
        queued_frame_t frame = m_queue.front();
        m_queue.pop_front();
        m_queued_bytes -= frame.bytes;
        if (frame.type == ndi_rt_frame_type_audio && audio != nullptr) {
            *audio = frame.audio;
            return ndi_rt_frame_type_audio;
        }
        if (frame.type == ndi_rt_frame_type_metadata && metadata != nullptr) {
            *metadata = frame.metadata;
            return ndi_rt_frame_type_metadata;
        }
        // The caller did not ask for this kind of frame.
        release(frame);
    }
}

void receiver_t::enqueue(queued_frame_t frame)
{
    {
        std::lock_guard lock(m_queue_mutex);
        while (!m_queue.empty() && (m_queue.size() >= max_queued_frames || m_queued_bytes + frame.bytes > max_queued_bytes)) {
            m_queued_bytes -= m_queue.front().bytes;
            release(m_queue.front());
            m_queue.pop_front();
            m_dropped_local.fetch_add(1, std::memory_order_relaxed);
        }
        m_queued_bytes += frame.bytes;
        m_queue.push_back(frame);
    }
    m_queue_ready.notify_one();
}

std::vector<std::string> receiver_t::candidate_urls() const
{
    std::vector<std::string> urls;
    if (m_discovery) {
        auto sources = m_discovery->sources();
        std::erase_if(sources, [&](const source_entry_t& s) { return s.name != m_name; });
        // Newest instance first: after a restart the old one may linger until it expires.
        std::sort(sources.begin(), sources.end(),
                  [](const source_entry_t& a, const source_entry_t& b) { return a.first_seen > b.first_seen; });
        for (const source_entry_t& source : sources)
            urls.push_back(source.url);
    }
    if (!m_url.empty() && std::find(urls.begin(), urls.end(), m_url) == urls.end())
        urls.push_back(m_url);
    return urls;
}

void receiver_t::sleep_interruptibly(std::chrono::milliseconds duration)
{
    pollfd p{m_wake.get(), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(duration.count()));
}

void receiver_t::run()
{
    auto backoff = std::chrono::milliseconds(100);
    std::string last_error;
    while (!m_stop.load()) {
        const auto urls = candidate_urls();
        // Nothing known by that name yet: ask the network (one burst at a time).
        if (m_discovery && (urls.empty() || urls.front() == m_url))
            m_discovery->query_now();
        bool streamed = false;
        for (const std::string& url : urls) {
            if (m_stop.load())
                break;
            const auto address = parse_tcp_url(url);
            if (!address) {
                if (last_error != url)
                    QLBR_LOG_ERROR("receiver '%s': cannot use URL '%s'", m_receiver_name.c_str(), url.c_str());
                last_error = url;
                continue;
            }
            std::string error;
            unique_fd_t fd = connect_tcp(*address, connect_timeout, error, m_wake.get());
            if (!fd.valid()) {
                const std::string message = url + ": " + error;
                if (message != last_error && !m_stop.load())
                    QLBR_LOG_INFO("receiver '%s': cannot connect to %s", m_receiver_name.c_str(), message.c_str());
                last_error = message;
                continue;
            }
            last_error.clear();
            streamed = stream(fd.get(), url) || streamed;
            break;
        }
        if (streamed)
            backoff = std::chrono::milliseconds(100);
        if (m_stop.load())
            break;
        sleep_interruptibly(backoff);
        backoff = std::min(backoff * 2, max_backoff);
    }
}

bool receiver_t::stream(int fd, const std::string& peer)
{
    std::vector<uint8_t> hello;
    wire::encode_hello(hello, wire::peer_role_t::receiver, m_receiver_name.c_str());
    if (write_all(fd, hello.data(), hello.size(), handshake_timeout, m_stop) != io_result_t::done)
        return false;

    frame_reader_t reader;
    bool greeted = false;
    bool have_sequence = false;
    uint32_t last_sequence = 0;
    const auto started = steady_clock_t::now();
    auto last_data = started;

    const auto fail = [&](const char* what, const char* detail) {
        QLBR_LOG_ERROR("receiver '%s': %s %s: %s; closing", m_receiver_name.c_str(), peer.c_str(), what, detail);
        m_protocol_errors.fetch_add(1, std::memory_order_relaxed);
    };

    while (!m_stop.load()) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake.get(), POLLIN, 0}};
        ::poll(fds, 2, 250);
        if (m_stop.load())
            break;
        const auto now = steady_clock_t::now();
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const auto filled = reader.fill(fd);
            if (filled == frame_reader_t::fill_result_t::closed || filled == frame_reader_t::fill_result_t::error) {
                QLBR_LOG_INFO("receiver '%s': %s closed the connection", m_receiver_name.c_str(), peer.c_str());
                break;
            }
            if (filled == frame_reader_t::fill_result_t::data)
                last_data = now;
        }
        wire::frame_view_t frame;
        wire::decode_status_t status;
        bool broken = false;
        while ((status = reader.next_frame(frame)) == wire::decode_status_t::ok) {
            if (!greeted) {
                if (frame.kind != wire::frame_kind_t::hello || frame.hello.role != wire::peer_role_t::sender) {
                    fail("did not answer with a sender hello", "protocol error");
                    broken = true;
                    break;
                }
                greeted = true;
                m_connected.store(true);
                m_connections.fetch_add(1);
                QLBR_LOG_INFO("receiver '%s': connected to %s", m_receiver_name.c_str(), peer.c_str());
                continue;
            }
            if (frame.kind == wire::frame_kind_t::keepalive)
                continue;
            if (frame.kind == wire::frame_kind_t::hello) {
                fail("sent a second hello", "protocol error");
                broken = true;
                break;
            }
            if (have_sequence && frame.sequence != last_sequence + 1)
                m_sequence_gaps.fetch_add(frame.sequence - last_sequence - 1, std::memory_order_relaxed);
            have_sequence = true;
            last_sequence = frame.sequence;

            queued_frame_t queued;
            if (frame.kind == wire::frame_kind_t::audio) {
                const wire::audio_view_t& in = frame.audio;
                const size_t sample_bytes = size_t(in.no_channels) * size_t(in.no_samples) * sizeof(float);
                const size_t block_size = sample_bytes + in.metadata_length + 1;
                auto* block = new uint8_t[block_size];
                std::memcpy(block, in.samples, sample_bytes);
                queued.type = ndi_rt_frame_type_audio;
                queued.audio.sample_rate = in.sample_rate;
                queued.audio.no_channels = in.no_channels;
                queued.audio.no_samples = in.no_samples;
                queued.audio.timecode = in.timecode;
                queued.audio.FourCC = NDI_RT_FOURCC_AUDIO_FLTP;
                queued.audio.p_data = block;
                queued.audio.channel_stride_in_bytes = in.no_samples * int(sizeof(float));
                queued.audio.timestamp = in.timestamp;
                if (in.metadata_length > 0) {
                    char* text = reinterpret_cast<char*>(block + sample_bytes);
                    std::memcpy(text, in.metadata, in.metadata_length);
                    text[in.metadata_length] = 0;
                    queued.audio.p_metadata = text;
                }
                queued.bytes = block_size;
                m_audio_frames.fetch_add(1, std::memory_order_relaxed);
            } else {
                const wire::metadata_view_t& in = frame.metadata;
                auto* text = new char[in.length + 1];
                std::memcpy(text, in.text, in.length);
                text[in.length] = 0;
                queued.type = ndi_rt_frame_type_metadata;
                queued.metadata.length = int(in.length);
                queued.metadata.timecode = in.timecode;
                queued.metadata.p_data = text;
                queued.bytes = in.length + 1;
                m_metadata_frames.fetch_add(1, std::memory_order_relaxed);
            }
            enqueue(queued);
        }
        if (broken)
            break;
        if (status != wire::decode_status_t::need_more) {
            fail("sent a bad frame", wire::describe(status));
            break;
        }
        if (!greeted && now - started > handshake_timeout) {
            fail("did not complete the handshake", "timed out");
            break;
        }
        if (reader.has_partial() && now - reader.partial_since() > partial_frame_timeout) {
            fail("left a frame incomplete", "timed out");
            break;
        }
        if (now - last_data > idle_timeout) {
            QLBR_LOG_WARNING("receiver '%s': %s silent for %lld ms; reconnecting", m_receiver_name.c_str(),
                             peer.c_str(), static_cast<long long>(idle_timeout.count()));
            break;
        }
    }
    m_connected.store(false);
    return greeted;
}

} // namespace quelbar::ndi_rt
