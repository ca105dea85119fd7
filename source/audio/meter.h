#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

// Level record shared by a processor (writing once per block) and its editor's meter
// display (reading, and letting the levels fall while no audio runs). Ballistics follow
// the wall clock, not sample counts.
namespace mtr
{
inline constexpr float k_floor_db = -72.0f;
inline constexpr float k_ceiling_db = 12.0f;
inline constexpr double k_fall_db_per_second = 11.8;
inline constexpr uint64_t k_hold_us = 800000;
inline constexpr uint64_t k_max_hold_us = 2000000;

struct channel_info_t
{
    float hold_db = k_floor_db;     // peak hold, drawn as the peak line
    float max_hold_db = k_floor_db; // highest hold_db of the last 2 s
    float max_sample = 0.0f;        // largest sample of the last block, at least 0
    float min_sample = 0.0f;        // smallest sample of the last block, at most 0
    float level_db = k_floor_db;    // falling level, drawn as the bar
    uint64_t hold_time = 0;         // microseconds on the real-time clock
    uint64_t max_hold_time = 0;
    uint64_t last_time = 0; // 0: never updated
};

struct meter_info_t
{
    // Guards everything below; readers hold it only to copy a channel's levels.
    std::mutex m_lock;
    std::vector<channel_info_t> m_channels;
    double m_sample_rate = 44100.0;
    int32_t m_channel_count = 0;

    // Entries that remain keep their levels; new ones start empty. Negative counts give 0.
    void set_channel_count(int32_t count);
    void set_sample_rate(double sample_rate);
};

// Microseconds on the real-time clock.
uint64_t now_us();

// Updates entries first .. first + count - 1 (those inside the record); entry j reads
// `samples` samples from channels[j]. A null `channels` is a block without audio: the
// levels only fall. Does nothing, without locking, when count or samples is below 1, and
// nothing while another thread holds the record's lock.
void update_meters(meter_info_t& info, const float* const* channels, int count, int first, int samples);

// The same at a given time, so that callers and tests can drive the clock.
void update_meters(meter_info_t& info, const float* const* channels, int count, int first, int samples, uint64_t now);
} // namespace mtr
