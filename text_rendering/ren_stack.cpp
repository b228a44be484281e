// The one generic vertex stack, and its two named instances, vtstack and
// vcstack.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ren.h"

namespace {

template <typename T> vstack<T> stack_init() { return {nullptr, 0, 0}; }

// Enlarges the storage by step zeroed elements; -1 for a null stack, a step
// that is not positive or overflows int, or no memory (the stack unchanged).
template <typename T> int stack_grow(vstack<T> *stack, int step)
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

template <typename T> int stack_push(vstack<T> *stack, const T *e)
{
    if (!stack || !e)
        return -1;
    if (stack->idx >= stack->size && stack_grow(stack, 8) != 0)
        return -1;
    stack->items[stack->idx++] = *e;
    return 0;
}

template <typename T> T stack_pop(vstack<T> *stack)
{
    if (!stack || stack->idx == 0 || stack->size == 0)
        return T{};
    return stack->items[--stack->idx];
}

template <typename T> int stack_clear(vstack<T> *stack)
{
    if (!stack)
        return -1;
    stack->idx = 0;
    return 0;
}

template <typename T> int stack_free(vstack<T> *stack)
{
    if (!stack)
        return 0;
    free(stack->items);
    *stack = stack_init<T>();
    return 0;
}

} // namespace

vtstack vtstack_init() { return stack_init<v_text>(); }
int vtstack_grow(vtstack *stack, int step) { return stack_grow(stack, step); }
int vtstack_push(vtstack *stack, v_text *e) { return stack_push(stack, e); }
v_text vtstack_pop(vtstack *stack) { return stack_pop(stack); }
int vtstack_clear(vtstack *stack) { return stack_clear(stack); }
int vtstack_free(vtstack *stack) { return stack_free(stack); }

vcstack vcstack_init() { return stack_init<v_col>(); }
int vcstack_grow(vcstack *stack, int step) { return stack_grow(stack, step); }
int vcstack_push(vcstack *stack, v_col *e) { return stack_push(stack, e); }
v_col vcstack_pop(vcstack *stack) { return stack_pop(stack); }
int vcstack_clear(vcstack *stack) { return stack_clear(stack); }
int vcstack_free(vcstack *stack) { return stack_free(stack); }
