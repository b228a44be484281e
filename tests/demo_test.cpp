// The real program under the tests' X server, driven as a user drives it:
// through its window, its terminal and its exit status.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stb/stb_image.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "run_dir.h"
#include "xwin.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string line1 = "rendering text: Ciao Mamma!\n";
const std::string line2 = "prova: òçà°ù§|¬³¼$£ì\n";

// The program in a run directory of its own, its standard output on a
// terminal (so that it comes line by line, as a user sees it) and its
// standard error on a pipe.
struct program {
    fs::path dir;
    pid_t pid = -1;
    int out_fd = -1, err_fd = -1;
    std::string out, err;
    int status = -1;

    explicit program(const char *name)
    {
        dir = make_run_dir(("demo_test_" + std::string(name)).c_str(), RUN_DIR);
    }
    ~program()
    {
        if (pid > 0 && status == -1) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        fs::remove_all(dir);
    }

    void start(bool with_display = true)
    {
        int errs[2];
        ASSERT_EQ(pipe(errs), 0);
        termios raw{};
        cfmakeraw(&raw); // no "\r\n" for "\n"
        pid = forkpty(&out_fd, nullptr, &raw, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(errs[1], 2);
            if (chdir(dir.c_str()) != 0)
                _exit(127);
            if (!with_display) {
                unsetenv("DISPLAY");
                unsetenv("WAYLAND_DISPLAY");
                setenv("SDL_VIDEODRIVER", "x11", 1);
            }
            execl(PROGRAM, PROGRAM, (char *)nullptr);
            _exit(127);
        }
        close(errs[1]);
        err_fd = errs[0];
        fcntl(out_fd, F_SETFL, O_NONBLOCK);
        fcntl(err_fd, F_SETFL, O_NONBLOCK);
    }

    // Reads what the program wrote so far, waiting up to `wait`.
    void pump(std::chrono::milliseconds wait = 0ms)
    {
        auto until = std::chrono::steady_clock::now() + wait;
        do {
            pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
            poll(fds, 2, 10);
            char buf[4096];
            ssize_t n;
            while ((n = read(out_fd, buf, sizeof buf)) > 0)
                out.append(buf, (size_t)n);
            while ((n = read(err_fd, buf, sizeof buf)) > 0)
                err.append(buf, (size_t)n);
        } while (std::chrono::steady_clock::now() < until);
    }

    // Reads until the output has at least n lines, or 20 s pass.
    size_t lines_at_least(size_t n)
    {
        for (int i = 0; i < 2000 && lines() < n; i++)
            pump(10ms);
        return lines();
    }
    size_t lines() const { return (size_t)std::count(out.begin(), out.end(), '\n'); }

    // The exit status, or -1 after 20 s; a signal shows as 128 + its number.
    int wait_exit()
    {
        for (int i = 0; i < 2000 && status == -1; i++) {
            int st;
            if (waitpid(pid, &st, WNOHANG) == pid)
                status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            else
                std::this_thread::sleep_for(10ms);
        }
        pump(100ms);
        return status;
    }
};

// Each redraw prints its two lines.
void expect_redraw_lines(const std::string &out)
{
    ASSERT_FALSE(out.empty());
    std::string pair = line1 + line2;
    ASSERT_EQ(out.size() % pair.size(), 0u) << out;
    for (size_t i = 0; i < out.size(); i += pair.size())
        ASSERT_EQ(out.substr(i, pair.size()), pair);
}

bool is_grey(const uint8_t *p) { return p[0] == p[1] && p[1] == p[2] && p[0] >= 75 && p[0] <= 78; }

// The box holding every pixel that is not the clear grey.
struct box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};
box ink(const xwin_image &img)
{
    box b;
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++)
            if (!is_grey(img.at(x, y))) {
                b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y);
                b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
            }
    return b;
}

class Demo : public testing::Test {
  protected:
    Display *d = nullptr;
    void SetUp() override
    {
        d = XOpenDisplay(nullptr);
        ASSERT_NE(d, nullptr)
            << "no X server: run this test as scripts/xvfb.sh build/tests/demo_test";
    }
    void TearDown() override { XCloseDisplay(d); }
};

TEST_F(Demo, RunsAsAUserRunsIt)
{
    program p("run");
    p.start();
    Window w = xwin_find(d, "test render", 20000);
    ASSERT_NE(w, 0u) << p.err;
    ASSERT_TRUE(xwin_wait_frame(d, w, 20000));
    p.lines_at_least(2);
    p.pump(500ms); // let the start-up redraws settle
    expect_redraw_lines(p.out);

    xwin_image first;
    ASSERT_TRUE(xwin_shot(d, w, &first));
    EXPECT_EQ(first.width, 500);
    EXPECT_EQ(first.height, 500);
    // Two lines of text at the top-left corner, light on the grey.
    box b = ink(first);
    EXPECT_LE(b.x0, 3);
    EXPECT_LE(b.y0, 24);
    EXPECT_GT(b.x1, 150);
    EXPECT_LT(b.x1, 500 - 100);
    EXPECT_GT(b.y1, 24);
    EXPECT_LT(b.y1, 60);
    int light = 0;
    for (int y = b.y0; y <= b.y1; y++)
        for (int x = b.x0; x <= b.x1; x++)
            light += first.at(x, y)[0] > 200;
    EXPECT_GT(light, 200);

    // The atlas image holds the ASCII and the demo's eleven further glyphs.
    int aw, ah, an;
    stbi_uc *atlas = stbi_load((p.dir / "atlas.png").c_str(), &aw, &ah, &an, 1);
    ASSERT_NE(atlas, nullptr);
    const int cell = aw / 128;
    auto cell_inked = [&](int slot) {
        for (int y = 0; y < ah / 4; y++)
            for (int x = slot * cell; x < (slot + 1) * cell; x++)
                if (atlas[y * aw + x])
                    return true;
        return false;
    };
    for (int slot = 95; slot < 106; slot++)
        EXPECT_TRUE(cell_inked(slot)) << "cell " << slot;
    EXPECT_FALSE(cell_inked(106));
    stbi_image_free(atlas);

    // Keys, pointer motion and focus changes neither print nor redraw.
    size_t before = p.lines();
    xwin_key(d, "a");
    xwin_key(d, "Return");
    xwin_motion(d, w, 100, 100);
    xwin_motion(d, w, 200, 250);
    xwin_focus(d, w);
    xwin_focus(d, 0);
    p.pump(700ms);
    EXPECT_EQ(p.lines(), before) << p.out.substr(before);

    // A resize redraws at the new size, the text unscaled at the top-left.
    xwin_resize(d, w, 800, 600);
    xwin_image resized;
    for (int i = 0; i < 500 && !(resized.width == 800 && resized.height == 600 &&
                                 is_grey(resized.at(799, 599)));
         i++) {
        std::this_thread::sleep_for(20ms);
        xwin_shot(d, w, &resized);
    }
    ASSERT_EQ(resized.width, 800);
    ASSERT_EQ(resized.height, 600);
    EXPECT_GE(p.lines_at_least(before + 2), before + 2);
    p.pump(300ms);
    expect_redraw_lines(p.out);
    box rb = ink(resized);
    EXPECT_EQ(rb.x0, b.x0);
    EXPECT_EQ(rb.y0, b.y0);
    EXPECT_EQ(rb.x1, b.x1);
    EXPECT_EQ(rb.y1, b.y1);
    int differ = 0;
    for (int y = 0; y < 500; y++)
        for (int x = 0; x < 500; x++)
            differ += memcmp(first.at(x, y), resized.at(x, y), 3) != 0;
    EXPECT_EQ(differ, 0);

    // The close button ends it.
    xwin_close(d, w);
    EXPECT_EQ(p.wait_exit(), 0) << p.err;
    EXPECT_EQ(p.err, "");
}

struct failure_case {
    const char *name;
    void (*spoil)(const fs::path &dir);
    bool display;
    const char *out, *err; // what must appear on each
};

void PrintTo(const failure_case &c, std::ostream *os) { *os << c.name; }

class StartupFailure : public testing::TestWithParam<failure_case> {};

TEST_P(StartupFailure, ReportsAndExitsWithOne)
{
    const failure_case &c = GetParam();
    program p(c.name);
    c.spoil(p.dir);
    p.start(c.display);
    EXPECT_EQ(p.wait_exit(), 1) << "stdout: " << p.out << "\nstderr: " << p.err;
    EXPECT_NE(p.out.find(c.out), std::string::npos) << p.out;
    EXPECT_NE(p.err.find(c.err), std::string::npos) << p.err;
}

INSTANTIATE_TEST_SUITE_P(
    Demo, StartupFailure,
    testing::Values(
        failure_case{"missing_font", [](const fs::path &d) { fs::remove(d / "monospace.ttf"); },
                     true, "", "Cannot open file ./monospace.ttf: No such file or directory\n"},
        failure_case{"truncated_font",
                     [](const fs::path &d) { fs::resize_file(d / "monospace.ttf", 100000); }, true,
                     "renderer init error: Font Error\n", ""},
        failure_case{"empty_font",
                     [](const fs::path &d) { fs::resize_file(d / "monospace.ttf", 0); }, true,
                     "renderer init error: Font Error\n", ""},
        failure_case{"missing_shader",
                     [](const fs::path &d) { fs::remove(d / "font_fragshader.glsl"); }, true, "",
                     "Cannot open file ./font_fragshader.glsl: No such file or directory\n"},
        failure_case{"broken_shader",
                     [](const fs::path &d) {
                         std::ofstream(d / "font_vertshader.glsl") << "#version 330\nvoid main() {";
                     },
                     true, "renderer init error: Failed to compile shaders\n",
                     "Compile failure in vertex shader:\n"},
        failure_case{"no_display", [](const fs::path &) {}, false,
                     "renderer init error: Invalid or NULL arguments\n", ""}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
