// The built plug-ins streaming through the tool's host at real-time pace, as VST3s and
// as LV2s: the transmitter named by a state file or by --name, the receiver recording
// what it plays.
#include "tools/tool_support.h"

#include "support/wait_until.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace
{
using json = nlohmann::json;

// The bundles of one format: the stream must not care which a host loaded.
struct stream_format_t
{
    const char* name;
    const char* transmitter;
    const char* receiver;
};

void PrintTo(const stream_format_t& f, std::ostream* out)
{
    *out << f.name;
}

class tool_plugin_stream_test : public ::testing::TestWithParam<stream_format_t>
{
protected:
    std::unique_ptr<background_process_t> host_in_background(std::vector<std::string> args)
    {
        args.insert(args.begin(), "host");
        return std::make_unique<background_process_t>(m_tool.command(args), m_tool.environment());
    }

    tool_runner_t m_tool;
};

TEST_P(tool_plugin_stream_test, a_transmitter_named_by_a_state_file_streams_its_output_without_loss)
{
    const std::string name = tool_runner_t::unique_name("state file");
    const std::string state = m_tool.home().write(
        "transmitter.state",
        saved_state({{"dev_name", name}, {"ndi_latency", 1024}, {"is_muted", false}, {"volume", 0.0}}));
    auto transmitter = host_in_background(
        {"run", GetParam().transmitter, "--realtime", "--seconds", "20", "--state-in", state, "--tone", "1000"});

    const auto received = m_tool.run({"receive", name, "--wait", "10", "--seconds", "2", "--json"});
    ASSERT_EQ(received.exit_code, 0) << received.err << transmitter->output();
    const json report = json::parse(received.out);
    EXPECT_NE(report["source"].get<std::string>().find("(" + name + ")"), std::string::npos) << report;
    EXPECT_EQ(report["channels"], 2);
    EXPECT_EQ(report["sample_rate"], 48000);
    EXPECT_EQ(report["frame_size"], 1024); // the state's network latency
    EXPECT_GT(report["frames"].get<int>(), 60);
    EXPECT_EQ(report["lost_samples"], 0);
    // The host's 0.5 tone, through the plug-in at 0 dB.
    EXPECT_NEAR(report["peak_dbfs"][0].get<double>(), -6.02, 0.05);
}

TEST_P(tool_plugin_stream_test, a_receiver_picks_the_source_by_name_and_plays_it_intact)
{
    const std::string name = tool_runner_t::unique_name("to receiver");
    background_process_t sender(m_tool.command({"send", "--name", name, "--seconds", "30", "--gate", "0.5"}),
                                m_tool.environment());
    const std::string wav = m_tool.home() / "played.wav";
    const auto played = m_tool.run(
        {"host", "run", GetParam().receiver, "--realtime", "--seconds", "5", "--name", name, "--output-wav", wav});
    ASSERT_EQ(played.exit_code, 0) << played.err;
    const json run = json::parse(played.out);
    // The short name the receiver was given became the full name of the source it found.
    EXPECT_NE(run["state_json"]["dev_name"].get<std::string>().find("(" + name + ")"), std::string::npos) << run;
    EXPECT_EQ(run["realtime"], true);
    EXPECT_EQ(run["blocks"], 469); // 5 s of 512-sample blocks at 48 kHz, the last one short

    const auto analyzed = m_tool.run({"analyze", wav, "--gate", "0.5", "--level", "-6", "--json"});
    EXPECT_EQ(analyzed.exit_code, 0) << analyzed.out;
    const json a = json::parse(analyzed.out);
    for (const auto& channel : a["channels"])
    {
        EXPECT_GE(channel["bursts"].get<int>(), 2) << channel;
        EXPECT_EQ(channel["misplaced_samples"], 0) << channel;
        EXPECT_EQ(channel["dropouts"], 0) << channel;
    }
}

INSTANTIATE_TEST_SUITE_P(formats, tool_plugin_stream_test,
                         ::testing::Values(stream_format_t{"VST3", QUELBAR_TRANSMITTER_BUNDLE, QUELBAR_RECEIVER_BUNDLE},
                                           stream_format_t{"LV2", QUELBAR_TRANSMITTER_LV2_BUNDLE,
                                                           QUELBAR_RECEIVER_LV2_BUNDLE}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
