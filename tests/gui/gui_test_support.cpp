#include "gui_test_support.h"

#include <gtest/gtest.h>

#include "gui/x_display.h"

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages); // the framework's Linux message loop
}

namespace
{
// A virtual X server busy with the other test processes may refuse a connection for a
// moment: it is asked again for this long before the display counts as missing.
constexpr std::chrono::seconds k_display_patience{10};

// The framework's GUI side for the whole run; X errors of windows torn down by the
// tests must not end the process.
class juce_environment_t : public ::testing::Environment
{
public:
    void SetUp() override
    {
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        // The framework connects to the display once for the whole run, with two quick
        // tries: it starts only once the display takes connections.
        display_available();
        m_juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override { m_juce.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> m_juce;
};

[[maybe_unused]] auto* const s_environment = ::testing::AddGlobalTestEnvironment(new juce_environment_t);
} // namespace

bool display_available()
{
    if (Display* display = open_x_display(k_display_patience))
    {
        XCloseDisplay(display);
        return true;
    }
    return false;
}

bool dispatch_queued_messages()
{
    return juce::detail::dispatchNextMessageOnSystemQueue(true);
}

bool pump_messages_until(const std::function<bool()>& done, int max_ms)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(max_ms);
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return done();
        if (!juce::detail::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
    }
    return true;
}

juce::Image render(juce::Component& component, float scale)
{
    return component.createComponentSnapshot(component.getLocalBounds(), true, scale);
}

bool write_png(const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out(file);
    return image.isValid() && out.openedOk() && juce::PNGImageFormat().writeImageToStream(image, out);
}

user_message_capture_t::user_message_capture_t()
{
    m_previous = shared::set_user_message_presenter(
        [this](const shared::user_message_t& message) { m_messages.push_back(message); });
}

user_message_capture_t::~user_message_capture_t()
{
    shared::set_user_message_presenter(m_previous);
}

int colour_distance(juce::Colour a, juce::Colour b)
{
    return std::abs(a.getRed() - b.getRed()) + std::abs(a.getGreen() - b.getGreen()) +
           std::abs(a.getBlue() - b.getBlue()) + std::abs(a.getAlpha() - b.getAlpha());
}

juce::MouseEvent mouse_event_at(juce::Component& component, juce::Point<float> position)
{
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, {},
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                            juce::MouseInputSource::defaultTiltY, &component, &component, juce::Time::getCurrentTime(),
                            position, juce::Time::getCurrentTime(), 1, false);
}
