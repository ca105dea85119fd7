#pragma once

#include <cstdint>

// Log area of the editors and the toolkit.
inline constexpr uint32_t gui_log_area = 0x10;
