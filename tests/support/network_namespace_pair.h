#pragma once

// Two network namespaces joined by a veth pair stand in for two machines on one link.
// Needs root and `ip netns`; the namespaces (and with them the pair) are removed when
// the object goes, whatever happened.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

class network_namespace_pair_t
{
public:
    static constexpr const char* address_a = "169.254.78.1";
    static constexpr const char* address_b = "169.254.78.2";

    // Where `ip` is; empty when it is not installed.
    static std::string ip_command()
    {
        for (const char* candidate : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
            if (::access(candidate, X_OK) == 0)
                return candidate;
        return {};
    }

    // Whether this process may create namespaces at all.
    static bool available() { return ::geteuid() == 0 && !ip_command().empty() && run(ip_command() + " netns list"); }

    // Names carry the process id, so test processes running at once never meet.
    network_namespace_pair_t()
        : m_ip(ip_command()), m_a("qlbr-a-" + std::to_string(::getpid())), m_b("qlbr-b-" + std::to_string(::getpid())),
          m_veth_a("qla" + std::to_string(::getpid())), m_veth_b("qlb" + std::to_string(::getpid()))
    {}
    ~network_namespace_pair_t()
    {
        // Deleting a namespace takes its end of the veth pair (and so the pair) with it;
        // a pair left outside by a failed set-up goes by its own name.
        run(m_ip + " netns del " + m_a);
        run(m_ip + " netns del " + m_b);
        run(m_ip + " link del " + m_veth_a);
    }
    network_namespace_pair_t(const network_namespace_pair_t&) = delete;
    network_namespace_pair_t& operator=(const network_namespace_pair_t&) = delete;

    bool create()
    {
        const std::string& ip = m_ip;
        return run(ip + " netns add " + m_a) && run(ip + " netns add " + m_b) &&
               run(ip + " link add " + m_veth_a + " type veth peer name " + m_veth_b) &&
               run(ip + " link set " + m_veth_a + " netns " + m_a) &&
               run(ip + " link set " + m_veth_b + " netns " + m_b) &&
               run(ip + " -n " + m_a + " addr add " + address_a + "/30 dev " + m_veth_a) &&
               run(ip + " -n " + m_b + " addr add " + address_b + "/30 dev " + m_veth_b) &&
               run(ip + " -n " + m_a + " link set lo up") && run(ip + " -n " + m_b + " link set lo up") &&
               set_link_up(true);
    }

    // Both ends of the link down or up, as a pulled cable or a switch that restarts.
    bool set_link_up(bool up)
    {
        const std::string state = up ? " up" : " down";
        return run(m_ip + " -n " + m_a + " link set " + m_veth_a + state) &&
               run(m_ip + " -n " + m_b + " link set " + m_veth_b + state);
    }

    std::vector<std::string> in_a(std::vector<std::string> command) const { return wrap(m_a, std::move(command)); }
    std::vector<std::string> in_b(std::vector<std::string> command) const { return wrap(m_b, std::move(command)); }
    const std::string& name_a() const { return m_a; }
    const std::string& name_b() const { return m_b; }
    // a's end of the link (inside a), to shape its traffic towards b.
    const std::string& link_a() const { return m_veth_a; }
    static bool run_quietly(const std::string& command) { return run(command); }

private:
    static bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

    std::vector<std::string> wrap(const std::string& ns, std::vector<std::string> command) const
    {
        command.insert(command.begin(), {m_ip, "netns", "exec", ns});
        return command;
    }

    std::string m_ip, m_a, m_b, m_veth_a, m_veth_b;
};
