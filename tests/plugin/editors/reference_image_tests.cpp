#include "editor_fixture.h"

#include "plugin/receiver/plugin_editor.h"
#include "plugin/receiver/plugin_processor.h"
#include "plugin/transmitter/plugin_editor.h"
#include "plugin/transmitter/plugin_processor.h"

#include <cstdlib>
#include <string>

// Each window in its default state (stereo at 48 kHz, nothing chosen) against a committed
// picture, so that an unintended change of the look is caught. After an intended change,
// run with QUELBAR_UPDATE_REFERENCE_IMAGES=1 and commit the new pictures.
namespace
{
// Another FreeType or rasteriser smooths glyph edges a little differently: a pixel
// counts as changed beyond this sum of channel differences, and a window may have this
// share of its pixels changed.
constexpr int k_changed_pixel_distance = 24;
constexpr double k_tolerated_changed_share = 0.003;

// What differs between the window's picture and its reference; empty when they match.
std::string difference_from_reference(const juce::Image& actual, const std::string& name)
{
    const auto reference = juce::File(QUELBAR_REFERENCE_IMAGE_DIR).getChildFile(name + ".png");
    if (std::getenv("QUELBAR_UPDATE_REFERENCE_IMAGES") != nullptr && !write_png(actual, reference))
        return "cannot write " + reference.getFullPathName().toStdString();
    // The picture the test saw, in the test's working folder, to look at when it differs.
    const auto seen = juce::File::getCurrentWorkingDirectory().getChildFile(name + "-actual.png");
    write_png(actual, seen);

    const auto expected = juce::ImageFileFormat::loadFrom(reference);
    if (!expected.isValid())
        return "no reference picture " + reference.getFullPathName().toStdString();
    if (expected.getBounds() != actual.getBounds())
        return "size " + actual.getBounds().toString().toStdString() + " instead of " +
               expected.getBounds().toString().toStdString();
    int changed = 0;
    for (int y = 0; y < actual.getHeight(); ++y)
        for (int x = 0; x < actual.getWidth(); ++x)
            if (colour_distance(actual.getPixelAt(x, y), expected.getPixelAt(x, y)) > k_changed_pixel_distance)
                ++changed;
    const int tolerated = static_cast<int>(k_tolerated_changed_share * actual.getWidth() * actual.getHeight());
    if (changed <= tolerated)
        return {};
    return std::to_string(changed) + " pixels changed (at most " + std::to_string(tolerated) + " tolerated); see " +
           seen.getFullPathName().toStdString();
}

using transmitter_picture_test = editor_test_t<transmitter::plugin_processor_t, transmitter::plugin_editor_t>;
using receiver_picture_test = editor_test_t<receiver::plugin_processor_t, receiver::plugin_editor_t>;

TEST_F(transmitter_picture_test, default_stereo_window_looks_like_its_reference)
{
    prepare();
    open_editor();
    // Another test process on this machine may hold the default name: the picture shows
    // the name a first instance takes.
    m_editor->components().name.setText("QUELBAR Transmitter", false);
    EXPECT_EQ(difference_from_reference(render(*m_editor), "transmitter"), "");
}

TEST_F(receiver_picture_test, default_stereo_window_looks_like_its_reference)
{
    prepare();
    open_editor();
    EXPECT_EQ(difference_from_reference(render(*m_editor), "receiver"), "");
}
} // namespace
