#include "quelbar/gated_tone_analysis.h"

#include <algorithm>
#include <cmath>

namespace
{
// -60 dBFS: far below a test tone, far above the silence of a digital path.
constexpr double k_threshold = 1e-3;
// Distance from the grid that is still on it: a burst starts at a zero crossing, so
// its first sample above the threshold is the one after the start.
constexpr int64_t k_grid_tolerance = 2;

struct run_t
{
    int64_t begin = 0; // first sample above the threshold
    int64_t end = 0;   // one past the last
};

// Stretches of sound, where pauses shorter than `bridge` (the zero crossings of the
// tone itself) do not split a stretch.
std::vector<run_t> sound_runs(const float* x, int64_t count, int64_t bridge)
{
    std::vector<run_t> runs;
    for (int64_t i = 0; i < count; ++i)
    {
        if (std::fabs(x[i]) <= k_threshold)
            continue;
        if (!runs.empty() && i - runs.back().end < bridge)
            runs.back().end = i + 1;
        else
            runs.push_back({i, i + 1});
    }
    return runs;
}

// Frequency from the rising zero crossings of one burst, interpolated between samples.
// `margin` samples at each end are left out: a converter on the way rings for a moment
// where the gate starts and stops the tone, and those small swings cross zero too.
void count_crossings(const float* x, const run_t& run, int64_t margin, double& first, double& last, int64_t& crossings)
{
    for (int64_t i = run.begin + margin + 1; i < run.end - margin; ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double at = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (crossings == 0)
                first = at;
            last = at;
            ++crossings;
        }
}
} // namespace

gated_tone_analysis_t analyze_gated_tone(const float* x, int64_t count, double sample_rate, double frequency,
                                         double gate_seconds, int64_t length_tolerance)
{
    if (length_tolerance < 0)
        length_tolerance = k_grid_tolerance;
    gated_tone_analysis_t result;
    const int64_t gate = std::llround(gate_seconds * sample_rate);
    const int64_t period = 2 * gate;
    const int64_t bridge = std::max<int64_t>(4, std::llround(sample_rate / frequency));
    const auto runs = sound_runs(x, count, bridge);
    if (runs.empty() || gate <= bridge)
        return result;
    result.first_sound = runs.front().begin;

    double energy = 0, peak = 0, first = 0, last = 0, cycles = 0;
    int64_t measured = 0, timed = 0;
    for (size_t r = 1; r < runs.size(); ++r)
    {
        const run_t& run = runs[r];
        const int64_t pause = run.begin - runs[r - 1].end;
        if (pause < gate / 2)
        {
            ++result.dropouts; // a hole in a burst
            result.faults.push_back({runs[r - 1].end, run.begin, 0});
            continue;
        }
        if (run.end == count)
            break; // the recording ends inside this burst
        if (run.end - run.begin < gate - length_tolerance)
        {
            ++result.dropouts;
            result.faults.push_back({run.begin, run.end, 0});
        }
        if (!result.onsets.empty())
        {
            const int64_t distance = run.begin - result.onsets.back();
            const int64_t periods = std::max<int64_t>(1, (distance + period / 2) / period);
            const int64_t off_grid = std::llabs(distance - periods * period);
            if (off_grid > k_grid_tolerance)
            {
                result.misplaced_samples += off_grid;
                result.faults.push_back({result.onsets.back(), run.begin, off_grid});
            }
        }
        result.onsets.push_back(run.begin);
        int64_t crossings = 0;
        count_crossings(x, run, std::min(bridge + static_cast<int64_t>(0.005 * sample_rate), gate / 4), first, last,
                        crossings);
        // A burst a dropout cut short right after its start has too few crossings to
        // measure: it is left out of the mean, not counted as a burst of no tone.
        if (crossings > 1)
        {
            cycles += static_cast<double>(crossings - 1) / (last - first);
            ++timed;
        }
        for (int64_t i = run.begin; i < run.end; ++i)
        {
            energy += static_cast<double>(x[i]) * x[i];
            peak = std::max(peak, static_cast<double>(std::fabs(x[i])));
        }
        measured += run.end - run.begin;
    }
    if (result.onsets.empty() || measured == 0)
        return result;
    result.found = true;
    result.rms_dbfs = 10.0 * std::log10(std::max(1e-20, energy / static_cast<double>(measured)));
    result.peak_dbfs = 20.0 * std::log10(std::max(1e-10, peak));
    result.frequency = timed > 0 ? cycles / static_cast<double>(timed) * sample_rate : 0.0;
    return result;
}
