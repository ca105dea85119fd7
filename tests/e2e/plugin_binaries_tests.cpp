// The built VST3 and LV2 bundles, loaded in our headless host the way a DAW loads them:
// the same contract in both formats, but for what a format cannot say.
#include "support/child_process.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <tuple>

namespace
{
using json = nlohmann::json;

enum class format_t
{
    vst3,
    lv2
};

struct edition_case_t
{
    const char* name;
    const char* vst3_bundle;
    const char* lv2_bundle;
    const char* vst3_category;
    // Used twice: the accepted counts must run from 1 to this number, and a count two above it
    // must be refused.
    int max_channels;
    // The start of the log file's name. The Transmitter's stem also begins the Lite stem, so the
    // folder is what tells these two apart.
    const char* log_stem;
    const char* folder;
};

const edition_case_t k_editions[] = {
    {"QUELBAR Transmitter", QUELBAR_TRANSMITTER_BUNDLE, QUELBAR_TRANSMITTER_LV2_BUNDLE, "Fx|Network|Tools", 16,
     "quelbar-transmitter-", "com.quelbar.quelbar-plugin"},
    {"QUELBAR Transmitter Lite", QUELBAR_TRANSMITTER_LITE_BUNDLE, QUELBAR_TRANSMITTER_LITE_LV2_BUNDLE,
     "Fx|Network|Tools", 2, "quelbar-transmitter-lite-", "com.quelbar.quelbar-plugin-lite"},
    {"QUELBAR Receiver", QUELBAR_RECEIVER_BUNDLE, QUELBAR_RECEIVER_LV2_BUNDLE, "Fx|Network|NoOfflineProcess|Tools", 16,
     "quelbar-receiver.-", "com.quelbar.quelbar-plugin"},
};

using binary_case_t = std::tuple<edition_case_t, format_t>;

// GoogleTest finds this by argument-dependent lookup and shows the edition's name in its messages
// instead of the struct's bytes.
void PrintTo(const edition_case_t& edition, std::ostream* out)
{
    *out << edition.name;
}

void PrintTo(format_t format, std::ostream* out)
{
    *out << (format == format_t::lv2 ? "LV2" : "VST3");
}

std::string case_name(const binary_case_t& c)
{
    std::string name = std::get<0>(c).name;
    std::replace(name.begin(), name.end(), ' ', '_');
    return name + (std::get<1>(c) == format_t::lv2 ? "_LV2" : "_VST3");
}

class plugin_binary_test : public ::testing::TestWithParam<binary_case_t>
{
protected:
    const edition_case_t& edition() const { return std::get<0>(GetParam()); }
    bool is_lv2() const { return std::get<1>(GetParam()) == format_t::lv2; }
    const char* bundle() const { return is_lv2() ? edition().lv2_bundle : edition().vst3_bundle; }

    process_result_t host(std::vector<std::string> args)
    {
        args.insert(args.begin(), {QUELBAR_TOOL, "host"});
        // HOME too: an LV2 host takes a bundle of ~/.lv2 before the one it is given.
        return run_child_process(args, {{"HOME", m_home / "home"},
                                        {"XDG_CONFIG_HOME", m_home / "config"},
                                        {"XDG_STATE_HOME", m_home / "state"},
                                        {"DISPLAY", ""}});
    }
    json host_json(std::vector<std::string> args)
    {
        const auto result = host(std::move(args));
        EXPECT_EQ(result.exit_code, 0) << result.err;
        return json::parse(result.out);
    }
    static const json& parameter(const json& description, const std::string& id)
    {
        for (const auto& p : description["parameters"])
            if (p["id"] == id)
                return p;
        throw std::runtime_error("no parameter " + id);
    }

    temp_folder_t m_home;
};

TEST_P(plugin_binary_test, reports_names_buses_and_parameters)
{
    const auto& edition = this->edition();
    const auto d = host_json({"info", bundle()});

    EXPECT_EQ(d["name"], edition.name);
    // LV2 has no VST3 categories: a plain effect is of the class "Plugin".
    EXPECT_EQ(d["category"], is_lv2() ? "Plugin" : edition.vst3_category);
    EXPECT_EQ(d["accepts_midi"], false);
    EXPECT_EQ(d["produces_midi"], false);
    EXPECT_EQ(d["tail_seconds"], 0.0);
    EXPECT_EQ(d["has_editor"], true);
    const json buses = json::array({{{"channels", 2}, {"input", true}, {"name", "Input"}},
                                    {{"channels", 2}, {"input", false}, {"name", "Output"}}});
    EXPECT_EQ(d["buses"], buses);

    // An LV2 bundle declares its ports once, for the default layout: stereo only.
    json accepted = json::array();
    for (int c = 1; c <= edition.max_channels; ++c)
        if (!is_lv2() || c == 2)
            accepted.push_back(c);
    EXPECT_EQ(d["accepted_channel_counts"], accepted);
    EXPECT_EQ(d["accepts_stereo_in_mono_out"], false);

    const auto& gain = parameter(d, "gain");
    EXPECT_EQ(gain["name"], "Gain");
    // The framework's LV2 wrapper writes no units for parameters.
    EXPECT_EQ(gain["label"], is_lv2() ? "" : "dB");
    EXPECT_EQ(gain["text"], "0");
    EXPECT_EQ(gain["text_at_0"], "-144");
    EXPECT_EQ(gain["text_at_1"], "12");
    EXPECT_NEAR(gain["default"].get<double>(), 144.0 / 156.0, 1e-6);
    const auto& mute = parameter(d, "mute");
    EXPECT_EQ(mute["name"], "Mute");
    EXPECT_EQ(mute["text"], "Off");
    EXPECT_EQ(mute["text_at_1"], "On");
}

TEST_P(plugin_binary_test, starts_logging_in_the_editions_folder)
{
    const auto& edition = this->edition();
    host_json({"info", bundle()});
    const auto log_folder = m_home / ("state/" + std::string(edition.folder));
    ASSERT_TRUE(std::filesystem::is_directory(log_folder));
    EXPECT_TRUE(std::filesystem::is_directory(m_home / ("config/" + std::string(edition.folder))));
    std::string log_text;
    for (const auto& entry : std::filesystem::directory_iterator(log_folder))
        if (entry.path().filename().string().rfind(edition.log_stem, 0) == 0)
            log_text += read_whole_file(entry.path().string());
    EXPECT_NE(log_text.find("dth"), std::string::npos) << "no creation line in " << log_folder;
    EXPECT_NE(log_text.find("Logger created: area: fffffff, lod: err"), std::string::npos) << log_text;
}

TEST_P(plugin_binary_test, broken_config_is_reported_and_the_plugin_still_loads)
{
    const auto& edition = this->edition();
    m_home.write("config/" + std::string(edition.folder) + "/config.json", R"({"lgr_lod": "debug", "sync": "yes"})");
    const auto result = host({"info", bundle()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.err.find("Config read error!: config_t::read_from_file exception during reading file : "),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("type must be boolean, but is string"), std::string::npos) << result.err;
    EXPECT_EQ(json::parse(result.out)["name"], edition.name);
}

TEST_P(plugin_binary_test, refuses_more_channels_than_it_carries)
{
    const auto& edition = this->edition();
    const auto result =
        host({"run", bundle(), "--channels", std::to_string(edition.max_channels + 2), "--seconds", "0.1"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("refuses"), std::string::npos) << result.err;
}

TEST_P(plugin_binary_test, saves_its_state_as_the_same_json_in_either_format)
{
    const auto& edition = this->edition();
    const auto run = host_json({"run", bundle(), "--seconds", "0.1", "--name", "Studio A"});
    json expected = {{"dev_name", "Studio A"}, {"is_muted", false}, {"volume", 0.0}};
    if (std::string(edition.name).find("Transmitter") != std::string::npos)
        expected["ndi_latency"] = 4096;
    // The receiver finds no such source here, so it keeps the name it was asked for.
    EXPECT_EQ(run["state_json"], expected) << run;
}

INSTANTIATE_TEST_SUITE_P(editions, plugin_binary_test,
                         ::testing::Combine(::testing::ValuesIn(k_editions),
                                            ::testing::Values(format_t::vst3, format_t::lv2)),
                         [](const auto& info) { return case_name(info.param); });

class transmitter_binary : public ::testing::TestWithParam<const char*>
{};

TEST_P(transmitter_binary, passes_audio_through_unchanged)
{
    temp_folder_t home;
    const std::map<std::string, std::string> env{
        {"HOME", home / "h"}, {"XDG_CONFIG_HOME", home / "c"}, {"XDG_STATE_HOME", home / "s"}, {"DISPLAY", ""}};
    const auto through = run_child_process({QUELBAR_TOOL, "host", "run", GetParam(), "--seconds", "0.5"}, env);
    ASSERT_EQ(through.exit_code, 0) << through.err;
    const auto d = json::parse(through.out);
    for (int c = 0; c < 2; ++c)
        EXPECT_NEAR(d["output_rms"][c].get<double>(), d["input_rms"][c].get<double>(), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(formats, transmitter_binary,
                         ::testing::Values(QUELBAR_TRANSMITTER_BUNDLE, QUELBAR_TRANSMITTER_LV2_BUNDLE),
                         [](const auto& info) { return info.index == 0 ? "VST3" : "LV2"; });
} // namespace
