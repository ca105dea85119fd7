// 'quelbar analyze' with the reports of both hosts: a dropout that followed a stall of
// the machine is reported apart and does not fail the take; any other still does.
#include "tools/tool_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <optional>

namespace
{
using json = nlohmann::json;
constexpr double k_rate = 48000;
constexpr int64_t k_start_ns = 10'000'000'000;

// 32-bit float mono WAV.
void write_wav(const std::string& path, const std::vector<float>& x)
{
    std::ofstream out(path, std::ios::binary);
    const auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = static_cast<uint32_t>(x.size() * sizeof(float));
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(3); // IEEE float
    u16(1);
    u32(static_cast<uint32_t>(k_rate));
    u32(static_cast<uint32_t>(k_rate) * 4);
    u16(4);
    u16(32);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(x.data()), bytes);
}

// Six seconds of the hosts' gated 997 Hz tone with `gap` samples of silence let in at
// 2.1 s, inside the third burst: 1024 make a dropout; 20 are too short to count as one
// (shorter than a cycle of the tone) but spoil that window's SNR.
std::vector<float> take_with_a_gap(int gap)
{
    std::vector<float> x(static_cast<size_t>(6 * k_rate), 0.0f);
    for (size_t i = 0; i < x.size(); ++i)
        if ((i / 24000) % 2 == 0)
            x[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 997 * static_cast<double>(i) / k_rate));
    x.insert(x.begin() + static_cast<std::ptrdiff_t>(2.1 * k_rate), static_cast<size_t>(gap), 0.0f);
    return x;
}

json host_report(std::optional<std::pair<double, double>> stall_seconds, double clock_ppm = 0.0)
{
    json stalls = json::array();
    if (stall_seconds)
        stalls.push_back({k_start_ns + static_cast<int64_t>(stall_seconds->first * 1e9),
                          k_start_ns + static_cast<int64_t>(stall_seconds->second * 1e9), 1});
    return {{"rate", k_rate},
            {"block", 128},
            {"clock_start_ns", k_start_ns},
            {"tone", 997.0},
            {"gate", 0.5},
            {"level_dbfs", 20 * std::log10(0.5)},
            {"clock_ppm", clock_ppm},
            {"state_json", {{"ndi_latency", 128}}},
            {"machine_stalls", {{"probed", true}, {"stalls", stalls}}}};
}

struct stall_take_t
{
    friend void PrintTo(const stall_take_t& c, std::ostream* os) { *os << c.name; }

    const char* name;
    std::optional<std::pair<double, double>> stall; // seconds into the take
    bool intact;
    int gap = 1024;
};

class analyze_after_stalls : public ::testing::TestWithParam<stall_take_t>
{
protected:
    tool_runner_t m_tool;
};

TEST_P(analyze_after_stalls, a_dropout_counts_unless_a_stall_of_the_machine_explains_it)
{
    const auto& c = GetParam();
    const std::string wav = m_tool.home() / "take.wav";
    write_wav(wav, take_with_a_gap(c.gap));
    const std::string sender = m_tool.home().write("sender.json", host_report(std::nullopt).dump());
    const std::string receiver = m_tool.home().write("receiver.json", host_report(c.stall).dump());
    const auto analyzed = m_tool.run({"analyze", wav, "--sender-run", sender, "--receiver-run", receiver, "--json"});
    const json a = json::parse(analyzed.out, nullptr, false);
    ASSERT_TRUE(a.is_object()) << analyzed.out << analyzed.err;
    EXPECT_EQ(a["intact"], c.intact) << a.dump(1);
    EXPECT_EQ(analyzed.exit_code, c.intact ? 0 : 1);
    const json& channel = a["channels"][0];
    if (c.gap < 48)
    {
        // No dropout, but a window under the bar (and the later bursts 20 samples off the
        // grid): left out only after a stall.
        EXPECT_EQ(channel["dropouts"], 0) << channel;
        EXPECT_EQ(channel["windows_under_bar"], c.intact ? 0 : 1) << channel;
        EXPECT_EQ(channel["after_machine_stalls"]["windows"].get<int>() > 0, c.intact) << channel;
        return;
    }
    // The dropout (a hole, and the burst it cut short) is always reported; only its
    // verdict changes.
    EXPECT_GE(channel["dropouts"].get<int>(), 1) << channel;
    EXPECT_EQ(channel["after_machine_stalls"]["dropouts"], c.intact ? channel["dropouts"] : json(0)) << channel;
    const bool counted = c.stall && c.stall->second - c.stall->first >= 128 / k_rate / 4;
    EXPECT_EQ(a["machine_stalls"]["count"], counted ? 1 : 0);
    // Of a take of about 6 s, a counted stall could explain what is heard up to the
    // stream's whole delay (512 samples), two frames and 5 ms after it (5 ms before it).
    const double reach = (512 + 256) / k_rate + 0.005 + 0.005 + (counted ? c.stall->second - c.stall->first : 0.0);
    EXPECT_NEAR(a["machine_stalls"]["share_of_take"].get<double>(), counted ? reach / (6 + 1024 / k_rate) : 0.0, 1e-3);
}

const stall_take_t k_takes[] = {
    {"a_stall_just_before_the_dropout", std::make_pair(2.095, 2.105), true},
    {"no_stall", std::nullopt, false},
    {"a_stall_a_second_earlier", std::make_pair(1.0, 1.01), false},
    // A quarter of the largest block (128 samples) is 0.67 ms.
    {"a_stall_too_short_to_empty_a_buffer", std::make_pair(2.0995, 2.1), false},
    {"a_short_gap_after_a_stall", std::make_pair(2.095, 2.105), true, 20},
    {"a_short_gap_alone", std::nullopt, false, 20},
};

INSTANTIATE_TEST_SUITE_P(takes, analyze_after_stalls, ::testing::ValuesIn(k_takes),
                         [](const auto& info) { return std::string(info.param.name); });

// Between two clocks the bursts drift off the grid a little, which is no fault; a delay
// rebuilt in the gate's silence moves them by a whole frame at once, which leaves no
// dropout but is a jump: a fault unless a stall explains it.
TEST(analyze_between_two_clocks, a_burst_that_jumps_in_the_silence_is_a_fault_unless_a_stall_explains_it)
{
    struct case_t
    {
        const char* name;
        int gap; // samples let in at 2.75 s, between two bursts
        std::optional<std::pair<double, double>> stall;
        int jumps;
        bool intact;
    };
    for (const case_t c :
         {case_t{"drift alone", 0, std::nullopt, 0, true}, case_t{"a jump", 1024, std::nullopt, 1, false},
          case_t{"a jump after a stall", 1024, std::make_pair(2.745, 2.755), 1, true}})
    {
        SCOPED_TRACE(c.name);
        tool_runner_t tool;
        // The sender's tone as a receiver 1000 ppm slow records it: every burst about
        // 24 samples early against the sender's grid.
        std::vector<float> x(static_cast<size_t>(6 * k_rate), 0.0f);
        const double heard = k_rate * 0.999;
        for (size_t i = 0; i < x.size(); ++i)
            if (static_cast<int64_t>(static_cast<double>(i) / (0.5 * heard)) % 2 == 0)
                x[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 997 * static_cast<double>(i) / heard));
        x.insert(x.begin() + static_cast<std::ptrdiff_t>(2.75 * k_rate), static_cast<size_t>(c.gap), 0.0f);
        const std::string wav = tool.home() / "take.wav";
        write_wav(wav, x);
        json sender_report = host_report(std::nullopt);
        sender_report["state_json"]["ndi_latency"] = 1024; // the frame a rebuilt delay may move it by
        const std::string sender = tool.home().write("sender.json", sender_report.dump());
        const std::string receiver = tool.home().write("receiver.json", host_report(c.stall, -1000.0).dump());
        const auto analyzed = tool.run({"analyze", wav, "--sender-run", sender, "--receiver-run", receiver, "--json"});
        const json a = json::parse(analyzed.out, nullptr, false);
        ASSERT_TRUE(a.is_object()) << analyzed.out << analyzed.err;
        const json& channel = a["channels"][0];
        EXPECT_EQ(channel["dropouts"], 0) << channel;
        EXPECT_EQ(channel["jumps"], c.jumps) << channel;
        EXPECT_EQ(channel["after_machine_stalls"]["jumps"], c.stall ? c.jumps : 0) << channel;
        EXPECT_EQ(a["intact"], c.intact) << a.dump(1);
    }
}
} // namespace

// A receiving host that paused (asked to, or an xrun of a host that fell behind) played
// the rest of the take that much later on the machine's clock: only a stall then explains
// a dropout there, not one at the time the recording's own sample count gives.
TEST(analyze_after_a_pause, a_stall_explains_a_dropout_only_at_the_machine_time_it_was_heard)
{
    struct case_t
    {
        const char* name;
        const char* gap;                 // where the host's report lists its gap
        std::pair<double, double> stall; // seconds of the machine's clock into the take
        bool intact;
    };
    for (const case_t c : {case_t{"the stall when the dropout was heard", "pauses", {4.095, 4.105}, true},
                           case_t{"a stall where the recording alone puts it", "pauses", {2.095, 2.105}, false},
                           case_t{"after an xrun, the stall when it was heard", "xruns", {4.095, 4.105}, true},
                           case_t{"after an xrun, where the recording puts it", "xruns", {2.095, 2.105}, false}})
    {
        SCOPED_TRACE(c.name);
        tool_runner_t tool;
        const std::string wav = tool.home() / "take.wav";
        write_wav(wav, take_with_a_gap(1024));
        json receiver_report = host_report(c.stall);
        receiver_report[c.gap] = json::array({{{"at_seconds", 1.0}, {"seconds", 2.0}}});
        const std::string sender = tool.home().write("sender.json", host_report(std::nullopt).dump());
        const std::string receiver = tool.home().write("receiver.json", receiver_report.dump());
        const auto analyzed = tool.run({"analyze", wav, "--sender-run", sender, "--receiver-run", receiver, "--json"});
        const json a = json::parse(analyzed.out, nullptr, false);
        ASSERT_TRUE(a.is_object()) << analyzed.out << analyzed.err;
        EXPECT_EQ(a["intact"], c.intact) << a.dump(1);
    }
}
