// Which local IPv4 interfaces discovery multicast uses. QUELBAR_NDI_INTERFACES
// narrows it (tests pin it to loopback so nothing leaves the machine), else the
// network settings file's "interfaces"; otherwise every interface that is up and
// multicast-capable, plus loopback.
#pragma once

#include <netinet/in.h>

#include <string>
#include <vector>

#include "network_settings.h"

namespace quelbar::ndi_rt
{

struct interface_list_t
{
    std::vector<in_addr> addresses; // never empty
    setting_origin_t origin = setting_origin_t::defaults;
};

interface_list_t discovery_interfaces(const std::vector<std::string>& from_settings_file = {});

// Parses "a.b.c.d,e.f.g.h"; invalid entries are logged and skipped.
std::vector<in_addr> parse_interface_list(const std::string& text);

bool is_loopback(in_addr address);

} // namespace quelbar::ndi_rt
