#pragma once

// Keeps the window holding child_view above the window holding parent_view (a combo
// box's popup above the host's plug-in window). Both are native view handles
// (juce::ComponentPeer::getNativeHandle); a null handle leaves everything as it is.
void attach_child_window(void* parent_view, void* child_view);
