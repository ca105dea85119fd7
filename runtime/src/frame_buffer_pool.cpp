/*
 * Recycles encoded frames: acquire() hands out a buffer with one reference, and the release() that
 * drops the last one sends it back through give_back(). Each buffer points to its pool, so the
 * pool must outlive the buffers it handed out.
 */
#include "frame_buffer_pool.h"

namespace quelbar::ndi_rt
{

void frame_buffer_t::release()
{
    if (references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        pool->give_back(this);
}

frame_buffer_pool_t::~frame_buffer_pool_t()
{
    for (frame_buffer_t* buffer : m_idle)
        delete buffer;
}

frame_buffer_t* frame_buffer_pool_t::acquire()
{
    frame_buffer_t* buffer = nullptr;
    {
        std::lock_guard lock(m_mutex);
        if (!m_idle.empty())
        {
            buffer = m_idle.back();
            m_idle.pop_back();
        }
    }
    if (buffer == nullptr)
    {
        buffer = new frame_buffer_t;
        buffer->pool = this;
    }
    // clear() keeps the capacity, which is what spares a reused buffer the allocation.
    buffer->bytes.clear();
    buffer->references.store(1, std::memory_order_relaxed);
    return buffer;
}

void frame_buffer_pool_t::give_back(frame_buffer_t* buffer)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_idle.size() < max_idle)
        {
            // Reserved once, so later returns do not reallocate under the lock.
            if (m_idle.capacity() < max_idle)
                m_idle.reserve(max_idle);
            m_idle.push_back(buffer);
            return;
        }
    }
    delete buffer;
}

} // namespace quelbar::ndi_rt
