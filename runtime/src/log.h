// One place for the runtime's diagnostics: a line on stderr prefixed "quelbar-ndi: ",
// or a hook that tests install to see what the runtime complained about.
#pragma once

#include <functional>
#include <string>

namespace quelbar::ndi_rt
{

enum class log_level_t
{
    error,
    warning,
    info
};

using log_sink_t = std::function<void(log_level_t, const std::string&)>;

// Replaces the stderr writer (nullptr restores it). Not for the hot path.
void set_log_sink(log_sink_t sink);

void log_message(log_level_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

#define QLBR_LOG_ERROR(...) ::quelbar::ndi_rt::log_message(::quelbar::ndi_rt::log_level_t::error, __VA_ARGS__)
#define QLBR_LOG_WARNING(...) ::quelbar::ndi_rt::log_message(::quelbar::ndi_rt::log_level_t::warning, __VA_ARGS__)
#define QLBR_LOG_INFO(...) ::quelbar::ndi_rt::log_message(::quelbar::ndi_rt::log_level_t::info, __VA_ARGS__)

} // namespace quelbar::ndi_rt
