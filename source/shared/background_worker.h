#pragma once

#include <functional>

namespace shared
{
// Runs jobs one after another on a thread of its own, off the caller's thread: the
// module's stand-in for a system background queue. Jobs still queued when the module
// unloads run before its thread ends.
void run_in_background(std::function<void()> job);
} // namespace shared
