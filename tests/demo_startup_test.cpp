// The real program's start-up failures, driven as a user meets them
// (support/demo/program.h): a font or shader missing, unreadable, broken or
// a FIFO, an atlas beyond the GL's textures, no display, a GL entry point
// the context lacks. Each exits with status 1 and says why, at once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "demo/program.h"
#include "fonts/font_patch.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct failure_case {
    const char *name;
    void (*spoil)(const fs::path &dir);
    display_kind display;
    const char *out, *err;                // what must appear on each
    std::vector<std::string> env = {};    // as program::start takes it
    std::vector<std::string> server = {}; // more options of the case's Xvfb
};

// The program's environment with the GL entry point fn hidden from GLEW,
// plus extra. The sanitizer build's runtime then no longer comes first among
// the libraries, which it checks unless told not to.
std::vector<std::string> hiding_gl(const char *fn, std::vector<std::string> extra = {})
{
    extra.insert(extra.end(),
                 {std::string("LD_PRELOAD=") + HIDE_GL, std::string("TR_HIDE_GL=") + fn,
                  "ASAN_OPTIONS=verify_asan_link_order=0"});
    return extra;
}

void PrintTo(const failure_case &c, std::ostream *os) { *os << c.name; }

class StartupFailure : public Demo, public testing::WithParamInterface<failure_case> {
  protected:
    std::vector<std::string> server_options() const override { return GetParam().server; }
};

// Exits with 1 and says why, without waiting for anything (a FIFO's writer).
TEST_P(StartupFailure, ReportsAndExitsWithOne)
{
    const failure_case &c = GetParam();
    program p(c.name);
    c.spoil(p.dir);
    p.start(c.display, out_kind::terminal, c.env);
    EXPECT_EQ(p.wait_exit(), 1) << "stdout: " << p.out << "\nstderr: " << p.err;
    EXPECT_NE(p.out.find(c.out), std::string::npos) << p.out;
    EXPECT_NE(p.err.find(c.err), std::string::npos) << p.err;
}

void replace_by_fifo(const fs::path &f)
{
    fs::remove(f);
    ASSERT_EQ(mkfifo(f.c_str(), 0600), 0);
}

// A bounding box of +-16,000 units: cells of 268 x 268 pixels, an atlas of
// 34,304 x 1,072, beyond llvmpipe's 16,384.
void huge_bounding_box(const fs::path &d)
{
    std::vector<uint8_t> b = read_bytes((d / "monospace.ttf").c_str());
    const size_t head = table_at(b, "head");
    for (size_t field : {36, 38}) // xMin, yMin
        put16(b, head + field, (uint16_t)-16000);
    for (size_t field : {40, 42}) // xMax, yMax
        put16(b, head + field, 16000);
    std::ofstream(d / "monospace.ttf", std::ios::binary).write((const char *)b.data(), b.size());
}

INSTANTIATE_TEST_SUITE_P(
    Demo, StartupFailure,
    testing::Values(
        failure_case{"missing_font", [](const fs::path &d) { fs::remove(d / "monospace.ttf"); },
                     display_kind::x, "",
                     "Cannot open file ./monospace.ttf: No such file or directory\n"},
        failure_case{"font_is_a_directory",
                     [](const fs::path &d) {
                         fs::remove(d / "monospace.ttf");
                         fs::create_directory(d / "monospace.ttf");
                     },
                     display_kind::x, "", "Cannot open file ./monospace.ttf: Is a directory\n"},
        failure_case{"font_is_a_fifo",
                     [](const fs::path &d) { replace_by_fifo(d / "monospace.ttf"); },
                     display_kind::x, "", "Cannot open file ./monospace.ttf: Is a FIFO\n"},
        failure_case{"shader_is_a_fifo",
                     [](const fs::path &d) { replace_by_fifo(d / "font_fragshader.glsl"); },
                     display_kind::x, "", "Cannot open file ./font_fragshader.glsl: Is a FIFO\n"},
        failure_case{"truncated_font",
                     [](const fs::path &d) { fs::resize_file(d / "monospace.ttf", 100000); },
                     display_kind::x, "renderer init error: Font Error\n", ""},
        failure_case{"empty_font",
                     [](const fs::path &d) { fs::resize_file(d / "monospace.ttf", 0); },
                     display_kind::x, "renderer init error: Font Error\n", ""},
        failure_case{"atlas_beyond_gl", huge_bounding_box, display_kind::x,
                     "font atlas of 34304 x 1072 texels, GL_MAX_RECTANGLE_TEXTURE_SIZE 16384\n"
                     "renderer init error: Font atlas too large for the GL's textures\n",
                     ""},
        failure_case{"missing_shader",
                     [](const fs::path &d) { fs::remove(d / "font_fragshader.glsl"); },
                     display_kind::x, "",
                     "Cannot open file ./font_fragshader.glsl: No such file or directory\n"},
        failure_case{"broken_shader",
                     [](const fs::path &d) {
                         std::ofstream(d / "font_vertshader.glsl") << "#version 330\nvoid main() {";
                     },
                     display_kind::x, "renderer init error: Failed to compile shaders\n",
                     "Compile failure in vertex shader:\n"},
        // Garbage after a NUL byte is not ignored.
        failure_case{"nul_in_shader",
                     [](const fs::path &d) {
                         std::ofstream(d / "font_vertshader.glsl", std::ios::app) << '\0' << "((";
                     },
                     display_kind::x, "renderer init error: Failed to compile shaders\n",
                     "Compile failure in vertex shader:\n./font_vertshader.glsl: a NUL byte at "
                     "offset 345\n"},
        failure_case{"no_display", [](const fs::path &) {}, display_kind::none,
                     "renderer init error: GLEW Error\n",
                     "text_rendering: SDL chose the video driver \"offscreen\", which shows no "
                     "window: a display is needed (DISPLAY or WAYLAND_DISPLAY)\n"},
        failure_case{"no_display_x11_driver", [](const fs::path &) {}, display_kind::none_x11,
                     "renderer init error: Invalid or NULL arguments\n",
                     "text_rendering: SDL started no video driver (x11 not available): a display "
                     "is needed (DISPLAY or WAYLAND_DISPLAY)\n"},
        // A display named that cannot be opened is named, not called missing.
        failure_case{"display_not_there",
                     [](const fs::path &) {},
                     display_kind::none,
                     "renderer init error: GLEW Error\n",
                     "text_rendering: SDL chose the video driver \"offscreen\", which shows no "
                     "window: SDL could not open the X display \":977\" (DISPLAY)\n",
                     {"DISPLAY=:977"}},
        failure_case{"display_not_there_x11_driver",
                     [](const fs::path &) {},
                     display_kind::none_x11,
                     "renderer init error: Invalid or NULL arguments\n",
                     "text_rendering: SDL started no video driver (x11 not available): SDL could "
                     "not open the X display \":977\" (DISPLAY)\n",
                     {"DISPLAY=:977"}},
        failure_case{"wayland_display_not_there",
                     [](const fs::path &) {},
                     display_kind::none,
                     "renderer init error: GLEW Error\n",
                     "which shows no window: SDL could not open the Wayland display \"nowhere\" "
                     "(WAYLAND_DISPLAY)\n",
                     {"WAYLAND_DISPLAY=nowhere"}},
        // An X server that has no GL window for SDL: SDL's reason is said.
        failure_case{"server_without_glx",
                     [](const fs::path &) {},
                     display_kind::x,
                     "renderer init error: Invalid or NULL arguments\n",
                     "SDL could not make a GL window on the X display \":",
                     {},
                     {"-extension", "GLX"}},
        failure_case{"server_of_depth_8",
                     [](const fs::path &) {},
                     display_kind::x,
                     "renderer init error: Invalid or NULL arguments\n",
                     "SDL could not make a GL window on the X display \":",
                     {},
                     {"-screen", "0", "1280x1024x8"}},
        // An indirect context asked of a server that allows none: X's error,
        // which would end the program by Xlib's own report, is start-up's.
        failure_case{"indirect_glx_refused",
                     [](const fs::path &) {},
                     display_kind::x,
                     "renderer init error: X_GLXCreateContext (GLX ",
                     "",
                     {"LIBGL_ALWAYS_INDIRECT=1"}},
        // An entry point the renderer calls that the context lacks, on GLX
        // (GLEW reports success) and on EGL (GLEW reports no GLX display).
        failure_case{"missing_entry_point_glx", [](const fs::path &) {}, display_kind::x,
                     "renderer init error: GLEW Error\n", "", hiding_gl("glUniform2i")},
        failure_case{"missing_entry_point_egl", [](const fs::path &) {}, display_kind::x,
                     "renderer init error: GLEW Error\n", "",
                     hiding_gl("glGenBuffers", {"SDL_VIDEO_X11_FORCE_EGL=1"})}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
