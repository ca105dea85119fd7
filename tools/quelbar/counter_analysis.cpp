#include "quelbar/counter_analysis.h"

#include "quelbar/counter_check.h"
#include "quelbar/wav_file.h"

#include <cstdio>
#include <vector>

using json = nlohmann::json;

json analyze_counter_recording(const std::string& wav, const json& stream)
{
    wav_reader_t reader(wav);
    const int channels = reader.channels();
    constexpr int k_block = 1 << 16;
    std::vector<std::vector<float>> storage(static_cast<size_t>(channels), std::vector<float>(k_block));
    std::vector<float*> pointers;
    for (auto& channel : storage)
        pointers.push_back(channel.data());
    counter_check_t check(channels);
    for (int n; (n = reader.read(pointers.data(), k_block)) > 0;)
        check.add(pointers.data(), n);

    const auto r = check.result();
    const double rate = reader.sample_rate();
    json out{{"wav", wav},
             {"channels", channels},
             {"sample_rate", rate},
             {"samples", reader.length()},
             {"leading_silence", r.leading_silence},
             {"trailing_silence", r.trailing_silence},
             {"verified", r.verified},
             {"verified_seconds", static_cast<double>(r.verified) / rate},
             {"lost", r.lost},
             {"repeated", r.repeated},
             {"altered", r.altered},
             {"jumps", r.jumps},
             {"dropouts", r.dropouts},
             {"dropout_samples", r.dropout_samples},
             {"first_fault_seconds",
              r.first_fault < 0 ? json(nullptr) : json(static_cast<double>(r.first_fault) / rate)}};
    bool intact = r.intact();
    if (!stream.empty())
    {
        out["stream"] = stream;
        intact = intact && stream.value("frames", 0) > 0 && stream.value("lost_samples", 1) == 0;
    }
    out["intact"] = intact;
    return out;
}

void print_counter_report(const json& r)
{
    const double rate = r["sample_rate"].get<double>();
    const auto seconds = [&](const char* key) { return r[key].get<double>() / rate; };
    std::printf("\n== QUELBAR counter check ==\n");
    std::printf("recording:        %d channels, %.0f Hz, %.3f s\n", r["channels"].get<int>(), rate, seconds("samples"));
    std::printf("silence:          %.3f s before the signal, %.3f s after it\n", seconds("leading_silence"),
                seconds("trailing_silence"));
    std::printf("verified:         %llu samples per channel (%.3f s), every channel exact\n",
                r["verified"].get<unsigned long long>(), r["verified_seconds"].get<double>());
    std::printf("lost:             %llu samples\n", r["lost"].get<unsigned long long>());
    std::printf("repeated:         %llu samples\n", r["repeated"].get<unsigned long long>());
    std::printf("altered:          %llu samples\n", r["altered"].get<unsigned long long>());
    std::printf("discontinuities:  %llu\n", r["jumps"].get<unsigned long long>());
    std::printf("dropouts:         %llu (%llu samples of silence inside the signal)\n",
                r["dropouts"].get<unsigned long long>(), r["dropout_samples"].get<unsigned long long>());
    if (!r["first_fault_seconds"].is_null())
        std::printf("first fault:      %.3f s into the recording\n", r["first_fault_seconds"].get<double>());
    if (r.contains("stream"))
        std::printf("network:          %llu frames received, %llu samples lost (timecode gaps)\n",
                    r["stream"].value("frames", 0ULL), r["stream"].value("lost_samples", 0ULL));
    std::printf("result:           %s\n", r["intact"].get<bool>()
                                              ? "bit-exact: no sample lost, repeated, altered or dropped"
                                              : "FAULTS: the signal did not arrive bit-exact");
}
