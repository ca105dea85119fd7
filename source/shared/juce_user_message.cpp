/*
 * Connects the shared user messages to the framework: once use_native_message_boxes has registered
 * present, a message is written to standard error and then, if a display exists, queued as a
 * warning box.
 */
#include "shared/juce_user_message.h"

#include "shared/user_message.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>

namespace shared
{
namespace
{
bool has_display()
{
#if JUCE_LINUX
    // Without a display the framework's dialog code crashes the process.
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
#else
    return true;
#endif
}

void present(const user_message_t& message)
{
    // Written before the display check, so the text is not lost when no box can appear.
    std::fprintf(stderr, "%s: %s\n", message.title.c_str(), message.text.c_str());
    std::fflush(stderr);
    if (!has_display())
        return;
    // The lambda runs later on the message thread, when the referenced message may be gone, so it
    // owns copies of both strings.
    juce::MessageManager::callAsync([title = juce::String(message.title), text = juce::String(message.text)] {
        juce::AlertWindow::showAsync(juce::MessageBoxOptions()
                                         .withIconType(juce::MessageBoxIconType::WarningIcon)
                                         .withTitle(title)
                                         .withMessage(text)
                                         .withButton("OK"),
                                     nullptr);
    });
}
} // namespace

void use_native_message_boxes()
{
    set_user_message_presenter(present);
}
} // namespace shared
