#include "gui/combobox.h"

#include "gui/attach_child_window.h"
#include "gui/embedded_picture.h"
#include "gui/programming_error.h"

#include <algorithm>
#include <vector>

combobox_t::combobox_t(const juce::String& name) : juce::ComboBox(name), block_t(static_cast<juce::Component&>(*this))
{}

combobox_t::~combobox_t() = default;

void combobox_t::paint(juce::Graphics& g)
{
    juce::ComboBox::paint(g);
}

juce::Font combobox_t::get_font() const
{
    if (m_font == nullptr)
        raise_programming_error("The combobox font is not set");
    return *m_font;
}

void combobox_t::add_arrow(const char* name)
{
    m_arrow = load_embedded_picture(name, wrong_picture_message("combobox_t::add_arrow", name));
    m_arrow_height = std::min(getHeight(), 5);
    // The 9 taken off here comes back in the padding below, so arrow and gap fit the box: 100 wide
    // gives an arrow of 8 and padding 17, 14 wide gives 5 and 14.
    m_arrow_width = std::min(getWidth() - 9, 8);
    m_arrow_margin = 7;
    padding_t::right = m_arrow_width + 9;
    if (on_changed)
        on_changed();
}

juce::Colour combobox_t::focus_ring_colour(juce::Colour background)
{
    return (background.getPerceivedBrightness() >= 0.5f ? juce::Colours::black : juce::Colours::white)
        .withAlpha(juce::uint8(0xE6));
}

void combobox_t::paintOverChildren(juce::Graphics& g)
{
    if (juce::Component::getCurrentlyFocusedComponent() != this)
        return;
    const int i = static_cast<int>(m_inset);
    // One pixel less, with the half-pixel shift below, puts the line on pixel centres: 100 wide
    // with inset 2 gives 95, from 2.5 to 97.5.
    const int w = std::max(std::max(getWidth() - 2 * i, 0) - 1, 0);
    const int h = std::max(std::max(getHeight() - 2 * i, 0) - 1, 0);
    const auto ring = juce::Rectangle<int>(i, i, w, h).toFloat().translated(0.5f, 0.5f);
    g.setColour(focus_ring_colour(findColour(juce::ComboBox::backgroundColourId, true)));
    g.strokePath(get_outline_path(ring, -1.0f), juce::PathStrokeType(0.5f));
}

void combobox_t::showPopup()
{
    auto& modal = *juce::ModalComponentManager::getInstance();
    // The base call hands back no menu, so a modal component missing from this list afterwards is
    // taken to be the popup.
    std::vector<juce::Component*> before;
    for (int i = 0; i < modal.getNumModalComponents(); ++i)
        before.push_back(modal.getModalComponent(i));

    juce::ComboBox::showPopup();

    juce::Component* popup = nullptr;
    for (int i = 0; i < modal.getNumModalComponents() && popup == nullptr; ++i)
        if (auto* c = modal.getModalComponent(i); std::find(before.begin(), before.end(), c) == before.end())
            popup = c;
    if (popup == nullptr)
        return;
    auto* box_peer = getPeer();
    auto* popup_peer = popup->getPeer();
    if (box_peer != nullptr && popup_peer != nullptr)
        attach_child_window(box_peer->getNativeHandle(), popup_peer->getNativeHandle());
}

bool combobox_t::make_current_submenu_sequence_ticked(juce::PopupMenu* menu)
{
    if (menu == nullptr)
        menu = getRootMenu();
    const int id = getSelectedId();
    bool found = false;
    for (juce::PopupMenu::MenuItemIterator it(*menu, false); it.next();)
    {
        auto& item = it.getItem();
        if (item.subMenu != nullptr)
        {
            // Cleared before the search, and the loop runs on after a match, so ticks of an
            // earlier selection go in later sub-menus too.
            item.isTicked = false;
            if (make_current_submenu_sequence_ticked(item.subMenu.get()))
            {
                item.isTicked = true;
                found = true;
            }
        }
        else if (id != 0 && item.itemID == id) // with nothing selected nothing is on the way
        {
            found = true;
        }
    }
    return found;
}
