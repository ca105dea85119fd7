#include "gui/embedded_fonts.h"
#include "gui/layout.h"

#include <gtest/gtest.h>

// A host that closes every instance of a plug-in shuts the framework down, and its font
// engine forgets the faces registered from memory; the next instance starts it again.
// In a process of its own: the other GUI tests keep the framework running throughout.
TEST(embedded_fonts, are_drawn_again_after_the_framework_restarts)
{
    for (int start = 1; start <= 3; ++start)
    {
        juce::ScopedJuceInitialiser_GUI framework;
        const auto& families = available_font_families();
        for (const auto& face : embedded_faces())
        {
            EXPECT_TRUE(engine_knows(face)) << face.family << ", start " << start;
            const juce::Font font(installed_font_options(face.family, face.style, 10.0f));
            ASSERT_NE(font.getTypefacePtr(), nullptr) << face.family << ", start " << start;
            EXPECT_EQ(font.getTypefacePtr()->getName(), juce::String(face.family)) << "start " << start;
            EXPECT_EQ(font.getTypefacePtr()->getStyle(), juce::String(face.style)) << "start " << start;
        }
        EXPECT_EQ(face_in_use("No Such Family QB", families), "No Such Family QB");
    }
}
