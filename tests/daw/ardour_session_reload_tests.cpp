// An Ardour session with both plug-ins saved, closed and loaded again in a new Ardour:
// every parameter and every name comes back.
#include "daw/session_steps.h"

#include "support/wait_until.h"

#include <cmath>

namespace
{
using json = nlohmann::json;
using std::chrono::seconds;

TEST_F(ardour_test, a_reloaded_session_restores_every_parameter_and_name)
{
    const std::string source = tool_runner_t::unique_name("reload");
    background_process_t sender(m_ardour.tool().command({"send", "--name", source, "--seconds", "140"}),
                                m_ardour.tool().environment());
    const auto created =
        m_ardour.create_session("reload", {{"Tx", "QUELBAR Transmitter", "sine"}, {"Rx", "QUELBAR Receiver", "none"}});
    ASSERT_EQ(created.exit_code, 0) << created.out << created.err;
    ASSERT_TRUE(name_plugin_in_saved_session(m_ardour.session_file("reload"), "Rx", source));

    // Every parameter away from its default; the gains in dB as the plug-ins save them.
    struct setting_t
    {
        const char* track;
        int parameter;
        double value;
    };
    const double tx_gain_db = -7.5, rx_gain_db = 4.5;
    const setting_t settings[] = {{"Tx", 0, gain_parameter_value(m_ardour.tool(), tx_gain_db)},
                                  {"Tx", 1, 1.0},
                                  {"Rx", 0, gain_parameter_value(m_ardour.tool(), rx_gain_db)},
                                  {"Rx", 1, 1.0}};
    // A rolling plug-in takes a change from the host with its next block of audio, so a
    // save may come before it: the saved state counts once it holds every setting.
    const auto holds_settings = [&](const json& state, double gain_db) {
        return std::fabs(state.value("volume", 0.0) - gain_db) < 0.01 && state.value("is_muted", false);
    };
    json saved;
    {
        rolling_session_t first(m_ardour, "reload");
        for (const auto& s : settings)
            ASSERT_TRUE(first.command("param " + std::string(s.track) + " " + std::to_string(s.parameter) + " " +
                                      std::to_string(s.value)))
                << first.output();
        // Saved once the Receiver has found its source and holds its full name.
        ASSERT_TRUE(wait_until(
            [&] {
                const auto tx = saved_plugin_state(first, m_ardour, "reload", "Tx");
                const auto rx = plugin_state_in_session(read_whole_file(m_ardour.session_file("reload")), "Rx");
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
    auto report = second.report();
    for (const auto& s : settings)
        EXPECT_NEAR(report[s.track][s.parameter == 0 ? "Gain" : "Mute"], s.value, 1e-5)
            << s.track << " parameter " << s.parameter << "\n" << second.output();
    // Saved again by the new instances: the same states, names included.
    EXPECT_EQ(saved_plugin_state(second, m_ardour, "reload", "Tx"), saved["Tx"]);
    EXPECT_EQ(plugin_state_in_session(read_whole_file(m_ardour.session_file("reload")), "Rx"), saved["Rx"]);

    // The Transmitter is on the network under its restored name.
    const std::string name = saved["Tx"]["dev_name"];
    const json heard = received_from(m_ardour.tool(), name, 1);
    ASSERT_FALSE(heard.contains("error")) << heard << "\n" << second.output();
    EXPECT_NE(heard["source"].get<std::string>().find("(" + name + ")"), std::string::npos) << heard;
}

} // namespace
