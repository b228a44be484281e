// The renderer's state and error codes, the GL call check, start-up and
// shutdown.
#include <SDL2/SDL_syswm.h>
#include <algorithm>
#include <array>
#include <cstdio>

#include "ren_internal.h"

ren_state ren;
int ren_errno = REN_SUCCESS;

namespace {

constexpr std::array<const char *, 16> ren_err_msg = {
    "Success",
    "Look at errno",
    "Invalid or NULL arguments",
    "Failed to create opengl vertex shader",
    "Failed to create opengl fragment shader",
    "Failed to create opengl program",
    "Failed to compile shaders",
    "Failed to link shaders",
    "Failed to create texture",
    "Failed to create SDL OpenGL context",
    "GLEW Error",
    "Font Error",
    "Failed to create opengl buffer",
    "Failed to get uniform location",
    "Font atlas too large for the GL's textures",
    "The GL has no rectangle textures (neither GL 3.1 nor GL_ARB_texture_rectangle)",
};

// GL error names, indexed by the error code itself.
constexpr auto glerr = [] {
    std::array<const char *, GL_OUT_OF_MEMORY + 1> t{};
    t[GL_INVALID_ENUM] = "GL_INVALID_ENUM";
    t[GL_INVALID_VALUE] = "GL_INVALID_VALUE";
    t[GL_INVALID_OPERATION] = "GL_INVALID_OPERATION";
    t[GL_OUT_OF_MEMORY] = "GL_OUT_OF_MEMORY";
    return t;
}();

const char *glerr_name(int code)
{
    const char *name = code >= 0 && code < (int)glerr.size() ? glerr[code] : nullptr;
    return name ? name : "unknown";
}

} // namespace

void gl_check(const char *file, int line, const char *func, const char *call)
{
    int code = (int)glGetError();
    if (code != 0)
        printf("(%s:%d %s:%s) glError: 0x%x %s\n", file, line, func, call, code, glerr_name(code));
    if (code == GL_OUT_OF_MEMORY)
        ren.out_of_memory = true;
}

bool ren_out_of_memory() { return ren.out_of_memory; }

void ren_clear_out_of_memory() { ren.out_of_memory = false; }

const char *ren_strerror()
{
    // Looked up modulo the table's size: a code beyond it (never stored here)
    // still gives a message rather than a read past the table.
    return ren_err_msg[(uint64_t)(int64_t)ren_errno % ren_err_msg.size()];
}

int ren_update_viewport(int w, int h)
{
    ren.width = w;
    ren.height = h;
    return 0;
}

void ren_max_size(int *w, int *h)
{
    *w = ren.max_w;
    *h = ren.max_h;
}

bool ren_can_present(int w, int h)
{
    // Beyond GL's largest drawing area in pixels, Mesa's software swap aborts
    // or crashes (32767 x 32767 is 4 GiB a frame); a side of twice the
    // largest viewport or more would put the viewport, kept at the top, out
    // of GL's guaranteed bounds.
    if (ren.max_w <= 0 || ren.max_h <= 0)
        return true; // no limit read: not started
    return w < 2 * (int64_t)ren.max_w && h < 2 * (int64_t)ren.max_h &&
           (int64_t)w * h <= (int64_t)ren.max_w * ren.max_h;
}

int ren_set_scissor(int x, int y, int w, int h)
{
    ren.s_x = x;
    ren.s_y = y;
    ren.s_w = w;
    ren.s_h = h;
    return 0;
}

namespace {

GLint uniform(const char *name)
{
    GLint loc = GLCALL(glGetUniformLocation(ren.font_prog, name));
    if (loc == -1)
        printf("uniform %s was optimized away\n", name);
    return loc;
}

// A font whose atlas the GL cannot hold (a huge bounding box makes the cells
// huge) is refused by the GL_MAX_RECTANGLE_TEXTURE_SIZE that font_load was
// given, before the atlas is allocated (font_load's -2, with the atlas's
// size): uploaded, it would give GL errors and an empty window.
int refuse_atlas(GLint max)
{
    printf("font atlas of %u x %u texels, GL_MAX_RECTANGLE_TEXTURE_SIZE %d\n", ren.font->width,
           ren.font->height, max);
    ren_errno = REN_ATLAS;
    return -1;
}

// Every entry point beyond GL 1.1 that the renderer calls: null where
// glewInit could not load it. A new call into GL joins this list.
bool entry_points_loaded()
{
    const std::array<void (*)(), 21> fns = {
        (void (*)())glGenBuffers,
        (void (*)())glBindBuffer,
        (void (*)())glBufferData,
        (void (*)())glDeleteBuffers,
        (void (*)())glCreateShader,
        (void (*)())glShaderSource,
        (void (*)())glCompileShader,
        (void (*)())glGetShaderiv,
        (void (*)())glGetShaderInfoLog,
        (void (*)())glCreateProgram,
        (void (*)())glAttachShader,
        (void (*)())glDetachShader,
        (void (*)())glLinkProgram,
        (void (*)())glGetProgramiv,
        (void (*)())glGetProgramInfoLog,
        (void (*)())glUseProgram,
        (void (*)())glGetUniformLocation,
        (void (*)())glUniform2i,
        (void (*)())glEnableVertexAttribArray,
        (void (*)())glDisableVertexAttribArray,
        (void (*)())glVertexAttribPointer,
    };
    if (std::ranges::find(fns, nullptr) != fns.end())
        return false;
    // From GL 3.0 on, the vertex array object that start-up binds.
    return !GLEW_VERSION_3_0 || (glGenVertexArrays && glBindVertexArray && glDeleteVertexArrays);
}

// Debian's GLEW is built for GLX: on an EGL context (native Wayland, X11 with
// EGL forced) it loads the entry points and then reports that there is no GLX
// display. That is no failure for a window on a display. SDL's offscreen
// fallback, where there is no display at all, shows nothing: a failure still.
bool gl_loaded(SDL_Window *w, GLenum status)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    bool egl_on_display = status == GLEW_ERROR_NO_GLX_DISPLAY && SDL_GetWindowWMInfo(w, &info);
    return (status == GLEW_OK || egl_on_display) && entry_points_loaded();
}

// Rectangle textures are core from GL 3.1 and an extension before it: the
// atlas is one, and the shaders sample it as one.
bool has_rectangle_textures() { return GLEW_VERSION_3_1 || GLEW_ARB_texture_rectangle; }

// Whether the context keeps the fixed-function state, where enabling a
// texture target means something: any GL before 3.0, a 3.0 that is not
// forward-compatible, a 3.1 with GL_ARB_compatibility, a compatibility
// profile from 3.2 on. Each query is made only where it is defined, so none
// leaves a GL error. Where this errs, nothing is lost: a program's shaders
// ignore those enables.
bool has_fixed_function()
{
    GLint bits = 0;
    if (GLEW_VERSION_3_2) {
        GLCALL(glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &bits));
        return (bits & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT) != 0;
    }
    if (GLEW_VERSION_3_1)
        return GLEW_ARB_compatibility;
    if (GLEW_VERSION_3_0) {
        GLCALL(glGetIntegerv(GL_CONTEXT_FLAGS, &bits));
        return (bits & GL_CONTEXT_FLAG_FORWARD_COMPATIBLE_BIT) == 0;
    }
    return true;
}

// The GL context for w, current from here on, with the fixed state: the
// text blends over the grey, and every draw scissors.
int create_context(SDL_Window *w)
{
    ren.gl = SDL_GL_CreateContext(w);
    if (!ren.gl) {
        ren_errno = REN_CONTEXT;
        return -1;
    }
    // Set before glewInit: these are GL 1.1 entry points, which need no
    // loader, and the context is current already.
    GLCALL(glEnable(GL_BLEND));
    GLCALL(glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA));
    GLCALL(glDisable(GL_CULL_FACE));
    GLCALL(glDisable(GL_DEPTH_TEST));
    GLCALL(glEnable(GL_SCISSOR_TEST));
    return 0;
}

// GLEW's entry points, and what the renderer needs of the GL: 0, GLEW's
// status when GLEW fails, else -1.
int load_gl(SDL_Window *w)
{
    GLenum status = glewInit();
    if (!gl_loaded(w, status)) {
        ren_errno = REN_GLEW;
        return status != GLEW_OK ? (int)status : -1;
    }
    // Refused before any call that needs them could fail.
    if (!has_rectangle_textures()) {
        ren_errno = REN_RECTANGLE;
        return -1;
    }
    if (has_fixed_function()) {
        GLCALL(glEnable(GL_TEXTURE_2D));
        GLCALL(glEnable(GL_TEXTURE_RECTANGLE));
    }
    // A core context draws only from a vertex array object; one, bound for
    // the renderer's life, holds the text pass's attributes in any GL from
    // 3.0, where the object is core.
    if (GLEW_VERSION_3_0) {
        GLCALL(glGenVertexArrays(1, &ren.vertex_array));
        if (!ren.vertex_array) {
            ren_errno = REN_BUFFER;
            return -1;
        }
        GLCALL(glBindVertexArray(ren.vertex_array));
    }
    return 0;
}

// The atlas of the demo's font, written to its image and uploaded.
int build_atlas()
{
    // The GL's largest texture is known before the atlas is allocated: an
    // atlas it cannot hold costs nothing.
    GLint max_side = 0;
    GLCALL(glGetIntegerv(GL_MAX_RECTANGLE_TEXTURE_SIZE, &max_side));
    ren.font = font_init();
    const int loaded =
        font_load(ren.font, ren_font_path, ren_font_size, (uint32_t)std::max(max_side, 0));
    if (loaded == -2)
        return refuse_atlas(max_side);
    if (loaded != 0) {
        ren_errno = REN_FONT;
        return -1;
    }
    font_dump(ren.font, ren_atlas_path);
    ren.font_texture = ren_texturer_rect((const char *)ren.font->atlas, (int)ren.font->width,
                                         (int)ren.font->height, GL_LINEAR, GL_LINEAR);
    return ren.font_texture ? 0 : -1;
}

// The font program from the two shader files, the vertex stacks and the
// vertex buffer.
int build_pass()
{
    ren.font_prog = ren_compile_program(ren_vertex_shader_path, ren_fragment_shader_path);
    if (!ren.font_prog)
        return -1;

    ren.font_stack = vtstack_init();
    ren.box_stack = vcstack_init();
    GLCALL(glGenBuffers(1, &ren.font_buffer));
    if (!ren.font_buffer) {
        ren_errno = REN_BUFFER;
        return -1;
    }
    ren.viewsize_loc = uniform("viewsize");
    ren.texturesize_loc = uniform("texturesize");
    return 0;
}

// GL's largest drawing area and the window's size recorded, and the window
// cleared.
void first_frame(SDL_Window *w)
{
    GLint dims[2] = {0, 0};
    GLCALL(glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims));
    ren.max_w = dims[0];
    ren.max_h = dims[1];
    int width, height;
    SDL_GetWindowSize(w, &width, &height);
    ren_update_viewport(width, height);
    GLCALL(glClearColor(0.3, 0.3, 0.3, 0.0));
    GLCALL(glClear(GL_COLOR_BUFFER_BIT));
}

} // namespace

int ren_init(SDL_Window *w)
{
    if (!w) {
        ren_errno = REN_INVAL;
        return -1;
    }
    if (create_context(w) != 0)
        return -1;
    if (const int e = load_gl(w))
        return e;
    if (build_atlas() != 0 || build_pass() != 0)
        return -1;
    first_frame(w);
    return 0;
}

int ren_free()
{
    // Also after a start-up that failed part way (a test fixture's tear-down
    // calls it then): only what was made is released, and a GL call is made
    // only where its context exists and, beyond GL 1.1, where glewInit
    // loaded it, which every object but the texture shows by being made.
    if (ren.gl) {
        if (ren.font_prog)
            GLCALL(glUseProgram(0));
        if (ren.font_buffer)
            GLCALL(glBindBuffer(GL_ARRAY_BUFFER, 0));
        if (ren.font_texture)
            GLCALL(glDeleteTextures(1, &ren.font_texture));
        if (ren.font_buffer)
            GLCALL(glDeleteBuffers(1, &ren.font_buffer));
        if (ren.vertex_array) {
            GLCALL(glBindVertexArray(0));
            GLCALL(glDeleteVertexArrays(1, &ren.vertex_array));
        }
        SDL_GL_DeleteContext(ren.gl);
    }
    vtstack_free(&ren.font_stack);
    vcstack_free(&ren.box_stack);
    if (ren.font)
        font_free(ren.font);
    return 0;
}
