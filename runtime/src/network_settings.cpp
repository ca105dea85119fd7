#include "network_settings.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "log.h"
#include "socket_util.h"

namespace quelbar::ndi_rt
{

namespace
{

using json = nlohmann::json;

std::string home_folder()
{
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return home;
    // A host started without HOME (a service, a stripped environment).
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

bool is_valid_host_name(const std::string& name)
{
    if (name.empty() || name.size() > 253)
        return false;
    size_t label = 0;
    char previous = '.';
    for (const char c : name)
    {
        if (c == '.')
        {
            if (label == 0 || previous == '-')
                return false;
            label = 0;
        }
        else
        {
            const bool letter_or_digit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            if (!letter_or_digit && !(c == '-' && label > 0))
                return false;
            if (++label > 63)
                return false;
        }
        previous = c;
    }
    return previous != '-';
}

// Strips the library's "[json.exception.parse_error.101] " tag: the rest is the part
// that tells a user where the file goes wrong.
std::string parse_fault(const std::exception& error)
{
    std::string text = error.what();
    if (text.rfind("[json.exception.", 0) == 0)
        if (const auto end = text.find("] "); end != std::string::npos)
            text.erase(0, end + 2);
    return text;
}

// "machines" or "interfaces": an array of at most max_settings_entries strings, each
// accepted by `valid`.
bool read_list(const json& object, const char* key, bool (*valid)(const std::string&), const char* what,
               std::vector<std::string>& out, std::string& fault)
{
    const auto found = object.find(key);
    if (found == object.end())
        return true;
    if (!found->is_array())
    {
        fault = std::string("\"") + key + "\" must be a list of " + what + ", like [\"" +
                (std::strcmp(key, "machines") == 0 ? "studio-b" : "192.168.1.20") + "\"]";
        return false;
    }
    if (found->size() > max_settings_entries)
    {
        fault = std::string("\"") + key + "\" has " + std::to_string(found->size()) + " entries; at most " +
                std::to_string(max_settings_entries) + " are allowed";
        return false;
    }
    for (size_t i = 0; i < found->size(); ++i)
    {
        const json& item = (*found)[i];
        if (!item.is_string() || !valid(item.get_ref<const std::string&>()))
        {
            std::string shown = item.is_string() ? item.get<std::string>() : item.dump();
            if (shown.size() > 80)
                shown = shown.substr(0, 80) + "...";
            fault = std::string("\"") + key + "\" entry " + std::to_string(i + 1) + " (" + shown + ") is not " + what;
            return false;
        }
        const auto& text = item.get_ref<const std::string&>();
        bool known = false;
        for (const auto& existing : out)
            known = known || existing == text;
        if (!known)
            out.push_back(text);
    }
    return true;
}

bool is_valid_interface(const std::string& text)
{
    return parse_ipv4(text).has_value();
}

} // namespace

std::string network_settings_path()
{
#if defined(__APPLE__)
    const std::string home = home_folder();
    return home.empty() ? std::string() : home + "/Library/Application Support/QUELBAR/network.json";
#else
    // Relative values are to be ignored, as if unset.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/')
        return std::string(config) + "/quelbar/network.json";
    const std::string home = home_folder();
    return home.empty() ? std::string() : home + "/.config/quelbar/network.json";
#endif
}

bool is_valid_machine(const std::string& machine)
{
    std::string host = machine;
    if (const auto colon = machine.rfind(':'); colon != std::string::npos)
    {
        const std::string port = machine.substr(colon + 1);
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const int value = std::stoi(port);
        if (value < 1 || value > 65535)
            return false;
        host = machine.substr(0, colon);
    }
    if (parse_ipv4(host))
        return true;
    // All digits and dots but not an address (999.1.1.1, 10.1): a mistyped address.
    if (host.find_first_not_of("0123456789.") == std::string::npos)
        return false;
    return is_valid_host_name(host);
}

std::optional<network_settings_t> parse_network_settings(const std::string& text, std::string& fault)
{
    network_settings_t settings;
    if (text.empty())
        return settings;
    if (text.size() > max_settings_file_bytes)
    {
        fault = "it is larger than " + std::to_string(max_settings_file_bytes / 1024) + " KiB";
        return std::nullopt;
    }
    json parsed;
    try
    {
        parsed = json::parse(text, nullptr, true, false);
    }
    catch (const std::exception& error)
    {
        fault = "not JSON: " + parse_fault(error);
        return std::nullopt;
    }
    if (!parsed.is_object())
    {
        fault = "it must be an object, like {\"machines\": [\"studio-b\"]}";
        return std::nullopt;
    }
    for (const auto& [key, value] : parsed.items())
    {
        if (key != "machines" && key != "interfaces")
        {
            std::string shown = key.size() > 40 ? key.substr(0, 40) + "..." : key;
            fault = "unknown key \"" + shown + "\" (known: \"machines\", \"interfaces\")";
            return std::nullopt;
        }
    }
    if (!read_list(parsed, "machines", is_valid_machine, "a host name or an IPv4 address", settings.machines, fault) ||
        !read_list(parsed, "interfaces", is_valid_interface, "an IPv4 address", settings.interfaces, fault))
        return std::nullopt;
    return settings;
}

settings_file_t read_network_settings(const std::string& path)
{
    settings_file_t result;
    if (path.empty())
        return result;
    // Non-blocking: a FIFO put in the file's place must not hold the caller.
    unique_fd_t fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid())
    {
        if (errno == ENOENT || errno == ENOTDIR)
            return result;
        result.present = true;
        result.fault = std::string("it cannot be read: ") + std::strerror(errno);
        return result;
    }
    result.present = true;
    struct stat status
    {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
    {
        result.fault = "it is not a regular file";
        return result;
    }
    if (static_cast<uint64_t>(status.st_size) > max_settings_file_bytes)
    {
        result.fault = "it is larger than " + std::to_string(max_settings_file_bytes / 1024) + " KiB";
        return result;
    }
    std::string text(max_settings_file_bytes + 1, '\0');
    size_t size = 0;
    while (size < text.size())
    {
        const ssize_t got = ::read(fd.get(), text.data() + size, text.size() - size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            result.fault = std::string("it cannot be read: ") + std::strerror(errno);
            return result;
        }
        if (got == 0)
            break;
        size += static_cast<size_t>(got);
    }
    text.resize(size);
    if (auto settings = parse_network_settings(text, result.fault))
        result.settings = std::move(*settings);
    return result;
}

settings_file_t load_network_settings(const std::string& path)
{
    settings_file_t file = read_network_settings(path);
    if (!file.fault.empty())
        QLBR_LOG_ERROR("network settings %s: %s; using the defaults (no machines asked directly, every interface)",
                       path.c_str(), file.fault.c_str());
    return file;
}

std::string format_network_settings(const network_settings_t& settings)
{
    json object = json::object();
    object["machines"] = settings.machines;
    if (!settings.interfaces.empty())
        object["interfaces"] = settings.interfaces;
    return object.dump(2) + "\n";
}

} // namespace quelbar::ndi_rt
