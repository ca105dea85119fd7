#include "settings_watcher.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "log.h"
#include "socket_util.h"
#include "thread_name.h"

namespace quelbar::ndi_rt
{

namespace
{

bool same_targets(const std::vector<sockaddr_in>& a, const std::vector<sockaddr_in>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const sockaddr_in& x, const sockaddr_in& y) {
        return x.sin_addr.s_addr == y.sin_addr.s_addr && x.sin_port == y.sin_port;
    });
}

} // namespace

std::vector<sockaddr_in> resolve_machines(const std::vector<std::string>& machines, uint16_t default_port,
                                          std::vector<std::string>* unresolved)
{
    std::vector<sockaddr_in> targets;
    for (const std::string& machine : machines)
    {
        if (const auto endpoint = parse_endpoint(machine, default_port))
        {
            targets.push_back(*endpoint);
            continue;
        }
        std::string host = machine;
        uint16_t port = default_port;
        if (const auto colon = machine.rfind(':'); colon != std::string::npos)
        {
            host = machine.substr(0, colon);
            port = static_cast<uint16_t>(std::atoi(machine.c_str() + colon + 1));
        }
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
        if (status != 0 || found == nullptr)
        {
            if (unresolved != nullptr)
                unresolved->push_back(machine + " (" + ::gai_strerror(status) + ")");
            continue;
        }
        // The first address only: one query per machine, as for a written address.
        sockaddr_in target = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
        target.sin_port = htons(port);
        targets.push_back(target);
        ::freeaddrinfo(found);
    }
    return targets;
}

struct settings_watcher_t::state_t
{
    struct stamp_t
    {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        int64_t modified_ns = 0;
        bool operator==(const stamp_t&) const = default;
    };

    static stamp_t stamp_of(const std::string& path)
    {
        stamp_t stamp;
        struct stat status
        {};
        if (path.empty() || ::stat(path.c_str(), &status) != 0)
            return stamp;
        stamp.exists = true;
        stamp.device = status.st_dev;
        stamp.inode = status.st_ino;
        stamp.size = status.st_size;
        stamp.modified_ns = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
        return stamp;
    }

    std::string path;
    uint16_t default_port = 0;

    // Guards the callbacks and the flags; held while a callback runs so that the
    // destructor, once it has set `stop`, knows none runs or will.
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    bool exited = false;
    on_machines_t on_machines;
    on_settings_t on_settings;

    // The watcher thread's own.
    network_settings_t settings;
    stamp_t stamp;
    std::vector<sockaddr_in> reported;
    bool reported_once = false;
    std::vector<std::string> unresolved;

    void resolve_and_report()
    {
        std::vector<std::string> now_unresolved;
        const auto targets = resolve_machines(settings.machines, default_port, &now_unresolved);
        if (now_unresolved != unresolved)
        {
            unresolved = now_unresolved;
            for (const auto& machine : unresolved)
                QLBR_LOG_WARNING("network settings %s: machine %s cannot be found; asking the others", path.c_str(),
                                 machine.c_str());
        }
        if (reported_once && same_targets(targets, reported))
            return;
        reported_once = true;
        reported = targets;
        std::lock_guard lock(mutex);
        if (!stop && on_machines)
            on_machines(targets);
    }

    void run()
    {
        resolve_and_report();
        auto next_resolve = steady_clock_t::now() + resolve_interval;
        while (true)
        {
            {
                std::unique_lock lock(mutex);
                if (wake.wait_for(lock, poll_interval, [&] { return stop; }))
                    break;
            }
            const stamp_t now_stamp = stamp_of(path);
            if (now_stamp != stamp)
            {
                stamp = now_stamp;
                const settings_file_t file = load_network_settings(path);
                if (file.settings != settings)
                {
                    settings = file.settings;
                    QLBR_LOG_INFO("network settings %s changed: %zu machine(s) to ask directly", path.c_str(),
                                  settings.machines.size());
                    {
                        std::lock_guard lock(mutex);
                        if (!stop && on_settings)
                            on_settings(settings);
                    }
                    resolve_and_report();
                    next_resolve = steady_clock_t::now() + resolve_interval;
                    continue;
                }
            }
            // Names can move (DHCP, a laptop on another network): look them up again
            // now and then, when there are names to look up.
            if (!settings.machines.empty() && steady_clock_t::now() >= next_resolve)
            {
                resolve_and_report();
                next_resolve = steady_clock_t::now() + resolve_interval;
            }
        }
        std::lock_guard lock(mutex);
        exited = true;
        wake.notify_all();
    }
};

settings_watcher_t::settings_watcher_t(std::string path, const settings_file_t& initial, uint16_t default_port,
                                       on_machines_t on_machines, on_settings_t on_settings)
    : m_state(std::make_shared<state_t>())
{
    m_state->path = std::move(path);
    m_state->default_port = default_port;
    m_state->on_machines = std::move(on_machines);
    m_state->on_settings = std::move(on_settings);
    m_state->settings = initial.settings;
    // The stamp of what the caller read: a write in between is seen at the first poll.
    m_state->stamp = state_t::stamp_of(m_state->path);
    m_thread = std::thread([state = m_state] {
        name_this_thread("qlbr-settings");
        state->run();
    });
}

settings_watcher_t::~settings_watcher_t()
{
    std::unique_lock lock(m_state->mutex);
    m_state->stop = true;
    m_state->on_machines = nullptr;
    m_state->on_settings = nullptr;
    m_state->wake.notify_all();
    const bool exited = m_state->wake.wait_for(lock, std::chrono::seconds(1), [&] { return m_state->exited; });
    lock.unlock();
    if (exited)
        m_thread.join();
    else
        m_thread.detach(); // it holds its own reference to the state
}

} // namespace quelbar::ndi_rt
