// Reassembles frames from a non-blocking TCP socket. Memory grows only to the size
// the validated header announces (never past wire::max_frame_size), and the owner
// can see how long a frame has been incomplete so a slow drip cannot hold the
// connection forever.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "socket_util.h"
#include "wire_format.h"

namespace quelbar::ndi_rt
{

class frame_reader_t
{
public:
    enum class fill_result_t
    {
        data,
        would_block,
        closed,
        error
    };

    frame_reader_t();

    // Reads what the socket has (bounded by the free space).
    fill_result_t fill(int fd);

    // The next complete frame, if any. Views stay valid until the next fill().
    // Returns ok, need_more, or the decode error that condemns the connection.
    wire::decode_status_t next_frame(wire::frame_view_t& frame);

    // Bytes of an incomplete frame are waiting; `partial_since` tells since when.
    bool has_partial() const { return m_end != m_begin; }
    time_point_t partial_since() const { return m_partial_since; }

private:
    void make_room(size_t needed);

    std::vector<uint8_t> m_buffer;
    size_t m_begin = 0;
    size_t m_end = 0;
    size_t m_needed = wire::header_size;
    time_point_t m_partial_since{};
};

} // namespace quelbar::ndi_rt
