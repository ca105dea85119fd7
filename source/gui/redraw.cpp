/*
 * Takes the bounds afresh on every call, even when switching off.
 */
#include "gui/redraw.h"

void redraw_client_t::enable_optimized_drawing(bool on)
{
    m_optimized = on;
    m_dirty = m_client_component != nullptr ? m_client_component->getLocalBounds() : juce::Rectangle<int>();
}
