#pragma once

#include <cstdint>
#include <optional>

// A test signal that makes every sample checkable: each one encodes its own index, so
// a recording shows exactly which samples were lost, repeated or altered on the way.
//
// Sample n of channel c carries k = (n + c * k_channel_offset) mod k_period as the odd
// multiple (2k + 1 - k_period) of 2^-23: a value in (-0.5, 0.5) that a float holds
// exactly, that no gain of 0 dB or copy changes, and that is never zero, so silence
// stays distinguishable from the signal. Channels run apart, so swapped channels show.
namespace counter_signal
{
inline constexpr uint32_t k_period = uint32_t{1} << 22;         // 87 s at 48 kHz
inline constexpr uint32_t k_channel_offset = uint32_t{1} << 16; // 64 channels apart

float sample(uint64_t index, int channel);

// The index modulo k_period that `value` carries on `channel`; nothing for a value off
// the signal's grid (silence, a scaled or mixed sample, garbage).
std::optional<uint32_t> index_of(float value, int channel);

// How far `to` lies after `from` on the circle of k_period indexes, in
// (-k_period / 2, k_period / 2]: negative when it lies before.
int64_t distance(uint32_t from, uint32_t to);
} // namespace counter_signal
