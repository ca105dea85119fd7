// list, send and receive against the built runtime on loopback.
#include "tools/tool_support.h"

#include "support/wait_until.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

namespace
{
using json = nlohmann::json;

// The entry of a listing whose name contains `part`, or null.
json find_listed(const std::string& listing_line, const std::string& part)
{
    // Parsing with exceptions off turns text that is not JSON into a discarded value. That is no
    // array, so it falls through to the null result instead of throwing inside a polling loop.
    const json list = json::parse(listing_line, nullptr, false);
    if (list.is_array())
        for (const auto& source : list)
            if (source["name"].get<std::string>().find(part) != std::string::npos)
                return source;
    return nullptr;
}

// Every process a test starts goes through the one m_tool, so the sender, the lister and the
// receiver share the same runtime, loopback interface and settings folder. GoogleTest builds a new
// fixture for each test, so that folder is not carried over to the next.
class tool_network_test : public ::testing::Test
{
protected:
    // Sends in the background until the test ends.
    std::unique_ptr<background_process_t> send(const std::string& name, std::vector<std::string> extra)
    {
        // The 30 s must outlast the wait in listed(), up to about 20 s, plus whatever the test
        // does with the stream afterwards.
        std::vector<std::string> args{"send", "--name", name, "--seconds", "30"};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<background_process_t>(m_tool.command(args), m_tool.environment());
    }
    // Lists until the source shows up (a source probes in well under a second).
    json listed(const std::string& name)
    {
        // Starts as null and is overwritten by each pass. After a timeout the caller gets null,
        // which is why the tests assert on the result before using it.
        json found;
        wait_until(
            [&] {
                const auto r = m_tool.run({"list", "--once", "--json", "--seconds", "3"});
                found = find_listed(r.out, name);
                return !found.is_null();
            },
            std::chrono::seconds(20));
        return found;
    }

    // Outlives the background processes, which are locals of the test bodies and are destroyed
    // before the fixture.
    tool_runner_t m_tool;
};

TEST_F(tool_network_test, list_shows_a_sender_with_the_format_it_sends)
{
    const std::string name = tool_runner_t::unique_name("list");
    auto sender = send(name, {"--rate", "44100", "--channels", "3", "--frame", "1024"});
    // The parentheses make this a match on the whole name: "(tooltest list 123)" is not found in
    // an entry for "tooltest list 1234", which the bare name would match.
    const json source = listed("(" + name + ")");
    ASSERT_FALSE(source.is_null()) << sender->output();
    // Three channels at 44100 Hz differ from the 2 and 48000 that a sender without these options
    // reports in the receive test, so defaults cannot pass here.
    EXPECT_EQ(source["channels"], 3);
    EXPECT_EQ(source["sample_rate"], 44100);
    EXPECT_EQ(source["frame_size"], 1024);
    // rfind with position 0 is a starts-with test. The port after the colon is left open.
    EXPECT_EQ(source["url"].get<std::string>().rfind("tcp://127.0.0.1:", 0), 0u) << source;

    const auto table = m_tool.run({"list", "--once"});
    EXPECT_EQ(table.exit_code, 0) << table.err;
    EXPECT_NE(table.out.find("CHANNELS SAMPLE RATE FRAME SIZE"), std::string::npos) << table.out;
}

TEST_F(tool_network_test, list_follows_a_source_that_comes_and_goes)
{
    const std::string name = tool_runner_t::unique_name("comes and goes");
    // Discovery probes every source in turn, and silent sources of other tests running
    // at the same time can hold up a pass for seconds: the watcher watches long enough.
    background_process_t watcher(m_tool.command({"list", "--json", "--seconds", "40"}), m_tool.environment());
    // A short-lived sender: listed while it runs, gone (its goodbye) once it ends.
    const auto sent = m_tool.run({"send", "--name", name, "--seconds", "4"});
    // run() returns only once the sender has ended, so its whole life falls after the watcher was
    // started.
    ASSERT_EQ(sent.exit_code, 0) << sent.err;
    EXPECT_NE(sent.out.find("sent "), std::string::npos) << sent.out;

    bool appeared = false, left_again = false;
    // Each poll reads the watcher's whole output again, so both flags restart from false. Listings
    // of absent, present, absent end with left_again true; a further listing with the source
    // present would turn it false again.
    wait_until(
        [&] {
            std::istringstream lines(watcher.output());
            appeared = left_again = false;
            for (std::string line; std::getline(lines, line);)
            {
                const bool present = !find_listed(line, "(" + name + ")").is_null();
                left_again = appeared && !present;
                appeared = appeared || present;
            }
            return left_again;
        },
        std::chrono::seconds(40));
    EXPECT_TRUE(appeared) << watcher.output();
    EXPECT_TRUE(left_again) << watcher.output();
}

TEST_F(tool_network_test, receive_reports_format_frames_and_no_loss_and_writes_what_was_sent)
{
    const std::string name = tool_runner_t::unique_name("receive");
    auto sender = send(name, {"--tone", "440", "--gate", "0.25", "--level", "-12", "--frame", "512"});
    ASSERT_FALSE(listed("(" + name + ")").is_null()) << sender->output();

    const std::string wav = m_tool.home() / "received.wav";
    const auto received = m_tool.run({"receive", name, "--seconds", "2", "--wav", wav, "--json"});
    ASSERT_EQ(received.exit_code, 0) << received.err;
    const json report = json::parse(received.out);
    EXPECT_NE(report["source"].get<std::string>().find("(" + name + ")"), std::string::npos);
    EXPECT_EQ(report["channels"], 2);
    EXPECT_EQ(report["sample_rate"], 48000);
    EXPECT_EQ(report["frame_size"], 512);
    EXPECT_GT(report["frames"].get<int>(), 100); // 2 s of 512-sample frames is 187
    EXPECT_EQ(report["lost_samples"], 0);
    EXPECT_EQ(report["wav"], wav);
    EXPECT_NEAR(report["peak_dbfs"][0].get<double>(), -12.0, 0.05);

    // What was written is the gated tone, every burst on its grid.
    const auto analyzed = m_tool.run({"analyze", wav, "--tone", "440", "--gate", "0.25", "--level", "-12", "--json"});
    EXPECT_EQ(analyzed.exit_code, 0) << analyzed.out << analyzed.err;
    const json a = json::parse(analyzed.out);
    EXPECT_EQ(a["channels"][1]["misplaced_samples"], 0);
    EXPECT_NEAR(a["channels"][1]["frequency"].get<double>(), 440.0, 0.5);
}

TEST_F(tool_network_test, receive_of_a_missing_source_exits_1_and_lists_what_it_saw)
{
    const std::string name = tool_runner_t::unique_name("present");
    auto sender = send(name, {});
    ASSERT_FALSE(listed("(" + name + ")").is_null()) << sender->output();

    const auto result = m_tool.run({"receive", "no such source anywhere", "--wait", "2", "--seconds", "1"});
    EXPECT_EQ(result.exit_code, 1);
    // The expected text stops where the list of sources begins, since other tests' senders may be
    // in it. This test's own sender is looked for separately.
    EXPECT_NE(result.err.find("quelbar receive: no source whose name contains 'no such source anywhere' appeared "
                              "within 2 s (sources seen: "),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find(name), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
}

TEST_F(tool_network_test, list_without_sources_of_ours_still_exits_0)
{
    const auto result = m_tool.run({"list", "--once", "--seconds", "1", "--json"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // Only the shape is checked, not emptiness: sources of tests running at the same time may be
    // listed.
    EXPECT_TRUE(json::parse(result.out).is_array()) << result.out;
}
} // namespace
