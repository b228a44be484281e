// The text pass: lays a string out into six vertices per glyph, adding new
// glyphs to the atlas on the way, and draws the lot.
#include <cstdio>
#include <cstring>
#include <unistr.h>

#include "ren_internal.h"
#include "ren_stack.h"

namespace {

void ren_draw_font_stack()
{
    const GLsizei count = ren.font_stack.idx;
    GLCALL(glUseProgram(ren.font_prog));
    GLCALL(glBindBuffer(GL_ARRAY_BUFFER, ren.font_buffer));
    GLCALL(glViewport(0, 0, ren.width, ren.height));
    GLCALL(glScissor(0, 0, ren.width, ren.height));
    // Once per pass: a draw in mid-pass has already cleared the window.
    if (!ren.pass_drawn)
        GLCALL(glClear(GL_COLOR_BUFFER_BIT));
    ren.pass_drawn = true;
    GLCALL(glUniform2i(ren.viewsize_loc, ren.width, ren.height));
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
// not empty.
bool samples_cell(const vtstack &s, uint32_t u, uint32_t v)
{
    for (int i = 0; i + 5 < s.idx; i += 6) {
        const vec2_i tl = s.items[i + 5].uv, br = s.items[i + 1].uv;
        if ((uint32_t)tl.u == u && (uint32_t)tl.v == v && br.u != tl.u && br.v != tl.v)
            return true;
    }
    return false;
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
    const font_atlas *f = ren.font;
    GLCALL(glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, f->width, f->height, GL_RED,
                           GL_UNSIGNED_BYTE, f->atlas));
    font_dump(f, "./atlas.png");
    return 0;
}

bool is_control(ucs4_t cp) { return cp < 0x20 || cp == 0x7f; }

// Two triangles over the glyph's box; screen rows and atlas rows run the
// same way, so the box's top edge takes the cell's first row.
void push_glyph(int32_t gx, int32_t gy, const font_glyph &g)
{
    const int32_t l = (int32_t)((uint32_t)gx + g.x), r = (int32_t)((uint32_t)l + g.w);
    const int32_t t = (int32_t)((uint32_t)gy + g.y), b = (int32_t)((uint32_t)t + g.h);
    const int32_t u0 = (int32_t)g.u, u1 = (int32_t)(g.u + g.w);
    const int32_t v0 = (int32_t)g.v, v1 = (int32_t)(g.v + g.h);
    v_text bottom_left{{{l}, {b}}, {{u0}, {v1}}}, bottom_right{{{r}, {b}}, {{u1}, {v1}}};
    v_text top_right{{{r}, {t}}, {{u1}, {v0}}}, top_left{{{l}, {t}}, {{u0}, {v0}}};
    // Pushed onto a copy of the stack record, put back after: the vertex
    // stores then cannot alias the record, which stays in registers.
    vtstack s = ren.font_stack;
    vtstack_push(&s, &bottom_left);
    vtstack_push(&s, &bottom_right);
    vtstack_push(&s, &top_right);
    vtstack_push(&s, &bottom_left);
    vtstack_push(&s, &top_right);
    vtstack_push(&s, &top_left);
    ren.font_stack = s;
}

} // namespace

int ren_layout_text(const char *str, int x, int y, int (*on_new_glyph)(const font_glyph *))
{
    int32_t gx = x, gy = y;
    const auto *s = (const uint8_t *)str;
    const size_t n = strlen(str) + 1; // the terminating zero ends the loop
    for (size_t off = 0; off < n;) {
        ucs4_t cp;
        int ret = u8_mbtouc(&cp, s + off, n - off);
        if (ret <= 0 || cp == 0)
            break;
        if (!is_control(cp)) {
            int updated = 0;
            const font_glyph *found = font_get_glyph_texture(ren.font, cp, &updated);
            if (!found) {
                // Nothing of a failed pass may reach the next one's draw.
                vtstack_clear(&ren.font_stack);
                ren_errno = REN_FONT;
                return -1;
            }
            if (updated && on_new_glyph(found) != 0) {
                vtstack_clear(&ren.font_stack);
                ren_errno = REN_TEXTURE;
                return -1;
            }
            const font_glyph g = *found;
            push_glyph(gx, gy, g);
            // The pen moves by offset plus advance, the box having been
            // placed at pen + offset.
            gx = (int32_t)((uint32_t)gx + g.x + g.a);
        }
        if (cp == '\n') {
            gy = (int32_t)((uint32_t)gy + ren.font->glyph_max_h);
            gx = x;
        } else if (cp == '\r') {
            gx = x;
        }
        off += (size_t)ret;
    }
    return 0;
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
