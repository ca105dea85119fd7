// The standalone Receiver app as a stage machine runs it: on JACK (the dummy backend,
// a server of the test's own), started with a source's name, under the virtual display.
#include "support/wait_until.h"
#include "tools/tool_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

class standalone_receiver_test : public ::testing::Test
{
protected:
    std::map<std::string, std::string> environment() const
    {
        auto env = m_tool.environment();
        env["HOME"] = m_tool.home() / "home";
        env["JACK_DEFAULT_SERVER"] = m_server;
        env["JACK_NO_AUDIO_RESERVATION"] = "1";
        env.erase("DISPLAY");  // the app's window goes on the test's virtual display
        return env;
    }
    bool port_listed(const std::string& port) const
    {
        const auto listed = run_child_process({"/usr/bin/jack_lsp"}, environment(), 10s);
        return listed.out.find(port + "\n") != std::string::npos;
    }

    tool_runner_t m_tool;
    const std::string m_server = "quelbar-test-" + std::to_string(getpid());
};

TEST_F(standalone_receiver_test, started_with_a_sources_name_it_plays_the_tone_out_of_its_jack_ports)
{
    if (!jack_tools_installed())
        GTEST_SKIP() << "jackd2 or jack-capture is not installed (scripts/setup.sh installs them)";
    if (getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display (run under xvfb-run)";

    background_process_t jack({"/usr/bin/jackd", "-n", m_server, "-d", "dummy", "-r", "48000", "-p", "512"},
                              environment());
    ASSERT_TRUE(wait_until([&] { return port_listed("system:playback_1"); }, 30s)) << jack.output();

    const std::string name = tool_runner_t::unique_name("standalone");
    background_process_t sender(m_tool.command({"send", "--name", name, "--seconds", "90", "--gate", "0.5"}),
                                m_tool.environment());
    background_process_t app({QUELBAR_RECEIVER_APP, "--jack", "--name", name}, environment());
    ASSERT_TRUE(wait_until([&] { return port_listed("QUELBAR Receiver:out_2"); }, 30s)) << app.output();

    // Discovery takes a moment: record short takes until one carries the tone.
    const std::string wav = m_tool.home() / "played.wav";
    json last;
    const bool heard = wait_until(
        [&] {
            const auto captured = run_child_process({"/usr/bin/jack_capture", "-d", "3", "-s", "-p",
                                                     "QUELBAR Receiver:out_1", "-p", "QUELBAR Receiver:out_2", "-fn",
                                                     wav},
                                                    environment(), 30s);
            if (captured.exit_code != 0)
                return false;
            const auto analyzed = m_tool.run({"analyze", wav, "--gate", "0.5", "--level", "-6", "--json"});
            last = json::parse(analyzed.out, nullptr, false);
            if (last.is_discarded() || !last.contains("channels"))
                return false;
            for (const auto& channel : last["channels"])
                if (channel["bursts"].get<int>() < 2)
                    return false;
            return true;
        },
        90s);
    ASSERT_TRUE(heard) << last << app.output();
    for (const auto& channel : last["channels"])
    {
        EXPECT_NEAR(channel["frequency"].get<double>(), 1000.0, 1.0) << channel;
        EXPECT_NEAR(channel["peak_dbfs"].get<double>(), -6.02, 0.1) << channel;
    }
}
} // namespace
