// The text pass: lays a string out into six vertices per glyph, adding new
// glyphs to the atlas on the way, and draws the lot.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <unistr.h>

#include "ren_internal.h"

namespace {

void ren_draw_font_stack()
{
    const GLsizei count = ren.font_stack.idx;
    GLCALL(glUseProgram(ren.font_prog));
    GLCALL(glBindBuffer(GL_ARRAY_BUFFER, ren.font_buffer));
    // The viewport keeps within GL's largest one, at the window's top-left
    // corner (GL counts rows from the bottom), and viewsize says its size: in
    // a window larger than that the text keeps its pixel size and place.
    const int vw = ren.max_w > 0 ? std::min(ren.width, ren.max_w) : ren.width;
    const int vh = ren.max_h > 0 ? std::min(ren.height, ren.max_h) : ren.height;
    GLCALL(glViewport(0, ren.height - vh, vw, vh));
    GLCALL(glScissor(0, 0, ren.width, ren.height));
    // Once per pass: a draw in mid-pass has already cleared the window.
    if (!ren.pass_drawn)
        GLCALL(glClear(GL_COLOR_BUFFER_BIT));
    ren.pass_drawn = true;
    GLCALL(glUniform2i(ren.viewsize_loc, vw, vh));
    GLCALL(glUniform2i(ren.texturesize_loc, ren.font->width, ren.font->height));
    GLCALL(glEnableVertexAttribArray(REN_VERTEX_IDX));
    GLCALL(glEnableVertexAttribArray(REN_UV_IDX));
    GLCALL(glVertexAttribPointer(REN_VERTEX_IDX, 2, GL_INT, GL_FALSE, 16, (const void *)0));
    GLCALL(glVertexAttribPointer(REN_UV_IDX, 2, GL_INT, GL_FALSE, 16, (const void *)8));
    GLCALL(glBufferData(GL_ARRAY_BUFFER, count * 16, ren.font_stack.items, GL_DYNAMIC_DRAW));
    GLCALL(glDrawArrays(GL_TRIANGLES, 0, count));
    GLCALL(glDisableVertexAttribArray(REN_VERTEX_IDX));
    GLCALL(glDisableVertexAttribArray(REN_UV_IDX));
    GLCALL(glBindBuffer(GL_ARRAY_BUFFER, 0));
    GLCALL(glUseProgram(0));
}

// Whether a quad on the stack samples the cell whose top-left texel is
// (u, v): its top-left vertex (the sixth) has that texel, and its box is
// not empty. A quad samples no other cell: a record's box never reaches
// past its cell, nor is it inverted.
bool samples_cell(const vtstack &s, uint32_t u, uint32_t v)
{
    for (int i = 0; i + 5 < s.idx; i += 6) {
        const vec2_i tl = s.items[i + 5].uv, br = s.items[i + 1].uv;
        if ((uint32_t)tl.u == u && (uint32_t)tl.v == v && br.u != tl.u && br.v != tl.v)
            return true;
    }
    return false;
}

// For a layout that draws nothing: the new glyph's atlas goes to the texture
// and to the image on disk, and no quad is drawn, since none is kept.
int upload_font_texture(const font_glyph *)
{
    const font_atlas *f = ren.font;
    GLCALL(glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, f->width, f->height, GL_RED,
                           GL_UNSIGNED_BYTE, f->atlas));
    font_dump(f, ren_atlas_path);
    return 0;
}

// The glyph g has just been rasterised into its cell. The cache lets a
// glyph unused in the current epoch give way, and an epoch can end in
// mid-pass, so quads laid out earlier in this pass may still sample that cell
// for its former glyph: they are drawn first, from the texture as it still
// is. Then the whole atlas replaces the whole texture (bound since start-up)
// and the image on disk follows it: once for every newly rasterised glyph.
int update_font_texture(const font_glyph *g)
{
    if (samples_cell(ren.font_stack, g->u, g->v)) {
        ren_draw_font_stack();
        vtstack_clear(&ren.font_stack);
    }
    return upload_font_texture(g);
}

bool is_control(ucs4_t cp) { return cp < 0x20 || cp == 0x7f; }

// The loop's devices keep the cached layout within half of ImGui's AddText
// time, where the plainest loop (bench/layout_plain.cpp: six vtstack_push a
// glyph, no lanes) takes longer than AddText: docs/performance.md's "cached
// text layout" and "the plainest loop" rows. Each says what it saves; what
// each saved, measured by leaving it out, is in commit b8f4a2b.

// Four lanes of 32-bit two's-complement sums, one vertex (pos, then uv): a
// corner is one vector add and one store, not four of each.
using lanes = uint32_t __attribute__((vector_size(16)));

// The corners of g's box for the pen (pen[0], pen[1]): bottom left, bottom
// right, top right, top left. Screen rows and atlas rows run the same way,
// so the box's top edge takes the cell's first row.
struct quad {
    lanes corner[4];
};

// The two triangles, as corners of the quad.
constexpr int quad_order[6] = {0, 1, 2, 0, 2, 3};

// The record read as two runs of four fields, (u, v, w, h) and (h, a, x, y):
// two loads and two shuffles fill the lanes, not eight loads and inserts.
static_assert(offsetof(font_glyph, v) == offsetof(font_glyph, u) + 4 &&
                  offsetof(font_glyph, w) == offsetof(font_glyph, u) + 8 &&
                  offsetof(font_glyph, h) == offsetof(font_glyph, u) + 12 &&
                  offsetof(font_glyph, a) == offsetof(font_glyph, u) + 16 &&
                  offsetof(font_glyph, x) == offsetof(font_glyph, u) + 20 &&
                  offsetof(font_glyph, y) == offsetof(font_glyph, u) + 24,
              "quad_of reads the glyph record's fields u to y as they lie");

[[gnu::always_inline]] inline quad quad_of(const font_glyph *g, lanes pen)
{
    lanes uvwh, hoxy;
    memcpy(&uvwh, &g->u, sizeof uvwh);
    memcpy(&hoxy, &g->h, sizeof hoxy);
    const lanes tl = __builtin_shufflevector(hoxy, uvwh, 2, 3, 4, 5) + pen; // l, t, u0, v0
    const lanes wh = __builtin_shufflevector(uvwh, uvwh, 2, 3, 2, 3);
    return {{tl + (wh & lanes{0, ~0u, 0, ~0u}), tl + wh, tl + (wh & lanes{~0u, 0, ~0u, 0}), tl}};
}

// The six pushes as the stack makes them, growth included: taken when the
// stack lacks room for all six.
[[gnu::noinline]] void push_six(const font_glyph *g, lanes pen)
{
    const quad q = quad_of(g, pen);
    for (int i : quad_order) {
        v_text v;
        memcpy(&v, &q.corner[i], sizeof v);
        vtstack_push(&ren.font_stack, &v);
    }
}

// A glyph the run has just rasterised, or failed to: on_new_glyph with it.
// The record, or null with the pass failed as ren_layout_text fails.
[[gnu::noinline]] const font_glyph *new_glyph(const font_glyph *g,
                                              int (*on_new_glyph)(const font_glyph *))
{
    if (!g) {
        // Nothing of a failed pass may reach the next one's draw.
        vtstack_clear(&ren.font_stack);
        ren_errno = REN_FONT;
        return nullptr;
    }
    if (on_new_glyph(g) != 0) {
        vtstack_clear(&ren.font_stack);
        ren_errno = REN_TEXTURE;
        return nullptr;
    }
    return g;
}

} // namespace

// Never inlined nor specialised for a caller, so that every program that
// links the library runs this very code: with noinline alone GCC 12 gives
// each program clones of its own (".constprop", ".isra"). clang has no noipa.
#if defined(__clang__)
[[gnu::noinline]]
#else
[[gnu::noipa]]
#endif
int ren_layout_text(const char *str, int x, int y, int (*on_new_glyph)(const font_glyph *))
{
    const auto *s = (const uint8_t *)str;
    const uint8_t *const s_end = s + strlen(str) + 1; // the terminating zero ends the loop
    const uint32_t line_h = ren.font->glyph_max_h;
    lanes pen{(uint32_t)x, (uint32_t)y, 0, 0};
    // The stack's first element, its top, and the bound below which a top
    // leaves room for six more vertices, kept in registers and written back
    // before anything else may look at the stack (a new glyph's callback, a
    // growth, the end): a glyph then neither reads nor writes the record.
    v_text *items, *top, *six_fit;
    auto load = [&] {
        const int size = ren.font_stack.size;
        items = ren.font_stack.items;
        top = items + ren.font_stack.idx;
        six_fit = size >= 6 ? items + size - 5 : items;
    };
    auto store = [&] { ren.font_stack.idx = (int)(top - items); };
    load();
    font_run run = font_run_begin(ren.font);
    while (s < s_end) {
        ucs4_t cp = *s;
        // Printable ASCII takes one test, neither the decoder nor the control
        // test (docs/performance.md: "instructions per glyph, cached layout").
        if (cp - 0x20 < 0x5f) [[likely]] {
            s++;
        } else {
            if (cp < 0x80) {
                s++;
            } else {
                const int ret = u8_mbtouc(&cp, s, (size_t)(s_end - s));
                if (ret <= 0)
                    break;
                s += ret;
            }
            if (is_control(cp)) {
                if (cp == 0)
                    break;
                if (cp == '\n') {
                    pen[1] += line_h;
                    pen[0] = (uint32_t)x;
                } else if (cp == '\r') {
                    pen[0] = (uint32_t)x;
                }
                continue;
            }
        }
        int updated;
        const font_glyph *g = font_run_glyph(&run, cp, &updated);
        if (updated) [[unlikely]] { // g is null when the font gave none
            store();
            font_run_end(run); // on_new_glyph may run anything
            g = new_glyph(g, on_new_glyph);
            if (!g)
                return -1;
            load(); // on_new_glyph may have drawn and emptied the stack
            font_run_resume(&run);
        }
        if (top < six_fit) [[likely]] {
            const quad q = quad_of(g, pen);
            for (int i : quad_order)
                memcpy(top++, &q.corner[i], sizeof *top);
        } else {
            store();
            push_six(g, pen);
            load();
        }
        pen += lanes{g->x + g->a, 0, 0, 0}; // the box was placed at pen + offset
    }
    store();
    font_run_end(run);
    return 0;
}

int ren_prepare_text(const char *str)
{
    const int status = ren_layout_text(str, 0, 0, upload_font_texture);
    vtstack_clear(&ren.font_stack);
    return status;
}

int ren_render_text(const char *str, int x, int y, int w, int h, int size)
{
    (void)size; // the pixel height is fixed at start-up
    printf("rendering text: %s\n", str);
    ren.pass_drawn = false;
    if (ren_layout_text(str, x, y, update_font_texture) != 0)
        return -1;
    ren_set_scissor(x, y, w, h);
    ren_draw_font_stack();
    vtstack_clear(&ren.font_stack);
    return 0;
}
