#pragma once

// How far a stretch of a recorded tone is from an ideal tone: the sine of best
// amplitude, phase, frequency (near `radians_per_sample`) and steady glide of frequency
// is fitted to it, and what is left over counts as noise. A dropped or repeated sample,
// a click or a converter's artefacts all show as a low figure; a slightly different
// frequency (another clock), or one that glides as a receiver follows that clock, does
// not.
double tone_snr_db(const float* x, int count, double radians_per_sample);
