#pragma once

#include "ndi/kv_ndi_client.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// The tool's own NDI client: the plug-ins' client, plus a way to wait for discovery.
class network_client_t : public kv_ndi_client_t
{
public:
    // Loads the runtime where the plug-ins find it (QUELBAR_NDI_RUNTIME_DIR or the
    // install folder) and starts discovery. Throws with a message that names the
    // library path and what to do when it cannot be used.
    static std::shared_ptr<network_client_t> open();

    explicit network_client_t(const std::string& folder);
    ~network_client_t() override;

    void ndi_sources_changed(const kv_ndi_source_map_t& sources) override;

    // Number of discovery reports so far.
    uint64_t reports() const;
    // Waits until more than `seen` reports have arrived or the deadline passes;
    // returns whether a new one came.
    bool wait_for_report(uint64_t seen, std::chrono::steady_clock::time_point deadline) const;
    // The first source (map order) whose full name contains `part`, as soon as
    // discovery lists it; none when the deadline passes first.
    std::optional<kv_ndi_source_t> wait_for_source(const std::string& part,
                                                   std::chrono::steady_clock::time_point deadline) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    uint64_t m_reports = 0;
};

// The library file the tool and the plug-ins load.
std::string runtime_library_path();
