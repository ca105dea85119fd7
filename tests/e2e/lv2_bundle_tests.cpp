// The built LV2 bundles as an LV2 host of Debian's reads them (lilv's lv2ls and
// lv2info): the URIs and the ports docs/hosts.md lists.
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
struct lv2_case_t
{
    const char* uri;
    const char* name;
    const char* bundle;
};

const lv2_case_t k_bundles[] = {
    {"urn:quelbar:lv2:receiver", "QUELBAR Receiver", QUELBAR_RECEIVER_LV2_BUNDLE},
    {"urn:quelbar:lv2:transmitter", "QUELBAR Transmitter", QUELBAR_TRANSMITTER_LV2_BUNDLE},
    {"urn:quelbar:lv2:transmitter-lite", "QUELBAR Transmitter Lite", QUELBAR_TRANSMITTER_LITE_LV2_BUNDLE},
};

// lilv reads LV2_PATH alone when it is set, so nothing installed on the machine mixes in.
std::map<std::string, std::string> lv2_path_of_the_build()
{
    std::string path;
    for (const auto& b : k_bundles)
        path += (path.empty() ? "" : ":") + std::filesystem::path(b.bundle).parent_path().string();
    return {{"LV2_PATH", path}};
}

bool lilv_utils_installed()
{
    return access("/usr/bin/lv2info", X_OK) == 0 && access("/usr/bin/lv2ls", X_OK) == 0;
}

TEST(lv2_bundles, are_listed_under_their_urns)
{
    if (!lilv_utils_installed())
        GTEST_SKIP() << "lilv-utils is not installed (scripts/setup.sh installs it)";
    const auto listed = run_child_process({"/usr/bin/lv2ls"}, lv2_path_of_the_build());
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(listed.out, "urn:quelbar:lv2:receiver\nurn:quelbar:lv2:transmitter\nurn:quelbar:lv2:transmitter-lite\n");
}

void PrintTo(const lv2_case_t& b, std::ostream* out)
{
    *out << b.uri;
}

class lv2_bundle : public ::testing::TestWithParam<lv2_case_t>
{};

TEST_P(lv2_bundle, has_stereo_audio_ports_a_latency_port_state_and_an_editor)
{
    if (!lilv_utils_installed())
        GTEST_SKIP() << "lilv-utils is not installed (scripts/setup.sh installs it)";
    const auto& b = GetParam();
    const auto info = run_child_process({"/usr/bin/lv2info", b.uri}, lv2_path_of_the_build());
    ASSERT_EQ(info.exit_code, 0) << info.err;
    const std::string& text = info.out;
    EXPECT_NE(text.find("\tName:              " + std::string(b.name) + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Has latency:       yes, reported by port 6"), std::string::npos) << text;
    EXPECT_NE(text.find("Extension Data:    http://lv2plug.in/ns/ext/state#interface"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string(b.uri) + ":UI\n\t\t\tClass:  http://lv2plug.in/ns/extensions/ui#X11UI"),
              std::string::npos)
        << text;

    // The ports in index order, by symbol.
    std::vector<std::string> symbols;
    const std::regex symbol_line(R"(\n\t\tSymbol:\s+(\S+))");
    for (std::sregex_iterator it(text.begin(), text.end(), symbol_line), end; it != end; ++it)
        symbols.push_back((*it)[1]);
    const std::vector<std::string> expected{"audio_in_1", "audio_in_2", "audio_out_1",  "audio_out_2", "in",
                                            "out",        "latency",    "freeWheeling", "enabled"};
    EXPECT_EQ(symbols, expected) << text;
}

INSTANTIATE_TEST_SUITE_P(plugins, lv2_bundle, ::testing::ValuesIn(k_bundles), [](const auto& info) {
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
});
} // namespace
