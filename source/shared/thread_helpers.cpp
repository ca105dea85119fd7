#include "shared/thread_helpers.h"

#include "shared/logger.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <string>

#if defined(__APPLE__)
#include <mach/mach.h>
#include <mach/mach_time.h>
#include <mach/thread_policy.h>
#endif

namespace shared
{
void set_thread_name(const char* name)
{
#if defined(__APPLE__)
    pthread_setname_np(name);
#else
    const std::string short_name = std::string(name).substr(0, 15);
    pthread_setname_np(pthread_self(), short_name.c_str());
#endif
}

#if defined(__APPLE__)
uint64_t clock_ticks()
{
    return mach_absolute_time();
}

double clock_tick_frequency()
{
    mach_timebase_info_data_t timebase{};
    mach_timebase_info(&timebase);
    return 1e9 * timebase.denom / timebase.numer;
}

int raise_thread_priority(double period_seconds)
{
    mach_timebase_info_data_t timebase{};
    mach_timebase_info(&timebase);
    const auto to_ticks = [&](double ns) { return static_cast<uint32_t>(ns * timebase.denom / timebase.numer); };
    thread_time_constraint_policy_data_t policy{};
    policy.period = to_ticks(period_seconds * 1e9);
    policy.computation = to_ticks(300000);
    policy.constraint = to_ticks(1000000);
    policy.preemptible = 1;
    return thread_policy_set(pthread_mach_thread_np(pthread_self()), THREAD_TIME_CONSTRAINT_POLICY,
                             reinterpret_cast<thread_policy_t>(&policy), THREAD_TIME_CONSTRAINT_POLICY_COUNT);
}
#else
uint64_t clock_ticks()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

double clock_tick_frequency()
{
    return 1e9;
}

int raise_thread_priority(double)
{
    // Linux has no time-constraint policy: a middle FIFO priority keeps the sender
    // ahead of ordinary threads without starving the host's own audio threads.
    sched_param param{};
    param.sched_priority = (sched_get_priority_min(SCHED_FIFO) + sched_get_priority_max(SCHED_FIFO)) / 2;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}
#endif

void raise_thread_priority_or_log(double period_seconds)
{
    // Switched off for builds that run many times slower than real time (sanitizers): a
    // real-time thread that cannot keep up there takes the whole machine.
    if (const char* setting = std::getenv("QUELBAR_REALTIME_THREADS");
        setting != nullptr && std::strcmp(setting, "0") == 0)
        return;
    if (const int code = raise_thread_priority(period_seconds); code != 0)
        lgr_err(lgr_area_priority, "raise_thread_priority fails with kern_return_t == %d", code);
}
} // namespace shared
