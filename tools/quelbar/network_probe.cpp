#include "quelbar/network_probe.h"

#include "discovery_packet.h"
#include "host_identity.h"
#include "settings_watcher.h"
#include "socket_util.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace
{
using namespace quelbar::ndi_rt;
using clock_type = std::chrono::steady_clock;

void add_source(std::vector<heard_source_t>& list, const discovery::packet_t& packet, in_addr from, in_addr on)
{
    for (const auto& known : list)
        if (known.instance == packet.instance)
            return;
    list.push_back({packet.name, from, on, packet.tcp_port, packet.instance});
}

discovery::packet_t query_packet(uint64_t id)
{
    discovery::packet_t packet;
    packet.type = discovery::packet_type_t::query;
    packet.instance = id;
    return packet;
}

// The error an ICMP message reported for this socket (IP_RECVERR), if any.
std::string pending_network_error(int fd)
{
    char control[512];
    char data[64];
    iovec io{data, sizeof data};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (::recvmsg(fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
        return {};
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR)
        {
            sock_extended_err error{};
            std::memcpy(&error, CMSG_DATA(c), sizeof error);
            return std::strerror(static_cast<int>(error.ee_errno));
        }
    return {};
}
} // namespace

machine_answer_t query_machine(const std::string& machine, std::chrono::milliseconds wait)
{
    machine_answer_t answer;
    answer.machine = machine;
    std::vector<std::string> unresolved;
    const auto targets = resolve_machines({machine}, discovery::group_port, &unresolved);
    if (targets.empty())
    {
        answer.resolve_error = unresolved.empty() ? "not a machine name" : unresolved.front();
        return answer;
    }
    answer.address = targets.front();
    const sockaddr_in target = targets.front();

    unique_fd_t fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid())
    {
        answer.network_error = std::strerror(errno);
        return answer;
    }
    const int one = 1;
    ::setsockopt(fd.get(), IPPROTO_IP, IP_RECVERR, &one, sizeof one);
    const auto bytes = discovery::encode(query_packet(random_instance_id()));
    const auto start = clock_type::now();
    const auto end = start + wait;
    auto next_query = start;
    while (true)
    {
        const auto now = clock_type::now();
        if (now >= end)
            break;
        if (now >= next_query)
        {
            ::sendto(fd.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&target),
                     sizeof target);
            next_query = now + std::chrono::milliseconds(400);
        }
        pollfd p{fd.get(), POLLIN, 0};
        if (::poll(&p, 1, remaining_ms(std::min(end, next_query), 400)) <= 0)
            continue;
        if ((p.revents & POLLERR) != 0)
        {
            if (const std::string error = pending_network_error(fd.get()); !error.empty())
                answer.network_error = error;
        }
        uint8_t buffer[discovery::max_packet_size + 1];
        sockaddr_in from{};
        socklen_t from_size = sizeof from;
        const ssize_t size =
            ::recvfrom(fd.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_size);
        // Answers come from every QUELBAR program on that machine, each from its own port.
        if (size <= 0 || from.sin_addr.s_addr != target.sin_addr.s_addr)
            continue;
        discovery::packet_t packet;
        if (discovery::decode(buffer, static_cast<size_t>(size), packet) != discovery::parse_status_t::ok)
            continue;
        if (packet.type == discovery::packet_type_t::announce)
            add_source(answer.sources, packet, from.sin_addr, in_addr{});
        else if (packet.type == discovery::packet_type_t::here)
            answer.runtime_without_sources = true;
    }
    return answer;
}

std::string tcp_unreachable_reason(in_addr address, uint16_t port, std::chrono::milliseconds timeout)
{
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr = address;
    target.sin_port = htons(port);
    std::string error;
    const unique_fd_t fd = connect_tcp(target, timeout, error);
    if (fd.valid())
        return {};
    return error.empty() ? "no connection" : error;
}

multicast_heard_t listen_multicast(const std::vector<in_addr>& interfaces, std::chrono::milliseconds wait)
{
    multicast_heard_t heard;
    heard.interfaces = interfaces;
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(discovery::group_port);
    inet_pton(AF_INET, discovery::group_address, &group.sin_addr);

    unique_fd_t listener(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    unique_fd_t sender(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listener.valid() || !sender.valid())
    {
        heard.error = std::strerror(errno);
        return heard;
    }
    if (!bind_group_socket(listener.get(), discovery::group_port))
    {
        heard.error = std::string("cannot open UDP port 7681: ") + std::strerror(errno);
        return heard;
    }
    for (const in_addr local : interfaces)
    {
        ip_mreq request{};
        request.imr_multiaddr = group.sin_addr;
        request.imr_interface = local;
        if (::setsockopt(listener.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0)
            heard.join_errors.push_back(format_ipv4(local) + ": " + std::strerror(errno));
    }
    const unsigned char ttl = 1, loop = 1;
    ::setsockopt(sender.get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    ::setsockopt(sender.get(), IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);

    const auto query = discovery::encode(query_packet(random_instance_id()));
    const auto start = clock_type::now();
    const auto end = start + wait;
    std::vector<clock_type::time_point> queries{start, start + std::chrono::milliseconds(150),
                                                start + std::chrono::milliseconds(500)};
    while (clock_type::now() < end)
    {
        if (!queries.empty() && clock_type::now() >= queries.front())
        {
            queries.erase(queries.begin());
            for (const in_addr local : interfaces)
            {
                ::setsockopt(sender.get(), IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local);
                ::sendto(sender.get(), query.data(), query.size(), 0, reinterpret_cast<const sockaddr*>(&group),
                         sizeof group);
            }
        }
        const auto next = queries.empty() ? end : std::min(end, queries.front());
        pollfd p{listener.get(), POLLIN, 0};
        if (::poll(&p, 1, remaining_ms(next, 500)) <= 0)
            continue;
        uint8_t buffer[discovery::max_packet_size + 1];
        const datagram_t datagram = receive_datagram(listener.get(), buffer, sizeof buffer);
        if (datagram.size <= 0 || datagram.truncated)
            continue;
        const sockaddr_in& from = datagram.from;
        const in_addr destination = datagram.destination, local = datagram.local;
        discovery::packet_t packet;
        if (discovery::decode(buffer, static_cast<size_t>(datagram.size), packet) != discovery::parse_status_t::ok)
            continue;
        if (packet.type == discovery::packet_type_t::announce && destination.s_addr == group.sin_addr.s_addr)
            add_source(heard.sources, packet, from.sin_addr, local);
        else if (packet.type == discovery::packet_type_t::query && destination.s_addr != group.sin_addr.s_addr &&
                 packet.reply_address.s_addr == 0)
        {
            // Sharing the port, this socket may have taken another machine's direct
            // query meant for a program here: pass it on as the runtime does.
            packet.reply_address = from.sin_addr;
            packet.reply_port = from.sin_port;
            const auto relay = discovery::encode(packet);
            in_addr loopback{};
            loopback.s_addr = htonl(INADDR_LOOPBACK);
            ::setsockopt(sender.get(), IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback);
            ::sendto(sender.get(), relay.data(), relay.size(), 0, reinterpret_cast<const sockaddr*>(&group),
                     sizeof group);
        }
    }
    return heard;
}
