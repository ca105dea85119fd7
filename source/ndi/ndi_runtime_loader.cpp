#include "ndi/ndi_runtime_loader.h"

#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

const char* kv_ndi_status_message(int status)
{
    switch (status)
    {
    case kv_ndi_status_not_started:
        return "The NDI library is uninitialized";
    case kv_ndi_status_no_executable_path:
        return "Unable to get the executable path";
    case kv_ndi_status_cannot_open:
        return "Unable to open the NDI library";
    case kv_ndi_status_cannot_load:
        return "Unable to load the NDI library";
    case kv_ndi_status_cpu_not_supported:
        return "The NDI library is not supported by the CPU";
    case kv_ndi_status_cannot_initialize:
        return "Cannot initialize the NDI library";
    case kv_ndi_status_no_finder:
        return "Cannot create the NDI client";
    default:
        return "";
    }
}

std::string kv_ndi_executable_folder()
{
    char path[1024] = {};
#if defined(__APPLE__)
    uint32_t size = sizeof path;
    if (_NSGetExecutablePath(path, &size) != 0)
        return {};
#else
    // readlink adds no terminating NUL, so one byte is held back for it.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return {};
    path[length] = '\0';
#endif
    std::string folder(path);
    const auto slash = folder.rfind('/');
    return slash == std::string::npos ? std::string() : folder.substr(0, slash);
}

bool kv_ndi_library_path(const std::string& folder, std::string& path)
{
    std::string chosen = folder;
    // A variable that is set but empty counts as unset.
    if (const char* overridden = std::getenv(NDI_RT_ENV_RUNTIME_DIR); overridden != nullptr && *overridden != '\0')
        chosen = overridden;
    if (!chosen.empty())
    {
        path = chosen + (chosen.back() == '/' ? "" : "/") + NDI_RT_LIBRARY_FILE_NAME;
        return true;
    }
    const std::string executable_folder = kv_ndi_executable_folder();
    if (executable_folder.empty())
        return false;
    path = executable_folder + "/NDI6/" + NDI_RT_LIBRARY_FILE_NAME;
    // Only the sub-folder is probed. The fallback path is returned unchecked, and a missing file
    // shows up later as a failed dlopen.
    if (access(path.c_str(), R_OK) != 0)
        path = executable_folder + "/" + NDI_RT_LIBRARY_FILE_NAME;
    return true;
}

kv_ndi_status_e kv_ndi_open_runtime(const std::string& path, kv_ndi_runtime_t& runtime)
{
    runtime = {};
    void* library = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr)
        return kv_ndi_status_cannot_open;
    const auto load = reinterpret_cast<ndi_rt_load_fn>(dlsym(library, NDI_RT_ENTRY_POINT_NAME));
    // A missing entry point becomes a null table, which the check below refuses, so both failures
    // share one exit that closes the library.
    const ndi_rt_table_t* table = load != nullptr ? load() : nullptr;
    if (!ndi_rt_table_is_ours(table))
    {
        dlclose(library);
        return kv_ndi_status_cannot_load;
    }
    runtime = {library, table};
    return kv_ndi_status_ready;
}

void kv_ndi_close_runtime(kv_ndi_runtime_t& runtime)
{
    if (runtime.library != nullptr)
        dlclose(runtime.library);
    // Clearing the handle makes a second close harmless and drops a table whose library may be
    // gone.
    runtime = {};
}
