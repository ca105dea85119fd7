// The per-user network settings: the machines to ask directly (for sources on other
// subnets, where multicast does not reach) and, optionally, the interfaces discovery
// uses. A small JSON file, written by `quelbar network add|remove` or by hand:
//
//   {"machines": ["studio-b", "10.0.1.2", "10.0.1.3:7681"], "interfaces": ["10.0.2.2"]}
//
// It comes from outside, so it is read defensively: bounded in size, only regular
// files, every entry checked. A file with any fault counts as absent (the defaults:
// no machines, every interface), and the reader says which file and what fault.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quelbar::ndi_rt
{

constexpr size_t max_settings_file_bytes = 64 * 1024;
constexpr size_t max_settings_entries = 64;

// Where a discovery setting came from, for `quelbar network show`.
enum class setting_origin_t
{
    defaults,
    settings_file,
    environment
};

struct network_settings_t
{
    std::vector<std::string> machines;   // "host" or "host:port", as written
    std::vector<std::string> interfaces; // "a.b.c.d"

    bool operator==(const network_settings_t&) const = default;
};

// $XDG_CONFIG_HOME/quelbar/network.json, or ~/.config/quelbar/network.json when it
// is unset (macOS: ~/Library/Application Support/QUELBAR/network.json). Empty when
// neither the variable nor a home folder is known.
std::string network_settings_path();

// A machine as the settings may name it: an IPv4 address or a host name (letters,
// digits, '-' and '.', labels of 1 to 63 characters, 253 at most), then an optional
// ":port" (1..65535).
bool is_valid_machine(const std::string& machine);

// The parsed settings, or none with `fault` saying what is wrong in words a user can
// act on.
std::optional<network_settings_t> parse_network_settings(const std::string& text, std::string& fault);

struct settings_file_t
{
    bool present = false;        // a file was there (readable or not)
    std::string fault;           // empty when the file was absent or good
    network_settings_t settings; // the defaults unless the file was good
};

// Reads the file at `path` (absent is not a fault). Does not log.
settings_file_t read_network_settings(const std::string& path);

// Reads it and, on a fault, logs the one line that names the file and the fault.
settings_file_t load_network_settings(const std::string& path);

// The file's text for `settings` (pretty-printed, one entry a line).
std::string format_network_settings(const network_settings_t& settings);

} // namespace quelbar::ndi_rt
