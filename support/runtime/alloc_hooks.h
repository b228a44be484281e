// Replaces malloc, calloc, realloc and free, and the plain and nothrow
// operator new and delete, in the executable that includes it (in one source
// file, in a build without a sanitizer, which owns malloc) to see the
// allocations made by this executable's own code: the renderer, the atlas and
// stb are linked in, while the GL driver, SDL and X live in shared
// libraries. new is caught where it is called (the library's own operator
// new would call malloc from libstdc++, which is not this executable's code)
// and tracked with the heap's bytes; the counts of calls are malloc's.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <new>

namespace alloc_hooks {

inline std::atomic<bool> counting; // count calls while set
inline std::atomic<long> ours, total;

// While tracking is set, the bytes this executable's code holds: a fixed
// table of live blocks, since a hook must not allocate.
inline bool tracking;
inline long held, peak;
struct block {
    void *p;
    size_t size;
};
inline block blocks[1 << 14];

extern "C" char __executable_start, etext;
inline bool from_here(const void *caller)
{
    return caller >= &__executable_start && caller < &etext;
}

inline void note(const void *caller)
{
    if (counting) {
        total++;
        ours += from_here(caller);
    }
}
inline void track(void *p, size_t size, const void *caller)
{
    if (!tracking || !p || !from_here(caller))
        return;
    for (block &b : blocks)
        if (!b.p) {
            b = {p, size};
            held += (long)size;
            peak = std::max(peak, held);
            return;
        }
}
inline void untrack(void *p)
{
    if (tracking && p)
        for (block &b : blocks)
            if (b.p == p) {
                held -= (long)b.size;
                b = {};
                return;
            }
}

} // namespace alloc_hooks

extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void __libc_free(void *);

extern "C" void *malloc(size_t n)
{
    alloc_hooks::note(__builtin_return_address(0));
    void *p = __libc_malloc(n);
    alloc_hooks::track(p, n, __builtin_return_address(0));
    return p;
}
extern "C" void *calloc(size_t n, size_t size)
{
    alloc_hooks::note(__builtin_return_address(0));
    void *p = __libc_calloc(n, size);
    alloc_hooks::track(p, n * size, __builtin_return_address(0));
    return p;
}
extern "C" void *realloc(void *p, size_t n)
{
    alloc_hooks::note(__builtin_return_address(0));
    alloc_hooks::untrack(p);
    void *q = __libc_realloc(p, n);
    alloc_hooks::track(q, n, __builtin_return_address(0));
    return q;
}
extern "C" void free(void *p)
{
    alloc_hooks::untrack(p);
    __libc_free(p);
}

namespace alloc_hooks {

// Tracked, not counted: llvmpipe's std::string grows through the copies of
// libstdc++'s members that this executable holds (they take precedence over
// the library's), so a count of calls would take the driver's for ours.
inline void *new_block(size_t n, const void *caller)
{
    void *p = __libc_malloc(n ? n : 1);
    track(p, n, caller);
    return p;
}

} // namespace alloc_hooks

void *operator new(size_t n)
{
    void *p = alloc_hooks::new_block(n, __builtin_return_address(0));
    if (!p)
        throw std::bad_alloc();
    return p;
}
void *operator new[](size_t n)
{
    void *p = alloc_hooks::new_block(n, __builtin_return_address(0));
    if (!p)
        throw std::bad_alloc();
    return p;
}
void *operator new(size_t n, const std::nothrow_t &) noexcept
{
    return alloc_hooks::new_block(n, __builtin_return_address(0));
}
void *operator new[](size_t n, const std::nothrow_t &) noexcept
{
    return alloc_hooks::new_block(n, __builtin_return_address(0));
}
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { free(p); }
