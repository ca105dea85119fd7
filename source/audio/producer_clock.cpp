/*
 * Feeds each newly seen push to the clock estimator as seconds and a running sample count, and
 * returns its verdict.
 */
#include "audio/producer_clock.h"

#include "audio/device_buffer2.h"

void producer_clock_t::configure(const clock_estimator_t::settings_t& settings)
{
    m_clock.configure(settings);
    reset();
}

void producer_clock_t::reset()
{
    m_clock.reset();
    m_samples = 0.0;
    // Zero means no push yet, so follow() ignores the old m_last_position.
    m_last_push_ns = 0;
}

clock_estimator_t::verdict_t producer_clock_t::follow(const device_buffer2_t& buffer)
{
    int64_t push_ns = 0;
    uint32_t position = 0;
    // Before the first push the pair holds the configuration's time, not a push's.
    if (!buffer.source_started() || !buffer.last_push(push_ns, position) || push_ns == m_last_push_ns)
        return clock_estimator_t::verdict_t::steady;
    // The difference survives 32-bit wrap: from 4294967290 to 10 adds 16.
    if (m_last_push_ns != 0)
        m_samples += static_cast<int32_t>(position - m_last_position);
    m_last_push_ns = push_ns;
    m_last_position = position;
    return m_clock.add(static_cast<double>(push_ns) * 1e-9, m_samples);
}
