#include "shared/logger.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace
{
struct logger_state_t
{
    FILE* target = nullptr;
    uint32_t area = lgr_area_all;
    lgr_lod_e lod = lgr_lod_dbg;
    uint64_t start_ms = 0;
    // Writers share it; re-targeting takes it exclusively so a stream is never closed
    // while another thread writes into it.
    std::shared_mutex target_mutex;
};

logger_state_t& s_lgr()
{
    // Built on first use, so logging works even from another file's static initialisers.
    static logger_state_t state;
    return state;
}

bool is_standard_stream(FILE* f)
{
    return f == stderr || f == stdout;
}
} // namespace

const char* lgr_lod_name(lgr_lod_e lod)
{
    switch (lod)
    {
    case lgr_lod_no:
        return "no";
    case lgr_lod_dth:
        return "dth";
    case lgr_lod_err:
        return "err";
    case lgr_lod_msg:
        return "msg";
    case lgr_lod_dbg:
        return "dbg";
    }
    return "";
}

uint64_t lgr_now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const unsigned __int128 ns =
        static_cast<unsigned __int128>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
    return static_cast<uint64_t>(ns / 1000000u);
}

namespace
{
thread_local uint64_t t_lgr_calls = 0;
} // namespace

uint64_t lgr_calls_on_this_thread()
{
    return t_lgr_calls;
}

void lgr_ov(uint32_t area, lgr_lod_e lod, const char* format, va_list args)
{
    ++t_lgr_calls;
    // Format first, on the caller's stack; only messages of 1023 characters or more
    // need the heap, and a message is never cut.
    char stack_buffer[1024];
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(stack_buffer, sizeof stack_buffer, format, args);
    std::vector<char> heap_buffer;
    const char* message = stack_buffer;
    if (length >= 1023)
    {
        heap_buffer.assign(static_cast<size_t>(length) + 1, '\0');
        std::vsnprintf(heap_buffer.data(), heap_buffer.size(), format, copy);
        message = heap_buffer.data();
    }
    va_end(copy);
    if (length < 0)
        return;

    auto& state = s_lgr();
    std::shared_lock lock(state.target_mutex);
    if ((area & state.area) == 0 || lod > state.lod)
        return;
    if (state.target != nullptr)
    {
        std::fprintf(state.target, "%04x %s %016llu: %s\n", area, lgr_lod_name(lod),
                     static_cast<unsigned long long>(lgr_now_ms()), message);
        if (lod <= lgr_lod_err)
            std::fflush(state.target);
    }
}

void lgr(uint32_t area, lgr_lod_e lod, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    lgr_ov(area, lod, format, args);
    va_end(args);
}

#define QUELBAR_LGR_LEVEL_CALL(name, level)                                                                            \
    void name(uint32_t area, const char* format, ...)                                                                  \
    {                                                                                                                  \
        va_list args;                                                                                                  \
        va_start(args, format);                                                                                        \
        lgr_ov(area, level, format, args);                                                                             \
        va_end(args);                                                                                                  \
    }

QUELBAR_LGR_LEVEL_CALL(lgr_err, lgr_lod_err)
QUELBAR_LGR_LEVEL_CALL(lgr_msg, lgr_lod_msg)
QUELBAR_LGR_LEVEL_CALL(lgr_dbg, lgr_lod_dbg)

void lgr_init(const lgr_init_t& request)
{
    auto& state = s_lgr();
    uint64_t start_ms = 0;
    {
        std::unique_lock lock(state.target_mutex);
        // The standard streams belong to the whole process, so only a file opened here is closed.
        if (state.target != nullptr && !is_standard_stream(state.target))
            std::fclose(state.target);
        state.target = nullptr;

        if (request.target == "stderr")
            state.target = stderr;
        else if (request.target == "stdout")
            state.target = stdout;
        else if (!request.target.empty())
            state.target = std::fopen(request.target.c_str(), "w"); // none when it cannot be opened

        state.area = request.area;
        state.lod = request.lod;
        state.start_ms = lgr_now_ms();
        start_ms = state.start_ms;
    }
    // Runs after the exclusive lock is released, because lgr takes the same mutex shared and would
    // otherwise block on its own thread. The line passes through the new filters, so a limit of
    // lgr_lod_no or an area mask of 0 suppresses it.
    if (request.write_creation_line)
        lgr(lgr_area_all, lgr_lod_dth, "Logger created: area: %x, lod: %s, time: %llu", request.area,
            lgr_lod_name(request.lod), static_cast<unsigned long long>(start_ms));
}
