/*
 * Checks how log files are named, which ones the cleanup removes and where the logger writes once
 * logging has started. The cleanup tests set file times back in a temporary folder, run the
 * cleanup against a fixed current time and look at what is left. The start-up tests share that
 * fixture but also redirect the logger of the whole process, so they reset it before they read a
 * log back.
 */
#include "shared/logging_startup.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <utime.h>

namespace
{
std::tm date(int year, int month, int day)
{
    // The fields tm counts from another base are shifted: 2024-06-05 becomes tm_year 124, tm_mon 5
    // and tm_mday 5. The rest stays zero.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    return tm;
}

struct name_case_t
{
    const char* stem;
    std::tm date;
    int64_t instance;
    const char* expected;
};

TEST(log_file_name, follows_stem_date_and_instance)
{
    // Month and day carry no leading zeros, so 1 November and 11 January 2024 both give 2024111.
    // Instance 0 adds no suffix; instance 1 adds -1.
    const name_case_t cases[] = {
        {"quelbar-receiver.", date(2024, 6, 5), 0, "quelbar-receiver.-202465.txt"},
        {"quelbar-receiver.", date(2024, 6, 5), 1, "quelbar-receiver.-202465-1.txt"},
        {"quelbar-transmitter", date(2024, 12, 25), 2, "quelbar-transmitter-20241225-2.txt"},
        {"quelbar-transmitter-lite", date(2024, 11, 1), 0, "quelbar-transmitter-lite-2024111.txt"},
        {"quelbar-transmitter-lite", date(2024, 1, 11), 0, "quelbar-transmitter-lite-2024111.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shared::log_file_name(c.stem, c.date, c.instance), c.expected);
}

TEST(log_file_cleanup_rule, matches_whole_names_of_the_edition)
{
    using shared::log_cleanup_rule_e;
    EXPECT_TRUE(shared::is_edition_log_file(log_cleanup_rule_e::receiver, "quelbar-receiver.-202461.txt"));
    EXPECT_TRUE(shared::is_edition_log_file(log_cleanup_rule_e::receiver, "quelbar-receiver"));
    EXPECT_FALSE(shared::is_edition_log_file(log_cleanup_rule_e::receiver, "quelbar-transmitter-202461.txt"));
    // The stem has to open the name; finding it further in is not enough.
    EXPECT_FALSE(shared::is_edition_log_file(log_cleanup_rule_e::receiver, "old-quelbar-receiver.txt"));
    EXPECT_TRUE(shared::is_edition_log_file(log_cleanup_rule_e::transmitter, "quelbar-transmitter-lite-2024111.txt"));
    EXPECT_FALSE(shared::is_edition_log_file(log_cleanup_rule_e::transmitter, "other.txt"));
}

class log_cleanup_test : public ::testing::Test
{
protected:
    std::string add(const std::string& name, std::time_t age_seconds)
    {
        const auto path = m_folder.write(name, "old log");
        const utimbuf times{m_now - age_seconds, m_now - age_seconds};
        // Set after the write, since writing would bring the modification time back to the
        // present.
        utime(path.c_str(), &times);
        return path;
    }
    std::string folder() const { return m_folder.path() + "/"; }

    temp_folder_t m_folder;
    // Read once per test, so the ages given to add and the time handed to the cleanup share one
    // reference point.
    std::time_t m_now = std::time(nullptr);
};

TEST_F(log_cleanup_test, deletes_only_the_editions_files_older_than_seven_hours)
{
    const auto old_log = add("quelbar-receiver.-202461.txt", 8 * 3600);
    // Ten minutes either side of the limit of 25200 s: an age of 25800 s goes, 24600 s stays.
    const auto just_too_old_log = add("quelbar-receiver.-202462.txt", 7 * 3600 + 600);
    const auto just_young_enough_log = add("quelbar-receiver.-202463.txt", 7 * 3600 - 600);
    const auto recent_log = add("quelbar-receiver.-202465.txt", 3600);
    const auto other = add("other.txt", 30 * 24 * 3600);
    const auto old_transmitter_log = add("quelbar-transmitter-202461.txt", 8 * 3600);
    // A fitting name and an age of nine hours show that the cleanup spares directories whatever
    // they are called.
    std::filesystem::create_directory(m_folder / "quelbar-receiver.old");
    const utimbuf times{m_now - 9 * 3600, m_now - 9 * 3600};
    utime((m_folder / "quelbar-receiver.old").c_str(), &times);

    shared::clean_files_older_than(folder(), shared::log_cleanup_rule_e::receiver, m_now);

    EXPECT_FALSE(std::filesystem::exists(old_log));
    EXPECT_FALSE(std::filesystem::exists(just_too_old_log));
    EXPECT_TRUE(std::filesystem::exists(just_young_enough_log));
    EXPECT_TRUE(std::filesystem::exists(recent_log));
    EXPECT_TRUE(std::filesystem::exists(other));
    EXPECT_TRUE(std::filesystem::exists(old_transmitter_log));
    EXPECT_TRUE(std::filesystem::is_directory(m_folder / "quelbar-receiver.old"));

    // Its removal now proves that the first pass spared this file for its name, not its age.
    shared::clean_files_older_than(folder(), shared::log_cleanup_rule_e::transmitter, m_now);
    EXPECT_FALSE(std::filesystem::exists(old_transmitter_log));
}

TEST_F(log_cleanup_test, unreadable_folder_is_reported_on_standard_error)
{
    testing::internal::CaptureStderr();
    shared::clean_files_older_than("/no/such/folder/", shared::log_cleanup_rule_e::receiver, m_now);
    // The whole captured text is compared, so a second message or a trailing newline would fail
    // the test. An errno of 2 is ENOENT.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: in: clean_files_older_than cannot open dir: /no/such/folder/ errno: 2");
}

class start_logging_test : public log_cleanup_test
{
protected:
    // Runs before the fixture's members are destroyed, also after a failed assertion, so the
    // logger lets go of its file before the folder is deleted.
    void TearDown() override { lgr_init({"", lgr_lod_dbg, lgr_area_all, false}); }

    config_t config_with_folder(const std::string& folder) const
    {
        config_t config;
        config.lgr_file_folder = folder;
        return config;
    }
    // The prefix is joined without a separator, so it must bring its own slash. The date is the
    // local one, not UTC.
    std::string todays_file(int64_t instance, const std::string& prefix) const
    {
        std::tm local{};
        localtime_r(&m_now, &local);
        return prefix + shared::log_file_name("quelbar-receiver.", local, instance);
    }
};

TEST_F(start_logging_test, second_instance_opens_its_own_file_and_takes_the_logger)
{
    const auto config = config_with_folder(folder());
    shared::start_logging(config, shared::k_receiver_edition, 0);
    lgr_err(0x8, "from the first");
    shared::start_logging(config, shared::k_receiver_edition, 1);
    lgr_err(0x8, "from the second");
    lgr_init({"", lgr_lod_dbg, lgr_area_all, false});

    const auto first = read_whole_file(todays_file(0, folder()));
    const auto second = read_whole_file(todays_file(1, folder()));
    EXPECT_NE(first.find("from the first"), std::string::npos);
    EXPECT_EQ(first.find("from the second"), std::string::npos);
    EXPECT_NE(second.find("Logger created"), std::string::npos);
    EXPECT_NE(second.find("from the second"), std::string::npos);
}

TEST_F(start_logging_test, explicit_target_skips_the_cleanup)
{
    // At eight hours this file would fall to the receiver cleanup, so its survival shows that no
    // cleanup ran.
    const auto old_log = add("quelbar-receiver.-202461.txt", 8 * 3600);
    auto config = config_with_folder(folder());
    config.lgr_file = m_folder / "chosen.txt";
    shared::start_logging(config, shared::k_receiver_edition, 0);
    lgr_err(0x8, "into the chosen file");
    lgr_init({"", lgr_lod_dbg, lgr_area_all, false});

    EXPECT_TRUE(std::filesystem::exists(old_log));
    EXPECT_NE(read_whole_file(config.lgr_file).find("into the chosen file"), std::string::npos);
}

TEST_F(start_logging_test, folder_without_trailing_slash_is_a_plain_prefix)
{
    const auto config = config_with_folder(m_folder / "logs");
    shared::start_logging(config, shared::k_receiver_edition, 0);
    lgr_init({"", lgr_lod_dbg, lgr_area_all, false});
    // The log lands beside, not inside, a logs folder: its name begins with
    // "logsquelbar-receiver.".
    EXPECT_TRUE(std::filesystem::exists(todays_file(0, m_folder / "logs")));
}

TEST(plugin_instance, numbers_count_up_from_zero)
{
    const int64_t first = shared::next_plugin_instance();
    EXPECT_EQ(first, 0); // nothing else in this program takes a number
    // Measured from first, so the step of one is still checked when the start value is wrong.
    EXPECT_EQ(shared::next_plugin_instance(), first + 1);
}
} // namespace
