// The network settings file: what is read, how a bad file is reported (one line naming
// the file and the fault, then the defaults), and that a change reaches a running
// process.
#include "log.h"
#include "network_settings.h"
#include "settings_watcher.h"
#include "socket_util.h"

#include "support/temp_folder.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace
{
using namespace quelbar::ndi_rt;
using namespace std::chrono_literals;

// The runtime's diagnostics while it lives.
class log_lines_t
{
public:
    log_lines_t()
    {
        set_log_sink([this](log_level_t, const std::string& line) {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(line);
        });
    }
    ~log_lines_t() { set_log_sink(nullptr); }
    std::vector<std::string> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

struct bad_file_t
{
    const char* what;
    std::string text;
    const char* fault; // part of the logged line
};

TEST(network_settings, a_bad_file_gives_one_line_naming_file_and_fault_and_the_defaults)
{
    std::string many = "{\"machines\": [";
    for (int i = 0; i < 65; ++i)
        many += std::string(i ? "," : "") + "\"10.0.0." + std::to_string(i + 1) + "\"";
    many += "]}";
    const std::vector<bad_file_t> cases{
        {"not JSON", "machines: studio-b", "not JSON: parse error at line 1, column 1"},
        {"only spaces", "   \n", "not JSON"},
        {"a comment", "{\"machines\": [] /* the studio */}", "not JSON"},
        {"an array", "[\"studio-b\"]", "it must be an object, like {\"machines\": [\"studio-b\"]}"},
        {"a misspelt key", "{\"machine\": [\"studio-b\"]}",
         "unknown key \"machine\" (known: \"machines\", \"interfaces\")"},
        {"machines not a list", "{\"machines\": \"studio-b\"}", "\"machines\" must be a list of a host name"},
        {"a number for a machine", "{\"machines\": [\"studio-b\", 7]}",
         "\"machines\" entry 2 (7) is not a host name or an IPv4 address"},
        {"a space in a name", "{\"machines\": [\"studio b\"]}", "entry 1 (studio b) is not a host name"},
        {"a mistyped address", "{\"machines\": [\"10.0.1.300\"]}", "entry 1 (10.0.1.300) is not"},
        {"a port out of range", "{\"machines\": [\"studio-b:70000\"]}", "entry 1 (studio-b:70000) is not"},
        {"an interface that is a name", "{\"interfaces\": [\"eth0\"]}",
         "\"interfaces\" entry 1 (eth0) is not an IPv4 address"},
        {"too many machines", many, "\"machines\" has 65 entries; at most 64 are allowed"},
        {"too large", "{\"machines\": [\"" + std::string(70000, 'a') + "\"]}", "it is larger than 64 KiB"},
        {"binary", std::string("\x00\xff\xfe{", 4), "not JSON"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        temp_folder_t folder;
        const std::string path = folder.write("quelbar/network.json", c.text);
        log_lines_t log;
        const settings_file_t file = load_network_settings(path);
        EXPECT_TRUE(file.present);
        EXPECT_EQ(file.settings, network_settings_t{});
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("network settings " + path + ": ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.fault), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("; using the defaults (no machines asked directly, every interface)"),
                  std::string::npos)
            << lines[0];
    }
}

TEST(network_settings, a_folder_or_a_fifo_in_the_files_place_is_refused_at_once)
{
    temp_folder_t folder;
    std::filesystem::create_directories(folder / "as_folder/network.json");
    const std::string fifo = folder / "network.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {folder / "as_folder/network.json", fifo})
    {
        log_lines_t log;
        const auto start = std::chrono::steady_clock::now();
        const settings_file_t file = load_network_settings(path); // a FIFO nobody writes must not block
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        EXPECT_EQ(file.fault, "it is not a regular file");
        EXPECT_EQ(file.settings, network_settings_t{});
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_NE(log.lines()[0].find(path), std::string::npos);
    }
}

TEST(network_settings, a_good_file_is_read_and_no_file_or_an_empty_one_is_no_fault)
{
    temp_folder_t folder;
    const std::string path =
        folder.write("network.json", "{\"machines\": [\"studio-b\", \"10.0.1.2:7000\", \"studio-b\"],"
                                     " \"interfaces\": [\"192.168.1.20\"]}");
    log_lines_t log;
    const settings_file_t file = load_network_settings(path);
    EXPECT_TRUE(file.present);
    EXPECT_EQ(file.fault, "");
    EXPECT_EQ(file.settings.machines, (std::vector<std::string>{"studio-b", "10.0.1.2:7000"}));
    EXPECT_EQ(file.settings.interfaces, (std::vector<std::string>{"192.168.1.20"}));
    // What `quelbar network add` writes reads back the same.
    std::string fault;
    EXPECT_EQ(parse_network_settings(format_network_settings(file.settings), fault), file.settings);

    EXPECT_FALSE(load_network_settings(folder / "missing.json").present);
    EXPECT_FALSE(load_network_settings(folder / "no_folder/network.json").present);
    EXPECT_EQ(load_network_settings(folder.write("empty.json", "")).fault, "");
    EXPECT_TRUE(log.lines().empty()) << log.lines()[0];
}

TEST(network_settings, machine_names_are_checked)
{
    for (const char* good :
         {"studio-b", "STUDIO-B.local", "10.0.1.2", "10.0.1.2:7681", "a", "studio-b:1", "x1.example.org:65535"})
        EXPECT_TRUE(is_valid_machine(good)) << good;
    for (const char* bad :
         {"", "studio b", "-studio", "studio-", "studio..b", ".studio", "10.0.1", "10.0.1.256", "studio:0",
          "studio:65536", "studio:", "studio:x", "a;rm -rf", "http://studio", "10.0.1.2:7681:1",
          "st\xc3\xbc"
          "dio"})
        EXPECT_FALSE(is_valid_machine(bad)) << bad;
    EXPECT_FALSE(is_valid_machine(std::string(64, 'a')));
    EXPECT_TRUE(is_valid_machine(std::string(63, 'a')));
}

TEST(network_settings, the_file_is_in_the_users_configuration_folder)
{
    const std::string saved_config = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", "/home/ada", 1);
    ::setenv("XDG_CONFIG_HOME", "/home/ada/conf", 1);
    EXPECT_EQ(network_settings_path(), "/home/ada/conf/quelbar/network.json");
    ::setenv("XDG_CONFIG_HOME", "relative/conf", 1); // not absolute: as if unset
    EXPECT_EQ(network_settings_path(), "/home/ada/.config/quelbar/network.json");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(network_settings_path(), "/home/ada/.config/quelbar/network.json");
    saved_config.empty() ? ::unsetenv("XDG_CONFIG_HOME") : ::setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1);
    saved_home.empty() ? ::unsetenv("HOME") : ::setenv("HOME", saved_home.c_str(), 1);
}

// Every seed of the configuration fuzzers goes through the reader: a fault or a
// result, never a crash (the fuzzers themselves need clang).
TEST(network_settings, the_fuzz_seeds_give_a_fault_or_settings)
{
    size_t seeds = 0;
    for (const char* corpus : {"config_reader", "network_settings"})
        for (const auto& entry : std::filesystem::directory_iterator(std::string(QUELBAR_FUZZ_CORPUS) + "/" + corpus))
        {
            SCOPED_TRACE(entry.path().string());
            log_lines_t log;
            const settings_file_t file = load_network_settings(entry.path().string());
            EXPECT_TRUE(file.present);
            EXPECT_EQ(log.lines().size(), file.fault.empty() ? 0u : 1u);
            if (!file.fault.empty())
                EXPECT_EQ(file.settings, network_settings_t{});
            ++seeds;
        }
    EXPECT_GE(seeds, 8u);
}

std::string targets_text(const std::vector<sockaddr_in>& targets)
{
    std::string text;
    for (const auto& t : targets)
        text += (text.empty() ? "" : ",") + format_endpoint(t);
    return text;
}

TEST(network_settings, a_running_watcher_follows_the_file_and_a_broken_edit_falls_back_to_the_defaults)
{
    temp_folder_t folder;
    const std::string path = folder / "quelbar/network.json";
    std::mutex mutex;
    std::vector<std::string> reports;
    auto last = [&] {
        std::lock_guard lock(mutex);
        return reports.empty() ? std::string("(none)") : reports.back();
    };
    log_lines_t log;
    {
        settings_watcher_t watcher(
            path, read_network_settings(path), 7681,
            [&](const std::vector<sockaddr_in>& targets) {
                std::lock_guard lock(mutex);
                reports.push_back(targets_text(targets));
            },
            [](const network_settings_t&) {});
        EXPECT_TRUE(wait_until([&] { return last() == ""; }, 10s)) << last(); // no file: nobody to ask

        folder.write("quelbar/network.json", "{\"machines\": [\"127.0.0.5\", \"127.0.0.6:9000\"]}");
        EXPECT_TRUE(wait_until([&] { return last() == "127.0.0.5:7681,127.0.0.6:9000"; }, 10s)) << last();

        folder.write("quelbar/network.json", "{\"machines\": [\"127.0.0.5\",]}");
        EXPECT_TRUE(wait_until([&] { return last() == ""; }, 10s)) << last();

        // An editor's save: a new file renamed over the old one.
        folder.write("quelbar/network.json.new", "{\"machines\": [\"localhost\"]}");
        std::filesystem::rename(folder / "quelbar/network.json.new", path);
        EXPECT_TRUE(wait_until([&] { return last() == "127.0.0.1:7681"; }, 10s)) << last();
    }
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    size_t faults = 0;
    for (const auto& line : lines)
        faults += line.find("network settings " + path + ": not JSON") == 0 ? 1 : 0;
    EXPECT_EQ(faults, 1u); // once for the broken edit, not once per poll
}
} // namespace
