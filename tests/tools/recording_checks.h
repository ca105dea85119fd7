#pragma once

// What the tools tests read back from the tool's recordings and reports.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

// The channels of a 32-bit float WAV file as the tool writes it. A recording cut
// short by a kill never got its data size written: it is read to the end of the file.
inline std::vector<std::vector<float>> channels_of(const std::string& path, int& sample_rate)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    auto u16 = [&](size_t at) {
        uint16_t v = 0;
        std::memcpy(&v, bytes.data() + at, 2);
        return v;
    };
    std::vector<std::vector<float>> channels;
    for (size_t at = 12; bytes.size() >= 12 && at + 8 <= bytes.size();)
    {
        const std::string id = bytes.substr(at, 4);
        uint32_t size = u32(at + 4);
        if (id == "fmt " && at + 24 <= bytes.size())
        {
            channels.assign(u16(at + 10), {});
            sample_rate = static_cast<int>(u32(at + 12));
        }
        else if (id == "data" && !channels.empty())
        {
            if (size == 0 || at + 8 + size > bytes.size())
                size = static_cast<uint32_t>(bytes.size() - at - 8);
            const size_t frame = 4 * channels.size();
            for (size_t i = at + 8; i + frame <= at + 8 + size; i += frame)
                for (size_t c = 0; c < channels.size(); ++c)
                {
                    float v;
                    std::memcpy(&v, bytes.data() + i + 4 * c, 4);
                    channels[c].push_back(v);
                }
        }
        at += 8 + size + (size & 1);
    }
    return channels;
}

inline std::vector<float> first_channel_of(const std::string& path, int& sample_rate)
{
    auto channels = channels_of(path, sample_rate);
    return channels.empty() ? std::vector<float>{} : std::move(channels[0]);
}

// The longest run of exact zeros between the first and the last non-zero sample.
inline size_t longest_inner_silence(const std::vector<float>& samples)
{
    size_t first = 0, last = samples.size();
    while (first < samples.size() && samples[first] == 0.0f)
        ++first;
    while (last > first && samples[last - 1] == 0.0f)
        --last;
    size_t longest = 0, run = 0;
    for (size_t i = first; i < last; ++i)
    {
        run = samples[i] == 0.0f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// The RMS level of the last `count` samples (of all of them when there are fewer).
inline double rms_of_last(const std::vector<float>& samples, size_t count)
{
    count = std::min(count, samples.size());
    double energy = 0.0;
    for (size_t i = samples.size() - count; i < samples.size(); ++i)
        energy += static_cast<double>(samples[i]) * samples[i];
    return count > 0 ? std::sqrt(energy / static_cast<double>(count)) : 0.0;
}

// The largest magnitude of any sample; infinite when one is not a number.
inline float largest_magnitude(const std::vector<std::vector<float>>& channels)
{
    float largest = 0.0f;
    for (const auto& channel : channels)
        for (const float v : channel)
            largest = std::isfinite(v) ? std::max(largest, std::fabs(v)) : std::numeric_limits<float>::infinity();
    return largest;
}

// The JSON report a command prints last (as `host run` and `--json` do: a "{" line to a
// "}" line), after whatever lines the plug-ins printed before it; null when there is none.
inline nlohmann::json report_printed_by(const std::string& output)
{
    const size_t begin = output.rfind("\n{\n") != std::string::npos ? output.rfind("\n{\n") + 1
                         : output.rfind("{\n", 0) == 0              ? 0
                                                                    : std::string::npos;
    if (begin == std::string::npos)
        return nullptr;
    const size_t end = output.find("\n}", begin);
    if (end == std::string::npos)
        return nullptr;
    return nlohmann::json::parse(output.substr(begin, end + 2 - begin), nullptr, false);
}
