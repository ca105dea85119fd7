#include "gui/image.h"

#include "gui_test_support.h"

#include <gtest/gtest.h>

namespace
{
TEST(image_t, draws_the_embedded_picture_into_its_content_area)
{
    image_t logo("halvorsonic_logo");
    logo.setSize(40, 40);
    EXPECT_EQ(logo.m_image_placement, juce::RectanglePlacement::centred);
    const auto empty = render(logo);
    logo.add_image("logo_svg");
    ASSERT_NE(logo.m_drawable, nullptr);
    // The left padding of 20 leaves columns 20 to 39 of the 40 for the picture, so a visible pixel
    // with x below 20 would lie in the padding.
    logo.set_padding(20, 0, 0, 0);
    const auto image = render(logo);
    int left = 0, right = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
        {
            // The component must be fully transparent without a picture, or the alpha count below
            // would also count its background.
            EXPECT_EQ(empty.getPixelAt(x, y).getAlpha(), 0);
            if (image.getPixelAt(x, y).getAlpha() > 0)
                ++(x < 20 ? left : right);
        }
    EXPECT_EQ(left, 0) << "nothing is drawn into the padding";
    EXPECT_GT(right, 0);
}

TEST(image_t, missing_picture_is_logged_thrown_and_keeps_the_old_one)
{
    image_t picture("edit_img");
    picture.add_image("edit_svg");
    // The raw address is taken before the failing call; finding it again afterwards shows that the
    // old drawable was not replaced.
    const auto* before = picture.m_drawable.get();
    captured_log_t log;
    try
    {
        picture.add_image("pencil_svg");
        ADD_FAILURE() << "no error";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "image_t::add_image - file_name:pencil_svg is wrong.");
    }
    EXPECT_EQ(picture.m_drawable.get(), before);
    EXPECT_NE(log.text().find("0010 dbg"), std::string::npos);
}

TEST(image_t, presses_reach_the_click_callback_once_assigned)
{
    image_t picture("logo");
    picture.setSize(10, 10);
    const juce::MouseEvent press = mouse_event_at(picture, {1.0f, 1.0f});
    picture.m_mouse_listener.mouseDown(press);
    int presses = 0;
    picture.m_on_click = [&](const juce::MouseEvent&) { ++presses; };
    picture.m_mouse_listener.mouseDown(press);
    picture.m_mouse_listener.mouseUp(press); // only presses count
    EXPECT_EQ(presses, 1);
}
} // namespace
