#include "daw/session_lv2_state.h"

#include "support/temp_folder.h"
#include "tools/tool_support.h"

#include <cstdint>
#include <cstring>
#include <fstream>

namespace
{
// The framework's Base64: the byte count, a dot, then six bits a character, taken from
// the bytes least significant bit first.
const std::string k_alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

std::string framework_base64(const std::string& bytes)
{
    std::string text = std::to_string(bytes.size()) + ".";
    const size_t bits = bytes.size() * 8;
    for (size_t at = 0; at < bits; at += 6)
    {
        int value = 0;
        for (size_t b = 0; b < 6 && at + b < bits; ++b)
            value |= ((static_cast<uint8_t>(bytes[(at + b) / 8]) >> ((at + b) % 8)) & 1) << b;
        text += k_alphabet[static_cast<size_t>(value)];
    }
    return text;
}

std::optional<std::string> from_framework_base64(const std::string& text)
{
    const size_t dot = text.find('.');
    if (dot == std::string::npos || dot == 0)
        return std::nullopt;
    const size_t size = std::stoul(text.substr(0, dot));
    std::string bytes(size, '\0');
    for (size_t i = dot + 1, at = 0; i < text.size(); ++i, at += 6)
    {
        const size_t value = k_alphabet.find(text[i]);
        if (value == std::string::npos)
            return std::nullopt;
        for (size_t b = 0; b < 6 && at + b < size * 8; ++b)
            if ((value >> b) & 1)
                bytes[(at + b) / 8] = static_cast<char>(bytes[(at + b) / 8] | (1 << ((at + b) % 8)));
    }
    return bytes;
}

// The state file of the track's LV2 plug-in, from the session file's processor entry.
std::optional<std::string> state_file(const std::string& folder, const std::string& name, const std::string& track)
{
    const std::string xml = read_whole_file(folder + "/" + name + ".ardour");
    const size_t route = xml.find("<Route ");
    for (size_t r = route; r != std::string::npos; r = xml.find("<Route ", r + 1))
    {
        const std::string tag = xml.substr(r, xml.find('>', r) - r);
        if (tag.find(" name=\"" + track + "\"") == std::string::npos)
            continue;
        const size_t end = xml.find("</Route>", r);
        const size_t processor = xml.find("type=\"lv2\"", r);
        if (processor == std::string::npos || processor > end)
            return std::nullopt;
        const size_t id = xml.rfind("<Processor id=\"", processor);
        const size_t dir = xml.find("state-dir=\"", processor);
        if (id == std::string::npos || id < r || dir == std::string::npos || dir > end)
            return std::nullopt;
        const auto quoted = [&](size_t from) {
            const size_t open = xml.find('"', from) + 1;
            return xml.substr(open, xml.find('"', open) - open);
        };
        return folder + "/plugins/" + quoted(id) + "/" + quoted(dir) + "/state.ttl";
    }
    return std::nullopt;
}

// Where the quoted string of the state property lies in the Turtle text.
std::pair<size_t, size_t> state_literal(const std::string& ttl)
{
    const size_t property = ttl.find(":StateString>");
    const size_t open = property == std::string::npos ? property : ttl.find('"', property);
    const size_t close = open == std::string::npos ? open : ttl.find('"', open + 1);
    if (close == std::string::npos)
        return {std::string::npos, 0};
    return {open + 1, close - open - 1};
}
} // namespace

std::optional<nlohmann::json> lv2_plugin_state_in_session(const std::string& session_folder,
                                                          const std::string& session_name, const std::string& track)
{
    const auto file = state_file(session_folder, session_name, track);
    if (!file)
        return std::nullopt;
    const std::string ttl = read_whole_file(*file);
    const auto [at, length] = state_literal(ttl);
    if (at == std::string::npos)
        return std::nullopt;
    const auto bytes = from_framework_base64(ttl.substr(at, length));
    if (!bytes || bytes->size() < 8)
        return std::nullopt;
    uint64_t json_length = 0;
    std::memcpy(&json_length, bytes->data(), 8);
    return nlohmann::json::parse(bytes->substr(8, json_length), nullptr, false);
}

bool set_lv2_plugin_state_in_session(const std::string& session_folder, const std::string& session_name,
                                     const std::string& track, const nlohmann::json& state)
{
    const auto file = state_file(session_folder, session_name, track);
    if (!file)
        return false;
    std::string ttl = read_whole_file(*file);
    const auto [at, length] = state_literal(ttl);
    if (at == std::string::npos)
        return false;
    ttl.replace(at, length, framework_base64(saved_state(state)));
    std::ofstream(*file, std::ios::binary | std::ios::trunc) << ttl;
    return lv2_plugin_state_in_session(session_folder, session_name, track) == state;
}
