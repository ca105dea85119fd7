#pragma once

// The saved state of a track's LV2 plug-in in an Ardour session: Ardour keeps it in a
// Turtle file of the session's plugins folder (plugins/<processor id>/<state dir>/state.ttl),
// where the framework's wrapper stores the plug-ins' own saved state (8 bytes of length,
// then JSON) as one string, in the framework's own Base64.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// The state of the LV2 plug-in on the track, or none when the session holds none.
std::optional<nlohmann::json> lv2_plugin_state_in_session(const std::string& session_folder,
                                                          const std::string& session_name, const std::string& track);

// Replaces the state of the LV2 plug-in on the track in the closed session; false when
// the track has no LV2 plug-in state.
bool set_lv2_plugin_state_in_session(const std::string& session_folder, const std::string& session_name,
                                     const std::string& track, const nlohmann::json& state);
