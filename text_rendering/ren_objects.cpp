// Textures and shader programs: the GL objects the renderer builds from
// pixel buffers and shader files.
#include <cstdio>
#include <cstring>

#include "ren_internal.h"
#include "util.h"

GLuint ren_texturer(GLenum target, GLenum format, GLint wrap, const char *buf, int w, int h,
                    int upscale, int downscale)
{
    if (!buf || w <= 0 || h <= 0) {
        ren_errno = REN_INVAL;
        return 0;
    }
    GLuint t = 0;
    GLCALL(glGenTextures(1, &t));
    if (t == 0) {
        ren_errno = REN_TEXTURE;
        return 0;
    }
    GLCALL(glBindTexture(target, t));
    GLCALL(glTexImage2D(target, 0, (GLint)format, w, h, 0, format, GL_UNSIGNED_BYTE, buf));
    GLCALL(glTexParameteri(target, GL_TEXTURE_WRAP_S, wrap));
    GLCALL(glTexParameteri(target, GL_TEXTURE_WRAP_T, wrap));
    GLCALL(glTexParameteri(target, GL_TEXTURE_MIN_FILTER, downscale));
    GLCALL(glTexParameteri(target, GL_TEXTURE_MAG_FILTER, upscale));
    return t;
}

GLuint ren_texturer_rect(const char *buf, int w, int h, int upscale, int downscale)
{
    return ren_texturer(GL_TEXTURE_RECTANGLE, GL_RED, GL_CLAMP_TO_EDGE, buf, w, h, upscale,
                        downscale);
}

GLuint ren_texturer_2d(const char *buf, int w, int h, int upscale, int downscale)
{
    return ren_texturer(GL_TEXTURE_2D, GL_RED, GL_REPEAT, buf, w, h, upscale, downscale);
}

GLuint ren_texturergb_2d(const char *buf, int w, int h, int upscale, int downscale)
{
    return ren_texturer(GL_TEXTURE_2D, GL_RGB, GL_REPEAT, buf, w, h, upscale, downscale);
}

GLuint ren_texturergba_2d(const char *buf, int w, int h, int upscale, int downscale)
{
    return ren_texturer(GL_TEXTURE_2D, GL_RGBA, GL_REPEAT, buf, w, h, upscale, downscale);
}

namespace {

const char *stage_word(GLint type)
{
    return type == GL_VERTEX_SHADER     ? "vertex"
           : type == GL_FRAGMENT_SHADER ? "fragment"
           : type == GL_GEOMETRY_SHADER ? "geometry"
                                        : "unknown";
}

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
    fprintf(stderr, "Compile failure in %s shader:\n%s\n", stage_word(type), log);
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

GLuint shader_compile(const char *shader, GLuint type, GLint len)
{
    GLuint s = GLCALL(glCreateShader(type));
    if (s == 0) {
        // REN_VERTEX for either stage: the caller's message names no stage,
        // and the driver's log (printed on failure to compile) does.
        ren_errno = REN_VERTEX;
        return 0;
    }
    GLCALL(glShaderSource(s, 1, &shader, len < 0 ? NULL : &len));
    GLCALL(glCompileShader(s));
    if (shader_compile_error(s) != 0) {
        ren_errno = REN_COMPILE;
        return 0;
    }
    return s;
}

namespace {

// Reads and compiles one shader file; the text is released either way. The
// whole file is given to the compiler, its length with it. A NUL byte fails
// here, reported as a compile failure: GLSL has no such character, and a
// driver may read the source only up to it (Mesa does), compiling what
// precedes it or calling a cut source one that lacks main.
GLuint compile_file(const char *path, GLuint type)
{
    char *text = nullptr;
    int32_t len = 0;
    dump_file(path, &text, &len);
    if (!text) {
        ren_errno = REN_ERRNO;
        return 0;
    }
    if (const char *nul = (const char *)memchr(text, 0, (size_t)len)) {
        fprintf(stderr, "Compile failure in %s shader:\n%s: a NUL byte at offset %td\n",
                stage_word((GLint)type), path, nul - text);
        efree(text);
        ren_errno = REN_COMPILE;
        return 0;
    }
    GLuint s = shader_compile(text, type, len);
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
    // Detached, not deleted: the program is built once and lives until exit,
    // so two shader objects that are never freed cost nothing.
    GLCALL(glDetachShader(prog, vs));
    GLCALL(glDetachShader(prog, fs));
    return prog;
}
