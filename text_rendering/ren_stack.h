// Private to the renderer (and its tests, benchmarks and fuzzers): the one
// generic vertex stack behind vtstack and vcstack. Defined here, where every
// caller sees it, so that the text pass's pushes inline into it in every
// program that links the library, whatever link-time optimisation decides.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ren.h"

template <typename T> inline vstack<T> stack_init() { return {nullptr, 0, 0}; }

// Enlarges the storage by step zeroed elements; -1 for a null stack, a step
// that is not positive or overflows int, or no memory (the stack unchanged).
template <typename T> inline int stack_grow(vstack<T> *stack, int step)
{
    if (!stack || step <= 0 || step > INT32_MAX / (int)sizeof(T) - stack->size)
        return -1;
    auto *items = (T *)realloc(stack->items, (size_t)(stack->size + step) * sizeof(T));
    if (!items)
        return -1; // the old storage stays, unchanged
    memset((void *)(items + stack->size), 0, (size_t)step * sizeof(T));
    stack->items = items;
    stack->size += step;
    return 0;
}

template <typename T> inline int stack_push(vstack<T> *stack, const T *e)
{
    if (!stack || !e)
        return -1;
    if (stack->idx >= stack->size && stack_grow(stack, 8) != 0)
        return -1;
    stack->items[stack->idx++] = *e;
    return 0;
}

template <typename T> inline T stack_pop(vstack<T> *stack)
{
    if (!stack || stack->idx == 0 || stack->size == 0)
        return T{};
    return stack->items[--stack->idx];
}

template <typename T> inline int stack_clear(vstack<T> *stack)
{
    if (!stack)
        return -1;
    stack->idx = 0;
    return 0;
}

template <typename T> inline int stack_free(vstack<T> *stack)
{
    if (!stack)
        return 0;
    free(stack->items);
    *stack = stack_init<T>();
    return 0;
}
