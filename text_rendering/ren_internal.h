// Private to the renderer: its state, its error codes, its GL call check and
// object builders, and the text pass's layout without a frame drawn. No
// other module of the program includes it. Besides the renderer's own files
// it is shared with what runs the layout alone or reads the state it leaves:
// the renderer's tests, the layout checks (support/reference/layout_check.h),
// the benchmarks (bench/: the layout's, and the start-up one and SDL_ttf's
// and ImGui's peers, which use the builders), the text fuzzer, and the cell
// and long-text sweeps.
#pragma once

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <type_traits>

#include "font.h"
#include "ren.h"

// The order is fixed: ren_strerror's messages are indexed by these codes.
enum REN_ERR {
    REN_SUCCESS,
    REN_ERRNO,
    REN_INVAL,
    REN_VERTEX,
    REN_FRAGMENT, // unused: a failed shader object of either stage reports REN_VERTEX
    REN_PROGRAM,
    REN_COMPILE,
    REN_LINK,
    REN_TEXTURE,
    REN_CONTEXT,
    REN_GLEW,
    REN_FONT,
    REN_BUFFER,
    REN_UNIFORM,   // unused: a missing uniform is printed, not a failure
    REN_ATLAS,     // the atlas is larger than the GL's rectangle textures
    REN_RECTANGLE, // the GL has no rectangle textures
};

struct ren_state {
    SDL_GLContext gl;
    font_atlas *font;
    GLuint font_texture;
    GLuint font_prog;
    GLuint box_prog; // no program draws box_stack; stays 0
    GLuint font_buffer;
    GLuint vertex_array;   // bound from start-up on in GL 3.0 and later; 0 before
    GLint viewsize_loc;    // -1 when the program lacks "viewsize"
    GLint texturesize_loc; // -1 when the program lacks "texturesize"
    vtstack font_stack;
    vcstack box_stack;
    int width, height;      // drawing area, from ren_update_viewport
    int s_x, s_y, s_w, s_h; // scissor box, from ren_set_scissor
    bool pass_drawn;        // the current text pass has cleared the window and drawn
    int max_w, max_h;       // GL_MAX_VIEWPORT_DIMS: the largest area GL draws into
    bool out_of_memory;     // a GL call reported GL_OUT_OF_MEMORY since ren_clear_out_of_memory
};

extern ren_state ren;
extern int ren_errno; // a REN_ERR; the last failure's code, never reset

enum { REN_VERTEX_IDX = 0, REN_UV_IDX = 1 }; // attribute locations fixed by the shaders

// ---- GL call check ----

// Reads one pending GL error and prints "(file:line function:call) glError:
// 0x... NAME". Never changes control flow: the operations decide failure by
// their own tests.
void gl_check(const char *file, int line, const char *func, const char *call);

template <typename F>
auto gl_checked(F &&call, const char *file, int line, const char *func, const char *text)
{
    if constexpr (std::is_void_v<decltype(call())>) {
        call();
        gl_check(file, line, func, text);
    } else {
        auto value = call();
        gl_check(file, line, func, text);
        return value;
    }
}

// GLCALL(glFoo(...)) makes the call, logs a pending GL error with the call
// site, and yields the call's value, if any.
#define GLCALL(call) gl_checked([&] { return call; }, __FILE_NAME__, __LINE__, __func__, #call)

// ---- Textures and shader programs ----

// A w x h texture of target from buf (format channels of unsigned bytes)
// with the given wrap mode and magnification (upscale) and minification
// (downscale) filters, left bound to target. 0 with REN_INVAL for a null buf
// or a size not positive (no GL call), 0 with REN_TEXTURE when GL gives no
// name. GL errors after that are only logged.
GLuint ren_texturer(GLenum target, GLenum format, GLint wrap, const char *buf, int w, int h,
                    int upscale, int downscale);
// The atlas's: one red channel, a rectangle texture, clamped at the edges.
GLuint ren_texturer_rect(const char *buf, int w, int h, int upscale, int downscale);

// A compiled shader of type from the source text, len bytes of it (-1: up to
// its terminating zero), or 0 with REN_VERTEX (no shader object) or
// REN_COMPILE (the log is printed on standard error).
GLuint shader_compile(const char *shader, GLuint type, GLint len = -1);
int shader_compile_error(GLuint shader); // 0, or -1 after printing the compile log
int shader_link_error(GLuint prog);      // 0, or -1 after printing the link log

// A linked program from two shader files, each compiled whole (a NUL byte
// in one fails as REN_COMPILE, with its offset on standard error), the
// vertex stage finished before the fragment file is read. 0 with REN_INVAL, REN_ERRNO, REN_VERTEX,
// REN_COMPILE, REN_PROGRAM or REN_LINK. An unreadable file ends the process.
GLuint ren_compile_program(const char *vs_path, const char *fs_path);

// ---- Kept for the interface; nothing in the program calls them ----

// 2D textures, repeated at the edges: one red channel, RGB, RGBA.
GLuint ren_texturer_2d(const char *buf, int w, int h, int upscale, int downscale);
GLuint ren_texturergb_2d(const char *buf, int w, int h, int upscale, int downscale);
GLuint ren_texturergba_2d(const char *buf, int w, int h, int upscale, int downscale);

// ---- Text pass ----

// The text pass's layout: decodes str and pushes six vertices per drawn code
// point onto font_stack, the pen starting at (x, y). on_new_glyph runs with
// each glyph that the atlas newly rasterised, before its vertices are pushed;
// it may draw and empty font_stack (the text pass does, when a quad on it
// samples the new glyph's cell). Returns 0, or -1 with REN_FONT (no glyph)
// or REN_TEXTURE (on_new_glyph failed); the stack is then emptied.
int ren_layout_text(const char *str, int x, int y, int (*on_new_glyph)(const font_glyph *));
