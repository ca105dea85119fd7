#pragma once

// Steps the Ardour tests share: what a plug-in saved in the session, the host's value of
// a gain, and what the tool hears of a source.
#include "daw/ardour_host.h"
#include "daw/session_lv2_state.h"
#include "daw/session_plugin_state.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <optional>
#include <string>

// The state of the plug-in on the track as the saved session holds it, in either format:
// a VST3's inside the session file, an LV2's in a file of the session folder.
inline std::optional<nlohmann::json>
plugin_state_in_saved_session(const ardour_host_t& ardour, const std::string& session_name, const std::string& track)
{
    if (auto state = plugin_state_in_session(read_whole_file(ardour.session_file(session_name)), track))
        return state;
    return lv2_plugin_state_in_session(ardour.session_folder(session_name), session_name, track);
}

// Names the plug-in on a track of a closed session the way a user's saved session does:
// by the name in its saved state.
inline bool name_plugin_in_saved_session(const ardour_host_t& ardour, const std::string& session_name,
                                         const std::string& track, const std::string& name)
{
    auto state = plugin_state_in_saved_session(ardour, session_name, track);
    if (!state || !state->is_object())
        return false;
    (*state)["dev_name"] = name;
    const std::string file = ardour.session_file(session_name), xml = read_whole_file(file);
    if (!plugin_state_in_session(xml, track))
        return set_lv2_plugin_state_in_session(ardour.session_folder(session_name), session_name, track, *state);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << with_plugin_state_in_session(xml, track, *state);
    return plugin_state_in_session(read_whole_file(file), track) == state;
}

// The plug-in's state on the track, as Ardour saves it now.
inline std::optional<nlohmann::json> saved_plugin_state(rolling_session_t& session, const ardour_host_t& ardour,
                                                        const std::string& session_name, const std::string& track)
{
    if (!session.command("save"))
        return std::nullopt;
    return plugin_state_in_saved_session(ardour, session_name, track);
}

// The Gain parameter's value as the host sets it (0..1 across the plug-in's range),
// for a gain in dB; the range is the plug-in's own, as the tool's host reads it.
inline double gain_parameter_value(const tool_runner_t& tool, double db)
{
    const auto info = tool.run({"host", "info", QUELBAR_TRANSMITTER_BUNDLE});
    const auto parameters = nlohmann::json::parse(info.out, nullptr, false);
    for (const auto& p : parameters.value("parameters", nlohmann::json::array()))
        if (p.value("id", "") == "gain")
        {
            const double low = std::stod(p["text_at_0"].get<std::string>());
            const double high = std::stod(p["text_at_1"].get<std::string>());
            return (db - low) / (high - low);
        }
    ADD_FAILURE() << "no gain parameter in " << info.out << info.err;
    return 0.0;
}

// What the tool receives from the instance of that name in `seconds`, as its JSON report;
// on failure an object with the tool's "error" instead. Full names end in the instance's
// name in brackets, and the tool takes any source whose name contains what it is given.
inline nlohmann::json received_from(const tool_runner_t& tool, const std::string& name, double seconds,
                                    const std::vector<std::string>& extra = {})
{
    std::vector<std::string> args{"receive",   "(" + name + ")",        "--wait", "45",
                                  "--seconds", std::to_string(seconds), "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto received = tool.run(args);
    const auto report = nlohmann::json::parse(received.out, nullptr, false);
    if (received.exit_code != 0 || !report.is_object())
        return {{"error", received.err}, {"exit_code", received.exit_code}};
    return report;
}
