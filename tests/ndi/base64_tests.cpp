#include "ndi/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace
{
struct encode_case_t
{
    std::string bytes;
    std::string text;
};

class base64_encode_test : public ::testing::TestWithParam<encode_case_t>
{};

// The test vectors of RFC 4648, section 10.
TEST_P(base64_encode_test, encodes_with_padding_and_decodes_back)
{
    const auto& c = GetParam();
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    EXPECT_EQ(base64_decode(c.text), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(rfc4648, base64_encode_test,
                         ::testing::Values(encode_case_t{"", ""}, encode_case_t{"f", "Zg=="},
                                           encode_case_t{"fo", "Zm8="}, encode_case_t{"foo", "Zm9v"},
                                           encode_case_t{"foob", "Zm9vYg=="}, encode_case_t{"fooba", "Zm9vYmE="},
                                           encode_case_t{"foobar", "Zm9vYmFy"},
                                           encode_case_t{std::string("\xff\xfe\x00\x3e\x3f", 5), "//4APj8="}));

TEST(base64, every_byte_sequence_survives_the_round_trip)
{
    // A fixed seed gives the same bytes on each run, so a failing length can be repeated.
    std::mt19937 random(42);
    // Lengths 0 to 299 meet each remainder of division by three, and so no padding, one and two
    // padding characters.
    for (size_t length = 0; length < 300; ++length)
    {
        std::string bytes(length, '\0');
        for (char& b : bytes)
            b = static_cast<char>(random() & 0xff);
        const std::string text = base64_encode(bytes);
        ASSERT_EQ(text.size() % 4, 0u);
        ASSERT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string::npos);
        ASSERT_EQ(base64_decode(text), bytes) << length;
    }
}

struct decode_case_t
{
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::string text;
    std::string bytes;
};

class base64_decode_test : public ::testing::TestWithParam<decode_case_t>
{};

TEST_P(base64_decode_test, decodes_up_to_the_first_padding_or_foreign_character)
{
    EXPECT_EQ(base64_decode(GetParam().text), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(rules, base64_decode_test,
                         ::testing::Values(decode_case_t{"unpadded_pair_gives_one_byte", "Zg", "f"},
                                           decode_case_t{"unpadded_triple_gives_two_bytes", "Zm8", "fo"},
                                           decode_case_t{"single_leftover_gives_nothing", "Zm9vY", "foo"},
                                           decode_case_t{"lone_character_gives_nothing", "Z", ""},
                                           decode_case_t{"text_after_padding_is_ignored", "Zg==Zm9v", "f"},
                                           decode_case_t{"padding_inside_a_group_ends_it", "Zm9v=Zm9v", "foo"},
                                           decode_case_t{"space_ends_the_data", "Zm9v Zm9v", "foo"},
                                           decode_case_t{"line_break_ends_the_data", "Zm9v\nYmFy", "foo"},
                                           decode_case_t{"url_alphabet_is_foreign", "Zm9v-_", "foo"},
                                           decode_case_t{"leading_foreign_character_gives_nothing", "<Zm9v", ""},
                                           decode_case_t{"non_ascii_byte_ends_the_data", "Zm9v\xc3\xa9Zm9v", "foo"},
                                           decode_case_t{"nul_ends_the_data", std::string("Zm9v\0Zm9v", 9), "foo"},
                                           decode_case_t{"only_padding", "====", ""}, decode_case_t{"empty", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace
