// The real program's window at sizes beyond what GL draws into or presents
// (support/demo/program.h): taller or wider than GL's largest viewport,
// larger than GL can present (sized back within its maximum), and resized by
// a client that ignores the size hints while the program draws and swaps
// (also under a window manager) or the moment it shows. The text keeps its
// pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include <X11/Xutil.h>

#include "demo/program.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct size_case {
    int width, height; // as given to XResizeWindow
};

void PrintTo(const size_case &c, std::ostream *os) { *os << c.width << "x" << c.height; }

std::string size_name(const testing::TestParamInfo<size_case> &info)
{
    auto side = [](int v) { return v < 0 ? "minus" + std::to_string(-v) : std::to_string(v); };
    return side(info.param.width) + "x" + side(info.param.height);
}

class TallWindow : public Demo, public testing::WithParamInterface<size_case> {};

// Taller or wider than GL_MAX_VIEWPORT_DIMS (16,384 on llvmpipe): the text
// keeps its pixel size at the top-left corner.
TEST_P(TallWindow, TextKeepsItsPlace)
{
    const size_case &c = GetParam();
    program p("tall");
    p.start();
    xwin_image first, tall;
    Window w = first_frame(d, p, &first);
    ASSERT_NE(w, 0u);
    const size_t before = p.lines();
    xwin_resize(d, w, c.width, c.height);
    ASSERT_TRUE(settled_at(d, w, p, c.width, c.height, before, &tall)) << p.err;
    expect_text_as_first(first, tall);
    expect_redraw_lines(p.out);
    expect_clean_close(d, w, p);
}

INSTANTIATE_TEST_SUITE_P(Demo, TallWindow,
                         testing::Values(size_case{800, 17000}, size_case{17000, 600},
                                         size_case{800, 20000}),
                         size_name);

class EnormousWindow : public Demo, public testing::WithParamInterface<size_case> {};

// The window's maximum size is GL's largest viewport. Made larger than GL
// can present anyway (no window manager here to keep to the hints; a
// negative size is 65,535), the program neither crashes nor draws at that
// size: it sizes the window back within its maximum and draws it there.
// A window of GL's maximum size takes some 2 GiB between the program's
// buffers and the X server's image of them: the cases that make one run one
// at a time, whatever else runs beside them, so that the suite run in
// parallel stays within the machine's memory. The lock lives in /dev/shm,
// which the suites of several chroots on one machine share. It is opened
// for reading, which flock needs no more than: the file another user made
// (root's, without write permission for others) is as good a lock.
int maximum_window_lock()
{
    const int fd =
        open("/dev/shm/text_rendering-maximum-window.lock", O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    return fd >= 0 ? fd
                   : open("/tmp/text_rendering-maximum-window.lock", O_RDONLY | O_CREAT | O_CLOEXEC,
                          0666);
}
struct one_maximum_window {
    int fd = maximum_window_lock();
    one_maximum_window()
    {
        if (fd >= 0)
            flock(fd, LOCK_EX);
    }
    ~one_maximum_window()
    {
        if (fd >= 0)
            close(fd);
    }
};

TEST_P(EnormousWindow, GoesBackWithinItsMaximum)
{
    const one_maximum_window lock;
    const size_case &c = GetParam();
    program p("enormous");
    p.start();
    xwin_image first, back;
    Window w = first_frame(d, p, &first);
    ASSERT_NE(w, 0u);
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(d, w, &hints, &supplied));
    ASSERT_TRUE(hints.flags & PMaxSize);
    EXPECT_GE(hints.max_width, 500);
    EXPECT_GE(hints.max_height, 500);
    const int asked_w = c.width < 0 ? 65535 : c.width, asked_h = c.height < 0 ? 65535 : c.height;
    const size_t before = p.lines();
    xwin_resize(d, w, c.width, c.height);
    ASSERT_TRUE(settled_at(d, w, p, std::min(asked_w, hints.max_width),
                           std::min(asked_h, hints.max_height), before, &back))
        << p.err;
    ASSERT_TRUE(p.alive());
    expect_text_as_first(first, back);
    expect_redraw_lines(p.out);
    expect_clean_close(d, w, p);
}

INSTANTIATE_TEST_SUITE_P(Demo, EnormousWindow,
                         testing::Values(size_case{32767, 32767}, size_case{-1, -1},
                                         size_case{20000, 20000}),
                         size_name);

class ResizeRace : public DemoUnderWm {};

// A client that ignores the size hints resizes the window while the program
// draws and swaps: between 500 x 500 and 32,767 x 32,767 every 2 ms (SDL's
// last size then lags the server's), then tiny, huge and too-large sizes,
// each synced and 30 ms apart. The program neither crashes nor draws at a
// size it cannot present, and ends at the last size, drawn as its first
// frame was: on a bare server, under a window manager that keeps to the
// maximum size (openbox) and under one that passes such resizes through to
// the window (twm).
TEST_P(ResizeRace, ResizesRacingTheSwap)
{
    const one_maximum_window lock;
    program p("race");
    p.start();
    xwin_image first, last;
    // At once after the first frame, as the start-up's redraws go on.
    Window w = xwin_find(d, "test render", 20000);
    ASSERT_NE(w, 0u) << p.err;
    ASSERT_TRUE(xwin_wait_frame(d, w, 20000));
    ASSERT_TRUE(xwin_shot(d, w, &first));
    auto resize = [&](std::pair<int, int> size, std::chrono::milliseconds pause) {
        xwin_resize(d, w, size.first, size.second);
        XSync(d, False);
        std::this_thread::sleep_for(pause);
    };
    for (int round = 0; round < 100 && p.alive(); round++)
        for (auto size : {std::pair{500, 500}, std::pair{32767, 32767}})
            resize(size, 2ms);
    const std::pair<int, int> sizes[] = {{1, 1},     {2, 1},         {1, 2},         {16384, 16384},
                                         {16385, 1}, {32767, 32767}, {65535, 65535}, {500, 500}};
    for (int round = 0; round < 3 && p.alive(); round++)
        for (auto size : sizes)
            resize(size, 30ms);
    ASSERT_TRUE(p.alive()) << "status " << p.status << "\n" << p.err;
    // The program may still be sizing back a size it read before the last
    // resize (a loaded machine runs it late), which is its due: 500 x 500 is
    // asked again until it holds for a while. A window manager may have
    // moved the window above the screen for a huge size: it comes back
    // where its pixels can be read.
    XMoveWindow(d, w, 0, 0);
    for (int i = 0; i < 20; i++) {
        resize({500, 500}, 300ms);
        int cw = 0, ch = 0;
        if (xwin_size(d, w, &cw, &ch) && cw == 500 && ch == 500)
            break;
    }
    ASSERT_TRUE(settled_at(d, w, p, 500, 500, 0, &last)) << p.err;
    expect_text_as_first(first, last);
    p.pump(300ms);
    EXPECT_EQ(p.out.find("glError"), std::string::npos) << p.out;
    expect_clean_close(d, w, p);
}

INSTANTIATE_TEST_SUITE_P(Demo, ResizeRace, testing::Values("none", "openbox", "twm"),
                         [](const auto &info) { return std::string(info.param); });

// Resized to 32,767 x 32,767 from the moment its window is mapped, by a client
// that ignores the size hints: the window shows only once its maximum size
// is known and GL has started, so that the program sizes it back to that
// maximum and draws there, rather than GL running out of memory at start-up
// (and crashing in the first swap).
TEST_F(Demo, ResizedTheMomentItShows)
{
    const one_maximum_window lock;
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    XSync(d, False);
    program p("early_resize");
    p.start();
    Window w = 0;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!w && std::chrono::steady_clock::now() < until) {
        while (!w && XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            char *name = nullptr;
            if (e.type == MapNotify && XFetchName(d, e.xmap.window, &name) && name) {
                if (strcmp(name, "test render") == 0)
                    w = e.xmap.window;
                XFree(name);
            }
        }
        pollfd x_fd{ConnectionNumber(d), POLLIN, 0};
        poll(&x_fd, 1, 10);
    }
    ASSERT_NE(w, 0u) << "the window was never mapped\n" << p.err;
    XSizeHints hints{};
    long supplied = 0;
    EXPECT_TRUE(XGetWMNormalHints(d, w, &hints, &supplied) && (hints.flags & PMaxSize))
        << "the window showed before its maximum size was set";
    // Again and again for 60 ms or more, so that one resize comes after what SDL
    // does once the window is mapped, and one before GL has started.
    for (int i = 0; i < 60; i++) {
        xwin_resize(d, w, 32767, 32767);
        XSync(d, False);
        std::this_thread::sleep_for(1ms);
    }
    XSelectInput(d, DefaultRootWindow(d), NoEventMask);
    for (int i = 0; i < 2000 && !(hints.flags & PMaxSize) && p.alive(); i++) {
        std::this_thread::sleep_for(10ms);
        XGetWMNormalHints(d, w, &hints, &supplied);
    }
    ASSERT_TRUE(hints.flags & PMaxSize) << "status " << (p.ended() ? p.status : -1) << "\n"
                                        << p.err;
    xwin_image shot;
    if (!settled_at(d, w, p, hints.max_width, hints.max_height, 0, &shot)) {
        int cw = 0, ch = 0;
        xwin_size(d, w, &cw, &ch);
        xwin_close(d, w);
        FAIL() << "not drawn at its maximum size " << hints.max_width << " x " << hints.max_height
               << " but " << cw << " x " << ch << "; status " << p.wait_exit()
               << " after its close button\n"
               << p.err << p.out.substr(0, 400);
    }
    EXPECT_EQ(p.out.find("glError"), std::string::npos) << p.out;
    expect_clean_close(d, w, p);
}

} // namespace
