// How much the runtime costs while it carries audio over loopback, each figure as a
// ratio against a baseline taken in the same run:
//   cpu_per_stream   process CPU time / wall time while one 2-channel 48 kHz stream
//                    runs (sender and receiver together), net of the idle process;
//                    ratio_to_target divides by the 1 % target.
//   added_latency    (capture time - send time) / one frame's duration: what the
//                    runtime adds on top of the frame the host already buffers;
//                    target < 5 %.
//   concurrent_streams  streams of 2 x 48 kHz carried at once without a dropped or
//                    missing frame, ramped to 64; ratio against the 64 target.
// Everything stays on loopback: QUELBAR_NDI_INTERFACES is forced to 127.0.0.1.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "quelbar/ndi_runtime_api.h"
#include "receiver.h"
#include "runtime_table.h"
#include "sender.h"

namespace
{

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;
namespace rt = quelbar::ndi_rt;

const ndi_rt_table_t& ndi()
{
    return *rt::runtime_table();
}

// Counts the CPU time of every thread in the process, so the sender, the receiver and the
// runtime's own threads are included. Only differences between two readings are used.
double process_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// One sender and one receiver in this process, connected over loopback by URL.
class stream_t
{
public:
    // The time arrays are optional and borrowed: they must outlive the stream's threads. Slot k
    // holds the time of the k-th frame, and frames beyond time_slots go unrecorded.
    stream_t(const std::string& name, int samples_per_frame, std::atomic<int64_t>* send_times = nullptr,
             std::atomic<int64_t>* capture_times = nullptr, size_t time_slots = 0)
        : m_samples(samples_per_frame), m_planes(size_t(2) * samples_per_frame), m_send_times(send_times),
          m_capture_times(capture_times), m_slots(time_slots)
    {
        // A repeating ramp from -100/128 to 99/128, which stays inside full scale.
        for (size_t i = 0; i < m_planes.size(); ++i)
            m_planes[i] = float(int(i % 200) - 100) / 128.0f;
        ndi_rt_send_create_t send_settings{name.c_str(), nullptr, false, true};
        m_sender = ndi().send_create(&send_settings);
        // The sender has to exist first, because its port completes the URL the receiver connects
        // to.
        const std::string url = "tcp://127.0.0.1:" + std::to_string(rt::sender_from_handle(m_sender)->port());
        ndi_rt_recv_create_v3_t recv_settings{{nullptr, url.c_str()}, 100, 10, false, "benchmark receiver"};
        m_receiver = ndi().recv_create_v3(&recv_settings);
    }

    ~stream_t()
    {
        // Both threads use the handles, so they are joined before either handle is destroyed.
        stop();
        ndi().recv_destroy(m_receiver);
        ndi().send_destroy(m_sender);
    }

    bool connected() const { return rt::sender_from_handle(m_sender)->connection_stats().size() == 1; }

    // Capturing starts ahead of sending so that the first frame finds a reader. A stream can be
    // started once: m_stop is not cleared again, and assigning to a thread that is still joinable
    // would terminate the process.
    void start(steady::duration length)
    {
        m_capturing = std::thread([this] { capture_loop(); });
        m_sending = std::thread([this, length] { send_loop(length); });
    }

    // Waits for the sending thread to run out its full length rather than cutting it short, then
    // allows up to 500 ms for frames still under way. The destructor calls this again; by then
    // there is nothing left to join, but a stream that lost frames waits out the 500 ms a second
    // time.
    void stop()
    {
        if (m_sending.joinable())
            m_sending.join();
        // Let the last frames arrive before the receiver stops capturing.
        const auto deadline = steady::now() + 500ms;
        while (m_received.load() < m_sent.load() && steady::now() < deadline)
            std::this_thread::sleep_for(2ms);
        m_stop.store(true);
        if (m_capturing.joinable())
            m_capturing.join();
    }

    // Frames the receiver did not get: dropped on either side or never arrived.
    uint64_t lost() const
    {
        // Takes the larger of the two counts, not their sum, since one lost frame can show up in
        // both: 188 sent, 186 received and 2 sequence gaps make 2, not 4. Meaningful after stop(),
        // because frames still in flight would count as missing.
        const auto stats = rt::receiver_from_handle(m_receiver)->stats();
        const uint64_t missing = m_sent.load() > m_received.load() ? m_sent.load() - m_received.load() : 0;
        return std::max<uint64_t>(missing, stats.sequence_gaps + stats.dropped_local);
    }
    uint64_t sent() const { return m_sent.load(); }

private:
    void send_loop(steady::duration length)
    {
        ndi_rt_audio_frame_v3_t frame{48000,
                                      2,
                                      m_samples,
                                      NDI_RT_TIMECODE_SYNTHESIZE,
                                      NDI_RT_FOURCC_AUDIO_FLTP,
                                      reinterpret_cast<uint8_t*>(m_planes.data()),
                                      m_samples * 4,
                                      nullptr,
                                      0};
        const auto end = steady::now() + length;
        for (uint64_t k = 0; steady::now() < end; ++k)
        {
            if (m_send_times != nullptr && k < m_slots)
                m_send_times[k].store(steady::now().time_since_epoch().count());
            ndi().send_send_audio_v3(m_sender, &frame); // paced: returns when the frame is due
            m_sent.fetch_add(1);
        }
    }

    void capture_loop()
    {
        while (!m_stop.load())
        {
            ndi_rt_audio_frame_v3_t frame{};
            if (ndi().recv_capture_v3(m_receiver, nullptr, &frame, nullptr, 50) != ndi_rt_frame_type_audio)
                continue;
            const int64_t now = steady::now().time_since_epoch().count();
            if (m_capture_times != nullptr)
            {
                // Synthesised timecode = samples sent before this frame, in 100 ns.
                const uint64_t index =
                    uint64_t((frame.timecode * 48000 + 5'000'000) / 10'000'000) / uint64_t(m_samples);
                if (index < m_slots)
                    m_capture_times[index].store(now);
            }
            m_received.fetch_add(1);
            ndi().recv_free_audio_v3(m_receiver, &frame);
        }
    }

    const int m_samples;
    std::vector<float> m_planes;
    std::atomic<int64_t>* m_send_times;
    std::atomic<int64_t>* m_capture_times;
    const size_t m_slots;
    ndi_rt_send_t m_sender = nullptr;
    ndi_rt_recv_t m_receiver = nullptr;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_sent{0};
    std::atomic<uint64_t> m_received{0};
    std::thread m_sending;
    std::thread m_capturing;
};

bool wait_connected(const std::vector<std::unique_ptr<stream_t>>& streams)
{
    const auto deadline = steady::now() + 10s;
    while (steady::now() < deadline)
    {
        if (std::all_of(streams.begin(), streams.end(), [](const auto& s) { return s->connected(); }))
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Process CPU share of one core over `length` with nothing of ours running.
double idle_cpu_share(steady::duration length)
{
    const double cpu = process_cpu_seconds();
    const auto start = steady::now();
    std::this_thread::sleep_for(length);
    // Divides by the measured time, since a sleep may last longer than asked.
    const double wall = std::chrono::duration<double>(steady::now() - start).count();
    return (process_cpu_seconds() - cpu) / wall;
}

void cpu_per_stream(benchmark::State& state)
{
    const int samples = int(state.range(0));
    for (auto _ : state)
    {
        const double idle = idle_cpu_share(1s);
        std::vector<std::unique_ptr<stream_t>> streams;
        streams.push_back(std::make_unique<stream_t>("bench-cpu", samples));
        if (!wait_connected(streams))
        {
            state.SkipWithError("receiver did not connect");
            return;
        }
        const double cpu = process_cpu_seconds();
        const auto start = steady::now();
        streams[0]->start(3s);
        streams[0]->stop();
        const double wall = std::chrono::duration<double>(steady::now() - start).count();
        const double share = (process_cpu_seconds() - cpu) / wall;
        const double net = std::max(0.0, share - idle);
        state.counters["cpu_share_of_core"] = net;
        state.counters["idle_baseline"] = idle;
        state.counters["ratio_to_1pct_target"] = net / 0.01;
        state.counters["frames_lost"] = double(streams[0]->lost());
        std::printf("runtime-benchmark: cpu per stream (%d-sample frames) = %.3f %% of a core "
                    "(idle baseline %.3f %%), %.2fx the 1 %% target\n",
                    samples, net * 100, idle * 100, net / 0.01);
    }
}

void added_latency(benchmark::State& state)
{
    const int samples = int(state.range(0));
    constexpr size_t slots = 4096;
    for (auto _ : state)
    {
        auto send_times = std::make_unique<std::atomic<int64_t>[]>(slots);
        auto capture_times = std::make_unique<std::atomic<int64_t>[]>(slots);
        std::vector<std::unique_ptr<stream_t>> streams;
        streams.push_back(
            std::make_unique<stream_t>("bench-latency", samples, send_times.get(), capture_times.get(), slots));
        if (!wait_connected(streams))
        {
            state.SkipWithError("receiver did not connect");
            return;
        }
        streams[0]->start(3s);
        streams[0]->stop();
        std::vector<double> latencies;
        for (size_t i = 0; i < slots; ++i)
        {
            const int64_t sent = send_times[i].load(), got = capture_times[i].load();
            if (sent != 0 && got != 0)
                latencies.push_back(std::chrono::duration<double>(steady::duration(got - sent)).count());
        }
        if (latencies.empty())
        {
            state.SkipWithError("no frame measured");
            return;
        }
        std::sort(latencies.begin(), latencies.end());
        const double frame_seconds = double(samples) / 48000.0;
        double mean = 0;
        for (double l : latencies)
            mean += l;
        mean /= double(latencies.size());
        const double p99 = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
        state.counters["mean_ratio_to_frame"] = mean / frame_seconds;
        state.counters["p99_ratio_to_frame"] = p99 / frame_seconds;
        state.counters["max_ratio_to_frame"] = latencies.back() / frame_seconds;
        state.counters["frames"] = double(latencies.size());
        std::printf("runtime-benchmark: added latency (%d-sample frames, %.2f ms) mean %.1f us = %.2f %% of a frame, "
                    "p99 %.1f us = %.2f %%, max %.2f %% (target < 5 %%)\n",
                    samples, frame_seconds * 1e3, mean * 1e6, 100 * mean / frame_seconds, p99 * 1e6,
                    100 * p99 / frame_seconds, 100 * latencies.back() / frame_seconds);
    }
}

void concurrent_streams(benchmark::State& state)
{
    const int samples = int(state.range(0));
    for (auto _ : state)
    {
        int carried = 0;
        uint64_t lost_at_max = 0;
        double cpu_at_max = 0;
        for (const int count : {16, 32, 48, 64})
        {
            std::vector<std::unique_ptr<stream_t>> streams;
            for (int i = 0; i < count; ++i)
                streams.push_back(std::make_unique<stream_t>("bench-many-" + std::to_string(i), samples));
            if (!wait_connected(streams))
            {
                std::printf("runtime-benchmark: %d streams: not all receivers connected\n", count);
                break;
            }
            const double cpu = process_cpu_seconds();
            const auto start = steady::now();
            for (auto& s : streams)
                s->start(2s);
            uint64_t lost = 0, sent = 0;
            for (auto& s : streams)
            {
                s->stop();
                lost += s->lost();
                sent += s->sent();
            }
            const double share =
                (process_cpu_seconds() - cpu) / std::chrono::duration<double>(steady::now() - start).count();
            std::printf("runtime-benchmark: %d concurrent streams: %llu frames sent, %llu lost, %.1f %% of a core\n",
                        count, static_cast<unsigned long long>(sent), static_cast<unsigned long long>(lost),
                        share * 100);
            if (lost != 0)
            {
                lost_at_max = lost;
                break;
            }
            carried = count;
            cpu_at_max = share;
        }
        state.counters["streams_without_drop"] = carried;
        state.counters["ratio_to_64_target"] = carried / 64.0;
        state.counters["cpu_share_at_max"] = cpu_at_max;
        state.counters["lost_beyond_max"] = double(lost_at_max);
    }
}

// The argument is the frame size in samples. One iteration is enough because each already runs for
// seconds, and real time is reported because the benchmark thread mostly sleeps or waits.
BENCHMARK(cpu_per_stream)->Arg(512)->Arg(4096)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(added_latency)->Arg(512)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(concurrent_streams)->Arg(512)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Set before the benchmarks first use the runtime. The interface setting replaces an existing
    // value, while the log level yields to one already in the environment.
    setenv("QUELBAR_NDI_INTERFACES", "127.0.0.1", 1);
    setenv("QUELBAR_NDI_LOG", "quiet", 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
