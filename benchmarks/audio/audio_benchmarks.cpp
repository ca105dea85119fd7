#include "audio/device_buffer2.h"
#include "audio/drift_corrected_playback.h"
#include "audio/meter.h"

#include <benchmark/benchmark.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace
{
constexpr int k_channels = 2;
constexpr int k_block = 512;

struct stereo_block_t
{
    stereo_block_t()
    {
        for (int c = 0; c < k_channels; ++c)
        {
            data[c].resize(k_block);
            for (int i = 0; i < k_block; ++i)
                data[c][i] = 0.5f * std::sin(0.01f * static_cast<float>(i + 100 * c));
            pointers[c] = data[c].data();
        }
    }
    std::vector<float> data[k_channels];
    // Points into data, so a copied block would still refer to the buffers of the one it was
    // copied from.
    float* pointers[k_channels];
};

void memcpy_block(benchmark::State& state)
{
    stereo_block_t in, out;
    for (auto _ : state)
    {
        for (int c = 0; c < k_channels; ++c)
            std::memcpy(out.pointers[c], in.pointers[c], k_block * sizeof(float));
        // Without these two barriers the compiler could see that the output is never read and drop
        // the copy.
        benchmark::DoNotOptimize(out.pointers[0]);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(memcpy_block);

// What the transmitter's audio thread and sending thread do per block, on one thread.
void device_buffer_push_pull(benchmark::State& state)
{
    device_buffer2_t buffer;
    buffer.set_source_param(k_channels, k_block);
    buffer.set_sink_param(k_channels, k_block);
    stereo_block_t in, out;
    for (auto _ : state)
    {
        {
            buffer.push(in.pointers, k_channels, k_block);
        }
        buffer.pull(out.pointers, k_block, k_channels);
        benchmark::DoNotOptimize(out.pointers[0]);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(device_buffer_push_pull);

void min_max_pass(benchmark::State& state)
{
    stereo_block_t in;
    float result[k_channels][2];
    for (auto _ : state)
    {
        for (int c = 0; c < k_channels; ++c)
        {
            // Both extremes start at zero, so a block that is positive throughout still reports a
            // smallest value of 0.
            float largest = 0.0f, smallest = 0.0f;
            for (int i = 0; i < k_block; ++i)
            {
                largest = in.pointers[c][i] > largest ? in.pointers[c][i] : largest;
                smallest = in.pointers[c][i] < smallest ? in.pointers[c][i] : smallest;
            }
            result[c][0] = largest;
            result[c][1] = smallest;
        }
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(min_max_pass);

void update_meters_block(benchmark::State& state)
{
    mtr::meter_info_t info;
    info.set_channel_count(k_channels);
    stereo_block_t in;
    // A made-up time that moves on by a fixed step, so that reading a clock is not part of the
    // measurement.
    uint64_t now = 1'700'000'000'000'000;
    for (auto _ : state)
    {
        now += 10'000;
        mtr::update_meters(info, in.pointers, k_channels, 0, k_block, now);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(update_meters_block);

// The receiver between two clocks: 44.1 kHz frames from the network, 48 kHz host blocks,
// the ratio corrected at every block. Frames are pushed as the playback drains them.
constexpr double k_source_rate = 44100.0;
constexpr double k_host_rate = 48000.0;
constexpr int k_frame = 1024;

struct receiving_side_t
{
    explicit receiving_side_t(double source_rate)
    {
        buffer.set_source_param(k_channels, k_frame);
        buffer.set_sink_param(k_channels, k_block);
        for (int c = 0; c < k_channels; ++c)
        {
            frame[c].resize(k_frame);
            for (int i = 0; i < k_frame; ++i)
                frame[c][i] = 0.5f * std::sin(0.01f * static_cast<float>(i + 100 * c));
            frame_pointers[c] = frame[c].data();
        }
        format = {source_rate, k_host_rate, k_frame, k_channels, k_block};
        playback.prepare(format);
    }

    void play_block(int64_t now_ns)
    {
        if (buffer.buffered_samples() < 2 * k_frame)
        {
            buffer.push_at(frame_pointers, k_channels, k_frame, now_ns);
        }
        playback.play(buffer, out.pointers, format, now_ns);
    }

    device_buffer2_t buffer;
    drift_corrected_playback_t playback;
    drift_corrected_playback_t::format_t format;
    std::vector<float> frame[k_channels];
    const float* frame_pointers[k_channels];
    stereo_block_t out;
};

void play_blocks(benchmark::State& state, double source_rate)
{
    receiving_side_t side(source_rate);
    int64_t now = 0;
    for (auto _ : state)
    {
        // Simulated time: 512 / 48000 s, truncated to 10,666,666 ns. The loop can therefore run
        // faster than real time while the playback sees evenly spaced blocks.
        now += static_cast<int64_t>(k_block / k_host_rate * 1e9);
        side.play_block(now);
        benchmark::DoNotOptimize(side.out.pointers[0]);
        benchmark::ClobberMemory();
    }
}

void corrected_playback_block(benchmark::State& state)
{
    play_blocks(state, k_source_rate);
}
BENCHMARK(corrected_playback_block);

// The same conversion, bare: the converter of the same quality fed the same source
// samples per block, nothing around it.
void bare_soxr_process_block(benchmark::State& state)
{
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_VR);
    const double ratio = k_source_rate / k_host_rate;
    // For a variable-rate converter the rates given at creation set the highest ratio it may be
    // asked for. 0.91875 * 1.02 leaves 2 % of headroom; the ratio in use is set next, with a slew
    // length of 0 so that it applies at once.
    soxr_t converter = soxr_create(ratio * 1.02, 1.0, k_channels, nullptr, &io, &quality, nullptr);
    soxr_set_io_ratio(converter, ratio, 0);
    // Lends its source frame and output block; its buffer and playback stay idle here.
    receiving_side_t side(k_source_rate);
    // 512 * 0.91875 = 470.4, truncated to 470 source samples per block.
    const auto per_block = static_cast<size_t>(k_block * ratio);
    size_t at = 0;
    for (auto _ : state)
    {
        const float* in[k_channels];
        for (int c = 0; c < k_channels; ++c)
            in[c] = side.frame[c].data() + at;
        size_t consumed = 0, produced = 0;
        soxr_process(converter, in, per_block, &consumed, side.out.pointers, k_block, &produced);
        // Wrapping at 1024 - 470 = 554 keeps the next read inside the frame: the highest offset is
        // 553, and 553 + 470 = 1023. The offsets run 0, 470, 386, 302 and so on.
        at = (at + per_block) % (k_frame - per_block);
        benchmark::DoNotOptimize(side.out.pointers[0]);
        benchmark::ClobberMemory();
    }
    soxr_delete(converter);
}
BENCHMARK(bare_soxr_process_block);

// One clock, one rate: the receiver's direct path, bit-exact.
void direct_playback_block(benchmark::State& state)
{
    play_blocks(state, k_host_rate);
}
BENCHMARK(direct_playback_block);

// Remembers every result so that the ratios can be printed after the run.
class ratio_reporter_t : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // Aggregate rows such as means are skipped. With repetitions, a later run replaces the
        // earlier one of the same name.
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration)
                m_times[run.benchmark_name()] = run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints nothing if either benchmark did not run, for instance because of a filter, or if the
    // baseline time is not positive, which also avoids dividing by zero. Both times must be in the
    // same unit.
    void print_ratio(const char* subject, const char* baseline, double target) const
    {
        const auto s = m_times.find(subject);
        const auto b = m_times.find(baseline);
        if (s == m_times.end() || b == m_times.end() || b->second <= 0.0)
            return;
        const double ratio = s->second / b->second;
        // The verdict is text only; the exit code does not depend on it.
        std::printf("%-26s / %-14s = %5.2fx (target <= %.1fx) %s\n", subject, baseline, ratio, target,
                    ratio <= target ? "ok" : "OVER");
    }

private:
    std::map<std::string, double> m_times;
};
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    ratio_reporter_t reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The times exist only once the run has gone through this reporter, so the ratios come last.
    std::printf("\nRatios against baselines of this run:\n");
    reporter.print_ratio("device_buffer_push_pull", "memcpy_block", 2.0);
    reporter.print_ratio("update_meters_block", "min_max_pass", 2.0);
    reporter.print_ratio("corrected_playback_block", "bare_soxr_process_block", 1.2);
    reporter.print_ratio("direct_playback_block", "memcpy_block", 4.0);
    benchmark::Shutdown();
    return 0;
}
