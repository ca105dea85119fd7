#pragma once

#include "gui/component.h"

// A short message floating centred below an anchor for two seconds, then gone. It owns
// itself: create it with new and let go of it.
class message_t : public component_t, private juce::Timer
{
public:
    // point shifts the bubble from its place centred 5 pixels below the anchor.
    message_t(const juce::String& text, const juce::Component* anchor, bool is_error, const juce::Point<int>& point,
              const juce::Colour& fill_colour);
    ~message_t() override;

    void mouseDown(const juce::MouseEvent&) override;
    void paint(juce::Graphics& g) override;

    // The component name every bubble showing text carries.
    static juce::String name_for(const juce::String& text);
    // True when a bubble showing text is on the desktop (callers create no second one).
    static bool is_showing(const juce::String& text);

    juce::Font m_font;
    bool m_error = false;
    juce::String m_text;
    juce::Colour m_bubble_colour;
    juce::ComponentPeer* m_peer = nullptr;

private:
    // Closes the bubble at once when the window it floats over goes away.
    struct window_watch_t : juce::ComponentListener
    {
        explicit window_watch_t(message_t& owner) : m_owner(owner) {}
        ~window_watch_t() override;
        void watch(juce::Component* window);
        void componentBeingDeleted(juce::Component&) override;

        message_t& m_owner;
        juce::Component::SafePointer<juce::Component> m_window;
    };

    void timerCallback() override;
    void close();

    window_watch_t m_window_watch{*this};
};
