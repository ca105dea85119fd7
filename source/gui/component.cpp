#include "gui/component.h"

component_t::component_t(const juce::String& name)
    : juce::Component(name), block_t(static_cast<juce::Component&>(*this))
{}

component_t::~component_t() = default;

void component_t::paint(juce::Graphics& g)
{
    if (m_paint_callback)
    {
        m_paint_callback(g);
        return;
    }
    // Only an all-zero ARGB value skips the fill; a colour with zero alpha but other bits set
    // still goes through the path.
    if (m_background.getARGB() == 0)
        return;
    g.setColour(m_background);
    g.fillPath(get_outline_path());
}

juce::ComponentPeer* component_t::createNewPeer(int style_flags, void* native_window)
{
    return juce::Component::createNewPeer(style_flags, native_window);
}

mouse_listener_t::mouse_listener_t(const juce::String& name) : component_t(name) {}

mouse_listener_t::~mouse_listener_t() = default;

void mouse_listener_t::mouseMove(const juce::MouseEvent&) {}

namespace
{
void call(const mouse_listener_t::callback_t& callback, const juce::MouseEvent& e)
{
    // Calling an empty std::function throws std::bad_function_call, so an event without a callback
    // is dropped here.
    if (callback)
        callback(e);
}
} // namespace

void mouse_listener_t::mouseDown(const juce::MouseEvent& e)
{
    call(m_on_mouse_down, e);
}
void mouse_listener_t::mouseDrag(const juce::MouseEvent& e)
{
    call(m_on_mouse_drag, e);
}
void mouse_listener_t::mouseUp(const juce::MouseEvent& e)
{
    call(m_on_mouse_up, e);
}
void mouse_listener_t::mouseDoubleClick(const juce::MouseEvent& e)
{
    call(m_on_mouse_double_click, e);
}
