#include "link_rate_monitor.h"

namespace quelbar::ndi_rt
{

link_rate_monitor_t::change_t link_rate_monitor_t::on_frame(int64_t sent, int64_t arrived)
{
    const int64_t transit = arrived - sent;
    // The least transit is the clocks' difference plus the bare network delay; a clock
    // stepped back (NTP) simply gives a new least.
    if (!m_have_least || transit < m_least)
    {
        m_least = transit;
        m_have_least = true;
    }
    m_last_wait = transit - m_least;
    if (!m_too_slow && m_last_wait >= too_slow_after_100ns)
    {
        m_too_slow = true;
        return change_t::too_slow;
    }
    if (m_too_slow && m_last_wait < recovered_below_100ns)
    {
        m_too_slow = false;
        return change_t::recovered;
    }
    return change_t::none;
}

} // namespace quelbar::ndi_rt
