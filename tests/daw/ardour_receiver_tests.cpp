// A Receiver on a track of an Ardour session, its source named in the session file as
// a user's saved session would: it plays a `quelbar send` source, Ardour records what it
// plays, and saving stores the source's full name. Ardour's dummy clock runs slow against
// the sender's, so the Receiver converts all the while.
#include "daw/session_steps.h"

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>

namespace
{
using json = nlohmann::json;
using std::chrono::seconds;

// The recording's files, one per channel, as Ardour writes them for the track.
std::vector<std::string> recordings_of(const std::string& session_folder, const std::string& track)
{
    std::vector<std::string> files;
    for (const auto& file : std::filesystem::recursive_directory_iterator(session_folder + "/interchange"))
        if (file.path().extension() == ".wav" && file.path().filename().string().rfind(track, 0) == 0)
            files.push_back(file.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// How many ppm the session's clock ran fast (negative: slow) against this machine's,
// from the "recorded samples=S microseconds=U" line of a recording.
std::optional<double> clock_ppm(const std::string& recorded, double rate)
{
    std::smatch m;
    if (!std::regex_search(recorded, m, std::regex(R"(recorded samples=(\d+) microseconds=(\d+))")))
        return std::nullopt;
    return (std::stod(m[1]) / (std::stod(m[2]) * 1e-6) / rate - 1.0) * 1e6;
}

// The tool's analysis of one channel's take, on Ardour's clock (a "receiver run" naming
// its rate): the recording holds the sender's samples at that clock's pace.
json analyzed_take(const tool_runner_t& tool, const std::string& take, const std::string& clock, double tone,
                   double gate, double level)
{
    const auto analyzed = tool.run({"analyze", take, "--tone", std::to_string(tone), "--gate", std::to_string(gate),
                                    "--level", std::to_string(level), "--receiver-run", clock, "--json"});
    const json a = json::parse(analyzed.out, nullptr, false);
    return a.is_object() ? a : json{{"error", analyzed.err}, {"take", take}};
}

TEST_F(ardour_test, a_receiver_named_in_the_session_file_plays_a_sent_source_that_ardour_records_intact)
{
    const std::string source = tool_runner_t::unique_name("to ardour");
    const double tone = 1000, gate = 0.5, level = -12;
    background_process_t sender(
        m_ardour.tool().command({"send", "--name", source, "--seconds", "140", "--tone", std::to_string(tone), "--gate",
                                 std::to_string(gate), "--level", std::to_string(level)}),
        m_ardour.tool().environment());

    // The Receiver's output feeds a second track, which records it.
    const auto created = m_ardour.create_session("receiver", {{"Rx", "QUELBAR Receiver", "none"}, {"Take", "-", "Rx"}});
    ASSERT_EQ(created.exit_code, 0) << created.out << created.err;
    ASSERT_TRUE(name_plugin_in_saved_session(m_ardour, "receiver", "Rx", source));

    rolling_session_t session(m_ardour, "receiver");
    ASSERT_TRUE(session.wait_until_playing({"Rx"})) << session.output();

    // The Receiver plays the stream as it comes until its delay drifts out of its dead band,
    // then converts at a ratio that follows Ardour's clock: takes until one is at that
    // clock's pace, and not one dropout on the way.
    json settled;
    std::set<std::string> earlier;
    const auto give_up = std::chrono::steady_clock::now() + seconds(90);
    while (settled.is_null() && std::chrono::steady_clock::now() < give_up)
    {
        const auto recorded = session.command("record Take 6");
        ASSERT_TRUE(recorded) << session.output();
        const auto ppm = clock_ppm(*recorded, 48000);
        ASSERT_TRUE(ppm) << *recorded;
        const std::string clock = m_ardour.tool().home().write("ardour_clock.json", json{{"clock_ppm", *ppm}}.dump());
        std::vector<json> channels;
        for (const auto& take : recordings_of(m_ardour.session_folder("receiver"), "Take"))
            if (earlier.insert(take).second)
                channels.push_back(analyzed_take(m_ardour.tool(), take, clock, tone, gate, level));
        ASSERT_EQ(channels.size(), 2u); // one file per channel
        for (const auto& a : channels)
        {
            ASSERT_TRUE(a.contains("channels")) << a;
            EXPECT_GE(a["channels"][0]["bursts"].get<int>(), 3) << a;
            EXPECT_EQ(a["channels"][0]["dropouts"], 0) << a << "\nArdour's clock: " << *ppm << " ppm";
            EXPECT_NEAR(a["channels"][0]["peak_dbfs"].get<double>(), level, 0.5) << a;
        }
        if (channels[0]["intact"] == true && channels[1]["intact"] == true)
            settled = channels[0];
        // In the test report: how far Ardour's clock was off, take by take.
        RecordProperty("take_" + std::to_string(earlier.size() / 2) + "_clock_ppm", std::to_string(*ppm));
    }
    ASSERT_FALSE(settled.is_null()) << "no take at the pace of Ardour's clock within 90 s";
    EXPECT_NEAR(settled["channels"][0]["frequency"].get<double>(), tone, tone * 0.005) << settled;
    RecordProperty("settled_take", settled.dump());

    // The short name the session gave became the full name of the source found.
    const auto saved = saved_plugin_state(session, m_ardour, "receiver", "Rx");
    ASSERT_TRUE(saved);
    const std::string full = saved->value("dev_name", "");
    EXPECT_NE(full, source);
    EXPECT_NE(full.find("(" + source + ")"), std::string::npos) << *saved;
}

} // namespace
