// The apps on JACK (the dummy backend, a server of the test's own), under the virtual
// display. The Receiver: the standalone app as a stage machine runs it, started with a
// source's name, and the LV2 bundle in Debian's jalv (with the plug-in's own editor),
// given the name through its saved state; each must play the source's tone out of its
// JACK ports. The Transmitter: the standalone app started with a name sends what its
// input ports carry.
#include "support/wait_until.h"
#include "tools/tool_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace
{
using json = nlohmann::json;
using namespace std::chrono_literals;

bool jack_tools_installed()
{
    return access("/usr/bin/jackd", X_OK) == 0 && access("/usr/bin/jack_lsp", X_OK) == 0 &&
           access("/usr/bin/jack_capture", X_OK) == 0;
}

// jalv's saved-state folder for the Receiver, naming the source: the LV2 state our host
// writes, as the preset jalv reads.
std::string jalv_state_folder(const tool_runner_t& tool, const std::string& source)
{
    const std::string raw = tool.home() / "receiver.ttl";
    const auto written = tool.run(
        {"host", "run", QUELBAR_RECEIVER_LV2_BUNDLE, "--seconds", "0.05", "--name", source, "--state-out", raw});
    EXPECT_EQ(written.exit_code, 0) << written.err;
    std::string preset = read_whole_file(raw);
    const std::string subject = "<urn:quelbar:lv2:receiver/savedState>";
    if (const size_t at = preset.find(subject); at != std::string::npos)
        preset.replace(at, subject.size(), "<>");
    const std::string prefixes = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                 "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                 "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                 "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n";
    tool.home().write("jalv/state.ttl", prefixes + preset);
    tool.home().write("jalv/manifest.ttl", prefixes + "<state.ttl> a pset:Preset ;\n"
                                                      "\tlv2:appliesTo <urn:quelbar:lv2:receiver> ;\n"
                                                      "\trdfs:seeAlso <state.ttl> .\n");
    return tool.home() / "jalv";
}

class jack_app_fixture : public ::testing::Test
{
protected:
    std::map<std::string, std::string> environment() const
    {
        auto env = m_tool.environment();
        env["HOME"] = m_tool.home() / "home";
        env["JACK_DEFAULT_SERVER"] = m_server;
        env["JACK_NO_AUDIO_RESERVATION"] = "1";
        env.erase("DISPLAY"); // the app's window goes on the test's virtual display
        return env;
    }
    bool port_listed(const std::string& port) const
    {
        const auto listed = run_child_process({"/usr/bin/jack_lsp"}, environment(), 10s);
        return listed.out.find(port + "\n") != std::string::npos;
    }

    // A JACK server of the test's own.
    void start_jack()
    {
        m_jack = std::make_unique<background_process_t>(
            std::vector<std::string>{"/usr/bin/jackd", "-n", m_server, "-d", "dummy", "-r", "48000", "-p", "512"},
            environment());
        ASSERT_TRUE(wait_until([&] { return port_listed("system:playback_1"); }, 30s)) << m_jack->output();
    }

    // The server and a source sending a gated tone.
    void start_jack_and_source()
    {
        ASSERT_NO_FATAL_FAILURE(start_jack());
        m_sender = std::make_unique<background_process_t>(
            m_tool.command({"send", "--name", m_source, "--seconds", "90", "--gate", "0.5"}), m_tool.environment());
    }

    // Records short takes of the two ports until one carries the tone (discovery takes a
    // moment); the analysis of that take, or of the last one.
    json tone_heard_on(const std::string& left, const std::string& right, const background_process_t& host)
    {
        EXPECT_TRUE(wait_until([&] { return port_listed(right); }, 30s)) << host.output();
        const std::string wav = m_tool.home() / "played.wav";
        json last;
        wait_until(
            [&] {
                const auto captured =
                    run_child_process({"/usr/bin/jack_capture", "-d", "3", "-s", "-p", left, "-p", right, "-fn", wav},
                                      environment(), 30s);
                return captured.exit_code == 0 && carries_the_tone(wav, last);
            },
            90s);
        return last;
    }

    // Whether a take holds bursts of the tone on every channel; its analysis in `analysis`.
    bool carries_the_tone(const std::string& wav, json& analysis) const
    {
        const auto analyzed = m_tool.run({"analyze", wav, "--gate", "0.5", "--level", "-6", "--json"});
        analysis = json::parse(analyzed.out, nullptr, false);
        if (analysis.is_discarded() || !analysis.contains("channels"))
            return false;
        for (const auto& channel : analysis["channels"])
            if (channel["bursts"].get<int>() < 2)
                return false;
        return true;
    }

    static void expect_the_tone(const json& heard, const background_process_t& host)
    {
        ASSERT_TRUE(heard.contains("channels")) << heard << host.output();
        for (const auto& channel : heard["channels"])
        {
            EXPECT_GE(channel["bursts"].get<int>(), 2) << heard << host.output();
            EXPECT_NEAR(channel["frequency"].get<double>(), 1000.0, 1.0) << channel;
            EXPECT_NEAR(channel["peak_dbfs"].get<double>(), -6.02, 0.1) << channel;
        }
    }

    void skip_without_jack_or_display()
    {
        if (!jack_tools_installed())
            GTEST_SKIP() << "jackd2 or jack-capture is not installed (scripts/setup.sh installs them)";
        if (getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs a display (run under xvfb-run)";
    }

    void TearDown() override
    {
        // A JACK server unregisters only when it is let go: killed outright, it leaves its
        // registration behind, and a few runs later the next one is refused ("Too many
        // servers already active").
        // A client killed outright leaves it registered as well: the test's own client
        // closes on SIGTERM.
        m_sender.reset();
        end_politely(m_tone);
        end_politely(m_jack);
    }

    static void end_politely(std::unique_ptr<background_process_t>& process)
    {
        if (process == nullptr || process->pid() <= 0)
            return;
        ::kill(process->pid(), SIGTERM);
        if (!process->wait_for_exit(10s))
            process->kill_with(SIGKILL);
    }

    tool_runner_t m_tool;
    const std::string m_server = "quelbar-test-" + std::to_string(getpid());
    const std::string m_source = tool_runner_t::unique_name("on jack");
    std::unique_ptr<background_process_t> m_jack;
    std::unique_ptr<background_process_t> m_sender;
    std::unique_ptr<background_process_t> m_tone;
};

using standalone_receiver_test = jack_app_fixture;
using standalone_transmitter_test = jack_app_fixture;

TEST_F(standalone_receiver_test, started_with_a_sources_name_it_plays_the_tone_out_of_its_jack_ports)
{
    skip_without_jack_or_display();
    start_jack_and_source();
    background_process_t app({QUELBAR_RECEIVER_APP, "--jack", "--name", m_source}, environment());
    expect_the_tone(tone_heard_on("QUELBAR Receiver:out_1", "QUELBAR Receiver:out_2", app), app);
}

TEST_F(standalone_receiver_test, the_lv2_receiver_in_jalv_with_its_editor_plays_the_tone_its_state_names)
{
    skip_without_jack_or_display();
    if (access("/usr/bin/jalv.gtk3", X_OK) != 0)
        GTEST_SKIP() << "jalv is not installed (scripts/setup.sh installs it)";
    const std::string state = jalv_state_folder(m_tool, m_source);
    start_jack_and_source();
    // jalv's console reads commands from its standard input; its GTK window does not, and
    // shows the plug-in's own editor (-s).
    auto env = environment();
    env["LV2_PATH"] = std::filesystem::path(QUELBAR_RECEIVER_LV2_BUNDLE).parent_path().string();
    background_process_t jalv({"/usr/bin/jalv.gtk3", "-s", "-l", state, "urn:quelbar:lv2:receiver"}, env);
    expect_the_tone(tone_heard_on("QUELBAR Receiver:audio_out_1", "QUELBAR Receiver:audio_out_2", jalv), jalv);
}

TEST_F(standalone_transmitter_test, started_with_a_name_it_sends_what_its_jack_input_carries)
{
    skip_without_jack_or_display();
    ASSERT_NO_FATAL_FAILURE(start_jack());
    const std::string name = tool_runner_t::unique_name("from jack");
    background_process_t app({QUELBAR_TRANSMITTER_APP, "--jack", "--name", name}, environment());
    ASSERT_TRUE(wait_until([&] { return port_listed("QUELBAR Transmitter:in_2"); }, 30s)) << app.output();
    // The test's tone on the app's inputs, beside the dummy card's silent capture ports.
    m_tone = std::make_unique<background_process_t>(
        std::vector<std::string>{QUELBAR_JACK_TONE_CLIENT, "QUELBAR Transmitter:in_1", "QUELBAR Transmitter:in_2"},
        environment());
    ASSERT_TRUE(m_tone->wait_for_line("playing", 30s)) << m_tone->output();

    // Takes of the stream until one carries the tone: the app finds its name and starts
    // sending a moment after it starts.
    const std::string wav = m_tool.home() / "sent.wav";
    json source, heard;
    wait_until(
        [&] {
            const auto received =
                m_tool.run({"receive", "(" + name + ")", "--wait", "45", "--seconds", "3", "--wav", wav, "--json"});
            source = json::parse(received.out, nullptr, false);
            return received.exit_code == 0 && source.is_object() && carries_the_tone(wav, heard);
        },
        90s);
    ASSERT_TRUE(source.is_object() && source.contains("source")) << source << app.output();
    RecordProperty("received", source.dump());
    EXPECT_NE(source["source"].get<std::string>().find("(" + name + ")"), std::string::npos) << source;
    EXPECT_EQ(source["channels"], 2) << source;
    EXPECT_EQ(source["lost_samples"], 0) << source;
    expect_the_tone(heard, app);
    // Sent on the app's own clock, as it came in: every burst where the gate put it.
    for (const auto& channel : heard["channels"])
    {
        EXPECT_EQ(channel["dropouts"], 0) << channel;
        EXPECT_EQ(channel["misplaced_samples"], 0) << channel;
    }
}
} // namespace
