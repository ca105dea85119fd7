// The network between two DAWs fails for a while: a transmitter plug-in and a receiver
// plug-in in two network namespaces joined by a veth pair, and the link between them
// taken down and brought up again. Needs root and `ip netns`; otherwise skipped.
#include "support/network_namespace_pair.h"
#include "tools/recording_checks.h"
#include "tools/tool_support.h"

#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using namespace std::chrono_literals;

// A host of a built plug-in at real-time pace inside one namespace, discovering on
// that namespace's address only.
std::unique_ptr<background_process_t> hosted_in(const tool_runner_t& tool, std::vector<std::string> command,
                                                const std::string& address)
{
    auto environment = tool.environment();
    environment["QUELBAR_NDI_INTERFACES"] = address;
    return std::make_unique<background_process_t>(command, environment);
}

std::string namespaces_listed()
{
    return run_child_process({network_namespace_pair_t::ip_command(), "netns", "list"}).out;
}

TEST(tool_link_fault, a_link_down_silences_the_receiver_and_the_tone_returns_with_the_link)
{
    if (!network_namespace_pair_t::available())
        GTEST_SKIP() << "needs root and `ip netns` to create network namespaces";
    tool_runner_t tool;
    const std::string name = tool_runner_t::unique_name("link down");
    const std::string wav = tool.home() / "across.wav";
    std::string namespace_a, namespace_b;
    {
        network_namespace_pair_t pair;
        namespace_a = pair.name_a();
        namespace_b = pair.name_b();
        if (!pair.create())
            GTEST_SKIP() << "could not create two namespaces joined by a veth pair (not permitted here?)";

        auto transmitter = hosted_in(tool,
                                     pair.in_a(tool.command({"host", "run", QUELBAR_TRANSMITTER_BUNDLE, "--realtime",
                                                             "--seconds", "26", "--name", name, "--tone", "1000"})),
                                     network_namespace_pair_t::address_a);
        auto receiver = hosted_in(tool,
                                  pair.in_b(tool.command({"host", "run", QUELBAR_RECEIVER_BUNDLE, "--realtime",
                                                          "--seconds", "22", "--name", name, "--output-wav", wav})),
                                  network_namespace_pair_t::address_b);
        int rate = 0;
        ASSERT_TRUE(wait_until([&] { return rms_of_last(first_channel_of(wav, rate), 4800) > 0.05; }, 15s))
            << "the tone never crossed the link: " << receiver->output();

        ASSERT_TRUE(pair.set_link_up(false));
        EXPECT_TRUE(wait_until([&] { return receiver->output().find("disappeared") != std::string::npos; }, 10s))
            << "the receiver did not report the source gone: " << receiver->output();
        std::this_thread::sleep_for(2s);
        ASSERT_TRUE(pair.set_link_up(true));

        const auto received = receiver->wait_for_exit(40s);
        ASSERT_TRUE(received.has_value()) << "the receiving host never finished: " << receiver->output();
        EXPECT_EQ(*received, 0) << receiver->output();
        EXPECT_TRUE(report_printed_by(receiver->output()).contains("blocks")) << receiver->output();
        const auto sent = transmitter->wait_for_exit(40s);
        ASSERT_TRUE(sent.has_value()) << "the transmitting host never finished: " << transmitter->output();
        EXPECT_EQ(*sent, 0) << transmitter->output();
        EXPECT_EQ(report_printed_by(transmitter->output())["blocks"], (26 * 48000 + 511) / 512)
            << transmitter->output();

        const auto channels = channels_of(wav, rate);
        ASSERT_EQ(rate, 48000);
        ASSERT_EQ(channels.size(), 2u);
        // Silence, not noise or a stuck buffer, while the link was down...
        const size_t gap = longest_inner_silence(channels[0]);
        EXPECT_GE(gap, static_cast<size_t>(rate)) << "no clean gap while the link was down";
        EXPECT_LE(largest_magnitude(channels), 0.5f) << "something other than the tone or silence was played";
        // ...and the tone again once the link was back.
        for (const auto& channel : channels)
            EXPECT_GT(rms_of_last(channel, static_cast<size_t>(rate)), 0.3) << "no tone after the link came back";
        std::printf("[ figures  ] silence while the link was down: %.2f s\n", static_cast<double>(gap) / rate);
    }
    const std::string listed = namespaces_listed();
    EXPECT_EQ(listed.find(namespace_a), std::string::npos) << listed;
    EXPECT_EQ(listed.find(namespace_b), std::string::npos) << listed;
}
} // namespace
