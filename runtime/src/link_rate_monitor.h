// Tells a link too slow for its stream from a sender that only paused. Each audio frame
// carries the sender's clock at the moment it was sent; its arrival minus that time is
// the network's delay plus the difference of the two machines' clocks. The least such
// figure seen on a connection stands for the clocks' difference, so what lies above it
// is how long frames wait on the way. A link that carries less than the stream makes
// that wait grow without end; a stalled link (a Wi-Fi retransmission, a busy switch)
// raises it for a moment; a sender that pauses sends late and leaves it as it was.
#pragma once

#include <cstdint>

namespace quelbar::ndi_rt
{

class link_rate_monitor_t
{
public:
    // Waits beyond these mean the link falls behind, and that it has caught up again.
    static constexpr int64_t too_slow_after_100ns = 10'000'000; // 1 s
    static constexpr int64_t recovered_below_100ns = 2'500'000; // 0.25 s

    enum class change_t
    {
        none,
        too_slow,
        recovered
    };

    // One audio frame, sent at `sent` by the sender's clock and arriving at `arrived`
    // by ours, both in 100 ns units of UTC.
    change_t on_frame(int64_t sent, int64_t arrived);

    bool too_slow() const { return m_too_slow; }
    // How long the last frame waited on the way, in 100 ns units.
    int64_t last_wait() const { return m_last_wait; }

private:
    bool m_have_least = false;
    int64_t m_least = 0;
    int64_t m_last_wait = 0;
    bool m_too_slow = false;
};

} // namespace quelbar::ndi_rt
