// AppKit: make the popup's window a child window of the plug-in window, above it.
#import <AppKit/AppKit.h>

void attach_child_window_mac(void* parent_view, void* child_view)
{
    @autoreleasepool
    {
        NSWindow* parent = [(NSView*)parent_view window];
        NSWindow* child = [(NSView*)child_view window];
        if ([child parentWindow] != parent)
        {
            [parent addChildWindow:child ordered:NSWindowAbove];
            [child setBackgroundColor:[NSColor clearColor]];
            [child setOpaque:NO];
        }
        [child setAcceptsMouseMovedEvents:YES];
        [child setIgnoresMouseEvents:NO];
    }
}
