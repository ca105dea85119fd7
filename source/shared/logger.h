#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

// Process-wide (per plug-in module) logger: printf-style calls filtered by an area bit
// mask and a level. The calling thread formats and writes the line itself.

enum lgr_lod_e : int32_t
{
    lgr_lod_no = -1,
    lgr_lod_dth = 0,
    lgr_lod_err = 1,
    lgr_lod_msg = 2,
    lgr_lod_dbg = 3
};

inline constexpr uint32_t lgr_area_all = 0x0fffffff;

// The areas the plug-ins' lines go to; a line is written when its area shares a bit with
// the configured mask.
inline constexpr uint32_t lgr_area_audio = 0x08;    // processors, buffers, discovery reports
inline constexpr uint32_t lgr_area_editor = 0x10;   // the editors and the toolkit
inline constexpr uint32_t lgr_area_ndi = 0x40;      // the network objects and metadata
inline constexpr uint32_t lgr_area_priority = 0x68; // real-time priority of the network threads

struct lgr_init_t
{
    std::string target; // file path, "stderr", "stdout" or empty for no output
    lgr_lod_e lod = lgr_lod_dbg;
    uint32_t area = lgr_area_all;
    bool write_creation_line = true;
};

// The short name of a level as it appears in every line; "" outside -1..3.
const char* lgr_lod_name(lgr_lod_e lod);

void lgr_ov(uint32_t area, lgr_lod_e lod, const char* format, va_list args);
void lgr(uint32_t area, lgr_lod_e lod, const char* format, ...) __attribute__((format(printf, 3, 4)));
void lgr_err(uint32_t area, const char* format, ...) __attribute__((format(printf, 2, 3)));
void lgr_msg(uint32_t area, const char* format, ...) __attribute__((format(printf, 2, 3)));
void lgr_dbg(uint32_t area, const char* format, ...) __attribute__((format(printf, 2, 3)));

void lgr_init(const lgr_init_t& request);
// Log calls made by the calling thread so far, written or filtered out: a thread that
// must never write a file (a host's audio thread) shows here that it never tried.
uint64_t lgr_calls_on_this_thread();

// Milliseconds since the Unix epoch on the real-time clock.
uint64_t lgr_now_ms();
