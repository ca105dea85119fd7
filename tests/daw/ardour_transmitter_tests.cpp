// The Transmitter on a track of an Ardour session playing the dummy backend's sine: the
// network gets the track's signal, the gain and mute Ardour sets act on it, and every
// instance has a name of its own. Ardour's dummy clock runs slow against this machine's.
#include "daw/session_steps.h"

#include "support/wait_until.h"
#include "tools/recording_checks.h"

namespace
{
using json = nlohmann::json;
using std::chrono::seconds;

class ardour_transmitter_test : public ardour_test
{
protected:
    // A session of Transmitter tracks on the sine, rolling once every track plays.
    std::unique_ptr<rolling_session_t> roll_transmitters(const std::vector<std::string>& tracks,
                                                         const std::string& plugin = "QUELBAR Transmitter")
    {
        std::vector<track_layout_t> layout;
        for (const auto& t : tracks)
            layout.push_back({t, plugin, "sine"});
        const auto created = m_ardour.create_session("transmitters", layout);
        EXPECT_EQ(created.exit_code, 0) << created.out << created.err;
        auto session = std::make_unique<rolling_session_t>(m_ardour, "transmitters");
        EXPECT_TRUE(session->wait_until_playing(tracks)) << session->output();
        return session;
    }

    std::string name_of(rolling_session_t& session, const std::string& track)
    {
        const auto state = saved_plugin_state(session, m_ardour, "transmitters", track);
        return state ? state->value("dev_name", "") : "";
    }
};

// A full source name ends in the instance's name in brackets.
bool names(const json& source, const std::string& name)
{
    const std::string full = source.value("name", "");
    return full.size() > name.size() + 2 &&
           full.compare(full.size() - name.size() - 2, std::string::npos, "(" + name + ")") == 0;
}

// The same in either format Ardour loads the plug-in in.
class ardour_transmitter_format_test : public ardour_transmitter_test, public ::testing::WithParamInterface<const char*>
{};

TEST_P(ardour_transmitter_format_test, the_network_gets_the_tracks_signal_at_its_level_without_a_gap)
{
    auto session = roll_transmitters({"Tx"}, GetParam());
    const double level = session->report()["Tx"]["peak_dbfs"];
    const std::string name = name_of(*session, "Tx");
    ASSERT_FALSE(name.empty()) << session->output();

    // Checked from the moment the tool hears the track's level: right after the session
    // starts, the stream may still carry a gap of a couple of periods (once seen: 8192
    // samples with 4096-sample periods), which is not the steady state checked here.
    json heard;
    ASSERT_TRUE(wait_until(
        [&] {
            heard = received_from(m_ardour.tool(), name, 1);
            return !heard.contains("error") && heard["peak_dbfs"][0].get<double>() == level;
        },
        seconds(30)))
        << heard;
    const std::string wav = m_ardour.tool().home() / "heard.wav";
    heard = received_from(m_ardour.tool(), name, 10, {"--wav", wav});
    RecordProperty("heard", heard.dump());
    ASSERT_FALSE(heard.contains("error")) << heard << session->output();
    EXPECT_EQ(heard["channels"], 2);
    EXPECT_EQ(heard["sample_rate"], 48000);
    EXPECT_EQ(heard["lost_samples"], 0) << heard;
    for (const auto& peak : heard["peak_dbfs"])
        EXPECT_NEAR(peak.get<double>(), level, 0.05) << heard;
    // The sine never pauses: a Transmitter on a slow clock that sent by this machine's
    // clock would run dry and fill a frame with silence every few seconds.
    int rate = 0;
    for (const auto& channel : channels_of(wav, rate))
    {
        EXPECT_GT(channel.size(), 8u * 48000);
        EXPECT_LE(longest_inner_silence(channel), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(formats, ardour_transmitter_format_test,
                         ::testing::Values("QUELBAR Transmitter", "lv2:urn:quelbar:lv2:transmitter"),
                         [](const auto& info) { return info.index == 0 ? "VST3" : "LV2"; });

TEST_F(ardour_transmitter_test, gain_and_mute_set_by_ardour_act_on_the_stream)
{
    auto session = roll_transmitters({"Tx"});
    const double level = session->report()["Tx"]["peak_dbfs"];
    const std::string name = name_of(*session, "Tx");
    ASSERT_FALSE(name.empty()) << session->output();

    struct setting_t
    {
        const char* what;
        double gain_db;
        bool muted;
    };
    const setting_t settings[] = {{"cut by 6 dB", -6.0, false},
                                  {"raised by 3 dB", 3.0, false},
                                  {"muted", 3.0, true},
                                  {"unmuted at unity", 0.0, false}};
    for (const auto& s : settings)
    {
        SCOPED_TRACE(s.what);
        const double gain = gain_parameter_value(m_ardour.tool(), s.gain_db);
        ASSERT_TRUE(session->command("param Tx 0 " + std::to_string(gain))) << session->output();
        ASSERT_TRUE(session->command("param Tx 1 " + std::string(s.muted ? "1" : "0"))) << session->output();
        auto held = session->report()["Tx"];
        EXPECT_NEAR(held["Gain"], gain, 1e-5); // as Ardour prints it
        EXPECT_EQ(held["Mute"], s.muted ? 1.0 : 0.0);

        // What is already on its way was sent before the change: listen until it is heard.
        json heard;
        const auto as_set = [&](const json& peak) {
            return s.muted ? peak.get<double>() <= -200 : std::fabs(peak.get<double>() - (level + s.gain_db)) < 0.05;
        };
        EXPECT_TRUE(wait_until(
            [&] {
                heard = received_from(m_ardour.tool(), name, 1);
                return !heard.contains("error") && as_set(heard["peak_dbfs"][0]) && as_set(heard["peak_dbfs"][1]);
            },
            seconds(30)))
            << heard;
        EXPECT_EQ(heard["lost_samples"], 0) << heard;
    }
}

TEST_F(ardour_transmitter_test, two_instances_publish_distinct_names)
{
    auto session = roll_transmitters({"Tx1", "Tx2"});
    const std::string first = name_of(*session, "Tx1"), second = name_of(*session, "Tx2");
    ASSERT_FALSE(first.empty()) << session->output();
    EXPECT_NE(first, second);

    json sources;
    EXPECT_TRUE(wait_until(
        [&] {
            const auto listed = m_ardour.tool().run({"list", "--seconds", "5", "--json"});
            sources = json::parse(listed.out, nullptr, false);
            int found = 0;
            for (const auto& source : sources.is_array() ? sources : json::array())
                found += names(source, first) + names(source, second);
            return found == 2;
        },
        seconds(40)))
        << first << " / " << second << " not both in " << sources;
}

} // namespace
