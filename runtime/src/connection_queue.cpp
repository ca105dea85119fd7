/*
 * Moves frames from push to pop through a fixed ring, while m_busy passes the sole right to write
 * between the sending thread and the writer. A half-written frame bypasses the ring through
 * m_partial. Both places hold one reference per frame, which pop passes to its caller.
 */
#include "connection_queue.h"

namespace quelbar::ndi_rt
{

// Zero frames becomes one, since the ring arithmetic divides by m_max_frames, which must also be
// initialised before m_ring.
connection_queue_t::connection_queue_t(size_t max_frames, size_t max_bytes)
    : m_max_frames(max_frames == 0 ? 1 : max_frames), m_max_bytes(max_bytes), m_ring(m_max_frames, nullptr)
{}

connection_queue_t::~connection_queue_t()
{
    std::lock_guard lock(m_mutex);
    while (m_count > 0)
        take_front_locked()->release();
    if (m_partial.frame != nullptr)
        m_partial.frame->release();
}

// Needs m_mutex held and m_count above zero; the ring's reference passes to the caller, who must
// release it.
frame_buffer_t* connection_queue_t::take_front_locked()
{
    frame_buffer_t* frame = m_ring[m_head];
    m_ring[m_head] = nullptr;
    m_head = (m_head + 1) % m_max_frames;
    --m_count;
    m_bytes -= frame->bytes.size();
    return frame;
}

// A frame larger than m_max_bytes is still queued once the ring has been emptied for it.
size_t connection_queue_t::push(frame_buffer_t* frame)
{
    size_t dropped = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return 0;
        // Drop oldest first: the receiver wants the freshest audio, not a backlog.
        while (m_count > 0 && (m_count == m_max_frames || m_bytes + frame->bytes.size() > m_max_bytes))
        {
            take_front_locked()->release();
            ++dropped;
        }
        frame->add_reference();
        // With head 3, count 2 and four slots, this is slot 1.
        m_ring[(m_head + m_count) % m_max_frames] = frame;
        ++m_count;
        m_bytes += frame->bytes.size();
        ++m_stats.pushed;
        m_stats.dropped += dropped;
        if (m_count > m_stats.max_depth)
            m_stats.max_depth = m_count;
    }
    m_ready.notify_one();
    return dropped;
}

bool connection_queue_t::try_claim_idle(bool frame)
{
    std::lock_guard lock(m_mutex);
    if (m_closed || m_busy || m_count > 0 || m_partial.frame != nullptr)
        return false;
    m_busy = true;
    if (frame)
        ++m_stats.pushed;
    return true;
}

void connection_queue_t::hand_over(frame_buffer_t* frame, size_t offset)
{
    {
        std::lock_guard lock(m_mutex);
        frame->add_reference();
        m_partial = {frame, offset};
        m_busy = false;
    }
    m_ready.notify_one();
}

void connection_queue_t::done_writing()
{
    bool more = false;
    {
        std::lock_guard lock(m_mutex);
        m_busy = false;
        more = m_count > 0;
    }
    // The writer ignores a push made while m_busy is set, so it has to be woken again here.
    if (more)
        m_ready.notify_one();
}

bool connection_queue_t::pop(std::chrono::milliseconds timeout, write_job_t& job)
{
    std::unique_lock lock(m_mutex);
    const bool ready = m_ready.wait_for(
        lock, timeout, [&] { return m_closed || (!m_busy && (m_partial.frame != nullptr || m_count > 0)); });
    if (!ready || m_closed)
        return false;
    m_busy = true;
    // Part of this frame is already on the socket, so another frame in between would corrupt the
    // stream.
    if (m_partial.frame != nullptr)
    {
        job = m_partial;
        m_partial = {};
    }
    else
    {
        job = {take_front_locked(), 0};
    }
    return true;
}

void connection_queue_t::close()
{
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_ready.notify_all();
}

connection_queue_stats_t connection_queue_t::stats() const
{
    std::lock_guard lock(m_mutex);
    connection_queue_stats_t stats = m_stats;
    stats.depth = m_count;
    return stats;
}

} // namespace quelbar::ndi_rt
