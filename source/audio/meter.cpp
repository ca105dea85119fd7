#include "audio/meter.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace mtr
{
namespace
{
constexpr double k_floor_amplitude = 0.00025118864315095795; // -72 dB

// Time between two stamps; 0 when the real-time clock was set back in between.
uint64_t since(uint64_t later, uint64_t earlier)
{
    return later > earlier ? later - earlier : 0;
}

float target_db(const float* samples, int count, channel_info_t& entry)
{
    // Four running extremes side by side (one vector register): a loop of known length
    // that the compiler turns into vector instructions at any optimisation level. NaN
    // samples are skipped (a comparison with NaN is false).
    constexpr int k_lanes = 4;
    float largest[k_lanes] = {};
    float smallest[k_lanes] = {};
    int i = 0;
    if (samples != nullptr)
    {
        for (; i + k_lanes <= count; i += k_lanes)
            for (int k = 0; k < k_lanes; ++k)
            {
                largest[k] = samples[i + k] > largest[k] ? samples[i + k] : largest[k];
                smallest[k] = samples[i + k] < smallest[k] ? samples[i + k] : smallest[k];
            }
        for (; i < count; ++i)
        {
            largest[0] = samples[i] > largest[0] ? samples[i] : largest[0];
            smallest[0] = samples[i] < smallest[0] ? samples[i] : smallest[0];
        }
    }
    entry.max_sample = *std::max_element(largest, largest + k_lanes);
    entry.min_sample = *std::min_element(smallest, smallest + k_lanes);
    const float largest_sample = entry.max_sample;
    const float smallest_sample = entry.min_sample;

    const double peak = std::max(std::fabs(double{largest_sample}), std::fabs(double{smallest_sample}));
    if (peak <= k_floor_amplitude)
        return k_floor_db;
    const auto db = static_cast<float>(20.0 * std::log10(peak / k_floor_amplitude) - 72.0);
    return std::min(db, k_ceiling_db);
}

void update_entry(channel_info_t& entry, float target, double sample_rate, int samples, uint64_t now)
{
    // A new entry's first block has no previous stamp: it counts as one block long and is
    // stamped now, so that its peak holds for the full hold time like any later one.
    const bool first_update = entry.last_time == 0;
    double block_us = 0.0;
    if (first_update && std::isfinite(sample_rate) && sample_rate > 0.0)
        block_us = samples / sample_rate * 1e6;
    const uint64_t elapsed =
        first_update ? static_cast<uint64_t>(std::min(block_us, 1e12)) : since(now, entry.last_time);
    const uint64_t t = first_update ? now : entry.last_time + elapsed;

    const double fallen = entry.level_db - (static_cast<double>(elapsed) / 1e6) * k_fall_db_per_second;
    entry.level_db = static_cast<float>(std::max(double{target}, fallen));

    if (since(t, entry.hold_time) > k_hold_us)
    {
        entry.hold_db -= static_cast<float>(k_fall_db_per_second);
        entry.hold_time = t;
    }
    if (entry.level_db > entry.hold_db)
    {
        entry.hold_db = entry.level_db;
        entry.hold_time = t;
    }

    if (since(t, entry.max_hold_time) > k_max_hold_us || entry.hold_db > entry.max_hold_db)
    {
        entry.max_hold_db = entry.hold_db;
        entry.max_hold_time = t;
    }
    entry.last_time = now;
}
} // namespace

void meter_info_t::set_channel_count(int32_t count)
{
    const int32_t clamped = std::max(count, 0);
    std::lock_guard lock(m_lock);
    m_channel_count = clamped;
    m_channels.resize(static_cast<size_t>(clamped));
}

void meter_info_t::set_sample_rate(double sample_rate)
{
    std::lock_guard lock(m_lock);
    m_sample_rate = sample_rate;
}

uint64_t now_us()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return (static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec)) / 1000u;
}

void update_meters(meter_info_t& info, const float* const* channels, int count, int first, int samples)
{
    if (count <= 0 || samples <= 0)
        return;
    update_meters(info, channels, count, first, samples, now_us());
}

void update_meters(meter_info_t& info, const float* const* channels, int count, int first, int samples, uint64_t now)
{
    if (count <= 0 || samples <= 0)
        return;

    // The audio thread never waits for the display or a change of channel count: a
    // block that finds the record held goes unmetered, the next one catches up.
    std::unique_lock lock(info.m_lock, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    const int64_t end = std::min<int64_t>(int64_t{first} + count, static_cast<int64_t>(info.m_channels.size()));
    for (int64_t j = std::max(first, 0); j < end; ++j)
    {
        channel_info_t& entry = info.m_channels[static_cast<size_t>(j)];
        const float target =
            channels != nullptr ? target_db(channels[j], samples, entry) : target_db(nullptr, 0, entry);
        update_entry(entry, target, info.m_sample_rate, samples, now);
    }
}
} // namespace mtr
