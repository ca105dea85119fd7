#pragma once

#include "shared/logger.h"
#include "shared/user_message.h"
#include "support/captured_log.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>
#include <vector>

// True when an X display can be opened (the suite runs under xvfb-run).
bool display_available();

// Runs the message loop until done() holds or max_ms passed; returns done().
bool pump_messages_until(const std::function<bool()>& done, int max_ms = 10000);
// Handles what the message loop has queued, as a host's event loop does at each turn;
// false when nothing was waiting (the host gets back to its own work).
bool dispatch_queued_messages();

// The component rendered as it would be drawn on a screen of that scale.
juce::Image render(juce::Component& component, float scale = 1.0f);
// Writes image as a PNG file, replacing one there; false when it cannot.
bool write_png(const juce::Image& image, const juce::File& file);

// An event of the main mouse at `position` (in the component's own coordinates), as JUCE
// hands one to the component's listeners.
juce::MouseEvent mouse_event_at(juce::Component& component, juce::Point<float> position = {});

// Records every user message shown while it lives.
class user_message_capture_t
{
public:
    user_message_capture_t();
    ~user_message_capture_t();

    std::vector<shared::user_message_t> m_messages;

private:
    shared::user_message_presenter_t m_previous;
};

// Channel-wise distance of two colours (alpha included).
int colour_distance(juce::Colour a, juce::Colour b);
