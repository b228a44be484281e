// Benchmarks of the text pass against the libraries a user would pick
// instead, on a real GL context (run under Xvfb by bench.sh). Every figure
// uses DejaVu Sans Mono at a pixel height of 20: stb_truetype and ImGui
// scale the ascent-to-descent span to 20 px, FreeType and SDL_ttf the em.
#include <benchmark/benchmark.h>

#include <SDL2/SDL_ttf.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui/imgui.h>
#include <imgui/imgui_freetype.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <zlib.h>

// A second stb_image_write, private to this file, whose deflate step is
// zlib's at the same level 8 (stb's per-row filters stay): the candidate
// the program's own writer (stb's deflate) is measured against.
static unsigned char *zlib_compress(unsigned char *data, int len, int *out_len, int level)
{
    uLongf size = compressBound((uLong)len);
    auto *out = (unsigned char *)malloc(size);
    if (out && compress2(out, &size, data, (uLong)len, level) == Z_OK) {
        *out_len = (int)size;
        return out;
    }
    free(out);
    return nullptr;
}
#define STBIW_ZLIB_COMPRESS zlib_compress
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <stb/stb_truetype.h>
#include <unistr.h>

#include "ren_internal.h"
#include "run_dir.h"

namespace fs = std::filesystem;
using clk = std::chrono::steady_clock;

namespace {

const char *demo = "Ciao Mamma!\nprova: òçà°ù§|¬³¼$£ì";
SDL_Window *win;

// n printable ASCII glyphs, a line feed after every 80.
std::string ascii_text(int n)
{
    std::string s;
    for (int i = 0; i < n; i++) {
        s += (char)(33 + i % 94);
        if (i % 80 == 79)
            s += '\n';
    }
    return s;
}

int no_upload(const font_glyph *) { return 0; }

double seconds_since(clk::time_point t)
{
    return std::chrono::duration<double>(clk::now() - t).count();
}

// ---- 1. Cached text, CPU per glyph ----

void layout_ours(benchmark::State &state)
{
    const std::string s = ascii_text((int)state.range(0));
    ren_layout_text(s.c_str(), 0, 0, no_upload); // the stack has its room from here on
    vtstack_clear(&ren.font_stack);
    for (auto _ : state) {
        ren_layout_text(s.c_str(), 0, 0, no_upload);
        benchmark::DoNotOptimize(ren.font_stack.items);
        vtstack_clear(&ren.font_stack);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(layout_ours)->Arg(1000)->Arg(100000);

ImFont *imgui_font;

void layout_imgui(benchmark::State &state)
{
    const std::string s = ascii_text((int)state.range(0));
    ImDrawList dl(ImGui::GetDrawListSharedData());
    for (auto _ : state) {
        dl._ResetForNewFrame();
        dl.PushClipRect(ImVec2(-1e9f, -1e9f), ImVec2(1e9f, 1e9f)); // nothing culled
        dl.PushTextureID(ImGui::GetIO().Fonts->TexID);
        dl.AddText(imgui_font, 20.0f, ImVec2(0, 0), 0xffffffff, s.data(), s.data() + s.size());
        benchmark::DoNotOptimize(dl.VtxBuffer.Data);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(layout_imgui)->Arg(1000)->Arg(100000);

// The whole pass on the context: CPU time of the call, the GPU's work
// finished outside the timed region.
void render_ours(benchmark::State &state)
{
    const std::string s = ascii_text((int)state.range(0));
    ren_render_text(s.c_str(), 0, 0, 100, 100, 12);
    glFinish();
    for (auto _ : state) {
        auto t = clk::now();
        ren_render_text(s.c_str(), 0, 0, 100, 100, 12);
        state.SetIterationTime(seconds_since(t));
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(render_ours)->Arg(1000)->Arg(100000)->UseManualTime();

void render_imgui(benchmark::State &state)
{
    const std::string s = ascii_text((int)state.range(0));
    ImDrawList dl(ImGui::GetDrawListSharedData());
    GLuint buffers[2];
    glGenBuffers(2, buffers);
    for (auto _ : state) {
        auto t = clk::now();
        dl._ResetForNewFrame();
        dl.PushClipRect(ImVec2(-1e9f, -1e9f), ImVec2(1e9f, 1e9f));
        dl.PushTextureID(ImGui::GetIO().Fonts->TexID);
        dl.AddText(imgui_font, 20.0f, ImVec2(0, 0), 0xffffffff, s.data(), s.data() + s.size());
        glUseProgram(ren.font_prog);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        glBufferData(GL_ARRAY_BUFFER, dl.VtxBuffer.Size * sizeof(ImDrawVert), dl.VtxBuffer.Data,
                     GL_DYNAMIC_DRAW);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, dl.IdxBuffer.Size * sizeof(ImDrawIdx),
                     dl.IdxBuffer.Data, GL_DYNAMIC_DRAW);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                              (void *)offsetof(ImDrawVert, pos));
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                              (void *)offsetof(ImDrawVert, uv));
        glDrawElements(GL_TRIANGLES, dl.IdxBuffer.Size,
                       sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT, nullptr);
        glDisableVertexAttribArray(0);
        glDisableVertexAttribArray(1);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        glUseProgram(0);
        state.SetIterationTime(seconds_since(t));
        glFinish();
    }
    glDeleteBuffers(2, buffers);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(render_imgui)->Arg(1000)->Arg(100000)->UseManualTime();

// Where the pass's time goes, one part at a time on the 100,000-glyph text.
void part_decode(benchmark::State &state)
{
    const std::string s = ascii_text(100000);
    for (auto _ : state) {
        const auto *p = (const uint8_t *)s.c_str();
        size_t n = s.size() + 1, off = 0;
        ucs4_t cp, sum = 0;
        while (off < n) {
            off += (size_t)u8_mbtouc(&cp, p + off, n - off);
            sum += cp;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(part_decode);

void part_search(benchmark::State &state)
{
    const std::string s = ascii_text(100000);
    for (auto _ : state) {
        for (char c : s)
            benchmark::DoNotOptimize(font_get_glyph_texture(ren.font, (unsigned char)c, nullptr));
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(part_search);

void part_push(benchmark::State &state)
{
    v_text v{{{1}, {2}}, {{3}, {4}}};
    for (int i = 0; i < 600000; i++)
        vtstack_push(&ren.font_stack, &v);
    vtstack_clear(&ren.font_stack);
    for (auto _ : state) {
        for (int i = 0; i < 600000; i++)
            vtstack_push(&ren.font_stack, &v);
        vtstack_clear(&ren.font_stack);
    }
    state.SetItemsProcessed(state.iterations() * 100000); // six pushes a glyph
}
BENCHMARK(part_push);

void part_print(benchmark::State &state)
{
    const std::string s = ascii_text(100000);
    for (auto _ : state)
        printf("rendering text: %s\n", s.c_str());
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(part_print);

// ---- 2. The demo string per redraw ----

// The demo's glyphs cached again, should earlier benchmarks have evicted them.
void warm() { ren_render_text(demo, 0, 0, 100, 100, 12); }

void demo_ours(benchmark::State &state)
{
    warm();
    for (auto _ : state) {
        auto t = clk::now();
        ren_render_text(demo, 0, 0, 100, 100, 12);
        state.SetIterationTime(seconds_since(t));
        glFinish();
    }
}
BENCHMARK(demo_ours)->UseManualTime();

// The pass's own CPU work on the demo string, without the GL calls.
void demo_layout_ours(benchmark::State &state)
{
    for (auto _ : state) {
        ren_layout_text(demo, 0, 0, no_upload);
        benchmark::DoNotOptimize(ren.font_stack.items);
        vtstack_clear(&ren.font_stack);
    }
}
BENCHMARK(demo_layout_ours);

TTF_Font *ttf;

// SDL_ttf renders each line to a surface, uploaded as a texture.
void demo_sdl_ttf(benchmark::State &state)
{
    GLuint tex;
    glGenTextures(1, &tex);
    const bool wrapped = state.range(0);
    for (auto _ : state) {
        auto t = clk::now();
        auto upload = [&](SDL_Surface *surf) {
            glBindTexture(GL_TEXTURE_2D, tex);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, surf->pitch / 4);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, surf->w, surf->h, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                         surf->pixels);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            SDL_FreeSurface(surf);
        };
        if (wrapped) {
            upload(TTF_RenderUTF8_Blended_Wrapped(ttf, demo, {230, 230, 230, 255}, 0));
        } else {
            upload(TTF_RenderUTF8_Blended(ttf, "Ciao Mamma!", {230, 230, 230, 255}));
            upload(TTF_RenderUTF8_Blended(ttf, "prova: òçà°ù§|¬³¼$£ì", {230, 230, 230, 255}));
        }
        glBindTexture(GL_TEXTURE_RECTANGLE, ren.font_texture); // the renderer's binding
        state.SetIterationTime(seconds_since(t));
        glFinish();
    }
    glDeleteTextures(1, &tex);
}
BENCHMARK(demo_sdl_ttf)->Arg(0)->Arg(1)->UseManualTime();

// ---- The PNG write of a glyph miss, on the atlas as the demo leaves it
// (the misses below fill it; the same two run again on the full atlas) ----

void miss_png(benchmark::State &state)
{
    for (auto _ : state)
        font_dump(ren.font, "./atlas.png");
}
BENCHMARK(miss_png)->Unit(benchmark::kMillisecond); // the atlas as the demo leaves it

// The same image through zlib's deflate.
void miss_png_zlib(benchmark::State &state)
{
    const font_atlas *f = ren.font;
    for (auto _ : state)
        stbi_write_png("./atlas_stb.png", (int)f->width, (int)f->height, 1, f->atlas,
                       (int)f->width);
}
BENCHMARK(miss_png_zlib)->Unit(benchmark::kMillisecond);

// ---- 3. A glyph miss ----

// Code points of the font beyond Latin-1, many more than the cache holds in
// one epoch: cycled through, every request is a miss.
std::vector<unsigned int> miss_pool()
{
    std::vector<unsigned int> pool;
    stbtt_fontinfo info;
    std::vector<unsigned char> bytes(ren.font->file, ren.font->file + ren.font->file_size);
    stbtt_InitFont(&info, bytes.data(), 0);
    for (unsigned int cp = 0x100; cp < 0x3000 && pool.size() < 2000; cp++)
        if (stbtt_FindGlyphIndex(&info, (int)cp))
            pool.push_back(cp);
    return pool;
}

void miss_ours(benchmark::State &state)
{
    static const std::vector<unsigned int> pool = miss_pool();
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            font_get_glyph_texture(ren.font, pool[i++ % pool.size()], nullptr));
}
BENCHMARK(miss_ours);

FT_Library ft;
FT_Face face;

void miss_freetype(benchmark::State &state)
{
    static const std::vector<unsigned int> pool = miss_pool();
    const FT_Int32 flags = FT_LOAD_RENDER | (state.range(0) ? 0 : FT_LOAD_NO_HINTING);
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(FT_Load_Char(face, pool[i++ % pool.size()], flags));
}
BENCHMARK(miss_freetype)->Arg(1)->Arg(0); // hinted, unhinted

void miss_upload(benchmark::State &state)
{
    const font_atlas *f = ren.font;
    for (auto _ : state) {
        auto t = clk::now();
        glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, f->width, f->height, GL_RED,
                        GL_UNSIGNED_BYTE, f->atlas);
        glFinish();
        state.SetIterationTime(seconds_since(t));
    }
}
BENCHMARK(miss_upload)->UseManualTime();

BENCHMARK(miss_png)->Name("png_full_atlas")->Unit(benchmark::kMillisecond);
BENCHMARK(miss_png_zlib)->Name("png_zlib_full_atlas")->Unit(benchmark::kMillisecond);

// ---- 6. Redraw frame time: pass and swap, GPU work finished ----

void frame_ours(benchmark::State &state)
{
    warm();
    for (auto _ : state) {
        ren_render_text(demo, 0, 0, 100, 100, 12);
        SDL_GL_SwapWindow(win);
        glFinish();
    }
}
BENCHMARK(frame_ours)->UseRealTime();

// The same 186 vertices from a buffer filled once, with the same program.
void frame_minimal(benchmark::State &state)
{
    warm();
    ren_layout_text(demo, 0, 0, no_upload);
    GLuint vbo;
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, ren.font_stack.idx * 16, ren.font_stack.items, GL_STATIC_DRAW);
    const GLsizei count = ren.font_stack.idx;
    vtstack_clear(&ren.font_stack);
    glUseProgram(ren.font_prog);
    glUniform2i(ren.viewsize_loc, ren.width, ren.height);
    glUniform2i(ren.texturesize_loc, ren.font->width, ren.font->height);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(0, 2, GL_INT, GL_FALSE, 16, (void *)0);
    glVertexAttribPointer(1, 2, GL_INT, GL_FALSE, 16, (void *)8);
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT);
        glDrawArrays(GL_TRIANGLES, 0, count);
        SDL_GL_SwapWindow(win);
        glFinish();
    }
    glDisableVertexAttribArray(0);
    glDisableVertexAttribArray(1);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glUseProgram(0);
    glDeleteBuffers(1, &vbo);
}
BENCHMARK(frame_minimal)->UseRealTime();

} // namespace

// ---- 5. Allocations in a redraw of cached text ----
// ---- and the program's own memory: the bytes its code holds allocated ----

#include "alloc_hooks.h"

namespace {
long own_after_start; // bytes the program's code holds after its first frame
} // namespace

namespace {
void redraw_allocations(benchmark::State &state)
{
    warm();
    for (auto _ : state) {
        alloc_hooks::ours = alloc_hooks::total = 0;
        alloc_hooks::counting = true;
        for (int i = 0; i < 1000; i++)
            ren_render_text(demo, 0, 0, 100, 100, 12);
        alloc_hooks::counting = false;
    }
    state.counters["ours"] = (double)alloc_hooks::ours;
    state.counters["driver"] = (double)(alloc_hooks::total - alloc_hooks::ours);
}
BENCHMARK(redraw_allocations)->Iterations(1)->Unit(benchmark::kMillisecond);

// The program's own heap: its peak through start-up and the demo's first
// pass, and what it holds afterwards.
void own_memory(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(alloc_hooks::peak);
    state.counters["peak_kib"] = (double)alloc_hooks::peak / 1024;
    state.counters["held_kib"] = (double)own_after_start / 1024;
}
BENCHMARK(own_memory)->Iterations(1);

fs::path dir; // removed at the end

// The renderer runs in a directory of its own with its files, like the program.
bool start(const char *run_dir)
{
    dir = make_run_dir("bench_text", run_dir);
    fs::current_path(dir);
    SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    win = SDL_CreateWindow("bench", 0, 0, 500, 500, SDL_WINDOW_OPENGL);
    alloc_hooks::tracking = true; // the program's own allocations, to its first frame
    if (ren_init(win) != 0) {
        fprintf(stderr, "renderer init error: %s\n", ren_strerror());
        return false;
    }
    ren_render_text(demo, 0, 0, 100, 100, 12); // the demo's glyphs cached
    own_after_start = alloc_hooks::held;
    alloc_hooks::tracking = false;

    ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    // ImGui's FreeType builder: its stb_truetype builder would call the
    // program's stb_truetype, compiled without stb_rect_pack. Either builder
    // scales the ascent-to-descent span to 20 px.
    io.Fonts->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    imgui_font = io.Fonts->AddFontFromFileTTF("monospace.ttf", 20.0f);
    unsigned char *px;
    int w, h;
    io.Fonts->GetTexDataAsAlpha8(&px, &w, &h);
    io.DisplaySize = ImVec2(500, 500);
    io.DeltaTime = 1.0f / 60;
    ImGui::NewFrame();

    TTF_Init();
    ttf = TTF_OpenFont("monospace.ttf", 20);
    FT_Init_FreeType(&ft);
    FT_New_Face(ft, "monospace.ttf", 0, &face);
    FT_Set_Pixel_Sizes(face, 0, 20);
    return ttf && face && imgui_font;
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // The pass prints every string: to /dev/null, the reports to the file
    // that --benchmark_out names.
    if (!freopen("/dev/null", "w", stdout))
        return 1;
    if (!start(RUN_DIR))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(dir);
    return 0;
}
