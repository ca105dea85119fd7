#pragma once

#include "quelbar/machine_stalls.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

// Notices when this machine keeps one of its CPUs from running anything: a thread per
// CPU, pinned there at the highest real-time priority, wakes every millisecond. A wake-up
// much later than that means the CPU itself was away (a virtual machine whose CPU its
// host took back, a long stretch of kernel work): every thread there, a host's audio
// thread or a plug-in's, stood still as long, whatever its priority. A dropout heard
// after such a stall is the machine's, not the plug-ins'.
class stall_probe_t
{
public:
    static constexpr size_t k_max_stalls = 10000;

    // Starts probing; runs no thread where real-time threads are not allowed (no
    // permission, or QUELBAR_REALTIME_THREADS=0).
    explicit stall_probe_t(std::chrono::microseconds shortest = std::chrono::microseconds(500));
    ~stall_probe_t();
    stall_probe_t(const stall_probe_t&) = delete;
    stall_probe_t& operator=(const stall_probe_t&) = delete;

    // At least one CPU is probed.
    bool running() const { return m_probing.load() > 0; }
    // The stalls seen so far, at most k_max_stalls.
    std::vector<machine_stall_t> stalls() const;

private:
    void probe(int cpu);

    const std::chrono::microseconds m_shortest;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_probing{0};
    std::atomic<int> m_started{0};
    mutable std::mutex m_mutex;
    std::vector<machine_stall_t> m_stalls;
    std::vector<std::thread> m_threads;
};
