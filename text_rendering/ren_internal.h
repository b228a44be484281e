// Private to the renderer: its GL call check and object builders, shared by
// the module's files (ren.cpp, ren_objects.cpp, ren_text.cpp), its tests and
// two benchmarks: the start-up one (bench/startup.cpp), which times the
// builders one by one, and SDL_ttf's peer (bench/demo_sdl_ttf.cpp), whose
// shader program they build. The renderer's state and layout are
// ren_layout.h's.
#pragma once

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <type_traits>

#include "font.h"
#include "ren.h"
#include "ren_layout.h"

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
