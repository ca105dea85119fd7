#pragma once

#include "shared/logger.h"
#include "shared/user_message.h"
#include "support/temp_folder.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>
#include <vector>

// True when an X display can be opened (the suite runs under xvfb-run).
bool display_available();

// Runs the message loop until done() holds or max_ms passed; returns done().
bool pump_messages_until(const std::function<bool()>& done, int max_ms = 10000);

// The component rendered at scale 1, as it would be drawn on screen.
juce::Image render(juce::Component& component);

// Captures the log lines written while it lives.
class log_capture_t
{
public:
    log_capture_t();
    ~log_capture_t();
    std::string text();

private:
    temp_folder_t m_folder;
    std::string m_file;
};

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
