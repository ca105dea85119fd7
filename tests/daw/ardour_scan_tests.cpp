// Ardour finds the built bundles: its scanner accepts each as a stereo effect, and each
// loads onto a track of a session.
#include "daw/ardour_host.h"

#include <algorithm>

namespace
{
const char* const k_plugins[] = {"QUELBAR Transmitter", "QUELBAR Transmitter Lite", "QUELBAR Receiver"};

TEST_F(ardour_test, the_scanner_accepts_every_bundle_with_two_inputs_and_two_outputs)
{
    const auto cache = m_ardour.scan_cache();
    for (const std::string plugin : k_plugins)
    {
        SCOPED_TRACE(plugin);
        const auto entry = std::find_if(cache.begin(), cache.end(), [&](const std::string& text) {
            return text.find("<VST3Info ") != std::string::npos &&
                   text.find(" name=\"" + plugin + "\"") != std::string::npos;
        });
        ASSERT_NE(entry, cache.end()) << cache.size() << " cache entries";
        EXPECT_NE(entry->find(" n_inputs=\"2\" n_outputs=\"2\""), std::string::npos) << *entry;
    }
}

TEST_F(ardour_test, every_scanned_plugin_loads_onto_a_track)
{
    std::vector<track_layout_t> tracks;
    // The size before the push numbers the tracks Track1 to Track3, single words as the layout
    // requires.
    for (const std::string plugin : k_plugins)
        tracks.push_back({"Track" + std::to_string(tracks.size() + 1), plugin, "sine"});
    const auto created = m_ardour.create_session("all", tracks);
    ASSERT_EQ(created.exit_code, 0) << created.out << created.err;
    ASSERT_NE(created.out.find("created"), std::string::npos) << created.out << created.err;

    const std::string session = read_whole_file(m_ardour.session_file("all"));
    // Looks in the saved file for name and active state side by side, so a plug-in that is listed
    // but inactive fails. Not fatal, so each missing plug-in is reported.
    for (const std::string plugin : k_plugins)
        EXPECT_NE(session.find(" name=\"" + plugin + "\" active=\"1\""), std::string::npos) << plugin;
}

TEST_F(ardour_test, every_lv2_plugin_loads_onto_a_track_by_its_uri)
{
    const std::pair<const char*, const char*> lv2_plugins[] = {
        {"urn:quelbar:lv2:transmitter", "QUELBAR Transmitter"},
        {"urn:quelbar:lv2:transmitter-lite", "QUELBAR Transmitter Lite"},
        {"urn:quelbar:lv2:receiver", "QUELBAR Receiver"}};
    std::vector<track_layout_t> tracks;
    for (const auto& [uri, name] : lv2_plugins)
        tracks.push_back({"Track" + std::to_string(tracks.size() + 1), std::string("lv2:") + uri, "sine"});
    const auto created = m_ardour.create_session("all_lv2", tracks);
    ASSERT_EQ(created.exit_code, 0) << created.out << created.err;
    ASSERT_NE(created.out.find("created"), std::string::npos) << created.out << created.err;

    const std::string session = read_whole_file(m_ardour.session_file("all_lv2"));
    for (const auto& [uri, name] : lv2_plugins)
    {
        EXPECT_NE(session.find(" name=\"" + std::string(name) + "\" active=\"1\""), std::string::npos) << name;
        EXPECT_NE(session.find("type=\"lv2\" unique-id=\"" + std::string(uri) + "\""), std::string::npos) << session;
    }
}

} // namespace
