#include "gui/image.h"

#include "gui/embedded_picture.h"

image_t::image_t(const juce::String& name) : component_t(name)
{
    m_mouse_listener.m_on_mouse_down = [this](const juce::MouseEvent& e) {
        if (m_on_click)
            m_on_click(e);
    };
    addMouseListener(&m_mouse_listener, false);
}

image_t::~image_t()
{
    // The listener is a member and is destroyed before the component base, which must not keep a
    // pointer to it.
    removeMouseListener(&m_mouse_listener);
}

void image_t::add_image(const char* name)
{
    m_drawable = load_embedded_picture(name, wrong_picture_message("image_t::add_image", name));
}

void image_t::paint(juce::Graphics& g)
{
    if (m_drawable == nullptr)
        return;
    m_drawable->drawWithin(g, content_area(getLocalBounds()).toFloat(), juce::RectanglePlacement(m_image_placement),
                           1.0f);
}
