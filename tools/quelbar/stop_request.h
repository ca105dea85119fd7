#pragma once

#include <chrono>

// Ctrl-C and SIGTERM end a running command early but cleanly: its loop sees the
// request, stops its network objects and still prints its report.
void install_stop_request_handlers();
bool stop_requested();
// Sleeps until the deadline or a stop request, whichever comes first; returns
// false when stopped early.
bool sleep_until_or_stopped(std::chrono::steady_clock::time_point deadline);
