// The text pass's behaviour written plainly, for the tests, the fuzzer and
// the sweeps to hold the renderer to: the demo's string, which code points
// draw a glyph, where the plain layout puts each glyph, and how the fragment
// stage composites a glyph's coverage over what lies below it.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <unistr.h>

#include "font.h"

// The string the demo draws.
inline const char *const demo_text = "Ciao Mamma!\nprova: òçà°ù§|¬³¼$£ì";

// All but the control characters draw a glyph.
inline bool draws_glyph(ucs4_t cp) { return cp >= 0x20 && cp != 0x7f; }

// Calls each(cp) for every code point of str, as u8_mbtouc decodes it (a
// bad sequence as U+FFFD), up to its end.
template <class Each> void for_each_code_point(const char *str, Each each)
{
    const auto *s = (const uint8_t *)str;
    const size_t n = strlen(str) + 1;
    for (size_t off = 0; off < n;) {
        ucs4_t cp;
        const int ret = u8_mbtouc(&cp, s + off, n - off);
        if (ret <= 0 || cp == 0)
            return;
        each(cp);
        off += (size_t)ret;
    }
}

// The plain layout: the pen starts at (x, y); each code point that draws a
// glyph is asked of glyph(cp), and placed by place(g, left, top) at the pen
// moved by the glyph's offset, the pen then moving on by offset plus
// advance; a line feed moves the pen down by line_height and back to x, a
// carriage return back to x. Positions wrap at 32 bits, as the pass's do.
// -1 when glyph gives none (the rest is then not laid out), else 0.
template <class Glyph, class Place>
int plain_layout(const char *str, int x, int y, uint32_t line_height, Glyph glyph, Place place)
{
    int32_t gx = x, gy = y;
    bool failed = false;
    for_each_code_point(str, [&](ucs4_t cp) {
        if (failed)
            return;
        if (draws_glyph(cp)) {
            const font_glyph *found = glyph(cp);
            if (!found) {
                failed = true;
                return;
            }
            const font_glyph g = *found;
            place(g, (int32_t)((uint32_t)gx + g.x), (int32_t)((uint32_t)gy + g.y));
            gx = (int32_t)((uint32_t)gx + g.x + g.a);
        }
        if (cp == '\n') {
            gy = (int32_t)((uint32_t)gy + line_height);
            gx = x;
        } else if (cp == '\r') {
            gx = x;
        }
    });
    return failed ? -1 : 0;
}

// The fragment stage's compositing: the text's light grey (0.9) over the
// value below, with the atlas coverage as alpha, rounded as the frame
// stores it.
inline uint8_t composite(uint8_t coverage, uint8_t below)
{
    const float alpha = coverage / 255.0f;
    return (uint8_t)std::lround((0.9f * alpha + below / 255.0f * (1 - alpha)) * 255);
}
