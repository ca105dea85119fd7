// The built tool's command line: help, bad arguments and what it says about them.
#include "tools/tool_support.h"

#include <gtest/gtest.h>

namespace
{
struct argument_case_t
{
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    const char* message; // expected in standard error
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the type's own
// namespace. Without it a failing case would be shown as raw bytes.
void PrintTo(const argument_case_t& c, std::ostream* out)
{
    *out << c.name;
}

// GoogleTest builds a new fixture for each row, so no two rows share a runner.
class tool_bad_arguments : public ::testing::TestWithParam<argument_case_t>
{
protected:
    tool_runner_t m_tool;
};

TEST_P(tool_bad_arguments, exit_with_code_2_and_say_what_is_wrong)
{
    const auto& c = GetParam();
    const auto result = m_tool.run(c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    // A substring search: a row needs to quote only the part of the message that matters, and the
    // wording around it may change.
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // An error must leave standard output empty, so a message sent to the wrong stream fails here.
    EXPECT_TRUE(result.out.empty()) << result.out;
}

const argument_case_t k_bad_arguments[] = {
    {"no_command", {}, 2, "usage: quelbar <command>"},
    {"unknown_command", {"transmit"}, 2, "unknown command 'transmit'"},
    {"list_unknown_option", {"list", "--forever"}, 2, "quelbar list: unknown argument '--forever'"},
    {"list_negative_seconds", {"list", "--seconds", "-1"}, 2, "--seconds must be between"},
    {"send_rate_not_a_number", {"send", "--rate", "fast"}, 2, "--rate expects a number, got 'fast'"},
    {"send_rate_too_low", {"send", "--rate", "100"}, 2, "--rate must be between"},
    {"send_channels_fraction", {"send", "--channels", "1.5"}, 2, "--channels expects a whole number"},
    {"send_frame_too_big", {"send", "--frame", "100000"}, 2, "--frame must be between"},
    {"send_unknown_signal", {"send", "--signal", "square"}, 2, "--signal expects tone, noise, counter or file:PATH"},
    {"send_empty_name", {"send", "--name", ""}, 2, "--name must not be empty"},
    {"send_missing_value", {"send", "--seconds"}, 2, "--seconds expects a value"},
    {"receive_without_name", {"receive"}, 2, "usage: quelbar receive"},
    {"receive_only_options", {"receive", "--seconds", "1"}, 2, "no source name given"},
    {"receive_two_names", {"receive", "a", "b"}, 2, "unknown argument 'b'"},
    {"host_without_command", {"host"}, 2, "usage: quelbar host"},
    {"host_unknown_command", {"host", "play", "x.vst3"}, 2, "unknown host command 'play'"},
    {"host_run_without_plugin", {"host", "run", "--realtime"}, 2, "no plug-in given"},
    {"host_run_bad_set", {"host", "run", "x.vst3", "--set", "gain"}, 2, "--set expects ID=VALUE"},
    {"host_run_block_zero", {"host", "run", "x.vst3", "--block", "0"}, 2, "--block must be between"},
    {"host_run_stall_without_length", {"host", "run", "x.vst3", "--stall-at", "2"}, 2, "--stall-at needs --stall-for"},
    {"host_run_pause_without_length",
     {"host", "run", "x.vst3", "--pause", "2"},
     2,
     "--pause expects AT:SECONDS, got '2'"},
    {"host_run_pause_of_nothing", {"host", "run", "x.vst3", "--pause", "1:0.5,3:0"}, 2, "--pause takes AT from 0"},
    {"analyze_without_file", {"analyze"}, 2, "usage: quelbar analyze"},
    {"analyze_gate_zero", {"analyze", "x.wav", "--gate", "0"}, 2, "--gate must be between"},
    {"analyze_counter_with_tone_options",
     {"analyze", "--counter", "x.wav", "--gate", "0.5"},
     2,
     "--counter takes only --sender-run, --receiver-run, --stream and --json"},
};

INSTANTIATE_TEST_SUITE_P(commands, tool_bad_arguments, ::testing::ValuesIn(k_bad_arguments),
                         [](const auto& info) { return std::string(info.param.name); });

// The parameter is the argument list itself. With no name generator given below, these tests are
// numbered by their position in the list.
class tool_help : public ::testing::TestWithParam<std::vector<std::string>>
{
protected:
    tool_runner_t m_tool;
};

TEST_P(tool_help, prints_usage_on_standard_output_and_exits_0)
{
    const auto result = m_tool.run(GetParam());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find("usage: quelbar"), std::string::npos) << result.out;
    EXPECT_TRUE(result.err.empty()) << result.err;
}

INSTANTIATE_TEST_SUITE_P(commands, tool_help,
                         ::testing::Values(std::vector<std::string>{"--help"},
                                           std::vector<std::string>{"list", "--help"},
                                           std::vector<std::string>{"send", "--help"},
                                           std::vector<std::string>{"receive", "--help"},
                                           std::vector<std::string>{"host", "--help"},
                                           std::vector<std::string>{"host", "run", "x.vst3", "--help"},
                                           std::vector<std::string>{"analyze", "--help"}));

// These command lines are well formed and fail only when carried out, hence exit code 1 where bad
// arguments give 2.
TEST(tool_failures, a_missing_plugin_or_file_exits_1_with_its_path)
{
    tool_runner_t tool;
    const auto host = tool.run({"host", "run", "/nowhere/QUELBAR.vst3"});
    EXPECT_EQ(host.exit_code, 1);
    EXPECT_NE(host.err.find("no plug-in at /nowhere/QUELBAR.vst3"), std::string::npos) << host.err;

    const auto analyze = tool.run({"analyze", "/nowhere/take.wav"});
    EXPECT_EQ(analyze.exit_code, 1);
    EXPECT_NE(analyze.err.find("no file /nowhere/take.wav"), std::string::npos) << analyze.err;
}

TEST(tool_failures, a_runtime_that_cannot_be_loaded_exits_1_and_names_the_variable)
{
    tool_runner_t tool;
    for (const std::vector<std::string> args :
         {std::vector<std::string>{"list", "--once"}, std::vector<std::string>{"send", "--seconds", "1"},
          std::vector<std::string>{"receive", "anything", "--wait", "1"}})
    {
        const auto result = tool.run(args, {{"QUELBAR_NDI_RUNTIME_DIR", tool.home() / "empty"}});
        EXPECT_EQ(result.exit_code, 1) << args[0];
        EXPECT_NE(result.err.find("Unable to open the NDI library (" + tool.home() / "empty/libndi.so" + ")"),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("set QUELBAR_NDI_RUNTIME_DIR"), std::string::npos) << result.err;
    }
}
} // namespace
