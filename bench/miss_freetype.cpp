// A glyph miss (rasterising a glyph the cache lacks and inserting it)
// against FreeType's FT_Load_Char rendering the same glyph, hinted and not;
// then the whole-atlas upload that follows every miss.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <stb/stb_truetype.h>
#include <vector>

#include "text_bench.h"

namespace {

FT_Library ft;
FT_Face face;

// Code points of the font beyond Latin-1, many more than the cache holds in
// one epoch: cycled through, every request is a miss.
const std::vector<unsigned int> &miss_pool()
{
    static std::vector<unsigned int> pool;
    if (pool.empty()) {
        stbtt_fontinfo info{};
        std::vector<unsigned char> bytes(ren.font->file, ren.font->file + ren.font->file_size);
        stbtt_InitFont(&info, bytes.data(), 0);
        for (unsigned int cp = 0x100; cp < 0x3000 && pool.size() < 2000; cp++)
            if (stbtt_FindGlyphIndex(&info, (int)cp))
                pool.push_back(cp);
    }
    return pool;
}

rounds_side miss_ours()
{
    return [](int reps) {
        static size_t next;
        const auto &pool = miss_pool();
        auto t = rounds_clock::now();
        for (int i = 0; i < reps; i++)
            benchmark::DoNotOptimize(
                font_get_glyph_texture(ren.font, pool[next++ % pool.size()], nullptr));
        return rounds_seconds_since(t);
    };
}

rounds_side miss_freetype(bool hinted)
{
    return [hinted](int reps) {
        static size_t next;
        const auto &pool = miss_pool();
        const FT_Int32 flags = FT_LOAD_RENDER | (hinted ? 0 : FT_LOAD_NO_HINTING);
        auto t = rounds_clock::now();
        for (int i = 0; i < reps; i++)
            benchmark::DoNotOptimize(FT_Load_Char(face, pool[next++ % pool.size()], flags));
        return rounds_seconds_since(t);
    };
}

// The whole atlas uploaded again, the GPU's work finished inside the timed
// part: what every miss costs on top of its rasterising.
rounds_side upload()
{
    return [](int reps) {
        const font_atlas *f = ren.font;
        auto t = rounds_clock::now();
        for (int i = 0; i < reps; i++) {
            glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, f->width, f->height, GL_RED,
                            GL_UNSIGNED_BYTE, f->atlas);
            glFinish();
        }
        return rounds_seconds_since(t);
    };
}

} // namespace

void bench_miss_freetype()
{
    FT_Init_FreeType(&ft);
    if (FT_New_Face(ft, "monospace.ttf", 0, &face) != 0)
        abort();
    FT_Set_Pixel_Sizes(face, 0, 20);
    bench_alone("miss_upload", 1, upload(), 15, 0.05);
    bench_pair("miss_hinted", 1, miss_ours(), miss_freetype(true));
    bench_pair("miss_unhinted", 1, miss_ours(), miss_freetype(false));
}
