// The two named instances of the vertex stack.
#include "ren_stack.h"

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
