#include "interface_list.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>
#include <sstream>

#include "log.h"
#include "quelbar/ndi_runtime_api.h"
#include "socket_util.h"

namespace quelbar::ndi_rt
{

namespace
{

void add_unique(std::vector<in_addr>& list, in_addr address)
{
    const bool known = std::any_of(list.begin(), list.end(), [&](in_addr a) { return a.s_addr == address.s_addr; });
    if (!known)
        list.push_back(address);
}

in_addr loopback_address()
{
    in_addr address{};
    address.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

bool is_loopback(in_addr address)
{
    return (ntohl(address.s_addr) >> 24) == 127;
}

std::vector<in_addr> parse_interface_list(const std::string& text)
{
    std::vector<in_addr> result;
    for (const auto& item : split_comma_list(text))
    {
        if (const auto address = parse_ipv4(item))
            add_unique(result, *address);
        else
            QLBR_LOG_WARNING("%s: ignoring '%s' (not an IPv4 address)", NDI_RT_ENV_INTERFACES, item.c_str());
    }
    return result;
}

interface_list_t discovery_interfaces(const std::vector<std::string>& from_settings_file)
{
    interface_list_t list;
    if (const char* configured = std::getenv(NDI_RT_ENV_INTERFACES); configured != nullptr && *configured != 0)
    {
        list.addresses = parse_interface_list(configured);
        list.origin = setting_origin_t::environment;
        if (list.addresses.empty())
        {
            QLBR_LOG_WARNING("%s has no usable address; using loopback only", NDI_RT_ENV_INTERFACES);
            list.addresses.push_back(loopback_address());
        }
        return list;
    }
    if (!from_settings_file.empty())
    {
        for (const auto& item : from_settings_file)
            if (const auto address = parse_ipv4(item))
                add_unique(list.addresses, *address);
        if (!list.addresses.empty())
        {
            list.origin = setting_origin_t::settings_file;
            return list;
        }
    }
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) == 0)
    {
        for (const ifaddrs* entry = all; entry != nullptr; entry = entry->ifa_next)
        {
            if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
                continue;
            const unsigned flags = entry->ifa_flags;
            if ((flags & IFF_UP) == 0 || (flags & IFF_LOOPBACK) != 0 || (flags & IFF_MULTICAST) == 0)
                continue;
            add_unique(list.addresses, reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr);
        }
        freeifaddrs(all);
    }
    add_unique(list.addresses, loopback_address());
    return list;
}

} // namespace quelbar::ndi_rt
