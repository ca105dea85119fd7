#pragma once

// Two subnets joined by a router, each a network namespace: "studio-a" on
// 10.81.1.0/24, "studio-b" on 10.81.2.0/24 and the router between them, as two rooms
// of a building on two VLANs. Unicast crosses the router; discovery's multicast does
// not (TTL 1, and the router forwards no multicast). Inside studio-b the name
// "studio-a" resolves to studio-a's address (a hosts file of that namespace's own, which
// `ip netns exec` puts in place). Needs root and `ip netns`; everything is removed when
// the object goes.
#include "support/network_namespace_pair.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

class routed_networks_t
{
public:
    static constexpr const char* address_a = "10.81.1.2";
    static constexpr const char* router_a = "10.81.1.1";
    static constexpr const char* router_b = "10.81.2.1";
    static constexpr const char* address_b = "10.81.2.2";
    static constexpr const char* name_of_a = "studio-a";

    routed_networks_t()
        : m_ip(network_namespace_pair_t::ip_command()), m_id(std::to_string(::getpid())), m_a("qlbr-ra-" + m_id),
          m_r("qlbr-rr-" + m_id), m_b("qlbr-rb-" + m_id)
    {}
    ~routed_networks_t()
    {
        for (const auto& ns : {m_a, m_r, m_b})
            run(m_ip + " netns del " + ns);
        run(m_ip + " link del qra" + m_id);
        run(m_ip + " link del qrb" + m_id);
        std::error_code ignored;
        std::filesystem::remove_all("/etc/netns/" + m_b, ignored);
    }
    routed_networks_t(const routed_networks_t&) = delete;
    routed_networks_t& operator=(const routed_networks_t&) = delete;

    bool create()
    {
        const std::string& ip = m_ip;
        const std::string veth_a = "qra" + m_id, veth_ra = "qrra" + m_id;
        const std::string veth_b = "qrb" + m_id, veth_rb = "qrrb" + m_id;
        std::error_code error;
        std::filesystem::create_directories("/etc/netns/" + m_b, error);
        std::ofstream("/etc/netns/" + m_b + "/hosts") << "127.0.0.1 localhost\n"
                                                      << address_a << " " << name_of_a << "\n";
        return !error && run(ip + " netns add " + m_a) && run(ip + " netns add " + m_r) &&
               run(ip + " netns add " + m_b) && run(ip + " link add " + veth_a + " type veth peer name " + veth_ra) &&
               run(ip + " link add " + veth_b + " type veth peer name " + veth_rb) &&
               run(ip + " link set " + veth_a + " netns " + m_a) &&
               run(ip + " link set " + veth_ra + " netns " + m_r) &&
               run(ip + " link set " + veth_b + " netns " + m_b) &&
               run(ip + " link set " + veth_rb + " netns " + m_r) &&
               run(ip + " -n " + m_a + " addr add " + address_a + "/24 dev " + veth_a) &&
               run(ip + " -n " + m_r + " addr add " + router_a + "/24 dev " + veth_ra) &&
               run(ip + " -n " + m_r + " addr add " + router_b + "/24 dev " + veth_rb) &&
               run(ip + " -n " + m_b + " addr add " + address_b + "/24 dev " + veth_b) &&
               run(ip + " -n " + m_a + " link set lo up") && run(ip + " -n " + m_r + " link set lo up") &&
               run(ip + " -n " + m_b + " link set lo up") && run(ip + " -n " + m_a + " link set " + veth_a + " up") &&
               run(ip + " -n " + m_r + " link set " + veth_ra + " up") &&
               run(ip + " -n " + m_r + " link set " + veth_rb + " up") &&
               run(ip + " -n " + m_b + " link set " + veth_b + " up") &&
               run(ip + " -n " + m_a + " route add default via " + router_a) &&
               run(ip + " -n " + m_b + " route add default via " + router_b) &&
               run(ip + " netns exec " + m_r + " sysctl -qw net.ipv4.ip_forward=1");
    }

    std::vector<std::string> in_a(std::vector<std::string> command) const { return wrap(m_a, std::move(command)); }
    std::vector<std::string> in_router(std::vector<std::string> command) const { return wrap(m_r, std::move(command)); }
    std::vector<std::string> in_b(std::vector<std::string> command) const { return wrap(m_b, std::move(command)); }
    // The router's link to studio-a, to shape as a slow or stalling network.
    std::vector<std::string> router_command(const std::string& arguments) const
    {
        return {"/bin/sh", "-c", m_ip + " netns exec " + m_r + " " + arguments};
    }
    std::string router_link_to_a() const { return "qrra" + m_id; }

private:
    static bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

    std::vector<std::string> wrap(const std::string& ns, std::vector<std::string> command) const
    {
        command.insert(command.begin(), {m_ip, "netns", "exec", ns});
        return command;
    }

    std::string m_ip, m_id, m_a, m_r, m_b;
};
