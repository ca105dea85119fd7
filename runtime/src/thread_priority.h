// The threads that carry a stream's audio run at real-time priority where the system
// allows it: ordinary threads of the host (its editor, its disk, a build beside it) must
// not hold a frame up for longer than the few milliseconds of delay a small frame size
// leaves. A little below the middle of the range, so the host's audio threads come first.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <cstdlib>
#include <cstring>

namespace quelbar::ndi_rt
{

// Set to 0, the threads stay at normal priority: for builds that run many times slower
// than real time (sanitizers), where a real-time thread that cannot keep up would take
// the whole machine.
inline bool real_time_threads_allowed()
{
    const char* setting = std::getenv("QUELBAR_REALTIME_THREADS");
    return setting == nullptr || std::strcmp(setting, "0") != 0;
}

// False when the system refused (no permission) or real-time threads are switched off:
// the thread runs on at normal priority.
inline bool raise_this_thread_priority()
{
    if (!real_time_threads_allowed())
        return false;
#if defined(__APPLE__)
    return pthread_set_qos_class_self_np(QOS_CLASS_USER_INTERACTIVE, 0) == 0;
#else
    sched_param param{};
    param.sched_priority = (sched_get_priority_min(SCHED_FIFO) + sched_get_priority_max(SCHED_FIFO)) / 2 - 5;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
#endif
}

} // namespace quelbar::ndi_rt
