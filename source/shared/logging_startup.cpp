#include "shared/logging_startup.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace shared
{
namespace
{
// Starts at -1 because fetch_add returns the old value: the first caller gets -1 + 1 = 0.
std::atomic<int64_t> s_plugin_instance{-1};

constexpr std::time_t k_log_age_limit_seconds = 25200; // seven hours
} // namespace

int64_t next_plugin_instance()
{
    return s_plugin_instance.fetch_add(1) + 1;
}

std::string log_file_name(const char* stem, const std::tm& local_date, int64_t instance)
{
    // tm_year counts from 1900 and tm_mon from 0, so 5 March 2024 with instance 2 gives
    // "<stem>-202435-2.txt".
    std::string name = std::string(stem) + "-" + std::to_string(local_date.tm_year + 1900) +
                       std::to_string(local_date.tm_mon + 1) + std::to_string(local_date.tm_mday);
    if (instance != 0)
        name += "-" + std::to_string(instance);
    return name + ".txt";
}

bool is_edition_log_file(log_cleanup_rule_e rule, const std::string& file_name)
{
    // "quelbar-receiver.*" as a whole-name regular expression matches exactly the
    // names that begin with "quelbar-receiver" (the dot matches any one character,
    // the star also none), so both rules come down to a prefix test.
    const char* prefix = rule == log_cleanup_rule_e::receiver ? "quelbar-receiver" : "quelbar-transmitter";
    return file_name.rfind(prefix, 0) == 0;
}

void clean_files_older_than(const std::string& folder, log_cleanup_rule_e rule, std::time_t now)
{
    const std::time_t limit = now - k_log_age_limit_seconds;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
    {
        std::fprintf(stderr, "Error: in: %s cannot open dir: %s errno: %d", "clean_files_older_than", folder.c_str(),
                     errno);
        return;
    }
    std::vector<std::string> old_files;
    while (const dirent* entry = readdir(dir))
    {
        const std::string name = entry->d_name;
        if (!is_edition_log_file(rule, name))
            continue;
        const std::string path = folder + name;
        struct stat status
        {};
        if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
            continue;
        if (status.st_mtime < limit)
            old_files.push_back(path);
    }
    closedir(dir);
    for (const auto& path : old_files)
        if (unlink(path.c_str()) != 0)
            std::fprintf(stderr, "Error: in: %s cannot delete file: %s errno: %d", "clean_files_older_than",
                         path.c_str(), errno);
}

void start_logging(const config_t& config, const edition_t& edition, int64_t instance)
{
    std::string target = config.lgr_file;
    if (target.empty())
    {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        target = config.lgr_file_folder + log_file_name(edition.log_stem, local, instance);
        // With an empty folder the log goes to the working directory, and nothing is cleaned
        // there.
        if (!config.lgr_file_folder.empty())
            clean_files_older_than(config.lgr_file_folder, edition.cleanup_rule, now);
    }
    lgr_init({target, config.lgr_lod, config.lgr_area, true});
}
} // namespace shared
