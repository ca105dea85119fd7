#pragma once

#include <array>
#include <cstddef>

namespace transmitter
{
// The network latencies a user may choose, in samples per outgoing frame, in the order
// the list shows them. An entry's item id in the list is its index + 1: JUCE keeps id 0
// for "nothing chosen".
inline constexpr std::array<int, 8> k_ndi_latencies{128, 256, 512, 1024, 2048, 4096, 8192, 16384};
inline constexpr int k_default_ndi_latency = 4096;

// The list's item id of a latency; 0 when the list does not offer it.
constexpr int latency_item_id(int frame_size)
{
    for (std::size_t index = 0; index < k_ndi_latencies.size(); ++index)
        if (k_ndi_latencies[index] == frame_size)
            return static_cast<int>(index) + 1;
    return 0;
}

// The latency of a list item id; 0 for an id the list does not have.
constexpr int latency_of_item(int id)
{
    if (id < 1 || id > static_cast<int>(k_ndi_latencies.size()))
        return 0;
    return k_ndi_latencies[static_cast<std::size_t>(id - 1)];
}

static_assert(latency_item_id(k_default_ndi_latency) != 0, "the default is one of the choices");
} // namespace transmitter
