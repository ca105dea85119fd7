// Feeds arbitrary network.json contents through the runtime's settings reader, as the
// runtime does at start and at every change of the file: a fault or settings, never a
// crash.
#include "network_settings.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string fault;
    const auto settings =
        quelbar::ndi_rt::parse_network_settings(std::string(reinterpret_cast<const char*>(data), size), fault);
    if (settings.has_value() == !fault.empty())
        __builtin_trap(); // exactly one of the two
    return 0;
}
