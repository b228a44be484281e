// The demo string's redraw against SDL_ttf's way to the same window, and
// what the printout of each redraw costs.
#include <benchmark/benchmark.h>

#include <SDL2/SDL_ttf.h>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "ren_internal.h"
#include "text_bench.h"

namespace {

TTF_Font *ttf;

rounds_side demo_ours()
{
    return bench_gl_timed([] { ren_render_text(bench_demo, 0, 0, 100, 100, 12); });
}

// The pass's own CPU work on the demo string, without the GL calls.
rounds_side demo_layout_ours()
{
    return [](int reps) {
        auto t = rounds_clock::now();
        for (int i = 0; i < reps; i++) {
            ren_layout_text(bench_demo, 0, 0, bench_no_upload);
            benchmark::DoNotOptimize(ren.font_stack.items);
            vtstack_clear(&ren.font_stack);
        }
        return rounds_seconds_since(t);
    };
}

// The redraw's floor: the demo's quads in a buffer filled once, the state
// set once outside the rounds, and in each run one clear and one draw.
rounds_side demo_floor()
{
    ren_layout_text(bench_demo, 0, 0, bench_no_upload);
    static GLuint vbo;
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, ren.font_stack.idx * 16, ren.font_stack.items, GL_STATIC_DRAW);
    static GLsizei count;
    count = ren.font_stack.idx;
    vtstack_clear(&ren.font_stack);
    return [](int reps) {
        glUseProgram(ren.font_prog);
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        glUniform2i(ren.viewsize_loc, ren.width, ren.height);
        glUniform2i(ren.texturesize_loc, ren.font->width, ren.font->height);
        glEnableVertexAttribArray(REN_VERTEX_IDX);
        glEnableVertexAttribArray(REN_UV_IDX);
        glVertexAttribPointer(REN_VERTEX_IDX, 2, GL_INT, GL_FALSE, 16, (void *)0);
        glVertexAttribPointer(REN_UV_IDX, 2, GL_INT, GL_FALSE, 16, (void *)8);
        double sum = 0;
        for (int i = 0; i < reps; i++) {
            auto t = rounds_clock::now();
            glClear(GL_COLOR_BUFFER_BIT);
            glDrawArrays(GL_TRIANGLES, 0, count);
            sum += rounds_seconds_since(t);
            glFinish();
        }
        glDisableVertexAttribArray(REN_VERTEX_IDX);
        glDisableVertexAttribArray(REN_UV_IDX);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glUseProgram(0);
        return sum;
    };
}

// SDL_ttf's way: each line rendered to a surface, uploaded as a texture and
// drawn as one quad with the renderer's blending, after the same clear that
// the text pass makes.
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

// One surface uploaded and drawn as a quad below the previous one.
void draw_surface(SDL_Surface *surf, int *top)
{
    glPixelStorei(GL_UNPACK_ROW_LENGTH, surf->pitch / 4);
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA, surf->w, surf->h, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                 surf->pixels);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    const int w = surf->w, h = surf->h, t = *top, b = t + h;
    const int quad[6][4] = {{0, b, 0, h}, {w, b, w, h}, {w, t, w, 0},
                            {0, b, 0, h}, {w, t, w, 0}, {0, t, 0, 0}};
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_DYNAMIC_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    *top = b;
    SDL_FreeSurface(surf);
}

rounds_side demo_sdl_ttf(bool wrapped)
{
    static const ttf_gl g = ttf_gl_make();
    // The demo's two lines, for SDL_ttf's unwrapped rendering a line a call.
    static const std::string text = bench_demo, first = text.substr(0, text.find('\n')),
                             second = text.substr(text.find('\n') + 1);
    return bench_gl_timed([wrapped] {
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
        const SDL_Color grey{230, 230, 230, 255};
        int top = 0;
        if (wrapped) {
            draw_surface(TTF_RenderUTF8_Blended_Wrapped(ttf, bench_demo, grey, 0), &top);
        } else {
            draw_surface(TTF_RenderUTF8_Blended(ttf, first.c_str(), grey), &top);
            draw_surface(TTF_RenderUTF8_Blended(ttf, second.c_str(), grey), &top);
        }
        glDisableVertexAttribArray(0);
        glDisableVertexAttribArray(1);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glUseProgram(0);
        glBindTexture(GL_TEXTURE_RECTANGLE, ren.font_texture);
    });
}

// The demo's redraw as the program makes it, its two lines flushed at once
// (one write a redraw, so that a signal loses none) after the frame, as the
// program flushes after the swap; or left to the stream's buffer (one write
// every 4 KiB), as the peer. The GPU's work is finished outside the timed
// parts.
rounds_side demo_printed(bool flush)
{
    return [flush](int reps) {
        double sum = 0;
        for (int i = 0; i < reps; i++) {
            auto t = rounds_clock::now();
            ren_render_text(bench_demo, 0, 0, 100, 100, 12);
            sum += rounds_seconds_since(t);
            glFinish();
            t = rounds_clock::now();
            if (flush)
                fflush(stdout);
            sum += rounds_seconds_since(t);
        }
        return sum;
    };
}

// The printout alone, flushed or not: the flush's own cost, without the GL
// pass's spread around it.
rounds_side printout(bool flush)
{
    return [flush](int reps) {
        auto t = rounds_clock::now();
        for (int i = 0; i < reps; i++) {
            printf("rendering text: %s\n", bench_demo);
            if (flush)
                fflush(stdout);
        }
        return rounds_seconds_since(t);
    };
}

// The flush's cost with standard output in a file, where the program's
// output goes when redirected (on /dev/null a write costs next to nothing).
void flush_pairs()
{
    fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int file = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (saved == -1 || file == -1 || dup2(file, STDOUT_FILENO) == -1)
        return;
    close(file);
    bench_pair("demo_flushed", 1, demo_printed(true), demo_printed(false), 101);
    bench_pair("demo_flushed_printout", 1, printout(true), printout(false), 101);
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
}

} // namespace

void bench_demo_sdl_ttf()
{
    TTF_Init();
    ttf = TTF_OpenFont("monospace.ttf", 20);
    if (!ttf)
        abort();
    bench_pair("demo", 1, demo_ours(), demo_sdl_ttf(false));
    bench_pair("demo_wrapped", 1, demo_ours(), demo_sdl_ttf(true));
    bench_pair("demo_layout", 1, demo_layout_ours(), demo_sdl_ttf(false));
    bench_pair("demo_floor", 1, demo_floor(), demo_sdl_ttf(false));
    flush_pairs();
}
