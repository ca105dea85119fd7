// Feeds arbitrary config.json contents through the parser and the record's reader, as
// a processor's start-up does: errors are exceptions it catches; nothing may crash.
#include "shared/config.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    config_t config;
    try
    {
        config.read_from_js(nlohmann::json::parse(text, nullptr, true, false));
    }
    catch (const std::exception&)
    {}
    return 0;
}
