#pragma once

// What `quelbar network check` asks the network, with sockets of its own (not the
// runtime's discovery, which would mix in what this process already knows): a direct
// query to one machine, and a listen on the discovery multicast group.

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct heard_source_t
{
    std::string name;
    in_addr from{};     // where its announcement came from
    in_addr heard_on{}; // the local address it reached (multicast)
    uint16_t tcp_port = 0;
    uint64_t instance = 0;
};

struct machine_answer_t
{
    std::string machine;                // as asked
    std::optional<sockaddr_in> address; // none when the name did not resolve
    std::string resolve_error;
    std::vector<heard_source_t> sources;
    bool runtime_without_sources = false; // a QUELBAR program answered, with no source
    std::string network_error;            // what the network said instead ("Connection refused")
};

// Queries `machine` ("host[:port]" or "a.b.c.d[:port]") a few times within `wait`
// and collects every answer from that address.
machine_answer_t query_machine(const std::string& machine, std::chrono::milliseconds wait);

// Empty when a TCP connection to address:port opens within `timeout`, else why not.
std::string tcp_unreachable_reason(in_addr address, uint16_t port, std::chrono::milliseconds timeout);

struct multicast_heard_t
{
    std::vector<in_addr> interfaces;
    std::vector<std::string> join_errors; // "10.0.2.2: No such device"
    std::vector<heard_source_t> sources;
    std::string error; // the group port could not be opened at all
};

// Joins the discovery group on `interfaces`, asks every sender to announce and
// listens for `wait`.
multicast_heard_t listen_multicast(const std::vector<in_addr>& interfaces, std::chrono::milliseconds wait);
