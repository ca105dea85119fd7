/*
 * Turns SIGINT and SIGTERM into one process-wide flag that waiting code polls. The handler does
 * nothing but set it, and it is not reset afterwards, so later waits return false at once.
 */
#include "quelbar/stop_request.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>

namespace
{
std::atomic<bool> s_stop_requested{false};

extern "C" void on_stop_signal(int)
{
    s_stop_requested = true;
}
} // namespace

void install_stop_request_handlers()
{
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
}

bool stop_requested()
{
    return s_stop_requested.load();
}

bool sleep_until_or_stopped(std::chrono::steady_clock::time_point deadline)
{
    // Bounds how late a request is noticed; the last step is shortened to end at the deadline.
    constexpr auto k_step = std::chrono::milliseconds(20);
    while (!stop_requested())
    {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(k_step, deadline - now));
    }
    return false;
}
