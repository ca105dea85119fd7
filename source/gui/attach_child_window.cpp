#include "gui/attach_child_window.h"

#include <juce_core/juce_core.h>

#if JUCE_LINUX
#include "gui/x_display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <cstdint>
#endif

#if JUCE_MAC
void attach_child_window_mac(void* parent_view, void* child_view); // attach_child_window_mac.mm
#endif

#if JUCE_LINUX
namespace
{
// The top-level window under the root that holds window, or window itself.
Window top_level_of(Display* display, Window window)
{
    for (;;)
    {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
            return window;
        if (children != nullptr)
            XFree(children);
        if (parent == 0 || parent == root)
            return window;
        window = parent;
    }
}

Display* shared_display()
{
    // A connection of our own: the framework's is private to it. Kept for the module's
    // lifetime once open; a display that could not be reached is asked for again at the
    // next call instead of being given up on for good.
    static std::atomic<Display*> s_display{nullptr};
    if (Display* display = s_display.load(std::memory_order_acquire))
        return display;
    // On the host's message thread: a server that refuses for longer than a moment is
    // asked again at the next popup rather than frozen for.
    Display* opened = open_x_display(std::chrono::milliseconds(200));
    Display* expected = nullptr;
    if (opened != nullptr && !s_display.compare_exchange_strong(expected, opened, std::memory_order_acq_rel))
    {
        XCloseDisplay(opened); // another thread opened one meanwhile
        return expected;
    }
    return opened;
}
} // namespace
#endif

void attach_child_window(void* parent_view, void* child_view)
{
#if JUCE_MAC
    attach_child_window_mac(parent_view, child_view);
#elif JUCE_LINUX
    Display* display = shared_display();
    if (display == nullptr || parent_view == nullptr || child_view == nullptr)
        return;
    const auto parent = top_level_of(display, static_cast<Window>(reinterpret_cast<uintptr_t>(parent_view)));
    const auto child = static_cast<Window>(reinterpret_cast<uintptr_t>(child_view));
    // A transient window stays above the window it belongs to, whatever the window
    // manager; set it once per pair, raise it every time.
    Window current = 0;
    if (XGetTransientForHint(display, child, &current) == 0 || current != parent)
        XSetTransientForHint(display, child, parent);
    XRaiseWindow(display, child);
    XSync(display, False); // done before the popup is drawn by the framework's own connection
#else
    juce::ignoreUnused(parent_view, child_view);
#endif
}
