#include "gui/embedded_fonts.h"
#include "gui/layout.h"

#include "gui_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
bool has(const std::vector<std::string>& families, const std::string& family)
{
    return std::find(families.begin(), families.end(), family) != families.end();
}
} // namespace

TEST(embedded_fonts, every_built_in_face_registers_and_draws_under_its_family_and_style)
{
    ASSERT_EQ(register_embedded_fonts(), static_cast<int>(embedded_faces().size()));
    EXPECT_EQ(register_embedded_fonts(), static_cast<int>(embedded_faces().size())) << "registering twice adds none";
    for (const auto& face : embedded_faces())
    {
        EXPECT_TRUE(has(available_font_families(), face.family)) << face.family;
        const juce::Font font(juce::FontOptions(face.family, face.style, 12.0f));
        // A null typeface ends the test here, because the next lines dereference it.
        ASSERT_NE(font.getTypefacePtr(), nullptr) << face.family;
        EXPECT_EQ(font.getTypefacePtr()->getName(), juce::String(face.family));
        EXPECT_EQ(font.getTypefacePtr()->getStyle(), juce::String(face.style));
        EXPECT_GT(font.getStringWidthFloat("Network Latency"), 0.0f);
    }
}

TEST(embedded_fonts, built_in_faces_stand_in_for_the_designed_ones_the_system_lacks)
{
    struct case_t
    {
        std::vector<std::string> families;
        std::string designed;
        std::string in_use;
    };
    for (const auto& c :
         {case_t{{"Avenir", "Lato"}, "Avenir", "Avenir"}, case_t{{"Lato", "Liberation Sans"}, "Avenir", "Lato"},
          case_t{{"Lato", "Liberation Sans"}, "Arial Unicode MS", "Liberation Sans"},
          case_t{{"DejaVu Sans"}, "Avenir", "Avenir"}, case_t{{"Lato"}, "No Such Family QB", "No Such Family QB"}})
        EXPECT_EQ(face_in_use(c.designed, c.families), c.in_use) << c.designed;
}
