#include "ndi/ndi_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace
{
struct increment_case_t
{
    std::string before;
    std::string after;
};

class increment_last_number_test : public ::testing::TestWithParam<increment_case_t>
{};

TEST_P(increment_last_number_test, counts_up_the_last_word_or_appends_one)
{
    // A copy, because the function changes its argument in place and the parameter is const.
    std::string name = GetParam().before;
    increment_last_number(name);
    EXPECT_EQ(name, GetParam().after);
}

// The text after the last space is read as a 32-bit integer. If that works, the word is replaced
// by the value plus one, so zeros, a plus sign and trailing letters are lost: "Bass 007" gives
// "Bass 8" and "Bass 3b" gives "Bass 4". Otherwise " 1" is appended, also to a name ending in a
// space. The sum may pass the 32-bit limit, 2147483647 to 2147483648, but that result no longer
// parses, so the next step appends " 1".
INSTANTIATE_TEST_SUITE_P(
    cases, increment_last_number_test,
    ::testing::Values(increment_case_t{"QUELBAR Transmitter", "QUELBAR Transmitter 1"},
                      increment_case_t{"QUELBAR Transmitter 1", "QUELBAR Transmitter 2"},
                      increment_case_t{"Bass 9", "Bass 10"}, increment_case_t{"Bass 3b", "Bass 4"},
                      increment_case_t{"Bass ", "Bass  1"}, increment_case_t{"Bass -1", "Bass 0"},
                      increment_case_t{"Bass +7", "Bass 8"}, increment_case_t{"Bass \t5", "Bass 6"},
                      increment_case_t{"Bass", "Bass 1"}, increment_case_t{"", " 1"},
                      increment_case_t{"Bass 007", "Bass 8"}, increment_case_t{"Bass -", "Bass - 1"},
                      increment_case_t{"Bass 2147483647", "Bass 2147483648"},
                      increment_case_t{"Bass 2147483648", "Bass 2147483648 1"},
                      increment_case_t{"Bass -2147483648", "Bass -2147483647"},
                      increment_case_t{"Bass 99999999999999999999", "Bass 99999999999999999999 1"}));

TEST(increment_last_number, repeated_use_always_reaches_a_new_name)
{
    // Starts just below the limit, so the five steps cross it: 2147483647, 2147483648, then
    // "2147483648 1", "2147483648 2" and "2147483648 3". Wrapping or sticking at the limit would
    // repeat a name or jump to a negative number.
    std::string name = "Bass 2147483646";
    std::vector<std::string> seen{name};
    for (int i = 0; i < 5; ++i)
    {
        increment_last_number(name);
        ASSERT_EQ(std::find(seen.begin(), seen.end(), name), seen.end()) << name;
        seen.push_back(name);
    }
}

// An empty value means that no number could be read, which differs from reading 0.
struct int_case_t
{
    std::string text;
    std::optional<int32_t> value;
};

class leading_int32_test : public ::testing::TestWithParam<int_case_t>
{};

TEST_P(leading_int32_test, reads_like_the_standard_conversion)
{
    EXPECT_EQ(leading_int32(GetParam().text), GetParam().value) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(cases, leading_int32_test,
                         ::testing::Values(int_case_t{"42", 42}, int_case_t{"  42x", 42}, int_case_t{"\n\t-17)", -17},
                                           int_case_t{"+3", 3}, int_case_t{"", std::nullopt},
                                           int_case_t{"-", std::nullopt}, int_case_t{"x1", std::nullopt},
                                           int_case_t{"- 1", std::nullopt}, int_case_t{"2147483647", 2147483647},
                                           int_case_t{"2147483648", std::nullopt}, int_case_t{"-2147483648", INT32_MIN},
                                           int_case_t{"-2147483649", std::nullopt},
                                           int_case_t{"000000000000000000012", 12}));

struct order_case_t
{
    std::string first;
    std::string second;
};

class compare_ndi_names_test : public ::testing::TestWithParam<order_case_t>
{};

TEST_P(compare_ndi_names_test, sorts_the_first_before_the_second)
{
    EXPECT_TRUE(compare_ndi_names(GetParam().first, GetParam().second));
    // The reverse is checked too, since a comparison that is true both ways would pass the first
    // check and still break sorting.
    EXPECT_FALSE(compare_ndi_names(GetParam().second, GetParam().first));
}

INSTANTIATE_TEST_SUITE_P(cases, compare_ndi_names_test,
                         ::testing::Values(order_case_t{"STUDIO (Bass 2)", "STUDIO (Bass 10)"},
                                           order_case_t{"STUDIO (Bass 9)", "STUDIO (Bass 10)"},
                                           order_case_t{"STUDIO (Bass)", "STUDIO (Drums)"},
                                           order_case_t{"STUDIO (Bass)", "STUDIO (Bass 1)"},
                                           order_case_t{"OFFICE (Bass)", "STUDIO (Bass)"},
                                           order_case_t{"STUDIO 2 (Bass)", "STUDIO 10 (Bass)"},
                                           order_case_t{"STUDIO (Bass 2 x)", "STUDIO (Bass 10 a)"},
                                           order_case_t{"STUDIO (Mix 1 2)", "STUDIO (Mix 1 10)"},
                                           order_case_t{"", "STUDIO (Bass)"},
                                           order_case_t{"A (X 99999999999999999998)", "A (X 99999999999999999999)"},
                                           order_case_t{"A (X 1)", "A (X 01)"}));

TEST(compare_ndi_names, equal_names_sort_neither_way)
{
    for (const std::string name : {"STUDIO (Bass)", "", ")", "A (1)"})
    {
        EXPECT_FALSE(compare_ndi_names(name, name)) << name;
    }
}

// std::sort needs a strict weak ordering; names built from the characters where a natural
// order can go wrong (digits, signs, spaces) must never break it.
TEST(compare_ndi_names, is_a_strict_weak_ordering)
{
    const char alphabet[] = "a1 -0";
    std::vector<std::string> names;
    for (int length = 0; length <= 3; ++length)
    {
        // There are 5^length names of a given length: 1 + 5 + 25 + 125 = 156 in total.
        int combinations = 1;
        for (int i = 0; i < length; ++i)
            combinations *= 5;
        for (int k = 0; k < combinations; ++k)
        {
            std::string name;
            // Reads k as a base-5 number, lowest digit first. For length 2 and k = 7 the digits
            // are 2 and 1, which pick a space and then "1".
            for (int i = 0, rest = k; i < length; ++i, rest /= 5)
                name += alphabet[rest % 5];
            // The closing bracket makes each name end as a full source name does, so a number is
            // followed by a bracket and not by the end of the string.
            names.push_back(name + ")");
        }
    }
    for (const auto& a : names)
    {
        ASSERT_FALSE(compare_ndi_names(a, a)) << a;
        for (const auto& b : names)
        {
            const bool ab = compare_ndi_names(a, b);
            const bool ba = compare_ndi_names(b, a);
            ASSERT_FALSE(ab && ba) << a << " | " << b;
            // 156 names make about 3.8 million triples. The cost grows with the cube: names of up
            // to four characters would be 781, or about 476 million triples.
            for (const auto& c : names)
            {
                const bool bc = compare_ndi_names(b, c);
                const bool ac = compare_ndi_names(a, c);
                ASSERT_FALSE(ab && bc && !ac) << a << " < " << b << " < " << c;
                const bool equivalent_ab = !ab && !ba;
                const bool equivalent_bc = !bc && !compare_ndi_names(c, b);
                const bool equivalent_ac = !ac && !compare_ndi_names(c, a);
                // Transitivity of "before" is not enough for std::sort. Names that sort neither
                // way must also form groups, or the sorted result would depend on the input order.
                ASSERT_FALSE(equivalent_ab && equivalent_bc && !equivalent_ac) << a << " ~ " << b << " ~ " << c;
            }
        }
    }
}

TEST(compare_ndi_names, sorts_a_source_list_naturally)
{
    const std::vector<std::string> expected{"OFFICE (Bass 2)", "STUDIO (Bass)",     "STUDIO (Bass 1)",
                                            "STUDIO (Bass 2)", "STUDIO (Bass 9)",   "STUDIO (Bass 10)",
                                            "STUDIO (Drums)",  "STUDIO (Drums 100)"};
    std::vector<std::string> names = expected;
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round)
    {
        std::shuffle(names.begin(), names.end(), random);
        std::sort(names.begin(), names.end(), compare_ndi_names);
        ASSERT_EQ(names, expected);
    }
}

// Builds the map as discovery would fill it, with the full name as key, as the source's own name
// and as the runtime's name.
kv_ndi_source_map_t sources_named(const std::vector<std::string>& names)
{
    kv_ndi_source_map_t map;
    for (const auto& name : names)
    {
        kv_ndi_source_t source;
        source.name = name;
        source.source.ndi_name = name;
        map.emplace(name, source);
    }
    return map;
}

struct selection_case_t
{
    const char* name;
    std::vector<std::string> sources;
    std::string selection;
    const char* chosen; // nullptr: none
};

class select_ndi_source_test : public ::testing::TestWithParam<selection_case_t>
{};

TEST_P(select_ndi_source_test, chooses_the_first_full_name_containing_the_selection)
{
    const auto& c = GetParam();
    // Kept in a local variable because the selection returns a pointer to a source, which must
    // still be valid when its name is compared.
    const kv_ndi_source_map_t map = sources_named(c.sources);
    const kv_ndi_source_t* chosen = select_ndi_source(map, c.selection);
    if (c.chosen == nullptr)
        EXPECT_EQ(chosen, nullptr);
    else
    {
        ASSERT_NE(chosen, nullptr);
        EXPECT_EQ(chosen->name, c.chosen);
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, select_ndi_source_test,
    ::testing::Values(
        selection_case_t{"none_chooses_nothing", {"STUDIO (Bass)"}, "None", nullptr},
        selection_case_t{"empty_chooses_the_first", {"STUDIO (Bass)", "OFFICE (Keys)"}, "", "OFFICE (Keys)"},
        selection_case_t{"empty_in_an_empty_map", {}, "", nullptr},
        selection_case_t{
            "first_in_byte_order_that_contains_it", {"STUDIO (Bass)", "OFFICE (Bass 2)"}, "Bass", "OFFICE (Bass 2)"},
        selection_case_t{
            "full_name_chooses_itself", {"STUDIO (Bass)", "OFFICE (Bass 2)"}, "STUDIO (Bass)", "STUDIO (Bass)"},
        selection_case_t{"no_match", {"STUDIO (Bass)"}, "Drums", nullptr},
        selection_case_t{"case_matters", {"STUDIO (Bass)"}, "bass", nullptr},
        selection_case_t{"none_is_only_the_exact_word", {"STUDIO (None of it)"}, "None of", "STUDIO (None of it)"}),
    [](const auto& info) { return std::string(info.param.name); });

// discovered holds full names with the machine in front. waiting maps a bare sender name to the
// instance that registered it.
struct taken_case_t
{
    const char* name;
    std::vector<std::string> discovered;
    std::map<std::string, std::string> waiting;
    std::string candidate;
    bool taken;
};

class is_ndi_name_taken_test : public ::testing::TestWithParam<taken_case_t>
{};

TEST_P(is_ndi_name_taken_test, follows_discovery_then_the_waiting_list)
{
    const auto& c = GetParam();
    // The asking instance is "instance-1" in each row, so a waiting entry with that owner is its
    // own and one with "instance-0" belongs to somebody else.
    EXPECT_EQ(is_ndi_name_taken(c.discovered, c.waiting, c.candidate, "instance-1"), c.taken);
}

INSTANTIATE_TEST_SUITE_P(
    cases, is_ndi_name_taken_test,
    ::testing::Values(
        taken_case_t{"discovered_sender", {"STUDIO (Bass)"}, {}, "Bass", true},
        taken_case_t{"part_of_a_name_is_free", {"STUDIO (Bass)"}, {}, "Bas", false},
        taken_case_t{"machine_name_is_free", {"STUDIO (Bass)"}, {}, "STUDIO", false},
        taken_case_t{"own_discovered_sender_counts", {"STUDIO (Bass)"}, {{"Bass", "instance-1"}}, "Bass", true},
        taken_case_t{"other_instance_not_yet_discovered",
                     {},
                     {{"QUELBAR Transmitter", "instance-0"}},
                     "QUELBAR Transmitter",
                     true},
        taken_case_t{
            "own_waiting_entry_is_free", {}, {{"QUELBAR Transmitter", "instance-1"}}, "QUELBAR Transmitter", false},
        taken_case_t{"waiting_list_matches_whole_names",
                     {},
                     {{"QUELBAR Transmitter 1", "instance-0"}},
                     "QUELBAR Transmitter",
                     false},
        taken_case_t{"nothing_anywhere", {}, {}, "Bass", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Two transmitters created one after the other before discovery has seen the first: the
// second one's default name moves on to the next number.
TEST(is_ndi_name_taken, second_instance_gets_the_next_number_through_the_waiting_list)
{
    const std::map<std::string, std::string> waiting{{"QUELBAR Transmitter", "instance-0"}};
    std::string name = "QUELBAR Transmitter";
    // The first check finds the name with instance-0, so it becomes "QUELBAR Transmitter 1". The
    // second finds no such entry and ends the loop.
    while (is_ndi_name_taken({}, waiting, name, "instance-1"))
        increment_last_number(name);
    EXPECT_EQ(name, "QUELBAR Transmitter 1");
}
} // namespace
