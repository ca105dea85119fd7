/*
 * Runs the transmitter editor on a processor built for the lite edition, which the
 * create_processor override supplies. One test follows the edition name from the unrefreshed
 * window to the settled one, the other measures the longest default name in place.
 */
#include "editor_fixture.h"
#include "shown_texts.h"

#include "plugin/transmitter/plugin_editor.h"
#include "plugin/transmitter/plugin_processor.h"

namespace
{
class lite_editor_test : public editor_test_t<transmitter::plugin_processor_t, transmitter::plugin_editor_t>
{
protected:
    std::unique_ptr<transmitter::plugin_processor_t> create_processor() override
    {
        return std::make_unique<transmitter::plugin_processor_t>(transmitter::k_lite_edition);
    }
};

TEST_F(lite_editor_test, lite_edition_names_itself_in_the_header_and_the_field)
{
    ASSERT_EQ(&m_processor->edition(), &shared::k_transmitter_lite_edition);
    // The caller owns what createEditor returns, so m_editor takes it. Opening it by hand exposes
    // the state before settle: 540 px high, then 227.
    auto* created = m_processor->createEditor();
    m_editor.reset(dynamic_cast<transmitter::plugin_editor_t*>(created));
    ASSERT_NE(m_editor, nullptr);
    EXPECT_EQ(m_editor->getHeight(), 540) << "the real size comes with the first refresh";
    EXPECT_EQ(m_editor->components().name.getText(), "QUELBAR Transmitter Lite") << "until a refresh";
    settle();
    EXPECT_EQ(label_text("plugin_type"), "QUELBAR Transmitter Lite");
    EXPECT_EQ(m_editor->getBounds(), juce::Rectangle<int>(0, 0, 329, 227));
}

TEST_F(lite_editor_test, the_longest_default_name_fits_the_field_and_the_header)
{
    prepare();
    open_editor();
    m_editor->components().name.setText("QUELBAR Transmitter Lite 99", false);
    // Collects one line per cut text, so a failure prints the widths.
    std::string cut;
    for (const auto& text : texts_that_do_not_fit(*m_editor))
        cut += text + "\n";
    EXPECT_EQ(cut, "");
    EXPECT_EQ(label_text("plugin_type"), "QUELBAR Transmitter Lite");
}
} // namespace
