// Benchmarks of the text pass against the libraries a user would pick
// instead, on a real GL context (run under Xvfb by bench.sh). Every figure
// uses DejaVu Sans Mono at a pixel height of 20: stb_truetype and ImGui
// scale the ascent-to-descent span to 20 px, FreeType and SDL_ttf the em.
#include <benchmark/benchmark.h>

#include <SDL2/SDL_ttf.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <fstream>
#include <functional>
#include <imgui/imgui.h>
#include <imgui/imgui_freetype.h>
#include <memory>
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

// ---- Figures with a peer: alternating rounds ----
// A shared machine's load comes and goes: a figure taken for ours and then
// for the peer would see different loads. Each round times ours and the
// peer one after the other (the order swapped every round), and the ratio
// reported is the median of the rounds' own ratios, with the lowest and the
// highest.

// Runs its job reps times; returns the seconds of the timed part.
using side = std::function<double(int reps)>;

FILE *rounds_out = stderr;
std::string only; // --pairs=TEXT: only the figures whose names hold TEXT

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Repetitions that make one round of f last about target seconds, counted
// after one untimed run: a first run grows the buffers and faults their pages
// in, and timed alone it would make every round a single cold run.
int calibrate(const side &f, double target)
{
    f(1);
    int reps = 1;
    for (;;) {
        const double t = f(reps);
        if (t >= target / 4 || reps >= 1 << 22)
            return std::max(1, (int)(reps * target / std::max(t, 1e-9)));
        reps *= 4;
    }
}

// One line: name, then ours and the peer in ns per item (medians), then the
// ratio's median, lowest and highest round, and the number of rounds.
void pair(const char *name, double items, const side &ours, const side &peer, int rounds = 31,
          double target = 0.01)
{
    if (std::string(name).find(only) == std::string::npos)
        return;
    const int ro = calibrate(ours, target), rp = calibrate(peer, target);
    std::vector<double> o, p, r;
    for (int i = 0; i < rounds; i++) {
        double to, tp;
        if (i % 2 == 0) {
            to = ours(ro);
            tp = peer(rp);
        } else {
            tp = peer(rp);
            to = ours(ro);
        }
        o.push_back(to / ro / items * 1e9);
        p.push_back(tp / rp / items * 1e9);
        r.push_back(o.back() / p.back());
    }
    fprintf(rounds_out, "%s %.6g %.6g %.6g %.6g %.6g %d\n", name, median(o), median(p), median(r),
            *std::min_element(r.begin(), r.end()), *std::max_element(r.begin(), r.end()), rounds);
    fflush(rounds_out);
}

// ---- Cached text, CPU per glyph ----

// The layout as the pass calls it (ren_layout_text is compiled once, the
// same in every program that links the library).
side layout_ours(const std::string &s)
{
    return [&s](int reps) {
        auto t = clk::now();
        for (int i = 0; i < reps; i++) {
            ren_layout_text(s.c_str(), 0, 0, no_upload);
            benchmark::DoNotOptimize(ren.font_stack.items);
            vtstack_clear(&ren.font_stack);
        }
        return seconds_since(t);
    };
}

ImFont *imgui_font;

side layout_imgui(const std::string &s)
{
    auto dl = std::make_shared<ImDrawList>(ImGui::GetDrawListSharedData());
    return [&s, dl](int reps) {
        auto t = clk::now();
        for (int i = 0; i < reps; i++) {
            dl->_ResetForNewFrame();
            dl->PushClipRect(ImVec2(-1e9f, -1e9f), ImVec2(1e9f, 1e9f)); // nothing culled
            dl->PushTextureID(ImGui::GetIO().Fonts->TexID);
            dl->AddText(imgui_font, 20.0f, ImVec2(0, 0), 0xffffffff, s.data(), s.data() + s.size());
            benchmark::DoNotOptimize(dl->VtxBuffer.Data);
        }
        return seconds_since(t);
    };
}

// A job on the context run reps times: the CPU time of its calls, the GPU's
// work finished after each run, outside the timed part.
side gl_timed(std::function<void()> job)
{
    return [job = std::move(job)](int reps) {
        double sum = 0;
        for (int i = 0; i < reps; i++) {
            auto t = clk::now();
            job();
            sum += seconds_since(t);
            glFinish();
        }
        return sum;
    };
}

// The whole pass on the context.
side render_ours(const std::string &s)
{
    return gl_timed([&s] { ren_render_text(s.c_str(), 0, 0, 100, 100, 12); });
}

side render_imgui(const std::string &s)
{
    auto dl = std::make_shared<ImDrawList>(ImGui::GetDrawListSharedData());
    static GLuint buffers[2];
    if (!buffers[0])
        glGenBuffers(2, buffers);
    return gl_timed([&s, dl] {
        dl->_ResetForNewFrame();
        dl->PushClipRect(ImVec2(-1e9f, -1e9f), ImVec2(1e9f, 1e9f));
        dl->PushTextureID(ImGui::GetIO().Fonts->TexID);
        dl->AddText(imgui_font, 20.0f, ImVec2(0, 0), 0xffffffff, s.data(), s.data() + s.size());
        glUseProgram(ren.font_prog);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        glBufferData(GL_ARRAY_BUFFER, dl->VtxBuffer.Size * sizeof(ImDrawVert), dl->VtxBuffer.Data,
                     GL_DYNAMIC_DRAW);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, dl->IdxBuffer.Size * sizeof(ImDrawIdx),
                     dl->IdxBuffer.Data, GL_DYNAMIC_DRAW);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                              (void *)offsetof(ImDrawVert, pos));
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                              (void *)offsetof(ImDrawVert, uv));
        glDrawElements(GL_TRIANGLES, dl->IdxBuffer.Size,
                       sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT, nullptr);
        glDisableVertexAttribArray(0);
        glDisableVertexAttribArray(1);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        glUseProgram(0);
    });
}

// ---- Where the pass's time goes, one part at a time on 100,000 glyphs ----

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

// ---- The demo string per redraw ----

// The demo's glyphs cached again, should earlier figures have evicted them.
void warm() { ren_render_text(demo, 0, 0, 100, 100, 12); }

side demo_ours()
{
    return gl_timed([] { ren_render_text(demo, 0, 0, 100, 100, 12); });
}

// The demo's redraw as the program makes it, its two lines flushed at once
// (one write a redraw, so that a signal loses none) after the frame, as the
// program flushes after the swap; or left to the stream's buffer (one write
// every 4 KiB), as the peer. The stream goes to a regular file for both (see
// demo_flush_pair); the GPU's work is finished outside the timed parts.
side demo_printed(bool flush)
{
    return [flush](int reps) {
        double sum = 0;
        for (int i = 0; i < reps; i++) {
            auto t = clk::now();
            ren_render_text(demo, 0, 0, 100, 100, 12);
            sum += seconds_since(t);
            glFinish();
            t = clk::now();
            if (flush)
                fflush(stdout);
            sum += seconds_since(t);
        }
        return sum;
    };
}

// The pass's own CPU work on the demo string, without the GL calls.
side demo_layout_ours()
{
    return [](int reps) {
        auto t = clk::now();
        for (int i = 0; i < reps; i++) {
            ren_layout_text(demo, 0, 0, no_upload);
            benchmark::DoNotOptimize(ren.font_stack.items);
            vtstack_clear(&ren.font_stack);
        }
        return seconds_since(t);
    };
}

TTF_Font *ttf;

// SDL_ttf's way to the same window: each line rendered to a surface,
// uploaded as a texture and drawn as one quad with the renderer's blending,
// after the same clear that the text pass makes.
struct ttf_gl {
    GLuint prog, buffer, tex;
    GLint viewsize;
};

ttf_gl ttf_gl_make()
{
    static const char *vs = "#version 330\n"
                            "layout(location = 0) in vec2 position;\n"
                            "layout(location = 1) in vec2 texel;\n"
                            "uniform ivec2 viewsize;\n"
                            "out vec2 t;\n"
                            "void main() {\n"
                            "  vec2 ndc = position / vec2(viewsize) * 2.0 - 1.0;\n"
                            "  gl_Position = vec4(ndc.x, -ndc.y, 0.0, 1.0);\n"
                            "  t = texel;\n"
                            "}\n";
    static const char *fs = "#version 330\n"
                            "uniform sampler2DRect line;\n"
                            "in vec2 t;\n"
                            "out vec4 color;\n"
                            "void main() { color = texture(line, t); }\n";
    ttf_gl g{};
    g.prog = glCreateProgram();
    glAttachShader(g.prog, shader_compile(vs, GL_VERTEX_SHADER));
    glAttachShader(g.prog, shader_compile(fs, GL_FRAGMENT_SHADER));
    glLinkProgram(g.prog);
    if (shader_link_error(g.prog))
        abort();
    g.viewsize = glGetUniformLocation(g.prog, "viewsize");
    glGenBuffers(1, &g.buffer);
    glGenTextures(1, &g.tex);
    glBindTexture(GL_TEXTURE_RECTANGLE, g.tex);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_RECTANGLE, ren.font_texture); // the renderer's binding
    return g;
}

side demo_sdl_ttf(bool wrapped)
{
    static const ttf_gl g = ttf_gl_make();
    return gl_timed([wrapped] {
        glUseProgram(g.prog);
        glBindBuffer(GL_ARRAY_BUFFER, g.buffer);
        glViewport(0, 0, ren.width, ren.height);
        glScissor(0, 0, ren.width, ren.height);
        glClear(GL_COLOR_BUFFER_BIT);
        glUniform2i(g.viewsize, ren.width, ren.height);
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(0, 2, GL_INT, GL_FALSE, 16, (const void *)0);
        glVertexAttribPointer(1, 2, GL_INT, GL_FALSE, 16, (const void *)8);
        glBindTexture(GL_TEXTURE_RECTANGLE, g.tex);
        int top = 0;
        auto draw = [&](SDL_Surface *surf) {
            glPixelStorei(GL_UNPACK_ROW_LENGTH, surf->pitch / 4);
            glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA, surf->w, surf->h, 0, GL_BGRA,
                         GL_UNSIGNED_BYTE, surf->pixels);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            const int w = surf->w, h = surf->h, b = top + h;
            const int quad[6][4] = {{0, b, 0, h}, {w, b, w, h},   {w, top, w, 0},
                                    {0, b, 0, h}, {w, top, w, 0}, {0, top, 0, 0}};
            glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_DYNAMIC_DRAW);
            glDrawArrays(GL_TRIANGLES, 0, 6);
            top = b;
            SDL_FreeSurface(surf);
        };
        if (wrapped) {
            draw(TTF_RenderUTF8_Blended_Wrapped(ttf, demo, {230, 230, 230, 255}, 0));
        } else {
            draw(TTF_RenderUTF8_Blended(ttf, "Ciao Mamma!", {230, 230, 230, 255}));
            draw(TTF_RenderUTF8_Blended(ttf, "prova: òçà°ù§|¬³¼$£ì", {230, 230, 230, 255}));
        }
        glDisableVertexAttribArray(0);
        glDisableVertexAttribArray(1);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glUseProgram(0);
        glBindTexture(GL_TEXTURE_RECTANGLE, ren.font_texture);
    });
}

// ---- Redraw frame time: pass and swap, GPU work finished ----

side frame_ours()
{
    return [](int reps) {
        auto t = clk::now();
        for (int i = 0; i < reps; i++) {
            ren_render_text(demo, 0, 0, 100, 100, 12);
            SDL_GL_SwapWindow(win);
            glFinish();
        }
        return seconds_since(t);
    };
}

// The same 186 vertices from a buffer filled once, with the same program.
side frame_minimal()
{
    warm();
    ren_layout_text(demo, 0, 0, no_upload);
    static GLuint vbo;
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, ren.font_stack.idx * 16, ren.font_stack.items, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    static GLsizei count;
    count = ren.font_stack.idx;
    vtstack_clear(&ren.font_stack);
    return [](int reps) {
        auto t = clk::now();
        for (int i = 0; i < reps; i++) {
            glUseProgram(ren.font_prog);
            glBindBuffer(GL_ARRAY_BUFFER, vbo);
            glUniform2i(ren.viewsize_loc, ren.width, ren.height);
            glUniform2i(ren.texturesize_loc, ren.font->width, ren.font->height);
            glEnableVertexAttribArray(0);
            glEnableVertexAttribArray(1);
            glVertexAttribPointer(0, 2, GL_INT, GL_FALSE, 16, (void *)0);
            glVertexAttribPointer(1, 2, GL_INT, GL_FALSE, 16, (void *)8);
            glClear(GL_COLOR_BUFFER_BIT);
            glDrawArrays(GL_TRIANGLES, 0, count);
            glDisableVertexAttribArray(0);
            glDisableVertexAttribArray(1);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            glUseProgram(0);
            SDL_GL_SwapWindow(win);
            glFinish();
        }
        return seconds_since(t);
    };
}

// ---- The PNG write of a glyph miss ----

side png_ours()
{
    return [](int reps) {
        auto t = clk::now();
        for (int i = 0; i < reps; i++)
            font_dump(ren.font, "./atlas.png");
        return seconds_since(t);
    };
}

// The same image through zlib's deflate.
side png_zlib()
{
    return [](int reps) {
        const font_atlas *f = ren.font;
        auto t = clk::now();
        for (int i = 0; i < reps; i++)
            stbi_write_png("./atlas_stb.png", (int)f->width, (int)f->height, 1, f->atlas,
                           (int)f->width);
        return seconds_since(t);
    };
}

// ---- A glyph miss ----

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

side miss_ours()
{
    return [](int reps) {
        static size_t next;
        const auto &pool = miss_pool();
        auto t = clk::now();
        for (int i = 0; i < reps; i++)
            benchmark::DoNotOptimize(
                font_get_glyph_texture(ren.font, pool[next++ % pool.size()], nullptr));
        return seconds_since(t);
    };
}

FT_Library ft;
FT_Face face;

side miss_freetype(bool hinted)
{
    return [hinted](int reps) {
        static size_t next;
        const auto &pool = miss_pool();
        const FT_Int32 flags = FT_LOAD_RENDER | (hinted ? 0 : FT_LOAD_NO_HINTING);
        auto t = clk::now();
        for (int i = 0; i < reps; i++)
            benchmark::DoNotOptimize(FT_Load_Char(face, pool[next++ % pool.size()], flags));
        return seconds_since(t);
    };
}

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

// ---- The longest real text at hand ----
// Article 1 of the Universal Declaration of Human Rights in eighteen
// languages, Latin, Greek, Cyrillic, Armenian and Georgian scripts
// (long_text.txt, every glyph in DejaVu Sans Mono). Its code points are more
// than an epoch leaves unmarked slots for, so every pass rasterises some
// glyphs again: the pass's figures are taken from the second pass on.

int rasterised;
int count_rasterised(const font_glyph *)
{
    rasterised++;
    return 0;
}

void long_text_rows()
{
    if (std::string("long_text").find(only) == std::string::npos)
        return;
    std::ifstream in(LONG_TEXT);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<double> pass_ms;
    for (int i = 0; i < 6; i++) {
        auto t = clk::now();
        ren_render_text(text.c_str(), 0, 0, 100, 100, 12);
        glFinish();
        pass_ms.push_back(seconds_since(t) * 1e3);
    }
    const double first_ms = pass_ms[0];
    pass_ms.erase(pass_ms.begin());
    // The same passes without the uploads and PNG writes, counting the
    // glyphs rasterised.
    std::vector<double> layout_ms;
    std::vector<int> counts;
    int glyphs = 0;
    for (int i = 0; i < 6; i++) {
        rasterised = 0;
        auto t = clk::now();
        ren_layout_text(text.c_str(), 0, 0, count_rasterised);
        layout_ms.push_back(seconds_since(t) * 1e3);
        counts.push_back(rasterised);
        glyphs = ren.font_stack.idx / 6;
        vtstack_clear(&ren.font_stack);
    }
    std::vector<double> c(counts.begin(), counts.end());
    fprintf(rounds_out,
            "long_text glyphs %d bytes %zu first_pass_ms %.6g pass_ms %.6g pass_ms_lo %.6g "
            "pass_ms_hi %.6g layout_ms %.6g rasterised %.6g rasterised_lo %.6g "
            "rasterised_hi %.6g\n",
            glyphs, text.size(), first_ms, median(pass_ms),
            *std::min_element(pass_ms.begin(), pass_ms.end()),
            *std::max_element(pass_ms.begin(), pass_ms.end()), median(layout_ms), median(c),
            *std::min_element(c.begin(), c.end()), *std::max_element(c.begin(), c.end()));
    fflush(rounds_out);
}

} // namespace

// ---- Allocations in a redraw of cached text ----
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

namespace {

// The flush's cost with standard output in a file, where the program's
// output goes when redirected (on /dev/null a write costs next to nothing).
void demo_flush_pair()
{
    fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int file = open((dir / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (saved == -1 || file == -1 || dup2(file, STDOUT_FILENO) == -1)
        return;
    close(file);
    pair("demo_flushed", 1, demo_printed(true), demo_printed(false), 101);
    // The printout alone, flushed or not: the flush's own cost, without the
    // GL pass's spread around it.
    auto print = [](bool flush) {
        return side([flush](int reps) {
            auto t = clk::now();
            for (int i = 0; i < reps; i++) {
                printf("rendering text: %s\n", demo);
                if (flush)
                    fflush(stdout);
            }
            return seconds_since(t);
        });
    };
    pair("demo_flushed_printout", 1, print(true), print(false), 101);
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
}

// The figures with a peer, in alternating rounds, on the cached demo and
// ASCII texts.
void cached_pairs()
{
    static const std::string a1k = ascii_text(1000), a100k = ascii_text(100000);
    pair("layout/1000", 1000, layout_ours(a1k), layout_imgui(a1k));
    pair("layout/100000", 100000, layout_ours(a100k), layout_imgui(a100k));
    pair("render/1000", 1000, render_ours(a1k), render_imgui(a1k));
    pair("render/100000", 100000, render_ours(a100k), render_imgui(a100k));
    warm();
    pair("demo", 1, demo_ours(), demo_sdl_ttf(false));
    pair("demo_wrapped", 1, demo_ours(), demo_sdl_ttf(true));
    pair("demo_layout", 1, demo_layout_ours(), demo_sdl_ttf(false));
    demo_flush_pair();
    pair("frame", 1, frame_ours(), frame_minimal(), 15);
    pair("png_demo_atlas", 1, png_ours(), png_zlib(), 15);
}

// Then the misses, which fill the atlas.
void miss_pairs()
{
    pair("miss_hinted", 1, miss_ours(), miss_freetype(true));
    pair("miss_unhinted", 1, miss_ours(), miss_freetype(false));
    pair("png_full_atlas", 1, png_ours(), png_zlib(), 15);
}

} // namespace

// bench_text [--rounds_out=FILE] [--pairs=TEXT] [Google Benchmark's flags]:
// the figures with a peer (those whose names hold TEXT) go to FILE (standard
// error by default), one line each, the others to Google Benchmark's report.
int main(int argc, char **argv)
{
    for (int i = 1; i < argc;) {
        const std::string arg = argv[i];
        if (arg.rfind("--rounds_out=", 0) == 0) {
            rounds_out = fopen(arg.substr(13).c_str(), "w");
            if (!rounds_out)
                return 1;
        } else if (arg.rfind("--pairs=", 0) == 0) {
            only = arg.substr(8);
        } else {
            i++;
            continue;
        }
        std::copy(argv + i + 1, argv + argc + 1, argv + i);
        argc--;
    }
    benchmark::Initialize(&argc, argv);
    // The pass prints every string: to /dev/null, the reports to the file
    // that --benchmark_out names.
    if (!freopen("/dev/null", "w", stdout))
        return 1;
    if (!start(RUN_DIR))
        return 1;
    cached_pairs();
    benchmark::RunSpecifiedBenchmarks();
    long_text_rows();
    miss_pairs();
    benchmark::Shutdown();
    fs::remove_all(dir);
    return 0;
}
