#pragma once

#include "gui/layout_blocks.h"

#include <memory>

// A combo box with an arrow picture, a focus ring and a popup kept above the host's
// window; its font is also the font of its popup menu.
class combobox_t : public juce::ComboBox, public block_t
{
public:
    explicit combobox_t(const juce::String& name = {});
    ~combobox_t() override;

    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;
    void showPopup() override;

    // A copy of the font; a box without one is a programming error.
    juce::Font get_font() const;
    // Loads the arrow from the embedded resources; call it once the box has its size.
    void add_arrow(const char* name);
    // Ticks every sub-menu item on the way to the selected item; menu null means the
    // box's own menu. True when the selection lies in menu.
    bool make_current_submenu_sequence_ticked(juce::PopupMenu* menu = nullptr);

    // The keyboard-focus ring's colour on a background (boxes and buttons): black on
    // light, white on dark, both at alpha 0xE6.
    static juce::Colour focus_ring_colour(juce::Colour background);

    int m_arrow_width = 0;
    int m_arrow_height = 0;
    int m_arrow_margin = 0;
    std::unique_ptr<juce::Drawable> m_arrow;
    std::shared_ptr<juce::Font> m_font;
    float m_outline_thickness = 0.0f;
    juce::Colour m_outline_colour{};
    float m_inset = 0.0f;
};
