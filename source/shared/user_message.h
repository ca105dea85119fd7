#pragma once

#include <functional>
#include <string>

namespace shared
{
// A message the user must see (runtime missing, configuration unreadable, typeface
// missing). Everything that shows one goes through show_user_message, so the host
// integration decides how (a native box, or a log line where there is no display) and
// tests can observe what was shown.
struct user_message_t
{
    std::string title;
    std::string text;
    // The asker would wait for the user to dismiss it; boxes never block the host's
    // thread, so this only tells the presenter how the message was meant.
    bool wait_for_user = false;
};

using user_message_presenter_t = std::function<void(const user_message_t&)>;

// Replaces the presenter; an empty one restores the default, which writes the
// message to the standard error stream. Returns the previous presenter.
user_message_presenter_t set_user_message_presenter(user_message_presenter_t presenter);

void show_user_message(const user_message_t& message);
} // namespace shared
