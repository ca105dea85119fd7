#pragma once

#include "shared/data_folders.h"
#include "shared/logger.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

// The optional per-user config.json. In the plug-ins it steers only logging; the other
// settings are read and type-checked so a file written for other tools stays valid.
struct config_t
{
    std::string lgr_file_folder; // log folder with a trailing "/"
    std::string lgr_file;        // explicit log target; empty: a generated file name
    uint32_t lgr_area = lgr_area_all;
    lgr_lod_e lgr_lod = lgr_lod_err;
    bool sync = false;
    bool expose_latency_to_daw = false;
    double midi_latency = 0.1;
    bool mtc_daw_out = false;
    bool mtc_averaging = false;
    bool gather_telemetry = true;

    // Fills the record key by key; a missing key keeps its value. The first key of the
    // wrong type (or a value that is not an object) throws the JSON library's error and
    // ends the reading, so the keys after it keep their values.
    void read_from_js(const nlohmann::json& js);
};

// The level a config value names: exact, case-sensitive names; 4 for unknown names.
lgr_lod_e lgr_lod_from_name(const std::string& name);

namespace shared
{
// Creates the folders, reads config.json into a fresh record built from the defaults,
// copies it over g_config and returns it. A file that does not parse, or holds a wrong
// type, is reported on standard error and to the user; the record keeps what was read.
config_t load_config(const data_folders_t& folders);
} // namespace shared

// The module-wide copy of the record of the last processor constructed, written under a
// lock (hosts construct instances on several threads at once).
extern config_t g_config;
