#include "socket_util.h"

#include <sstream>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quelbar::ndi_rt
{

// Taking the descriptor out of other before reset() closes ours leaves exactly one owner. Without
// the self check, an object assigned to itself would go through a needless release.
unique_fd_t& unique_fd_t::operator=(unique_fd_t&& other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

int unique_fd_t::release()
{
    const int fd = m_fd;
    // Clearing the member stops the destructor from closing a descriptor that now belongs to the
    // caller.
    m_fd = -1;
    return fd;
}

void unique_fd_t::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

std::optional<in_addr> parse_ipv4(const std::string& text)
{
    in_addr address{};
    // Only 1 means success. Host names and short forms such as "10.1" are refused.
    if (inet_pton(AF_INET, text.c_str(), &address) != 1)
        return std::nullopt;
    return address;
}

std::optional<sockaddr_in> parse_endpoint(const std::string& text, uint16_t default_port)
{
    std::string host = text;
    uint16_t port = default_port;
    if (const auto colon = text.rfind(':'); colon != std::string::npos)
    {
        host = text.substr(0, colon);
        const std::string digits = text.substr(colon + 1);
        // Five digits at most keep std::stoul from overflowing, and the digit test refuses signs
        // and spaces it would accept. "70000" passes here and fails the range check below.
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        const unsigned long value = std::stoul(digits);
        if (value == 0 || value > 65535)
            return std::nullopt;
        port = static_cast<uint16_t>(value);
    }
    const auto address = parse_ipv4(host);
    // A zero port can only come from the default here, when the text named none.
    if (!address || port == 0)
        return std::nullopt;
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_addr = *address;
    result.sin_port = htons(port);
    return result;
}

std::optional<sockaddr_in> parse_tcp_url(const std::string& url)
{
    constexpr const char* scheme = "tcp://";
    std::string rest = url;
    if (rest.rfind(scheme, 0) == 0)
        rest = rest.substr(std::strlen(scheme));
    if (rest.find(':') == std::string::npos)
        return std::nullopt;
    return parse_endpoint(rest, 0);
}

std::string format_ipv4(in_addr address)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

std::string format_endpoint(const sockaddr_in& address)
{
    return format_ipv4(address.sin_addr) + ":" + std::to_string(ntohs(address.sin_port));
}

int remaining_ms(time_point_t deadline, int cap_ms)
{
    // Rounded up: a deadline less than a millisecond away must still be slept for, or
    // a loop polling until it would spin through that last millisecond.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock_t::now()).count();
    // With a cap of 100, a deadline 0.3 ms away gives 1, one 250 ms away gives 100 and a past one
    // gives 0.
    if (left <= 0)
        return 0;
    return left > cap_ms ? cap_ms : static_cast<int>(left);
}

unique_fd_t connect_tcp(const sockaddr_in& address, std::chrono::milliseconds timeout, std::string& error, int wake_fd)
{
    unique_fd_t fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid())
    {
        error = std::strerror(errno);
        return {};
    }
    // Audio blocks are small and latency matters more than packet count.
    const int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (errno != EINPROGRESS)
    {
        error = std::strerror(errno);
        return {};
    }
    // poll() ignores a negative descriptor, so the default wake_fd of -1 needs no special case.
    pollfd p[2] = {{fd.get(), POLLOUT, 0}, {wake_fd, POLLIN, 0}};
    const int ready = ::poll(p, 2, static_cast<int>(timeout.count()));
    // A wake-up wins even if the connection became ready in the same poll.
    if (ready <= 0 || (p[1].revents & POLLIN) != 0)
    {
        error = ready == 0 ? "connect timed out" : ready < 0 ? std::strerror(errno) : "stopped";
        return {};
    }
    // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
    int so_error = 0;
    socklen_t length = sizeof so_error;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &so_error, &length);
    if (so_error != 0)
    {
        error = std::strerror(so_error);
        return {};
    }
    return fd;
}

io_result_t write_all(int fd, const uint8_t* data, size_t size, std::chrono::milliseconds stall_timeout,
                      const std::atomic<bool>& stop)
{
    // The limit is on time without progress, not on the whole transfer: each accepted byte count
    // restarts it below, so a slow receiver that keeps reading is not dropped.
    auto deadline = steady_clock_t::now() + stall_timeout;
    while (size > 0)
    {
        if (stop.load(std::memory_order_relaxed))
            return io_result_t::stopped;
        const ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL);
        if (written > 0)
        {
            data += written;
            size -= static_cast<size_t>(written);
            deadline = steady_clock_t::now() + stall_timeout;
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        // A full buffer falls through to the wait below; other errors, such as a reset connection,
        // are final.
        if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return io_result_t::closed;
        if (steady_clock_t::now() >= deadline)
            return io_result_t::timed_out;
        // Short slices so a stop request is seen promptly.
        pollfd p{fd, POLLOUT, 0};
        // A timeout or an interrupted poll needs no handling, since the loop checks the stop flag
        // and tries to send again.
        const int ready = ::poll(&p, 1, remaining_ms(deadline, 100));
        if (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            return io_result_t::closed;
    }
    return io_result_t::done;
}

bool bind_group_socket(int fd, uint16_t port)
{
    const int one = 1, zero = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
    // Without it a socket hears every group some other socket on the machine joined.
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof zero);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(port);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    return ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
}

std::vector<std::string> split_comma_list(const std::string& text)
{
    std::vector<std::string> items;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ','))
    {
        // For an all-blank item find_first_not_of() gives npos and everything is erased; the next
        // line then computes npos + 1 = 0 on an empty string, which is harmless. " a ,, b" yields
        // "a" and "b".
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        if (!item.empty())
            items.push_back(item);
    }
    return items;
}

int64_t utc_now_100ns()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 10'000'000 + now.tv_nsec / 100;
}

datagram_t receive_datagram(int fd, uint8_t* buffer, size_t capacity)
{
    datagram_t datagram;
    iovec io{buffer, capacity};
    alignas(cmsghdr) char control[256];
    msghdr message{};
    message.msg_name = &datagram.from;
    message.msg_namelen = sizeof datagram.from;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    datagram.size = ::recvmsg(fd, &message, 0);
    if (datagram.size < 0)
        return datagram;
    datagram.truncated = (message.msg_flags & MSG_TRUNC) != 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
    {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
        {
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            datagram.destination = info.ipi_addr;
            datagram.local = info.ipi_spec_dst;
        }
    }
    return datagram;
}

} // namespace quelbar::ndi_rt
