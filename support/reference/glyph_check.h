// Whether every glyph a text pass drew shows its own pixels: each draw's
// vertices are captured as the renderer draws them, and each quad's box on
// the screen is compared with stb_truetype's own rasterisation of its code
// point, composited over the grey as the blend stage does, whatever the atlas
// holds by then; the atlas uploads are counted too. Include it in one source
// file of an executable: it defines glDrawArrays and glTexSubImage2D there,
// which take precedence over libGL's.
#pragma once

#include <GL/glew.h>
#include <algorithm>
#include <cmath>
#include <dlfcn.h>
#include <stb/stb_truetype.h>
#include <string>
#include <unistr.h>
#include <vector>

#include "font.h"
#include "gl/gl_fixture.h"
#include "reference/text_reference.h"
#include "ren.h"

inline int draws;                 // glDrawArrays calls
inline std::vector<v_text> drawn; // the vertices of every draw, in order
inline int uploads;               // glTexSubImage2D calls: the atlas's uploads

extern "C" void glTexSubImage2D(GLenum target, GLint level, GLint x, GLint y, GLsizei w, GLsizei h,
                                GLenum format, GLenum type, const void *pixels)
{
    using fn =
        void (*)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void *);
    static fn real = (fn)dlsym(RTLD_NEXT, "glTexSubImage2D");
    uploads++;
    real(target, level, x, y, w, h, format, type, pixels);
}

// Each one's vertices are read back from the bound buffer.
extern "C" void glDrawArrays(GLenum mode, GLint first, GLsizei count)
{
    using fn = void (*)(GLenum, GLint, GLsizei);
    static fn real = (fn)dlsym(RTLD_NEXT, "glDrawArrays");
    draws++;
    size_t at = drawn.size();
    drawn.resize(at + (size_t)count);
    if (count > 0)
        glGetBufferSubData(GL_ARRAY_BUFFER, (GLintptr)first * 16, (GLsizeiptr)count * 16,
                           &drawn[at]);
    real(mode, first, count);
}

// Each glyph's own pixels, as stb_truetype rasterises it into a cell of the
// atlas's size.
struct own_glyphs {
    stbtt_fontinfo info{};
    float scale = 0;
    int cw = 0, ch = 0;

    explicit own_glyphs(const font_atlas *a) : cw((int)a->glyph_max_w), ch((int)a->glyph_max_h)
    {
        stbtt_InitFont(&info, (const unsigned char *)a->file, 0);
        scale = stbtt_ScaleForPixelHeight(&info, (float)a->size);
    }
    std::vector<uint8_t> cell(ucs4_t cp) const
    {
        std::vector<uint8_t> out((size_t)cw * ch, 0);
        stbtt_MakeGlyphBitmapSubpixel(&info, out.data(), cw, ch, cw, scale, scale, 0, 0,
                                      stbtt_FindGlyphIndex(&info, (int)cp));
        return out;
    }
    // Drawn with pixels of its own: in the font, with a box that has ink.
    bool visible(ucs4_t cp) const
    {
        int idx = stbtt_FindGlyphIndex(&info, (int)cp), x0, y0, x1, y1;
        if (idx == 0)
            return false;
        stbtt_GetGlyphBitmapBoxSubpixel(&info, idx, scale, scale, 0, 0, &x0, &y0, &x1, &y1);
        const std::vector<uint8_t> c = cell(cp);
        return x1 > x0 && y1 > y0 && std::any_of(c.begin(), c.end(), [](uint8_t v) { return v; });
    }
};

// The code points of s that the text pass draws, in order: all but controls.
inline std::vector<ucs4_t> drawn_code_points(const std::string &s)
{
    std::vector<ucs4_t> cps;
    for_each_code_point(s.c_str(), [&](ucs4_t cp) {
        if (draws_glyph(cp))
            cps.push_back(cp);
    });
    return cps;
}

// The number of the quads in vertices (six each, one per code point of cps)
// whose box in got differs from the code point's own pixels composited over
// grey in draw order; every glyph counts as wrong when the counts disagree.
inline int count_drawn_wrong(const std::vector<ucs4_t> &cps, const std::vector<v_text> &vertices,
                             const frame &got, int grey, const font_atlas *atlas)
{
    if (vertices.size() != cps.size() * 6)
        return (int)cps.size();
    const own_glyphs own(atlas);
    const int width = got.width, height = got.height;
    frame want{width, height, std::vector<uint8_t>((size_t)width * height * 3, (uint8_t)grey)};
    // Blending rounds once per glyph that covers a pixel: where boxes
    // overlap, the window may differ from this by one per layer.
    std::vector<int> layers((size_t)width * height, 0);
    struct box {
        int x, y, w, h;
    };
    std::vector<box> boxes;
    for (size_t i = 0; i < cps.size(); i++) {
        // The sixth vertex is the box's top-left corner, the second its
        // bottom-right.
        const vec2_i tl = vertices[6 * i + 5].pos, br = vertices[6 * i + 1].pos;
        const box b{tl.x, tl.y, br.x - tl.x, br.y - tl.y};
        boxes.push_back(b);
        const std::vector<uint8_t> c = own.cell(cps[i]);
        for (int r = 0; r < std::min(b.h, own.ch); r++)
            for (int k = 0; k < std::min(b.w, own.cw); k++) {
                int px = b.x + k, py = b.y + r;
                if (px < 0 || py < 0 || px >= width || py >= height)
                    continue;
                const uint8_t coverage = c[(size_t)r * own.cw + k];
                layers[(size_t)py * width + px] += coverage > 0;
                uint8_t *d = &want.rgb[((size_t)py * width + px) * 3];
                d[0] = d[1] = d[2] = composite(coverage, d[0]);
            }
    }
    int wrong = 0;
    for (const box &b : boxes) {
        bool bad = false;
        for (int y = std::max(b.y, 0); y < std::min(b.y + b.h, height) && !bad; y++)
            for (int x = std::max(b.x, 0); x < std::min(b.x + b.w, width) && !bad; x++)
                bad = std::abs(want.at(x, y)[0] - got.at(x, y)[0]) >
                      std::max(1, layers[(size_t)y * width + x]);
        wrong += bad;
    }
    return wrong;
}
