#include "audio/scale_samples.h"

void scale_samples(float* samples, int count, double gain)
{
    // Whole groups of eight are a loop of known length: even the build types that keep
    // the compiler's vectorizer to its cheapest loops turn it into vector instructions.
    constexpr int k_group = 8;
    const int grouped = count - count % k_group;
    int i = 0;
    for (; i < grouped; i += k_group)
        for (int k = 0; k < k_group; ++k)
            samples[i + k] = static_cast<float>(static_cast<double>(samples[i + k]) * gain);
    for (; i < count; ++i)
        samples[i] = static_cast<float>(static_cast<double>(samples[i]) * gain);
}
