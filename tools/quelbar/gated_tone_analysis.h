#pragma once

#include <cstdint>
#include <vector>

// What a recording of a gated test tone (on for `gate` seconds, off as long, over and
// over) tells about the path it came through: whether the tone arrived, its level and
// frequency, where each burst starts, and whether any sample went missing or was added
// on the way (every burst start must fall on the gate's grid).
struct gated_tone_analysis_t
{
    // Where a fault lies: between two samples, or somewhere in a stretch (a burst cut
    // short, the bursts between a burst on the grid and one off it).
    struct fault_t
    {
        int64_t first = 0;
        int64_t last = 0;
        int64_t misplaced_samples = 0; // 0 for a dropout
    };

    bool found = false;     // at least one complete burst after the first
    double rms_dbfs = -200; // inside the bursts
    double peak_dbfs = -200;
    double frequency = 0;          // Hz, from zero crossings inside the bursts
    int64_t first_sound = -1;      // first sample above the threshold
    std::vector<int64_t> onsets;   // starts of the bursts that follow a complete pause
    int64_t misplaced_samples = 0; // sum of the burst starts' distances from the grid
    int64_t dropouts = 0;          // pauses inside a burst, bursts cut short
    std::vector<fault_t> faults;   // each dropout and each burst off the grid
};

// Only bursts after the first complete pause count: the recording may begin in the
// middle of a burst, or before the stream was connected.
// `length_tolerance`: samples a burst may come out shorter than the gate before it
// counts as cut short (a receiver that glides its rate onto another clock shortens or
// lengthens bursts a little while it does); below 0, two samples.
gated_tone_analysis_t analyze_gated_tone(const float* samples, int64_t count, double sample_rate, double frequency,
                                         double gate_seconds, int64_t length_tolerance = -1);
