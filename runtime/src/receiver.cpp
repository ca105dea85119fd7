#include "receiver.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "frame_reader.h"
#include "link_rate_monitor.h"
#include "log.h"
#include "thread_name.h"
#include "thread_priority.h"
#include "wire_format.h"

namespace quelbar::ndi_rt
{

namespace
{

std::string text_or_empty(const char* text)
{
    return text != nullptr ? text : "";
}

} // namespace

receiver_t::receiver_t(const ndi_rt_recv_create_v3_t& settings)
    : m_name(text_or_empty(settings.source_to_connect_to.p_ndi_name)),
      m_url(text_or_empty(settings.source_to_connect_to.p_url_address)),
      m_receiver_name(settings.p_ndi_recv_name != nullptr ? settings.p_ndi_recv_name : "QUELBAR receiver")
{
    m_wake.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    // Without a name there is nothing to look up, and m_url is the only candidate.
    if (!m_name.empty())
        m_discovery = discovery_service_t::acquire();
    // Started last, because the thread uses m_wake and m_discovery without a lock.
    m_thread = std::thread([this] {
        name_this_thread("qlbr-receive");
        raise_this_thread_priority();
        run();
    });
}

receiver_t::~receiver_t()
{
    // m_stop is set before the wake-up, so whoever wakes sees it. The join comes before the queue
    // is cleared, since the thread may still be adding frames.
    m_stop.store(true);
    const uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_wake.get(), &one, sizeof one);
    m_queue_ready.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard lock(m_queue_mutex);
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
    stats.link_too_slow = m_link_too_slow.load();
    return stats;
}

// p_metadata must not be freed separately: it points into the same block.
void receiver_t::free_audio(const ndi_rt_audio_frame_v3_t* audio)
{
    if (audio != nullptr)
        delete[] audio->p_data; // the captured frame's audio_block: samples, then the metadata text
}

void receiver_t::free_metadata(const ndi_rt_metadata_frame_t* metadata)
{
    if (metadata != nullptr)
        delete[] metadata->p_data; // the captured frame's metadata_text
}

ndi_rt_frame_type_e receiver_t::capture(ndi_rt_audio_frame_v3_t* audio, ndi_rt_metadata_frame_t* metadata,
                                        uint32_t timeout_ms)
{
    const auto deadline = steady_clock_t::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock lock(m_queue_mutex);
    while (true)
    {
        // The condition is tested before waiting, so a timeout of 0 still yields a frame already
        // queued.
        if (!m_queue_ready.wait_until(lock, deadline, [&] { return !m_queue.empty() || m_stop.load(); }))
            return ndi_rt_frame_type_none;
        // Woken by m_stop alone; frames still queued at that point are handed out first.
        if (m_queue.empty())
            return ndi_rt_frame_type_none;
        queued_frame_t frame = std::move(m_queue.front());
        m_queue.pop_front();
        m_queued_bytes -= frame.bytes;
        if (frame.type == ndi_rt_frame_type_audio && audio != nullptr)
        {
            *audio = frame.audio;
            frame.audio_block.release(); // the caller's now, until free_audio
            return ndi_rt_frame_type_audio;
        }
        if (frame.type == ndi_rt_frame_type_metadata && metadata != nullptr)
        {
            *metadata = frame.metadata;
            frame.metadata_text.release(); // the caller's now, until free_metadata
            return ndi_rt_frame_type_metadata;
        }
        // The caller did not ask for this kind of frame: it goes with `frame`.
    }
}

// Makes room by dropping the oldest frames, so the receiving thread does not wait for a slow
// caller. A frame that alone exceeds max_queued_bytes is still accepted once the queue is empty.
void receiver_t::enqueue(queued_frame_t frame)
{
    {
        std::lock_guard lock(m_queue_mutex);
        while (!m_queue.empty() &&
               (m_queue.size() >= max_queued_frames || m_queued_bytes + frame.bytes > max_queued_bytes))
        {
            m_queued_bytes -= m_queue.front().bytes;
            m_queue.pop_front();
            m_dropped_local.fetch_add(1, std::memory_order_relaxed);
        }
        m_queued_bytes += frame.bytes;
        m_queue.push_back(std::move(frame));
    }
    m_queue_ready.notify_one();
}

// Discovered addresses of the exact name come first and the configured URL last, unless discovery
// already listed it, so a fixed URL serves as a fallback.
std::vector<std::string> receiver_t::candidate_urls() const
{
    std::vector<std::string> urls;
    if (m_discovery)
    {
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
    // Pauses run 100, 200, 400 ms and so on up to max_backoff; a connection that got its greeting
    // sets the next pause back to 100.
    auto backoff = std::chrono::milliseconds(100);
    std::string last_error;
    while (!m_stop.load())
    {
        const auto urls = candidate_urls();
        // Nothing known by that name yet: ask the network (one burst at a time).
        if (m_discovery && (urls.empty() || urls.front() == m_url))
            m_discovery->query_now();
        bool streamed = false;
        for (const std::string& url : urls)
        {
            if (m_stop.load())
                break;
            const auto address = parse_tcp_url(url);
            if (!address)
            {
                if (last_error != url)
                    QLBR_LOG_ERROR("receiver '%s': cannot use URL '%s'", m_receiver_name.c_str(), url.c_str());
                last_error = url;
                continue;
            }
            std::string error;
            unique_fd_t fd = connect_tcp(*address, connect_timeout, error, m_wake.get());
            if (!fd.valid())
            {
                const std::string message = url + ": " + error;
                // The same failure is logged once in a row, not at each retry; a different reason
                // makes a new message.
                if (message != last_error && !m_stop.load())
                    QLBR_LOG_INFO("receiver '%s': cannot connect to %s", m_receiver_name.c_str(), message.c_str());
                last_error = message;
                continue;
            }
            last_error.clear();
            streamed = stream(fd.get(), url) || streamed;
            // The rest of the list may be stale after a long stream, so the next round builds it
            // afresh.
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

// What one connection has shown so far.
struct receiver_t::connection_t
{
    connection_t(int socket, const std::string& peer_url, time_point_t now)
        : fd(socket), peer(peer_url), started(now), last_data(now)
    {}

    int fd;
    const std::string& peer;
    time_point_t started;
    time_point_t last_data;
    frame_reader_t reader;
    bool greeted = false;
    bool have_sequence = false;
    uint32_t last_sequence = 0;
    link_rate_monitor_t link;
};

bool receiver_t::stream(int fd, const std::string& peer)
{
    if (!send_hello(fd))
        return false;
    connection_t connection(fd, peer, steady_clock_t::now());
    while (!m_stop.load())
    {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake.get(), POLLIN, 0}};
        ::poll(fds, 2, 250);
        if (m_stop.load())
            break;
        const auto now = steady_clock_t::now();
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !read_available(connection, now))
            break;
        if (!handle_frames(connection) || timed_out(connection, now))
            break;
    }
    m_connected.store(false);
    m_link_too_slow.store(false); // the next connection is judged afresh
    return connection.greeted;
}

bool receiver_t::send_hello(int fd)
{
    std::vector<uint8_t> hello;
    wire::encode_hello(hello, wire::peer_role_t::receiver, m_receiver_name.c_str());
    return write_all(fd, hello.data(), hello.size(), handshake_timeout, m_stop) == io_result_t::done;
}

bool receiver_t::read_available(connection_t& connection, time_point_t now)
{
    const auto filled = connection.reader.fill(connection.fd);
    if (filled == frame_reader_t::fill_result_t::closed || filled == frame_reader_t::fill_result_t::error)
    {
        QLBR_LOG_INFO("receiver '%s': %s closed the connection", m_receiver_name.c_str(), connection.peer.c_str());
        return false;
    }
    if (filled == frame_reader_t::fill_result_t::data)
        connection.last_data = now;
    return true;
}

// Takes out every complete frame before returning, because one read may hold several and no new
// poll event would announce the rest.
bool receiver_t::handle_frames(connection_t& connection)
{
    wire::frame_view_t frame;
    wire::decode_status_t status;
    while ((status = connection.reader.next_frame(frame)) == wire::decode_status_t::ok)
    {
        if (!handle_frame(connection, frame))
            return false;
    }
    if (status != wire::decode_status_t::need_more)
    {
        fail(connection, "sent a bad frame", wire::describe(status));
        return false;
    }
    return true;
}

bool receiver_t::handle_frame(connection_t& connection, const wire::frame_view_t& frame)
{
    if (!connection.greeted)
    {
        if (frame.kind != wire::frame_kind_t::hello || frame.hello.role != wire::peer_role_t::sender)
        {
            fail(connection, "did not answer with a sender hello", "protocol error");
            return false;
        }
        connection.greeted = true;
        m_connected.store(true);
        m_connections.fetch_add(1);
        QLBR_LOG_INFO("receiver '%s': connected to %s", m_receiver_name.c_str(), connection.peer.c_str());
        return true;
    }
    if (frame.kind == wire::frame_kind_t::keepalive)
        return true;
    if (frame.kind == wire::frame_kind_t::hello)
    {
        fail(connection, "sent a second hello", "protocol error");
        return false;
    }
    count_sequence_gap(connection, frame.sequence);
    if (frame.kind == wire::frame_kind_t::audio)
    {
        watch_link_rate(connection, frame.audio.timestamp);
        queued_frame_t queued = copy_audio(frame.audio);
        m_audio_frames.fetch_add(1, std::memory_order_relaxed);
        enqueue(std::move(queued));
    }
    else if (!is_link_state(frame.metadata))
    {
        queued_frame_t queued = copy_metadata(frame.metadata);
        m_metadata_frames.fetch_add(1, std::memory_order_relaxed);
        enqueue(std::move(queued));
    }
    return true;
}

bool receiver_t::is_link_state(const wire::metadata_view_t& metadata)
{
    // Only this runtime tells a receiver how its link does: a sender cannot.
    const std::string_view text(metadata.text, metadata.length);
    return text == NDI_RT_METADATA_LINK_TOO_SLOW || text == NDI_RT_METADATA_LINK_OK;
}

void receiver_t::tell_link_state(const char* text)
{
    const wire::metadata_view_t metadata{utc_now_100ns(), text, std::strlen(text)};
    enqueue(copy_metadata(metadata));
}

void receiver_t::count_sequence_gap(connection_t& connection, uint32_t sequence)
{
    // Example: after 7 comes 10, so 10 - 7 - 1 = 2 frames are missing. The uint32_t arithmetic
    // wraps, so 0 after 4294967295 is no gap.
    if (connection.have_sequence && sequence != connection.last_sequence + 1)
        m_sequence_gaps.fetch_add(sequence - connection.last_sequence - 1, std::memory_order_relaxed);
    connection.have_sequence = true;
    connection.last_sequence = sequence;
}

void receiver_t::watch_link_rate(connection_t& connection, int64_t sent)
{
    // Said once per episode, in the words a user can act on; the stream plays on with
    // what arrives.
    switch (connection.link.on_frame(sent, utc_now_100ns()))
    {
    case link_rate_monitor_t::change_t::too_slow:
        m_link_too_slow.store(true);
        QLBR_LOG_WARNING("receiver '%s': the network delivers less than the stream needs (frames from %s arrive "
                         "%.1f s late and later); playing what arrives",
                         m_receiver_name.c_str(), connection.peer.c_str(),
                         static_cast<double>(connection.link.last_wait()) / 1e7);
        tell_link_state(NDI_RT_METADATA_LINK_TOO_SLOW);
        break;
    case link_rate_monitor_t::change_t::recovered:
        m_link_too_slow.store(false);
        QLBR_LOG_WARNING("receiver '%s': the network carries the stream again", m_receiver_name.c_str());
        tell_link_state(NDI_RT_METADATA_LINK_OK);
        break;
    case link_rate_monitor_t::change_t::none:
        break;
    }
}

// The handshake is measured from the start of the connection, a partial frame from its own start,
// and silence from the last data. Only the first two go through fail() and count as protocol
// errors.
bool receiver_t::timed_out(const connection_t& connection, time_point_t now)
{
    if (!connection.greeted && now - connection.started > handshake_timeout)
    {
        fail(connection, "did not complete the handshake", "timed out");
        return true;
    }
    // partial_since() can be later than `now`, which was taken before the read; the difference is
    // then negative and does not time out.
    if (connection.reader.has_partial() && now - connection.reader.partial_since() > partial_frame_timeout)
    {
        fail(connection, "left a frame incomplete", "timed out");
        return true;
    }
    if (now - connection.last_data > idle_timeout)
    {
        QLBR_LOG_WARNING("receiver '%s': %s silent for %lld ms; reconnecting", m_receiver_name.c_str(),
                         connection.peer.c_str(), static_cast<long long>(idle_timeout.count()));
        return true;
    }
    return false;
}

// Only logs and counts; the caller must return the value that ends stream().
void receiver_t::fail(const connection_t& connection, const char* what, const char* detail)
{
    QLBR_LOG_ERROR("receiver '%s': %s %s: %s; closing", m_receiver_name.c_str(), connection.peer.c_str(), what, detail);
    m_protocol_errors.fetch_add(1, std::memory_order_relaxed);
}

// The view points into the reader's buffer, which the next fill() may move or overwrite, so a
// queued frame needs its own copy.
receiver_t::queued_frame_t receiver_t::copy_audio(const wire::audio_view_t& in)
{
    // One block, so that one free releases it: the samples, then the metadata text.
    const size_t sample_bytes = size_t(in.no_channels) * size_t(in.no_samples) * sizeof(float);
    // The last byte is for the terminator: 2 channels of 480 samples with 5 bytes of metadata need
    // 3840 + 5 + 1 = 3846 bytes, and the channel stride is 1920.
    const size_t block_size = sample_bytes + in.metadata_length + 1;
    queued_frame_t queued;
    queued.audio_block = std::make_unique_for_overwrite<uint8_t[]>(block_size);
    uint8_t* block = queued.audio_block.get();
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
    if (in.metadata_length > 0)
    {
        char* text = reinterpret_cast<char*>(block + sample_bytes);
        std::memcpy(text, in.metadata, in.metadata_length);
        text[in.metadata_length] = 0;
        queued.audio.p_metadata = text;
    }
    queued.bytes = block_size;
    return queued;
}

receiver_t::queued_frame_t receiver_t::copy_metadata(const wire::metadata_view_t& in)
{
    queued_frame_t queued;
    queued.metadata_text = std::make_unique_for_overwrite<char[]>(in.length + 1);
    char* text = queued.metadata_text.get();
    std::memcpy(text, in.text, in.length);
    // The incoming text is measured by its length; the terminator is added here so that p_data
    // reads as a C string.
    text[in.length] = 0;
    queued.type = ndi_rt_frame_type_metadata;
    queued.metadata.length = int(in.length);
    queued.metadata.timecode = in.timecode;
    queued.metadata.p_data = text;
    queued.bytes = in.length + 1;
    return queued;
}

} // namespace quelbar::ndi_rt
