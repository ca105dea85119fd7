// Discovery datagrams: a sender's announcement, a finder's query and a sender's
// goodbye. Small (one datagram, well under an Ethernet MTU), little-endian, and
// validated field by field before anything is believed.
//
// packet   := magic u32 'QLBD' | version u8 | type u8 | flags u16 | instance u64 | body
// announce := tcp_port u16 | name_length u16 | name | groups_length u16 | groups
// query    := reply_ipv4 u32 (network order, 0 = none) | reply_port u16 (network order)
// goodbye  := (empty)
// here     := (empty): the answer to a direct query from a process without senders
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quelbar::ndi_rt::discovery
{

constexpr uint32_t packet_magic = 0x44424C51u; // "QLBD"
constexpr uint8_t packet_version = 1;
constexpr size_t max_packet_size = 1200;
constexpr size_t max_name_bytes = 512;
constexpr size_t max_groups_bytes = 256;

// Multicast group and port: administratively scoped, so routers never forward it,
// and the TTL of 1 keeps it on the local link anyway.
constexpr const char* group_address = "239.255.81.76";
constexpr uint16_t group_port = 7681;

enum class packet_type_t : uint8_t
{
    announce = 1,
    query = 2,
    goodbye = 3,
    here = 4
};

struct packet_t
{
    packet_type_t type = packet_type_t::announce;
    uint64_t instance = 0;
    // announce
    uint16_t tcp_port = 0;
    std::string name;
    std::string groups;
    // query: where a relayed query's answers go (0 when the datagram's source is it)
    in_addr reply_address{};
    uint16_t reply_port = 0; // network order
};

std::vector<uint8_t> encode(const packet_t& packet);

enum class parse_status_t
{
    ok,
    too_short,
    bad_magic,
    bad_version,
    bad_type,
    bad_field
};
const char* describe(parse_status_t status);

parse_status_t decode(const uint8_t* data, size_t size, packet_t& out);

} // namespace quelbar::ndi_rt::discovery
