#include "daw/ardour_host.h"

#include "support/wait_until.h"

#include <csignal>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace
{
const char* const k_lua = "/usr/bin/ardour7-lua";
const char* const k_ardour_libraries = "/usr/lib/ardour7";
const std::string k_scanner = std::string(k_ardour_libraries) + "/ardour-vst3-scanner";

// Sessions end themselves after this long (the test's own time-out), should the test die
// without stopping them.
const int k_session_limit_seconds = 200;

const std::vector<std::string>& bundles()
{
    static const std::vector<std::string> all{QUELBAR_TRANSMITTER_BUNDLE, QUELBAR_TRANSMITTER_LITE_BUNDLE,
                                              QUELBAR_RECEIVER_BUNDLE};
    return all;
}
} // namespace

// The links need a fresh home: creating one that already exists throws. A bundle's path must not
// end in a slash, or filename() is empty and the link gets no name.
ardour_host_t::ardour_host_t()
{
    fs::create_directories(home() + "/.vst3");
    for (const auto& bundle : bundles())
        fs::create_directory_symlink(bundle, home() + "/.vst3/" + fs::path(bundle).filename().string());
}

bool ardour_host_t::installed()
{
    return access(k_lua, X_OK) == 0 && access(k_scanner.c_str(), X_OK) == 0;
}

std::map<std::string, std::string> ardour_host_t::environment() const
{
    auto env = m_tool.environment();
    env["HOME"] = home();
    env["XDG_CACHE_HOME"] = home() + "/.cache";
    env["XDG_DATA_HOME"] = home() + "/.local/share";
    env["XDG_CONFIG_HOME"] = home() + "/.config";
    // Ardour finds LV2 bundles on LV2_PATH alone when it is set: the built ones only.
    std::string lv2_path;
    for (const char* bundle :
         {QUELBAR_TRANSMITTER_LV2_BUNDLE, QUELBAR_TRANSMITTER_LITE_LV2_BUNDLE, QUELBAR_RECEIVER_LV2_BUNDLE})
        lv2_path += (lv2_path.empty() ? "" : ":") + fs::path(bundle).parent_path().string();
    env["LV2_PATH"] = lv2_path;
    return env;
}

process_result_t ardour_host_t::scan() const
{
    // The scanner is a program of Ardour's library folder, linked against its neighbours.
    // Ardour finds its cache entries by the bundles' paths: the links in ~/.vst3.
    std::vector<std::string> args{k_scanner, "--force"};
    for (const auto& bundle : bundles())
        args.push_back(home() + "/.vst3/" + fs::path(bundle).filename().string());
    auto env = environment();
    // Set on this copy only, so the sessions run without it.
    env["LD_LIBRARY_PATH"] = k_ardour_libraries;
    return run_child_process(args, env, std::chrono::seconds(60));
}

std::vector<std::string> ardour_host_t::scan_cache() const
{
    std::vector<std::string> entries;
    // With the error code, a missing cache folder gives an empty list instead of an exception. The
    // entries come in no particular order.
    std::error_code missing;
    for (const auto& file : fs::directory_iterator(home() + "/.cache/ardour7/vst", missing))
        if (file.path().extension() == ".v3i")
            entries.push_back(read_whole_file(file.path()));
    return entries;
}

std::vector<std::string> ardour_host_t::lua_command(const std::string& script, std::vector<std::string> args) const
{
    args.insert(args.begin(), {k_lua, std::string(QUELBAR_DAW_SCRIPTS) + "/" + script, QUELBAR_DAW_SCRIPTS});
    return args;
}

std::string ardour_host_t::session_folder(const std::string& name) const
{
    return m_tool.home() / ("sessions/" + name);
}

std::string ardour_host_t::session_file(const std::string& name) const
{
    return session_folder(name) + "/" + name + ".ardour";
}

process_result_t ardour_host_t::create_session(const std::string& name, const std::vector<track_layout_t>& tracks) const
{
    // The script receives a flat list: folder, name, then three arguments per track, so two tracks
    // make eight.
    std::vector<std::string> args{session_folder(name), name};
    for (const auto& t : tracks)
        args.insert(args.end(), {t.name, t.plugin, t.input});
    return run_child_process(lua_command("new_session.lua", args), environment(), std::chrono::seconds(90));
}

rolling_session_t::rolling_session_t(const ardour_host_t& host, const std::string& name)
    : m_process(std::make_unique<background_process_t>(
          host.lua_command("roll_session.lua", {host.session_folder(name), name, m_control.path(),
                                                std::to_string(k_session_limit_seconds)}),
          host.environment()))
{}

rolling_session_t::~rolling_session_t()
{
    if (!m_ended)
        stop();
}

bool rolling_session_t::answered(int n)
{
    // The newline keeps "done 1" from matching "done 12". True can also mean that the process
    // ended without answering, so the caller must look for the line again.
    if (output().find("done " + std::to_string(n) + "\n") != std::string::npos)
        return true;
    m_ended = m_ended || m_process->wait_for_exit(std::chrono::milliseconds(0)).has_value();
    return m_ended;
}

std::optional<std::string> rolling_session_t::command(const std::string& text, std::chrono::milliseconds deadline)
{
    if (m_ended)
        return std::nullopt;
    const int n = m_next++;
    // Taken before the command file appears, so that the reply lies wholly behind it. With 6
    // characters printed before and "a=1" plus a newline as the reply, the done line is found at
    // 10 and characters 6 to 9 are returned.
    const size_t from = output().size();
    // Written whole under another name first: Ardour must never read half a command.
    const std::string file = m_control / std::to_string(n);
    m_control.write("next", text + "\n");
    fs::rename(m_control / "next", file);
    if (!wait_until([&] { return answered(n); }, deadline))
        return std::nullopt;
    const std::string out = output(), done = "done " + std::to_string(n) + "\n";
    const size_t end = out.find(done, from);
    if (end == std::string::npos)
        return std::nullopt;
    return out.substr(from, end - from);
}

std::map<std::string, std::map<std::string, double>> rolling_session_t::report()
{
    std::map<std::string, std::map<std::string, double>> tracks;
    const auto lines = command("report");
    if (!lines)
        return tracks;
    std::istringstream in(*lines);
    for (std::string line; std::getline(in, line);)
    {
        // "track Rx Gain=0.5 peak_dbfs=-12" becomes two values under "Rx". Words split at spaces,
        // so names and values must hold none; a value that is not a number throws.
        std::istringstream words(line);
        std::string kind, name, pair;
        if (!(words >> kind >> name) || kind != "track")
            continue;
        auto& values = tracks[name];
        while (words >> pair)
            if (const size_t eq = pair.find('='); eq != std::string::npos)
                values[pair.substr(0, eq)] = std::stod(pair.substr(eq + 1));
    }
    return tracks;
}

bool rolling_session_t::wait_until_playing(const std::vector<std::string>& tracks, std::chrono::milliseconds deadline)
{
    const auto all_playing = [&] {
        const auto report = this->report();
        for (const auto& track : tracks)
        {
            const auto t = report.find(track);
            if (t == report.end() || t->second.count("peak_dbfs") == 0 || t->second.at("peak_dbfs") < -60)
                return false;
        }
        return true;
    };
    // An ended session stops the wait early and then counts as failure. A report under way can
    // block for its own 60 seconds, past a shorter deadline.
    return wait_until([&] { return m_ended || all_playing(); }, deadline) && !m_ended;
}

bool rolling_session_t::stop()
{
    const bool answered_stop = command("stop").has_value();
    const bool ended = m_ended || m_process->wait_for_exit(std::chrono::seconds(30)).has_value();
    m_ended = true; // killed by the process's owner at the latest
    return answered_stop && ended;
}
