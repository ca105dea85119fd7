// Encoded frames shared by every connection of one sender: encoded once, queued by
// reference on each connection, returned to the pool by the last writer. After the
// first few frames the sending thread no longer allocates.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace quelbar::ndi_rt
{

class frame_buffer_pool_t;

struct frame_buffer_t
{
    std::vector<uint8_t> bytes;
    std::atomic<int> references{0};
    frame_buffer_pool_t* pool = nullptr;

    void add_reference() { references.fetch_add(1, std::memory_order_relaxed); }
    void release();
};

class frame_buffer_pool_t
{
public:
    // Keeps at most this many idle buffers; more are freed.
    static constexpr size_t max_idle = 128;

    frame_buffer_pool_t() = default;
    ~frame_buffer_pool_t();
    frame_buffer_pool_t(const frame_buffer_pool_t&) = delete;
    frame_buffer_pool_t& operator=(const frame_buffer_pool_t&) = delete;

    // An empty buffer holding one reference for the caller.
    frame_buffer_t* acquire();

private:
    friend struct frame_buffer_t;
    void give_back(frame_buffer_t* buffer);

    std::mutex m_mutex;
    std::vector<frame_buffer_t*> m_idle;
};

} // namespace quelbar::ndi_rt
