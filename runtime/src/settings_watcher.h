// Follows the network settings file while the runtime runs, so a DAW that is already
// open picks up a machine added with `quelbar network add` without a restart. Polls
// the file's status twice a second (cheap, and works for a file that does not exist
// yet or is replaced by an editor's rename), re-reads it when that changes and
// resolves the machines' names on its own thread: a slow name server must never hold
// up discovery.
#pragma once

#include <netinet/in.h>
#include <sys/stat.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "network_settings.h"

namespace quelbar::ndi_rt
{

// The addresses of the settings' machines (default port when none is given); a
// name that does not resolve is left out, and put in `unresolved` with the reason.
std::vector<sockaddr_in> resolve_machines(const std::vector<std::string>& machines, uint16_t default_port,
                                          std::vector<std::string>* unresolved = nullptr);

class settings_watcher_t
{
public:
    static constexpr std::chrono::milliseconds poll_interval{500};
    static constexpr std::chrono::seconds resolve_interval{30};

    using on_machines_t = std::function<void(const std::vector<sockaddr_in>&)>;
    using on_settings_t = std::function<void(const network_settings_t&)>;

    // `initial` is what the caller read at start-up; `on_machines` gets the resolved
    // machines once at start and whenever they change, `on_settings` every later
    // change of the file's settings. Both run on the watcher's thread, never after
    // the destructor has returned.
    settings_watcher_t(std::string path, const settings_file_t& initial, uint16_t default_port,
                       on_machines_t on_machines, on_settings_t on_settings);
    // Returns within about a second even while a name lookup hangs (a dead name
    // server): the lookup then finishes on its own and reports to nobody.
    ~settings_watcher_t();
    settings_watcher_t(const settings_watcher_t&) = delete;
    settings_watcher_t& operator=(const settings_watcher_t&) = delete;

private:
    struct state_t;
    std::shared_ptr<state_t> m_state;
    std::thread m_thread;
};

} // namespace quelbar::ndi_rt
