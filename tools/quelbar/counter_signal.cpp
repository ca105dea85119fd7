#include "quelbar/counter_signal.h"

#include <cmath>

namespace counter_signal
{
namespace
{
constexpr double k_step = 1.0 / (1 << 23);

uint32_t channel_offset(int channel)
{
    return static_cast<uint32_t>(channel) * k_channel_offset;
}
} // namespace

float sample(uint64_t index, int channel)
{
    const auto k = static_cast<uint32_t>((index + channel_offset(channel)) % k_period);
    // k = 0 gives -4194303 and k = 4194303 gives 4194303, so the values lie evenly around zero.
    const auto odd = static_cast<int64_t>(2) * k + 1 - k_period;
    return static_cast<float>(static_cast<double>(odd) * k_step);
}

std::optional<uint32_t> index_of(float value, int channel)
{
    if (!std::isfinite(value))
        return std::nullopt;
    const double odd = static_cast<double>(value) / k_step; // exact for values on the grid
    if (odd != std::floor(odd) || std::fabs(odd) >= k_period)
        return std::nullopt;
    const auto whole = static_cast<int64_t>(odd);
    if (whole % 2 == 0)
        return std::nullopt;
    const auto k = static_cast<uint32_t>((whole - 1 + k_period) / 2);
    return (k + k_period - channel_offset(channel) % k_period) % k_period;
}

int64_t distance(uint32_t from, uint32_t to)
{
    int64_t d = (static_cast<int64_t>(to) - from) % k_period;
    // From 4194300 to 4 the plain difference is -4194296, which becomes 8.
    if (d <= -static_cast<int64_t>(k_period / 2))
        d += k_period;
    else if (d > static_cast<int64_t>(k_period / 2))
        d -= k_period;
    return d;
}
} // namespace counter_signal
