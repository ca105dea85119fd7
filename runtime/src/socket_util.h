// Small POSIX socket helpers shared by discovery, sender and receiver: an owning
// descriptor, address parsing and formatting, and bounded (deadline-driven) I/O so
// that no network peer can hold one of our threads forever.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quelbar::ndi_rt
{

using steady_clock_t = std::chrono::steady_clock;
using time_point_t = steady_clock_t::time_point;

class unique_fd_t
{
public:
    unique_fd_t() = default;
    explicit unique_fd_t(int fd) : m_fd(fd) {}
    unique_fd_t(unique_fd_t&& other) noexcept : m_fd(other.release()) {}
    unique_fd_t& operator=(unique_fd_t&& other) noexcept;
    unique_fd_t(const unique_fd_t&) = delete;
    unique_fd_t& operator=(const unique_fd_t&) = delete;
    ~unique_fd_t() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release();
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

// "a.b.c.d" → address in network order.
std::optional<in_addr> parse_ipv4(const std::string& text);
// "tcp://a.b.c.d:port" (or "a.b.c.d:port") → socket address.
std::optional<sockaddr_in> parse_tcp_url(const std::string& url);
// "a.b.c.d[:port]" with a default port.
std::optional<sockaddr_in> parse_endpoint(const std::string& text, uint16_t default_port);
std::string format_ipv4(in_addr address);
std::string format_endpoint(const sockaddr_in& address);

// This machine's UTC clock in 100 ns units since 1970: the frames' timestamps.
int64_t utc_now_100ns();

// Milliseconds until `deadline`, rounded up, clamped to [0, cap].
int remaining_ms(time_point_t deadline, int cap_ms);

// Non-blocking TCP connect bounded by `timeout`, abandoned early when `wake_fd`
// becomes readable. Returns an open non-blocking socket.
unique_fd_t connect_tcp(const sockaddr_in& address, std::chrono::milliseconds timeout, std::string& error,
                        int wake_fd = -1);

enum class io_result_t
{
    done,
    closed,
    timed_out,
    stopped
};

// Writes all of `data` to a non-blocking socket. Gives up when no byte could be
// written for `stall_timeout` (a peer that stopped reading) or when `stop` is set.
io_result_t write_all(int fd, const uint8_t* data, size_t size, std::chrono::milliseconds stall_timeout,
                      const std::atomic<bool>& stop);

// One datagram read from a UDP socket that has IP_PKTINFO on: where it came from and
// the address it was sent to (a multicast group or one of ours). size < 0: none.
struct datagram_t
{
    ssize_t size = -1;
    bool truncated = false; // larger than the buffer
    sockaddr_in from{};
    in_addr destination{};
    in_addr local{}; // the local address it arrived on
};
datagram_t receive_datagram(int fd, uint8_t* buffer, size_t capacity);

// Binds a UDP socket to `port` on every address, the way a multicast group is listened
// to: every process on the machine binds the same port, each datagram tells where it was
// sent (IP_PKTINFO), and only the groups this socket joins reach it. False (errno set)
// when the port cannot be bound.
bool bind_group_socket(int fd, uint16_t port);

// The entries of a comma-separated list, each trimmed of spaces and tabs; empty ones
// are dropped.
std::vector<std::string> split_comma_list(const std::string& text);

} // namespace quelbar::ndi_rt
