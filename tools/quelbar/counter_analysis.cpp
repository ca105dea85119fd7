#include "quelbar/counter_analysis.h"

#include "quelbar/counter_check.h"
#include "quelbar/host_timeline.h"
#include "quelbar/wav_file.h"

#include <cstdio>
#include <vector>

using json = nlohmann::json;

namespace
{
json latency_track(const counter_check_result_t& r, const json& sender, const json& receiver, double rate)
{
    json track = json::array();
    const host_timeline_t played(receiver), sent(sender);
    for (const auto& offset : r.offsets)
    {
        const double ms = (played.seconds_at(static_cast<double>(offset.position)) -
                           sent.seconds_at(static_cast<double>(offset.index))) *
                          1000.0;
        track.push_back({{"from_seconds", static_cast<double>(offset.position) / rate}, {"latency_ms", ms}});
    }
    return track;
}
} // namespace

json analyze_counter_recording(const std::string& wav, const json& stream, const json& sender, const json& receiver)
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
    json out{
        {"wav", wav},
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
        {"first_fault_seconds", r.first_fault < 0 ? json(nullptr) : json(static_cast<double>(r.first_fault) / rate)},
        {"last_fault_seconds", r.last_fault < 0 ? json(nullptr) : json(static_cast<double>(r.last_fault) / rate)}};
    json clicks = json::array();
    for (const auto& click : r.click_list)
        clicks.push_back(
            {{"first", click.first}, {"last", click.last}, {"at_s", static_cast<double>(click.first) / rate}});
    out["clicks"] = {{"count", r.clicks}, {"list", clicks}};
    if (sender.contains("clock_start_ns") && receiver.contains("clock_start_ns") && !r.offsets.empty())
    {
        const json track = latency_track(r, sender, receiver, rate);
        out["latency_ms"] = {{"first", track.front()["latency_ms"]},
                             {"last", track.back()["latency_ms"]},
                             {"track", track},
                             {"left_out", r.offsets_left_out}};
    }
    const bool stream_intact = add_stream_report(out, stream);
    out["intact"] = r.intact() && stream_intact;
    return out;
}

bool add_stream_report(json& report, const json& stream)
{
    if (stream.empty())
        return true;
    report["stream"] = stream;
    return stream.value("frames", 0) > 0 && stream.value("lost_samples", 1) == 0;
}

// Expects an object built by analyze_counter_recording. Keys read with [] must exist, as a const
// json object doesn't create missing ones; the optional latency_ms and stream are tested with
// contains() first.
void print_counter_report(const json& r)
{
    const double rate = r["sample_rate"].get<double>();
    // Converts a stored sample count to seconds: 96000 samples at 48000 Hz print as 2.000 s.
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
    // Prints a line for each track entry, so a latency that changes during the recording shows up
    // with the time from which it applies.
    if (r.contains("latency_ms"))
        for (const json& point : r["latency_ms"]["track"])
            std::printf("latency:          %.2f ms from %.3f s\n", point["latency_ms"].get<double>(),
                        point["from_seconds"].get<double>());
    if (r.contains("stream"))
        std::printf("network:          %llu frames received, %llu samples lost (timecode gaps)\n",
                    r["stream"].value("frames", 0ULL), r["stream"].value("lost_samples", 0ULL));
    std::printf("result:           %s\n", r["intact"].get<bool>()
                                              ? "bit-exact: no sample lost, repeated, altered or dropped"
                                              : "FAULTS: the signal did not arrive bit-exact");
}
