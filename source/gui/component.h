#pragma once

#include "gui/layout_blocks.h"

// The plain widget: a component that is a layout block, painted along its outline.
class component_t : public juce::Component, public block_t
{
public:
    explicit component_t(const juce::String& name = {});
    ~component_t() override;

    // The custom painting when set; otherwise the background along the outline.
    void paint(juce::Graphics& g) override;
    juce::ComponentPeer* createNewPeer(int style_flags, void* native_window) override;
};

// Mouse events handed to callbacks; added to another component as its mouse listener.
class mouse_listener_t : public component_t
{
public:
    using callback_t = std::function<void(const juce::MouseEvent&)>;

    explicit mouse_listener_t(const juce::String& name = {});
    ~mouse_listener_t() override;

    void mouseMove(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;

    callback_t m_on_mouse_down;
    callback_t m_on_mouse_up;
    callback_t m_on_mouse_drag;
    callback_t m_on_mouse_double_click;
};
