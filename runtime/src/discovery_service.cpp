#include "discovery_service.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host_identity.h"
#include "interface_list.h"
#include "log.h"
#include "quelbar/ndi_runtime_api.h"
#include "network_settings.h"
#include "thread_name.h"

namespace quelbar::ndi_rt
{

namespace
{

// Guards s_instance. The weak pointer lets the service end with its last user instead of living
// until the process exits.
std::mutex s_instance_mutex;
std::weak_ptr<discovery_service_t> s_instance;

in_addr loopback()
{
    in_addr address{};
    address.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool is_multicast(in_addr address)
{
    return IN_MULTICAST(ntohl(address.s_addr));
}

} // namespace

// The lock covers both the check and the creation, so two threads asking at once get the same
// service. Whoever drops the last pointer runs the destructor and waits for the thread to finish.
std::shared_ptr<discovery_service_t> discovery_service_t::acquire()
{
    std::lock_guard lock(s_instance_mutex);
    auto service = s_instance.lock();
    if (!service)
    {
        service = std::make_shared<discovery_service_t>();
        s_instance = service;
    }
    return service;
}

discovery_service_t::discovery_service_t()
{
    m_querier_id = random_instance_id();
    const std::string settings_path = network_settings_path();
    const settings_file_t settings = load_network_settings(settings_path);
    m_interfaces = discovery_interfaces(settings.settings.interfaces).addresses;
    m_joined = m_interfaces;
    if (std::none_of(m_joined.begin(), m_joined.end(), [](in_addr a) { return a.s_addr == htonl(INADDR_LOOPBACK); }))
        m_joined.push_back(loopback());
    m_group.sin_family = AF_INET;
    m_group.sin_port = htons(discovery::group_port);
    inet_pton(AF_INET, discovery::group_address, &m_group.sin_addr);
    if (!open_sockets())
        QLBR_LOG_ERROR("discovery is unavailable in this process; receivers can still connect by URL");
    m_thread = std::thread([this] {
        name_this_thread("qlbr-discovery");
        run();
    });
    // The variable, when set, stands for the file's machines (and is applied per finder).
    const char* extra = std::getenv(NDI_RT_ENV_EXTRA_IPS);
    const bool machines_from_environment = extra != nullptr && *extra != 0;
    m_settings_watcher = std::make_unique<settings_watcher_t>(
        settings_path, settings, discovery::group_port,
        [this, machines_from_environment](const std::vector<sockaddr_in>& targets) {
            if (!machines_from_environment)
                set_settings_targets(targets);
        },
        [this, path = settings_path, first = settings.settings.interfaces](const network_settings_t& changed) {
            if (changed.interfaces != first)
                QLBR_LOG_WARNING("network settings %s: the new interfaces take effect when this program starts again",
                                 path.c_str());
        });
}

discovery_service_t::~discovery_service_t()
{
    m_settings_watcher.reset();
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    wake();
    if (m_thread.joinable())
        m_thread.join();
}

bool discovery_service_t::open_sockets()
{
    m_wake.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));

    unique_fd_t group(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    unique_fd_t unicast(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!group.valid() || !unicast.valid())
    {
        QLBR_LOG_ERROR("discovery: cannot create UDP sockets: %s", std::strerror(errno));
        return false;
    }
    if (!bind_group_socket(group.get(), discovery::group_port))
    {
        QLBR_LOG_ERROR("discovery: cannot bind UDP port %u: %s", discovery::group_port, std::strerror(errno));
        return false;
    }
    int joined = 0;
    for (const in_addr interface_address : m_joined)
    {
        ip_mreq request{};
        request.imr_multiaddr = m_group.sin_addr;
        request.imr_interface = interface_address;
        if (::setsockopt(group.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0)
            ++joined;
        else
            QLBR_LOG_WARNING("discovery: cannot join %s on %s: %s", discovery::group_address,
                             format_ipv4(interface_address).c_str(), std::strerror(errno));
    }
    if (joined == 0)
        QLBR_LOG_ERROR("discovery: joined the multicast group on no interface");

    const unsigned char ttl = 1, loop = 1;
    ::setsockopt(unicast.get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    ::setsockopt(unicast.get(), IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    sockaddr_in any_port{};
    any_port.sin_family = AF_INET;
    any_port.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(unicast.get(), reinterpret_cast<sockaddr*>(&any_port), sizeof any_port) != 0)
    {
        QLBR_LOG_ERROR("discovery: cannot bind a UDP socket: %s", std::strerror(errno));
        return false;
    }
    m_group_socket = std::move(group);
    m_unicast_socket = std::move(unicast);
    return true;
}

// Adds one to the eventfd counter, which makes poll return now or, if the thread is not waiting
// yet, on its next call. A failed write can be ignored: a full counter is already readable.
void discovery_service_t::wake()
{
    if (m_wake.valid())
    {
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(m_wake.get(), &one, sizeof one);
    }
}

// Returns the instance id that unregister_sender needs. The announcement itself is left to the
// discovery thread, which sends it as soon as min_answer_interval allows.
uint64_t discovery_service_t::register_sender(const std::string& full_name, const std::string& groups,
                                              uint16_t tcp_port)
{
    const uint64_t instance = random_instance_id();
    {
        std::lock_guard lock(m_mutex);
        m_senders.push_back({instance, full_name, groups, tcp_port});
        // Our own senders are listed at once, by loopback, whatever the network does.
        m_table.update(instance, full_name, "tcp://127.0.0.1:" + std::to_string(tcp_port), groups, true,
                       steady_clock_t::now());
        bump_generation_locked();
        m_announce_soon = true;
    }
    wake();
    return instance;
}

// The sender leaves the list before the goodbye is sent, so later announcements no longer include
// it. The goodbye goes out on the caller's thread, even for an id that was not registered.
void discovery_service_t::unregister_sender(uint64_t instance)
{
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_senders, [&](const local_sender_t& s) { return s.instance == instance; });
        if (m_table.remove(instance))
            bump_generation_locked();
    }
    discovery::packet_t goodbye;
    goodbye.type = discovery::packet_type_t::goodbye;
    goodbye.instance = instance;
    send_multicast(discovery::encode(goodbye), m_interfaces);
}

uint64_t discovery_service_t::register_query_targets(const std::vector<sockaddr_in>& targets)
{
    const uint64_t id = random_instance_id();
    {
        std::lock_guard lock(m_mutex);
        m_query_targets.push_back({id, targets});
        m_query_targets_soon = !targets.empty() || !m_settings_targets.empty();
    }
    wake();
    return id;
}

void discovery_service_t::unregister_query_targets(uint64_t id)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_query_targets, [&](const query_targets_t& t) { return t.id == id; });
}

void discovery_service_t::set_settings_targets(const std::vector<sockaddr_in>& targets)
{
    {
        std::lock_guard lock(m_mutex);
        m_settings_targets = targets;
        // A machine just added is asked at once, not at the next second.
        m_query_targets_soon = !targets.empty();
    }
    wake();
}

void discovery_service_t::query_now()
{
    {
        std::lock_guard lock(m_mutex);
        const auto now = steady_clock_t::now();
        // One burst at a time: a receiver retrying its name lookup must not flood.
        if (!m_pending_queries.empty())
            return;
        // Kept in ascending order because run() looks only at the front. While the 500 ms entry is
        // still waiting, say at 200 ms, a further call adds nothing.
        for (const int ms : {0, 150, 500})
            m_pending_queries.push_back(now + std::chrono::milliseconds(ms));
    }
    wake();
}

uint64_t discovery_service_t::generation() const
{
    std::lock_guard lock(m_mutex);
    return m_generation;
}

// Pass the last generation seen. If it has already moved on, this returns at once, so a change
// between two calls is not lost. After a timeout the result equals seen, which is how the caller
// tells the two apart.
uint64_t discovery_service_t::wait_for_change(uint64_t seen, time_point_t deadline) const
{
    std::unique_lock lock(m_mutex);
    m_changed.wait_until(lock, deadline, [&] { return m_generation != seen || m_stop; });
    return m_generation;
}

std::vector<source_entry_t> discovery_service_t::sources() const
{
    std::lock_guard lock(m_mutex);
    return m_table.entries();
}

// Uses the first interface that is not loopback, and loopback if there is none. m_interfaces is
// read without the lock because it is filled before the thread starts and not changed afterwards.
std::string discovery_service_t::local_url(uint16_t tcp_port) const
{
    in_addr address = loopback();
    for (const in_addr a : m_interfaces)
    {
        if (!is_loopback(a))
        {
            address = a;
            break;
        }
    }
    return "tcp://" + format_ipv4(address) + ":" + std::to_string(tcp_port);
}

// Call with m_mutex held, after changing the table. All waiters are woken because each compares
// against its own last seen value.
void discovery_service_t::bump_generation_locked()
{
    ++m_generation;
    m_changed.notify_all();
}

// Sends one copy per interface, since a socket has only one outgoing multicast interface at a
// time. Errors are ignored: an interface that is down must not stop the others, and announcements
// are repeated anyway.
void discovery_service_t::send_multicast(const std::vector<uint8_t>& bytes, const std::vector<in_addr>& interfaces)
{
    if (!m_unicast_socket.valid())
        return;
    for (const in_addr interface_address : interfaces)
    {
        // The socket is only used by the discovery thread and by goodbyes; both send
        // whole datagrams, and the option and the send are paired under this lock.
        static std::mutex s_send_mutex;
        std::lock_guard lock(s_send_mutex);
        ::setsockopt(m_unicast_socket.get(), IPPROTO_IP, IP_MULTICAST_IF, &interface_address, sizeof interface_address);
        ::sendto(m_unicast_socket.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&m_group),
                 sizeof m_group);
    }
}

void discovery_service_t::send_unicast(const std::vector<uint8_t>& bytes, const sockaddr_in& to)
{
    if (m_unicast_socket.valid())
        ::sendto(m_unicast_socket.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
}

// Sends one packet per local sender, to the given address or, when it is null, to the multicast
// group. Must be called without m_mutex, which it takes itself.
void discovery_service_t::announce_all(const sockaddr_in* unicast_to)
{
    std::vector<std::vector<uint8_t>> packets;
    {
        std::lock_guard lock(m_mutex);
        const auto now = steady_clock_t::now();
        for (const local_sender_t& sender : m_senders)
        {
            discovery::packet_t packet;
            packet.type = discovery::packet_type_t::announce;
            packet.instance = sender.instance;
            packet.tcp_port = sender.tcp_port;
            packet.name = sender.name;
            packet.groups = sender.groups;
            packets.push_back(discovery::encode(packet));
            // Our own announcements are ignored on arrival, so the entry's time is refreshed here;
            // otherwise run() would expire our own senders.
            m_table.update(sender.instance, sender.name, "tcp://127.0.0.1:" + std::to_string(sender.tcp_port),
                           sender.groups, true, now);
        }
    }
    for (const auto& bytes : packets)
    {
        if (unicast_to != nullptr)
            send_unicast(bytes, *unicast_to);
        else
            send_multicast(bytes, m_interfaces);
    }
}

// The reply address stays zero, which tells receivers that this is an original query and not a
// relayed one.
void discovery_service_t::send_queries()
{
    discovery::packet_t packet;
    packet.type = discovery::packet_type_t::query;
    packet.instance = m_querier_id;
    send_multicast(discovery::encode(packet), m_interfaces);
}

void discovery_service_t::send_extra_queries()
{
    std::vector<sockaddr_in> targets;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& entry : m_query_targets)
            targets.insert(targets.end(), entry.targets.begin(), entry.targets.end());
        if (!m_query_targets.empty())
            targets.insert(targets.end(), m_settings_targets.begin(), m_settings_targets.end());
    }
    // One query per machine even when the file and several finders all name it.
    std::sort(targets.begin(), targets.end(), [](const sockaddr_in& a, const sockaddr_in& b) {
        return std::make_pair(a.sin_addr.s_addr, a.sin_port) < std::make_pair(b.sin_addr.s_addr, b.sin_port);
    });
    targets.erase(std::unique(targets.begin(), targets.end(),
                              [](const sockaddr_in& a, const sockaddr_in& b) {
                                  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
                              }),
                  targets.end());
    discovery::packet_t packet;
    packet.type = discovery::packet_type_t::query;
    packet.instance = m_querier_id;
    const auto bytes = discovery::encode(packet);
    for (const sockaddr_in& target : targets)
        send_unicast(bytes, target);
}

void discovery_service_t::send_here(const sockaddr_in& to)
{
    // At most 4 a second, like the answers of senders: no amplifier for floods.
    const auto now = steady_clock_t::now();
    {
        std::lock_guard lock(m_mutex);
        if (now - m_last_here < min_answer_interval)
            return;
        m_last_here = now;
    }
    discovery::packet_t packet;
    packet.type = discovery::packet_type_t::here;
    packet.instance = m_querier_id;
    send_unicast(discovery::encode(packet), to);
}

void discovery_service_t::log_bad_datagram(const sockaddr_in& from, const char* reason)
{
    // A noisy network must not turn into a noisy log: one line per 5 s at most.
    const auto now = steady_clock_t::now();
    // Measured from the last line written: with bad datagrams at 0, 3 and 6 seconds, the one at 3
    // is not logged. Only the discovery thread gets here, so no lock is needed.
    if (now - m_last_bad_log < std::chrono::seconds(5))
        return;
    m_last_bad_log = now;
    QLBR_LOG_WARNING("discovery: ignoring datagram from %s: %s", format_endpoint(from).c_str(), reason);
}

void discovery_service_t::handle_packet(const discovery::packet_t& packet, const sockaddr_in& from, bool to_multicast)
{
    using discovery::packet_type_t;
    switch (packet.type)
    {
    case packet_type_t::announce:
    {
        std::lock_guard lock(m_mutex);
        const bool ours = std::any_of(m_senders.begin(), m_senders.end(),
                                      [&](const local_sender_t& s) { return s.instance == packet.instance; });
        if (ours)
            return;
        const std::string url = "tcp://" + format_ipv4(from.sin_addr) + ":" + std::to_string(packet.tcp_port);
        if (m_table.update(packet.instance, packet.name, url, packet.groups, is_loopback(from.sin_addr),
                           steady_clock_t::now()))
            bump_generation_locked();
        return;
    }
    case packet_type_t::here:
        return; // only `quelbar network check` listens for these
    case packet_type_t::goodbye:
    {
        std::lock_guard lock(m_mutex);
        if (m_table.remove(packet.instance))
            bump_generation_locked();
        return;
    }
    case packet_type_t::query:
    {
        bool no_senders = false;
        {
            std::lock_guard lock(m_mutex);
            if (m_senders.empty() && to_multicast)
                return;
            no_senders = m_senders.empty();
        }
        if (packet.reply_address.s_addr != 0)
        {
            // A query relayed by another process on this machine: answer the
            // original querier directly. Only believed when it came from loopback.
            if (!is_loopback(from.sin_addr))
                return;
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr = packet.reply_address;
            to.sin_port = packet.reply_port;
            announce_all(&to);
            return;
        }
        if (!to_multicast)
        {
            // Unicast queries reach only one process per machine: answer, then pass it
            // on to the others over loopback multicast.
            if (no_senders)
                send_here(from);
            else
                announce_all(&from);
            discovery::packet_t relay = packet;
            relay.reply_address = from.sin_addr;
            relay.reply_port = from.sin_port;
            send_multicast(discovery::encode(relay), {loopback()});
            return;
        }
        std::lock_guard lock(m_mutex);
        m_announce_soon = true;
        return;
    }
    }
}

void discovery_service_t::drain(int fd)
{
    uint8_t buffer[discovery::max_packet_size + 1];
    // Bounded per wake-up so a flood cannot starve the timers.
    for (int i = 0; i < 64; ++i)
    {
        const datagram_t datagram = receive_datagram(fd, buffer, sizeof buffer);
        if (datagram.size < 0)
            return;
        const sockaddr_in& from = datagram.from;
        const bool to_multicast = is_multicast(datagram.destination);
        if (datagram.truncated)
        {
            log_bad_datagram(from, "oversize datagram");
            continue;
        }
        discovery::packet_t packet;
        const auto status = discovery::decode(buffer, static_cast<size_t>(datagram.size), packet);
        if (status != discovery::parse_status_t::ok)
        {
            log_bad_datagram(from, discovery::describe(status));
            continue;
        }
        handle_packet(packet, from, to_multicast);
    }
}

void discovery_service_t::run()
{
    const auto start = steady_clock_t::now();
    time_point_t next_announce = start;
    time_point_t last_announce = start - min_answer_interval;
    time_point_t next_expiry = start;
    time_point_t next_extra_query = start;

    while (true)
    {
        auto now = steady_clock_t::now();
        bool announce = false, query = false, extra = false;
        {
            std::lock_guard lock(m_mutex);
            if (m_stop)
                return;
            if (now >= next_announce || (m_announce_soon && now - last_announce >= min_answer_interval))
            {
                announce = !m_senders.empty();
                m_announce_soon = false;
                next_announce = now + announce_interval;
                last_announce = now;
            }
            while (!m_pending_queries.empty() && m_pending_queries.front() <= now)
            {
                m_pending_queries.erase(m_pending_queries.begin());
                query = true;
            }
            if (now >= next_extra_query || m_query_targets_soon)
            {
                extra = !m_query_targets.empty();
                m_query_targets_soon = false;
                next_extra_query = now + extra_query_interval;
            }
            if (now >= next_expiry)
            {
                if (m_table.expire(now, source_expiry))
                    bump_generation_locked();
                next_expiry = now + std::chrono::milliseconds(250);
            }
        }
        if (announce)
            announce_all(nullptr);
        if (query)
            send_queries();
        if (extra)
            send_extra_queries();

        time_point_t wake_at = std::min({next_announce, next_expiry, next_extra_query});
        {
            std::lock_guard lock(m_mutex);
            if (!m_pending_queries.empty())
                wake_at = std::min(wake_at, m_pending_queries.front());
            if (m_announce_soon)
                wake_at = std::min(wake_at, last_announce + min_answer_interval);
        }
        pollfd fds[3] = {
            {m_wake.get(), POLLIN, 0}, {m_group_socket.get(), POLLIN, 0}, {m_unicast_socket.get(), POLLIN, 0}};
        const int ready = ::poll(fds, 3, remaining_ms(wake_at, 1000));
        if (ready <= 0)
            continue;
        if ((fds[0].revents & POLLIN) != 0)
        {
            uint64_t value = 0;
            [[maybe_unused]] const auto got = ::read(m_wake.get(), &value, sizeof value);
        }
        if ((fds[1].revents & POLLIN) != 0)
            drain(m_group_socket.get());
        if ((fds[2].revents & POLLIN) != 0)
            drain(m_unicast_socket.get());
    }
}

} // namespace quelbar::ndi_rt
