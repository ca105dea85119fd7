#pragma once

#include <cstdint>

namespace shared
{
// Names the calling thread (Linux keeps the first 15 characters).
void set_thread_name(const char* name);

// The host clock: monotonic ticks and how many make a second.
uint64_t clock_ticks();
double clock_tick_frequency();

// Asks for real-time scheduling for the calling thread, for a thread woken once per
// period. Returns 0 on success or the system's error code.
int raise_thread_priority(double period_seconds);
// The same for the network threads, which carry on at normal priority when refused:
// the refusal goes to the log.
void raise_thread_priority_or_log(double period_seconds);
} // namespace shared
