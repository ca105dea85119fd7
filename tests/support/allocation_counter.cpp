#include "support/allocation_counter.h"

#include <cstdlib>
#include <new>

// Counts every heap allocation of the calling thread: operator new, and, outside the
// sanitizers (whose runtimes own the allocator), the C allocation functions too, which
// C libraries (the converter's) call directly.
namespace
{
thread_local bool t_counting = false;
thread_local size_t t_allocations = 0;

inline void counted()
{
    if (t_counting)
        ++t_allocations;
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

// A sanitizer's runtime owns the allocator: g++ says so with __SANITIZE_*__, clang with
// __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUELBAR_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUELBAR_UNDER_SANITIZER 1
#endif
#endif

#if defined(QUELBAR_UNDER_SANITIZER)
namespace
{
void* counted_allocation(std::size_t size)
{
    counted();
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace
#else
// By its path: every program that counts allocations compiles this file.
#include "../../tools/alloc_trace/libc_allocation_hooks.h"

void libc_allocation_hooks::on_allocation()
{
    counted();
}

namespace
{
// Counted once, in malloc.
void* counted_allocation(std::size_t size)
{
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace
#endif

void* operator new(std::size_t size)
{
    return counted_allocation(size);
}
void* operator new[](std::size_t size)
{
    return counted_allocation(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
// The non-throwing forms too: a sanitizer's own would pair its new with our free.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return counted_allocation(size);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
