// The deterministic test signal both ends of a runtime test agree on: every sample
// is a 16-bit value scaled by 2^-15, so it survives float transport bit-exact and a
// receiver can check any frame knowing only its first sample's index.
#pragma once

#include <cstdint>
#include <string>

namespace quelbar::test
{

inline float signal_sample(uint64_t sample_index, int channel)
{
    const uint32_t mixed = static_cast<uint32_t>(sample_index * 2654435761u) ^ (uint32_t(channel) * 40503u);
    return float(int32_t((mixed >> 16) & 0xFFFFu) - 32768) / 32768.0f;
}

// The first sample index of a frame from its synthesised timecode (100 ns units).
inline uint64_t sample_index_from_timecode(int64_t timecode, int sample_rate)
{
    return static_cast<uint64_t>((static_cast<long double>(timecode) * sample_rate) / 10'000'000.0L + 0.5L);
}

inline std::string frame_metadata(uint64_t frame_index)
{
    return "<quelbar_test frame=\"" + std::to_string(frame_index) + "\"/>";
}

} // namespace quelbar::test
