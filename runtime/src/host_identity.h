// How this machine and process appear in source names and discovery packets.
#pragma once

#include <cstdint>
#include <string>

namespace quelbar::ndi_rt
{

// gethostname, upper-cased, without the domain: the MACHINE of "MACHINE (sender)".
const std::string& machine_name();

// "MACHINE (name)".
std::string full_source_name(const std::string& sender_name);

// A random 64-bit id, different for every call (sender instances, queriers).
uint64_t random_instance_id();

} // namespace quelbar::ndi_rt
