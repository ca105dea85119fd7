#include "discovery_packet.h"

#include <cstring>

namespace quelbar::ndi_rt::discovery
{

namespace
{

template <typename T>
void put(std::vector<uint8_t>& out, T value)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

// Longer text is cut, not refused: 600 bytes with a limit of 512 are written as length 512 and the
// first 512 bytes. The limit must fit the 16-bit length.
void put_text(std::vector<uint8_t>& out, const std::string& text, size_t limit)
{
    const size_t length = text.size() < limit ? text.size() : limit;
    put<uint16_t>(out, static_cast<uint16_t>(length));
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
}

// Reads forward through bytes it does not own, checking the remaining size before each copy. A
// failed read must end the parse, because get_text may already have consumed the length.
class cursor_t
{
public:
    cursor_t(const uint8_t* data, size_t size) : m_data(data), m_left(size) {}

    template <typename T>
    bool get(T& value)
    {
        if (m_left < sizeof value)
            return false;
        std::memcpy(&value, m_data, sizeof value);
        m_data += sizeof value;
        m_left -= sizeof value;
        return true;
    }

    bool get_text(std::string& text, size_t limit)
    {
        uint16_t length = 0;
        if (!get(length) || length > limit || length > m_left)
            return false;
        // An embedded zero byte would make the text end early wherever it is used as a C string.
        if (std::memchr(m_data, 0, length) != nullptr)
            return false;
        text.assign(reinterpret_cast<const char*>(m_data), length);
        m_data += length;
        m_left -= length;
        return true;
    }

    size_t left() const { return m_left; }

private:
    const uint8_t* m_data;
    size_t m_left;
};

} // namespace

std::vector<uint8_t> encode(const packet_t& packet)
{
    std::vector<uint8_t> out;
    out.reserve(64 + packet.name.size() + packet.groups.size());
    put<uint32_t>(out, packet_magic);
    put<uint8_t>(out, packet_version);
    put<uint8_t>(out, static_cast<uint8_t>(packet.type));
    put<uint16_t>(out, 0);
    put<uint64_t>(out, packet.instance);
    switch (packet.type)
    {
    case packet_type_t::announce:
        put<uint16_t>(out, packet.tcp_port);
        put_text(out, packet.name, max_name_bytes);
        put_text(out, packet.groups, max_groups_bytes);
        break;
    case packet_type_t::query:
        put<uint32_t>(out, packet.reply_address.s_addr);
        put<uint16_t>(out, packet.reply_port);
        break;
    case packet_type_t::goodbye:
    case packet_type_t::here:
        break;
    }
    return out;
}

const char* describe(parse_status_t status)
{
    switch (status)
    {
    case parse_status_t::ok:
        return "ok";
    case parse_status_t::too_short:
        return "datagram too short";
    case parse_status_t::bad_magic:
        return "wrong magic";
    case parse_status_t::bad_version:
        return "unsupported version";
    case parse_status_t::bad_type:
        return "unknown packet type";
    case parse_status_t::bad_field:
        return "field out of range";
    }
    return "unknown";
}

parse_status_t decode(const uint8_t* data, size_t size, packet_t& out)
{
    if (size > max_packet_size)
        return parse_status_t::bad_field;
    cursor_t cursor(data, size);
    uint32_t magic = 0;
    uint8_t version = 0, type = 0;
    uint16_t flags = 0;
    if (!cursor.get(magic))
        return parse_status_t::too_short;
    if (magic != packet_magic)
        return parse_status_t::bad_magic;
    if (!cursor.get(version) || !cursor.get(type) || !cursor.get(flags) || !cursor.get(out.instance))
        return parse_status_t::too_short;
    if (version != packet_version)
        return parse_status_t::bad_version;
    if (out.instance == 0)
        return parse_status_t::bad_field;
    out.type = static_cast<packet_type_t>(type);
    switch (out.type)
    {
    case packet_type_t::announce:
        if (!cursor.get(out.tcp_port) || out.tcp_port == 0 || !cursor.get_text(out.name, max_name_bytes) ||
            out.name.empty() || !cursor.get_text(out.groups, max_groups_bytes))
            return parse_status_t::bad_field;
        break;
    case packet_type_t::query:
        if (!cursor.get(out.reply_address.s_addr) || !cursor.get(out.reply_port))
            return parse_status_t::bad_field;
        break;
    case packet_type_t::goodbye:
    case packet_type_t::here:
        break;
    default:
        return parse_status_t::bad_type;
    }
    return cursor.left() == 0 ? parse_status_t::ok : parse_status_t::bad_field;
}

} // namespace quelbar::ndi_rt::discovery
