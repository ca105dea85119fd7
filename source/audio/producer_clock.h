#pragma once

#include "audio/clock_estimator.h"

#include <cstdint>

class device_buffer2_t;

// The clock of a device buffer's producer, as its consumer sees it: the time and position
// of the newest push, read once each, fed to a clock estimator. The positions run on from
// one push to the next for as long as the buffer keeps its configuration.
class producer_clock_t
{
public:
    void configure(const clock_estimator_t::settings_t& settings);
    // A new configuration of the buffer: its positions start again.
    void reset();

    // Reads the newest push; steady when there is none since the last call.
    clock_estimator_t::verdict_t follow(const device_buffer2_t& buffer);

    const clock_estimator_t& clock() const { return m_clock; }

private:
    clock_estimator_t m_clock;
    double m_samples = 0.0;
    int64_t m_last_push_ns = 0;
    uint32_t m_last_position = 0;
};
