// For the tests and the fuzzer of the text pass's layout: the plain layout
// (one u8_mbtouc, one font_get_glyph_texture and six vtstack_push per glyph),
// and a copy of everything a layout may change (the
// vertex stack, the glyph cache's slots, marks, counter and map, the atlas
// pixels), to run two layouts from the same state and compare what they leave.
#pragma once

#include <cstdlib>
#include <cstring>
#include <unistr.h>
#include <vector>

#include "cache_internal.h"
#include "reference/text_reference.h"
#include "ren_internal.h"

// The plain layout (support/reference/text_reference.h) onto the renderer's vertex
// stack: a glyph's six vertices as the text pass pushes them, on_new_glyph
// called for each glyph newly rasterised (its failure, like the atlas's,
// ends the layout with the stack emptied).
inline int layout_plain(const char *str, int x, int y, int (*on_new_glyph)(const font_glyph *))
{
    auto glyph = [&](ucs4_t cp) -> const font_glyph * {
        int updated = 0;
        const font_glyph *found = font_get_glyph_texture(ren.font, cp, &updated);
        if (!found) {
            ren_errno = REN_FONT;
            return nullptr;
        }
        if (updated && on_new_glyph(found) != 0) {
            ren_errno = REN_TEXTURE;
            return nullptr;
        }
        return found;
    };
    auto place = [](const font_glyph &g, int32_t l, int32_t t) {
        const int32_t r = (int32_t)((uint32_t)l + g.w), b = (int32_t)((uint32_t)t + g.h);
        const int32_t u0 = (int32_t)g.u, u1 = (int32_t)(g.u + g.w);
        const int32_t v0 = (int32_t)g.v, v1 = (int32_t)(g.v + g.h);
        v_text bl{{{l}, {b}}, {{u0}, {v1}}}, br{{{r}, {b}}, {{u1}, {v1}}};
        v_text tr{{{r}, {t}}, {{u1}, {v0}}}, tl{{{l}, {t}}, {{u0}, {v0}}};
        vtstack_push(&ren.font_stack, &bl);
        vtstack_push(&ren.font_stack, &br);
        vtstack_push(&ren.font_stack, &tr);
        vtstack_push(&ren.font_stack, &bl);
        vtstack_push(&ren.font_stack, &tr);
        vtstack_push(&ren.font_stack, &tl);
    };
    if (plain_layout(str, x, y, ren.font->glyph_max_h, glyph, place) == 0)
        return 0;
    vtstack_clear(&ren.font_stack);
    return -1;
}

// Everything a layout may change, copied out.
struct layout_state {
    std::vector<v_text> stack; // the whole storage, size elements
    int size = 0, idx = 0;
    std::array<font_glyph, 512> slots{};
    std::array<uint64_t, 8> marks{};
    int cycles = 0;
    std::vector<hm_entry> map;
    std::vector<uint8_t> atlas;
    int ren_errno = 0;

    bool operator==(const layout_state &o) const
    {
        return size == o.size && idx == o.idx &&
               (!size || !memcmp(stack.data(), o.stack.data(), size * sizeof(v_text))) &&
               !memcmp(slots.data(), o.slots.data(), sizeof slots) && marks == o.marks &&
               cycles == o.cycles && map.size() == o.map.size() &&
               !memcmp(map.data(), o.map.data(), map.size() * sizeof(hm_entry)) &&
               atlas == o.atlas && ren_errno == o.ren_errno;
    }
};

inline layout_state layout_save()
{
    layout_state s;
    const vtstack &st = ren.font_stack;
    s.stack.assign(st.items, st.items + st.size);
    s.size = st.size;
    s.idx = st.idx;
    s.slots = cache_store.slots;
    s.marks = cache_store.marks;
    s.cycles = cache_store.cycles;
    s.map.assign(cache_store.map->bucket, cache_store.map->bucket + cache_store.map->size);
    s.atlas.assign(ren.font->atlas, ren.font->atlas + ren.font->width * ren.font->height);
    s.ren_errno = ::ren_errno;
    return s;
}

// Puts a saved state back; the stack gets storage of its own, as large.
inline void layout_restore(const layout_state &s)
{
    vtstack &st = ren.font_stack;
    free(st.items);
    st.items = s.size ? (v_text *)malloc(s.size * sizeof(v_text)) : nullptr;
    if (s.size)
        memcpy(st.items, s.stack.data(), s.size * sizeof(v_text));
    st.size = s.size;
    st.idx = s.idx;
    cache_store.slots = s.slots;
    cache_store.marks = s.marks;
    cache_store.cycles = s.cycles;
    memcpy(cache_store.map->bucket, s.map.data(), s.map.size() * sizeof(hm_entry));
    memcpy(ren.font->atlas, s.atlas.data(), s.atlas.size());
    ::ren_errno = s.ren_errno;
}
