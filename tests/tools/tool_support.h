#pragma once

#include "support/child_process.h"
#include "support/temp_folder.h"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstdint>

#include <map>
#include <string>
#include <vector>

// Runs the built tool against the built runtime, on loopback only, with the
// plug-ins' logs and settings kept in a folder of the test's own.
class tool_runner_t
{
public:
    std::map<std::string, std::string> environment() const
    {
        return {{"QUELBAR_NDI_RUNTIME_DIR", QUELBAR_RUNTIME_DIR},
                {"QUELBAR_NDI_INTERFACES", "127.0.0.1"},
                {"XDG_CONFIG_HOME", m_home / "config"},
                {"XDG_STATE_HOME", m_home / "state"},
                {"DISPLAY", ""}};
    }

    process_result_t run(std::vector<std::string> args, std::map<std::string, std::string> extra = {}) const
    {
        args.insert(args.begin(), QUELBAR_TOOL);
        auto env = environment();
        for (auto& [k, v] : extra)
            env[k] = v;
        return run_child_process(args, env, std::chrono::seconds(60));
    }

    std::vector<std::string> command(std::vector<std::string> args) const
    {
        args.insert(args.begin(), QUELBAR_TOOL);
        return args;
    }

    // A sender name no other test process uses at the same time.
    static std::string unique_name(const std::string& what)
    {
        return "tooltest " + what + " " + std::to_string(getpid());
    }

    const temp_folder_t& home() const { return m_home; }

private:
    temp_folder_t m_home;
};

// A saved state as the plug-ins write it: 8 bytes of length, then compact JSON.
inline std::string saved_state(const nlohmann::json& object)
{
    const std::string text = object.dump();
    std::string block(8, '\0');
    uint64_t length = text.size();
    for (int i = 0; i < 8; ++i, length >>= 8)
        block[static_cast<size_t>(i)] = static_cast<char>(length & 0xff);
    return block + text;
}
