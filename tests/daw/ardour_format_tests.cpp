// A session moves between plug-in formats: the state a VST3 Receiver saved in Ardour,
// given to an LV2 Receiver of the same session, connects it to the same source, and
// both save the same JSON.
#include "daw/session_steps.h"

namespace
{
TEST_F(ardour_test, a_vst3_receivers_state_restores_the_same_source_in_an_lv2_receiver)
{
    const std::string source = tool_runner_t::unique_name("formats");
    background_process_t sender(m_ardour.tool().command({"send", "--name", source, "--seconds", "140"}),
                                m_ardour.tool().environment());
    const auto created = m_ardour.create_session(
        "formats", {{"Vst", "QUELBAR Receiver", "none"}, {"Lv", "lv2:urn:quelbar:lv2:receiver", "none"}});
    ASSERT_EQ(created.exit_code, 0) << created.out << created.err;
    const std::string folder = m_ardour.session_folder("formats");
    ASSERT_TRUE(name_plugin_in_saved_session(m_ardour, "formats", "Vst", source));
    const auto vst3_state = plugin_state_in_session(read_whole_file(m_ardour.session_file("formats")), "Vst");
    ASSERT_TRUE(vst3_state);
    ASSERT_TRUE(set_lv2_plugin_state_in_session(folder, "formats", "Lv", *vst3_state));

    rolling_session_t session(m_ardour, "formats");
    ASSERT_TRUE(session.wait_until_playing({"Vst", "Lv"})) << session.output();

    const auto saved_vst3 = saved_plugin_state(session, m_ardour, "formats", "Vst");
    const auto saved_lv2 = lv2_plugin_state_in_session(folder, "formats", "Lv");
    ASSERT_TRUE(saved_vst3);
    ASSERT_TRUE(saved_lv2);
    EXPECT_NE(saved_vst3->value("dev_name", "").find("(" + source + ")"), std::string::npos) << *saved_vst3;
    EXPECT_EQ(*saved_lv2, *saved_vst3);
}
} // namespace
