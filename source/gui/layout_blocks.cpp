#include "gui/layout_blocks.h"

#include "gui/programming_error.h"
#include "shared/logger.h"

#include <string>

juce::Path rounded_t::get_outline_path(const juce::Rectangle<int>& area, float radius, bool all_corners) const
{
    auto outline = area;
    if (area.getX() == 0 && area.getY() == 0 && area.getWidth() == 0 && area.getHeight() == 0)
        if (const auto* block = dynamic_cast<const block_t*>(this); block != nullptr && block->m_component != nullptr)
            outline = block->m_component->getLocalBounds();

    return get_outline_path(outline.toFloat(), radius, all_corners);
}

juce::Path rounded_t::get_outline_path(const juce::Rectangle<float>& r, float radius, bool all_corners) const
{
    juce::Path path;
    path.setUsingNonZeroWinding(true);
    if (radius == -1.0f)
        radius = this->radius;
    if (radius - 0.1f > 0.0f)
    {
        // Mask 3 (bits 0 and 1) rounds just the top corners unless all_corners is set. JUCE takes
        // bottom left before bottom right, hence bit 3 is passed before bit 2.
        const auto rounded = [&](int bit) { return all_corners || (corners & (1 << bit)) != 0; };
        path.addRoundedRectangle(r.getX(), r.getY(), r.getWidth(), r.getHeight(), radius, radius, rounded(0),
                                 rounded(1), rounded(3), rounded(2));
    }
    else
    {
        path.addRectangle(r);
    }
    return path;
}

void padding_t::set_padding(int l, int r, int t, int b)
{
    left = l;
    right = r;
    top = t;
    bottom = b;
    if (on_changed)
        on_changed();
}

juce::Rectangle<int> padding_t::content_area(juce::Rectangle<int> bounds) const
{
    // A negative amount would grow the area beyond the widget; it counts as none.
    const auto clipped = [](int amount, int rest) { return juce::jlimit(0, juce::jmax(rest, 0), amount); };
    // Each side is clipped to what the earlier one left: a width of 20 with right 15 and left 10
    // leaves 5, so left is cut to 5 and the width ends at 0.
    bounds.setWidth(bounds.getWidth() - clipped(right, bounds.getWidth()));
    const int l = clipped(left, bounds.getWidth());
    bounds.setLeft(bounds.getX() + l);
    const int t = clipped(top, bounds.getHeight());
    bounds.setTop(bounds.getY() + t);
    bounds.setHeight(bounds.getHeight() - clipped(bottom, bounds.getHeight()));
    return bounds;
}

block_t::block_t(juce::Component& component)
    : m_component(&component), m_free_area(0, 0, component.getWidth(), component.getHeight())
{
    component.addComponentListener(this);
}

block_t::~block_t()
{
    // The component must still be alive here, so a widget deriving from both has to list its
    // component base first.
    m_component->removeComponentListener(this);
}

void block_t::set_margin(int l, int r, int t, int b)
{
    margin_t::left = l;
    margin_t::right = r;
    margin_t::top = t;
    margin_t::bottom = b;
}

void block_t::attach(block_t& child)
{
    // addChildComponent leaves visibility alone, so it is switched on here; -1 puts the child in
    // front of its siblings.
    child.m_component->setVisible(true);
    m_component->addChildComponent(child.m_component, -1);
}

block_t* block_t::add_child_block(std::shared_ptr<block_t> child)
{
    if (child == nullptr)
        return this;
    auto* raw = child.get();
    attach(*raw);
    // Stored before placing, so a child whose justification is rejected stays in the list and is
    // tried again on each resize.
    m_children.push_back({true, nullptr, std::move(child)});
    align_child_block(raw);
    return this;
}

block_t* block_t::add_child_block(block_t* child)
{
    if (child == nullptr)
        return this;
    attach(*child);
    m_children.push_back({false, child, nullptr});
    align_child_block(child);
    return this;
}

juce::Rectangle<int> block_t::take_cell(block_t& child, juce::Component& k)
{
    switch (child.m_placement)
    {
    case placement_t::vertical:
    {
        if (child.m_stretch)
            k.setSize(m_free_area.getWidth(), k.getHeight());
        child.margin_t::top = child.m_spacing;
        const int height = juce::jmin(m_free_area.getHeight(), k.getHeight() + child.m_spacing);
        const juce::Rectangle<int> cell(m_free_area.getX(), m_free_area.getY(), m_free_area.getWidth(), height);
        m_free_area = juce::Rectangle<int>(m_free_area.getX(), m_free_area.getY() + height, m_free_area.getWidth(),
                                           m_free_area.getHeight() - height);
        return cell;
    }
    case placement_t::horizontal:
    {
        if (child.m_stretch)
            k.setSize(k.getWidth(), m_free_area.getHeight());
        child.margin_t::left = child.m_spacing;
        const int width = juce::jmin(m_free_area.getWidth(), k.getWidth() + child.m_spacing);
        const juce::Rectangle<int> cell(m_free_area.getX(), m_free_area.getY(), width, m_free_area.getHeight());
        m_free_area = juce::Rectangle<int>(m_free_area.getX() + width, m_free_area.getY(),
                                           m_free_area.getWidth() - width, m_free_area.getHeight());
        return cell;
    }
    default:
        return m_component->getLocalBounds();
    }
}

namespace
{
enum class axis_t
{
    start,
    centre,
    end
};

struct alignment_t
{
    axis_t x;
    axis_t y;
};

// The justifications the flow rule knows; anything else is a programming error.
bool alignment_for(int type, alignment_t& out)
{
    using a = axis_t;
    switch (type)
    {
    case 1:
        out = {a::start, a::centre};
        return true; // left
    case 2:
        out = {a::end, a::centre};
        return true; // right
    case 8:
        out = {a::centre, a::start};
        return true; // top
    case 9:
        out = {a::start, a::start};
        return true; // topLeft
    case 10:
        out = {a::end, a::start};
        return true; // topRight
    case 12:
        out = {a::centre, a::start};
        return true; // centredTop
    case 16:
        out = {a::centre, a::end};
        return true; // bottom
    case 17:
        out = {a::start, a::end};
        return true; // bottomLeft
    case 18:
        out = {a::end, a::end};
        return true; // bottomRight
    case 34:
        out = {a::end, a::centre};
        return true; // centredRight
    case 36:
        out = {a::centre, a::centre};
        return true; // centred
    default:
        return false;
    }
}

int place(axis_t axis, int cell_start, int cell_size, int size, int margin_start, int margin_end)
{
    switch (axis)
    {
    case axis_t::start:
        return cell_start + margin_start;
    case axis_t::end:
        return cell_start + cell_size - (size + margin_end);
    default:
        return cell_start + cell_size / 2 - (size + margin_end - margin_start) / 2;
    }
}
} // namespace

void block_t::align_child_block(block_t* child)
{
    if (child == nullptr)
        return;
    auto& k = *child->m_component;
    const auto cell = take_cell(*child, k);

    const int ml = child->margin_t::left;
    const int mr = child->margin_t::right;
    const int mt = child->margin_t::top;
    const int mb = child->margin_t::bottom;
    const int type = child->type;
    alignment_t alignment{};
    if (!alignment_for(type, alignment))
    {
        lgr_dbg(lgr_area_editor,
                "ui_row_it::set_position - justification type: %s is not implemented, component name: %s",
                std::to_string(type).c_str(), k.getName().toRawUTF8());
        raise_programming_error("justification type is not implemented");
    }

    const int w = k.getWidth();
    const int h = k.getHeight();
    k.setTopLeftPosition(place(alignment.x, cell.getX(), cell.getWidth(), w, ml, mr),
                         place(alignment.y, cell.getY(), cell.getHeight(), h, mt, mb));
}

void block_t::componentMovedOrResized(juce::Component& component, bool, bool wasResized)
{
    // Children are positioned relative to this component, so a pure move changes nothing for them.
    if (!wasResized)
        return;
    m_free_area = juce::Rectangle<int>(0, 0, component.getWidth(), component.getHeight());
    for (const auto& entry : m_children)
    {
        // A resize comes from the host or the framework: a misbuilt child is logged and
        // left where it is, the others are still placed.
        try
        {
            align_child_block(entry.get());
        }
        catch (const std::exception& e)
        {
            lgr_err(lgr_area_editor, "block_t::componentMovedOrResized - %s, component name: %s", e.what(),
                    component.getName().toRawUTF8());
        }
    }
}
