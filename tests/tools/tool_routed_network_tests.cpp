// Sources on another subnet: a sender in one namespace, a router, and a receiving
// machine on the other side, where discovery's multicast never arrives. Without
// settings the source stays hidden; the network settings file makes it appear in a
// running Receiver plug-in; `quelbar network check` says what it finds at each step.
// Needs root and `ip netns`; otherwise skipped.
#include "support/routed_networks.h"
#include "tools/recording_checks.h"
#include "tools/tool_support.h"

#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <thread>

namespace
{
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class tool_routed_network_test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!network_namespace_pair_t::available())
            GTEST_SKIP() << "needs root and `ip netns` to create network namespaces";
        if (!m_networks.create())
            GTEST_SKIP() << "could not create two routed namespaces (not permitted here?)";
    }

    // The tool in a namespace, discovering on that namespace's own address.
    process_result_t run_in(const std::vector<std::string>& where, const std::string& address) const
    {
        auto environment = m_tool.environment();
        environment["QUELBAR_NDI_INTERFACES"] = address;
        environment["QUELBAR_NDI_LOG"] = ""; // the runtime's own lines are part of what a user sees
        return run_child_process(where, environment, 60s);
    }
    process_result_t run_in_b(const std::vector<std::string>& args) const
    {
        return run_in(m_networks.in_b(m_tool.command(args)), routed_networks_t::address_b);
    }
    std::unique_ptr<background_process_t> start_in(const std::vector<std::string>& where,
                                                   const std::string& address) const
    {
        auto environment = m_tool.environment();
        environment["QUELBAR_NDI_INTERFACES"] = address;
        environment["QUELBAR_NDI_LOG"] = ""; // the runtime's own lines are part of what a user sees
        return std::make_unique<background_process_t>(where, environment);
    }
    std::unique_ptr<background_process_t> receiver_in_b(const std::string& name, const std::string& wav) const
    {
        return start_in(m_networks.in_b(m_tool.command({"host", "run", QUELBAR_RECEIVER_BUNDLE, "--realtime",
                                                        "--seconds", "40", "--name", name, "--output-wav", wav})),
                        routed_networks_t::address_b);
    }
    // Where in the recording the tone begins, in seconds (negative: not yet).
    static double tone_onset(const std::string& wav)
    {
        int rate = 0;
        const auto samples = first_channel_of(wav, rate);
        for (size_t i = 0; i < samples.size(); ++i)
            if (std::fabs(samples[i]) > 0.05f)
                return static_cast<double>(i) / rate;
        return -1;
    }
    static bool plays_tone(const std::string& wav)
    {
        int rate = 0;
        return rms_of_last(first_channel_of(wav, rate), 4800) > 0.05;
    }

    tool_runner_t m_tool;
    routed_networks_t m_networks;
};

TEST_F(tool_routed_network_test, a_source_behind_a_router_is_found_through_the_settings_file_and_check_says_why)
{
    const std::string name = tool_runner_t::unique_name("routed");
    // Before anything of ours runs on the router: the machine is there, QUELBAR is not.
    const auto no_runtime = run_in_b({"network", "check", routed_networks_t::router_b});
    EXPECT_EQ(no_runtime.exit_code, 1);
    EXPECT_EQ(no_runtime.out, std::string(routed_networks_t::router_b) +
                                  " answers but no source there: no program using QUELBAR runs on it\n");

    auto sender = start_in(m_networks.in_a(m_tool.command(
                               {"send", "--name", name, "--seconds", "90", "--tone", "1000", "--frame", "1024"})),
                           routed_networks_t::address_a);
    // A QUELBAR program without sources on the router (a Receiver's machine).
    auto listener =
        start_in(m_networks.in_router(m_tool.command({"list", "--seconds", "90"})), routed_networks_t::router_b);
    const std::string wav = m_tool.home() / "routed.wav";
    auto receiver = receiver_in_b(name, wav);

    // No settings: multicast does not cross the router, so nothing is heard.
    const auto heard_nothing = run_in_b({"network", "check"});
    EXPECT_EQ(heard_nothing.exit_code, 1) << heard_nothing.out;
    EXPECT_TRUE(has(heard_nothing.out, "multicast on 10.81.2.2: nothing heard: no source on this "
                                       "network, or multicast is filtered here (a switch, Wi-Fi client isolation); "
                                       "a machine on another network: quelbar network add HOST"))
        << heard_nothing.out;
    const auto listed = run_in_b({"list", "--once", "--seconds", "3"});
    EXPECT_FALSE(has(listed.out, name)) << listed.out;

    // Asked by name, the sender's machine answers with its source, and its stream port opens.
    const auto found = run_in_b({"network", "check", routed_networks_t::name_of_a});
    EXPECT_EQ(found.exit_code, 0) << found.out << found.err;
    EXPECT_TRUE(has(found.out, "studio-a (10.81.1.2): found 1 source\n")) << found.out;
    EXPECT_TRUE(has(found.out, "(" + name + ")  tcp://10.81.1.2:")) << found.out;
    EXPECT_TRUE(has(found.out, "  reachable\n")) << found.out;
    EXPECT_TRUE(has(found.out, "quelbar network add studio-a")) << found.out;

    // The router runs a QUELBAR program with no source; nothing at all on an unused address.
    const auto no_sources = run_in_b({"network", "check", routed_networks_t::router_b});
    EXPECT_EQ(no_sources.exit_code, 1);
    EXPECT_EQ(no_sources.out, "10.81.2.1 answers but no source there: no Transmitter is open on it\n");
    const auto nothing = run_in_b({"network", "check", "10.81.1.99"});
    EXPECT_EQ(nothing.exit_code, 1);
    EXPECT_EQ(nothing.out.rfind("10.81.1.99: nothing answers: a firewall, or the machine is off", 0), 0u)
        << nothing.out;

    // What the user reads, in the test's output.
    for (const auto* result : {&heard_nothing, &found, &no_runtime, &no_sources, &nothing})
        std::printf("%s", result->out.c_str());

    // The Receiver has been running all along and has not found it.
    EXPECT_FALSE(plays_tone(wav)) << receiver->output();

    // Adding the machine's name reaches the running Receiver: it finds the source and plays.
    const auto added = run_in_b({"network", "add", routed_networks_t::name_of_a});
    const auto added_at = clock_type::now();
    ASSERT_EQ(added.exit_code, 0) << added.err;
    EXPECT_TRUE(has(added.out, "added studio-a to " + m_tool.home() / "config/quelbar/network.json")) << added.out;
    ASSERT_TRUE(wait_until([&] { return plays_tone(wav); }, 20s)) << receiver->output();
    const double after_add = std::chrono::duration<double>(clock_type::now() - added_at).count();
    std::printf("routed: the running Receiver played %.2f s after `quelbar network add`\n", after_add);
    RecordProperty("seconds_from_add_to_tone", std::to_string(after_add));

    const auto shown = run_in_b({"network", "show"});
    EXPECT_TRUE(has(shown.out, "machines asked directly (from the settings file):\n  studio-a (10.81.1.2:7681)\n"))
        << shown.out;
    const auto direct_only = run_in_b({"network", "check"});
    EXPECT_EQ(direct_only.exit_code, 0) << direct_only.out;
    EXPECT_TRUE(has(direct_only.out, "sources heard only by direct query: multicast does not reach this network"))
        << direct_only.out;

    std::printf("%s%s", shown.out.c_str(), direct_only.out.c_str());

    // A Receiver opened with the settings in place finds and plays it from the start.
    const std::string second_wav = m_tool.home() / "routed_second.wav";
    const auto started_at = clock_type::now();
    auto second = receiver_in_b(name, second_wav);
    ASSERT_TRUE(wait_until([&] { return plays_tone(second_wav); }, 20s)) << second->output();
    const double from_start = std::chrono::duration<double>(clock_type::now() - started_at).count();
    std::printf("routed: a Receiver started with the settings played %.2f s after its host started, %.2f s into "
                "its recording\n",
                from_start, tone_onset(second_wav));
    RecordProperty("seconds_from_host_start_to_tone", std::to_string(from_start));

    // Removed again, the machine is no longer asked (a stream already playing goes on).
    const auto removed = run_in_b({"network", "remove", routed_networks_t::name_of_a});
    EXPECT_EQ(removed.exit_code, 0) << removed.err;
    EXPECT_EQ(removed.out, "removed studio-a from " + m_tool.home() / "config/quelbar/network.json\n");
    const auto listed_after = run_in_b({"list", "--once", "--seconds", "3"});
    EXPECT_FALSE(has(listed_after.out, name)) << listed_after.out;
}

TEST_F(tool_routed_network_test, a_broken_settings_file_leaves_discovery_as_it_was_and_says_so)
{
    const std::string name = tool_runner_t::unique_name("routed broken");
    auto sender = start_in(m_networks.in_a(m_tool.command({"send", "--name", name, "--seconds", "60"})),
                           routed_networks_t::address_a);
    const std::string path = m_tool.home() / "config/quelbar/network.json";
    std::filesystem::create_directories(m_tool.home() / "config/quelbar");
    std::ofstream(path) << "{\"machines\": [\"studio-a\",]}"; // the trailing comma of a hand edit

    const auto listed = run_in_b({"list", "--once", "--seconds", "3"});
    EXPECT_EQ(listed.exit_code, 0);
    EXPECT_FALSE(has(listed.out, name)) << listed.out;
    EXPECT_TRUE(has(listed.err, "quelbar-ndi: error: network settings " + path +
                                    ": not JSON: parse error at line 1, column 26: syntax error while parsing value"
                                    " - unexpected ']'; expected '[', '{', or a literal; using the defaults (no "
                                    "machines asked directly, every interface)\n"))
        << listed.err;
    const auto shown = run_in_b({"network", "show"});
    EXPECT_TRUE(has(shown.out, "settings file: " + path + " (not used: not JSON: ")) << shown.out;
    const auto added = run_in_b({"network", "add", "studio-c"});
    EXPECT_EQ(added.exit_code, 1);
    EXPECT_TRUE(has(added.err, "correct it or remove it first")) << added.err;

    // The same machine in the environment variable works whatever the file says.
    auto environment = m_tool.environment();
    environment["QUELBAR_NDI_INTERFACES"] = routed_networks_t::address_b;
    environment["QUELBAR_NDI_EXTRA_IPS"] = routed_networks_t::address_a;
    const auto overridden =
        run_child_process(m_networks.in_b(m_tool.command({"list", "--once", "--seconds", "5"})), environment, 60s);
    EXPECT_TRUE(has(overridden.out, name)) << overridden.out << overridden.err;
}
} // namespace
