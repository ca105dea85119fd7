#include "gui/refresh_pacer.h"

#include <algorithm>
#include <cmath>

refresh_pacer_t::refresh_pacer_t(std::function<void()> refresh) : m_refresh(std::move(refresh)) {}

refresh_pacer_t::~refresh_pacer_t()
{
    stop();
}

void refresh_pacer_t::request()
{
    // Only the first request after a run posts a message: the rest find it waiting.
    if (!m_stopped.load() && !m_waiting.exchange(true))
        triggerAsyncUpdate();
}

void refresh_pacer_t::stop()
{
    m_stopped = true;
    cancelPendingUpdate();
    stopTimer();
}

void refresh_pacer_t::handleAsyncUpdate()
{
    const double since = juce::Time::getMillisecondCounterHiRes() - m_last_end_ms;
    if (since >= m_pause_ms)
        run();
    else if (!isTimerRunning())
        startTimer(std::max(1, static_cast<int>(std::ceil(m_pause_ms - since))));
}

void refresh_pacer_t::timerCallback()
{
    stopTimer();
    run();
}

void refresh_pacer_t::run()
{
    if (m_stopped.load())
        return;
    // Cleared first: a change made while the refresh runs asks for the next one.
    m_waiting = false;
    ++m_runs;
    const double start = juce::Time::getMillisecondCounterHiRes();
    m_refresh();
    m_last_end_ms = juce::Time::getMillisecondCounterHiRes();
    m_pause_ms = std::clamp(k_pause_per_run * (m_last_end_ms - start), k_min_pause_ms, k_max_pause_ms);
}
