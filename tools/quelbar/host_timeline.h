#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <utility>
#include <vector>

// When a host run (the report of 'quelbar host run --realtime') processed each sample, on
// the machine's monotonic clock: from its start at its device's pace, every gap the
// device left moving the samples after it (the pauses asked for, and the xruns of a host
// that fell too far behind).
class host_timeline_t
{
public:
    // `samples_per_second`: the device's pace as the caller measures it; 0 takes the
    // run's rate and clock offset.
    explicit host_timeline_t(const nlohmann::json& run, double samples_per_second = 0.0);

    double seconds_at(double sample) const;
    int64_t ns_at(double sample) const;

private:
    double m_start_seconds = 0.0;
    double m_samples_per_second = 48000.0;
    std::vector<std::pair<double, double>> m_gaps; // from this sample on, this many seconds later
};
