#include "quelbar/tone_fit.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
// x(t) ~ a sin(phase) + b cos(phase), phase = w t + glide t^2 / 2, t centred on the stretch.
struct tone_t
{
    // Splitting the amplitude into a and b keeps the model linear in both, so only w (radians per
    // sample) and glide (radians per sample squared) need iteration.
    double a = 0, b = 0, w = 0, glide = 0;

    double at(double t) const
    {
        const double phase = w * t + 0.5 * glide * t * t;
        return a * std::sin(phase) + b * std::cos(phase);
    }
};

constexpr int k_unknowns = 4;
using system_t = std::array<std::array<double, k_unknowns + 1>, k_unknowns>;

// Gaussian elimination with partial pivoting; false when the system is singular.
bool solve(system_t& m, std::array<double, k_unknowns>& x)
{
    // Works in place and destroys m; its last column holds the right-hand side.
    for (int col = 0; col < k_unknowns; ++col)
    {
        int pivot = col;
        for (int r = col + 1; r < k_unknowns; ++r)
            if (std::fabs(m[r][col]) > std::fabs(m[pivot][col]))
                pivot = r;
        if (m[pivot][col] == 0.0)
            return false;
        std::swap(m[col], m[pivot]);
        for (int r = col + 1; r < k_unknowns; ++r)
        {
            const double factor = m[r][col] / m[col][col];
            for (int k = col; k <= k_unknowns; ++k)
                m[r][k] -= factor * m[col][k];
        }
    }
    for (int r = k_unknowns - 1; r >= 0; --r)
    {
        double s = m[r][k_unknowns];
        for (int k = r + 1; k < k_unknowns; ++k)
            s -= m[r][k] * x[static_cast<size_t>(k)];
        x[static_cast<size_t>(r)] = s / m[r][r];
    }
    // A nearly singular system passes the exact zero test above and shows up here as infinity or
    // NaN, as do NaN samples.
    return std::all_of(x.begin(), x.end(), [](double v) { return std::isfinite(v); });
}

// One Gauss-Newton step on all four parameters.
bool refine(const float* x, int count, tone_t& tone)
{
    system_t m{};
    for (int i = 0; i < count; ++i)
    {
        const double t = i - count / 2.0;
        const double phase = tone.w * t + 0.5 * tone.glide * t * t;
        const double s = std::sin(phase), c = std::cos(phase);
        const double slope = tone.a * c - tone.b * s; // d x / d phase
        // Derivatives of the model by a, b, w and glide, in the order in which the step is added
        // below.
        const std::array<double, k_unknowns> g{s, c, t * slope, 0.5 * t * t * slope};
        const double residual = x[i] - (tone.a * s + tone.b * c);
        for (int r = 0; r < k_unknowns; ++r)
        {
            m[r][k_unknowns] += g[static_cast<size_t>(r)] * residual;
            for (int k = 0; k < k_unknowns; ++k)
                m[r][k] += g[static_cast<size_t>(r)] * g[static_cast<size_t>(k)];
        }
    }
    std::array<double, k_unknowns> step{};
    // On failure the tone is left as it was, so the caller keeps its last usable estimate.
    if (!solve(m, step))
        return false;
    tone.a += step[0];
    tone.b += step[1];
    tone.w += step[2];
    tone.glide += step[3];
    return true;
}

// The amplitude and phase at a fixed frequency: the starting point.
tone_t fit_at(const float* x, int count, double w)
{
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (int i = 0; i < count; ++i)
    {
        const double t = i - count / 2.0, s = std::sin(w * t), c = std::cos(w * t);
        ss += s * s;
        sc += s * c;
        cc += c * c;
        ys += x[i] * s;
        yc += x[i] * c;
    }
    const double det = ss * cc - sc * sc;
    // With w = 0 every sine is 0 and so is det; a zero amplitude is returned instead of dividing.
    if (det == 0.0)
        return {0, 0, w, 0};
    return {(ys * cc - yc * sc) / det, (yc * ss - ys * sc) / det, w, 0};
}
// The frequency from the stretch's rising zero crossings (interpolated), when it has a
// few: a start close enough for the fit to converge even a percent away from the
// expected tone.
double crossing_frequency(const float* x, int count, double fallback)
{
    double first = -1, last = -1;
    int crossings = 0;
    for (int i = 1; i < count; ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            // Samples -0.25 and 0.75 at indices 4 and 5 cross at 4 + 0.25 = 4.25. The strict test
            // on the left sample keeps the divisor from being zero.
            const double at = (i - 1) + x[i - 1] / static_cast<double>(x[i - 1] - x[i]);
            if (crossings++ == 0)
                first = at;
            last = at;
        }
    if (crossings < 3)
        return fallback;
    // Crossings enclose one period fewer than their number: five from 10 to 202 span four periods
    // of 48 samples.
    const double w = 2.0 * M_PI * (crossings - 1) / (last - first);
    // Noise can add crossings, so an estimate 5% or more off the expected frequency is dropped.
    return std::fabs(w / fallback - 1.0) < 0.05 ? w : fallback;
}
} // namespace

double tone_snr_db(const float* x, int count, double radians_per_sample)
{
    if (count < 8)
        return 0.0;
    tone_t tone = fit_at(x, count, crossing_frequency(x, count, radians_per_sample));
    for (int pass = 0; pass < 4; ++pass)
        if (!refine(x, count, tone))
            break;
    double signal = 0, noise = 0;
    for (int i = 0; i < count; ++i)
    {
        const double ideal = tone.at(i - count / 2.0);
        signal += ideal * ideal;
        noise += (x[i] - ideal) * (x[i] - ideal);
    }
    // The floors keep the logarithm finite; silence reaches both and gives 0 dB.
    return 10.0 * std::log10(std::max(signal, 1e-30) / std::max(noise, 1e-30));
}

fixed_tone_t fit_fixed_tone(const float* x, int count, double radians_per_sample)
{
    if (count <= 0)
        return {0.0, 0.0};
    const tone_t tone = fit_at(x, count, radians_per_sample);
    double residual = 0;
    for (int i = 0; i < count; ++i)
    {
        const double e = x[i] - tone.at(i - count / 2.0);
        residual += e * e;
    }
    return {std::hypot(tone.a, tone.b), std::sqrt(residual / count)};
}
