// quelbar network: the settings that decide which sources this machine can see, and
// a check that says in a user's words why a source is missing.
#include "quelbar/command_line.h"
#include "quelbar/commands.h"
#include "quelbar/network_probe.h"

#include "discovery_packet.h"
#include "interface_list.h"
#include "network_settings.h"
#include "quelbar/ndi_runtime_api.h"
#include "settings_watcher.h"
#include "socket_util.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace
{
using namespace quelbar::ndi_rt;
using namespace std::chrono_literals;

constexpr const char* k_usage =
    "usage: quelbar network show\n"
    "       quelbar network add HOST\n"
    "       quelbar network remove HOST\n"
    "       quelbar network check [HOST]\n"
    "\n"
    "Sources on this machine's own network are found by multicast, with nothing to set.\n"
    "Multicast does not cross routers (other subnets, VLANs) and some switches and Wi-Fi\n"
    "access points filter it: name such machines in the network settings file and\n"
    "every program using QUELBAR here asks them directly, within a second of the change.\n"
    "\n"
    "  show          interfaces, multicast reach, the machines asked directly and where\n"
    "                each setting comes from\n"
    "  add HOST      ask HOST (a machine name or IPv4 address, optionally :port) directly\n"
    "  remove HOST   stop asking HOST\n"
    "  check HOST    whether HOST answers, which sources it has, whether they can be reached\n"
    "  check         what multicast discovery hears here and from where, and what the\n"
    "                machines of the settings answer\n"
    "\n"
    "The settings file is $XDG_CONFIG_HOME/quelbar/network.json (~/.config/quelbar/...);\n"
    "QUELBAR_NDI_EXTRA_IPS and QUELBAR_NDI_INTERFACES, when set, override it.\n"
    "Exit code of check: 0 when a source was found, 1 when not.\n";

constexpr auto k_direct_wait = 1500ms;
constexpr auto k_multicast_wait = 2500ms;
constexpr auto k_tcp_timeout = 1500ms;

const char* environment_value(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != 0 ? value : nullptr;
}

std::string plural(size_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The file, read as the runtime reads it; a fault is said, not thrown.
settings_file_t read_settings(const std::string& path)
{
    if (path.empty())
        throw std::runtime_error("neither XDG_CONFIG_HOME nor a home folder is known: no place for the settings");
    return read_network_settings(path);
}

// The machines the runtime asks directly, and where they come from.
std::vector<std::string> effective_machines(const settings_file_t& file, std::string& origin)
{
    if (const char* extra = environment_value(NDI_RT_ENV_EXTRA_IPS))
    {
        origin = "from QUELBAR_NDI_EXTRA_IPS, which overrides the settings file";
        return split_comma_list(extra);
    }
    origin = "from the settings file";
    return file.settings.machines;
}

std::string interface_name(in_addr address)
{
    std::string name;
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0)
        return name;
    for (const ifaddrs* entry = all; entry != nullptr; entry = entry->ifa_next)
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET &&
            reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr == address.s_addr)
        {
            name = entry->ifa_name;
            break;
        }
    freeifaddrs(all);
    return name;
}

std::string shown_machine(const machine_answer_t& answer)
{
    if (!answer.address)
        return answer.machine;
    const std::string address = format_ipv4(answer.address->sin_addr);
    std::string host = answer.machine;
    if (const auto colon = host.rfind(':'); colon != std::string::npos)
        host.erase(colon);
    return host == address ? address : answer.machine + " (" + address + ")";
}

void write_settings(const std::string& path, const network_settings_t& settings)
{
    const std::filesystem::path file(path);
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error)
        throw std::runtime_error("cannot create " + file.parent_path().string() + ": " + error.message());
    // Written whole, then renamed over: a program reading it never sees half a file.
    const std::string temporary = path + ".tmp-" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << format_network_settings(settings);
        out.close();
        if (!out)
            throw std::runtime_error("cannot write " + temporary + ": " + std::strerror(errno));
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
    {
        const std::string reason = std::strerror(errno);
        std::remove(temporary.c_str());
        throw std::runtime_error("cannot replace " + path + ": " + reason);
    }
}

int show()
{
    const std::string path = network_settings_path();
    const settings_file_t file = read_settings(path);
    std::printf("settings file: %s", path.c_str());
    if (!file.present)
        std::printf(" (none: the defaults)\n");
    else if (!file.fault.empty())
        std::printf(" (not used: %s; the defaults apply)\n", file.fault.c_str());
    else if (file.settings.interfaces.empty())
        std::printf(" (%s)\n", plural(file.settings.machines.size(), "machine", "machines").c_str());
    else
        std::printf(" (%s, %s)\n", plural(file.settings.machines.size(), "machine", "machines").c_str(),
                    plural(file.settings.interfaces.size(), "interface", "interfaces").c_str());

    const interface_list_t interfaces = discovery_interfaces(file.settings.interfaces);
    const char* origin = interfaces.origin == setting_origin_t::environment ? "from QUELBAR_NDI_INTERFACES"
                         : interfaces.origin == setting_origin_t::settings_file
                             ? "from the settings file"
                             : "every interface that is up and multicast-capable, and loopback";
    std::printf("interfaces (%s):\n", origin);
    for (const in_addr address : interfaces.addresses)
    {
        const std::string name = interface_name(address);
        std::printf("  %-15s %s\n", format_ipv4(address).c_str(),
                    name.empty() ? "(not an address of this machine)" : name.c_str());
    }
    std::printf("multicast: group %s, UDP port %u, TTL 1: reaches the machines on these interfaces' "
                "networks, never through a router\n",
                discovery::group_address, discovery::group_port);

    std::string machines_origin;
    const auto machines = effective_machines(file, machines_origin);
    std::printf("machines asked directly (%s):\n", machines_origin.c_str());
    if (machines.empty())
        std::printf("  none: sources on other networks stay hidden; add one with: quelbar network add HOST\n");
    for (const auto& machine : machines)
    {
        std::vector<std::string> unresolved;
        const auto targets = resolve_machines({machine}, discovery::group_port, &unresolved);
        if (targets.empty())
            std::printf("  %s: cannot be found (%s)\n", machine.c_str(),
                        unresolved.empty() ? "?" : unresolved.front().c_str());
        else
            std::printf("  %s (%s)\n", machine.c_str(), format_endpoint(targets.front()).c_str());
    }
    return k_exit_ok;
}

int edit(bool add, const std::string& machine)
{
    if (!is_valid_machine(machine))
        throw usage_error_t("'" + machine + "' is not a machine name or an IPv4 address (with an optional :port)");
    const std::string path = network_settings_path();
    settings_file_t file = read_settings(path);
    if (!file.fault.empty())
        throw std::runtime_error("the settings file " + path + " is not used (" + file.fault +
                                 "): correct it or remove it first");
    auto& machines = file.settings.machines;
    const auto found = std::find(machines.begin(), machines.end(), machine);
    if (add)
    {
        if (found != machines.end())
        {
            std::printf("%s is already in %s\n", machine.c_str(), path.c_str());
            return k_exit_ok;
        }
        if (machines.size() >= max_settings_entries)
            throw std::runtime_error("the settings already name " + std::to_string(max_settings_entries) +
                                     " machines, the most they can hold");
        machines.push_back(machine);
    }
    else
    {
        if (found == machines.end())
        {
            std::fprintf(stderr, "quelbar network: %s is not in %s\n", machine.c_str(), path.c_str());
            return k_exit_failure;
        }
        machines.erase(found);
    }
    write_settings(path, file.settings);
    if (add)
        std::printf("added %s to %s: programs using QUELBAR here ask it directly from now on\n"
                    "to see what it answers: quelbar network check %s\n",
                    machine.c_str(), path.c_str(), machine.c_str());
    else
        std::printf("removed %s from %s\n", machine.c_str(), path.c_str());
    if (environment_value(NDI_RT_ENV_EXTRA_IPS) != nullptr)
        std::printf("note: QUELBAR_NDI_EXTRA_IPS is set here and overrides the file for programs started with it\n");
    return k_exit_ok;
}

// One machine's answer in words; returns whether a reachable source was found.
bool print_answer(const machine_answer_t& answer, const char* indent)
{
    const std::string who = shown_machine(answer);
    if (!answer.address)
    {
        std::printf("%s%s: no such machine (%s): check the name, or give its address\n", indent, who.c_str(),
                    answer.resolve_error.c_str());
        return false;
    }
    if (!answer.sources.empty())
    {
        std::printf("%s%s: found %s\n", indent, who.c_str(),
                    plural(answer.sources.size(), "source", "sources").c_str());
        bool reachable = false;
        for (const auto& source : answer.sources)
        {
            const std::string reason = tcp_unreachable_reason(source.from, source.tcp_port, k_tcp_timeout);
            const std::string url = "tcp://" + format_ipv4(source.from) + ":" + std::to_string(source.tcp_port);
            if (reason.empty())
                std::printf("%s  %s  %s  reachable\n", indent, source.name.c_str(), url.c_str());
            else
                std::printf("%s  %s  %s  cannot be reached (%s): a firewall lets discovery through but blocks "
                            "the stream; allow TCP from this machine to %s\n",
                            indent, source.name.c_str(), url.c_str(), reason.c_str(), format_ipv4(source.from).c_str());
            reachable = reachable || reason.empty();
        }
        return reachable;
    }
    if (answer.runtime_without_sources)
        std::printf("%s%s answers but no source there: no Transmitter is open on it\n", indent, who.c_str());
    else if (answer.network_error == std::strerror(ECONNREFUSED))
        std::printf("%s%s answers but no source there: no program using QUELBAR runs on it\n", indent, who.c_str());
    else if (!answer.network_error.empty())
        std::printf("%s%s: nothing answers: a firewall, or the machine is off (the network says: %s)\n", indent,
                    who.c_str(), answer.network_error.c_str());
    else
        std::printf("%s%s: nothing answers: a firewall, or the machine is off\n", indent, who.c_str());
    return false;
}

int check_machine(const std::string& machine)
{
    if (!is_valid_machine(machine))
        throw usage_error_t("'" + machine + "' is not a machine name or an IPv4 address (with an optional :port)");
    const machine_answer_t answer = query_machine(machine, k_direct_wait);
    const bool found = print_answer(answer, "");
    if (found)
    {
        std::string origin;
        const auto machines = effective_machines(read_settings(network_settings_path()), origin);
        if (std::find(machines.begin(), machines.end(), machine) == machines.end())
            std::printf("for the Receiver to list it when multicast does not reach it: quelbar network add %s\n",
                        machine.c_str());
    }
    return found ? k_exit_ok : k_exit_failure;
}

int check_network()
{
    const settings_file_t file = read_settings(network_settings_path());
    if (!file.fault.empty())
        std::printf("the settings file is not used: %s\n", file.fault.c_str());
    const interface_list_t interfaces = discovery_interfaces(file.settings.interfaces);
    const multicast_heard_t heard = listen_multicast(interfaces.addresses, k_multicast_wait);
    std::string on;
    for (const in_addr address : interfaces.addresses)
        on += (on.empty() ? "" : ", ") + format_ipv4(address);
    if (!heard.error.empty())
        std::printf("multicast: %s\n", heard.error.c_str());
    for (const auto& error : heard.join_errors)
        std::printf("multicast: cannot listen on %s\n", error.c_str());
    std::string origin;
    const auto machines = effective_machines(file, origin);
    if (heard.sources.empty())
        std::printf("multicast on %s: nothing heard: no source on this network, or multicast is filtered here "
                    "(a switch, Wi-Fi client isolation)%s\n",
                    on.c_str(), machines.empty() ? "; a machine on another network: quelbar network add HOST" : "");
    else
    {
        std::printf("multicast on %s: %s\n", on.c_str(), plural(heard.sources.size(), "source", "sources").c_str());
        for (const auto& source : heard.sources)
            std::printf("  %s  from %s\n", source.name.c_str(), format_ipv4(source.from).c_str());
    }

    bool only_direct = false, found_direct = false;
    if (!machines.empty())
        std::printf("machines asked directly (%s):\n", origin.c_str());
    for (const auto& machine : machines)
    {
        const machine_answer_t answer = query_machine(machine, k_direct_wait);
        found_direct = print_answer(answer, "  ") || found_direct;
        for (const auto& source : answer.sources)
        {
            const bool by_multicast =
                std::any_of(heard.sources.begin(), heard.sources.end(),
                            [&](const heard_source_t& s) { return s.instance == source.instance; });
            only_direct = only_direct || !by_multicast;
        }
    }
    if (only_direct)
        std::printf("sources heard only by direct query: multicast does not reach this network (the settings "
                    "file keeps them listed)\n");
    return heard.sources.empty() && !found_direct ? k_exit_failure : k_exit_ok;
}

int network(const std::vector<std::string>& args)
{
    const std::string& action = args.front();
    if (action == "show" && args.size() == 1)
        return show();
    if ((action == "add" || action == "remove") && args.size() == 2)
        return edit(action == "add", args[1]);
    if (action == "check" && args.size() == 1)
        return check_network();
    if (action == "check" && args.size() == 2)
        return check_machine(args[1]);
    throw usage_error_t("expected show, add HOST, remove HOST or check [HOST]");
}
} // namespace

int run_network_command(const std::vector<std::string>& args)
{
    return run_command("network", k_usage, args, true, network);
}
