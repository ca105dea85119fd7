/*
 * Replaces the global new and delete so that a test can count the allocations its own thread makes
 * between start and stop; flag and count are per thread, so other threads do not disturb the
 * result.
 */
#include "allocation_counter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool t_counting = false;
thread_local size_t t_allocations = 0;

void* counted_allocation(std::size_t size)
{
    if (t_counting)
        ++t_allocations;
    // malloc(0) may return null, which would pass for a failure here.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

void allocation_counter::start()
{
    t_allocations = 0;
    t_counting = true;
}

size_t allocation_counter::stop()
{
    t_counting = false;
    return t_allocations;
}

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
