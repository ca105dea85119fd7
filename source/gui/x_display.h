#pragma once

#include <chrono>

// Xlib's connection type, declared as Xlib does so that this header pulls in none of its
// macros.
typedef struct _XDisplay Display;

// Opens a connection to the X display that DISPLAY names, or returns null at once when
// it names none. An X server that is there may still refuse a connection for a moment
// (busy, its queue of new clients full): it is asked again, polling, for up to
// `patience` before the display counts as absent. Close it with XCloseDisplay.
Display* open_x_display(std::chrono::milliseconds patience = std::chrono::seconds(2));
