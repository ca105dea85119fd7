#include "gui/redraw.h"

#include <algorithm>

void redraw_client_t::enable_optimized_drawing(bool on)
{
    m_optimized = on;
    m_dirty = m_client_component != nullptr ? m_client_component->getLocalBounds() : juce::Rectangle<int>();
}

redraw_manager_t::redraw_manager_t() : m_layer(std::make_shared<component_t>("transparent_layer"))
{
    // The overlay is only drawn on; clicks go to the widgets below it.
    m_layer->setInterceptsMouseClicks(false, false);
    m_layer->setOpaque(false);
}

redraw_manager_t::~redraw_manager_t()
{
    stopTimer();
    if (m_layer->isOnDesktop())
        m_layer->removeFromDesktop();
    m_layer.reset();
}

void redraw_manager_t::add_client(redraw_client_t* client)
{
    if (client == nullptr)
        return;
    std::lock_guard lock(m_mutex);
    if (std::find(m_clients.begin(), m_clients.end(), client) != m_clients.end())
        return;
    m_clients.push_back(client);
    client->enable_optimized_drawing(true);
}

void redraw_manager_t::start(int interval_ms)
{
    startTimer(interval_ms);
}

void redraw_manager_t::stop()
{
    stopTimer();
}

void redraw_manager_t::timerCallback()
{
    m_layer->repaint();
}
