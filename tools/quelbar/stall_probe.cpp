#include "quelbar/stall_probe.h"

#include <pthread.h>
#include <sched.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace
{
constexpr int64_t k_period_ns = 1000000;

int64_t monotonic_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

timespec as_timespec(int64_t ns)
{
    return {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}
} // namespace

stall_probe_t::stall_probe_t(std::chrono::microseconds shortest) : m_shortest(shortest)
{
    if (const char* setting = std::getenv("QUELBAR_REALTIME_THREADS");
        setting != nullptr && std::strcmp(setting, "0") == 0)
        return;
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0)
        return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &cpus))
            m_threads.emplace_back([this, cpu] { probe(cpu); });
    // The constructor returns once every probe knows whether it runs.
    while (m_started.load() < static_cast<int>(m_threads.size()))
        std::this_thread::yield();
}

stall_probe_t::~stall_probe_t()
{
    m_stop = true;
    for (auto& thread : m_threads)
        thread.join();
}

std::vector<machine_stall_t> stall_probe_t::stalls() const
{
    std::lock_guard lock(m_mutex);
    return m_stalls;
}

void stall_probe_t::probe(int cpu)
{
    cpu_set_t only;
    CPU_ZERO(&only);
    CPU_SET(cpu, &only);
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    const bool ok = pthread_setaffinity_np(pthread_self(), sizeof only, &only) == 0 &&
                    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    if (ok)
        ++m_probing;
    // Counted on failure too, or the constructor would wait forever for a refused thread. It
    // follows m_probing so that running() is already right when the constructor returns.
    ++m_started;
    if (!ok)
        return;
    const int64_t shortest_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(m_shortest).count();
    int64_t due = monotonic_ns();
    while (!m_stop.load(std::memory_order_relaxed))
    {
        due += k_period_ns;
        const timespec wake = as_timespec(due);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr);
        const int64_t now = monotonic_ns();
        if (now - due < shortest_ns)
            continue;
        {
            std::lock_guard lock(m_mutex);
            if (m_stalls.size() < k_max_stalls)
                m_stalls.push_back({due, now, cpu}); // at least that long: it may have gone earlier
        }
        // Restarts the schedule after a stall. Otherwise, after 10 ms away, the deadlines at 1 to
        // 9 ms would already be past and be recorded as stalls of their own.
        due = now;
    }
}
