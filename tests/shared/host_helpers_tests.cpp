#include "shared/host_helpers.h"
#include "shared/x_display.h"

#include "BinaryData.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
TEST(is_ableton, recognises_live_by_type_or_by_path)
{
    using host = juce::PluginHostType;
    struct case_t
    {
        host::HostType type;
        const char* path;
        bool expected;
    };
    const case_t cases[] = {
        {host::AbletonLive11, "/usr/bin/some-host", true},
        {host::AbletonLive7, "", true},
        {host::AbletonLiveGeneric, "/opt/Live/Live", false},
        {host::AbletonLiveGeneric, "/Applications/ABLETON Live Suite.app", true},
        {host::AbletonLive6, "/Applications/Live 6.app", false},
        {host::AbletonLive6, "/Applications/Ableton Live 6.app", true},
        {host::Reaper, "/Applications/Ableton/REAPER.app", false},
        {host::UnknownHost, "/home/me/ableton/host", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shared::is_ableton(c.type, c.path), c.expected) << c.type << " " << c.path;
}

TEST(embedded_pictures, are_found_by_name_with_their_sizes)
{
    struct case_t
    {
        const char* name;
        int size;
    };
    for (const case_t c : {case_t{"arrow_svg", 148}, case_t{"logo_svg", 347}, case_t{"edit_svg", 347}})
    {
        int size = -1;
        const char* data = BinaryData::getNamedResource(c.name, size);
        ASSERT_NE(data, nullptr) << c.name;
        EXPECT_EQ(size, c.size) << c.name;
        EXPECT_EQ(std::string(data, 4), "<svg") << c.name;
        // Each is a picture the framework can draw.
        auto xml = juce::parseXML(juce::String::fromUTF8(data, size));
        ASSERT_NE(xml, nullptr) << c.name;
        EXPECT_NE(juce::Drawable::createFromSVG(*xml), nullptr) << c.name;
    }
    for (const char* unknown : {"arrow.svg", "", static_cast<const char*>(nullptr)})
    {
        int size = -1;
        EXPECT_EQ(BinaryData::getNamedResource(unknown, size), nullptr);
        EXPECT_EQ(size, 0);
    }
}

TEST(attach_child_window, keeps_the_popup_transient_for_the_top_level_window)
{
    Display* display = shared::open_x_display();
    if (display == nullptr)
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    const Window root = DefaultRootWindow(display);
    const Window top = XCreateSimpleWindow(display, root, 0, 0, 300, 200, 0, 0, 0);
    const Window plugin_view = XCreateSimpleWindow(display, top, 0, 0, 100, 100, 0, 0, 0);
    const Window popup = XCreateSimpleWindow(display, root, 0, 0, 50, 50, 0, 0, 0);
    XSync(display, False);

    for (int call = 0; call < 2; ++call)
    {
        shared::attach_child_window(reinterpret_cast<void*>(plugin_view), reinterpret_cast<void*>(popup), false);
        XSync(display, False);
        Window transient_for = 0;
        ASSERT_NE(XGetTransientForHint(display, popup, &transient_for), 0);
        EXPECT_EQ(transient_for, top) << "call " << call;
    }
    shared::attach_child_window(nullptr, reinterpret_cast<void*>(popup), false); // no window: nothing happens
    XDestroyWindow(display, popup);
    XDestroyWindow(display, top);
    XCloseDisplay(display);
}
} // namespace
