#pragma once

#include <cstddef>

// Counts heap allocations made by the calling thread while a scope is open, through the
// test program's replacement of the global allocation functions.
namespace allocation_counter
{
void start();
size_t stop(); // allocations since start()
} // namespace allocation_counter
