/*
 * Checks the shared layout record and the font lookup behind it. The tests write the globals
 * normal_font and extra_font, then call ly() or acquire_layout(), which build the record when
 * there is none and report missing faces as user messages. A user_message_capture_t made before
 * that call collects the messages. The record g_layout and its holder count g_layout_num outlive a
 * single test, so the fixture clears both before and after each one.
 */
#include "gui/embedded_fonts.h"
#include "gui/layout.h"
#include "gui/system_fonts.h"

#include "gui_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
class layout_test : public ::testing::Test
{
protected:
    void SetUp() override { reset(); }
    // Puts the font names back from the copies in the fixture; otherwise a later test would build
    // its record with a made-up family.
    void TearDown() override
    {
        reset();
        normal_font = m_normal;
        extra_font = m_extra;
    }
    // Clears the count together with the record, because a count left behind would shift the
    // release_layout() call that drops the next record. Tests also call this halfway through to
    // make the next ly() build and check again.
    static void reset()
    {
        g_layout.reset();
        g_layout_num = 0;
    }
    // Needs at least one installed family, since front() on an empty list is undefined.
    static std::string existing_family() { return system_font_families().front(); }

    // Both copies are taken while the fixture is constructed, before SetUp() and the test body can
    // change the globals.
    const std::string m_normal = normal_font;
    const std::string m_extra = extra_font;
};

TEST_F(layout_test, record_holds_the_editor_sizes_colours_and_fonts)
{
    // Takes up any font error, so the result does not depend on the installed fonts; the expected
    // names below go through face_in_use() for the same reason.
    user_message_capture_t quiet;
    const auto layout = ly();
    EXPECT_EQ(layout->width, 329);
    EXPECT_EQ(layout->height, 221);
    EXPECT_EQ(layout->header_gap, 18);
    EXPECT_EQ(layout->content_width, 289);
    EXPECT_EQ(layout->meter_height, 18);
    EXPECT_EQ(layout->meter_scale_height, 14);
    EXPECT_EQ(layout->background, juce::Colour(0xFF272728));
    EXPECT_EQ(layout->blue, juce::Colour(0xFF00A3FF));
    EXPECT_EQ(layout->orange, juce::Colour(0xFFFF7B23));
    EXPECT_EQ(layout->red, juce::Colour(0xFFE10006));
    EXPECT_EQ(layout->zero_mark, juce::Colour(0xFFA11447));
    EXPECT_EQ(layout->control_background, juce::Colour(0xFF1E1E1E));
    EXPECT_EQ(layout->font_title.getTypefaceName(), juce::String(face_in_use(extra_font, available_font_families())));
    EXPECT_EQ(layout->font_small.getTypefaceName(), juce::String(face_in_use(normal_font, available_font_families())));
    EXPECT_EQ(layout->font_small.getTypefaceStyle(), juce::String(bold_font));
    EXPECT_NEAR(layout->font_title.getHeightInPoints(), 13.32f, 0.01f);
    EXPECT_NEAR(layout->font_meter.getHeightInPoints(), 9.99f, 0.01f);
    EXPECT_NEAR(layout->font_small.getHeightInPoints(), 9.52f, 0.01f);
}

TEST_F(layout_test, ly_creates_the_record_once_and_shares_it)
{
    user_message_capture_t quiet;
    EXPECT_EQ(g_layout, nullptr);
    const auto first = ly();
    EXPECT_EQ(ly(), first);
    EXPECT_EQ(g_layout, first);
}

TEST_F(layout_test, missing_typeface_is_named_in_the_font_error_and_the_record_is_still_made)
{
    normal_font = "No Such Family QB";
    extra_font = existing_family();
    user_message_capture_t messages;
    const auto layout = ly();
    ASSERT_NE(layout, nullptr);
    ASSERT_EQ(messages.m_messages.size(), 1u);
    EXPECT_EQ(messages.m_messages[0].title, "Font error");
    EXPECT_EQ(messages.m_messages[0].text, "The system font \"No Such Family QB\" is not found, GUI may be incorrect. "
                                           "Please install the font manually.");
    // The record exists already, so this call returns it without another look at the fonts and the
    // count stays at 1.
    ly();
    EXPECT_EQ(messages.m_messages.size(), 1u) << "the check runs when the record is made";
}

TEST_F(layout_test, each_missing_typeface_is_reported_and_present_ones_are_not)
{
    user_message_capture_t messages;
    normal_font = existing_family();
    extra_font = existing_family();
    ly();
    EXPECT_TRUE(messages.m_messages.empty());

    // Without this reset ly() would hand back the existing record and never look at the new names.
    // No message has arrived so far, so indices 0 and 1 below belong to the second record, normal
    // font first.
    reset();
    normal_font = "Missing One QB";
    extra_font = "Missing Two QB";
    ly();
    ASSERT_EQ(messages.m_messages.size(), 2u);
    EXPECT_NE(messages.m_messages[0].text.find("\"Missing One QB\""), std::string::npos);
    EXPECT_NE(messages.m_messages[1].text.find("\"Missing Two QB\""), std::string::npos);
}

TEST_F(layout_test, two_roles_missing_the_same_face_give_one_font_error)
{
    user_message_capture_t messages;
    normal_font = "Missing Both QB";
    extra_font = "Missing Both QB";
    ly();
    ASSERT_EQ(messages.m_messages.size(), 1u);
    EXPECT_NE(messages.m_messages[0].text.find("\"Missing Both QB\""), std::string::npos);
}

TEST_F(layout_test, designed_faces_need_no_font_error_where_built_in_faces_stand_in)
{
    user_message_capture_t messages;
    normal_font = "Avenir";
    extra_font = "Arial Unicode MS";
    const auto layout = ly();
    EXPECT_TRUE(messages.m_messages.empty());
    const auto& families = available_font_families();
    // Asks face_in_use() for the expected name, so the test does not fix which face stands in.
    EXPECT_EQ(layout->font_small.getTypefaceName(), juce::String(face_in_use("Avenir", families)));
    EXPECT_EQ(layout->font_title.getTypefaceName(), juce::String(face_in_use("Arial Unicode MS", families)));
}

TEST_F(layout_test, typeface_names_compare_exactly)
{
    user_message_capture_t messages;
    auto lower = existing_family();
    // The parameter is unsigned char because std::tolower is undefined for negative char values. A
    // name that is already in lower case is put in upper case instead, so the probe differs from
    // the installed name only by case: "DejaVu Sans" becomes "dejavu sans".
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == existing_family())
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::toupper(c); });
    EXPECT_EQ(report_missing_typefaces({lower}, system_font_families()), 1);
    EXPECT_EQ(report_missing_typefaces({existing_family()}, system_font_families()), 0);
}

TEST_F(layout_test, system_families_are_sorted_unique_and_hold_the_installed_fonts)
{
    const auto families = system_font_families();
    ASSERT_FALSE(families.empty());
    // Order is checked first because the next two checks rest on it: adjacent_find sees only
    // neighbouring duplicates and binary_search needs a sorted range.
    EXPECT_TRUE(std::is_sorted(families.begin(), families.end()));
    EXPECT_EQ(std::adjacent_find(families.begin(), families.end()), families.end());
    EXPECT_TRUE(std::binary_search(families.begin(), families.end(), "DejaVu Sans")) << "fonts-dejavu-core";
}

TEST_F(layout_test, last_editor_closing_drops_the_record_and_the_next_one_checks_again)
{
    normal_font = "No Such Family QB";
    extra_font = existing_family();
    user_message_capture_t messages;

    const auto first = acquire_layout();
    const auto second = acquire_layout();
    EXPECT_EQ(first, second);
    EXPECT_EQ(g_layout_num, 2);
    release_layout();
    EXPECT_EQ(g_layout, first) << "one editor is still open";
    release_layout();
    EXPECT_EQ(g_layout, nullptr);
    EXPECT_EQ(g_layout_num, 0);
    release_layout(); // one release too many changes nothing
    EXPECT_EQ(g_layout_num, 0);

    const auto third = acquire_layout();
    EXPECT_NE(third, first);
    // The first acquire gave one message, the second shared the record and gave none, and the
    // third built a new record and gave the other.
    EXPECT_EQ(messages.m_messages.size(), 2u) << "the fresh record is checked again";
    release_layout();
}
} // namespace

TEST(installed_font_options, fall_back_to_the_default_sans_serif_for_a_missing_family)
{
    // The requested style is not kept either: "Black" on a missing family comes back as "Bold".
    const auto missing = installed_font_options("No Such Family QLBR", "Black", 10.0f);
    EXPECT_EQ(missing.getName(), juce::Font::getDefaultSansSerifFontName());
    EXPECT_EQ(missing.getStyle(), "Bold");
    // Measuring the font must work: a font without a typeface crashes here.
    EXPECT_GT(juce::Font(missing).getStringWidthFloat("Gain"), 0.0f);

    const auto families = system_font_families();
    ASSERT_FALSE(families.empty());
    EXPECT_EQ(installed_font_options(families.front(), "Regular", 10.0f).getName(), juce::String(families.front()));
}
