#include "log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "quelbar/ndi_runtime_api.h"

namespace quelbar::ndi_rt
{

namespace
{

std::mutex s_log_mutex;
log_sink_t s_log_sink;

// Read once: the environment of a plug-in host does not change under us.
int verbosity()
{
    static const int s_verbosity = [] {
        const char* value = std::getenv(NDI_RT_ENV_LOG);
        // Unset and unknown values both mean 1: errors and warnings, but no info.
        if (value == nullptr)
            return 1;
        if (std::strcmp(value, "quiet") == 0)
            return 0;
        if (std::strcmp(value, "verbose") == 0)
            return 2;
        return 1;
    }();
    return s_verbosity;
}

const char* level_name(log_level_t level)
{
    switch (level)
    {
    case log_level_t::error:
        return "error";
    case log_level_t::warning:
        return "warning";
    default:
        return "info";
    }
}

} // namespace

void set_log_sink(log_sink_t sink)
{
    std::lock_guard lock(s_log_mutex);
    s_log_sink = std::move(sink);
}

void log_message(log_level_t level, const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    // Text beyond 511 characters is cut off.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);

    // Held while the sink runs, so a sink must not log or replace itself: the mutex is not
    // recursive.
    std::lock_guard lock(s_log_mutex);
    // A sink gets every level; the verbosity filters stderr only.
    if (s_log_sink)
    {
        s_log_sink(level, text);
        return;
    }
    const int wanted = level == log_level_t::info ? 2 : 1;
    if (verbosity() >= wanted)
        std::fprintf(stderr, "quelbar-ndi: %s: %s\n", level_name(level), text);
}

} // namespace quelbar::ndi_rt
