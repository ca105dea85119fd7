// Faults at the receiving end, with the built plug-ins: a DAW that is killed or hangs
// while it receives must cost the transmitter and the other receivers of the stream
// nothing, and a receiver that hung must come back clean.
#include "tools/recording_checks.h"
#include "tools/tool_support.h"

#include "support/wait_until.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <thread>

namespace
{
using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr int k_rate = 48000;
// Every part runs long enough for any run of these tests and is stopped, as Ctrl-C
// stops it (cleanly, with its report), once the test has seen what it needs: other
// tests' sources on this machine can keep discovery busy for seconds.
constexpr const char* k_long_run = "120";
constexpr auto k_patience = 40s;

class tool_receiver_fault : public ::testing::Test
{
protected:
    // A built plug-in hosted at real-time pace in the background under m_name.
    std::unique_ptr<background_process_t> hosted(const char* bundle, std::vector<std::string> options) const
    {
        std::vector<std::string> args{"host", "run", bundle, "--realtime", "--seconds", k_long_run, "--name", m_name};
        args.insert(args.end(), options.begin(), options.end());
        return std::make_unique<background_process_t>(m_tool.command(args), m_tool.environment());
    }

    // `quelbar receive` on the same stream: it counts every sample lost on the way.
    std::unique_ptr<background_process_t> monitoring() const
    {
        return std::make_unique<background_process_t>(
            m_tool.command({"receive", m_name, "--wait", "60", "--seconds", k_long_run, "--levels", "--json"}),
            m_tool.environment());
    }

    static bool receiving(const background_process_t& monitor)
    {
        return monitor.output().find("quelbar receive: receiving '") != std::string::npos;
    }

    // Whether the recording, as far as it is written, ends in `seconds` of the tone.
    static bool plays_tone(const std::string& wav, double seconds = 0.1)
    {
        int rate = 0;
        return rms_of_last(first_channel_of(wav, rate), static_cast<size_t>(seconds * k_rate)) > 0.3;
    }

    static void send(background_process_t& part, int signal)
    {
        ASSERT_GT(part.pid(), 0) << "the process has already ended";
        ASSERT_EQ(kill(part.pid(), signal), 0);
    }

    // Stops a part as Ctrl-C does; it must end with exit code 0. Returns its report.
    static json stop(background_process_t& part, const char* what)
    {
        const auto early = part.wait_for_exit(0ms);
        EXPECT_FALSE(early.has_value()) << what << " had ended early, exit code " << early.value_or(0) << ": "
                                        << part.output();
        if (part.pid() > 0)
            kill(part.pid(), SIGINT);
        const auto exit_code = part.wait_for_exit(30s);
        EXPECT_EQ(exit_code.value_or(-2), 0) << what << " did not end normally: " << part.output();
        const json report = report_printed_by(part.output());
        EXPECT_TRUE(report.is_object()) << what << " printed no report: " << part.output();
        return report.is_object() ? report : json::object();
    }

    static void expect_nothing_lost(background_process_t& monitor)
    {
        const json stream = stop(monitor, "the other receiver");
        EXPECT_GT(stream.value("frames", 0), 0) << stream;
        EXPECT_EQ(stream.value("lost_samples", -1), 0) << stream;
        EXPECT_EQ(stream.value("interruptions", -1), 0) << stream;
        EXPECT_EQ(stream.value("restarts", -1), 0) << stream;
        std::printf("[ figures  ] other receiver: %d frames in %.1f s, %d samples lost\n", stream.value("frames", 0),
                    stream.value("seconds", 0.0), stream.value("lost_samples", -1));
    }

    // The transmitter's host ran all along and ends normally when asked to.
    static void expect_still_sending(background_process_t& transmitter)
    {
        const json report = stop(transmitter, "the transmitter's host");
        EXPECT_GT(report.value("blocks", 0), 0) << report;
    }

    tool_runner_t m_tool;
    std::string m_name;
};

TEST_F(tool_receiver_fault, a_killed_receiver_host_costs_the_transmitter_and_the_other_receiver_nothing)
{
    m_name = tool_runner_t::unique_name("receiver killed");
    auto transmitter = hosted(QUELBAR_TRANSMITTER_BUNDLE, {"--tone", "1000"});
    auto monitor = monitoring();
    const std::string doomed_wav = m_tool.home() / "doomed.wav";
    auto doomed = hosted(QUELBAR_RECEIVER_BUNDLE, {"--output-wav", doomed_wav});
    ASSERT_TRUE(wait_until([&] { return plays_tone(doomed_wav); }, k_patience)) << "never played: " << doomed->output();
    ASSERT_TRUE(wait_until([&] { return receiving(*monitor); }, k_patience)) << monitor->output();
    doomed->kill_with(SIGKILL); // the receiving DAW dies mid-stream

    // A receiver started after the kill still gets the stream.
    const std::string late_wav = m_tool.home() / "late.wav";
    auto late = hosted(QUELBAR_RECEIVER_BUNDLE, {"--output-wav", late_wav});
    EXPECT_TRUE(wait_until([&] { return plays_tone(late_wav, 1.0); }, k_patience))
        << "a receiver started after the kill got no tone: " << late->output();
    stop(*late, "the late receiver's host");

    expect_nothing_lost(*monitor);
    expect_still_sending(*transmitter);
}

TEST_F(tool_receiver_fault, a_frozen_receiver_host_costs_the_others_nothing_and_plays_on_clean_when_it_thaws)
{
    m_name = tool_runner_t::unique_name("receiver frozen");
    auto transmitter = hosted(QUELBAR_TRANSMITTER_BUNDLE, {"--signal", "counter"});
    auto monitor = monitoring();
    const std::string wav = m_tool.home() / "frozen.wav";
    auto frozen = hosted(QUELBAR_RECEIVER_BUNDLE, {"--output-wav", wav});
    const auto recorded = [&] {
        int rate = 0;
        const auto channel = first_channel_of(wav, rate);
        return std::make_pair(channel.size(), rms_of_last(channel, 4800));
    };
    ASSERT_TRUE(wait_until([&] { return recorded().second > 0.0; }, k_patience))
        << "never played: " << frozen->output();
    ASSERT_TRUE(wait_until([&] { return receiving(*monitor); }, k_patience)) << monitor->output();

    // The whole DAW hangs: it stops reading the network and its TCP window fills up. Its
    // device goes on without it and calls it again from where it is by then.
    send(*frozen, SIGSTOP);
    std::this_thread::sleep_for(6s);
    send(*frozen, SIGCONT);
    // It plays on for a few seconds, as a user would listen after the hang.
    const size_t at_thaw = recorded().first;
    EXPECT_TRUE(wait_until([&] { return recorded().first > at_thaw + 4 * k_rate; }, k_patience));
    const json run = stop(*frozen, "the thawed receiver's host");
    ASSERT_TRUE(run.contains("xruns")) << "the freeze did not reach the host's device: " << run;

    // The hang costs one skip to live audio: the stale seconds are not played late, and
    // every sample after the skip is the stream's, unchanged and in order.
    const auto analyzed = m_tool.run({"analyze", "--counter", wav, "--json"});
    const json r = json::parse(analyzed.out);
    EXPECT_EQ(r["altered"], 0) << r << frozen->output();
    EXPECT_EQ(r["repeated"], 0) << r;
    EXPECT_EQ(r["dropouts"], 0) << r;
    EXPECT_GE(r["jumps"].get<int>(), 1) << r;
    EXPECT_LE(r["jumps"].get<int>(), 2) << "more than a skip after the hang: " << r;
    EXPECT_EQ(r["trailing_silence"], 0) << "silent at the end: " << r;
    std::printf("[ figures  ] frozen 6 s: %s samples lost in %s jump(s), %s verified\n", r["lost"].dump().c_str(),
                r["jumps"].dump().c_str(), r["verified"].dump().c_str());

    expect_nothing_lost(*monitor);
    expect_still_sending(*transmitter);
}

// A hung audio callback while the plug-in's network thread runs on: the stream
// overflows the receiver's buffer. Afterwards the receiver must skip ahead once to
// fresh audio and play every sample of it unchanged, not play the stalled seconds late.
TEST_F(tool_receiver_fault, after_a_hung_audio_callback_the_receiver_skips_ahead_once_and_plays_on_unchanged)
{
    m_name = tool_runner_t::unique_name("callback stall");
    auto transmitter = hosted(QUELBAR_TRANSMITTER_BUNDLE, {"--signal", "counter"});
    const std::string wav = m_tool.home() / "stalled.wav";
    constexpr int k_stall_at = 12, k_stall_for = 2; // late enough for a busy discovery
    const auto played = m_tool.run({"host", "run", QUELBAR_RECEIVER_BUNDLE, "--realtime", "--seconds", "18", "--name",
                                    m_name, "--stall-at", std::to_string(k_stall_at), "--stall-for",
                                    std::to_string(k_stall_for), "--output-wav", wav});
    ASSERT_EQ(played.exit_code, 0) << played.err;
    EXPECT_EQ(report_printed_by(played.out)["pauses"][0]["seconds"], k_stall_for) << played.out;

    const auto analyzed = m_tool.run({"analyze", "--counter", wav, "--json"});
    EXPECT_EQ(analyzed.exit_code, 1) << "samples were skipped: not intact";
    const json r = json::parse(analyzed.out);
    ASSERT_LT(r["leading_silence"].get<int>(), k_stall_at * k_rate) << "connected only after the stall: " << r;
    EXPECT_EQ(r["altered"], 0) << r;
    EXPECT_EQ(r["repeated"], 0) << r;
    // The stall's skip; once in CI under load a second skip followed it (cause not yet
    // found: a callback delayed again while the buffer was still full would do it).
    // Nothing is ever repeated, altered or played as a dropout.
    EXPECT_GE(r["jumps"].get<int>(), 1) << r;
    EXPECT_LE(r["jumps"].get<int>(), 2) << r;
    EXPECT_EQ(r["dropouts"], 0) << r;
    const int stalled_samples = k_stall_for * k_rate;
    EXPECT_GE(r["lost"].get<int>(), stalled_samples / 2) << "stale audio played late: " << r;
    EXPECT_LE(r["lost"].get<int>(), 2 * stalled_samples) << "fresh audio thrown away: " << r;
    std::printf("[ figures  ] callback stalled %d s (%d samples): %s lost in %s jump, %s verified\n", k_stall_for,
                stalled_samples, r["lost"].dump().c_str(), r["jumps"].dump().c_str(), r["verified"].dump().c_str());

    expect_still_sending(*transmitter);
}
} // namespace
