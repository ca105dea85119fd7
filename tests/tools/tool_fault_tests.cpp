// Faults a studio meets: a sending machine dies in the middle of a take.
#include "tools/recording_checks.h"
#include "tools/tool_support.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <thread>

namespace
{
TEST(tool_fault, a_killed_sender_leaves_the_receiver_silent_until_its_name_returns)
{
    tool_runner_t tool;
    const std::string name = tool_runner_t::unique_name("killed");
    const std::string wav = tool.home() / "take.wav";
    auto sender = std::make_unique<background_process_t>(tool.command({"send", "--name", name, "--seconds", "60"}),
                                                         tool.environment());
    background_process_t receiver(tool.command({"host", "run", QUELBAR_RECEIVER_BUNDLE, "--realtime", "--seconds", "18",
                                                "--name", name, "--output-wav", wav}),
                                  tool.environment());
    std::this_thread::sleep_for(std::chrono::seconds(5));
    sender->kill_with(SIGKILL); // the sending machine dies mid-stream
    ASSERT_TRUE(wait_until([&] { return receiver.output().find("disappeared") != std::string::npos; },
                           std::chrono::seconds(10)))
        << receiver.output();
    EXPECT_NE(receiver.output().find("NDI source '"), std::string::npos) << receiver.output();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    sender = std::make_unique<background_process_t>(tool.command({"send", "--name", name, "--seconds", "60"}),
                                                    tool.environment());
    ASSERT_TRUE(
        wait_until([&] { return receiver.output().find("\"blocks\"") != std::string::npos; }, std::chrono::seconds(40)))
        << "the receiving host did not finish: " << receiver.output();

    int rate = 0;
    const auto samples = first_channel_of(wav, rate);
    ASSERT_EQ(rate, 48000);
    ASSERT_GT(samples.size(), 17u * 48000u);
    // Silence, not noise, while the sender was gone...
    EXPECT_GE(longest_inner_silence(samples), static_cast<size_t>(rate)) << "no clean gap while the sender was gone";
    // ...and the tone again once a sender of that name came back.
    double energy = 0.0;
    for (size_t i = samples.size() - rate; i < samples.size(); ++i)
        energy += static_cast<double>(samples[i]) * samples[i];
    EXPECT_GT(std::sqrt(energy / rate), 0.05) << "no audio after the sender returned";
}
} // namespace
