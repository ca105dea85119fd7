#pragma once

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUELBAR_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUELBAR_TEST_SANITIZED 1
#endif
#endif
#if defined(QUELBAR_TEST_SANITIZED)
// The sanitizer runtime's own count (declared here: GCC installs no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

// What this process holds right now, read from /proc/self and the allocator: for
// tests that show that work which comes and goes leaves nothing behind.

inline std::vector<std::string> proc_folder_entries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str()))
    {
        while (const dirent* entry = readdir(dir))
        {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

// Threads of the process, the caller included.
inline int thread_count()
{
    return static_cast<int>(proc_folder_entries("/proc/self/task").size());
}

// The names of the process's threads (at most 15 characters each, as the system keeps them).
inline std::vector<std::string> thread_names()
{
    std::vector<std::string> names;
    for (const auto& task : proc_folder_entries("/proc/self/task"))
    {
        std::ifstream in("/proc/self/task/" + task + "/comm");
        std::string name;
        std::getline(in, name);
        names.push_back(name);
    }
    return names;
}

// The ids of the process's threads of that name: a thread that ends and one that starts
// under the same name tell apart.
inline std::set<std::string> thread_ids_named(const std::string& name)
{
    std::set<std::string> ids;
    for (const auto& task : proc_folder_entries("/proc/self/task"))
    {
        std::ifstream in("/proc/self/task/" + task + "/comm");
        std::string comm;
        std::getline(in, comm);
        if (comm == name)
            ids.insert(task);
    }
    return ids;
}

// Open file descriptors by what they refer to ("socket:[123]", a path, "anon_inode:..."),
// with how many of each; the one that lists them is among them.
inline std::map<std::string, int> open_files()
{
    std::map<std::string, int> files;
    for (const auto& fd : proc_folder_entries("/proc/self/fd"))
    {
        char target[512];
        const auto length = readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof(target) - 1);
        ++files[length > 0 ? std::string(target, static_cast<size_t>(length)) : "?"];
    }
    return files;
}

inline int count_of(const std::map<std::string, int>& files)
{
    int total = 0;
    for (const auto& [target, count] : files)
        total += count;
    return total;
}

// Entries of now beyond those of before ("socket:[123] x2"), for a failure message.
inline std::string files_beyond(const std::map<std::string, int>& before, const std::map<std::string, int>& now)
{
    std::string text;
    for (const auto& [target, count] : now)
    {
        const auto old = before.find(target);
        const int extra = count - (old != before.end() ? old->second : 0);
        if (extra > 0)
            text += target + " x" + std::to_string(extra) + "\n";
    }
    return text;
}

// Bytes of heap the program has allocated and not freed. Under a sanitizer its own
// allocator counts them; otherwise the C library's: small blocks in its arenas plus
// the large ones it maps on their own.
inline size_t heap_in_use()
{
#if defined(QUELBAR_TEST_SANITIZED)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}
