// Discovery without configuration and without a daemon: one service per process,
// shared by every sender, finder and receiver in it, speaking UDP multicast on the
// interfaces of interface_list.h (TTL 1) plus unicast queries to extra addresses.
//
// Traffic, per process:
//   - each sender announces once a second on each discovery interface, answers
//     queries at most 4 times a second, and says goodbye once when destroyed;
//   - a finder (or a receiver resolving a name) queries 3 times when it starts
//     (at 0, 150 and 500 ms) on each interface, then only listens; with extra
//     unicast addresses it queries each of them once a second.
// A source not heard from for 3 s leaves every list (a killed sender process).
//
// The machines of the network settings file (QUELBAR_NDI_EXTRA_IPS replaces them)
// are queried like a finder's extra addresses while any finder exists, and follow
// the file while the process runs. A direct query that reaches a process without
// senders is answered "here", so `quelbar network check` can tell "nothing there"
// from "nothing answers".
#pragma once

#include <netinet/in.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "discovery_packet.h"
#include "settings_watcher.h"
#include "socket_util.h"
#include "source_table.h"

namespace quelbar::ndi_rt
{

class discovery_service_t
{
public:
    static constexpr std::chrono::milliseconds announce_interval{1000};
    static constexpr std::chrono::milliseconds min_answer_interval{250};
    static constexpr std::chrono::milliseconds source_expiry{3000};
    static constexpr std::chrono::milliseconds extra_query_interval{1000};

    // The process-wide service, started on first use and stopped when the last
    // user lets go.
    static std::shared_ptr<discovery_service_t> acquire();

    discovery_service_t();
    ~discovery_service_t();
    discovery_service_t(const discovery_service_t&) = delete;
    discovery_service_t& operator=(const discovery_service_t&) = delete;

    // A local sender: announced until unregistered, then a goodbye goes out.
    uint64_t register_sender(const std::string& full_name, const std::string& groups, uint16_t tcp_port);
    void unregister_sender(uint64_t instance);

    // Unicast query targets of one finder (possibly none), queried every second while
    // registered, together with the settings file's machines.
    uint64_t register_query_targets(const std::vector<sockaddr_in>& targets);
    void unregister_query_targets(uint64_t id);

    // Asks every sender to announce now (a short burst of queries).
    void query_now();

    uint64_t generation() const;
    // Waits until the generation differs from `seen` or `deadline`; returns the
    // current generation.
    uint64_t wait_for_change(uint64_t seen, time_point_t deadline) const;
    std::vector<source_entry_t> sources() const;

    // The URL other machines use to reach a local TCP port (first non-loopback
    // discovery interface, else loopback).
    std::string local_url(uint16_t tcp_port) const;

private:
    struct local_sender_t
    {
        uint64_t instance;
        std::string name;
        std::string groups;
        uint16_t tcp_port;
    };
    struct query_targets_t
    {
        uint64_t id;
        std::vector<sockaddr_in> targets;
    };

    bool open_sockets();
    void run();
    void wake();
    void drain(int fd);
    void handle_packet(const discovery::packet_t& packet, const sockaddr_in& from, bool to_multicast);
    void send_multicast(const std::vector<uint8_t>& bytes, const std::vector<in_addr>& interfaces);
    void send_unicast(const std::vector<uint8_t>& bytes, const sockaddr_in& to);
    void announce_all(const sockaddr_in* unicast_to);
    void send_queries();
    void send_extra_queries();
    void bump_generation_locked();
    void set_settings_targets(const std::vector<sockaddr_in>& targets);
    void send_here(const sockaddr_in& to);
    void log_bad_datagram(const sockaddr_in& from, const char* reason);

    std::vector<in_addr> m_interfaces; // where we announce and query
    std::vector<in_addr> m_joined;     // interfaces + loopback (for relayed queries)
    sockaddr_in m_group{};
    unique_fd_t m_group_socket;   // bound to the group port, joined on each interface
    unique_fd_t m_unicast_socket; // ephemeral port: queries go out and answers come back here
    unique_fd_t m_wake;           // eventfd
    uint64_t m_querier_id = 0;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    source_table_t m_table;
    uint64_t m_generation = 0;
    std::vector<local_sender_t> m_senders;
    std::vector<query_targets_t> m_query_targets;
    std::vector<sockaddr_in> m_settings_targets;
    bool m_query_targets_soon = false;
    time_point_t m_last_here{};
    std::vector<time_point_t> m_pending_queries;
    bool m_announce_soon = false;
    bool m_stop = false;
    time_point_t m_last_bad_log{};

    std::thread m_thread;
    // Last: stopped first, before anything its callbacks reach goes.
    std::unique_ptr<settings_watcher_t> m_settings_watcher;
};

} // namespace quelbar::ndi_rt
