#include "gl/gl_fixture.h"
#include "ren_internal.h"

#include <gmock/gmock.h>
#include <stb/stb_image.h>
#include <string_view>

namespace {

using testing::MatchesRegex;
using namespace std::literals;

TEST_F(RunDir, NullWindowCreatesNothing)
{
    EXPECT_EQ(ren_init(nullptr), -1);
    EXPECT_EQ(ren_errno, REN_INVAL);
    EXPECT_STREQ(ren_strerror(), "Invalid or NULL arguments");
    EXPECT_EQ(ren.gl, nullptr);
    EXPECT_EQ(ren.font, nullptr);
    EXPECT_FALSE(fs::exists("atlas.png"));
}

TEST_F(RunDir, StartupLeavesTheFixedState)
{
    testing::internal::CaptureStdout();
    ASSERT_EQ(ren_init(win), 0) << ren_strerror();
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no GL error, no missing uniform";

    // The parameter and level queries below act on whatever texture is bound, so this first proves
    // that start-up left the font texture bound to the rectangle target.
    GLint i = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &i);
    EXPECT_EQ((GLuint)i, ren.font_texture);
    EXPECT_NE(ren.font_texture, 0u);
    const std::pair<GLenum, GLint> params[] = {{GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE},
                                               {GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE},
                                               {GL_TEXTURE_MIN_FILTER, GL_LINEAR},
                                               {GL_TEXTURE_MAG_FILTER, GL_LINEAR}};
    for (auto [name, want] : params) {
        glGetTexParameteriv(GL_TEXTURE_RECTANGLE, name, &i);
        EXPECT_EQ(i, want) << std::hex << name;
    }
    glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE, 0, GL_TEXTURE_WIDTH, &i);
    EXPECT_EQ((uint32_t)i, ren.font->width);
    // One red channel: a texel of the atlas is a single byte, which the comparison with atlas.png
    // below also relies on.
    glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE, 0, GL_TEXTURE_INTERNAL_FORMAT, &i);
    EXPECT_EQ(i, GL_RED);

    // Blending takes the source by its alpha over what is already there, and culling and depth are
    // off, so neither the winding of a quad nor its depth can hide text.
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    glGetIntegerv(GL_BLEND_SRC_RGB, &i);
    EXPECT_EQ(i, GL_SRC_ALPHA);
    glGetIntegerv(GL_BLEND_DST_RGB, &i);
    EXPECT_EQ(i, GL_ONE_MINUS_SRC_ALPHA);
    // Start-up unbinds its program and array buffer again, so code that draws has to bind its own.
    glGetIntegerv(GL_CURRENT_PROGRAM, &i);
    EXPECT_EQ(i, 0);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &i);
    EXPECT_EQ(i, 0);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &i);
    EXPECT_EQ(i, GL_TEXTURE0);

    EXPECT_EQ(ren.width, 500);
    EXPECT_EQ(ren.height, 500);
    // GL gives location -1 for a name that is no active uniform, so both uniforms must have
    // survived the link.
    EXPECT_NE(ren.viewsize_loc, -1);
    EXPECT_NE(ren.texturesize_loc, -1);
    EXPECT_EQ(ren.font_stack.items, nullptr);

    // The back buffer is cleared to the grey, and atlas.png holds the atlas.
    frame f = read_back(500, 500);
    // The tolerance of one step lets the driver round the clear colour either way.
    EXPECT_NEAR(f.at(250, 250)[0], 77, 1);
    int w, h, n;
    // The final 0 asks stb_image for the file's own channel count, so a one-channel file gives w *
    // h bytes that can be compared directly with the atlas in memory.
    stbi_uc *png = stbi_load("atlas.png", &w, &h, &n, 0);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(w, (int)ren.font->width);
    EXPECT_EQ(h, (int)ren.font->height);
    EXPECT_EQ(memcmp(png, ren.font->atlas, (size_t)w * h), 0);
    stbi_image_free(png);
    EXPECT_EQ(ren_free(), 0);
}

// A uniform that the linker drops is reported on standard output but is no failure: start-up goes
// on and text still draws.
TEST_F(RunDir, ProgramWithoutTexturesizeStillStarts)
{
    // This has to be written before ren_init, which compiles the font program from it. A
    // sampler2DRect is addressed in texels, so the shader can sample the atlas without knowing its
    // size.
    write_text("font_fragshader.glsl",
               "#version 330\n"
               "uniform sampler2DRect atlas;\n"
               "in vec2 atlas_texel;\n"
               "out vec4 color;\n"
               "void main() { color = vec4(1.0, 1.0, 1.0, texture(atlas, atlas_texel).r); }\n");
    testing::internal::CaptureStdout();
    ASSERT_EQ(ren_init(win), 0) << ren_strerror();
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "uniform texturesize was optimized away\n");
    // GL silently ignores a glUniform call on location -1, which is why the render below can log
    // its text and no GL error.
    EXPECT_EQ(ren.texturesize_loc, -1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ren_render_text("A", 0, 0, 100, 100, 12), 0);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "rendering text: A\n"); // no GL error
    frame f = read_back(500, 500);
    // The cleared background is near 77, so a red value above 200 can only come from the drawn
    // glyph. The count asks for a visible letter, not for an exact shape.
    int lit = 0;
    for (int y = 0; y < 24; y++)
        for (int x = 0; x < 21; x++)
            lit += f.at(x, y)[0] > 200;
    EXPECT_GT(lit, 10);
    ren_free();
}

// ren_free after a start-up that failed part way releases what that made
// (the context, the atlas, the texture; the sanitizer build reports any
// leak) and makes no GL call without a context or an entry point: the
// fixtures' tear-down calls it whatever start-up did.
struct failed_start {
    const char *name;
    bool window;
    const char *file, *text; // written into the run directory first, if any
    int err;
};

void PrintTo(const failed_start &c, std::ostream *os) { *os << c.name; }

class FailedStart : public RunDir, public testing::WithParamInterface<failed_start> {};

TEST_P(FailedStart, FreeReleasesWhatWasMade)
{
    const failed_start &c = GetParam();
    if (c.file)
        write_text(c.file, c.text);
    testing::internal::CaptureStderr(); // the shader's compile report
    EXPECT_NE(ren_init(c.window ? win : nullptr), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ren_errno, c.err) << ren_strerror();
    EXPECT_EQ(ren_free(), 0);
    EXPECT_EQ(SDL_GL_GetCurrentContext(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FailedStart,
    testing::Values(failed_start{"no_window", false, nullptr, nullptr, REN_INVAL},
                    failed_start{"font_unusable", true, "monospace.ttf", "not a font", REN_FONT},
                    failed_start{"shader_does_not_compile", true, "font_fragshader.glsl",
                                 "#version 330\nvoid main() { broken }\n", REN_COMPILE}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Shader programs ----

const char *good_vs = "#version 330\nlayout(location = 0) in vec2 p;\nout vec2 t;\n"
                      "void main() { t = p; gl_Position = vec4(p, 0.0, 1.0); }\n";
// Its input t has to match the vertex shader's output in name and type, or the pair would not
// link.
const char *good_fs =
    "#version 330\nin vec2 t;\nout vec4 c;\nvoid main() { c = vec4(t, 0.0, 1.0); }\n";
// An array rather than a pointer, so that sizeof still counts the bytes behind the embedded NUL.
// The valid source before it is 75 bytes long (13 + 11 + 12 + 39 for its four lines), which is the
// offset the report must name.
constexpr char good_fs_nul_garbage[] =
    "#version 330\nin vec2 t;\nout vec4 c;\nvoid main() { c = vec4(t, 0.0, 1.0); }\n\0garbage(";
// Declaring missing() is enough for the fragment stage to compile; the absent body shows up at the
// link.
const char *unresolved_fs =
    "#version 330\nout vec4 c;\nvec4 missing();\nvoid main() { c = missing(); }\n";

// One failing shader pair with the ren_errno value and the report it must produce. An absent file
// is told from an empty one by the view's null data pointer.
struct program_case {
    const char *name;
    std::string_view vs, fs; // no data: the file does not exist
    int err;
    const char *report; // on standard error
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const program_case &c, std::ostream *os) { *os << c.name; }

class Program : public RunDir, public testing::WithParamInterface<program_case> {};

// The renderer needs a context and GLEW; ren_init provides both with the
// default shaders, then ren_compile_program builds the case's own pair.
TEST_P(Program, FailuresAreReported)
{
    const program_case &c = GetParam();
    ASSERT_EQ(ren_init(win), 0);
    // Building the std::string from the whole view keeps embedded NULs in the file. The
    // vertex_syntax case writes no fs.glsl, so it also shows that a vertex failure ends the build
    // before the fragment file is opened.
    if (c.vs.data())
        write_text("vs.glsl", std::string(c.vs));
    if (c.fs.data())
        write_text("fs.glsl", std::string(c.fs));
    testing::internal::CaptureStderr();
    GLuint prog = ren_compile_program("vs.glsl", "fs.glsl"); // a missing file would end the process
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(prog, 0u);
    EXPECT_EQ(ren_errno, c.err) << ren_strerror();
    // MatchesRegex must match the whole captured text, so extra output before or after the report
    // fails the case too.
    EXPECT_THAT(err, MatchesRegex(c.report)) << err;

    // The error stays after a later success.
    const char px[8] = {1, 2, 3, 4, 5, 6, 7, 8}; // two rows of 4 bytes: GL's row alignment
    // Success returns a texture name but leaves ren_errno alone; callers must judge by the return
    // value, not by the error code.
    EXPECT_NE(ren_texturer_rect(px, 4, 2, GL_NEAREST, GL_NEAREST), 0u);
    EXPECT_EQ(ren_errno, c.err);
    ren_free();
}

// The sv suffix and the explicit length keep the bytes after a NUL, where a plain literal would
// end. The closing lambda makes each name part of the test's name, so names must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Shaders, Program,
    testing::Values(
        program_case{"vertex_syntax",
                     "#version 330\nvoid main() { gl_Position = vec4(1.0) }\n",
                     {},
                     REN_COMPILE,
                     "Compile failure in vertex shader:\n.*[Ee]rror.*\n"},
        program_case{"fragment_syntax", good_vs,
                     "#version 330\nout vec4 c;\nvoid main() { c = ; }\n", REN_COMPILE,
                     "Compile failure in fragment shader:\n.*[Ee]rror.*\n"},
        // A NUL byte fails to compile wherever it is: neither a "lacks main"
        // for a source cut short, nor a garbage tail ignored.
        program_case{"nul_before_main",
                     "#version 330\n\0void main() { gl_Position = vec4(1.0); }\n"sv, good_fs,
                     REN_COMPILE, "Compile failure in vertex shader:\n.*NUL.*\n"},
        program_case{"garbage_after_nul", good_vs,
                     std::string_view(good_fs_nul_garbage, sizeof good_fs_nul_garbage - 1),
                     REN_COMPILE,
                     "Compile failure in fragment shader:\nfs.glsl: a NUL byte at offset 75\n"},
        // The fragment stage calls a function that no stage defines.
        program_case{"link", good_vs, unresolved_fs, REN_LINK, "Linker failure: .*missing.*\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Renderer, LinkFailureKeepsTheShadersAttached)
{
    write_text("vs.glsl", good_vs);
    write_text("fs.glsl", unresolved_fs);
    testing::internal::CaptureStderr();
    GLint before = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &before);
    EXPECT_EQ(ren_compile_program("vs.glsl", "fs.glsl"), 0u);
    testing::internal::GetCapturedStderr();
    // Shaders and programs share one name space: the failed program is the
    // first program name after the font program's.
    GLuint failed = ren.font_prog + 1;
    // glIsProgram is false for shader names, so the search steps over them. The bound of eight
    // names stops it if no program is left, and the assertion below then fails.
    while (failed < ren.font_prog + 8 && !glIsProgram(failed))
        failed++;
    ASSERT_TRUE(glIsProgram(failed));
    GLint attached = 0;
    glGetProgramiv(failed, GL_ATTACHED_SHADERS, &attached);
    EXPECT_EQ(attached, 2);
}

TEST_F(Renderer, GoodProgramBuildsAndWarningsPrintNothing)
{
    write_text("vs.glsl", good_vs);
    write_text("fs.glsl", good_fs);
    testing::internal::CaptureStderr();
    GLuint prog = ren_compile_program("vs.glsl", "fs.glsl");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_NE(prog, 0u);
    // Starting at -1 keeps a query that writes nothing from passing for the expected 0.
    GLint attached = -1;
    glGetProgramiv(prog, GL_ATTACHED_SHADERS, &attached);
    EXPECT_EQ(attached, 0); // detached after the link
    // A null path is refused with REN_INVAL and returns 0, unlike a path to a file that does not
    // exist.
    EXPECT_EQ(ren_compile_program(nullptr, "fs.glsl"), 0u);
    EXPECT_EQ(ren_errno, REN_INVAL);
}

// ---- Textures ----

using texturer = GLuint (*)(const char *, int, int, int, int);
// The four makers share one signature, so the argument checks can be run over all of them by
// pointer.
const std::pair<const char *, texturer> texturers[] = {{"rect", ren_texturer_rect},
                                                       {"2d", ren_texturer_2d},
                                                       {"rgb_2d", ren_texturergb_2d},
                                                       {"rgba_2d", ren_texturergba_2d}};

// Bad arguments make no GL call: an error left pending beforehand is still
// pending afterwards, and no check logged it.
TEST_F(Renderer, TextureArgumentsCheckedBeforeAnyGlCall)
{
    const char buf[64] = {};
    const struct {
        const char *b;
        int w, h;
    } bad[] = {{buf, 0, 10}, {buf, 10, -1}, {nullptr, 10, 10}, {buf, -3, 0}};
    for (auto [name, make] : texturers)
        for (auto a : bad) {
            // GL keeps an error flag until glGetError reads it. A logged GL call inside the maker
            // would therefore pick this error up, print it and clear it, which the checks below
            // would notice.
            glEnable(0xFFFF); // GL_INVALID_ENUM, left pending
            // Reset each time, so that REN_INVAL left by the case before cannot pass for this
            // one's.
            ren_errno = REN_SUCCESS;
            testing::internal::CaptureStdout();
            EXPECT_EQ(make(a.b, a.w, a.h, GL_LINEAR, GL_LINEAR), 0u) << name;
            fflush(stdout);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
            EXPECT_EQ(ren_errno, REN_INVAL);
            // Reading the error also clears it, so the next case starts with just its own.
            EXPECT_EQ(glGetError(), (GLenum)GL_INVALID_ENUM) << name << ": a GL call was made";
        }
}

TEST_F(Renderer, TexturesAreLeftBoundWithTheirParameters)
{
    // 4 x 4 texels at 4 bytes, enough for RGBA, the largest format here; the others read less.
    const char px[16 * 4] = {};
    // Rectangle textures clamp because GL allows no repeating wrap mode for them; the 2D kinds
    // repeat.
    const struct {
        texturer make;
        GLenum target, binding, format;
        GLint wrap;
    } kinds[] = {{ren_texturer_rect, GL_TEXTURE_RECTANGLE, GL_TEXTURE_BINDING_RECTANGLE, GL_RED,
                  GL_CLAMP_TO_EDGE},
                 {ren_texturer_2d, GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D, GL_RED, GL_REPEAT},
                 {ren_texturergb_2d, GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D, GL_RGB, GL_REPEAT},
                 {ren_texturergba_2d, GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D, GL_RGBA, GL_REPEAT}};
    for (const auto &k : kinds) {
        // The two filters differ on purpose: the fourth argument must end up as the magnifying
        // filter and the fifth as the minifying one, and a swap would show.
        GLuint t = k.make(px, 4, 4, GL_NEAREST, GL_LINEAR);
        ASSERT_NE(t, 0u);
        GLint i;
        glGetIntegerv(k.binding, &i);
        EXPECT_EQ((GLuint)i, t);
        glGetTexParameteriv(k.target, GL_TEXTURE_WRAP_S, &i);
        EXPECT_EQ(i, k.wrap);
        glGetTexParameteriv(k.target, GL_TEXTURE_WRAP_T, &i);
        EXPECT_EQ(i, k.wrap);
        glGetTexParameteriv(k.target, GL_TEXTURE_MAG_FILTER, &i);
        EXPECT_EQ(i, GL_NEAREST);
        glGetTexParameteriv(k.target, GL_TEXTURE_MIN_FILTER, &i);
        EXPECT_EQ(i, GL_LINEAR);
        glGetTexLevelParameteriv(k.target, 0, GL_TEXTURE_INTERNAL_FORMAT, &i);
        EXPECT_EQ((GLenum)i, k.format);
    }
}

// A texture wider than GL allows: the upload's error is logged with its call
// site (the line of the upload itself) and the name is returned all the same.
TEST_F(Renderer, GlErrorIsLoggedWithItsCallSite)
{
    GLint max = 0;
    glGetIntegerv(GL_MAX_RECTANGLE_TEXTURE_SIZE, &max);
    // One row of max + 1 one-byte texels, so the buffer covers the full upload even though GL
    // rejects the width.
    std::vector<char> px((size_t)max + 1);
    testing::internal::CaptureStdout();
    GLuint t = ren_texturer_rect(px.data(), max + 1, 1, GL_LINEAR, GL_LINEAR);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(t, 0u);
    // A GL error during the upload is logged but not turned into a ren_errno failure.
    EXPECT_EQ(ren_errno, REN_SUCCESS);
    EXPECT_THAT(out,
                MatchesRegex(R"(\(ren_objects\.cpp:[0-9]+ ren_texturer:glTexImage2D\(target, 0, )"
                             R"(\(GLint\)format, w, h, 0, format, GL_UNSIGNED_BYTE, buf\)\) )"
                             R"(glError: 0x501 GL_INVALID_VALUE)"
                             "\n"));
    // The line logged is the upload's own.
    int line = atoi(out.c_str() + out.find(':') + 1);
    // The number after the log's first colon is a line number counted from 1. The loop reads that
    // many lines, so for 3 it reads three and text ends as the third. If the source cannot be
    // opened, text stays empty and the check fails.
    std::ifstream src(SOURCE_DIR "/text_rendering/ren_objects.cpp");
    std::string text;
    for (int i = 0; i < line && std::getline(src, text);)
        i++;
    EXPECT_NE(text.find("GLCALL(glTexImage2D("), std::string::npos)
        << "line " << line << ": " << text;
}

// A redraw asks after its frame whether GL ran out of memory, and may ask
// again; only clearing, before the next frame, forgets it.
TEST(OutOfMemory, AskingKeepsItAndClearingForgetsIt)
{
    EXPECT_FALSE(ren_out_of_memory());
    ren.out_of_memory = true; // as gl_check records GL_OUT_OF_MEMORY
    EXPECT_TRUE(ren_out_of_memory());
    EXPECT_TRUE(ren_out_of_memory());
    ren_clear_out_of_memory();
    EXPECT_FALSE(ren_out_of_memory());
}

// Needs no window or GL, since ren_strerror depends on ren_errno alone.
TEST(Strerror, CodesWrapModuloTheTable)
{
    const char *rectangle =
        "The GL has no rectangle textures (neither GL 3.1 nor GL_ARB_texture_rectangle)";
    // The table has 16 messages, and the code is taken as unsigned before the modulo: 17 gives 1
    // and 30 gives 14, while a signed remainder would turn -1 into a negative index instead of 15.
    // A message added to the table changes the modulus and so the wrapped cases.
    const std::pair<int, const char *> cases[] = {
        {REN_SUCCESS, "Success"},
        {REN_ERRNO, "Look at errno"},
        {REN_INVAL, "Invalid or NULL arguments"},
        {REN_VERTEX, "Failed to create opengl vertex shader"},
        {REN_FRAGMENT, "Failed to create opengl fragment shader"},
        {REN_PROGRAM, "Failed to create opengl program"},
        {REN_COMPILE, "Failed to compile shaders"},
        {REN_LINK, "Failed to link shaders"},
        {REN_TEXTURE, "Failed to create texture"},
        {REN_CONTEXT, "Failed to create SDL OpenGL context"},
        {REN_GLEW, "GLEW Error"},
        {REN_FONT, "Font Error"},
        {REN_BUFFER, "Failed to create opengl buffer"},
        {REN_UNIFORM, "Failed to get uniform location"},
        {REN_ATLAS, "Font atlas too large for the GL's textures"},
        {REN_RECTANGLE, rectangle},
        {16, "Success"},
        {17, "Look at errno"},
        {30, "Font atlas too large for the GL's textures"},
        {-1, rectangle},        // 2^64 - 1 is 15 modulo 16
        {INT32_MIN, "Success"}, // 2^64 - 2^31 is 0 modulo 16
        {INT32_MAX, rectangle}, // 15 modulo 16
    };
    // ren_errno is global to the process, so this expects that it still has its starting value
    // here.
    EXPECT_STREQ(ren_strerror(), "Success"); // before any failure
    for (auto [code, msg] : cases) {
        ren_errno = code;
        EXPECT_STREQ(ren_strerror(), msg) << code;
    }
}

} // namespace
