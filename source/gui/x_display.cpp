/*
 * Connects to the X server, retrying every 50 milliseconds until a steady-clock deadline has
 * passed.
 */
#include "gui/x_display.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <thread>

Display* open_x_display(std::chrono::milliseconds patience)
{
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0')
        return nullptr;
    const auto give_up = std::chrono::steady_clock::now() + patience;
    for (;;)
    {
        if (Display* display = XOpenDisplay(nullptr))
            return display;
        // Checked after the attempt, so even zero patience tries once.
        if (std::chrono::steady_clock::now() >= give_up)
            return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}
