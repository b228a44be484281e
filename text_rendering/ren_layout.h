// The renderer's state and the text pass's layout, without a frame drawn:
// for the renderer's files (through ren_internal.h) and for what runs the
// layout alone or reads the state it leaves: the renderer's tests, the
// layout checks (support/reference/layout_check.h), the layout benchmarks
// (bench/), the text fuzzer, and the cell and long-text sweeps.
#pragma once

#include <GL/glew.h>
#include <SDL2/SDL.h>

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
    bool out_of_memory;     // a GL call reported GL_OUT_OF_MEMORY since ren_out_of_memory
};

extern ren_state ren;
extern int ren_errno; // a REN_ERR; the last failure's code, never reset

// ---- Text pass ----

// The text pass's layout: decodes str and pushes six vertices per drawn code
// point onto font_stack, the pen starting at (x, y). on_new_glyph runs with
// each glyph that the atlas newly rasterised, before its vertices are pushed;
// it may draw and empty font_stack (the text pass does, when a quad on it
// samples the new glyph's cell). Returns 0, or -1 with REN_FONT (no glyph)
// or REN_TEXTURE (on_new_glyph failed); the stack is then emptied.
int ren_layout_text(const char *str, int x, int y, int (*on_new_glyph)(const font_glyph *));
