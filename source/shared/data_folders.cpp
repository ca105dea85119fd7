/*
 * Works out from the environment where an edition keeps its data and logs, and creates those
 * folders in a separate step.
 */
#include "shared/data_folders.h"

#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <unistd.h>

namespace shared
{
namespace
{
std::string home_folder()
{
    // An empty HOME counts as unset; the password database is asked next, and /tmp is the last
    // resort.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return home;
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr)
        return pw->pw_dir;
    return "/tmp";
}

std::string xdg_folder(const char* variable, const char* fallback_below_home)
{
    // An XDG variable must hold an absolute path to count.
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/')
        return value;
    return home_folder() + "/" + fallback_below_home;
}
} // namespace

// The folder name alone separates editions: the receiver and the full transmitter share one, and
// so one config.json, while the Lite edition has its own.
data_folders_t data_folders_for(const edition_t& edition)
{
#if defined(__APPLE__)
    const std::string library = home_folder() + "/Library";
    return {library + "/Application Support/" + edition.folder_name, library + "/Logs/" + edition.folder_name};
#else
    return {xdg_folder("XDG_CONFIG_HOME", ".config") + "/" + edition.folder_name,
            xdg_folder("XDG_STATE_HOME", ".local/state") + "/" + edition.folder_name};
#endif
}

void create_data_folders(const data_folders_t& folders)
{
    std::error_code ignored;
    // The error code keeps a failure from throwing, so the log folder is attempted even when this
    // one fails.
    std::filesystem::create_directories(folders.data_folder, ignored);
    std::filesystem::create_directories(folders.log_folder, ignored);
}
} // namespace shared
