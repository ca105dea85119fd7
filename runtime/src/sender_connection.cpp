/*
 * Sends frames to one receiver from two threads that take turns on its socket. The sending thread
 * writes straight from push() when it can claim the idle queue; otherwise, or when the socket
 * takes only part, the frame goes to the writer thread in run(). Each claim or popped job ends in
 * done_writing() or a hand-over, which keeps the bytes of two frames from mixing on the stream.
 * Between writes run() calls check_input(), and a failure on either side ends the loop, closes the
 * queue and sets m_finished.
 */
#include "sender_connection.h"

#include <sys/socket.h>

#include "log.h"
#include "thread_name.h"
#include "thread_priority.h"
#include "wire_format.h"

namespace quelbar::ndi_rt
{

sender_connection_t::sender_connection_t(unique_fd_t fd, frame_reader_t reader, std::string peer,
                                         std::vector<uint8_t> hello)
    : m_fd(std::move(fd)), m_peer(std::move(peer)), m_hello(std::move(hello)),
      m_queue(max_queued_frames, max_queued_bytes), m_reader(std::move(reader))
{
    // Started in the constructor body, when every member run() touches has been initialised. A
    // refused priority raise is ignored and the thread carries on.
    m_thread = std::thread([this] {
        name_this_thread("qlbr-write");
        raise_this_thread_priority();
        run();
    });
}

sender_connection_t::~sender_connection_t()
{
    // The flag goes first, so a writer woken by the closed queue or the shut down socket finds it
    // set. The join must finish before the members are destroyed, because run() uses them to its
    // end.
    m_stop.store(true);
    m_queue.close();
    ::shutdown(m_fd.get(), SHUT_RDWR);
    if (m_thread.joinable())
        m_thread.join();
}

sender_connection_stats_t sender_connection_t::stats() const
{
    sender_connection_stats_t stats;
    stats.peer = m_peer;
    stats.queue = m_queue.stats();
    stats.frames_written = m_frames_written.load();
    stats.open = !finished();
    return stats;
}

void sender_connection_t::push(frame_buffer_t* frame)
{
    if (!m_queue.try_claim_idle())
    {
        m_queue.push(frame);
        return;
    }
    const auto& bytes = frame->bytes;
    // MSG_DONTWAIT makes a full socket buffer return at once, and MSG_NOSIGNAL turns a vanished
    // peer into an error instead of a SIGPIPE that would end the host process.
    const ssize_t written = ::send(m_fd.get(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (written == ssize_t(bytes.size()))
    {
        m_frames_written.fetch_add(1, std::memory_order_relaxed);
        // Direct writes count as activity too, which holds back the keepalive in run().
        m_last_write.store(steady_clock_t::now().time_since_epoch().count(), std::memory_order_relaxed);
        m_queue.done_writing();
        return;
    }
    // The socket took part or nothing (or failed): the writer finishes it, or finds
    // the error and closes the connection.
    m_queue.hand_over(frame, written > 0 ? size_t(written) : 0);
}

// Runs on the writer thread after each successful pass of run(), and false ends that loop. The
// limit of 16 rounds keeps a peer that sends without pause from holding the writer away from its
// audio.
bool sender_connection_t::check_input()
{
    // Receivers send nothing but keepalives after their hello; anything else is a
    // broken or hostile peer.
    for (int round = 0; round < 16; ++round)
    {
        // Frames that came with the hello are judged before reading more.
        const auto filled =
            round == 0 && m_reader.has_partial() ? frame_reader_t::fill_result_t::data : m_reader.fill(m_fd.get());
        if (filled == frame_reader_t::fill_result_t::closed)
        {
            QLBR_LOG_INFO("receiver %s disconnected", m_peer.c_str());
            return false;
        }
        if (filled == frame_reader_t::fill_result_t::error)
        {
            QLBR_LOG_INFO("receiver %s: connection error", m_peer.c_str());
            return false;
        }
        wire::frame_view_t frame;
        wire::decode_status_t status;
        while ((status = m_reader.next_frame(frame)) == wire::decode_status_t::ok)
        {
            if (frame.kind != wire::frame_kind_t::keepalive)
            {
                QLBR_LOG_ERROR("receiver %s sent an unexpected frame (kind %u); closing", m_peer.c_str(),
                               unsigned(frame.kind));
                return false;
            }
        }
        if (status != wire::decode_status_t::need_more)
        {
            QLBR_LOG_ERROR("receiver %s sent a bad frame (%s); closing", m_peer.c_str(), wire::describe(status));
            return false;
        }
        if (filled == frame_reader_t::fill_result_t::would_block)
            break;
    }
    if (m_reader.has_partial() && steady_clock_t::now() - m_reader.partial_since() > partial_frame_timeout)
    {
        QLBR_LOG_ERROR("receiver %s left a frame incomplete for %lld ms; closing", m_peer.c_str(),
                       static_cast<long long>(partial_frame_timeout.count()));
        return false;
    }
    return true;
}

void sender_connection_t::run()
{
    const auto now_ticks = [] { return steady_clock_t::now().time_since_epoch().count(); };
    // The initial 0 would make the link look idle since the clock's epoch and trigger a keepalive
    // at once.
    m_last_write.store(now_ticks());
    bool ok = write_all(m_fd.get(), m_hello.data(), m_hello.size(), stall_timeout, m_stop) == io_result_t::done;
    m_queue.done_writing();
    std::vector<uint8_t> keepalive;
    wire::encode_keepalive(keepalive, 0);
    const auto keepalive_ticks = std::chrono::duration_cast<steady_clock_t::duration>(keepalive_interval).count();

    while (ok && !m_stop.load())
    {
        connection_queue_t::write_job_t job;
        io_result_t result = io_result_t::done;
        // The wait is limited to 200 ms so that the stop flag, the keepalive and the receiver's
        // input are looked at even when no frames come.
        if (m_queue.pop(std::chrono::milliseconds(200), job))
        {
            const auto& bytes = job.frame->bytes;
            // Resumes where push() stopped: if the socket took 1500 of 4000 bytes, the offset is
            // 1500 and 2500 remain. The frame is released only afterwards, as bytes refers into
            // it.
            result = write_all(m_fd.get(), bytes.data() + job.offset, bytes.size() - job.offset, stall_timeout, m_stop);
            job.frame->release();
            m_queue.done_writing();
            m_frames_written.fetch_add(1, std::memory_order_relaxed);
            m_last_write.store(now_ticks());
        }
        else if (now_ticks() - m_last_write.load() >= keepalive_ticks && m_queue.try_claim_idle(false))
        {
            result = write_all(m_fd.get(), keepalive.data(), keepalive.size(), stall_timeout, m_stop);
            m_queue.done_writing();
            m_last_write.store(now_ticks());
        }
        if (result == io_result_t::timed_out)
        {
            QLBR_LOG_ERROR("receiver %s accepted no data for %lld ms; closing", m_peer.c_str(),
                           static_cast<long long>(stall_timeout.count()));
            break;
        }
        if (result != io_result_t::done)
            break;
        ok = check_input();
    }
    // The descriptor is shut down but stays open until destruction, so its number cannot be reused
    // while push() may still send on it.
    m_queue.close();
    ::shutdown(m_fd.get(), SHUT_RDWR);
    m_finished.store(true, std::memory_order_release);
}

} // namespace quelbar::ndi_rt
