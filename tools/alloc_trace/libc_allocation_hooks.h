#pragma once

// The C allocation functions over glibc's own, each first telling
// libc_allocation_hooks::on_allocation(), which the including file defines: so a program
// sees every allocation, also those C libraries make directly. Only one file of a program
// includes it, and only where glibc owns the allocator (not under a sanitizer).
#include <cstddef>
#include <cstdlib> // the C declarations first: these definitions take their place

extern "C"
{
    void* __libc_malloc(size_t size);
    void* __libc_calloc(size_t count, size_t size);
    void* __libc_realloc(void* p, size_t size);
    void* __libc_memalign(size_t alignment, size_t size);
}

namespace libc_allocation_hooks
{
void on_allocation();
} // namespace libc_allocation_hooks

extern "C"
{
    void* malloc(size_t size)
    {
        libc_allocation_hooks::on_allocation();
        return __libc_malloc(size);
    }
    void* calloc(size_t count, size_t size)
    {
        libc_allocation_hooks::on_allocation();
        return __libc_calloc(count, size);
    }
    void* realloc(void* p, size_t size)
    {
        libc_allocation_hooks::on_allocation();
        return __libc_realloc(p, size);
    }
    void* memalign(size_t alignment, size_t size)
    {
        libc_allocation_hooks::on_allocation();
        return __libc_memalign(alignment, size);
    }
    void* aligned_alloc(size_t alignment, size_t size)
    {
        libc_allocation_hooks::on_allocation();
        return __libc_memalign(alignment, size);
    }
    int posix_memalign(void** p, size_t alignment, size_t size)
    {
        libc_allocation_hooks::on_allocation();
        *p = __libc_memalign(alignment, size);
        return *p != nullptr ? 0 : 12; // ENOMEM
    }
}
