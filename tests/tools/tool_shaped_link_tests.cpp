// A link that carries half of what the stream needs for ten seconds: two namespaces
// joined by a veth pair, the sender's end shaped by the kernel's token-bucket filter.
// The receiving end says once that the network delivers too little, plays on without
// piling up memory, says when the link carries the stream again, and the stream goes on.
// Needs root, `ip netns` and `tc`; otherwise skipped. (scripts/shaped_link.sh measures
// the plug-ins on such links: stalls, latency, dropouts.)
#include "support/network_namespace_pair.h"
#include "tools/tool_support.h"

#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace
{
using namespace std::chrono_literals;

std::string tc_command()
{
    for (const char* candidate : {"/usr/sbin/tc", "/sbin/tc", "/usr/bin/tc"})
        if (::access(candidate, X_OK) == 0)
            return candidate;
    return {};
}

size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// The resident memory of a process, in KiB (0 when it is gone).
long resident_kib(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

TEST(tool_shaped_link, half_the_streams_rate_is_said_once_memory_stays_bounded_and_the_stream_recovers)
{
    if (!network_namespace_pair_t::available() || tc_command().empty())
        GTEST_SKIP() << "needs root, `ip netns` and `tc`";
    network_namespace_pair_t pair;
    if (!pair.create())
        GTEST_SKIP() << "could not create two namespaces joined by a veth pair (not permitted here?)";
    // A roomy queue: held packets wait, the shaper drops none.
    const auto shape = [&](const char* verb, const char* rate) {
        return network_namespace_pair_t::run_quietly(
            network_namespace_pair_t::ip_command() + " netns exec " + pair.name_a() + " " + tc_command() + " qdisc " +
            verb + " dev " + pair.link_a() + " root tbf rate " + rate + " burst 64kb limit 16mb");
    };
    if (!shape("add", "100mbit"))
        GTEST_SKIP() << "tc cannot add a tbf qdisc here";

    tool_runner_t tool;
    const std::string name = tool_runner_t::unique_name("shaped");
    auto environment = tool.environment();
    environment["QUELBAR_NDI_LOG"] = ""; // the runtime's warnings are what this looks at
    environment["QUELBAR_NDI_INTERFACES"] = network_namespace_pair_t::address_a;
    background_process_t sender(pair.in_a(tool.command({"send", "--name", name, "--seconds", "90", "--frame", "8192"})),
                                environment);
    environment["QUELBAR_NDI_INTERFACES"] = network_namespace_pair_t::address_b;
    background_process_t receiver(
        pair.in_b(tool.command({"receive", name, "--wait", "30", "--seconds", "30", "--levels", "--json"})),
        environment);
    const auto receiving = [&] { return count_of(receiver.output(), "lost "); };
    ASSERT_TRUE(wait_until([&] { return receiving() >= 3; }, 40s)) << receiver.output() << sender.output();
    const long before_kib = resident_kib(receiver.pid());

    // 48 kHz stereo float is 3.07 Mbit/s; the link now carries half.
    ASSERT_TRUE(shape("change", "1536kbit"));
    const auto slow_until = std::chrono::steady_clock::now() + 10s;
    long largest_kib = before_kib;
    bool said = false;
    while (std::chrono::steady_clock::now() < slow_until)
    {
        largest_kib = std::max(largest_kib, resident_kib(receiver.pid()));
        said = said || receiver.output().find("the network delivers less than the stream needs") != std::string::npos;
        std::this_thread::sleep_for(100ms);
    }
    // The receiving object heard it from the runtime too (what a Receiver's window shows).
    EXPECT_NE(receiver.output().find("link too slow"), std::string::npos) << receiver.output();
    ASSERT_TRUE(shape("change", "100mbit"));
    EXPECT_TRUE(said) << receiver.output();
    EXPECT_TRUE(wait_until(
        [&] { return receiver.output().find("the network carries the stream again") != std::string::npos; }, 30s))
        << receiver.output();
    // Frames keep coming after the link recovered.
    const size_t after = receiving();
    EXPECT_TRUE(wait_until([&] { return receiving() >= after + 3; }, 20s)) << receiver.output();
    const std::string recovered = receiver.output();
    const size_t last_line = recovered.rfind("quelbar receive: ");
    ASSERT_NE(last_line, std::string::npos) << recovered;
    EXPECT_EQ(recovered.find("link too slow", last_line), std::string::npos) << recovered;
    largest_kib = std::max(largest_kib, resident_kib(receiver.pid()));

    const std::string output = receiver.output();
    EXPECT_EQ(count_of(output, "the network delivers less than the stream needs"), 1u) << output;
    EXPECT_EQ(count_of(output, "the network carries the stream again"), 1u) << output;
    // The backlog of 5 s of audio waits in the network's queues, not in ours: a few MiB
    // of frames at most over what the receiving process used before.
    EXPECT_LT(largest_kib - before_kib, 32 * 1024) << "before " << before_kib << " KiB, largest " << largest_kib;
    std::printf("shaped: the receiving process used %ld KiB before, %ld KiB at most\n", before_kib, largest_kib);
    const auto exited = receiver.wait_for_exit(60s);
    ASSERT_TRUE(exited.has_value()) << output;
    EXPECT_EQ(*exited, 0) << output;
}
} // namespace
