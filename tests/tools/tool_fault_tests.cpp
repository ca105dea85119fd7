// Faults a studio meets: a sending machine dies in the middle of a take.
#include "tools/tool_support.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstring>
#include <fstream>
#include <thread>

namespace
{
// The first channel of a 32-bit float WAV file as the tool writes it.
std::vector<float> first_channel_of(const std::string& path, int& sample_rate)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto u32 = [&](size_t at) { uint32_t v = 0; std::memcpy(&v, bytes.data() + at, 4); return v; };
    auto u16 = [&](size_t at) { uint16_t v = 0; std::memcpy(&v, bytes.data() + at, 2); return v; };
    std::vector<float> samples;
    int channels = 0;
    for (size_t at = 12; bytes.size() >= 12 && at + 8 <= bytes.size();)
    {
        const std::string id = bytes.substr(at, 4);
        const uint32_t size = u32(at + 4);
        if (id == "fmt " && at + 24 <= bytes.size())
        {
            channels = u16(at + 10);
            sample_rate = static_cast<int>(u32(at + 12));
        }
        else if (id == "data" && channels > 0)
            for (size_t i = at + 8; i + 4 * channels <= std::min<size_t>(bytes.size(), at + 8 + size); i += 4 * channels)
            {
                float v;
                std::memcpy(&v, bytes.data() + i, 4);
                samples.push_back(v);
            }
        at += 8 + size + (size & 1);
    }
    return samples;
}

// The longest run of exact zeros between the first and the last non-zero sample.
size_t longest_inner_silence(const std::vector<float>& samples)
{
    size_t first = 0, last = samples.size();
    while (first < samples.size() && samples[first] == 0.0f)
        ++first;
    while (last > first && samples[last - 1] == 0.0f)
        --last;
    size_t longest = 0, run = 0;
    for (size_t i = first; i < last; ++i)
    {
        run = samples[i] == 0.0f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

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
    ASSERT_TRUE(wait_until([&] { return receiver.output().find("\"blocks\"") != std::string::npos; },
                           std::chrono::seconds(40)))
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
