#include "editor_fixture.h"

#include "plugin/transmitter/plugin_editor.h"
#include "plugin/transmitter/plugin_processor.h"

namespace
{
using lite_editor_test = editor_test_t<transmitter::plugin_processor_t, transmitter::plugin_editor_t>;

TEST_F(lite_editor_test, lite_edition_names_itself_in_the_header_and_the_field)
{
    ASSERT_TRUE(transmitter::k_lite);
    auto* created = m_processor->createEditor();
    m_editor.reset(dynamic_cast<transmitter::plugin_editor_t*>(created));
    ASSERT_NE(m_editor, nullptr);
    EXPECT_EQ(m_editor->getHeight(), 540) << "the real size comes with the first refresh";
    EXPECT_EQ(m_editor->components().name.getText(), "QUELBAR Transmitter Lite") << "until a refresh";
    settle();
    EXPECT_EQ(label_text("plugin_type"), "QUELBAR Transmitter Lite");
    EXPECT_EQ(m_editor->getBounds(), juce::Rectangle<int>(0, 0, 329, 227));
}
} // namespace
