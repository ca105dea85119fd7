#include "sender.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "frame_reader.h"
#include "host_identity.h"
#include "log.h"
#include "thread_name.h"
#include "wire_format.h"

namespace quelbar::ndi_rt
{

// A peer that has connected but not completed its hello. Only the accept thread touches it, so it
// needs no lock. The reader keeps a partial hello between polls, and the deadline is fixed at
// accept, so sending bytes slowly does not extend it.
struct sender_t::pending_t
{
    unique_fd_t fd;
    std::string peer;
    frame_reader_t reader;
    time_point_t deadline;
};

namespace
{

int64_t samples_to_100ns(uint64_t samples, int rate)
{
    // Whole seconds and the remainder are converted separately, because multiplying the full
    // sample count by 10,000,000 could overflow in a long run. At 48,000 Hz, 72,000 samples give
    // 10,000,000 + 5,000,000. The rate must not be zero.
    return int64_t(samples / uint64_t(rate)) * 10'000'000 +
           int64_t((samples % uint64_t(rate)) * 10'000'000 / uint64_t(rate));
}

struct audio_frame_check_t
{
    const char* rejection = nullptr; // why the wire cannot carry the frame; null when it can
    size_t channel_stride_in_bytes = 0;
    size_t metadata_length = 0;
};

// Only frames a receiver can take apart safely go out: planar float within the wire's
// limits, every channel inside the caller's memory.
audio_frame_check_t check_audio_frame(const ndi_rt_audio_frame_v3_t& frame)
{
    audio_frame_check_t check;
    if (frame.FourCC != NDI_RT_FOURCC_AUDIO_FLTP)
    {
        check.rejection = "only planar float audio (FLTp) is carried";
        return check;
    }
    // Tested before the stride is computed, so a negative or oversized count never reaches that
    // multiplication. Zero samples are allowed.
    if (frame.sample_rate < 1 || frame.sample_rate > wire::max_sample_rate || frame.no_channels < 1 ||
        frame.no_channels > wire::max_channels || frame.no_samples < 0 ||
        frame.no_samples > wire::max_samples_per_frame)
    {
        check.rejection = "sample rate, channel or sample count out of range";
        return check;
    }
    // A stride of 0 means tightly packed channels: 480 samples give 1920 bytes.
    const int stride =
        frame.channel_stride_in_bytes != 0 ? frame.channel_stride_in_bytes : frame.no_samples * int(sizeof(float));
    // A larger stride is accepted as padding between channels; a negative one fails this test.
    // Null data is accepted only for a frame without samples.
    if (stride < frame.no_samples * int(sizeof(float)) || (frame.p_data == nullptr && frame.no_samples > 0))
    {
        check.rejection = "channel stride smaller than a channel, or no data";
        return check;
    }
    check.channel_stride_in_bytes = size_t(stride);
    check.metadata_length = frame.p_metadata != nullptr ? std::strlen(frame.p_metadata) : 0;
    // Overlong metadata rejects the whole frame, audio included.
    if (check.metadata_length > wire::max_metadata_bytes)
        check.rejection = "per-frame metadata longer than 64 KiB";
    return check;
}

} // namespace

sender_t::sender_t(const ndi_rt_send_create_t& settings)
    : m_name(settings.p_ndi_name != nullptr && *settings.p_ndi_name != 0 ? settings.p_ndi_name : "QUELBAR"),
      m_groups(settings.p_groups != nullptr ? settings.p_groups : ""), m_clock_audio(settings.clock_audio)
{
    // Built from m_name, so it already includes the fallback used for a null or empty name.
    m_full_name = full_source_name(m_name);
}

sender_t::~sender_t()
{
    // Null when start() was not called or failed before acquiring it. Unregistering comes first,
    // so the name is withdrawn before the sender stops accepting.
    if (m_discovery)
        m_discovery->unregister_sender(m_instance);
    m_stop.store(true);
    if (m_wake.valid())
    {
        // Wakes the accept loop from poll(), which could otherwise sleep up to 500 ms more. m_stop
        // is set beforehand, so the loop sees it on waking.
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(m_wake.get(), &one, sizeof one);
    }
    // Must precede the swap below: a running accept thread could still add a connection to the
    // emptied list.
    if (m_acceptor.joinable())
        m_acceptor.join();
    std::vector<std::unique_ptr<sender_connection_t>> connections;
    {
        std::lock_guard lock(m_connections_mutex);
        connections.swap(m_connections);
    }
    connections.clear(); // joins each writer
}

bool sender_t::start()
{
    m_listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    m_wake.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!m_listener.valid() || !m_wake.valid())
    {
        QLBR_LOG_ERROR("sender '%s': cannot create sockets: %s", m_name.c_str(), std::strerror(errno));
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    // The port in address is 0, so bind() lets the kernel choose one, and getsockname() writes the
    // chosen port back into address.
    if (::bind(m_listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener.get(), 64) != 0 ||
        ::getsockname(m_listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
        QLBR_LOG_ERROR("sender '%s': cannot listen: %s", m_name.c_str(), std::strerror(errno));
        return false;
    }
    m_port = ntohs(address.sin_port);
    m_discovery = discovery_service_t::acquire();
    m_url = m_discovery->local_url(m_port);
    // These pointers refer to the strings' own buffers, so m_full_name and m_url must not change
    // afterwards.
    m_source.p_ndi_name = m_full_name.c_str();
    m_source.p_url_address = m_url.c_str();
    m_acceptor = std::thread([this] {
        name_this_thread("qlbr-accept");
        accept_loop();
    });
    // Announced last, once the socket listens and the accept thread runs, so a receiver that finds
    // the name at once can connect.
    m_instance = m_discovery->register_sender(m_full_name, m_groups, m_port);
    QLBR_LOG_INFO("sender '%s' listening on %s", m_full_name.c_str(), m_url.c_str());
    return true;
}

void sender_t::accept_new(std::vector<std::unique_ptr<pending_t>>& pending)
{
    // At most 16 per round, so a burst of connects cannot hold up the pending handshakes. The rest
    // stay in the listen queue and poll() reports them again.
    for (int i = 0; i < 16; ++i)
    {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        unique_fd_t fd(
            ::accept4(m_listener.get(), reinterpret_cast<sockaddr*>(&from), &length, SOCK_NONBLOCK | SOCK_CLOEXEC));
        // The listener is non-blocking, so an empty queue ends up here too.
        if (!fd.valid())
            return;
        const std::string peer = format_endpoint(from);
        size_t connected = 0;
        {
            std::lock_guard lock(m_connections_mutex);
            connected = m_connections.size();
        }
        // The pending and the connected peers have separate limits. On refusal, fd goes out of
        // scope and closes the socket.
        if (pending.size() >= max_pending_handshakes || connected >= max_connections)
        {
            QLBR_LOG_WARNING("sender '%s': refusing %s (too many connections)", m_name.c_str(), peer.c_str());
            continue;
        }
        // Without this, Nagle's algorithm could hold small frames back until earlier data is
        // acknowledged.
        const int one = 1;
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto entry = std::make_unique<pending_t>();
        entry->fd = std::move(fd);
        entry->peer = peer;
        entry->deadline = steady_clock_t::now() + handshake_timeout;
        pending.push_back(std::move(entry));
    }
}

// True while the handshake is still going; false when the entry is done (promoted
// to a connection or refused).
bool sender_t::service_pending(pending_t& pending)
{
    const auto filled = pending.reader.fill(pending.fd.get());
    if (filled == frame_reader_t::fill_result_t::closed || filled == frame_reader_t::fill_result_t::error)
    {
        QLBR_LOG_INFO("sender '%s': %s closed before its hello", m_name.c_str(), pending.peer.c_str());
        return false;
    }
    wire::frame_view_t frame;
    const auto status = pending.reader.next_frame(frame);
    // The partial hello stays in the reader until more bytes arrive or the accept loop finds the
    // deadline passed.
    if (status == wire::decode_status_t::need_more)
        return true;
    if (status != wire::decode_status_t::ok)
    {
        QLBR_LOG_ERROR("sender '%s': connection from %s: bad handshake (%s); closing", m_name.c_str(),
                       pending.peer.c_str(), wire::describe(status));
        return false;
    }
    if (frame.kind != wire::frame_kind_t::hello || frame.hello.role != wire::peer_role_t::receiver)
    {
        QLBR_LOG_ERROR("sender '%s': connection from %s did not start with a receiver hello; closing", m_name.c_str(),
                       pending.peer.c_str());
        return false;
    }
    // The name is copied by its length, before the reader it was decoded from is moved into the
    // connection.
    const std::string peer = pending.peer + " (" + std::string(frame.hello.name, frame.hello.name_length) + ")";
    std::vector<uint8_t> hello;
    wire::encode_hello(hello, wire::peer_role_t::sender, m_full_name.c_str());
    // The reader moves along with the socket, so bytes already read past the hello are not lost.
    auto connection =
        std::make_unique<sender_connection_t>(std::move(pending.fd), std::move(pending.reader), peer, std::move(hello));
    QLBR_LOG_INFO("sender '%s': receiver %s connected", m_name.c_str(), peer.c_str());
    std::lock_guard lock(m_connections_mutex);
    m_connections.push_back(std::move(connection));
    // The entry's socket and reader have been moved out, so the caller must drop it just like a
    // refused one.
    return false;
}

// Runs once per accept round. Until then a finished connection stays in the list, where
// distribute() skips it.
void sender_t::reap_finished()
{
    std::vector<std::unique_ptr<sender_connection_t>> finished;
    {
        std::lock_guard lock(m_connections_mutex);
        for (auto it = m_connections.begin(); it != m_connections.end();)
        {
            if ((*it)->finished())
            {
                finished.push_back(std::move(*it));
                it = m_connections.erase(it);
            }
            else
            {
                ++it;
            }
        }
    }
    finished.clear(); // joins outside the lock: the sending thread never waits for this
}

void sender_t::accept_loop()
{
    std::vector<std::unique_ptr<pending_t>> pending;
    std::vector<pollfd> fds;
    while (!m_stop.load())
    {
        // Rebuilt each round in a fixed layout: index 0 is the wake event, 1 the listener, and 2 +
        // i belongs to pending[i]. The poll below times out after 500 ms so that deadlines and
        // finished connections are handled on an idle sender.
        fds.clear();
        fds.push_back({m_wake.get(), POLLIN, 0});
        fds.push_back({m_listener.get(), POLLIN, 0});
        for (const auto& entry : pending)
            fds.push_back({entry->fd.get(), POLLIN, 0});
        ::poll(fds.data(), fds.size(), 500);
        if (m_stop.load())
            break;
        // Service the handshakes that were polled before accepting more.
        const auto now = steady_clock_t::now();
        for (size_t i = 0; i < pending.size();)
        {
            bool keep = true;
            // Hang-ups and errors go the same way as data, so that the read discovers them and the
            // entry is dropped.
            if ((fds[2 + i].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                keep = service_pending(*pending[i]);
            if (keep && now >= pending[i]->deadline)
            {
                QLBR_LOG_ERROR("sender '%s': connection from %s sent no complete hello within %lld ms; closing",
                               m_name.c_str(), pending[i]->peer.c_str(),
                               static_cast<long long>(handshake_timeout.count()));
                keep = false;
            }
            if (keep)
            {
                ++i;
            }
            else
            {
                // Both vectors lose the same element, which keeps fds[2 + i] paired with
                // pending[i]. Removing the first of two entries moves the second to i = 0 and
                // fds[2], so i is not advanced.
                pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
                fds.erase(fds.begin() + 2 + static_cast<std::ptrdiff_t>(i));
            }
        }
        // Comes after the loop because new entries have no pollfd yet. The erasures above start at
        // index 2, so index 1 is still the listener.
        if ((fds[1].revents & POLLIN) != 0)
            accept_new(pending);
        reap_finished();
    }
}

void sender_t::distribute(frame_buffer_t* frame)
{
    // Both callers hold m_send_mutex as well, so each connection is given frames in sequence
    // order. The caller's reference keeps the buffer alive through the loop.
    std::lock_guard lock(m_connections_mutex);
    for (const auto& connection : m_connections)
        if (!connection->finished())
            connection->push(frame);
}

void sender_t::log_rejected_frame(const char* reason)
{
    const auto now = steady_clock_t::now();
    // One message per 5 seconds for the sender, whatever the reason. Both callers hold
    // m_send_mutex, which guards the time stored below.
    if (now - m_last_reject_log < std::chrono::seconds(5))
        return;
    m_last_reject_log = now;
    QLBR_LOG_ERROR("sender '%s': frame not sent: %s", m_name.c_str(), reason);
}

void sender_t::send_audio(const ndi_rt_audio_frame_v3_t& frame)
{
    // Carried out of the locked block for the pacing step, which runs after the lock is released.
    int due_rate = 0, due_samples = 0;
    {
        std::lock_guard lock(m_send_mutex);
        const audio_frame_check_t check = check_audio_frame(frame);
        if (check.rejection != nullptr)
        {
            log_rejected_frame(check.rejection);
            return;
        }
        // After 48,000 samples at 48,000 Hz, a change to 44,100 adds 10,000,000 to the base and
        // counts from 0 again, so the timecode continues without a jump. A stored rate of 0 means
        // no audio frame has been accepted yet.
        if (frame.sample_rate != m_timecode_rate)
        {
            // A new rate restarts the synthesised timecode from where it stands.
            if (m_timecode_rate != 0)
                m_timecode_base += samples_to_100ns(m_samples_sent, m_timecode_rate);
            m_timecode_rate = frame.sample_rate;
            m_samples_sent = 0;
        }
        wire::audio_source_t source;
        source.sample_rate = frame.sample_rate;
        source.no_channels = frame.no_channels;
        source.no_samples = frame.no_samples;
        // m_samples_sent does not include this frame yet, so a synthesised timecode marks its
        // first sample.
        source.timecode = frame.timecode == NDI_RT_TIMECODE_SYNTHESIZE
                              ? m_timecode_base + samples_to_100ns(m_samples_sent, frame.sample_rate)
                              : frame.timecode;
        source.timestamp = utc_now_100ns();
        source.planes = frame.p_data;
        source.channel_stride_in_bytes = check.channel_stride_in_bytes;
        source.metadata = frame.p_metadata;
        source.metadata_length = check.metadata_length;

        frame_buffer_t* buffer = m_pool.acquire();
        // Audio and metadata share one sequence, and rejected frames use no number, so a rejection
        // leaves no gap for receivers to count.
        wire::encode_audio(buffer->bytes, ++m_sequence, source);
        distribute(buffer);
        buffer->release();
        // Advances even when the caller supplied the timecode, so a later synthesised one still
        // accounts for these samples.
        m_samples_sent += uint64_t(frame.no_samples);
        due_rate = frame.sample_rate;
        due_samples = frame.no_samples;
    }
    // Pacing blocks the caller until the frame is due. The sleep happens outside m_send_mutex, so
    // another thread can send metadata meanwhile. Rejected frames have returned already and are
    // not paced.
    if (m_clock_audio)
    {
        time_point_t due;
        {
            std::lock_guard lock(m_send_mutex);
            due = m_clock.due_time(due_rate, due_samples, steady_clock_t::now());
        }
        std::this_thread::sleep_until(due);
    }
}

void sender_t::send_metadata(const ndi_rt_metadata_frame_t& frame)
{
    std::lock_guard lock(m_send_mutex);
    if (frame.p_data == nullptr)
        return;
    // A length of zero or less means NUL-terminated text. A 4-character text passed with length 5
    // is trimmed to 4 below.
    size_t length = frame.length > 0 ? size_t(frame.length) : std::strlen(frame.p_data);
    // Callers may count the terminating NUL; it is not part of the text on the wire.
    while (length > 0 && frame.p_data[length - 1] == 0)
        --length;
    if (length > wire::max_metadata_bytes || std::memchr(frame.p_data, 0, length) != nullptr)
    {
        log_rejected_frame("metadata longer than 64 KiB or with an embedded NUL");
        return;
    }
    frame_buffer_t* buffer = m_pool.acquire();
    // A synthesised timecode is the position just after the audio sent so far. Before the first
    // audio frame the rate is 0 and would divide by zero, so the caller's value is used unchanged.
    const int64_t timecode = frame.timecode == NDI_RT_TIMECODE_SYNTHESIZE && m_timecode_rate != 0
                                 ? m_timecode_base + samples_to_100ns(m_samples_sent, m_timecode_rate)
                                 : frame.timecode;
    wire::encode_metadata(buffer->bytes, ++m_sequence, timecode, frame.p_data, length);
    distribute(buffer);
    buffer->release();
}

std::vector<sender_connection_stats_t> sender_t::connection_stats() const
{
    std::vector<sender_connection_stats_t> stats;
    // Also keeps the accept thread from removing connections during the walk. Finished ones not
    // yet reaped are included.
    std::lock_guard lock(m_connections_mutex);
    for (const auto& connection : m_connections)
        stats.push_back(connection->stats());
    return stats;
}

uint64_t sender_t::clock_resyncs() const
{
    // send_audio() updates m_clock under this same mutex.
    std::lock_guard lock(m_send_mutex);
    return m_clock.resyncs();
}

} // namespace quelbar::ndi_rt
