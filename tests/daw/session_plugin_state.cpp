/*
 * Finds, decodes and rewrites the plug-in state held inside a session's XML text. Reading goes
 * from the track's Route element to its first chunk, through Base64 to the preset, from the
 * preset's list to the part marked Comp, and past 8 length bytes to the JSON. Writing takes the
 * same way to the chunk, then builds a new preset around the new state. All of it works on strings
 * in memory.
 */
#include "daw/session_plugin_state.h"

#include "ndi/base64.h"
#include "tools/tool_support.h"

#include <cstdint>
#include <cstring>

namespace
{
// The VST3 preset layout: "VST3", a version, the class id in 32 characters, then where
// the chunk list starts; the list names each part's offset and size.
constexpr size_t k_header_size = 48;
constexpr size_t k_list_offset_at = 40;

// A half-open range of the XML. An end left at npos means nothing was found, and callers test only
// that.
struct span_t
{
    size_t begin = std::string::npos;
    size_t end = std::string::npos;
};

// Where the text of the chunk of the track's plug-in lies in the session file.
span_t chunk_text(const std::string& xml, const std::string& track)
{
    for (size_t route = xml.find("<Route "); route != std::string::npos; route = xml.find("<Route ", route + 1))
    {
        const std::string tag = xml.substr(route, xml.find('>', route) - route);
        // The leading space and closing quote demand the whole attribute, so the track Tx does not
        // match name="Tx1".
        if (tag.find(" name=\"" + track + "\"") == std::string::npos)
            continue;
        // A chunk beyond this route's end belongs to a later track and must not be taken for this
        // one's.
        const size_t open = xml.find("<chunk>", route);
        if (open == std::string::npos || open > xml.find("</Route>", route))
            return {};
        const size_t begin = open + std::strlen("<chunk>");
        return {begin, xml.find("</chunk>", begin)};
    }
    return {};
}

int64_t read_i64(const std::string& bytes, size_t at)
{
    int64_t v = 0;
    if (at + 8 <= bytes.size())
        std::memcpy(&v, bytes.data() + at, 8);
    return v;
}

std::string i64_bytes(int64_t v)
{
    std::string bytes(8, '\0');
    std::memcpy(bytes.data(), &v, 8);
    return bytes;
}

// The component part of a preset: the plug-in's own state.
std::optional<std::string> component_state(const std::string& preset)
{
    if (preset.size() < k_header_size || preset.compare(0, 4, "VST3") != 0)
        return std::nullopt;
    const auto list = static_cast<size_t>(read_i64(preset, k_list_offset_at));
    if (list + 8 > preset.size() || preset.compare(list, 4, "List") != 0)
        return std::nullopt;
    int32_t count = 0;
    std::memcpy(&count, preset.data() + list + 4, 4);
    // An entry is 20 bytes: 4 of id, 8 of offset, 8 of size. Too large a count stops at the last
    // whole entry.
    for (size_t entry = list + 8; count-- > 0 && entry + 20 <= preset.size(); entry += 20)
    {
        const auto offset = static_cast<size_t>(read_i64(preset, entry + 4));
        const auto size = static_cast<size_t>(read_i64(preset, entry + 12));
        if (preset.compare(entry, 4, "Comp") == 0 && offset + size <= preset.size())
            return preset.substr(offset, size);
    }
    return std::nullopt;
}
} // namespace

std::optional<nlohmann::json> plugin_state_in_session(const std::string& session_xml, const std::string& track)
{
    const span_t text = chunk_text(session_xml, track);
    if (text.end == std::string::npos)
        return std::nullopt;
    const auto state = component_state(base64_decode(session_xml.substr(text.begin, text.end - text.begin)));
    if (!state || state->size() < 8)
        return std::nullopt;
    const auto length = static_cast<size_t>(read_i64(*state, 0));
    // Malformed JSON gives a discarded value rather than none, so callers also check the type.
    return nlohmann::json::parse(state->substr(8, length), nullptr, false);
}

std::string with_plugin_state_in_session(const std::string& session_xml, const std::string& track,
                                         const nlohmann::json& state)
{
    const span_t text = chunk_text(session_xml, track);
    if (text.end == std::string::npos)
        return session_xml;
    const std::string preset = base64_decode(session_xml.substr(text.begin, text.end - text.begin));
    if (preset.size() < k_header_size)
        return session_xml;
    // The same header, the new state as the only part, and a list naming it.
    const std::string component = saved_state(state);
    // With a component of 100 bytes the list starts at 48 + 100 = 148, which replaces the old
    // offset at byte 40.
    std::string rebuilt = preset.substr(0, k_list_offset_at) +
                          i64_bytes(static_cast<int64_t>(k_header_size + component.size())) + component + "List";
    const int32_t count = 1;
    rebuilt.append(reinterpret_cast<const char*>(&count), 4);
    rebuilt += "Comp" + i64_bytes(k_header_size) + i64_bytes(static_cast<int64_t>(component.size()));
    return session_xml.substr(0, text.begin) + base64_encode(rebuilt) + session_xml.substr(text.end);
}
