// quelbar analyze: what a recording of the gated test tone says about the path it
// came through; with the JSON reports of the runs at both ends, the end-to-end
// latency against the design's figure. The demo's report. With --counter, a recording
// of the counter signal checked sample by sample: the soak test's report.
#include "quelbar/command_line.h"
#include "quelbar/commands.h"
#include "quelbar/counter_analysis.h"
#include "quelbar/gated_tone_analysis.h"
#include "quelbar/host_timeline.h"
#include "quelbar/machine_stalls.h"
#include "quelbar/recurring_faults.h"
#include "quelbar/tone_fit.h"
#include "quelbar/wav_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>

namespace
{
using json = nlohmann::json;

// Below this, a window of the tone heard a click, a lost sample or a poor conversion.
constexpr double k_min_snr_db = 90.0;
// How far the receiver's rate may stray from the clocks' ratio on its own while it holds
// the delay (its way back to the delay is 0.1 % at most), and how far an onset may be
// misjudged: the bursts between two clocks move no more than that.
constexpr double k_loop_excursion = 0.002;
constexpr int64_t k_onset_slack = 2;
// The stalls excuse faults only while they cover at most this share of a take: beyond
// it the take proves too little (at a third, a fault of the plug-ins that falls once at a
// random moment is excused in a third of the takes, and in all three takes a test allows
// one in thirty times), and it is taken again instead.
constexpr double k_max_excused_share = 0.35;

constexpr const char* k_usage =
    "usage: quelbar analyze WAV [--tone HZ] [--gate S] [--level DB]\n"
    "                           [--sender-run FILE] [--receiver-run FILE] [--stream FILE] [--from S]\n"
    "                           [--json]\n"
    "       quelbar analyze --counter WAV [--sender-run FILE] [--receiver-run FILE]\n"
    "                                     [--stream FILE] [--json]\n"
    "\n"
    "Checks a recording of a gated test tone (on for S seconds, off as long): the tone's\n"
    "level and frequency, and whether every burst starts on the gate's grid (a sample\n"
    "lost or added on the way moves every later burst). With the JSON reports of\n"
    "'quelbar host run' at the sending and the receiving end it measures the end-to-end\n"
    "latency and compares it with the design's figure; with the report of\n"
    "'quelbar receive --json' on the same stream it adds the network's count of frames\n"
    "and lost samples.\n"
    "Every 100-ms window inside a burst is fitted against the ideal tone; the worst must\n"
    "reach 90 dB SNR. When the runs were paced by different clocks (--clock-ppm), the\n"
    "latency of the last burst must equal the first's within a receiver block.\n"
    "When the runs report the machine's stalls, a fault one of them can have caused is\n"
    "reported apart and not counted; unless the faults recur at a steady beat (four or\n"
    "more at equal intervals) or the stalls' reach covers more than 35 % of the take.\n"
    "\n"
    "  --tone HZ            the tone that was sent (the sender run's, else 1000)\n"
    "  --gate S             its gate (the sender run's, else 0.5)\n"
    "  --level DB           its peak level in dBFS (the sender run's, else -6.02)\n"
    "  --sender-run FILE    output of 'quelbar host run' with the transmitter\n"
    "  --receiver-run FILE  output of 'quelbar host run ... --output-wav WAV' with the receiver\n"
    "  --stream FILE        output of 'quelbar receive --json' on the same stream\n"
    "  --from S             judge the recording from S seconds on (a stream whose loops\n"
    "                       lock from clocks far apart may rebuild its delay once before)\n"
    "  --json               print the figures as JSON\n"
    "\n"
    "With --counter the recording is of the counter signal (--signal counter): after the\n"
    "leading silence every sample of every channel must continue the sequence exactly\n"
    "up to the trailing silence. Reports the samples verified, lost, repeated, altered\n"
    "(any bit changed) and the dropouts (silence inside the signal); with both runs'\n"
    "reports, the latency at the start and after every place the sequence jumps.\n"
    "\n"
    "Exit code 0 when the audio arrived intact, 1 when it did not (or a file is missing).\n";

struct analyze_options_t
{
    std::string wav;
    std::string sender_run, receiver_run, stream;
    double tone = 0, gate = 0, level_db = 1; // 0 (1 for the level): not given
    double from_seconds = 0;                 // the recording is judged from then on
    bool json = false;
    bool counter = false;
};

analyze_options_t parse_options(const std::vector<std::string>& args)
{
    analyze_options_t options;
    argument_reader_t reader(args);
    while (!reader.done())
    {
        const std::string& arg = reader.next();
        if (arg == "--tone")
            options.tone = reader.number_of(arg, 1, 384000);
        else if (arg == "--gate")
            options.gate = reader.number_of(arg, 0.01, 3600);
        else if (arg == "--level")
            options.level_db = reader.number_of(arg, -200, 0);
        else if (arg == "--sender-run")
            options.sender_run = reader.value_of(arg);
        else if (arg == "--receiver-run")
            options.receiver_run = reader.value_of(arg);
        else if (arg == "--stream")
            options.stream = reader.value_of(arg);
        else if (arg == "--from")
            options.from_seconds = reader.number_of(arg, 0, 3600);
        else if (arg == "--json")
            options.json = true;
        else if (arg == "--counter")
            options.counter = true;
        else if (options.wav.empty() && arg.rfind("--", 0) != 0)
            options.wav = arg;
        else
            throw usage_error_t("unknown argument '" + arg + "'");
    }
    if (options.wav.empty())
        throw usage_error_t("no WAV file given");
    if (options.counter && (options.tone > 0 || options.gate > 0 || options.level_db <= 0 || options.from_seconds > 0))
        throw usage_error_t("--counter takes only --sender-run, --receiver-run, --stream and --json");
    return options;
}

json read_json_file(const std::string& path)
{
    if (path.empty())
        return json::object();
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    try
    {
        return json::parse(in);
    }
    catch (const json::exception& e)
    {
        throw std::runtime_error(path + " is not a JSON report: " + e.what());
    }
}

// The rate of a host's clock against the machine's: 'quelbar host run --clock-ppm'
// simulates a sound card that runs that much fast or slow.
double clock_factor(const json& run)
{
    return 1.0 + run.value("clock_ppm", 0.0) * 1e-6;
}

// End-to-end latency of each burst, in the order heard: when it came out of the
// receiving host minus when the sending host put it in; both hosts keep time on the
// machine's monotonic clock and process block n at start + n blocks of their own clock.
std::vector<double> latencies(const gated_tone_analysis_t& a, const json& sender, const json& receiver, double gate)
{
    std::vector<double> out;
    if (!sender.contains("clock_start_ns") || !receiver.contains("clock_start_ns"))
        return out;
    const double tx_rate = sender["rate"].get<double>() * clock_factor(sender);
    const double period = 2 * gate * sender["rate"].get<double>() / tx_rate;
    // Each burst starts at a zero crossing: its first sample above the threshold is
    // the one after, at both ends.
    const double tx_first = host_timeline_t(sender).seconds_at(1.0);
    const host_timeline_t played(receiver);
    for (const int64_t onset : a.onsets)
    {
        const double heard = played.seconds_at(static_cast<double>(onset));
        const double since = heard - tx_first;
        out.push_back(since - std::floor(since / period) * period);
    }
    return out;
}

// The tone's quality inside the bursts: the worst 100-ms window, each fitted against
// the ideal tone. The windows keep 20 ms away from the gate's edges, where the tone
// starts and stops abruptly by design.
struct worst_window_t
{
    double snr_db = 1e9;
    int64_t at = 0;        // its first sample
    int64_t checked = 0;   // windows fitted
    int64_t under_bar = 0; // of those, below k_min_snr_db
    int64_t skipped = 0;   // windows holding a fault that followed a stall of the machine
};

using fault_t = gated_tone_analysis_t::fault_t;

// `skip`: faults a stall of the machine explains; `after_stall`: whether a stall explains
// a fault in a stretch. A window holding such a fault, or under the bar where a stall
// explains it (a gap too short to count as a dropout), is left out and counted apart.
worst_window_t worst_burst_window(const std::vector<float>& x, const gated_tone_analysis_t& a, double rate, double tone,
                                  double gate, const std::vector<fault_t>& skip,
                                  const std::function<bool(const fault_t&)>& after_stall)
{
    const auto window = static_cast<int64_t>(0.1 * rate), margin = static_cast<int64_t>(0.02 * rate);
    const auto burst = static_cast<int64_t>(gate * rate);
    worst_window_t worst;
    for (const int64_t onset : a.onsets)
        for (int64_t at = onset + margin; at + window <= std::min<int64_t>(onset + burst - margin, x.size());
             at += window)
        {
            if (std::any_of(skip.begin(), skip.end(),
                            [&](const fault_t& f) { return f.first < at + window && f.last >= at; }))
            {
                ++worst.skipped;
                continue;
            }
            const double snr = tone_snr_db(x.data() + at, static_cast<int>(window), 2.0 * M_PI * tone / rate);
            if (snr < k_min_snr_db && after_stall({at, at + window - 1, 0}))
            {
                ++worst.skipped;
                continue;
            }
            ++worst.checked;
            worst.under_bar += snr < k_min_snr_db ? 1 : 0;
            if (snr < worst.snr_db)
            {
                worst.snr_db = snr;
                worst.at = at;
            }
        }
    return worst;
}

// The design's figure: each device buffer delays by twice the larger of the blocks
// written into it and read out of it.
json design_latency(const json& sender, const json& receiver, const json& stream)
{
    if (!sender.contains("block") || !receiver.contains("block"))
        return json::object();
    int frame = 4096;
    if (stream.contains("frame_size"))
        frame = stream["frame_size"].get<int>();
    else if (sender.contains("state_json") && sender["state_json"].contains("ndi_latency"))
        frame = sender["state_json"]["ndi_latency"].get<int>();
    const int tx_block = sender["block"].get<int>(), rx_block = receiver["block"].get<int>();
    const int tx = 2 * std::max(tx_block, frame), rx = 2 * std::max(frame, rx_block);
    const double rate = receiver["rate"].get<double>();
    return {{"frame_size", frame},           {"sender_block", tx_block},       {"receiver_block", rx_block},
            {"sender_buffer", tx},           {"receiver_buffer", rx},          {"samples", tx + rx},
            {"ms", (tx + rx) / rate * 1000}, {"frame_ms", frame / rate * 1000}};
}

// The machine's stalls seen by both hosts (see 'quelbar host run --realtime'), and which
// faults of the recording they can explain: a stall long enough to empty a buffer on the
// way, heard from when it began until the stream's whole delay after it ended.
struct stall_context_t
{
    std::vector<machine_stall_t> stalls;
    bool probed = false;
    double longest_ms = 0;
    host_timeline_t played{json::object()};
    int64_t shortest_ns = 0, reach_ns = 0;
    // Off when the faults recur at a steady beat or the stalls cover too much of the take.
    bool excusing = true;
    // When the receiving host played a sample of the recording, on the machine's clock.
    int64_t heard(int64_t sample) const { return played.ns_at(static_cast<double>(sample)); }

    // Whether a stall can have caused the fault.
    bool within_reach(const fault_t& f) const
    {
        return follows_a_stall(stalls, heard(f.first), heard(f.last), shortest_ns, reach_ns, k_slack_ns);
    }

    // Whether the fault is put down to the machine, not counted against the plug-ins.
    bool explains(const fault_t& f) const { return excusing && within_reach(f); }

    double share_of_take(int64_t samples) const
    {
        return share_after_stalls(stalls, heard(0), heard(samples), shortest_ns, reach_ns, k_slack_ns);
    }

    // The probe notes a stall from when its thread was due, which may be up to a
    // millisecond after the CPU went away; and a fault is placed in the block that heard it.
    static constexpr int64_t k_slack_ns = 5000000;
};

stall_context_t stall_context(const json& sender, const json& receiver, const json& design, double heard_rate)
{
    stall_context_t context;
    if (design.empty() || !receiver.contains("clock_start_ns"))
        return context;
    for (const json* run : {&sender, &receiver})
    {
        if (!run->contains("machine_stalls"))
            continue;
        const json& m = (*run)["machine_stalls"];
        context.probed = context.probed || m.value("probed", false);
        for (const json& s : m.value("stalls", json::array()))
            if (s.is_array() && s.size() == 3)
                context.stalls.push_back({s[0].get<int64_t>(), s[1].get<int64_t>(), s[2].get<int>()});
    }
    const double rate = receiver["rate"].get<double>();
    const int largest = std::max(
        {design["frame_size"].get<int>(), design["sender_block"].get<int>(), design["receiver_block"].get<int>()});
    // Shorter than a quarter of the largest block on the way, a stall leaves every buffer
    // most of its margin.
    context.shortest_ns = static_cast<int64_t>(largest / rate / 4 * 1e9);
    // Heard at the latest after the whole delay, a frame in flight and the receiving
    // host's next blocks.
    context.reach_ns =
        static_cast<int64_t>((design["samples"].get<int>() + 2 * design["frame_size"].get<int>()) / rate * 1e9 + 5e6);
    context.played = host_timeline_t(receiver, heard_rate);
    for (const machine_stall_t& s : context.stalls)
        if (lasts_at_least(s, context.shortest_ns))
            context.longest_ms = std::max(context.longest_ms, (s.end_ns - s.start_ns) * 1e-6);
    return context;
}

int64_t count_stalls(const stall_context_t& context)
{
    return std::count_if(context.stalls.begin(), context.stalls.end(),
                         [&](const machine_stall_t& s) { return lasts_at_least(s, context.shortest_ns); });
}

double median(const std::vector<double>& sorted)
{
    return sorted.empty() ? 0 : sorted[sorted.size() / 2];
}

// Leaves out the recording's first `seconds`: its samples, and the time its receiving
// host took to play them.
void judge_from(std::vector<std::vector<float>>& channels, json& receiver, double rate, double seconds)
{
    const auto cut = static_cast<int64_t>(std::llround(seconds * rate));
    if (cut <= 0)
        return;
    for (auto& channel : channels)
        channel.erase(channel.begin(), channel.begin() + std::min<int64_t>(cut, static_cast<int64_t>(channel.size())));
    if (!receiver.contains("clock_start_ns") || !receiver.contains("rate"))
        return;
    // The host's timeline starts at the first sample kept: its gaps before it move the
    // start, the others keep their place in the recording.
    receiver["clock_start_ns"] = host_timeline_t(receiver).ns_at(static_cast<double>(cut));
    const double cut_seconds = static_cast<double>(cut) / receiver["rate"].get<double>();
    for (const char* key : {"pauses", "xruns"})
    {
        json kept = json::array();
        for (json gap : receiver.value(key, json::array()))
            if (gap.is_object() && gap.value("at_seconds", 0.0) >= cut_seconds)
            {
                gap["at_seconds"] = gap.value("at_seconds", 0.0) - cut_seconds;
                kept.push_back(gap);
            }
        if (receiver.contains(key))
            receiver[key] = kept;
    }
}

json analyze(const analyze_options_t& o)
{
    const json sender = read_json_file(o.sender_run), stream = read_json_file(o.stream);
    json receiver = read_json_file(o.receiver_run);
    const double tone = o.tone > 0 ? o.tone : sender.value("tone", 1000.0);
    const double gate = o.gate > 0 ? o.gate : sender.value("gate", 0.5);
    const double level = o.level_db <= 0 ? o.level_db : sender.value("level_dbfs", 20 * std::log10(0.5));
    double rate = 0;
    auto channels = read_wav_file(o.wav, rate);
    judge_from(channels, receiver, rate, o.from_seconds);

    // Two clocks: the recording holds the sender's samples at the receiver's clock, so
    // the tone and the gate's grid arrive slightly stretched or squeezed.
    const double stretch = clock_factor(receiver) / clock_factor(sender);
    const bool clocks_apart = stretch != 1.0;
    const double heard_rate = rate * stretch;

    json r{{"tone_sent", tone}, {"gate", gate}, {"level_sent_dbfs", level}, {"sample_rate", rate}};
    r["design"] = design_latency(sender, receiver, stream);
    stall_context_t stalls = stall_context(sender, receiver, r["design"], heard_rate);
    json per_channel = json::array();
    bool intact = !channels.empty();
    std::vector<double> lat;
    bool rebuilt_after_stall = false;
    // Between two clocks the receiver's correction may stray up to half a percent from
    // the clocks' ratio while it settles: bursts that much shorter are not cut short.
    const int64_t length_tolerance = clocks_apart ? std::llround(0.005 * gate * heard_rate) : -1;
    std::vector<gated_tone_analysis_t> analyses;
    for (const auto& channel : channels)
        analyses.push_back(analyze_gated_tone(channel.data(), static_cast<int64_t>(channel.size()), heard_rate, tone,
                                              gate, length_tolerance));
    // Between two clocks the receiver glides its rate onto the sender's, which moves
    // the bursts a little while it does: by at most the clocks' difference (before the
    // loop starts) and the loop's slow way back, a few samples a second. A burst
    // further off the grid than that is a jump, a piece of the stream lost or
    // repeated (a delay rebuilt, even in the gate's silence, where no dropout shows).
    const double period = 2 * gate * heard_rate;
    const auto jump_at_least =
        static_cast<int64_t>((std::fabs(stretch - 1.0) + k_loop_excursion) * period) + k_onset_slack;
    const auto is_jump = [&](const fault_t& f) { return f.misplaced_samples > jump_at_least; };
    // What counts as a fault: between two clocks a small move of the grid is the loop's.
    const auto is_fault = [&](const fault_t& f) { return !clocks_apart || f.misplaced_samples == 0 || is_jump(f); };

    // Whether the stalls may excuse anything in this take: not faults that come back at a
    // steady beat, and not in a take they mostly cover.
    // Dropouts on any channel (a gap in one channel's silence is in another's burst) and
    // misplaced bursts are looked at apart: a burst is misplaced where it begins, up to a
    // gate's period after the gap that moved it.
    std::vector<double> dropout_times, misplaced_times;
    int64_t faults = 0, faults_within_reach = 0;
    json listed = json::array(); // where they are, for a closer look (the first hundred)
    for (size_t c = 0; c < analyses.size(); ++c)
        for (const fault_t& f : analyses[c].faults)
            if (is_fault(f))
            {
                if (listed.size() < 100)
                    listed.push_back({{"at_s", static_cast<double>(f.first) / rate},
                                      {"channel", c + 1},
                                      {"misplaced_samples", f.misplaced_samples},
                                      {"within_stall_reach", stalls.within_reach(f)}});
                if (f.misplaced_samples == 0)
                    dropout_times.push_back(static_cast<double>(f.first) / rate);
                else
                    misplaced_times.push_back(static_cast<double>(f.last) / rate);
                ++faults;
                faults_within_reach += stalls.within_reach(f) ? 1 : 0;
            }
    recurrence_t beat = longest_steady_beat(dropout_times);
    if (const recurrence_t other = longest_steady_beat(misplaced_times); recurs(other) || other.count > beat.count)
        if (!recurs(beat))
            beat = other;
    const bool recurring = recurs(beat);
    const double share = stalls.share_of_take(channels.empty() ? 0 : static_cast<int64_t>(channels[0].size()));
    stalls.excusing = !recurring && share <= k_max_excused_share;
    r["faults"] = {{"count", faults},
                   {"within_stall_reach", faults_within_reach},
                   {"excused", stalls.excusing && faults_within_reach > 0},
                   {"excusable_share", k_max_excused_share},
                   {"list", listed}};
    if (beat.count > 0)
        r["faults"]["steady_beat"] = {{"count", beat.count},
                                      {"interval_s", beat.interval_seconds},
                                      {"first_s", beat.first_seconds},
                                      {"accidents", beat.accidents},
                                      {"recurring", recurring}};

    for (size_t c = 0; c < channels.size(); ++c)
    {
        const gated_tone_analysis_t& a = analyses[c];
        const auto jumps = std::count_if(a.faults.begin(), a.faults.end(), is_jump);
        // Faults the machine's stalls explain are reported apart and do not count against
        // the plug-ins.
        std::vector<fault_t> explained;
        std::copy_if(a.faults.begin(), a.faults.end(), std::back_inserter(explained),
                     [&](const fault_t& f) { return is_fault(f) && stalls.explains(f); });
        int64_t explained_dropouts = 0, explained_misplaced = 0, explained_jumps = 0;
        for (const fault_t& f : explained)
        {
            explained_dropouts += f.misplaced_samples == 0 ? 1 : 0;
            explained_misplaced += f.misplaced_samples;
            explained_jumps += is_jump(f) ? 1 : 0;
        }
        const worst_window_t worst = a.found ? worst_burst_window(channels[c], a, heard_rate, tone, gate, explained,
                                                                  [&](const fault_t& f) { return stalls.explains(f); })
                                             : worst_window_t{0.0, 0};
        const double snr = worst.snr_db;
        per_channel.push_back({{"found", a.found},
                               {"bursts", a.onsets.size()},
                               {"frequency", a.frequency},
                               {"rms_dbfs", a.rms_dbfs},
                               {"peak_dbfs", a.peak_dbfs},
                               {"misplaced_samples", a.misplaced_samples},
                               {"dropouts", a.dropouts},
                               {"worst_snr_db", snr},
                               {"worst_window_s", static_cast<double>(worst.at) / rate},
                               {"windows", worst.checked},
                               {"windows_under_bar", worst.under_bar},
                               {"first_sound_s", a.first_sound / rate},
                               {"after_machine_stalls",
                                {{"dropouts", explained_dropouts},
                                 {"misplaced_samples", explained_misplaced},
                                 {"windows", worst.skipped}}}});
        if (clocks_apart)
        {
            per_channel.back()["jumps"] = jumps;
            per_channel.back()["after_machine_stalls"]["jumps"] = explained_jumps;
        }
        // On one clock every burst must start on the gate's grid; between two clocks none
        // may jump, and the latency at the end against the start judges the rest.
        intact = intact && a.found &&
                 (clocks_apart ? jumps == explained_jumps : a.misplaced_samples == explained_misplaced) &&
                 a.dropouts == explained_dropouts && snr >= k_min_snr_db &&
                 std::fabs(a.frequency - tone) < tone * 0.005 && std::fabs(a.peak_dbfs - level) < 1.0 && !recurring;
        if (c == 0)
        {
            lat = latencies(a, sender, receiver, gate);
            rebuilt_after_stall = explained_dropouts + explained_jumps > 0;
        }
    }
    r["channels"] = per_channel;
    if (!lat.empty())
    {
        const double first = lat.front(), last = lat.back();
        std::sort(lat.begin(), lat.end());
        r["latency_ms"] = {{"median", median(lat) * 1000},
                           {"min", lat.front() * 1000},
                           {"max", lat.back() * 1000},
                           {"first", first * 1000},
                           {"last", last * 1000}};
        if (clocks_apart)
        {
            // Held within a host block (and a sample of onset detection either way); a
            // delay rebuilt after a stall of the machine may differ from the first by a
            // frame (see device_buffer2_t).
            const double frame = rebuilt_after_stall ? r["design"].value("frame_ms", 0.0) / 1000 : 0.0;
            const double slack = (receiver.value("block", 0) + 2) / rate + frame;
            r["clocks"] = {{"sender_ppm", sender.value("clock_ppm", 0.0)},
                           {"receiver_ppm", receiver.value("clock_ppm", 0.0)}};
            intact = intact && std::fabs(last - first) <= slack;
        }
    }
    if (stalls.probed)
        r["machine_stalls"] = {{"count", count_stalls(stalls)},
                               {"longest_ms", stalls.longest_ms},
                               {"share_of_take", share},
                               {"shortest_counted_ms", stalls.shortest_ns * 1e-6}};
    if (receiver.contains("state_json"))
        r["source"] = receiver["state_json"].value("dev_name", "");
    const bool stream_intact = add_stream_report(r, stream);
    r["intact"] = intact && stream_intact;
    return r;
}

void print_report(const json& r)
{
    std::printf("\n== QUELBAR end-to-end report ==\n");
    if (r.contains("source"))
        std::printf("source (as discovered): %s\n", r["source"].get<std::string>().c_str());
    if (r.contains("stream"))
    {
        const json& s = r["stream"];
        std::printf("format:                 %d channels, %d Hz, %d-sample frames\n", s.value("channels", 0),
                    s.value("sample_rate", 0), s.value("frame_size", 0));
        std::printf("network:                %llu frames received, %llu samples lost (timecode gaps)\n",
                    s.value("frames", 0ULL), s.value("lost_samples", 0ULL));
    }
    for (size_t c = 0; c < r["channels"].size(); ++c)
    {
        const json& ch = r["channels"][c];
        if (!ch["found"].get<bool>())
        {
            std::printf("channel %zu:              no complete tone burst received\n", c + 1);
            continue;
        }
        std::printf("channel %zu:              %.2f Hz (sent %.0f), peak %.2f dBFS (sent %.2f), rms %.2f dBFS\n", c + 1,
                    ch["frequency"].get<double>(), r["tone_sent"].get<double>(), ch["peak_dbfs"].get<double>(),
                    r["level_sent_dbfs"].get<double>(), ch["rms_dbfs"].get<double>());
        if (r.contains("clocks"))
            std::printf("                        %d bursts, %lld dropouts (between two clocks the bursts leave the\n"
                        "                        sender's grid while the receiver glides onto its clock: the latency\n"
                        "                        below tells whether samples were lost or added)\n",
                        ch["bursts"].get<int>(), ch["dropouts"].get<long long>());
        else
            std::printf(
                "                        %d bursts on the %.3f s grid: %lld samples lost or added, %lld dropouts\n",
                ch["bursts"].get<int>(), 2 * r["gate"].get<double>(), ch["misplaced_samples"].get<long long>(),
                ch["dropouts"].get<long long>());
        if (const json& m = ch["after_machine_stalls"];
            m["dropouts"].get<long long>() > 0 || m["misplaced_samples"].get<long long>() > 0)
            std::printf("                        of those, after stalls of the machine (not counted): %lld dropouts,"
                        " %lld samples misplaced, %lld windows\n",
                        m["dropouts"].get<long long>(), m["misplaced_samples"].get<long long>(),
                        m["windows"].get<long long>());
        std::printf("                        tone against the ideal: %.1f dB SNR in the worst 100-ms window"
                    " (at %.1f s); %lld of %lld windows under %.0f dB\n",
                    ch["worst_snr_db"].get<double>(), ch.value("worst_window_s", 0.0),
                    ch.value("windows_under_bar", 0LL), ch.value("windows", 0LL), k_min_snr_db);
    }
    if (r.contains("machine_stalls"))
        std::printf(
            "machine:                %lld stalls of %.1f ms or longer (longest %.1f ms): every thread on a\n"
            "                        CPU stood still, whatever its priority; %.0f %% of the take lies\n"
            "                        where a fault would follow one\n",
            r["machine_stalls"]["count"].get<long long>(), r["machine_stalls"]["shortest_counted_ms"].get<double>(),
            r["machine_stalls"]["longest_ms"].get<double>(), 100 * r["machine_stalls"]["share_of_take"].get<double>());
    if (const json& f = r["faults"]; f.contains("steady_beat") && f["steady_beat"]["recurring"].get<bool>())
        std::printf("faults:                 %d of them %.2f s apart from %.2f s on: a fault that recurs, not the\n"
                    "                        machine's; nothing is put down to its stalls\n",
                    f["steady_beat"]["count"].get<int>(), f["steady_beat"]["interval_s"].get<double>(),
                    f["steady_beat"]["first_s"].get<double>());
    else if (r.contains("machine_stalls") &&
             r["machine_stalls"]["share_of_take"].get<double>() > f["excusable_share"].get<double>())
        std::printf(
            "faults:                 the stalls cover more than %.0f %% of the take: nothing is put down to them\n",
            100 * f["excusable_share"].get<double>());
    if (r.contains("latency_ms"))
        std::printf("latency, measured:      %.1f ms (median over the bursts; %.1f to %.1f)\n",
                    r["latency_ms"]["median"].get<double>(), r["latency_ms"]["min"].get<double>(),
                    r["latency_ms"]["max"].get<double>());
    if (r.contains("clocks"))
        std::printf("clocks:                 sender %+.0f ppm, receiver %+.0f ppm; latency %.2f ms at the start, "
                    "%.2f ms at the end\n",
                    r["clocks"]["sender_ppm"].get<double>(), r["clocks"]["receiver_ppm"].get<double>(),
                    r["latency_ms"]["first"].get<double>(), r["latency_ms"]["last"].get<double>());
    if (!r["design"].empty())
    {
        const json& d = r["design"];
        const double design = d["ms"].get<double>(), frame = d["frame_ms"].get<double>();
        std::printf("latency, design:        %.1f ms = sender buffer %d samples (2 x max(host block %d, frame %d))\n"
                    "                        + receiver buffer %d samples (2 x max(frame %d, host block %d))\n",
                    design, d["sender_buffer"].get<int>(), d["sender_block"].get<int>(), d["frame_size"].get<int>(),
                    d["receiver_buffer"].get<int>(), d["frame_size"].get<int>(), d["receiver_block"].get<int>());
        // One host block either way: each end places a block at its start time.
        const double slack = d["receiver_block"].get<int>() / r["sample_rate"].get<double>() * 1000;
        std::printf("                        The receiver's buffer keeps that delay in silence until the first\n"
                    "                        frame lands in it. A frame's samples arrive together: a burst that\n"
                    "                        begins late in one waits up to a frame (%.1f ms) less there.\n"
                    "                        Expect %.1f to %.1f ms.\n",
                    frame, design - frame - slack, design + slack);
        if (r.contains("latency_ms"))
        {
            // Between two clocks the receiver lets its delay wander inside a dead band before
            // it corrects: the start, before any wander, is what the design sets.
            const double measured = r["latency_ms"][r.contains("clocks") ? "first" : "median"].get<double>();
            const bool inside = measured >= design - frame - slack && measured <= design + slack;
            std::printf("                        measured %s the expected window\n", inside ? "inside" : "OUTSIDE");
        }
    }
    std::printf("result:                 %s\n",
                r["intact"].get<bool>() ? "audio arrived intact" : "AUDIO DID NOT ARRIVE INTACT");
}

// Which clicks of a counter recording one of the machine's stalls can have caused.
void mark_clicks_after_stalls(json& r, const json& sender, const json& receiver, const json& stream)
{
    const stall_context_t stalls =
        stall_context(sender, receiver, design_latency(sender, receiver, stream), r["sample_rate"].get<double>());
    int64_t within = 0;
    for (json& click : r["clicks"]["list"])
    {
        const bool reached = stalls.within_reach({click["first"].get<int64_t>(), click["last"].get<int64_t>(), 0});
        click["within_stall_reach"] = reached;
        within += reached ? 1 : 0;
    }
    r["clicks"]["within_stall_reach"] = within;
}

int run(const analyze_options_t& options)
{
    json r;
    if (options.counter)
    {
        const json stream = read_json_file(options.stream), sender = read_json_file(options.sender_run),
                   receiver = read_json_file(options.receiver_run);
        r = analyze_counter_recording(options.wav, stream, sender, receiver);
        mark_clicks_after_stalls(r, sender, receiver, stream);
    }
    else
        r = analyze(options);
    if (options.json)
        std::printf("%s\n", r.dump(2).c_str());
    else if (options.counter)
        print_counter_report(r);
    else
        print_report(r);
    return r["intact"].get<bool>() ? k_exit_ok : k_exit_failure;
}
} // namespace

int run_analyze_command(const std::vector<std::string>& args)
{
    return run_command("analyze", k_usage, args, true, [](const auto& a) { return run(parse_options(a)); });
}
