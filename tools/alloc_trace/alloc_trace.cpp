// Counts the heap allocations made on the threads of one name, for a whole process:
// preloaded into a host (LD_PRELOAD), it tells how often a plug-in allocates on the
// host's audio thread, which must never wait for the allocator. The thread's name comes
// from QUELBAR_ALLOC_TRACE_THREAD ("host_audio", the name of `quelbar host`'s audio
// thread, by default); the count is written to standard error when the process ends.
// With QUELBAR_ALLOC_TRACE_BACKTRACE=1 every counted allocation's stack is written too.
#include "libc_allocation_hooks.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <pthread.h>

namespace
{
std::atomic<unsigned long> g_allocations{0};
// Static TLS: a lookup must not allocate.
__thread __attribute__((tls_model("initial-exec"))) bool t_inside = false;

const char* traced_name()
{
    static const char* name = [] {
        const char* given = std::getenv("QUELBAR_ALLOC_TRACE_THREAD");
        return given != nullptr && given[0] != '\0' ? given : "host_audio";
    }();
    return name;
}

// Read each time: a thread is named after it starts, and may allocate before that.
void count()
{
    if (t_inside)
        return;
    t_inside = true;
    char name[16] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) == 0 && std::strncmp(name, traced_name(), 15) == 0)
    {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
        static const bool backtraces = [] {
            const char* given = std::getenv("QUELBAR_ALLOC_TRACE_BACKTRACE");
            return given != nullptr && std::strcmp(given, "1") == 0;
        }();
        if (backtraces)
        {
            void* frames[32];
            const int depth = backtrace(frames, 32);
            std::fprintf(stderr, "alloc_trace: allocation on '%s':\n", name);
            backtrace_symbols_fd(frames, depth, 2);
        }
    }
    t_inside = false;
}

struct report_t
{
    ~report_t()
    {
        std::fprintf(stderr, "alloc_trace: %lu allocations on threads named '%s'\n", g_allocations.load(),
                     traced_name());
    }
} g_report;
} // namespace

void libc_allocation_hooks::on_allocation()
{
    count();
}
