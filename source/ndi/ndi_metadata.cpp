/*
 * Builds and reads the metadata text that tells a receiver its source has a new name and channel
 * count. Outgoing, a JSON object is dumped, base64-encoded and wrapped in tags; incoming, the same
 * steps run in reverse. Reading yields a rename only when a non-empty name is present, and
 * failures are logged rather than passed on. No state is kept between calls.
 */
#include "ndi/ndi_metadata.h"

#include "ndi/base64.h"
#include "shared/logger.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace
{
const std::string k_open_tag = "<json>";
const std::string k_close_tag = "</json>";
const char* const k_channels_key = "ndi_receiver_channels";
const char* const k_name_key = "ndi_receiver_name";

void remove_all(std::string& text, const std::string& tag)
{
    // The search resumes at the cut, since the following text has moved there. The tag must not be
    // empty, or the loop would not end.
    for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at))
        text.erase(at, tag.size());
}

// A channel count must be a count: numbers and booleans within 0 .. INT32_MAX.
int32_t channels_value(const nlohmann::json& value)
{
    constexpr auto max = std::numeric_limits<int32_t>::max();
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    if (value.is_number_unsigned())
    {
        if (value.get<uint64_t>() <= static_cast<uint64_t>(max))
            return static_cast<int32_t>(value.get<uint64_t>());
    }
    else if (value.is_number_integer())
    {
        const auto v = value.get<int64_t>();
        if (v >= 0 && v <= max)
            return static_cast<int32_t>(v);
    }
    else if (value.is_number_float())
    {
        const auto v = value.get<double>();
        // The range is tested before the cast, which is undefined for values that do not fit.
        // Fractions are cut toward zero: 2.9 gives 2 and -0.5 gives 0, while -1.0 falls through to
        // the throw.
        if (std::isfinite(v) && v > -1.0 && v < static_cast<double>(max) + 1.0)
            return static_cast<int32_t>(v);
    }
    else
        return value.get<int32_t>(); // throws the library's type error
    throw std::out_of_range("ndi_receiver_channels out of range: " + value.dump());
}

std::optional<ndi_rename_t> parse_rename(std::string text, int32_t current_channels)
{
    remove_all(text, k_close_tag);
    remove_all(text, k_open_tag);
    const nlohmann::json object = nlohmann::json::parse(base64_decode(text));
    if (!object.is_object())
        return std::nullopt;

    // A message without a count keeps the current one. A bad count throws, which discards the name
    // too.
    ndi_rename_t rename{{}, current_channels};
    if (object.contains(k_channels_key))
        rename.channels = channels_value(object.at(k_channels_key));
    if (object.contains(k_name_key))
        rename.new_name = object.at(k_name_key).get<std::string>();
    if (rename.new_name.empty())
        return std::nullopt;
    return rename;
}
} // namespace

std::string renamed_full_name(const std::string& old_full_name, const std::string& old_name,
                              const std::string& new_name)
{
    // The parentheses make the whole stream name match: with "Out" renamed to "Mix", "OutPC (Out)"
    // becomes "OutPC (Mix)". Without a match the full name comes back unchanged.
    const std::string pattern = "(" + old_name + ")";
    std::string result = old_full_name;
    if (const size_t at = result.find(pattern); at != std::string::npos)
        result.replace(at, pattern.size(), "(" + new_name + ")");
    return result;
}

nlohmann::json make_rename_object(const std::string& new_full_name, uint32_t channels)
{
    return {{k_name_key, new_full_name}, {k_channels_key, channels}};
}

std::string metadata_message_text(const nlohmann::json& object)
{
    // dump throws on strings that are not valid UTF-8, and the caller receives that exception.
    return k_open_tag + base64_encode(object.dump()) + k_close_tag;
}

std::string rename_message_text(const std::string& new_full_name, uint32_t channels)
{
    return metadata_message_text(make_rename_object(new_full_name, channels));
}

std::optional<ndi_rename_t> read_metadata_message(const char* text, int length, int32_t current_channels)
{
    if (text == nullptr || length < 1)
        return std::nullopt;
    // An exception leaving here would end the receiving thread's loop and skip freeing the
    // runtime's metadata frame.
    try
    {
        if (length > k_max_metadata_length)
            throw std::length_error("metadata of " + std::to_string(length) + " bytes is too long");
        // The runtime's text ends at its NUL even when the length claims more.
        return parse_rename(std::string(text, strnlen(text, static_cast<size_t>(length))), current_channels);
    }
    catch (const std::exception& e)
    {
        lgr_err(lgr_area_ndi, "kv_ndi_receiver_t::receiver_loop unable to handle metadata: %s", e.what());
    }
    return std::nullopt;
}
