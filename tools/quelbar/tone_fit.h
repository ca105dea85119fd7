#pragma once

// How far a stretch of a recorded tone is from an ideal tone: the sine of best
// amplitude, phase, frequency (near `radians_per_sample`) and steady glide of frequency
// is fitted to it, and what is left over counts as noise. A dropped or repeated sample,
// a click or a converter's artefacts all show as a low figure; a slightly different
// frequency (another clock), or one that glides as a receiver follows that clock, does
// not.
double tone_snr_db(const float* x, int count, double radians_per_sample);

// The sine of best amplitude and phase at exactly `radians_per_sample`, and the RMS of
// what is left once it is removed: for a stretch whose frequency is known exactly (one
// clock end to end), where any residue is the converter's or a gap's.
struct fixed_tone_t
{
    double amplitude;
    double residual_rms;
};
fixed_tone_t fit_fixed_tone(const float* x, int count, double radians_per_sample);
