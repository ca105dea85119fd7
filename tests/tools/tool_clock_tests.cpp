// The built plug-ins in two hosts at real-time pace, each host's audio device on a clock
// of its own, as two sound cards are; and on one clock at the smallest latencies; as
// VST3s, and as LV2s in a case of each kind. What the receiver played is judged by 'quelbar
// analyze': every burst of the gated tone there, no dropout, the tone clean in every
// window, and the latency at the end where it was at the start.
#include "tools/recording_checks.h"
#include "tools/tool_support.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <string>
#include <utility>
#include <vector>

namespace
{
using json = nlohmann::json;
using namespace std::chrono_literals;

struct clock_case_t
{
    friend void PrintTo(const clock_case_t& c, std::ostream* os) { *os << c.name; }

    std::string name;
    double sender_ppm = 0;
    double receiver_ppm = 0;
    int frame = 4096;
    int block = 512;
    int seconds = 20;
    // The receiving host's accidents: after AT seconds of its audio it stops calling for
    // SECONDS (a lost block is one block's length), as 'quelbar host run --pause' takes.
    std::vector<std::pair<double, double>> receiver_pauses = {};
    // Both hosts load the LV2 bundles instead of the VST3s.
    bool lv2 = false;
};

// Both plug-ins, each in a host of its own, and what the receiver played.
class tool_take_fixture : public ::testing::Test
{
protected:
    std::unique_ptr<background_process_t> host(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"host", "run"});
        return std::make_unique<background_process_t>(m_tool.command(args), m_tool.environment());
    }

    // The host's JSON report, once it has run its course (generously bounded: a loaded
    // machine may be slow to discover).
    static json finished(background_process_t& run, int seconds, const char* what)
    {
        const auto code = run.wait_for_exit(std::chrono::seconds(seconds + 90));
        if (!code)
            run.kill_with(SIGKILL);
        EXPECT_EQ(code, std::optional<int>(0)) << what << ": " << run.output();
        return report_printed_by(run.output());
    }

    // A host stopped as Ctrl-C stops it (waited for): it reports what it ran.
    static json interrupted(background_process_t& run)
    {
        run.kill_with(SIGINT);
        return report_printed_by(run.output());
    }

    // The transmitter's saved state for a take under a name of its own.
    std::string transmitter_state(const std::string& name, int frame, const std::string& prefix) const
    {
        return m_tool.home().write(
            prefix + "transmitter.state",
            saved_state({{"dev_name", name}, {"ndi_latency", frame}, {"is_muted", false}, {"volume", 0.0}}));
    }

    tool_runner_t m_tool;
};

class tool_clock_test : public tool_take_fixture, public ::testing::WithParamInterface<clock_case_t>
{
protected:
    // What a take's analysis says of its faults: whether a failed take may be taken again.
    struct faults_t
    {
        int stalls = 0;
        int64_t count = 0;
        int64_t within_stall_reach = 0;
        bool recurring = false;
    };
    // One take of case c, judged.
    void take(const clock_case_t& c, int number, faults_t& faults);
};

// A host that loses a block, then stops calling for two seconds, each time going on
// without catching up, at one end or the other; one clock. What the receiver played is
// the counter signal, located sample by sample in what was sent.
struct accident_case_t
{
    friend void PrintTo(const accident_case_t& c, std::ostream* os) { *os << c.name; }

    std::string name;
    bool at_receiver = true;
    int frame = 1024;
    int block = 512;
};

class tool_accident_test : public tool_take_fixture, public ::testing::WithParamInterface<accident_case_t>
{};

void tool_clock_test::take(const clock_case_t& c, int number, faults_t& faults)
{
    constexpr double k_lock_seconds = 3.0;
    const std::string name = tool_runner_t::unique_name("clock " + c.name);
    const std::string prefix = "take" + std::to_string(number) + "-";
    const std::string state = transmitter_state(name, c.frame, prefix);
    const std::string wav = m_tool.home() / (prefix + "played.wav");
    // The transmitter runs until the receiver's take is over and is then stopped; the
    // take starts once the source can be found (other tests' senders that linger on the
    // network can keep discovery busy for a while).
    auto transmitter =
        host({c.lv2 ? QUELBAR_TRANSMITTER_LV2_BUNDLE : QUELBAR_TRANSMITTER_BUNDLE, "--realtime", "--block",
              std::to_string(c.block), "--seconds", std::to_string(c.seconds + 300), "--state-in", state, "--tone",
              "997", "--gate", "0.5", "--clock-ppm", std::to_string(c.sender_ppm)});
    const auto found = m_tool.run({"receive", name, "--wait", "50", "--seconds", "1"});
    ASSERT_EQ(found.exit_code, 0) << "the transmitter was not found: " << found.err << transmitter->output();
    std::vector<std::string> receiver_args{c.lv2 ? QUELBAR_RECEIVER_LV2_BUNDLE : QUELBAR_RECEIVER_BUNDLE,
                                           "--realtime",
                                           "--block",
                                           std::to_string(c.block),
                                           "--seconds",
                                           std::to_string(c.seconds + 10),
                                           "--name",
                                           name,
                                           "--output-wav",
                                           wav,
                                           "--clock-ppm",
                                           std::to_string(c.receiver_ppm)};
    std::string pauses;
    for (const auto& [at, seconds] : c.receiver_pauses)
        pauses += (pauses.empty() ? "" : ",") + std::to_string(at) + ":" + std::to_string(seconds);
    if (!pauses.empty())
        receiver_args.insert(receiver_args.end(), {"--pause", pauses});
    auto receiver = host(receiver_args);
    const json received = finished(*receiver, c.seconds, "receiver");
    const json sent = interrupted(*transmitter);
    ASSERT_TRUE(received.is_object() && sent.is_object());
    const std::string sender_run = m_tool.home().write(prefix + "transmitter.json", sent.dump());
    const std::string receiver_run = m_tool.home().write(prefix + "receiver.json", received.dump());

    // Clocks far apart (a software clock 1 % off) lock within the stream's first second,
    // with at most one rebuilt delay on the way: one accident (its faults within half a
    // second) in the recording's first seconds, and the take is judged after them. The
    // receiving host's own accidents each cost one click where they fall in the
    // recording (its pauses are not in it), and the take is judged from two seconds after
    // the last: at the latency it had before the first.
    const bool far_apart = std::fabs(c.sender_ppm - c.receiver_ppm) >= 5000;
    double from = far_apart ? k_lock_seconds : 0.0;
    for (const auto& [at, seconds] : c.receiver_pauses)
        from = std::max(from, at + 2.0);
    std::vector<std::string> analysis{"analyze",        wav,          "--sender-run", sender_run,
                                      "--receiver-run", receiver_run, "--json"};
    double first_latency = std::nan("");
    if (from > 0.0)
    {
        const auto whole = m_tool.run(analysis);
        const json w = json::parse(whole.out, nullptr, false);
        ASSERT_TRUE(w.is_object() && w.contains("faults")) << whole.out << whole.err;
        double first_fault = -1;
        for (const json& f : w["faults"]["list"])
        {
            const double at = f["at_s"].get<double>();
            if (at >= from)
                continue;
            bool accident = false;
            // A burst moved by an accident is told where it begins, up to a gate's period on.
            for (const auto& pause : c.receiver_pauses)
                accident = accident || (at > pause.first - 0.25 && at < pause.first + 1.25);
            if (accident)
                continue;
            if (first_fault < 0)
                first_fault = at;
            EXPECT_TRUE(far_apart && at < k_lock_seconds && at - first_fault < 0.5)
                << "a fault at " << at << " s that no lock and no accident explains: " << w["faults"];
        }
        if (!c.receiver_pauses.empty() && w.contains("latency_ms"))
            first_latency = w["latency_ms"]["first"];
        analysis.insert(analysis.end(), {"--from", std::to_string(from)});
    }
    const int judged_seconds = c.seconds - static_cast<int>(from);
    const auto analyzed = m_tool.run(analysis);
    const json a = json::parse(analyzed.out, nullptr, false);
    ASSERT_TRUE(a.is_object()) << analyzed.out << analyzed.err;
    if (a.contains("machine_stalls"))
        faults.stalls = a["machine_stalls"]["count"].get<int>();
    ASSERT_TRUE(a.contains("faults")) << a.dump(1);
    faults.count = a["faults"]["count"].get<int64_t>();
    faults.within_stall_reach = a["faults"]["within_stall_reach"].get<int64_t>();
    faults.recurring = a["faults"].contains("steady_beat") && a["faults"]["steady_beat"]["recurring"].get<bool>();
    // Faults at a steady beat are the plug-ins', wherever the machine's stalls fell.
    EXPECT_FALSE(faults.recurring) << "faults recur: " << a["faults"].dump();
    // Judged here field by field rather than by the analysis' verdict, whose tone bar is
    // 90 dB in every window: one window may measure down to 85 dB, the one holding the
    // converter's take-over from the direct path, where the two paths meet mid-window.
    // That still fails any dropout, jump or repeated sample (they leave 10 to 60 dB).
    ASSERT_EQ(a["channels"].size(), 2u) << a.dump(1);
    for (const auto& channel : a["channels"])
    {
        EXPECT_TRUE(channel["found"].get<bool>()) << channel;
        // Bursts from the first few seconds to the end: the take was heard, not its start.
        EXPECT_GE(channel["bursts"].get<int>(), judged_seconds - 6) << channel;
        // Dropouts that followed a stall of the whole machine (every thread on a CPU held
        // up, whatever its priority) are the machine's: reported, not counted.
        EXPECT_EQ(channel["dropouts"], channel["after_machine_stalls"]["dropouts"]) << channel;
        // On one clock every burst on its place; between two clocks no jump, even one in
        // the gate's silence, where a rebuilt delay leaves no dropout.
        if (c.sender_ppm == c.receiver_ppm)
            EXPECT_EQ(channel["misplaced_samples"], channel["after_machine_stalls"]["misplaced_samples"]) << channel;
        else
            EXPECT_EQ(channel["jumps"], channel["after_machine_stalls"]["jumps"]) << channel;
        EXPECT_GE(channel["worst_snr_db"].get<double>(), 85.0) << channel;
        EXPECT_LE(channel["windows_under_bar"].get<int>(), 1) << channel;
        EXPECT_GT(channel["windows"].get<int>() + channel["after_machine_stalls"]["windows"].get<int>(),
                  3 * judged_seconds)
            << channel;
        EXPECT_NEAR(channel["frequency"].get<double>(), 997.0, 997.0 * 0.005) << channel;
        EXPECT_NEAR(channel["peak_dbfs"].get<double>(), a["level_sent_dbfs"].get<double>(), 1.0) << channel;
    }
    ASSERT_TRUE(a.contains("latency_ms")) << a.dump(1);
    const double first = std::isnan(first_latency) ? a["latency_ms"]["first"].get<double>() : first_latency;
    const double last = a["latency_ms"]["last"];
    const double design = a["design"]["ms"], frame = a["design"]["frame_ms"], block = c.block / 48.0;
    const json& after_stalls = a["channels"][0]["after_machine_stalls"];
    const int stalled = after_stalls["dropouts"].get<int>() + after_stalls.value("jumps", 0);
    // The delay rebuilt after a stall is the designed one. The latency sits within about a
    // frame of the two delays' sum: a frame's samples reach the receiver together, the
    // first of them waiting a frame less there than that end's delay counts, and the
    // sender's first frame leaves anywhere in its host's block.
    EXPECT_LE(std::fabs(last - first), block + 0.05 + (stalled > 0 ? frame : 0.0))
        << "the latency moved: " << a["latency_ms"];
    EXPECT_GE(first, design - frame - block) << a["latency_ms"];
    // Between two clocks the converter holds its filter's length on top, and at small
    // frames a frame's room more, so that its share of a block always finds a frame.
    const double converting = c.sender_ppm != c.receiver_ppm ? frame + 4.0 : 0.0;
    EXPECT_LE(first, design + block + converting) << a["latency_ms"];
    std::printf(
        "[ figures  ] %s: latency %.2f ms at the start, %.2f ms at the end (design %.1f ms); worst SNR %.1f dB;"
        " %d dropouts or jumps after %d stalls of the machine (longest %.1f ms, %.0f %% of the take within their reach)\n",
        c.name.c_str(), first, last, design, a["channels"][0]["worst_snr_db"].get<double>(), stalled,
        a.contains("machine_stalls") ? a["machine_stalls"]["count"].get<int>() : -1,
        a.contains("machine_stalls") ? a["machine_stalls"]["longest_ms"].get<double>() : 0.0,
        a.contains("machine_stalls") ? 100 * a["machine_stalls"]["share_of_take"].get<double>() : 0.0);
}

TEST_P(tool_accident_test, a_lost_block_or_a_pause_costs_the_samples_it_missed_and_no_latency)
{
    const accident_case_t& c = GetParam();
    constexpr double k_lost_block_at = 6, k_pause_at = 12, k_pause = 2;
    constexpr int k_seconds = 22;
    const double block_seconds = c.block / 48000.0;
    const std::string pauses = std::to_string(k_lost_block_at) + ":" + std::to_string(block_seconds) + "," +
                               std::to_string(k_pause_at) + ":" + std::to_string(k_pause);
    const std::string name = tool_runner_t::unique_name("accident " + c.name);
    const std::string wav = m_tool.home() / "played.wav";
    std::vector<std::string> sender_args{QUELBAR_TRANSMITTER_BUNDLE,
                                         "--realtime",
                                         "--block",
                                         std::to_string(c.block),
                                         "--seconds",
                                         std::to_string(k_seconds + 300),
                                         "--state-in",
                                         transmitter_state(name, c.frame, ""),
                                         "--signal",
                                         "counter"};
    std::vector<std::string> receiver_args{
        QUELBAR_RECEIVER_BUNDLE,   "--realtime", "--block", std::to_string(c.block), "--seconds",
        std::to_string(k_seconds), "--name",     name,      "--output-wav",          wav};
    (c.at_receiver ? receiver_args : sender_args)
        .insert((c.at_receiver ? receiver_args : sender_args).end(), {"--pause", pauses});
    auto transmitter = host(sender_args);
    const auto found = m_tool.run({"receive", name, "--wait", "50", "--seconds", "1"});
    ASSERT_EQ(found.exit_code, 0) << "the transmitter was not found: " << found.err << transmitter->output();
    auto receiver = host(receiver_args);
    const json received = finished(*receiver, k_seconds + 2, "receiver");
    const json sent = interrupted(*transmitter);
    ASSERT_TRUE(received.is_object() && sent.is_object());
    const std::string sender_run = m_tool.home().write("transmitter.json", sent.dump());
    const std::string receiver_run = m_tool.home().write("receiver.json", received.dump());
    const auto analyzed =
        m_tool.run({"analyze", "--counter", wav, "--sender-run", sender_run, "--receiver-run", receiver_run, "--json"});
    const json a = json::parse(analyzed.out, nullptr, false);
    ASSERT_TRUE(a.is_object() && a.contains("latency_ms")) << analyzed.out << analyzed.err;

    // The latency after both accidents is the latency before, within a host block (and
    // a sample's rounding); the track shows every place the signal jumped.
    const double first = a["latency_ms"]["first"], last = a["latency_ms"]["last"];
    EXPECT_NEAR(last, first, block_seconds * 1000 + 0.05) << a["latency_ms"].dump(1);
    EXPECT_GT(a["verified_seconds"].get<double>(), k_seconds - 6) << a.dump(1);
    // From a second after the host resumed the stream plays at the latency it had, where
    // it plays at all: this machine's own stalls may still drop a few samples out (no
    // more than the 6 s the check of verified samples leaves for the accidents and the
    // start), but no delay rebuilt after them may move it.
    // At the pausing end's own clock, the pause ends at k_pause_at seconds of its audio;
    // at the receiver that is its recording's position then.
    const json& paused = c.at_receiver ? received : sent;
    const double resumed = paused["clock_start_ns"].get<double>() * 1e-9 + k_pause_at + block_seconds + k_pause;
    const double resumed_in_recording = resumed - received["clock_start_ns"].get<double>() * 1e-9 + last / 1000.0;
    ASSERT_FALSE(a["last_fault_seconds"].is_null()) << "the accidents left no trace: " << a.dump(1);
    // Each accident is one click where the stream broke off (at the pausing transmitter a
    // dropout that may end in a jump, at the receiver a jump): no second move of the delay
    // a little later. Clicks one of the machine's stalls can have caused are its own.
    const json& clicks = a["clicks"];
    EXPECT_LE(clicks["count"].get<int>() - clicks["within_stall_reach"].get<int>(), 2) << clicks.dump(1);
    for (const json& point : a["latency_ms"]["track"])
        if (point["from_seconds"].get<double>() > resumed_in_recording + 1.0)
            EXPECT_NEAR(point["latency_ms"].get<double>(), first, block_seconds * 1000 + 0.05) << point;
    std::printf("[ figures  ] %s: latency %.2f ms before, %.2f ms after; %d clicks (%d after stalls): %llu jumps,"
                " %llu dropouts, %llu lost, last fault %.2f s into the recording (resumed at %.2f s)\n",
                c.name.c_str(), first, last, clicks["count"].get<int>(), clicks["within_stall_reach"].get<int>(),
                a["jumps"].get<unsigned long long>(), a["dropouts"].get<unsigned long long>(),
                a["lost"].get<unsigned long long>(), a["last_fault_seconds"].get<double>(), resumed_in_recording);
}

INSTANTIATE_TEST_SUITE_P(runs, tool_accident_test,
                         ::testing::Values(accident_case_t{"receiver_frame_128_block_128", true, 128, 128},
                                           accident_case_t{"receiver_frame_1024_block_512", true, 1024, 512},
                                           accident_case_t{"transmitter_frame_128_block_128", false, 128, 128},
                                           accident_case_t{"transmitter_frame_1024_block_512", false, 1024, 512}),
                         [](const auto& info) { return info.param.name; });

TEST_P(tool_clock_test, the_receiver_plays_every_sample_of_the_tone_at_a_steady_latency)
{
    // Where the machine's CPUs are taken away in storms (a busy host under a virtual
    // machine), a take at the smallest latencies spends a third of its time within reach
    // of a stall, and now and then a fault falls just outside what the probe could place.
    // A take that failed while the machine stalled is taken again, and the last take
    // decides, but only when every fault of it was within a stall's reach: a take with a
    // fault no stall explains fails at once, and so does one with no stall, or one whose
    // faults recur at a steady beat, wherever the stalls fell.
    constexpr int k_takes = 3;
    for (int number = 1;; ++number)
    {
        faults_t faults;
        ::testing::TestPartResultArray results;
        {
            const ::testing::ScopedFakeTestPartResultReporter intercept(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            take(GetParam(), number, faults);
        }
        std::vector<const ::testing::TestPartResult*> failures;
        for (int i = 0; i < results.size(); ++i)
            if (results.GetTestPartResult(i).failed())
                failures.push_back(&results.GetTestPartResult(i));
        if (failures.empty())
            return;
        const bool all_within_reach = faults.within_stall_reach == faults.count;
        if (faults.stalls > 0 && all_within_reach && !faults.recurring && number < k_takes)
        {
            std::printf("[ retake   ] take %d failed after %d stalls of the machine, %lld of its %lld faults within"
                        " their reach:\n",
                        number, faults.stalls, static_cast<long long>(faults.within_stall_reach),
                        static_cast<long long>(faults.count));
            for (const auto* f : failures)
                std::printf("%s:%d: %s\n", f->file_name() != nullptr ? f->file_name() : "?", f->line_number(),
                            f->message());
            continue;
        }
        for (const auto* f : failures)
            ADD_FAILURE_AT(f->file_name() != nullptr ? f->file_name() : "?", f->line_number()) << f->message();
        return;
    }
}

INSTANTIATE_TEST_SUITE_P(
    runs, tool_clock_test,
    ::testing::Values(
        // Sound cards 2000 ppm apart at 1024-sample frames: with fixed delays the
        // receiver's margin would be gone after about 20 s.
        clock_case_t{"sender_fast_receiver_slow", 1000, -1000, 1024, 512, 90},
        clock_case_t{"sender_slow_receiver_fast", -1000, 1000, 1024, 512, 90},
        // One clock at the smallest latencies and blocks: a few milliseconds for every
        // thread on the way.
        clock_case_t{"one_clock_block_128_frame_128", 0, 0, 128, 128, 20},
        clock_case_t{"one_clock_block_512_frame_512", 0, 0, 512, 512, 20},
        // Software clocks (a DAW's dummy backend) run up to 1 % off, at either end: the
        // loops lock within a second, with at most one rebuilt delay on the way.
        clock_case_t{"transmitter_1_percent_slow_128", -10000, 0, 128, 128, 30},
        clock_case_t{"transmitter_1_percent_fast_512", 10000, 0, 512, 512, 30},
        clock_case_t{"receiver_1_percent_fast_512", 0, 10000, 512, 512, 30},
        clock_case_t{"receiver_1_percent_slow_128", 0, -10000, 128, 128, 30},
        clock_case_t{"split_5000_ppm_512", 5000, -5000, 512, 512, 30},
        // Sound cards 2000 ppm apart, and the receiving host loses a block, then stops
        // calling for 2 s: the latency after both is the latency before.
        clock_case_t{"accidents_between_clocks_1024", 1000, -1000, 1024, 512, 40, {{10, 512 / 48000.0}, {20, 2.0}}},
        // The LV2s: every sample in place on one clock, and the tone converted between
        // sound cards 2000 ppm apart, each at its steady latency.
        clock_case_t{"lv2_one_clock_block_512_frame_512", 0, 0, 512, 512, 20, {}, true},
        clock_case_t{"lv2_sender_fast_receiver_slow", 1000, -1000, 1024, 512, 30, {}, true}),
    [](const auto& info) { return info.param.name; });
} // namespace
