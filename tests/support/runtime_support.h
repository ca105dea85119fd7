// Helpers of the tests that link the runtime's own objects: where the built artefacts
// are (the test target defines QUELBAR_RUNTIME_PEER and QUELBAR_NDI_LIBRARY), unique
// source names (ctest may run tests in parallel), the runtime's log lines, frames and
// the sources a finder lists.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log.h"
#include "quelbar/ndi_runtime_api.h"
#include "runtime_table.h"
#include "support/wait_until.h"

namespace quelbar::test
{

inline const char* peer_path()
{
    return QUELBAR_RUNTIME_PEER;
}
inline const char* library_path()
{
    return QUELBAR_NDI_LIBRARY;
}

// The in-process runtime (the same objects libndi.so is built from).
inline const ndi_rt_table_t& runtime()
{
    return *ndi_rt::runtime_table();
}

inline std::string unique_name(const std::string& stem)
{
    static std::atomic<int> s_counter{0};
    return stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(s_counter++);
}

// Collects the runtime's log lines for the lifetime of the object.
class log_capture_t
{
public:
    log_capture_t()
    {
        ndi_rt::set_log_sink([this](ndi_rt::log_level_t, const std::string& line) {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(line);
        });
    }
    ~log_capture_t() { ndi_rt::set_log_sink(nullptr); }

    bool contains(const std::string& text) const
    {
        std::lock_guard lock(m_mutex);
        for (const auto& line : m_lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::string all() const
    {
        std::lock_guard lock(m_mutex);
        std::string text;
        for (const auto& line : m_lines)
            text += line + "\n";
        return text;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// A 48 kHz planar float frame whose every sample is `value`; `frame` points into
// `planes`, so the object stays where it was made.
struct constant_frame_t
{
    constant_frame_t(int channels, int samples, float value)
        : planes(static_cast<size_t>(channels) * static_cast<size_t>(samples), value),
          frame{48000,
                channels,
                samples,
                NDI_RT_TIMECODE_SYNTHESIZE,
                NDI_RT_FOURCC_AUDIO_FLTP,
                reinterpret_cast<uint8_t*>(planes.data()),
                samples * static_cast<int>(sizeof(float)),
                nullptr,
                0}
    {}
    constant_frame_t(const constant_frame_t&) = delete;
    constant_frame_t& operator=(const constant_frame_t&) = delete;

    std::vector<float> planes;
    ndi_rt_audio_frame_v3_t frame;
};

// Source names currently listed by `finder`.
inline std::vector<std::pair<std::string, std::string>> listed(ndi_rt_find_t finder)
{
    uint32_t count = 0;
    const ndi_rt_source_t* sources = runtime().find_get_current_sources(finder, &count);
    std::vector<std::pair<std::string, std::string>> list;
    for (uint32_t i = 0; i < count; ++i)
        list.emplace_back(sources[i].p_ndi_name, sources[i].p_url_address);
    return list;
}

inline bool is_listed(ndi_rt_find_t finder, const std::string& full_name)
{
    for (const auto& [name, url] : listed(finder))
        if (name == full_name)
            return true;
    return false;
}

} // namespace quelbar::test
