/*
 * Collects socket bytes in one buffer and cuts frames out of it: fill() appends at m_end,
 * next_frame() decodes at m_begin and moves it past each complete frame. Between them, m_needed
 * carries the size the decoder asked for, so the next fill() has room for it.
 */
#include "frame_reader.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace quelbar::ndi_rt
{

namespace
{
constexpr size_t initial_capacity = 64 * 1024;
}

frame_reader_t::frame_reader_t() : m_buffer(initial_capacity) {}

void frame_reader_t::make_room(size_t needed)
{
    if (m_begin == m_end)
    {
        m_begin = m_end = 0;
    }
    else if (m_begin > 0 && m_buffer.size() - m_begin < needed)
    {
        // Moves the pending bytes to the front before any growth; this invalidates earlier frame
        // views.
        std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    if (m_buffer.size() - m_begin < needed)
        m_buffer.resize(m_begin + needed);
}

frame_reader_t::fill_result_t frame_reader_t::fill(int fd)
{
    make_room(m_needed);
    // A recv() with no room would return 0 and be mistaken for a closed connection.
    if (m_end == m_buffer.size())
        make_room(m_end - m_begin + 4096);
    const bool was_empty = m_begin == m_end;
    const ssize_t got = ::recv(fd, m_buffer.data() + m_end, m_buffer.size() - m_end, 0);
    if (got > 0)
    {
        // The clock starts with the first bytes in an empty buffer; later bytes do not restart it,
        // so a slow drip still shows its age.
        if (was_empty)
            m_partial_since = steady_clock_t::now();
        m_end += static_cast<size_t>(got);
        return fill_result_t::data;
    }
    if (got == 0)
        return fill_result_t::closed;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return fill_result_t::would_block;
    return fill_result_t::error;
}

wire::decode_status_t frame_reader_t::next_frame(wire::frame_view_t& frame)
{
    const uint8_t* data = m_buffer.data() + m_begin;
    const size_t available = m_end - m_begin;
    const wire::decode_result_t result = wire::decode_frame(data, available, frame);
    if (result.status == wire::decode_status_t::need_more)
    {
        // Grow only to what a validated header announced.
        m_needed = result.size;
        return result.status;
    }
    if (result.status != wire::decode_status_t::ok)
        return result.status;
    m_begin += result.size;
    m_needed = wire::header_size;
    // Leftover bytes belong to the next frame, whose clock starts now.
    if (m_begin == m_end)
        m_begin = m_end = 0;
    else
        m_partial_since = steady_clock_t::now();
    return result.status;
}

} // namespace quelbar::ndi_rt
