#pragma once

#include <chrono>
#include <thread>

// Polls a condition until it holds or the deadline passes; returns whether it held.
template <typename condition_t>
bool wait_until(condition_t condition, std::chrono::milliseconds deadline = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
