/*
 * Derives the machine name once per process and builds source names from it, and draws nonzero
 * random ids from one generator shared by all threads.
 */
#include "host_identity.h"

#include <unistd.h>

#include <cctype>
#include <mutex>
#include <random>

namespace quelbar::ndi_rt
{

const std::string& machine_name()
{
    static const std::string s_name = [] {
        char host[256] = {};
        if (gethostname(host, sizeof host - 1) != 0 || host[0] == 0)
            return std::string("LOCALHOST");
        std::string name(host);
        // "studio.local" becomes "studio"; a leading dot is kept, since cutting there would leave
        // nothing.
        if (const auto dot = name.find('.'); dot != std::string::npos && dot > 0)
            name.resize(dot);
        // toupper() is undefined for most negative char values, hence the cast.
        for (char& c : name)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return name;
    }();
    return s_name;
}

std::string full_source_name(const std::string& sender_name)
{
    return machine_name() + " (" + sender_name + ")";
}

uint64_t random_instance_id()
{
    static std::mutex s_mutex;
    static std::mt19937_64 s_generator{std::random_device{}() ^ (uint64_t(getpid()) << 32)};
    std::lock_guard lock(s_mutex);
    uint64_t id = 0;
    while (id == 0)
        id = s_generator();
    return id;
}

} // namespace quelbar::ndi_rt
