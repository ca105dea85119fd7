#pragma once

#include "gui/component.h"

#include <memory>
#include <mutex>
#include <vector>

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

// One timer that repaints the see-through overlay for all clients.
class redraw_manager_t : private juce::Timer
{
public:
    redraw_manager_t();
    ~redraw_manager_t() override;

    // Registers a client once and enables its optimised drawing.
    void add_client(redraw_client_t* client);
    void start(int interval_ms);
    void stop();

    std::mutex m_mutex;
    std::vector<redraw_client_t*> m_clients;
    std::shared_ptr<component_t> m_layer;

private:
    void timerCallback() override;
};
