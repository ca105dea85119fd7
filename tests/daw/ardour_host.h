#pragma once

// Ardour 7 (Debian's package ardour) run headless: its VST3 scanner and its Lua session
// interpreter on the dummy audio backend, hosting the built bundles.
#include "support/child_process.h"
#include "tools/tool_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A track of a new session: its name (one word), its plug-in ("-" for none) and what
// feeds it: "sine" (the dummy backend's inputs), "none", or another track's output.
struct track_layout_t
{
    std::string name;
    std::string plugin;
    std::string input;
};

// One Ardour user: a home of the test's own, so that Ardour's plug-in cache, settings and
// sessions never leak into the user's or another test's. The built bundles are linked
// into its ~/.vst3, where Ardour looks for VST3 plug-ins.
class ardour_host_t
{
public:
    ardour_host_t();

    static bool installed();

    // Ardour's scanner over the bundles: its sessions only read the scanner's cache.
    process_result_t scan() const;
    // The cache entries the scanner wrote, one text per bundle.
    std::vector<std::string> scan_cache() const;

    process_result_t create_session(const std::string& name, const std::vector<track_layout_t>& tracks) const;
    std::string session_file(const std::string& name) const;
    std::string session_folder(const std::string& name) const;

    std::vector<std::string> lua_command(const std::string& script, std::vector<std::string> args) const;
    std::map<std::string, std::string> environment() const;
    const tool_runner_t& tool() const { return m_tool; }

private:
    std::string home() const { return m_tool.home() / "home"; }

    tool_runner_t m_tool; // its folder holds Ardour's home as well
};

// A session loaded and rolling in Ardour, answering the test's commands (see
// lua/daw_session.lua); stopped, or killed at the latest, when this goes.
class rolling_session_t
{
public:
    rolling_session_t(const ardour_host_t& host, const std::string& name);
    ~rolling_session_t();
    rolling_session_t(const rolling_session_t&) = delete;
    rolling_session_t& operator=(const rolling_session_t&) = delete;

    // The lines Ardour printed for the command, or none when it did not answer in time
    // or ended (the reason is in output()).
    std::optional<std::string> command(const std::string& text,
                                       std::chrono::milliseconds deadline = std::chrono::seconds(60));

    // Per track, its plug-in's parameters as Ardour holds them and its peak level
    // ("peak_dbfs"); empty when Ardour did not answer.
    std::map<std::string, std::map<std::string, double>> report();

    // Waits until Ardour's report shows every one of the tracks playing a signal.
    bool wait_until_playing(const std::vector<std::string>& tracks,
                            std::chrono::milliseconds deadline = std::chrono::seconds(60));

    // Stops the transport and waits for Ardour to close the session and end.
    bool stop();

    std::string output() const { return m_process->output(); }

private:
    bool answered(int n);

    temp_folder_t m_control;
    std::unique_ptr<background_process_t> m_process;
    int m_next = 1;
    bool m_ended = false;
};

// Skips where Ardour is not installed; otherwise every test starts with the bundles
// scanned into a fresh home.
class ardour_test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!ardour_host_t::installed())
            GTEST_SKIP() << "Ardour 7 is not installed (Debian package ardour: /usr/bin/ardour7-lua, "
                            "/usr/lib/ardour7/ardour-vst3-scanner); scripts/setup.sh installs it";
        const auto scanned = m_ardour.scan();
        ASSERT_EQ(scanned.exit_code, 0) << scanned.out << scanned.err;
    }

    ardour_host_t m_ardour;
};
