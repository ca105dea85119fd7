#include "shared/config.h"

#include "shared/user_message.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

namespace
{
class config_test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_previous =
            shared::set_user_message_presenter([this](const shared::user_message_t& m) { m_shown.push_back(m); });
        m_folders = {m_root / "data", m_root / "logs"};
    }
    void TearDown() override { shared::set_user_message_presenter(m_previous); }

    // With no text the file is not written at all, which differs from writing an empty one. The
    // relative path used here must agree with data_folders_t::config_file().
    config_t load(const std::optional<std::string>& file_text)
    {
        if (file_text)
            m_root.write("data/config.json", *file_text);
        testing::internal::CaptureStderr();
        auto config = shared::load_config(m_folders);
        m_stderr = testing::internal::GetCapturedStderr();
        return config;
    }

    temp_folder_t m_root;
    shared::data_folders_t m_folders;
    std::vector<shared::user_message_t> m_shown;
    std::string m_stderr;
    shared::user_message_presenter_t m_previous;
};

struct config_case_t
{
    const char* name;
    // nullopt means no file, "" a file of zero length.
    std::optional<std::string> file_text;
    lgr_lod_e lod;
    uint32_t area;
    std::string lgr_file;
    const char* error_part; // nullptr: no message box
};

const config_case_t k_config_cases[] = {
    {"no_file", std::nullopt, lgr_lod_err, lgr_area_all, "", nullptr},
    {"empty_file", "", lgr_lod_err, lgr_area_all, "", nullptr},
    {"only_spaces", "   ", lgr_lod_err, lgr_area_all, "", "parse error"},
    {"level_name_and_area", R"({"lgr_lod": "debug", "lgr_area": 8})", lgr_lod_dbg, 0x8, "", nullptr},
    {"level_number", R"({"lgr_lod": 2})", lgr_lod_msg, lgr_area_all, "", nullptr},
    {"level_true", R"({"lgr_lod": true})", lgr_lod_err, lgr_area_all, "", nullptr},
    {"level_false", R"({"lgr_lod": false})", lgr_lod_dth, lgr_area_all, "", nullptr},
    {"level_name_is_case_sensitive", R"({"lgr_lod": "Debug"})", static_cast<lgr_lod_e>(4), lgr_area_all, "", nullptr},
    {"level_no", R"({"lgr_lod": "no"})", lgr_lod_no, lgr_area_all, "", nullptr},
    {"level_of_wrong_type", R"({"lgr_lod": [1]})", lgr_lod_err, lgr_area_all, "", "type must be number, but is array"},
    {"area_fraction_truncated", R"({"lgr_area": 16.9})", lgr_lod_err, 0x10, "", nullptr},
    {"area_keeps_low_32_bits", R"({"lgr_area": 4294967312})", lgr_lod_err, 0x10, "", nullptr},
    {"area_of_wrong_type", R"({"lgr_area": "8"})", lgr_lod_err, lgr_area_all, "", "type must be number, but is string"},
    {"area_boolean_refused", R"({"lgr_area": true})", lgr_lod_err, lgr_area_all, "",
     "type must be number, but is boolean"},
    {"keys_before_the_bad_one_stay", R"({"lgr_file": "stderr", "sync": "yes"})", lgr_lod_err, lgr_area_all, "stderr",
     "type must be boolean, but is string"},
    {"level_is_read_before_sync", R"({"sync": "yes", "lgr_lod": "debug"})", lgr_lod_dbg, lgr_area_all, "",
     "type must be boolean, but is string"},
    {"array_document", "[1, 2]", lgr_lod_err, lgr_area_all, "", "cannot use value() with array"},
    {"comments_are_not_json", "{\"lgr_lod\": 3 // debug\n}", lgr_lod_err, lgr_area_all, "", "parse error"},
    {"midi_latency_boolean_refused", R"({"lgr_lod": 3, "midi_latency": true})", lgr_lod_dbg, lgr_area_all, "",
     "type must be number, but is boolean"},
};

class config_case_test : public config_test, public ::testing::WithParamInterface<config_case_t>
{};

TEST_P(config_case_test, reads_what_it_can_and_reports_the_rest)
{
    const auto& c = GetParam();
    const auto config = load(c.file_text);
    EXPECT_EQ(config.lgr_lod, c.lod);
    EXPECT_EQ(config.lgr_area, c.area);
    EXPECT_EQ(config.lgr_file, c.lgr_file);
    EXPECT_EQ(config.lgr_file_folder, m_folders.log_folder + "/");
    EXPECT_EQ(g_config.lgr_lod, c.lod);
    if (c.error_part == nullptr)
    {
        EXPECT_TRUE(m_shown.empty());
        EXPECT_EQ(m_stderr, "");
        return;
    }
    ASSERT_EQ(m_shown.size(), 1u);
    EXPECT_EQ(m_shown[0].title, "Config read error!");
    const std::string path = m_folders.config_file();
    EXPECT_EQ(m_shown[0].text.rfind("config_t::read_from_file exception during reading file : " + path +
                                        " and parsing JSON, it says : ",
                                    0),
              0u)
        << m_shown[0].text;
    EXPECT_NE(m_shown[0].text.find(c.error_part), std::string::npos) << m_shown[0].text;
    EXPECT_EQ(m_stderr.rfind("config_t::read_from_file exception during reading file: " + path +
                                 " and parsing JSON, it says: ",
                             0),
              0u)
        << m_stderr;
}

INSTANTIATE_TEST_SUITE_P(cases, config_case_test, ::testing::ValuesIn(k_config_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// midi_latency is given as the integer 2 and must still be read as a double.
TEST_F(config_test, every_setting_is_read)
{
    const auto config = load(R"({"lgr_file_folder": "/tmp/elsewhere", "lgr_file": "stdout", "lgr_area": 16,
        "lgr_lod": "message", "sync": true, "expose_latency_to_daw": true, "midi_latency": 2,
        "mtc_daw_out": true, "mtc_averaging": true, "gather_telemetry": false})");
    EXPECT_EQ(config.lgr_file_folder, "/tmp/elsewhere"); // used unchanged, no "/" added
    EXPECT_EQ(config.lgr_file, "stdout");
    EXPECT_EQ(config.lgr_area, 16u);
    EXPECT_EQ(config.lgr_lod, lgr_lod_msg);
    EXPECT_TRUE(config.sync);
    EXPECT_TRUE(config.expose_latency_to_daw);
    EXPECT_DOUBLE_EQ(config.midi_latency, 2.0);
    EXPECT_TRUE(config.mtc_daw_out);
    EXPECT_TRUE(config.mtc_averaging);
    EXPECT_FALSE(config.gather_telemetry);
    EXPECT_TRUE(m_shown.empty());
}

TEST_F(config_test, folder_in_place_of_the_file_counts_as_no_file)
{
    // Creates a directory under the file's own name, so the path exists but cannot be read as a
    // file. load() then gets nullopt so as not to write there.
    std::filesystem::create_directories(m_folders.config_file());
    const auto config = load(std::nullopt);
    EXPECT_EQ(config.lgr_lod, lgr_lod_err);
    EXPECT_TRUE(m_shown.empty());
}

TEST_F(config_test, creates_the_data_and_log_folders)
{
    // Called for its side effect; the returned settings do not matter here.
    load(std::nullopt);
    EXPECT_TRUE(std::filesystem::is_directory(m_folders.data_folder));
    EXPECT_TRUE(std::filesystem::is_directory(m_folders.log_folder));
}

TEST(data_folders, follow_the_xdg_variables_with_edition_folder_names)
{
    setenv("XDG_CONFIG_HOME", "/x/config", 1);
    setenv("XDG_STATE_HOME", "/x/state", 1);
    const auto full = shared::data_folders_for(shared::k_transmitter_edition);
    const auto lite = shared::data_folders_for(shared::k_transmitter_lite_edition);
    const auto receiver = shared::data_folders_for(shared::k_receiver_edition);
    EXPECT_EQ(full.data_folder, "/x/config/com.quelbar.quelbar-plugin");
    EXPECT_EQ(full.log_folder, "/x/state/com.quelbar.quelbar-plugin");
    EXPECT_EQ(receiver.data_folder, full.data_folder); // the receiver and the full transmitter share
    EXPECT_EQ(lite.data_folder, "/x/config/com.quelbar.quelbar-plugin-lite");
    EXPECT_EQ(full.config_file(), "/x/config/com.quelbar.quelbar-plugin/config.json");

    // The XDG rules accept absolute paths only, so a relative value counts as unset and the folder
    // falls back to .config under HOME. HOME is set as well to make the expected path fixed.
    setenv("XDG_CONFIG_HOME", "relative/is/ignored", 1);
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(shared::data_folders_for(shared::k_receiver_edition).data_folder,
              "/home/someone/.config/com.quelbar.quelbar-plugin");
}
} // namespace
