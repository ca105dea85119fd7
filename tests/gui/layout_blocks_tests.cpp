#include "gui/component.h"

#include "gui_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace
{
// The size is set before any child is added, because cells are cut from the parent's area at that
// moment.
std::unique_ptr<component_t> make_parent(int width, int height)
{
    auto parent = std::make_unique<component_t>("parent");
    parent->setSize(width, height);
    return parent;
}

// The justification keeps its default, which centres the child in its cell; tests that need
// another set type before adding it.
std::shared_ptr<component_t> make_child(const char* name, int width, int height, placement_t placement, int spacing = 0)
{
    auto child = std::make_shared<component_t>(name);
    child->setSize(width, height);
    child->m_placement = placement;
    child->m_spacing = spacing;
    return child;
}

TEST(align_child_block, places_a_child_in_its_cell_by_each_accepted_justification)
{
    // A 20 x 10 child with margins l 1, r 2, t 3, b 4 filling a 100 x 50 parent.
    struct case_t
    {
        int justification;
        int x;
        int y;
    };
    const case_t cases[] = {
        {1, 1, 25 - (10 + 4 - 3) / 2},
        {2, 78, 20},
        {8, 50 - (20 + 2 - 1) / 2, 3},
        {9, 1, 3},
        {10, 78, 3},
        {12, 40, 3},
        {16, 40, 36},
        {17, 1, 36},
        {18, 78, 36},
        {34, 78, 20},
        {36, 40, 20},
    };
    for (const auto& c : cases)
    {
        auto parent = make_parent(100, 50);
        auto child = make_child("child", 20, 10, placement_t::fill);
        child->set_margin(1, 2, 3, 4);
        child->type = c.justification;
        parent->add_child_block(child);
        EXPECT_EQ(child->getPosition(), juce::Point<int>(c.x, c.y)) << "justification " << c.justification;
        EXPECT_EQ(child->getParentComponent(), parent.get());
        EXPECT_TRUE(child->isVisible());
    }
}

TEST(align_child_block, rejects_an_unsupported_justification_after_taking_its_cell)
{
    for (const int justification : {33, 20, 0, 4, 64})
    {
        captured_log_t log;
        auto parent = make_parent(100, 50);
        auto child = make_child("odd one", 20, 10, placement_t::vertical, 5);
        // A position that no layout would give here, so that an unmoved child can be recognised.
        child->setTopLeftPosition(7, 7);
        child->type = justification;
        try
        {
            parent->add_child_block(child);
            ADD_FAILURE() << "justification " << justification << " was accepted";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), "justification type is not implemented");
        }
        EXPECT_EQ(child->getPosition(), juce::Point<int>(7, 7)) << "the child keeps its old position";
        // Spacing 5 and height 10 take 15 of the 50 rows before the justification is examined, so
        // the error does not give them back.
        EXPECT_EQ(parent->m_free_area, juce::Rectangle<int>(0, 15, 100, 35)) << "the cell is taken";
        const auto text = log.text();
        EXPECT_NE(text.find("ui_row_it::set_position - justification type: " + std::to_string(justification) +
                            " is not implemented, component name: odd one"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("helper::inspector - message: justification type is not implemented\n"), std::string::npos)
            << text;
    }
}

TEST(align_child_block, stacked_child_that_overflows_leaves_later_children_an_empty_cell)
{
    auto parent = make_parent(100, 25);
    auto first = make_child("first", 100, 20, placement_t::vertical, 10);
    parent->add_child_block(first);
    // Spacing and height need 30 rows, but the cell is clipped to the 25 there are. The spacing
    // counts as the top margin, so y is 12 - 5 = 7 and the child ends at 27, below the parent.
    EXPECT_EQ(first->getBounds(), juce::Rectangle<int>(0, 25 / 2 - (20 + 0 - 10) / 2, 100, 20));
    EXPECT_EQ(parent->m_free_area, juce::Rectangle<int>(0, 25, 100, 0));

    auto second = make_child("second", 40, 10, placement_t::vertical);
    parent->add_child_block(second);
    // A cell of height 0 at y 25: centred, the child hangs below the parent.
    EXPECT_EQ(second->getPosition(), juce::Point<int>(30, 25 - 5));
    EXPECT_EQ(parent->m_free_area, juce::Rectangle<int>(0, 25, 100, 0));
}

TEST(align_child_block, spacing_replaces_the_leading_margin_of_stacked_and_row_children)
{
    auto parent = make_parent(200, 100);
    auto row_child = make_child("row", 30, 20, placement_t::horizontal, 10);
    row_child->set_margin(12, 0, 0, 0);
    row_child->type = juce::Justification::topLeft;
    parent->add_child_block(row_child);
    // The margin of 12 is overwritten by the spacing of 10, not added to it. The cell is 10 + 30 =
    // 40 wide, which leaves 160 of 200.
    EXPECT_EQ(row_child->margin_t::left, 10);
    EXPECT_EQ(row_child->getPosition(), juce::Point<int>(10, 0));
    EXPECT_EQ(parent->m_free_area, juce::Rectangle<int>(40, 0, 160, 100));

    auto stacked = make_child("stacked", 30, 20, placement_t::vertical, 6);
    stacked->set_margin(0, 0, 50, 0);
    stacked->type = juce::Justification::topLeft;
    parent->add_child_block(stacked);
    // For a stacked child the top margin is the one replaced, 50 by 6. Its cell lies in what the
    // row child left, from x 40, and takes 6 + 20 = 26 rows.
    EXPECT_EQ(stacked->margin_t::top, 6);
    EXPECT_EQ(stacked->getPosition(), juce::Point<int>(40, 6));
    EXPECT_EQ(parent->m_free_area, juce::Rectangle<int>(40, 26, 160, 74));
}

TEST(align_child_block, fill_child_takes_the_whole_parent_whatever_came_before)
{
    auto parent = make_parent(120, 60);
    parent->add_child_block(make_child("a", 50, 30, placement_t::vertical));
    auto fill = make_child("fill", 20, 10, placement_t::fill);
    fill->type = juce::Justification::bottomRight;
    parent->add_child_block(fill);
    // Measured from the full 120 x 60, not from the 30 rows still free: 120 - 20 = 100 and 60 - 10
    // = 50.
    EXPECT_EQ(fill->getPosition(), juce::Point<int>(100, 50));
    EXPECT_EQ(parent->m_free_area, juce::Rectangle<int>(0, 30, 120, 30)) << "a fill child consumes nothing";

    auto odd_value = make_child("odd placement", 20, 10, static_cast<placement_t>(7));
    parent->add_child_block(odd_value);
    EXPECT_EQ(odd_value->getPosition(), juce::Point<int>(50, 25)) << "any other placement behaves as fill";
}

TEST(align_child_block, stretch_sizes_a_child_to_the_free_width_or_height)
{
    auto parent = make_parent(150, 80);
    auto stacked = make_child("stacked", 10, 20, placement_t::vertical, 5);
    stacked->m_stretch = true;
    parent->add_child_block(stacked);
    // A stacked child stretches in width alone; its height of 20 stays.
    EXPECT_EQ(stacked->getBounds(), juce::Rectangle<int>(0, 5, 150, 20));

    auto row = make_child("row", 10, 5, placement_t::horizontal);
    row->m_stretch = true;
    parent->add_child_block(row);
    // The stacked child took 5 + 20 rows, so 80 - 25 = 55 remain for the height of the row child.
    EXPECT_EQ(row->getHeight(), 55);
}

TEST(align_child_block, header_row_of_the_editors_lands_on_the_documented_coordinates)
{
    auto window = make_parent(329, 221);
    auto header = make_child("", 329, 40, placement_t::vertical, 18 / 2);
    header->m_stretch = true;
    header->type = juce::Justification::top;
    window->add_child_block(header);

    // These two live on the stack and are added by raw pointer, so this test keeps owning them.
    component_t logo("halvorsonic_logo");
    logo.setSize(40, 40);
    logo.m_placement = placement_t::horizontal;
    logo.m_spacing = 10;
    logo.type = juce::Justification::left;
    component_t version("plugin version");
    version.setSize(200, 40);
    version.m_placement = placement_t::horizontal;
    version.m_spacing = 5;
    // add_child_block returns the parent it was called on, so the chain puts both children into
    // the header, not one into the other.
    header->add_child_block(&logo)->add_child_block(&version);

    EXPECT_EQ(header->getBounds(), juce::Rectangle<int>(0, 9, 329, 40));
    EXPECT_EQ(logo.getBounds(), juce::Rectangle<int>(10, 0, 40, 40));
    EXPECT_EQ(version.getBounds(), juce::Rectangle<int>(55, 0, 200, 40));
    // The logo takes 10 + 40 and the version 5 + 200, together 255 of the 329 columns.
    EXPECT_EQ(header->m_free_area, juce::Rectangle<int>(255, 0, 74, 40));
    // The members leave the header before they die.
    header->removeAllChildren();
}

TEST(component_moved_or_resized, resize_re_places_children_in_order_and_a_move_does_not)
{
    auto parent = make_parent(100, 100);
    auto a = make_child("a", 40, 20, placement_t::vertical);
    auto b = make_child("b", 40, 20, placement_t::vertical);
    a->type = b->type = juce::Justification::topLeft;
    parent->add_child_block(a)->add_child_block(b);
    EXPECT_EQ(b->getPosition(), juce::Point<int>(0, 20));

    a->setSize(40, 30); // siblings stay until the parent is resized
    EXPECT_EQ(b->getPosition(), juce::Point<int>(0, 20));

    parent->setTopLeftPosition(50, 50);
    // The free area still reflects the old height of 20 for the first child, which shows that no
    // new layout has run.
    EXPECT_EQ(parent->m_free_area, juce::Rectangle<int>(0, 40, 100, 60)) << "a move changes nothing";

    parent->setSize(200, 120);
    EXPECT_EQ(a->getPosition(), juce::Point<int>(0, 0));
    // The resize starts again from the whole new area and uses the current sizes: the first child
    // is now 30 high, and 120 - 30 - 20 = 70 rows stay free.
    EXPECT_EQ(b->getPosition(), juce::Point<int>(0, 30));
    EXPECT_EQ(parent->m_free_area, juce::Rectangle<int>(0, 50, 200, 70));
}

TEST(component_moved_or_resized, logs_a_misbuilt_child_and_still_places_the_others)
{
    auto parent = make_parent(100, 100);
    auto bad = make_child("bad", 10, 10, placement_t::vertical);
    auto good = make_child("good", 10, 10, placement_t::vertical);
    good->type = juce::Justification::topLeft;
    parent->add_child_block(bad)->add_child_block(good);
    // Set after adding, since add_child_block would throw on it; the resize has to deal with the
    // error itself.
    bad->type = 33;

    captured_log_t log;
    EXPECT_NO_THROW(parent->setSize(100, 200));
    // The failed child still uses up its 10 rows, so the next one starts at 10.
    EXPECT_EQ(good->getPosition(), juce::Point<int>(0, 10));
    EXPECT_NE(log.text().find("justification type is not implemented"), std::string::npos);
}

TEST(add_child_block, shared_children_live_with_their_parent_and_empty_ones_are_ignored)
{
    std::weak_ptr<component_t> watch;
    {
        auto parent = make_parent(50, 50);
        auto child = make_child("shared", 10, 10, placement_t::vertical);
        watch = child;
        // Moving the pointer in leaves the parent as the sole owner, so the weak pointer expires
        // once the parent is gone.
        EXPECT_EQ(parent->add_child_block(std::move(child)), parent.get());
        EXPECT_EQ(parent->add_child_block(std::shared_ptr<block_t>()), parent.get());
        // The casts pick the shared and the raw pointer overload; both return the parent without
        // adding an entry.
        EXPECT_EQ(parent->add_child_block(static_cast<block_t*>(nullptr)), parent.get());
        EXPECT_EQ(parent->m_children.size(), 1u);
        EXPECT_TRUE(parent->m_children[0].shared);
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
}

TEST(get_outline_path, follows_radius_area_and_corner_rules)
{
    component_t widget("w");
    widget.setSize(40, 20);
    widget.radius = 6.0f;
    widget.corners = 1; // top-left only

    const auto whole = widget.get_outline_path();
    EXPECT_EQ(whole.getBounds(), juce::Rectangle<float>(0, 0, 40, 20)) << "an all-zero area covers the component";
    // With radius 6 the arc is centred at (6, 6); this point is about 7.8 away from it and so
    // falls outside.
    EXPECT_FALSE(whole.contains(0.5f, 0.5f)) << "the top-left corner is rounded";
    EXPECT_TRUE(whole.contains(39.5f, 0.5f)) << "the top-right corner is square";

    // The radius passed in takes precedence over the widget's own 6.
    const auto plain = widget.get_outline_path(juce::Rectangle<int>(2, 2, 10, 10), 0.1f);
    EXPECT_TRUE(plain.contains(2.2f, 2.2f)) << "radius 0.1 gives a plain rectangle";
    EXPECT_EQ(plain.getBounds(), juce::Rectangle<float>(2, 2, 10, 10));

    // The last argument overrides the mask, which still names just the top-left corner.
    const auto all = widget.get_outline_path(juce::Rectangle<int>(0, 0, 40, 20), -1.0f, true);
    EXPECT_FALSE(all.contains(39.5f, 19.5f)) << "all corners round whatever the mask";

    widget.corners = 0b0100; // bottom-right
    const auto bottom_right = widget.get_outline_path();
    EXPECT_FALSE(bottom_right.contains(39.5f, 19.5f));
    EXPECT_TRUE(bottom_right.contains(0.5f, 19.5f));
}

TEST(content_area, takes_each_padding_amount_off_in_order_clipped_to_what_is_left)
{
    struct case_t
    {
        int left, right, top, bottom;
        juce::Rectangle<int> expected;
    };
    const case_t cases[] = {
        {0, 0, 0, 0, {0, 0, 100, 20}},  {5, 0, 0, 0, {5, 0, 95, 20}},    {2, 17, 0, 0, {2, 0, 81, 20}},
        {0, 120, 0, 0, {0, 0, 0, 20}},  {30, 90, 0, 0, {10, 0, 0, 20}},  {0, 0, 15, 3, {0, 15, 100, 2}},
        {0, 0, 25, 3, {0, 20, 100, 0}}, {-5, -5, 0, 0, {0, 0, 100, 20}},
    };
    for (const auto& c : cases)
    {
        padding_t padding;
        padding.left = c.left;
        padding.right = c.right;
        padding.top = c.top;
        padding.bottom = c.bottom;
        EXPECT_EQ(padding.content_area({0, 0, 100, 20}), c.expected)
            << c.left << " " << c.right << " " << c.top << " " << c.bottom;
    }
}

TEST(set_padding, tells_the_widget_after_the_change)
{
    padding_t padding;
    int seen_left = -1;
    // The callback reads the padding while set_padding is still running: 3 means the new value was
    // already stored, -1 that the callback was not called.
    padding.on_changed = [&] { seen_left = padding.left; };
    padding.set_padding(3, 4, 5, 6);
    EXPECT_EQ(seen_left, 3);
}
} // namespace
