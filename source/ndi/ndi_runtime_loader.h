#pragma once

#include "quelbar/ndi_runtime_api.h"

#include <string>

// Finding, opening and checking the network runtime library.
// Status 0 is ready; 1-7 say what stopped the start-up.
enum kv_ndi_status_e : int
{
    kv_ndi_status_ready = 0,
    kv_ndi_status_not_started = 1,
    kv_ndi_status_no_executable_path = 2,
    kv_ndi_status_cannot_open = 3,
    kv_ndi_status_cannot_load = 4,
    kv_ndi_status_cpu_not_supported = 5,
    kv_ndi_status_cannot_initialize = 6,
    kv_ndi_status_no_finder = 7
};

// The message shown to the user for a status; empty for 0 and unknown codes.
const char* kv_ndi_status_message(int status);

// The library file for a folder: an explicit folder (the plug-ins pass the install
// folder) gives folder + "/" + file name; an empty one the host executable's folder,
// its "NDI6" sub-folder first. QUELBAR_NDI_RUNTIME_DIR, when set, replaces the folder.
// Returns false when the executable's path cannot be found.
bool kv_ndi_library_path(const std::string& folder, std::string& path);

// The host executable's folder (on Linux from /proc/self/exe); empty when unknown.
std::string kv_ndi_executable_folder();

// An opened runtime: the library handle and its function table.
struct kv_ndi_runtime_t
{
    void* library = nullptr;
    const ndi_rt_table_t* table = nullptr;
};

// Opens the library at path and takes its table. Returns the status: 3 when it cannot
// be opened, 4 when it has no entry point or its table is not ours (such a table is
// never called), 0 otherwise. On failure nothing stays open.
kv_ndi_status_e kv_ndi_open_runtime(const std::string& path, kv_ndi_runtime_t& runtime);

void kv_ndi_close_runtime(kv_ndi_runtime_t& runtime);
