#include "audio/device_buffer2.h"
#include "audio/meter.h"

#include <benchmark/benchmark.h>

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
    float* pointers[k_channels];
};

void memcpy_block(benchmark::State& state)
{
    stereo_block_t in, out;
    for (auto _ : state)
    {
        for (int c = 0; c < k_channels; ++c)
            std::memcpy(out.pointers[c], in.pointers[c], k_block * sizeof(float));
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
            std::shared_lock lock(buffer.m_lock);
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
    uint64_t now = 1'700'000'000'000'000;
    for (auto _ : state)
    {
        now += 10'000;
        mtr::update_meters(info, in.pointers, k_channels, 0, k_block, now);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(update_meters_block);

// Remembers every result so that the ratios can be printed after the run.
class ratio_reporter_t : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration)
                m_times[run.benchmark_name()] = run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }

    void print_ratio(const char* subject, const char* baseline, double target) const
    {
        const auto s = m_times.find(subject);
        const auto b = m_times.find(baseline);
        if (s == m_times.end() || b == m_times.end() || b->second <= 0.0)
            return;
        const double ratio = s->second / b->second;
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
    std::printf("\nRatios against baselines of this run:\n");
    reporter.print_ratio("device_buffer_push_pull", "memcpy_block", 2.0);
    reporter.print_ratio("update_meters_block", "min_max_pass", 2.0);
    benchmark::Shutdown();
    return 0;
}
