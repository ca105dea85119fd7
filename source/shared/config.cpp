#include "shared/config.h"

#include "shared/user_message.h"

#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <filesystem>

config_t g_config;

namespace
{
using json = nlohmann::json;

std::mutex s_config_mutex; // every write of g_config

// Uses the library's own exception type and wording, so a refused number is reported just like a
// refused boolean or string.
[[noreturn]] void throw_not_a_number(const json& value)
{
    throw json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(), &value);
}

// The value under key, or null when the key is absent. value() on a non-object throws
// the library's "cannot use value() with" error, which is what a wrong shape reports.
const json* find_key(const json& js, const char* key)
{
    if (!js.is_object())
        (void)js.value(key, 0);
    const auto it = js.find(key);
    // The pointer refers into js and is good only while js lives. A key whose value is null is
    // still found, so it fails the type check rather than counting as absent.
    return it == js.end() ? nullptr : &*it;
}

void read_bool(const json& js, const char* key, bool& out)
{
    if (const json* v = find_key(js, key))
        out = v->get<bool>(); // throws "type must be boolean, but is ..."
}

void read_string(const json& js, const char* key, std::string& out)
{
    if (const json* v = find_key(js, key))
        out = v->get<std::string>();
}

// Integer, unsigned or floating-point (truncated towards zero); booleans are refused.
int64_t number_as_integer(const json& v)
{
    if (v.is_number_integer())
        return v.get<int64_t>();
    if (v.is_number_float())
    {
        // Drops the fraction: 2.9 gives 2 and -2.9 gives -2.
        const double d = std::trunc(v.get<double>());
        // Casting a double beyond the int64_t range is undefined, so the limits sit just inside
        // 2^63 (about 9.22e18). Values outside them give 0.
        if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18)
            return 0;
        return static_cast<int64_t>(d);
    }
    throw_not_a_number(v);
}
} // namespace

lgr_lod_e lgr_lod_from_name(const std::string& name)
{
    if (name == "no")
        return lgr_lod_no;
    if (name == "dth" || name == "death")
        return lgr_lod_dth;
    if (name == "err" || name == "error")
        return lgr_lod_err;
    if (name == "msg" || name == "message")
        return lgr_lod_msg;
    if (name == "dbg" || name == "debug")
        return lgr_lod_dbg;
    return static_cast<lgr_lod_e>(4);
}

// Keys are read in the order of this code, not of the file: a bad lgr_lod leaves sync and the
// later settings unread, while an lgr_area already read stays.
void config_t::read_from_js(const nlohmann::json& js)
{
    read_string(js, "lgr_file_folder", lgr_file_folder);
    read_string(js, "lgr_file", lgr_file);
    // Only the low 32 bits are kept: -1 becomes 0xffffffff, and 4294967296 becomes 0.
    if (const json* v = find_key(js, "lgr_area"))
        lgr_area = static_cast<uint32_t>(static_cast<uint64_t>(number_as_integer(*v)));
    if (const json* v = find_key(js, "lgr_lod"))
    {
        // A level may be a name, a boolean or a number: true gives lgr_lod_err, false gives
        // lgr_lod_dth, and 2.7 is cut to 2, lgr_lod_msg.
        if (v->is_string())
            lgr_lod = lgr_lod_from_name(v->get<std::string>());
        else if (v->is_boolean())
            lgr_lod = static_cast<lgr_lod_e>(v->get<bool>() ? 1 : 0);
        else
            lgr_lod = static_cast<lgr_lod_e>(static_cast<int32_t>(number_as_integer(*v)));
    }
    read_bool(js, "sync", sync);
    read_bool(js, "expose_latency_to_daw", expose_latency_to_daw);
    if (const json* v = find_key(js, "midi_latency"))
    {
        if (!v->is_number())
            throw_not_a_number(*v);
        midi_latency = v->get<double>();
    }
    read_bool(js, "mtc_daw_out", mtc_daw_out);
    read_bool(js, "mtc_averaging", mtc_averaging);
    read_bool(js, "gather_telemetry", gather_telemetry);
}

namespace shared
{
namespace
{
// Empty when the file is missing, is a folder or cannot be opened: that means "no file".
std::string read_text_file(const std::string& path)
{
    std::error_code ec;
    // With an error code passed in, a failed lookup gives false instead of throwing.
    if (!std::filesystem::is_regular_file(path, ec))
        return {};
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
} // namespace

config_t load_config(const data_folders_t& folders)
{
    create_data_folders(folders);
    config_t config;
    config.lgr_file_folder = folders.log_folder;
    if (config.lgr_file_folder.empty() || config.lgr_file_folder.back() != '/')
        config.lgr_file_folder += '/';

    const std::string path = folders.config_file();
    const std::string text = read_text_file(path);
    if (!text.empty())
    {
        try
        {
            config.read_from_js(nlohmann::json::parse(text, nullptr, true, false));
        }
        catch (const std::exception& e)
        {
            std::fprintf(stderr,
                         "config_t::read_from_file exception during reading file: %s and parsing JSON, it says: %s",
                         path.c_str(), e.what());
            std::fflush(stderr);
            show_user_message({"Config read error!",
                               "config_t::read_from_file exception during reading file : " + path +
                                   " and parsing JSON, it says : " + e.what(),
                               true});
        }
    }
    {
        // Hosts construct instances on several threads at once.
        std::lock_guard lock(s_config_mutex);
        g_config = config;
    }
    return config;
}
} // namespace shared
