#pragma once

#include "shared/edition.h"

#include <string>

namespace shared
{
// The per-user folders of one edition. On Linux they follow the XDG base directories:
// data in $XDG_CONFIG_HOME (default ~/.config), logs in $XDG_STATE_HOME
// (default ~/.local/state); on macOS Application Support and Logs in ~/Library.
struct data_folders_t
{
    std::string data_folder; // holds config.json
    std::string log_folder;  // holds the log files; no trailing "/"
    std::string config_file() const { return data_folder + "/config.json"; }
};

data_folders_t data_folders_for(const edition_t& edition);

// Creates both folders with any missing parents; failures are ignored.
void create_data_folders(const data_folders_t& folders);
} // namespace shared
