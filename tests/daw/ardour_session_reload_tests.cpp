// An Ardour session with both plug-ins saved, closed and loaded again in a new Ardour:
// every parameter and every name comes back, in either format the session holds them in.
#include "daw/session_steps.h"

#include "support/wait_until.h"

#include <cmath>

namespace
{
using json = nlohmann::json;
using std::chrono::seconds;

struct reload_case_t
{
    const char* name;
    const char* transmitter;
    const char* receiver;
    // A VST3's gain and mute are host parameters, 0..1 across their range; an LV2's are
    // properties, which Ardour holds in their own units (dB, 0 or 1).
    bool properties;
};

void PrintTo(const reload_case_t& c, std::ostream* out)
{
    *out << c.name;
}

class ardour_reload_test : public ardour_test, public ::testing::WithParamInterface<reload_case_t>
{
protected:
    struct setting_t
    {
        const char* track;
        bool gain;    // else the mute
        double value; // dB, or 1 for muted
    };

    // The command that sets it, and the key and value Ardour's report then shows.
    struct host_setting_t
    {
        std::string command;
        std::string key;
        double value;
    };
    host_setting_t as_host_sets(const setting_t& s) const
    {
        const std::string track = s.track;
        if (GetParam().properties)
        {
            const std::string key = s.gain ? "gain" : "mute";
            return {"property " + track + " " + key + " " + std::to_string(s.value), "property:" + key, s.value};
        }
        const double value = s.gain ? gain_parameter_value(m_ardour.tool(), s.value) : s.value;
        return {"param " + track + (s.gain ? " 0 " : " 1 ") + std::to_string(value), s.gain ? "Gain" : "Mute", value};
    }
};

TEST_P(ardour_reload_test, a_reloaded_session_restores_every_parameter_and_name)
{
    const std::string source = tool_runner_t::unique_name("reload");
    background_process_t sender(m_ardour.tool().command({"send", "--name", source, "--seconds", "140"}),
                                m_ardour.tool().environment());
    const auto created = m_ardour.create_session(
        "reload", {{"Tx", GetParam().transmitter, "sine"}, {"Rx", GetParam().receiver, "none"}});
    ASSERT_EQ(created.exit_code, 0) << created.out << created.err;
    ASSERT_TRUE(name_plugin_in_saved_session(m_ardour, "reload", "Rx", source));

    // Every parameter away from its default; the gains in dB as the plug-ins save them.
    const double tx_gain_db = -7.5, rx_gain_db = 4.5;
    const setting_t settings[] = {
        {"Tx", true, tx_gain_db}, {"Tx", false, 1.0}, {"Rx", true, rx_gain_db}, {"Rx", false, 1.0}};
    // A rolling plug-in takes a change from the host with its next block of audio, so a
    // save may come before it: the saved state counts once it holds every setting.
    const auto holds_settings = [&](const json& state, double gain_db) {
        return std::fabs(state.value("volume", 0.0) - gain_db) < 0.01 && state.value("is_muted", false);
    };
    json saved;
    {
        rolling_session_t first(m_ardour, "reload");
        for (const auto& s : settings)
            ASSERT_TRUE(first.command(as_host_sets(s).command)) << first.output();
        // Saved once the Receiver has found its source and holds its full name.
        ASSERT_TRUE(wait_until(
            [&] {
                const auto tx = saved_plugin_state(first, m_ardour, "reload", "Tx");
                const auto rx = plugin_state_in_saved_session(m_ardour, "reload", "Rx");
                saved = {{"Tx", tx.value_or(nullptr)}, {"Rx", rx.value_or(nullptr)}};
                return tx && rx && holds_settings(*tx, tx_gain_db) && holds_settings(*rx, rx_gain_db) &&
                       rx->value("dev_name", "") != source;
            },
            seconds(60)))
            << saved << first.output();
        ASSERT_TRUE(first.stop()) << first.output();
    }
    EXPECT_NE(saved["Rx"]["dev_name"].get<std::string>().find("(" + source + ")"), std::string::npos) << saved;

    rolling_session_t second(m_ardour, "reload");
    // Ardour 7 shows a VST3's restored parameters; its controls of an LV2's properties
    // show their defaults after a reload, whatever the plug-in restored, so for an LV2
    // what the plug-in saves and plays tells what it restored.
    auto report = second.report();
    for (const auto& s : settings)
    {
        const auto host = as_host_sets(s);
        if (!GetParam().properties)
            EXPECT_NEAR(report[s.track][host.key], host.value, 1e-5) << s.track << " " << host.key << "\n"
                                                                     << second.output();
    }
    // Saved again by the new instances: the same states, names included.
    EXPECT_EQ(saved_plugin_state(second, m_ardour, "reload", "Tx"), saved["Tx"]);
    EXPECT_EQ(plugin_state_in_saved_session(m_ardour, "reload", "Rx"), saved["Rx"]);

    // The Transmitter is on the network under its restored name.
    const std::string name = saved["Tx"]["dev_name"];
    const json heard = received_from(m_ardour.tool(), name, 1);
    ASSERT_FALSE(heard.contains("error")) << heard << "\n" << second.output();
    EXPECT_NE(heard["source"].get<std::string>().find("(" + name + ")"), std::string::npos) << heard;
    // Muted as it was saved: the track's sine does not reach the network.
    for (const auto& peak : heard["peak_dbfs"])
        EXPECT_LE(peak.get<double>(), -200) << heard;
}

INSTANTIATE_TEST_SUITE_P(formats, ardour_reload_test,
                         ::testing::Values(reload_case_t{"VST3", "QUELBAR Transmitter", "QUELBAR Receiver", false},
                                           reload_case_t{"LV2", "lv2:urn:quelbar:lv2:transmitter",
                                                         "lv2:urn:quelbar:lv2:receiver", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
