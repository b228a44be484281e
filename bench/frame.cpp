// A redraw frame (the pass and the swap, the GPU's work finished) against
// the same vertices drawn from a buffer filled once, with the same program.
#include "text_bench.h"

namespace {

// Each rep is one whole frame. The glFinish sits inside the loop, so a frame's GPU work is counted
// in that frame and cannot pile up past the clock's last reading.
rounds_side frame_ours()
{
    return [](int reps) {
        auto t = rounds_clock::now();
        for (int i = 0; i < reps; i++) {
            ren_render_text(bench_demo, 0, 0, 100, 100, 12);
            SDL_GL_SwapWindow(bench_window);
            glFinish();
        }
        return rounds_seconds_since(t);
    };
}

// The layout runs once, here and untimed; the returned side only sets state, draws and swaps.
rounds_side frame_minimal()
{
    bench_warm();
    ren_layout_text(bench_demo, 0, 0, bench_no_upload);
    static GLuint vbo;
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    // idx counts vertices, each 16 bytes: two int pairs of 8. GL copies them during this call, so
    // the stack may be cleared afterwards.
    glBufferData(GL_ARRAY_BUFFER, ren.font_stack.idx * 16, ren.font_stack.items, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Static, like vbo, so that the captureless lambda can use it after this function returns. It
    // is read before the stack is cleared.
    static GLsizei count;
    count = ren.font_stack.idx;
    vtstack_clear(&ren.font_stack);
    return [](int reps) {
        auto t = rounds_clock::now();
        for (int i = 0; i < reps; i++) {
            glUseProgram(ren.font_prog);
            glBindBuffer(GL_ARRAY_BUFFER, vbo);
            glUniform2i(ren.viewsize_loc, ren.width, ren.height);
            glUniform2i(ren.texturesize_loc, ren.font->width, ren.font->height);
            glEnableVertexAttribArray(0);
            glEnableVertexAttribArray(1);
            glVertexAttribPointer(0, 2, GL_INT, GL_FALSE, 16, (void *)0);
            // The second pair starts 8 bytes into the 16-byte vertex, after the first pair's two
            // ints.
            glVertexAttribPointer(1, 2, GL_INT, GL_FALSE, 16, (void *)8);
            glClear(GL_COLOR_BUFFER_BIT);
            glDrawArrays(GL_TRIANGLES, 0, count);
            glDisableVertexAttribArray(0);
            glDisableVertexAttribArray(1);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            glUseProgram(0);
            SDL_GL_SwapWindow(bench_window);
            glFinish();
        }
        return rounds_seconds_since(t);
    };
}

} // namespace

void bench_frame() { bench_pair("frame", 1, frame_ours(), frame_minimal(), 15); }
