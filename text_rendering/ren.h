// Renderer: owns the GL context, the font atlas and its texture, the font
// program, the vertex buffer and the vertex stacks, from ren_init to
// ren_free. Draws zero-terminated UTF-8 strings, one draw call per string
// but where a new glyph takes a cell the pass still shows.
// Failing operations store an error code that ren_strerror describes.
#pragma once

#include <cstdint>

struct SDL_Window;

// A pair of ints, read as a position (x, y) or a texel (u, v).
struct vec2_i {
    union {
        int32_t x;
        int32_t u;
    };
    union {
        int32_t y;
        int32_t v;
    };
};

// The text pass's GL vertex format: two pairs of GL_INT, stride 16.
struct v_text {
    vec2_i pos; // window pixels, origin top-left, y down
    vec2_i uv;  // atlas texels, origin top-left
};

struct v_col {
    vec2_i pos;
    vec2_i col;
};

// A growable stack of plain records, uploaded to GL as it lies: items[0] to
// items[idx - 1] are in use, oldest first; items is null exactly when size is
// 0. Pushes grow the storage by 8 elements at a time, and clear keeps it.
template <typename T> struct vstack {
    T *items;
    int size; // capacity
    int idx;  // elements in use
};
using vtstack = vstack<v_text>;
using vcstack = vstack<v_col>;

vtstack vtstack_init();                      // empty, no storage; allocates nothing
int vtstack_grow(vtstack *stack, int step);  // -1 for null or no memory (stack unchanged)
int vtstack_push(vtstack *stack, v_text *e); // -1 for null arguments or no room
v_text vtstack_pop(vtstack *stack);          // the top element, or all zero when empty
int vtstack_clear(vtstack *stack);           // empties, keeps storage; -1 for null
int vtstack_free(vtstack *stack);            // releases storage; always 0

// ---- The demo's settings ----
// Fixed: the program takes no arguments and reads no settings. The paths are
// relative to the working directory, the run directory beside the program.
// The tests that assume the demo's look (a 20 px DejaVu Sans Mono: the atlas
// of 2688 x 96 and the text's place in the window) are listed in CONTRIBUTING.md.
constexpr const char *ren_font_path = "./monospace.ttf";
constexpr int ren_font_size = 20; // pixel height the font is loaded at
constexpr const char *ren_vertex_shader_path = "./font_vertshader.glsl";
constexpr const char *ren_fragment_shader_path = "./font_fragshader.glsl";
constexpr const char *ren_atlas_path = "./atlas.png"; // written whenever the atlas changes

// Creates the GL context for w, sets the fixed GL state, loads GLEW, builds
// the atlas from ren_font_path at ren_font_size and writes it to
// ren_atlas_path, uploads it, builds the program from the two shader paths,
// and clears the window. Returns 0, GLEW's status
// when GLEW fails, else -1. GLEW fails (REN_GLEW) when an entry point the
// renderer calls is not loaded, and when it reports an error other than the
// missing GLX display of an EGL context on a display (Wayland, X11 with EGL);
// with no display (SDL's offscreen driver) that one is a failure too. A GL
// without rectangle textures (neither GL 3.1 nor GL_ARB_texture_rectangle)
// fails (REN_RECTANGLE) before any GL call that needs them. Any context
// draws, a core profile's too: from GL 3.0 on a vertex array object is bound
// for the renderer's life, and the texture targets are enabled only where
// the fixed-function state exists. A font whose atlas is larger than the
// GL's rectangle textures fails (the sizes printed on standard output). An
// unreadable font or shader file ends the process.
int ren_init(SDL_Window *w);

// Releases everything ren_init made, also what a failed ren_init made before
// it failed (nothing, where it made nothing). Returns 0.
int ren_free();

// The message of the last failure, "Success" before any. Never null.
const char *ren_strerror();

// Records the drawing area's size for the next draw. Returns 0. An area
// larger than GL can draw into (ren_max_size) still shows the text at its
// pixel size from the top-left corner: the draw keeps to GL's largest
// viewport there.
int ren_update_viewport(int w, int h);

// The largest drawing area GL can draw into, GL_MAX_VIEWPORT_DIMS as read by
// ren_init; the window's maximum size.
void ren_max_size(int *w, int *h);

// Whether a window of w x h can be drawn and presented: no more pixels than
// the ren_max_size area, and no side of twice its side or more. Beyond it a
// frame must not be drawn nor swapped. True before ren_init.
bool ren_can_present(int w, int h);

// Whether a GL call ran out of memory since ren_init or the last
// ren_clear_out_of_memory (GL may then have no buffer of the window's size):
// a frame drawn since must not be swapped. Asking changes nothing.
bool ren_out_of_memory();

// Forgets what earlier GL calls ran out of, before a frame whose own calls
// ren_out_of_memory is then asked about.
void ren_clear_out_of_memory();

// Lays str out as ren_render_text does and draws nothing: each glyph not in
// the atlas yet is rasterised into it, and the atlas goes to the texture and
// to its image on disk, as in the pass. A ren_render_text of str right after
// then rasterises and writes nothing, unless str has more distinct glyphs than
// the cache holds. Returns 0, or -1 when the atlas gives no glyph.
int ren_prepare_text(const char *str);

// Prints "rendering text: <str>", lays str out with the pen starting at the
// top-left point (x, y), clears the window once and draws the glyphs: in one
// draw call, and in one more each time a new glyph takes a cell that a glyph
// drawn earlier in the pass still shows. Each glyph shows the part of its box
// that its atlas cell holds, never a pixel of another cell. Control
// characters draw nothing; line feed starts a new line, carriage return goes
// back to x. w, h and size are taken and not used: (w, h) is only recorded as
// the scissor box, which no draw applies, and the pixel height is fixed at
// start-up (ren_font_size). Returns
// 0, or -1 when the atlas gives no glyph (the pass then draws nothing more).
int ren_render_text(const char *str, int x, int y, int w, int h, int size);

// ---- Kept for the interface; nothing in the program uses them ----

// The coloured-vertex stack: the same six operations as vtstack's. The
// renderer makes and frees one (box_stack), and nothing pushes onto it.
vcstack vcstack_init();
int vcstack_grow(vcstack *stack, int step);
int vcstack_push(vcstack *stack, v_col *e);
v_col vcstack_pop(vcstack *stack);
int vcstack_clear(vcstack *stack);
int vcstack_free(vcstack *stack);

// Records a scissor box (the text pass records its w x h); every draw
// scissors to the whole window all the same. Returns 0.
int ren_set_scissor(int x, int y, int w, int h);
