#include "ndi/ndi_metadata.h"

#include "support/captured_log.h"
#include "ndi/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// This and k_error_text are counted separately and must occur equally often, so an error line with
// some other text fails the test too.
const char* const k_error_line = "0040 err ";
const char* const k_error_text = "kv_ndi_receiver_t::receiver_loop unable to handle metadata: ";

std::string wrap(const std::string& json)
{
    return "<json>" + base64_encode(json) + "</json>";
}

// current_channels is the count the result falls back on when the message has none.
std::optional<ndi_rename_t> read(const std::string& text, int32_t current_channels = 2)
{
    return read_metadata_message(text.c_str(), static_cast<int>(text.size()), current_channels);
}

struct rename_case_t
{
    std::string old_full_name;
    std::string old_name;
    std::string new_name;
    std::string new_full_name;
};

class renamed_full_name_test : public ::testing::TestWithParam<rename_case_t>
{};

TEST_P(renamed_full_name_test, replaces_the_first_parenthesised_sender_name)
{
    const auto& c = GetParam();
    EXPECT_EQ(renamed_full_name(c.old_full_name, c.old_name, c.new_name), c.new_full_name);
}

INSTANTIATE_TEST_SUITE_P(cases, renamed_full_name_test,
                         ::testing::Values(rename_case_t{"STUDIO (QUELBAR Transmitter)", "QUELBAR Transmitter",
                                                         "QUELBAR Transmitter 1", "STUDIO (QUELBAR Transmitter 1)"},
                                           rename_case_t{"X (A) (A)", "A", "B", "X (B) (A)"},
                                           rename_case_t{"A (STUDIO) (A)", "A", "B", "A (STUDIO) (B)"},
                                           rename_case_t{"STUDIO (Bass)", "Drums", "Keys", "STUDIO (Bass)"},
                                           rename_case_t{"STUDIO (Bass)", "Bass", "", "STUDIO ()"},
                                           rename_case_t{"", "Bass", "Keys", ""}));

TEST(metadata_message, is_the_wrapped_base64_of_compact_sorted_json)
{
    const std::string text = metadata_message_text(make_rename_object("STUDIO (Bass 1)", 2));
    // The comparison is exact, so key order and spacing matter: nlohmann::json sorts keys by
    // default and dumps without spaces. The raw string needs its own delimiter j because the name
    // ends in a bracket followed by a quote, which would close a plain raw string.
    const std::string json = R"j({"ndi_receiver_channels":2,"ndi_receiver_name":"STUDIO (Bass 1)"})j";
    EXPECT_EQ(text, "<json>" + base64_encode(json) + "</json>");
    EXPECT_EQ(rename_message_text("STUDIO (Bass 1)", 2), text);
    EXPECT_EQ(text.substr(0, 6), "<json>");
    EXPECT_EQ(text.substr(text.size() - 7), "</json>");
}

TEST(metadata_message, sent_name_and_channels_are_read_back)
{
    // The second name needs several bytes per character as well as JSON escapes for its quotes and
    // backslash.
    for (const std::string name : {"STUDIO (Bass 1)", "Ünïcødé (\"quoted\" \\ 🎸)", "x"})
    {
        // 6 differs from the 2 that read() supplies, so the count can only have come from the
        // message.
        const std::string text = metadata_message_text(make_rename_object(name, 6));
        const auto rename = read(text);
        ASSERT_TRUE(rename.has_value()) << name;
        EXPECT_EQ(rename->new_name, name);
        EXPECT_EQ(rename->channels, 6);
    }
}

TEST(metadata_message, name_that_is_not_utf8_cannot_be_sent)
{
    // The bytes ff and fe do not occur in UTF-8. The JSON library stores such a string but throws
    // when it is turned into text, so a caller that sends names must be ready for the exception.
    EXPECT_THROW(metadata_message_text(make_rename_object("STUDIO (\xff\xfe)", 2)), nlohmann::json::type_error);
}

// name becomes part of the test's name, so it must be unique in the table and consist of letters,
// digits and underscores. new_name and channels are compared only when renamed is true.
struct read_case_t
{
    const char* name;
    std::string text;
    bool renamed;
    std::string new_name;
    int32_t channels;
    size_t logged_errors;
};

class read_metadata_test : public ::testing::TestWithParam<read_case_t>
{};

TEST_P(read_metadata_test, gives_a_rename_only_for_an_object_with_a_name)
{
    const auto& c = GetParam();
    captured_log_t log;
    const auto rename = read(c.text, 2);
    // An assertion, not an expectation, because the lines below dereference the result.
    ASSERT_EQ(rename.has_value(), c.renamed);
    if (c.renamed)
    {
        EXPECT_EQ(rename->new_name, c.new_name);
        EXPECT_EQ(rename->channels, c.channels);
    }
    const std::string text = log.finish();
    EXPECT_EQ(captured_log_t::count(text, k_error_line), c.logged_errors) << text;
    EXPECT_EQ(captured_log_t::count(text, k_error_text), c.logged_errors) << text;
}

// Its 4 channels differ from the current count of 2 passed to read(), so a row shows which of the
// two was used.
const std::string k_bass = R"j({"ndi_receiver_channels":4,"ndi_receiver_name":"STUDIO (Bass)"})j";

INSTANTIATE_TEST_SUITE_P(
    cases, read_metadata_test,
    ::testing::Values(
        read_case_t{"full_message", wrap(k_bass), true, "STUDIO (Bass)", 4, 0},
        read_case_t{"without_tags", base64_encode(k_bass), true, "STUDIO (Bass)", 4, 0},
        read_case_t{"tags_anywhere_and_repeated",
                    "<json><json>" + base64_encode(k_bass).insert(8, "</json><json>") + "</json></json>", true,
                    "STUDIO (Bass)", 4, 0},
        read_case_t{"text_after_padding_is_ignored",
                    "<json>" + base64_encode(R"j({"ndi_receiver_name":"A"})j") + "=garbage!</json>", true, "A", 2, 0},
        read_case_t{"missing_channels_keep_the_current_count", wrap(R"j({"ndi_receiver_name":"STUDIO (Bass)"})j"), true,
                    "STUDIO (Bass)", 2, 0},
        read_case_t{"boolean_channels", wrap(R"j({"ndi_receiver_channels":true,"ndi_receiver_name":"A"})j"), true, "A",
                    1, 0},
        read_case_t{"fractional_channels_are_cut", wrap(R"j({"ndi_receiver_channels":2.9,"ndi_receiver_name":"A"})j"),
                    true, "A", 2, 0},
        read_case_t{"unknown_keys_are_ignored", wrap(R"j({"x":[1,2],"ndi_receiver_name":"A"})j"), true, "A", 2, 0},
        read_case_t{"string_channels_are_a_type_error",
                    wrap(R"j({"ndi_receiver_channels":"2","ndi_receiver_name":"A"})j"), false, "", 0, 1},
        read_case_t{"null_channels_are_a_type_error",
                    wrap(R"j({"ndi_receiver_channels":null,"ndi_receiver_name":"A"})j"), false, "", 0, 1},
        read_case_t{"negative_channels_are_refused", wrap(R"j({"ndi_receiver_channels":-2,"ndi_receiver_name":"A"})j"),
                    false, "", 0, 1},
        read_case_t{"channels_beyond_int32_are_refused",
                    wrap(R"j({"ndi_receiver_channels":4294967298,"ndi_receiver_name":"A"})j"), false, "", 0, 1},
        read_case_t{"huge_float_channels_are_refused",
                    wrap(R"j({"ndi_receiver_channels":1e300,"ndi_receiver_name":"A"})j"), false, "", 0, 1},
        read_case_t{"number_name_is_a_type_error", wrap(R"j({"ndi_receiver_name":5})j"), false, "", 0, 1},
        read_case_t{"empty_name_has_no_effect", wrap(R"j({"ndi_receiver_channels":2,"ndi_receiver_name":""})j"), false,
                    "", 0, 0},
        read_case_t{"object_without_name_has_no_effect", wrap(R"j({"ndi_receiver_channels":2})j"), false, "", 0, 0},
        read_case_t{"array_is_ignored", wrap(R"j(["ndi_receiver_name","A"])j"), false, "", 0, 0},
        read_case_t{"string_is_ignored", wrap(R"j("STUDIO (Bass)")j"), false, "", 0, 0},
        read_case_t{"not_base64_json", "<json>not base64 json</json>", false, "", 0, 1},
        read_case_t{"plain_xml_metadata", R"j(<ndi_capabilities ntk_ptz="true"/>)j", false, "", 0, 1},
        read_case_t{"truncated_json", wrap(k_bass.substr(0, 20)), false, "", 0, 1},
        read_case_t{"only_tags", "<json></json>", false, "", 0, 1},
        read_case_t{"deeply_nested_json", wrap(std::string(20000, '[') + std::string(20000, ']')), false, "", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(read_metadata, empty_or_missing_text_is_only_released)
{
    captured_log_t log;
    const std::string text = wrap(k_bass);
    // Length and pointer are tested separately: valid text with length 0 or -5, then a null
    // pointer with length 40. None of them may log, unlike the empty pair of tags in the table,
    // which counts as invalid JSON.
    EXPECT_FALSE(read_metadata_message(text.c_str(), 0, 2).has_value());
    EXPECT_FALSE(read_metadata_message(text.c_str(), -5, 2).has_value());
    EXPECT_FALSE(read_metadata_message(nullptr, 40, 2).has_value());
    EXPECT_EQ(log.finish(), "");
}

TEST(read_metadata, length_is_honoured_and_the_text_ends_at_its_nul)
{
    const std::string text = wrap(k_bass);
    // The length claims 1000 characters more than the string has, so reading must stop at the
    // terminating NUL.
    const auto rename = read_metadata_message(text.c_str(), static_cast<int>(text.size()) + 1000, 2);
    ASSERT_TRUE(rename.has_value()) << "a length past the terminating NUL is not read";
    EXPECT_EQ(rename->new_name, "STUDIO (Bass)");

    captured_log_t log;
    // Twelve characters are the opening tag and six of base64, which hold no more than the first
    // four bytes of the JSON.
    EXPECT_FALSE(read_metadata_message(text.c_str(), 12, 2).has_value()) << "cut short: invalid JSON";
    EXPECT_EQ(captured_log_t::count(log.finish(), k_error_text), 1u);
}

TEST(read_metadata, oversized_text_is_refused_unread)
{
    captured_log_t log;
    // The JSON is well formed and has a usable name, so its size is the sole ground for refusal.
    // 100,000 padding characters come to about 133,000 in base64, while the nested-array row, at
    // about 53,000, is still read.
    std::string text = wrap(R"j({"ndi_receiver_name":"A","pad":")j" + std::string(100000, 'x') + "\"}");
    EXPECT_FALSE(read(text).has_value());
    const std::string logged = log.finish();
    EXPECT_EQ(captured_log_t::count(logged, k_error_text), 1u) << logged;
    EXPECT_EQ(captured_log_t::count(logged, "is too long"), 1u) << logged;
}
} // namespace
