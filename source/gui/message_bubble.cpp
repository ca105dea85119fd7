/*
 * A bubble measures its text, becomes a desktop window attached to its anchor's native window, and
 * starts a timer. The timer and the deletion of the watched window both end in close(), which
 * deletes the object, so it must come from new and its pointer must not be kept. Without a native
 * window it is never shown and deletes itself shortly afterwards.
 */
#include "gui/message_bubble.h"

#include "gui/layout.h"

#include "shared/logger.h"

namespace
{
constexpr int s_show_ms = 2000;
constexpr int s_unshown_delete_ms = 100;
} // namespace

message_t::window_watch_t::~window_watch_t()
{
    // The window usually outlives the bubble and would otherwise go on calling a destroyed
    // listener. The safe pointer is null once the window is gone.
    if (m_window != nullptr)
        m_window->removeComponentListener(this);
}

void message_t::window_watch_t::watch(juce::Component* window)
{
    m_window = window;
    if (window != nullptr)
        window->addComponentListener(this);
}

void message_t::window_watch_t::componentBeingDeleted(juce::Component&)
{
    // This deletes the owner and this watcher with it, so no member may be touched afterwards.
    m_owner.close();
}

juce::String message_t::name_for(const juce::String& text)
{
    return "message_t - " + text;
}

bool message_t::is_showing(const juce::String& text)
{
    auto& desktop = juce::Desktop::getInstance();
    const auto name = name_for(text);
    // A bubble hidden by a click is still on the desktop, so it counts until its timer ends.
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* c = dynamic_cast<message_t*>(desktop.getComponent(i)); c != nullptr && c->getName() == name)
            return true;
    return false;
}

message_t::message_t(const juce::String& text, const juce::Component* anchor, bool is_error,
                     const juce::Point<int>& point, const juce::Colour& fill_colour)
    : component_t(name_for(text)), m_font(installed_font_options(normal_font, "Regular", 19.0f)), m_error(is_error),
      m_text(text), m_bubble_colour(fill_colour)
{
    setOpaque(false);
    setVisible(false);

    auto* top = anchor != nullptr ? anchor->getTopLevelComponent() : nullptr;
    const auto r = top != nullptr ? top->getLocalArea(anchor, anchor->getLocalBounds()) : juce::Rectangle<int>();
    const int width = static_cast<int>(juce::GlyphArrangement::getStringWidth(m_font, m_text)) + 20;
    const int height = static_cast<int>(m_font.getHeight() + 6.0f);
    setSize(width, height);
    setAlwaysOnTop(false);
    m_peer = top != nullptr ? top->getPeer() : nullptr;

    if (m_peer == nullptr)
    {
        if (anchor == nullptr)
            lgr_err(lgr_area_editor, "message_t - no anchor for the message: %s", m_text.toRawUTF8());
        // The caller's new expression is still running, so the object cannot be deleted here; the
        // delayed call does it later.
        juce::Timer::callAfterDelay(s_unshown_delete_ms, [self = this] { delete self; });
        return;
    }
    addToDesktop(0, m_peer->getNativeHandle());
    // The position is relative to the top-level window. An anchor at x 100, 80 wide, with a bubble
    // of 120 gives 100 + (80 - 120) / 2 = 80.
    setTopLeftPosition(r.getX() + (r.getWidth() - width) / 2 + point.x, r.getBottom() + 5 + point.y);
    setVisible(true);
    m_window_watch.watch(top);
    startTimer(s_show_ms);
}

message_t::~message_t()
{
    stopTimer();
}

void message_t::mouseDown(const juce::MouseEvent&)
{
    // A click only hides the bubble; the running timer still deletes it.
    setVisible(false);
}

void message_t::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::transparentBlack);
    g.setColour(m_bubble_colour);
    g.fillPath(get_outline_path(getLocalBounds(), -1.0f, true));
    g.setColour(m_error ? juce::Colours::red : juce::Colours::white);
    g.setFont(m_font);
    g.drawText(m_text, g.getClipBounds(), juce::Justification::centred, true);
}

void message_t::timerCallback()
{
    close();
}

void message_t::close()
{
    stopTimer();
    if (isOnDesktop())
    {
        setVisible(false);
        removeFromDesktop();
    }
    // This must stay the last statement, since no member exists after it.
    delete this;
}
