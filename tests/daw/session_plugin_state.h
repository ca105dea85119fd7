#pragma once

// The saved state of a track's plug-in inside an Ardour session file: Ardour keeps a VST3
// plug-in's state as a Base64 chunk in the VST3 preset layout, whose component part is
// the plug-ins' own saved state (8 bytes of length, then JSON).
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// The state of the plug-in on the track, or none when the session holds none.
std::optional<nlohmann::json> plugin_state_in_session(const std::string& session_xml, const std::string& track);

// The session with the state of the plug-in on the track replaced; unchanged when the
// track has no plug-in state.
std::string with_plugin_state_in_session(const std::string& session_xml, const std::string& track,
                                         const nlohmann::json& state);
