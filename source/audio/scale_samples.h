#pragma once

// Multiplies every sample by `gain`, in double precision as a ramp does, so that a
// steady block and the last sample of a ramp scale alike.
void scale_samples(float* samples, int count, double gain);
