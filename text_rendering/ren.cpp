#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <unistr.h>

#include "ren_internal.h"
#include "util.h"

ren_state ren;
int ren_errno = REN_SUCCESS;

namespace {

constexpr std::array<const char *, 14> ren_err_msg = {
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

// Reads one pending GL error and logs it with the call that raised it.
// Never changes control flow: the operations decide failure by their own tests.
void gl_check(const char *file, int line, const char *func, const char *call)
{
    int code = (int)glGetError();
    if (code != 0)
        printf("(%s:%d %s:%s) glError: 0x%x %s\n", file, line, func, call, code, glerr_name(code));
}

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

} // namespace

// GLCALL(glFoo(...)) makes the call, logs a pending GL error with the call
// site, and yields the call's value, if any.
#define GLCALL_AS(call, text)                                                                      \
    gl_checked([&] { return call; }, __FILE_NAME__, __LINE__, __func__, text)
#define GLCALL(call) GLCALL_AS(call, #call)

// ---- Vertex stacks ----

namespace {

template <typename T> vstack<T> stack_init() { return {nullptr, 0, 0}; }

template <typename T> int stack_grow(vstack<T> *stack, int step)
{
    if (!stack || step <= 0 || step > INT32_MAX / (int)sizeof(T) - stack->size)
        return -1;
    auto *items = (T *)realloc(stack->items, (size_t)(stack->size + step) * sizeof(T));
    if (!items)
        return -1; // the old storage stays, unchanged
    memset((void *)(items + stack->size), 0, (size_t)step * sizeof(T));
    stack->items = items;
    stack->size += step;
    return 0;
}

template <typename T> int stack_push(vstack<T> *stack, const T *e)
{
    if (!stack || !e)
        return -1;
    if (stack->idx >= stack->size && stack_grow(stack, 8) != 0)
        return -1;
    stack->items[stack->idx++] = *e;
    return 0;
}

template <typename T> T stack_pop(vstack<T> *stack)
{
    if (!stack || stack->idx == 0 || stack->size == 0)
        return T{};
    return stack->items[--stack->idx];
}

template <typename T> int stack_clear(vstack<T> *stack)
{
    if (!stack)
        return -1;
    stack->idx = 0;
    return 0;
}

template <typename T> int stack_free(vstack<T> *stack)
{
    if (!stack)
        return 0;
    free(stack->items);
    *stack = stack_init<T>();
    return 0;
}

} // namespace

vtstack vtstack_init() { return stack_init<v_text>(); }
int vtstack_grow(vtstack *stack, int step) { return stack_grow(stack, step); }
int vtstack_push(vtstack *stack, v_text *e) { return stack_push(stack, e); }
v_text vtstack_pop(vtstack *stack) { return stack_pop(stack); }
int vtstack_clear(vtstack *stack) { return stack_clear(stack); }
int vtstack_free(vtstack *stack) { return stack_free(stack); }

vcstack vcstack_init() { return stack_init<v_col>(); }
int vcstack_grow(vcstack *stack, int step) { return stack_grow(stack, step); }
int vcstack_push(vcstack *stack, v_col *e) { return stack_push(stack, e); }
v_col vcstack_pop(vcstack *stack) { return stack_pop(stack); }
int vcstack_clear(vcstack *stack) { return stack_clear(stack); }
int vcstack_free(vcstack *stack) { return stack_free(stack); }

// ---- State ----

const char *ren_strerror()
{
    return ren_err_msg[(uint64_t)(int64_t)ren_errno % ren_err_msg.size()];
}

int ren_update_viewport(int w, int h)
{
    ren.width = w;
    ren.height = h;
    return 0;
}

int ren_set_scissor(int x, int y, int w, int h)
{
    ren.s_x = x;
    ren.s_y = y;
    ren.s_w = w;
    ren.s_h = h;
    return 0;
}

// ---- Textures and shader programs ----

// The four creators differ in target, format and wrap mode; each logs its
// calls with its own target and format.
#define REN_TEXTURER(name, target, format, wrap)                                                   \
    GLuint name(const char *buf, int w, int h, int upscale, int downscale)                         \
    {                                                                                              \
        if (!buf || w <= 0 || h <= 0) {                                                            \
            ren_errno = REN_INVAL;                                                                 \
            return 0;                                                                              \
        }                                                                                          \
        GLuint t = 0;                                                                              \
        GLCALL(glGenTextures(1, &t));                                                              \
        if (t == 0) {                                                                              \
            ren_errno = REN_TEXTURE;                                                               \
            return 0;                                                                              \
        }                                                                                          \
        GLCALL_AS(glBindTexture(target, t), "glBindTexture(" #target ", t)");                      \
        GLCALL_AS(glTexImage2D(target, 0, format, w, h, 0, format, GL_UNSIGNED_BYTE, buf),         \
                  "glTexImage2D(" #target ", 0, " #format ", w, h, 0, " #format                    \
                  ", GL_UNSIGNED_BYTE, buf)");                                                     \
        GLCALL_AS(glTexParameteri(target, GL_TEXTURE_WRAP_S, wrap),                                \
                  "glTexParameteri(" #target ", GL_TEXTURE_WRAP_S, " #wrap ")");                   \
        GLCALL_AS(glTexParameteri(target, GL_TEXTURE_WRAP_T, wrap),                                \
                  "glTexParameteri(" #target ", GL_TEXTURE_WRAP_T, " #wrap ")");                   \
        GLCALL_AS(glTexParameteri(target, GL_TEXTURE_MIN_FILTER, downscale),                       \
                  "glTexParameteri(" #target ", GL_TEXTURE_MIN_FILTER, downscale)");               \
        GLCALL_AS(glTexParameteri(target, GL_TEXTURE_MAG_FILTER, upscale),                         \
                  "glTexParameteri(" #target ", GL_TEXTURE_MAG_FILTER, upscale)");                 \
        return t;                                                                                  \
    }

REN_TEXTURER(ren_texturer_rect, GL_TEXTURE_RECTANGLE, GL_RED, GL_CLAMP_TO_EDGE)
REN_TEXTURER(ren_texturer_2d, GL_TEXTURE_2D, GL_RED, GL_REPEAT)
REN_TEXTURER(ren_texturergb_2d, GL_TEXTURE_2D, GL_RGB, GL_REPEAT)
REN_TEXTURER(ren_texturergba_2d, GL_TEXTURE_2D, GL_RGBA, GL_REPEAT)

namespace {

// A GL info log of the given length, terminated even when GL writes nothing.
template <typename Get> char *info_log(GLint len, Get get)
{
    if (len < 0)
        len = 0;
    auto *log = (char *)emalloc((size_t)len + 1);
    log[0] = log[len] = '\0';
    if (len > 0)
        get(len, log);
    return log;
}

} // namespace

int shader_compile_error(GLuint shader)
{
    GLint status = 0, len = 0, type = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status)
        return 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &len);
    char *log = info_log(len, [&](GLint n, char *b) { glGetShaderInfoLog(shader, n, nullptr, b); });
    glGetShaderiv(shader, GL_SHADER_TYPE, &type);
    const char *word = type == GL_VERTEX_SHADER     ? "vertex"
                       : type == GL_FRAGMENT_SHADER ? "fragment"
                       : type == GL_GEOMETRY_SHADER ? "geometry"
                                                    : "unknown";
    fprintf(stderr, "Compile failure in %s shader:\n%s\n", word, log);
    efree(log);
    return -1;
}

int shader_link_error(GLuint prog)
{
    GLint status = 0, len = 0;
    glGetProgramiv(prog, GL_LINK_STATUS, &status);
    if (status)
        return 0;
    glGetProgramiv(prog, GL_INFO_LOG_LENGTH, &len);
    char *log = info_log(len, [&](GLint n, char *b) { glGetProgramInfoLog(prog, n, nullptr, b); });
    fprintf(stderr, "Linker failure: %s\n", log);
    efree(log);
    return -1;
}

GLuint shader_compile(const char *shader, GLuint type)
{
    GLuint s = GLCALL(glCreateShader(type));
    if (s == 0) {
        ren_errno = REN_VERTEX;
        return 0;
    }
    GLCALL(glShaderSource(s, 1, &shader, NULL));
    GLCALL(glCompileShader(s));
    if (shader_compile_error(s) != 0) {
        ren_errno = REN_COMPILE;
        return 0;
    }
    return s;
}

namespace {

// Reads and compiles one shader file; the text is released either way.
GLuint compile_file(const char *path, GLuint type)
{
    char *text = nullptr;
    dump_file(path, &text, nullptr);
    if (!text) {
        ren_errno = REN_ERRNO;
        return 0;
    }
    GLuint s = shader_compile(text, type);
    efree(text);
    return s;
}

} // namespace

GLuint ren_compile_program(const char *vs_path, const char *fs_path)
{
    if (!vs_path || !fs_path) {
        ren_errno = REN_INVAL;
        return 0;
    }
    GLuint vs = compile_file(vs_path, GL_VERTEX_SHADER);
    if (!vs)
        return 0;
    GLuint fs = compile_file(fs_path, GL_FRAGMENT_SHADER);
    if (!fs)
        return 0;
    GLuint prog = GLCALL(glCreateProgram());
    if (prog == 0) {
        ren_errno = REN_PROGRAM;
        return 0;
    }
    GLCALL(glAttachShader(prog, vs));
    GLCALL(glAttachShader(prog, fs));
    GLCALL(glLinkProgram(prog));
    if (shader_link_error(prog) != 0) {
        ren_errno = REN_LINK;
        return 0;
    }
    GLCALL(glDetachShader(prog, vs));
    GLCALL(glDetachShader(prog, fs));
    return prog;
}

// ---- Start-up and shutdown ----

namespace {

GLint uniform(const char *name)
{
    GLint loc = GLCALL(glGetUniformLocation(ren.font_prog, name));
    if (loc == -1)
        printf("uniform %s was optimized away\n", name);
    return loc;
}

} // namespace

int ren_init(SDL_Window *w)
{
    if (!w) {
        ren_errno = REN_INVAL;
        return -1;
    }
    ren.gl = SDL_GL_CreateContext(w);
    if (!ren.gl) {
        ren_errno = REN_CONTEXT;
        return -1;
    }
    GLCALL(glEnable(GL_BLEND));
    GLCALL(glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA));
    GLCALL(glDisable(GL_CULL_FACE));
    GLCALL(glDisable(GL_DEPTH_TEST));
    GLCALL(glEnable(GL_SCISSOR_TEST));
    GLCALL(glEnable(GL_TEXTURE_2D));
    GLCALL(glEnable(GL_TEXTURE_RECTANGLE));

    GLenum status = glewInit();
    if (status != GLEW_OK) {
        ren_errno = REN_GLEW;
        return (int)status;
    }

    ren.font = font_init();
    if (!ren.font || font_load(ren.font, "./monospace.ttf", 20) != 0) {
        ren_errno = REN_FONT;
        return -1;
    }
    font_dump(ren.font, "./atlas.png");
    ren.font_texture = ren_texturer_rect((const char *)ren.font->atlas, (int)ren.font->width,
                                         (int)ren.font->height, GL_LINEAR, GL_LINEAR);
    if (!ren.font_texture)
        return -1;
    ren.font_prog = ren_compile_program("./font_vertshader.glsl", "./font_fragshader.glsl");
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

    int width, height;
    SDL_GetWindowSize(w, &width, &height);
    ren_update_viewport(width, height);
    GLCALL(glClearColor(0.3, 0.3, 0.3, 0.0));
    GLCALL(glClear(GL_COLOR_BUFFER_BIT));
    return 0;
}

int ren_free()
{
    GLCALL(glUseProgram(0));
    GLCALL(glBindBuffer(GL_ARRAY_BUFFER, 0));
    GLCALL(glDeleteTextures(1, &ren.font_texture));
    GLCALL(glDeleteBuffers(1, &ren.font_buffer));
    SDL_GL_DeleteContext(ren.gl);
    vtstack_free(&ren.font_stack);
    vcstack_free(&ren.box_stack);
    font_free(ren.font);
    return 0;
}

// ---- Text pass ----

namespace {

// The whole atlas replaces the whole texture (bound since start-up): one
// upload however many glyphs changed, and the image on disk follows it.
int update_font_texture()
{
    const font_atlas *f = ren.font;
    GLCALL(glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, f->width, f->height, GL_RED,
                           GL_UNSIGNED_BYTE, f->atlas));
    font_dump(f, "./atlas.png");
    return 0;
}

int ren_draw_font_stack()
{
    const GLsizei count = ren.font_stack.idx;
    GLCALL(glUseProgram(ren.font_prog));
    GLCALL(glBindBuffer(GL_ARRAY_BUFFER, ren.font_buffer));
    GLCALL(glViewport(0, 0, ren.width, ren.height));
    GLCALL(glScissor(0, 0, ren.width, ren.height));
    GLCALL(glClear(GL_COLOR_BUFFER_BIT));
    GLCALL(glUniform2i(ren.viewsize_loc, ren.width, ren.height));
    GLCALL(glUniform2i(ren.texturesize_loc, ren.font->width, ren.font->height));
    GLCALL(glEnableVertexAttribArray(REN_VERTEX_IDX));
    GLCALL(glEnableVertexAttribArray(REN_UV_IDX));
    GLCALL(glVertexAttribPointer(REN_VERTEX_IDX, 2, GL_INT, GL_FALSE, 16, (const void *)0));
    GLCALL(glVertexAttribPointer(REN_UV_IDX, 2, GL_INT, GL_FALSE, 16, (const void *)8));
    GLCALL(glBufferData(GL_ARRAY_BUFFER, count * 16, ren.font_stack.items, GL_DYNAMIC_DRAW));
    GLCALL(glDrawArrays(GL_TRIANGLES, 0, count));
    GLCALL(glDisableVertexAttribArray(REN_VERTEX_IDX));
    GLCALL(glDisableVertexAttribArray(REN_UV_IDX));
    GLCALL(glBindBuffer(GL_ARRAY_BUFFER, 0));
    GLCALL(glUseProgram(0));
    return 0;
}

bool is_control(ucs4_t cp) { return cp < 0x20 || cp == 0x7f; }

// Two triangles over the glyph's box; screen rows and atlas rows run the
// same way, so the box's top edge takes the cell's first row.
void push_glyph(int32_t gx, int32_t gy, const font_glyph &g)
{
    const int32_t l = (int32_t)((uint32_t)gx + g.x), r = (int32_t)((uint32_t)l + g.w);
    const int32_t t = (int32_t)((uint32_t)gy + g.y), b = (int32_t)((uint32_t)t + g.h);
    const int32_t u0 = (int32_t)g.u, u1 = (int32_t)(g.u + g.w);
    const int32_t v0 = (int32_t)g.v, v1 = (int32_t)(g.v + g.h);
    v_text bottom_left{{{l}, {b}}, {{u0}, {v1}}}, bottom_right{{{r}, {b}}, {{u1}, {v1}}};
    v_text top_right{{{r}, {t}}, {{u1}, {v0}}}, top_left{{{l}, {t}}, {{u0}, {v0}}};
    // Pushed onto a copy of the stack record, put back after: the vertex
    // stores then cannot alias the record, which stays in registers.
    vtstack s = ren.font_stack;
    vtstack_push(&s, &bottom_left);
    vtstack_push(&s, &bottom_right);
    vtstack_push(&s, &top_right);
    vtstack_push(&s, &bottom_left);
    vtstack_push(&s, &top_right);
    vtstack_push(&s, &top_left);
    ren.font_stack = s;
}

} // namespace

int ren_layout_text(const char *str, int x, int y, int (*on_new_glyph)())
{
    int32_t gx = x, gy = y;
    const auto *s = (const uint8_t *)str;
    const size_t n = strlen(str) + 1; // the terminating zero ends the loop
    for (size_t off = 0; off < n;) {
        ucs4_t cp;
        int ret = u8_mbtouc(&cp, s + off, n - off);
        if (ret <= 0 || cp == 0)
            break;
        if (!is_control(cp)) {
            int updated = 0;
            const font_glyph *found = font_get_glyph_texture(ren.font, cp, &updated);
            if (!found) {
                // Nothing of a failed pass may reach the next one's draw.
                vtstack_clear(&ren.font_stack);
                ren_errno = REN_FONT;
                return -1;
            }
            if (updated && on_new_glyph() != 0) {
                vtstack_clear(&ren.font_stack);
                ren_errno = REN_TEXTURE;
                return -1;
            }
            const font_glyph g = *found;
            push_glyph(gx, gy, g);
            // The pen moves by offset plus advance, the box having been
            // placed at pen + offset.
            gx = (int32_t)((uint32_t)gx + g.x + g.a);
        }
        if (cp == '\n') {
            gy = (int32_t)((uint32_t)gy + ren.font->glyph_max_h);
            gx = x;
        } else if (cp == '\r') {
            gx = x;
        }
        off += (size_t)ret;
    }
    return 0;
}

int ren_render_text(const char *str, int x, int y, int w, int h, int size)
{
    (void)size; // the pixel height is fixed at start-up
    printf("rendering text: %s\n", str);
    if (ren_layout_text(str, x, y, update_font_texture) != 0)
        return -1;
    ren_set_scissor(x, y, w, h);
    ren_draw_font_stack();
    vtstack_clear(&ren.font_stack);
    return 0;
}
