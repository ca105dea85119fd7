#include "gui/look_and_feel.h"

#include "shared/logger.h"

// A combo box's popup menu: the box's background, text colour and font, 22-pixel rows.

namespace
{
constexpr int s_row_height = 22;
constexpr int s_separator_width = 50;
constexpr int s_separator_height = 2;
} // namespace

void lf_normal_t::drawPopupMenuBackground(juce::Graphics& g, int width, int height)
{
    if (m_combobox == nullptr)
    {
        juce::LookAndFeel_V4::drawPopupMenuBackground(g, width, height);
        return;
    }
    g.setColour(m_combobox->findColour(juce::ComboBox::backgroundColourId, false));
    g.fillRect(0, 0, width, height);
}

juce::Font lf_normal_t::getPopupMenuFont()
{
    if (m_combobox != nullptr)
        return m_combobox->get_font();
    // The stock sizing and drawing of other menus ask for this font too, so this line is logged
    // for them as well.
    lgr_err(lgr_area_all, "combo getPopupMenuFont: ");
    return juce::LookAndFeel_V2::getPopupMenuFont();
}

void lf_normal_t::getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                            int& idealWidth, int& idealHeight)
{
    if (m_combobox == nullptr)
    {
        juce::LookAndFeel_V4::getIdealPopupMenuItemSize(text, isSeparator, standardMenuItemHeight, idealWidth,
                                                        idealHeight);
        return;
    }
    // Only the size of a separator is set here; drawPopupMenuItem leaves its drawing to the stock
    // code.
    if (isSeparator)
    {
        idealWidth = s_separator_width;
        idealHeight = s_separator_height;
        return;
    }
    auto font = m_combobox->get_font();
    // A row of 22 allows a font of 22 / 1.3 = 16.9 pixels, so a 19-pixel font is measured at 16.9
    // and a 14-pixel one as it is.
    const float max_height = static_cast<float>(s_row_height) / 1.3f;
    if (font.getHeight() > max_height)
        font = font.withHeight(max_height);
    idealHeight = s_row_height;
    // The text width gets 26 pixels more (22 * 1.2, cut to an integer) for the tick column and the
    // side insets.
    idealWidth = juce::GlyphArrangement::getStringWidthInt(font, text) + static_cast<int>(s_row_height * 1.2);
}

void lf_normal_t::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                    bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                    const juce::String& text, const juce::String& shortcutKeyText,
                                    const juce::Drawable* icon, const juce::Colour* textColour)
{
    if (m_combobox == nullptr || isSeparator)
    {
        juce::LookAndFeel_V4::drawPopupMenuItem(g, area, isSeparator, isActive, isHighlighted, isTicked, hasSubMenu,
                                                text, shortcutKeyText, icon, textColour);
        return;
    }
    draw_combobox_menu_item(g, *m_combobox, area, isActive, isHighlighted, isTicked, hasSubMenu, text, shortcutKeyText,
                            icon);
}

void lf_normal_t::draw_combobox_menu_item(juce::Graphics& g, combobox_t& box, const juce::Rectangle<int>& area,
                                          bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                          const juce::String& text, const juce::String& shortcutKeyText,
                                          const juce::Drawable* icon)
{
    auto r = area.reduced(1);
    if (isHighlighted && isActive)
    {
        g.setColour(findColour(juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRect(r);
        g.setColour(findColour(juce::PopupMenu::highlightedTextColourId));
    }
    else
    {
        g.setColour(box.findColour(juce::ComboBox::textColourId, false).withMultipliedAlpha(isActive ? 1.0f : 0.5f));
    }

    r.reduce(juce::jmin(5, area.getWidth() / 20), 0);
    const float max_height = static_cast<float>(r.getHeight()) / 1.3f;
    auto font = box.get_font();
    if (font.getHeight() > max_height)
        font = font.withHeight(max_height);
    g.setFont(font);

    const auto icon_area = r.removeFromLeft(juce::roundToInt(max_height)).toFloat();
    if (icon != nullptr)
    {
        icon->drawWithin(g, icon_area, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize,
                         1.0f);
        r.removeFromLeft(juce::roundToInt(max_height * 0.5f));
    }
    else if (isTicked)
    {
        const auto tick = getTickShape(1.0f);
        g.fillPath(tick, tick.getTransformToScaleToFit(icon_area.reduced(icon_area.getWidth() / 5, 0), true));
    }

    if (hasSubMenu)
    {
        const float arrow_h = 0.6f * font.getAscent();
        const auto x = static_cast<float>(r.removeFromRight(static_cast<int>(arrow_h)).getX());
        const auto half = static_cast<float>(r.getCentreY());
        juce::Path chevron;
        chevron.startNewSubPath(x, half - arrow_h * 0.5f);
        chevron.lineTo(x + arrow_h * 0.6f, half);
        chevron.lineTo(x, half + arrow_h * 0.5f);
        g.strokePath(chevron, juce::PathStrokeType(2.0f));
    }

    r.removeFromRight(3);
    g.drawFittedText(text, r, juce::Justification::centredLeft, 1);
    if (shortcutKeyText.isNotEmpty())
    {
        g.setFont(font.withHeight(font.getHeight() * 0.75f).withHorizontalScale(0.95f));
        g.drawText(shortcutKeyText, r, juce::Justification::centredRight, true);
    }
}
