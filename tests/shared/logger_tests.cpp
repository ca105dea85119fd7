#include "shared/logger.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace
{
class logger_test : public ::testing::Test
{
protected:
    // Detaches the logger from the test's file, also when the test ended early on a failed
    // assertion.
    void TearDown() override { lgr_init({"", lgr_lod_dbg, lgr_area_all, false}); }

    // The final true asks for the "Logger created:" line; with false the file holds nothing but
    // the logged messages.
    std::string log_into_file(lgr_lod_e lod, uint32_t area)
    {
        const std::string file = m_folder / "log.txt";
        lgr_init({file, lod, area, true});
        return file;
    }

    std::string finish(const std::string& file)
    {
        lgr_init({"", lgr_lod_dbg, lgr_area_all, false}); // closes and flushes the file
        return read_whole_file(file);
    }

    temp_folder_t m_folder;
};

struct filter_case_t
{
    const char* name;
    lgr_lod_e configured_lod;
    uint32_t configured_area;
    uint32_t area;
    lgr_lod_e lod;
    // Whether the probe line is expected in the file; the creation line has its own flag because
    // it is filtered by its own area and level.
    bool written;
    bool creation_line_written;
};

const filter_case_t k_filter_cases[] = {
    {"default_level_drops_debug", lgr_lod_err, lgr_area_all, 0x8, lgr_lod_dbg, false, true},
    {"debug_level_keeps_debug", lgr_lod_dbg, lgr_area_all, 0x8, lgr_lod_dbg, true, true},
    {"default_level_keeps_errors", lgr_lod_err, lgr_area_all, 0x8, lgr_lod_err, true, true},
    {"level_no_writes_nothing", lgr_lod_no, lgr_area_all, 0x8, lgr_lod_err, false, false},
    {"area_mask_drops_other_areas", lgr_lod_dbg, 0x10, 0x8, lgr_lod_err, false, true},
    {"area_mask_keeps_its_area", lgr_lod_dbg, 0x10, 0x10, lgr_lod_dbg, true, true},
    {"area_mask_keeps_all_area_lines", lgr_lod_dbg, 0x10, lgr_area_all, lgr_lod_err, true, true},
    {"mask_without_low_bits_drops_creation_line", lgr_lod_dbg, 0x10000000, 0x10000000, lgr_lod_err, true, false},
    {"unknown_level_lets_everything_through", static_cast<lgr_lod_e>(4), lgr_area_all, 0x8, static_cast<lgr_lod_e>(3),
     true, true},
};

class logger_filter_test : public logger_test, public ::testing::WithParamInterface<filter_case_t>
{};

TEST_P(logger_filter_test, writes_a_line_only_when_level_and_area_pass)
{
    const auto& c = GetParam();
    const auto file = log_into_file(c.configured_lod, c.configured_area);
    lgr(c.area, c.lod, "probe %d", 42);
    const auto text = finish(file);
    EXPECT_EQ(text.find("probe 42") != std::string::npos, c.written) << text;
    EXPECT_EQ(text.find("Logger created:") != std::string::npos, c.creation_line_written) << text;
}

INSTANTIATE_TEST_SUITE_P(cases, logger_filter_test, ::testing::ValuesIn(k_filter_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(logger_test, line_has_area_level_milliseconds_and_message)
{
    const auto file = log_into_file(lgr_lod_dbg, lgr_area_all);
    const uint64_t before = lgr_now_ms();
    lgr_err(0x8, "device_buffer2_t::push: to many samples received - buffer size: %d", 4096);
    const auto text = finish(file);

    const std::regex creation("^fffffff dth \\d{16}: Logger created: area: fffffff, lod: dbg, time: \\d+\n");
    EXPECT_TRUE(std::regex_search(text, creation)) << text;
    std::smatch match;
    const std::regex line(
        "\n0008 err (\\d{16}): device_buffer2_t::push: to many samples received - buffer size: 4096\n");
    ASSERT_TRUE(std::regex_search(text, match, line)) << text;
    const uint64_t stamp = std::stoull(match[1]);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, lgr_now_ms());
}

TEST_F(logger_test, an_error_is_in_the_file_as_soon_as_it_is_logged)
{
    // A host may crash right after an error: the line must not wait in a buffer.
    const auto file = log_into_file(lgr_lod_dbg, lgr_area_all);
    lgr_err(0x8, "the last line before a crash");
    // Read while the logger still has the file open; calling finish() first would flush it and
    // hide a line left in a buffer.
    EXPECT_NE(read_whole_file(file).find(": the last line before a crash\n"), std::string::npos);
    finish(file);
}

TEST_F(logger_test, long_messages_are_written_whole)
{
    // Two lengths just under 1024, which the "|end" suffix carries past it, and one far beyond.
    for (const size_t length : {1022u, 1023u, 5000u})
    {
        const auto file = log_into_file(lgr_lod_dbg, lgr_area_all);
        const std::string message(length, 'x');
        lgr_msg(0x8, "%s|end", message.c_str());
        const auto text = finish(file);
        EXPECT_NE(text.find(": " + message + "|end\n"), std::string::npos) << "length " << length;
    }
}

TEST_F(logger_test, trailing_line_end_of_a_message_is_kept)
{
    const auto file = log_into_file(lgr_lod_dbg, lgr_area_all);
    lgr_dbg(0x8, "with its own end\n");
    // One line end from the message and one from the logger, so an empty line follows.
    EXPECT_NE(finish(file).find(": with its own end\n\n"), std::string::npos);
}

TEST_F(logger_test, unopenable_file_gives_a_silent_logger)
{
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // Folders cannot be created under /proc, so opening fails even for root. Both streams are
    // captured to show that there is no fallback to either.
    lgr_init({"/proc/no/such/folder/log.txt", lgr_lod_dbg, lgr_area_all, true});
    lgr_err(0x8, "nowhere to go");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(logger_test, standard_error_target_survives_retargeting)
{
    testing::internal::CaptureStderr();
    lgr_init({"stderr", lgr_lod_err, lgr_area_all, true});
    lgr_err(0x8, "first on stderr");
    // Switching from stderr to stderr must not close the stream, or the second message would be
    // lost.
    lgr_init({"stderr", lgr_lod_err, lgr_area_all, false});
    lgr_err(0x8, "second on stderr");
    lgr_init({"", lgr_lod_err, lgr_area_all, false});
    const auto text = testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find("0008 err "), std::string::npos);
    EXPECT_NE(text.find("first on stderr"), std::string::npos);
    EXPECT_NE(text.find("second on stderr"), std::string::npos);
}

TEST_F(logger_test, retargeting_while_other_threads_write_keeps_every_line_whole)
{
    // The first file is the target before any writer starts, so lines always land.
    std::vector<std::string> files{m_folder / "log0.txt"};
    lgr_init({files.back(), lgr_lod_dbg, lgr_area_all, false});
    std::atomic<int> written{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t)
        writers.emplace_back([&written, t] {
            // `written` goes up after the line has been logged, so 9000 means that 3 writers have
            // finished 3000 lines each.
            for (int line = 0; line < 3000; ++line, ++written)
                lgr_err(0x8, "writer %d says a complete line", t);
        });
    // Stops at 50 files, or sooner once the writers are done and switching would no longer compete
    // with them.
    for (int i = 1; i < 50 && written.load() < 9000; ++i)
    {
        files.push_back(m_folder / ("log" + std::to_string(i) + ".txt"));
        lgr_init({files.back(), lgr_lod_dbg, lgr_area_all, false});
        std::this_thread::yield();
    }
    for (auto& w : writers)
        w.join();
    // Comes after the joins, so no line can still be on its way when the last file is closed for
    // reading.
    lgr_init({"", lgr_lod_dbg, lgr_area_all, false});

    // Anchored at both ends: two lines run together or one cut by a switch would not match. No
    // creation lines appear since each target was opened with false.
    const std::regex whole_line("^0008 err \\d{16}: writer [0-2] says a complete line$");
    size_t lines = 0;
    for (const auto& file : files)
    {
        std::istringstream text(read_whole_file(file));
        for (std::string line; std::getline(text, line); ++lines)
            ASSERT_TRUE(std::regex_match(line, whole_line)) << line;
    }
    EXPECT_EQ(lines, 9000u) << "lines were lost while the target changed";
}
} // namespace
