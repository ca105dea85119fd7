#pragma once

#include "shared/config.h"
#include "shared/edition.h"

#include <cstdint>
#include <ctime>
#include <string>

namespace shared
{
// Takes the module's next instance number: 0 for the first processor of a process.
int64_t next_plugin_instance();

// "<stem>-<year><month><day>[-<instance>].txt", numbers without leading zeros.
std::string log_file_name(const char* stem, const std::tm& local_date, int64_t instance);

// Whether a file of this name belongs to the edition's logs (and may be cleaned up).
bool is_edition_log_file(log_cleanup_rule_e rule, const std::string& file_name);

// Deletes the edition's regular files in folder (not recursive) last modified before
// now - 7 hours. Failures are reported on standard error, never thrown.
void clean_files_older_than(const std::string& folder, log_cleanup_rule_e rule, std::time_t now);

// The logging step of a processor constructor, right after the configuration was read:
// choose the target, clean up old files, re-target the logger.
void start_logging(const config_t& config, const edition_t& edition, int64_t instance);
} // namespace shared
