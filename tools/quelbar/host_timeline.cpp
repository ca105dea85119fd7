#include "quelbar/host_timeline.h"

#include <cmath>

host_timeline_t::host_timeline_t(const nlohmann::json& run, double samples_per_second)
{
    const double nominal = run.value("rate", 48000.0);
    m_samples_per_second =
        samples_per_second > 0.0 ? samples_per_second : nominal * (1.0 + run.value("clock_ppm", 0.0) * 1e-6);
    m_start_seconds = run.value("clock_start_ns", 0.0) * 1e-9;
    for (const char* key : {"pauses", "xruns"})
        for (const auto& gap : run.value(key, nlohmann::json::array()))
            if (gap.is_object())
                m_gaps.emplace_back(gap.value("at_seconds", 0.0) * nominal, gap.value("seconds", 0.0));
}

double host_timeline_t::seconds_at(double sample) const
{
    double time = m_start_seconds + sample / m_samples_per_second;
    for (const auto& [from, seconds] : m_gaps)
        if (sample >= from)
            time += seconds;
    return time;
}

int64_t host_timeline_t::ns_at(double sample) const
{
    return static_cast<int64_t>(std::llround(seconds_at(sample) * 1e9));
}
