// Two network namespaces joined by a veth pair stand in for two machines: discovery
// multicast crosses the link and audio streams over it. Needs root and `ip netns`;
// otherwise skipped. The namespaces are removed whatever happens.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "child_process.h"
#include "host_identity.h"
#include "test_support.h"

namespace quelbar::test {
namespace {

using namespace std::chrono_literals;

// Runs a sending and a receiving peer process in two network namespaces, so that their traffic has
// to cross a veth link instead of loopback. A helper builds the namespaces through the ip tool and
// takes them down in its destructor, which also covers a setup that failed halfway. The test skips
// when it lacks the rights or the tool, and otherwise starts the sender, waits for its
// announcement, starts the receiver and judges both by the lines they print. Here ip_command picks
// the first executable candidate, or returns an empty string.
std::string ip_command()
{
    for (const char* candidate : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (::access(candidate, X_OK) == 0)
            return candidate;
    return {};
}

// The command goes through a shell with its output discarded, and only exit status 0 counts as
// success.
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Construction only composes names; create does the work. The process id in each name keeps
// parallel test runs apart, and the short interface prefixes stay within the 15 characters Linux
// allows.
class netns_pair_t {
public:
    netns_pair_t()
        : m_ip(ip_command()), m_a("qlbr-a-" + std::to_string(::getpid())), m_b("qlbr-b-" + std::to_string(::getpid())),
          m_veth_a("qla" + std::to_string(::getpid())), m_veth_b("qlb" + std::to_string(::getpid()))
    {
    }
    // Both deletions are attempted and their results ignored, since create may have stopped before
    // either namespace existed.
    ~netns_pair_t()
    {
        // Deleting a namespace takes its end of the veth pair (and so the pair) with it.
        run(m_ip + " netns del " + m_a);
        run(m_ip + " netns del " + m_b);
    }

    // Stops at the first step that fails. The order is fixed: an interface loses its addresses
    // when it moves to another namespace, so each end is moved first, then addressed, then brought
    // up. Loopback is raised as well because it starts down in a new namespace.
    bool create()
    {
        const std::string& ip = m_ip;
        return run(ip + " netns add " + m_a) && run(ip + " netns add " + m_b) &&
               run(ip + " link add " + m_veth_a + " type veth peer name " + m_veth_b) &&
               run(ip + " link set " + m_veth_a + " netns " + m_a) && run(ip + " link set " + m_veth_b + " netns " + m_b) &&
               run(ip + " -n " + m_a + " addr add " + address_a + "/30 dev " + m_veth_a) &&
               run(ip + " -n " + m_b + " addr add " + address_b + "/30 dev " + m_veth_b) &&
               run(ip + " -n " + m_a + " link set lo up") && run(ip + " -n " + m_b + " link set lo up") &&
               run(ip + " -n " + m_a + " link set " + m_veth_a + " up") &&
               run(ip + " -n " + m_b + " link set " + m_veth_b + " up");
    }

    std::vector<std::string> in_a(std::vector<std::string> command) const { return wrap(m_a, std::move(command)); }
    std::vector<std::string> in_b(std::vector<std::string> command) const { return wrap(m_b, std::move(command)); }

    // The two usable host addresses of one /30, so each end reaches the other directly without a
    // route.
    static constexpr const char* address_a = "169.254.77.1";
    static constexpr const char* address_b = "169.254.77.2";

private:
    std::vector<std::string> wrap(const std::string& ns, std::vector<std::string> command) const
    {
        // Puts the wrapper in front: {peer, "send"} becomes {ip, "netns", "exec", ns, peer,
        // "send"}.
        command.insert(command.begin(), {m_ip, "netns", "exec", ns});
        return command;
    }

    std::string m_ip, m_a, m_b, m_veth_a, m_veth_b;
};

TEST(network_namespaces, two_namespaces_on_a_veth_pair_discover_and_stream_to_each_other)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to create network namespaces";
    // The empty check comes first, because without a path the shell would be asked to run a
    // command called netns.
    if (ip_command().empty() || !run(ip_command() + " netns list"))
        GTEST_SKIP() << "`ip netns` is not available here";
    // Declared before the two processes, so it is destroyed after them.
    netns_pair_t pair;
    if (!pair.create())
        GTEST_SKIP() << "could not create two namespaces joined by a veth pair (not permitted in this sandbox?)";

    const auto name = unique_name("netns");
    const auto full_name = ndi_rt::full_source_name(name);
    child_process_t sender;
    ASSERT_TRUE(sender.start(pair.in_a({peer_path(), "send", "--name", name, "--seconds", "15", "--metadata-every", "4"}),
                             {std::string("QUELBAR_NDI_INTERFACES=") + netns_pair_t::address_a}));
    // The receiver starts only once the source has been announced, so its 12 s are not spent
    // waiting for the sender to start.
    ASSERT_TRUE(sender.wait_for_line("SOURCE ", 15s).has_value());

    child_process_t receiver;
    ASSERT_TRUE(receiver.start(pair.in_b({peer_path(), "receive", "--source", full_name, "--frames", "100", "--seconds", "12"}),
                               {std::string("QUELBAR_NDI_INTERFACES=") + netns_pair_t::address_b}));
    const auto found = receiver.wait_for_line("FOUND ", 8s);
    ASSERT_TRUE(found.has_value()) << "the source was not discovered across the veth pair";
    // The URL must carry the sender's veth address; a loopback address would be useless from the
    // other namespace.
    EXPECT_NE(found->find(std::string("tcp://") + netns_pair_t::address_a + ":"), std::string::npos) << *found;
    const auto result = receiver.wait_for_line("RESULT ", 12s);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(receiver.wait(5s), 0) << *result;
    // The peer's exit status already covers these counters; matching the text as well ties the
    // test to the reported numbers.
    EXPECT_NE(result->find("gaps=0 mismatches=0"), std::string::npos) << *result;
    EXPECT_NE(result->find("order_errors=0"), std::string::npos) << *result;
}

} // namespace
} // namespace quelbar::test
