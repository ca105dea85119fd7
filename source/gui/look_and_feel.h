#pragma once

#include "gui/combobox.h"

// Draws the toolkit's own widgets along their rounded outlines, from their fields;
// every other component keeps the LookAndFeel_V4 drawing. A combo box's popup menu is
// drawn in that box's colours and font, with 22-pixel rows.
class lf_normal_t : public juce::LookAndFeel_V4
{
public:
    lf_normal_t();

    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                        bool shouldDrawButtonAsDown) override;
    void fillTextEditorBackground(juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline(juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawPopupMenuBackground(juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem(juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                           const juce::String& shortcutKeyText, const juce::Drawable* icon,
                           const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                   int& idealWidth, int& idealHeight) override;
    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                      int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont(juce::ComboBox&) override;
    juce::Label* createComboBoxTextBox(juce::ComboBox&) override;
    void positionComboBoxText(juce::ComboBox&, juce::Label&) override;
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu(juce::ComboBox&, juce::Label&) override;
    void drawComboBoxTextWhenNothingSelected(juce::Graphics&, juce::ComboBox&, juce::Label&) override;

    // A button's text colour reacting to the pointer: brightened (dark text) or
    // darkened (light text) by 0.3 while hovered, by 0.5 while pressed.
    static juce::Colour interaction_colour(juce::Colour colour, bool highlighted, bool down);

    // The combo box whose popup menu was last requested; null for other boxes, and
    // once that box is gone.
    juce::Component::SafePointer<combobox_t> m_combobox;

private:
    void draw_combobox_menu_item(juce::Graphics&, combobox_t&, const juce::Rectangle<int>& area, bool isActive,
                                 bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                                 const juce::String& shortcutKeyText, const juce::Drawable* icon);
};

// The editors' look-and-feel: menu items are ticked with a dot.
class lf_ndi_t : public lf_normal_t
{
public:
    ~lf_ndi_t() override;
    juce::Path getTickShape(float height) override;
};
