#pragma once

#include "gui/component.h"

#include <memory>

// A picture from the embedded resources, drawn into the content area.
class image_t : public component_t
{
public:
    explicit image_t(const juce::String& name = {});
    ~image_t() override;

    // Replaces the picture with the embedded resource name; a name not among the
    // resources is a programming error and keeps the old picture.
    void add_image(const char* name);
    void paint(juce::Graphics& g) override;

    std::function<void(const juce::MouseEvent&)> m_on_click;
    mouse_listener_t m_mouse_listener;
    std::unique_ptr<juce::Drawable> m_drawable;
    int m_image_placement = juce::RectanglePlacement::centred;
};
