/*
 * Routes messages for the user to one replaceable presenter, guarded by a mutex, and falls back to
 * standard error while none is set.
 */
#include "shared/user_message.h"

#include <cstdio>
#include <mutex>

namespace shared
{
namespace
{
std::mutex s_presenter_mutex;
user_message_presenter_t s_presenter;

void print_to_stderr(const user_message_t& message)
{
    std::fprintf(stderr, "%s: %s\n", message.title.c_str(), message.text.c_str());
    std::fflush(stderr);
}
} // namespace

user_message_presenter_t set_user_message_presenter(user_message_presenter_t presenter)
{
    std::lock_guard lock(s_presenter_mutex);
    std::swap(s_presenter, presenter);
    return presenter;
}

void show_user_message(const user_message_t& message)
{
    user_message_presenter_t presenter;
    {
        std::lock_guard lock(s_presenter_mutex);
        // Copied so that the call below runs unlocked: a presenter that shows a message or sets
        // another presenter would otherwise deadlock.
        presenter = s_presenter;
    }
    if (presenter)
        presenter(message);
    else
        print_to_stderr(message);
}
} // namespace shared
