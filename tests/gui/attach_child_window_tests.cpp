/*
 * Checks on an X server that attach_child_window makes a popup transient for the top-level window
 * that holds the plug-in's view, not for the view itself.
 */
#include "gui/attach_child_window.h"
#include "gui/x_display.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
TEST(attach_child_window, keeps_the_popup_transient_for_the_top_level_window)
{
    Display* display = open_x_display();
    if (display == nullptr)
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    const Window root = DefaultRootWindow(display);
    const Window top = XCreateSimpleWindow(display, root, 0, 0, 300, 200, 0, 0, 0);
    const Window plugin_view = XCreateSimpleWindow(display, top, 0, 0, 100, 100, 0, 0, 0);
    const Window popup = XCreateSimpleWindow(display, root, 0, 0, 50, 50, 0, 0, 0);
    // Makes the server handle the window requests first, so that the windows exist even for
    // another connection.
    XSync(display, False);

    // The second pass shows that attaching again keeps the same hint.
    for (int call = 0; call < 2; ++call)
    {
        attach_child_window(reinterpret_cast<void*>(plugin_view), reinterpret_cast<void*>(popup));
        XSync(display, False);
        Window transient_for = 0;
        ASSERT_NE(XGetTransientForHint(display, popup, &transient_for), 0);
        EXPECT_EQ(transient_for, top) << "call " << call;
    }
    attach_child_window(nullptr, reinterpret_cast<void*>(popup)); // no window: nothing happens
    XDestroyWindow(display, popup);
    // This also destroys plugin_view, which is a child of top.
    XDestroyWindow(display, top);
    XCloseDisplay(display);
}
} // namespace
