#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Space kept free around a block inside the cell it is given.
class margin_t
{
public:
    virtual ~margin_t() = default;

    int32_t left = 0;
    int32_t right = 0;
    int32_t top = 0;
    int32_t bottom = 0;
};

// How a block is aligned inside its cell (juce::Justification flags).
class justification_t
{
public:
    int32_t type = juce::Justification::centred;
};

// Corner radius and the mask of rounded corners (bit 0 top-left, 1 top-right,
// 2 bottom-right, 3 bottom-left); every widget fills and strokes along this outline.
class rounded_t
{
public:
    virtual ~rounded_t() = default;

    // radius -1 takes the block's own radius; an all-zero area stands for the whole
    // component the block belongs to.
    juce::Path get_outline_path(const juce::Rectangle<int>& area = {}, float radius = -1.0f,
                                bool all_corners = false) const;

    // The same rule for an area between pixel edges (thin outlines on pixel centres);
    // the area is used as given.
    juce::Path get_outline_path(const juce::Rectangle<float>& area, float radius, bool all_corners = false) const;

    float radius = 0.0f;
    int32_t corners = 0;
};

// The inner space a widget keeps between its edge and its content.
class padding_t
{
public:
    // Stores the four amounts and tells the widget.
    void set_padding(int l, int r, int t, int b);

    // bounds without the padding: right, then left, then top, then bottom, each amount
    // clipped to what is left.
    juce::Rectangle<int> content_area(juce::Rectangle<int> bounds) const;

    int32_t left = 0;
    int32_t right = 0;
    int32_t top = 0;
    int32_t bottom = 0;
    std::function<void()> on_changed;
};

enum class placement_t : int32_t
{
    vertical = 0,   // stacked below the previous stacked child
    horizontal = 1, // set to the right of the previous row child
    fill = 2        // the whole parent is the cell; nothing is consumed
};

// The layout side of every widget and of each editor window: places its children with
// one flow rule whenever a child is added and whenever its own component is resized.
class block_t : public margin_t,
                public justification_t,
                public rounded_t,
                public padding_t,
                private juce::ComponentListener
{
public:
    struct child_container
    {
        bool shared = false;
        block_t* block = nullptr;
        std::shared_ptr<block_t> shared_block;

        block_t* get() const { return shared ? shared_block.get() : block; }
    };

    // Built inside the owning component's constructor, with that component.
    explicit block_t(juce::Component& component);
    ~block_t() override;

    block_t(const block_t&) = delete;
    block_t& operator=(const block_t&) = delete;

    // Adds a child the block co-owns; returns this block.
    block_t* add_child_block(std::shared_ptr<block_t> child);
    // Adds a child the caller keeps alive for as long as this block lays it out.
    block_t* add_child_block(block_t* child);

    // Places one child in the next cell. Throws (after logging) for a justification the
    // rule does not know.
    void align_child_block(block_t* child);

    void componentMovedOrResized(juce::Component& component, bool wasMoved, bool wasResized) override;

    // The four margins at once (the margin and padding fields share their names).
    void set_margin(int l, int r, int t, int b);

    std::function<void(juce::Graphics&)> m_paint_callback;
    juce::Colour m_background{};
    placement_t m_placement = placement_t::fill;
    std::vector<child_container> m_children;
    int32_t m_spacing = 0;
    bool m_stretch = false;
    juce::Component* m_component = nullptr;
    juce::Rectangle<int> m_free_area;

private:
    juce::Rectangle<int> take_cell(block_t& child, juce::Component& child_component);
    void attach(block_t& child);
};
