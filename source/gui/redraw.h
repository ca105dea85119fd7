#pragma once

#include "gui/component.h"

// A component that can be told to repaint only the area it captured when its
// optimised drawing was enabled (the level meter).
class redraw_client_t
{
public:
    explicit redraw_client_t(juce::Component& client) : m_client_component(&client) {}
    virtual ~redraw_client_t() = default;

    // Captures the client's whole local area as the area to repaint.
    virtual void enable_optimized_drawing(bool on);

    juce::Rectangle<int> m_dirty;
    juce::Component* m_client_component = nullptr;
    bool m_optimized = false;
};
