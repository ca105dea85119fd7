#include "plugin/saved_state.h"

#include "shared/logger.h"
#include "shared/type_name.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <typeinfo>

namespace
{
using json = nlohmann::json;

constexpr uint64_t k_longest_state = 2147483648ull;

// The pointer refers into state, so it lasts only as long as that object stays unchanged. Without
// the explicit throw, a state that is an array or a number would look like one with every key
// missing, as find() returns end() there.
const json* find_key(const json& state, const char* key)
{
    if (!state.is_object())
        (void)state.value(key, 0); // throws the library's "cannot use value() with ..."
    const auto it = state.find(key);
    return it == state.end() ? nullptr : &*it;
}

} // namespace

void write_saved_state(const json& state, juce::MemoryBlock& block)
{
    const std::string text = state.dump(); // compact; the object keeps its keys sorted
    const uint64_t length = text.size();
    uint8_t header[8];
    // Least significant byte first whatever the machine's own order: a length of 300 (0x12C) gives
    // 2C 01 and six zero bytes.
    for (int i = 0; i < 8; ++i)
        header[i] = static_cast<uint8_t>(length >> (8 * i));
    block.reset();
    block.append(header, sizeof header);
    block.append(text.data(), text.size());
}

std::optional<std::string> read_saved_state_text(const void* data, int size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    const size_t available = data != nullptr && size > 0 ? static_cast<size_t>(size) : 0;
    uint64_t length = 0;
    if (available >= 8)
        for (int i = 0; i < 8; ++i)
            length |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    if (length > k_longest_state)
    {
        std::fprintf(
            stderr, "processor_recv_t::setStateInformation - cannot restore informat too long data (invalid ?): %llu\n",
            static_cast<unsigned long long>(length));
        return std::nullopt;
    }
    // The text is as long as the length says, padded with zero bytes where the data
    // ends early; as a zero byte ends the text anyway, only what is there is taken.
    const size_t present = available >= 8 ? std::min<uint64_t>(length, available - 8) : 0;
    const char* text = reinterpret_cast<const char*>(bytes) + 8;
    return std::string(text, present > 0 ? strnlen(text, present) : 0);
}

// A key that is present but holds null counts as a wrong type and throws; only an absent key gives
// nullopt.
std::optional<bool> saved_bool(const json& state, const char* key)
{
    const json* value = find_key(state, key);
    return value != nullptr ? std::optional<bool>(value->get<bool>()) : std::nullopt;
}

std::optional<std::string> saved_string(const json& state, const char* key)
{
    const json* value = find_key(state, key);
    return value != nullptr ? std::optional<std::string>(value->get<std::string>()) : std::nullopt;
}

std::optional<double> saved_number(const json& state, const char* key, bool accept_boolean)
{
    const json* value = find_key(state, key);
    if (value == nullptr)
        return std::nullopt;
    if (!value->is_number() && !(accept_boolean && value->is_boolean()))
        throw json::type_error::create(302, std::string("type must be number, but is ") + value->type_name(), value);
    // An accepted boolean is converted by hand, true to 1.0 and false to 0.0.
    return value->is_boolean() ? (value->get<bool>() ? 1.0 : 0.0) : value->get<double>();
}

void log_restore_error(const std::exception& e)
{
    lgr_err(lgr_area_editor, "plugin_processor_t::load_settings() - settings parsing error: %s, exception type: %s",
            e.what(), shared::readable_type_name(typeid(e)).c_str());
}
