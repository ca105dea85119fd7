// Names the runtime's threads ("qlbr-...") so a host's profiler or `top -H` shows
// whose they are.
#pragma once

#include <pthread.h>

namespace quelbar::ndi_rt
{

inline void name_this_thread(const char* name)
{
    pthread_setname_np(pthread_self(), name);
}

} // namespace quelbar::ndi_rt
