#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>

// Runs a refresh on the message thread whenever any thread asks for one, but not sooner
// than a pause after the previous run: requests in between merge into the next run,
// which reads the newest state anyway.
//
// Unpaced, a thread that asks again while each refresh runs (host automation at block
// rate, many instances at once) keeps a message always waiting, and JUCE's Linux event
// loop, which handles queued messages until none is left, never returns to the host:
// its window and every other plug-in's freeze. The pause grows with what a refresh costs,
// so refreshes keep to a small share of the message thread however slow they are.
class refresh_pacer_t : private juce::AsyncUpdater, private juce::Timer
{
public:
    explicit refresh_pacer_t(std::function<void()> refresh);
    ~refresh_pacer_t() override;
    refresh_pacer_t(const refresh_pacer_t&) = delete;
    refresh_pacer_t& operator=(const refresh_pacer_t&) = delete;

    // Any thread: one run follows, soon after the last, never inside this call.
    void request();
    // Message thread: no run from now on, and requests are ignored.
    void stop();
    // Any thread: a run was asked for and has not started yet (it may be waiting out
    // the pause).
    bool is_waiting() const { return m_waiting.load() && !m_stopped.load(); }
    // Message thread: how many runs have started.
    std::uint64_t runs() const { return m_runs; }

    // The shortest pause: about the display's refresh rate.
    static constexpr double k_min_pause_ms = 30.0;
    // The pause is at least this many times the last run's length: refreshes take at
    // most a ninth of the message thread.
    static constexpr double k_pause_per_run = 8.0;
    static constexpr double k_max_pause_ms = 1000.0;

private:
    void handleAsyncUpdate() override;
    void timerCallback() override;
    void run();

    std::function<void()> m_refresh;
    std::atomic<bool> m_waiting{false};
    std::atomic<bool> m_stopped{false};
    // Message thread only, like the pause: the first request runs at once.
    double m_last_end_ms = -std::numeric_limits<double>::infinity();
    double m_pause_ms = k_min_pause_ms;
    std::uint64_t m_runs = 0;
};
