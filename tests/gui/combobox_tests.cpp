#include "gui/combobox.h"
#include "gui/look_and_feel.h"

#include "gui_test_support.h"
#include "gui/x_display.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace
{
std::shared_ptr<juce::Font> small_font()
{
    return std::make_shared<juce::Font>(juce::FontOptions(11.0f));
}

TEST(combobox_t, arrow_box_follows_the_box_size)
{
    struct case_t
    {
        int width, height;
        int arrow_width, arrow_height, right_padding;
    };
    // Boxes 95 and 289 wide get the same arrow at height 22. In each row the right padding is the
    // arrow's width, the margin of 7 and 2 more: 8 + 7 + 2 = 17 and 3 + 7 + 2 = 12.
    for (const case_t c : {case_t{95, 22, 8, 5, 17}, case_t{12, 4, 3, 4, 12}, case_t{289, 22, 8, 5, 17}})
    {
        combobox_t box("network_latency");
        box.setSize(c.width, c.height);
        int told = 0;
        // Set after setSize, so that the count covers add_arrow alone, which must report exactly
        // one change.
        box.on_changed = [&] { ++told; };
        box.add_arrow("arrow_svg");
        EXPECT_NE(box.m_arrow, nullptr);
        EXPECT_EQ(box.m_arrow_width, c.arrow_width) << c.width << "x" << c.height;
        EXPECT_EQ(box.m_arrow_height, c.arrow_height);
        EXPECT_EQ(box.m_arrow_margin, 7);
        EXPECT_EQ(box.padding_t::right, c.right_padding);
        EXPECT_EQ(told, 1);
    }
}

TEST(combobox_t, missing_arrow_is_logged_thrown_and_keeps_the_old_picture)
{
    combobox_t box("box");
    box.setSize(95, 22);
    box.add_arrow("arrow_svg");
    const auto* before = box.m_arrow.get();
    // Without the cast the list would mix const char* with nullptr_t, and its element type could
    // not be deduced.
    for (const char* name : {"arrow.svg", "", static_cast<const char*>(nullptr)})
    {
        // A new capture for each name, so that a message from an earlier pass cannot satisfy the
        // search below.
        captured_log_t log;
        const std::string expected =
            std::string("combobox_t::add_arrow - file_name:") + (name ? name : "(null)") + " is wrong.";
        try
        {
            box.add_arrow(name);
            ADD_FAILURE() << "no error for " << (name ? name : "null");
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(e.what(), expected);
        }
        // Compares the pointer with the one from before the loop: a failed call must neither clear
        // the arrow nor replace it.
        EXPECT_EQ(box.m_arrow.get(), before);
        EXPECT_NE(log.text().find("helper::inspector - message: " + expected + "\n"), std::string::npos);
    }
}

TEST(combobox_t, font_must_be_set_before_it_is_used)
{
    combobox_t box("box");
    captured_log_t log;
    // EXPECT_THROW looks only at the exception's type, so the inner handler checks the text and
    // throws it on.
    EXPECT_THROW(
        {
            try
            {
                box.get_font();
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_STREQ(e.what(), "The combobox font is not set");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_NE(log.text().find("helper::inspector - message: The combobox font is not set"), std::string::npos);

    // The same box is used again: the failed call above must not keep it from working once it has
    // a font.
    box.m_font = small_font();
    EXPECT_FLOAT_EQ(box.get_font().getHeight(), 11.0f);
}

TEST(combobox_t, ticks_every_submenu_on_the_way_to_the_selection)
{
    combobox_t box("ndi_dev_name");
    auto* root = box.getRootMenu();
    root->addItem(1, "None");
    juce::PopupMenu studio, inner;
    inner.addItem(3, "STUDIO (Bass 9)");
    inner.addItem(4, "STUDIO (Bass 10)");
    studio.addSubMenu("Bass", inner);
    studio.addItem(5, "STUDIO (Keys)");
    root->addSubMenu("STUDIO", studio);
    juce::PopupMenu office;
    office.addItem(2, "OFFICE (Keys)");
    root->addSubMenu("OFFICE", office);

    const auto ticks = [&] {
        std::vector<bool> flags;
        for (juce::PopupMenu::MenuItemIterator it(*root, true); it.next();)
            if (it.getItem().subMenu != nullptr)
                flags.push_back(it.getItem().isTicked);
        return flags; // STUDIO, Bass, OFFICE
    };

    struct case_t
    {
        int selected;
        bool found;
        std::vector<bool> submenus;
    };
    const case_t cases[] = {
        {4, true, {true, true, false}},   {5, true, {true, false, false}},   {2, true, {false, false, true}},
        {1, true, {false, false, false}}, {0, false, {false, false, false}},
    };
    for (const auto& c : cases)
    {
        box.setSelectedId(c.selected, juce::dontSendNotification);
        EXPECT_EQ(box.make_current_submenu_sequence_ticked(nullptr), c.found) << c.selected;
        EXPECT_EQ(ticks(), c.submenus) << "selected " << c.selected;
    }
}

TEST(combobox_t, drawn_inset_with_the_arrow_in_its_box)
{
    // Declared before the box, so it is destroyed after the box that points to it.
    lf_ndi_t lf;
    combobox_t box("network_latency");
    box.m_font = small_font();
    box.setLookAndFeel(&lf);
    box.setSize(95, 22);
    box.setColour(juce::ComboBox::backgroundColourId, juce::Colour(0xFF1E1E1E));
    box.add_arrow("arrow_svg");
    box.m_inset = 0.3f;

    const auto image = render(box);
    // With the inset at 1 pixel, columns 0 and 94 and rows 0 and 21 stay transparent, and the
    // background fills columns 1 to 93.
    EXPECT_EQ(image.getPixelAt(0, 3).getAlpha(), 0) << "inset rounds up to 1 pixel";
    EXPECT_EQ(image.getPixelAt(1, 3), juce::Colour(0xFF1E1E1E));
    EXPECT_EQ(image.getPixelAt(94, 3).getAlpha(), 0);
    EXPECT_EQ(image.getPixelAt(93, 3), juce::Colour(0xFF1E1E1E));
    EXPECT_EQ(image.getPixelAt(47, 0).getAlpha(), 0);
    EXPECT_EQ(image.getPixelAt(47, 21).getAlpha(), 0);

    // The arrow box of a 95 x 22 box inset by 1: (79, 9, 15, 4); the arrow is drawn
    // only inside it.
    const juce::Rectangle<int> arrow(79, 9, 15, 4);
    int arrow_pixels = 0;
    // Goes over the inset area only, columns 1 to 93 and rows 1 to 20. Each pixel that differs
    // from the background counts as arrow, including the blended ones at its edges.
    for (int y = 1; y < 21; ++y)
        for (int x = 1; x < 94; ++x)
            if (image.getPixelAt(x, y) != juce::Colour(0xFF1E1E1E))
            {
                EXPECT_TRUE(arrow.contains(x, y)) << x << "," << y;
                ++arrow_pixels;
            }
    // Without this check, a box that drew no arrow would pass the loop above.
    EXPECT_GT(arrow_pixels, 4);
    box.setLookAndFeel(nullptr);
}

TEST(combobox_t, text_label_sits_in_the_content_area_in_the_box_font)
{
    lf_ndi_t lf;
    combobox_t box("network_latency");
    box.m_font = small_font();
    box.setLookAndFeel(&lf);
    box.setSize(95, 22);
    box.set_padding(2, 0, 0, 0);
    // Called after set_padding, so that the right padding ends up as the 17 pixels the arrow
    // needs.
    box.add_arrow("arrow_svg");
    box.addItem("4096 samples", 6);
    box.setSelectedId(6, juce::dontSendNotification);
    // The padding, the arrow and the font were not all known when setSize ran its layout, so the
    // layout is run once more by hand.
    box.resized();
    auto* label = dynamic_cast<juce::Label*>(box.getChildComponent(0));
    ASSERT_NE(label, nullptr);
    // The width loses 2 pixels of padding on the left and 17 on the right: 95 - 19 = 76.
    EXPECT_EQ(label->getBounds(), juce::Rectangle<int>(2, 0, 95 - 19, 22));
    EXPECT_EQ(label->getFont(), *box.m_font);
    // A scale of 1 keeps the label from squeezing long text to fit.
    EXPECT_EQ(label->getMinimumHorizontalScale(), 1.0f);
    box.setLookAndFeel(nullptr);
}

TEST(combobox_t, popup_stays_above_the_window_of_its_box)
{
    if (!display_available())
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    lf_ndi_t lf;
    juce::Component window;
    window.setLookAndFeel(&lf);
    window.setSize(329, 227);
    combobox_t box("network_latency");
    box.m_font = small_font();
    box.setBounds(194, 130, 95, 22);
    box.setColour(juce::ComboBox::backgroundColourId, juce::Colour(0xFF1E1E1E));
    window.addAndMakeVisible(box);
    window.addToDesktop(0);
    window.setVisible(true);
    box.add_arrow("arrow_svg");
    // Ids 1 to 8 stand for 128 to 16384 samples; the selected id 6 is 128 << 5 = 4096.
    for (int id = 1; id <= 8; ++id)
        box.addItem(juce::String(128 << (id - 1)) + " samples", id);
    box.setSelectedId(6, juce::dontSendNotification);

    box.showPopup();
    // The open menu is a modal component, and index 0 is the frontmost one.
    auto* popup = juce::ModalComponentManager::getInstance()->getModalComponent(0);
    ASSERT_NE(popup, nullptr);
    ASSERT_NE(popup->getPeer(), nullptr);
    EXPECT_EQ(lf.m_combobox.getComponent(), &box);
    // Eight rows of 22 make 176 pixels, plus the border at the top and at the bottom.
    EXPECT_EQ(popup->getHeight(), 8 * 22 + 2 * lf.getPopupMenuBorderSize()) << "22-pixel rows";
    const auto menu = popup->createComponentSnapshot(popup->getLocalBounds(), true, 1.0f);
    EXPECT_EQ(menu.getPixelAt(menu.getWidth() - 2, menu.getHeight() - 2), juce::Colour(0xFF1E1E1E))
        << "the box's own background";

    // The hint is a property that the X server keeps with the window, so a separate connection can
    // read it.
    Display* display = open_x_display();
    ASSERT_NE(display, nullptr);
    Window transient_for = 0;
    const auto popup_window = reinterpret_cast<Window>(popup->getPeer()->getNativeHandle());
    EXPECT_NE(XGetTransientForHint(display, popup_window, &transient_for), 0);
    EXPECT_EQ(transient_for, reinterpret_cast<Window>(window.getPeer()->getNativeHandle()));
    XCloseDisplay(display);

    // The condition never becomes true, so only the limit of 100 ends the pumping.
    pump_messages_until([] { return false; }, 100); // the menu paints its rows
    juce::PopupMenu::dismissAllActiveMenus();
    // Dismissed menus go away through the message loop. Waiting for that keeps the popup from
    // outliving the window and the look-and-feel it uses.
    pump_messages_until([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; });
    window.removeFromDesktop();
    window.setLookAndFeel(nullptr);
}

class popup_menu_look_test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Too tall for a 22-pixel row on purpose, so that the tests can tell the limited font
        // height from the box's own.
        m_box.m_font = std::make_shared<juce::Font>(juce::FontOptions(30.0f));
        m_box.setColour(juce::ComboBox::backgroundColourId, juce::Colour(0xFF1E1E1E));
        m_box.setColour(juce::ComboBox::textColourId, juce::Colour(0xFF999999));
        m_lf.setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(0xFFFEE618));
        m_lf.setColour(juce::PopupMenu::highlightedTextColourId, juce::Colour(0xFF000000));
    }

    // Paints the menu background and then one enabled row over it, in the order a menu does, and
    // returns the picture for the tests to probe.
    juce::Image draw_item(bool highlighted, bool ticked, int width = 100)
    {
        juce::Image image(juce::Image::ARGB, width, 22, true);
        juce::Graphics g(image);
        m_lf.drawPopupMenuBackground(g, width, 22);
        m_lf.drawPopupMenuItem(g, {0, 0, width, 22}, false, true, highlighted, ticked, false, "", "", nullptr, nullptr);
        return image;
    }

    lf_ndi_t m_lf;
    combobox_t m_box{"network_latency"};
    juce::Label m_label;
};

TEST_F(popup_menu_look_test, combo_box_menu_has_22_pixel_rows_and_2_pixel_separators)
{
    m_lf.getOptionsForComboBoxPopupMenu(m_box, m_label);
    ASSERT_EQ(m_lf.m_combobox.getComponent(), &m_box);
    // The proposed height must make no difference: 0 and 40 both lead to rows of 22 and separators
    // of 2.
    for (const int proposed : {0, 13, 22, 40})
    {
        int width = 0, height = 0;
        m_lf.getIdealPopupMenuItemSize("4096 samples", false, proposed, width, height);
        EXPECT_EQ(height, 22) << proposed;
        // The text is measured at a height of at most 22 / 1.3, about 16.9, instead of the box's
        // 30; the row adds 26 pixels to that width.
        const auto limited = m_box.m_font->withHeight(22.0f / 1.3f);
        EXPECT_EQ(width, juce::GlyphArrangement::getStringWidthInt(limited, "4096 samples") + 26);
        m_lf.getIdealPopupMenuItemSize("", true, proposed, width, height);
        EXPECT_EQ(width, 50);
        EXPECT_EQ(height, 2);
    }
    // The font handed out is the box's own at its full 30; the limit applies only where the row is
    // measured.
    EXPECT_EQ(m_lf.getPopupMenuFont(), *m_box.m_font);
}

TEST_F(popup_menu_look_test, other_menus_keep_the_v4_look_and_log_the_missing_box)
{
    juce::ComboBox plain;
    // A plain juce::ComboBox is not a combobox_t, so no box is remembered and the proposed height
    // of 30 is kept below.
    m_lf.getOptionsForComboBoxPopupMenu(plain, m_label);
    EXPECT_EQ(m_lf.m_combobox.getComponent(), nullptr);
    int width = 0, height = 0;
    m_lf.getIdealPopupMenuItemSize("x", false, 30, width, height);
    EXPECT_EQ(height, 30);
    // Capturing starts here, so the text found below comes from asking for the font.
    captured_log_t log;
    const auto font = m_lf.getPopupMenuFont();
    EXPECT_FLOAT_EQ(font.getHeight(), 17.0f);
    const auto text = log.text();
    EXPECT_NE(text.find("fffffff err"), std::string::npos) << text;
    EXPECT_NE(text.find("combo getPopupMenuFont: "), std::string::npos) << text;
}

TEST_F(popup_menu_look_test, rows_use_the_box_background_and_the_highlight_colours)
{
    m_lf.getOptionsForComboBoxPopupMenu(m_box, m_label);
    const auto plain = draw_item(false, false);
    EXPECT_EQ(plain.getPixelAt(0, 0), juce::Colour(0xFF1E1E1E));
    EXPECT_EQ(plain.getPixelAt(50, 11), juce::Colour(0xFF1E1E1E));
    const auto highlighted = draw_item(true, false);
    EXPECT_EQ(highlighted.getPixelAt(0, 0), juce::Colour(0xFF1E1E1E)) << "the highlight leaves a 1-pixel edge";
    EXPECT_EQ(highlighted.getPixelAt(1, 1), juce::Colour(0xFFFEE618));
    // In a row of 100 x 22 this is the last pixel inside the 1-pixel edge, opposite the one at (1,
    // 1).
    EXPECT_EQ(highlighted.getPixelAt(98, 20), juce::Colour(0xFFFEE618));
}

TEST_F(popup_menu_look_test, ticked_row_shows_a_dot_in_the_text_colour)
{
    m_lf.getOptionsForComboBoxPopupMenu(m_box, m_label);
    const auto image = draw_item(false, true);
    // Icon area (6, 1, 15, 20); the dot fits (9, 1, 9, 20): a circle of 9 at (9, 6.5).
    EXPECT_LE(colour_distance(image.getPixelAt(13, 11), juce::Colour(0xFF999999)), 4);
    // The circle's centre is (13.5, 11) and its radius 4.5. This pixel is about 5.3 away from the
    // centre, so it is outside; the next one lies above the circle's top at 6.5.
    EXPECT_EQ(image.getPixelAt(9, 7), juce::Colour(0xFF1E1E1E)) << "the corner of its box stays empty: a dot";
    EXPECT_EQ(image.getPixelAt(13, 3), juce::Colour(0xFF1E1E1E));
}
} // namespace
