// The real program's window at sizes beyond what GL draws into or presents
// (support/demo/program.h): taller or wider than GL's largest viewport,
// larger than GL can present (sized back within its maximum), and resized by
// a client that ignores the size hints while the program draws and swaps
// (under a window manager that keeps to the maximum size), one size at a
// time, the moment the window is created or as it shows. The text keeps its
// pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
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

// The window's maximum size, as its hints give it; false without one.
bool maximum_size(Display *d, Window w, int *max_w, int *max_h)
{
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(d, w, &hints, &supplied) || !(hints.flags & PMaxSize))
        return false;
    *max_w = hints.max_width;
    *max_h = hints.max_height;
    return true;
}

// Reads the program's output until it has printed nothing for half a
// second: it waits for events, drawing nothing.
void until_quiet(program &p)
{
    for (size_t before = ~(size_t)0; before != p.lines() && p.alive();) {
        before = p.lines();
        p.pump(500ms);
    }
}

class ResizeRace : public DemoUnderWm {};

// A client that ignores the size hints resizes the window while the program
// draws and swaps: between 500 x 500 and 32,767 x 32,767 every 2 ms (SDL's
// last size then lags the server's), then tiny, huge and too-large sizes,
// each synced and 30 ms apart, under a window manager that keeps to the
// maximum size (openbox). The program neither crashes nor draws at a size it
// cannot present, and ends at the last size, drawn as its first frame was.
// On a bare server, or under a window manager that passes such resizes
// through (twm), a resize beyond what GL can present that lands between the
// redraw's size read and GL's own reaches Mesa's software driver, whose
// buffer size overflows at 32,767^2 and which then writes past its buffer
// (Mesa 22, 25 and 26 crashed so at that pace): there only the resizes one at a
// time below are what the program can promise.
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

INSTANTIATE_TEST_SUITE_P(Demo, ResizeRace, testing::Values("openbox"),
                         [](const auto &info) { return std::string(info.param); });

class ResizeOneAtATime : public DemoUnderWm {};

// The same tiny, huge and too-large sizes from a client that ignores the
// size hints, each made while the program waits for events: each is drawn
// where GL can present it, and sized back within the maximum where not, with
// no GL error; on a bare server and under a window manager that passes such
// resizes through (twm).
TEST_P(ResizeOneAtATime, EachSizeDrawnOrSizedBack)
{
    const one_maximum_window lock;
    program p("one_at_a_time");
    p.start();
    xwin_image first, last;
    Window w = first_frame(d, p, &first);
    ASSERT_NE(w, 0u);
    int max_w = 0, max_h = 0;
    ASSERT_TRUE(maximum_size(d, w, &max_w, &max_h));
    const std::pair<int, int> sizes[] = {{1, 1},     {2, 1},         {1, 2},         {16384, 16384},
                                         {16385, 1}, {32767, 32767}, {65535, 65535}, {500, 500}};
    for (auto [asked_w, asked_h] : sizes) {
        until_quiet(p);
        const size_t before = p.lines();
        xwin_resize(d, w, asked_w, asked_h);
        XSync(d, False);
        const bool fits = asked_w < 2 * max_w && asked_h < 2 * max_h &&
                          (int64_t)asked_w * asked_h <= (int64_t)max_w * max_h;
        const int want_w = fits ? asked_w : std::min(asked_w, max_w);
        const int want_h = fits ? asked_h : std::min(asked_h, max_h);
        int cw = 0, ch = 0;
        for (int i = 0;
             i < 1000 && p.alive() && !(xwin_size(d, w, &cw, &ch) && cw == want_w && ch == want_h);
             i++)
            std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(cw == want_w && ch == want_h)
            << asked_w << " x " << asked_h << ": the window is " << cw << " x " << ch << ", not "
            << want_w << " x " << want_h << "; status " << (p.ended() ? p.status : -1) << "\n"
            << p.err;
        ASSERT_GE(p.lines_at_least(before + 2), before + 2)
            << asked_w << " x " << asked_h << ": not drawn\n"
            << p.err;
    }
    XMoveWindow(d, w, 0, 0);
    ASSERT_TRUE(settled_at(d, w, p, 500, 500, 0, &last)) << p.err;
    expect_text_as_first(first, last);
    until_quiet(p);
    EXPECT_EQ(p.out.find("glError"), std::string::npos) << p.out;
    expect_redraw_lines(p.out);
    expect_clean_close(d, w, p);
}

INSTANTIATE_TEST_SUITE_P(Demo, ResizeOneAtATime, testing::Values("none", "twm"),
                         [](const auto &info) { return std::string(info.param); });

// When a client that ignores the size hints first resizes the window to
// 32,767 x 32,767: the moment the server tells of its creation, while it is
// still hidden and before GL has started (the program held by a preload
// until that resize is on the server, so that it comes before the program's
// own size read: one coming after it, before GL's context is made, is the
// same kind of gap as a redraw's), on a bare server; or again and again from
// the moment it shows, under a window manager that keeps to the maximum size
// (openbox: on a bare server those resizes race the first redraws' gap).
struct early_case {
    const char *wm;
    bool at_creation; // else from the moment it shows
};

void PrintTo(const early_case &c, std::ostream *os)
{
    *os << c.wm << (c.at_creation ? " at creation" : " as it shows");
}

class EarlyResize : public Demo, public testing::WithParamInterface<early_case> {
  protected:
    window_manager wm;
    void SetUp() override
    {
        Demo::SetUp();
        start_wm(wm, GetParam().wm);
    }
};

// The program neither starts GL at that size (where Mesa's software driver
// ran out of memory at start-up and crashed at the first swap) nor draws at
// it: sized back and drawn, with no GL error. The window shows only once its
// maximum size is set.
TEST_P(EarlyResize, SizedBackAndDrawn)
{
    const one_maximum_window lock;
    const early_case &c = GetParam();
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    XSync(d, False);
    program p("early_resize");
    if (c.at_creation)
        p.start(display_kind::x, out_kind::terminal,
                {std::string("LD_PRELOAD=") + HOLD_HIDDEN, "TR_HOLD_HIDDEN_MS=20000",
                 "ASAN_OPTIONS=verify_asan_link_order=0"});
    else
        p.start();
    const Window created =
        c.at_creation ? xwin_resize_created(d, "test render", 32767, 32767, 20000) : 0;
    XSelectInput(d, DefaultRootWindow(d), NoEventMask);
    ASSERT_TRUE(created || !c.at_creation) << "no window named \"test render\" was created\n"
                                           << p.err;
    const Window w = xwin_find(d, "test render", 20000);
    ASSERT_NE(w, 0u) << "the window was never mapped; status " << (p.ended() ? p.status : -1)
                     << "\n"
                     << p.err;
    ASSERT_TRUE(w == created || !c.at_creation) << "another window was resized at creation";
    int max_w = 0, max_h = 0;
    EXPECT_TRUE(maximum_size(d, w, &max_w, &max_h))
        << "the window showed before its maximum size was set";
    if (!c.at_creation) {
        // Again and again for 60 ms or more, so that one resize comes after
        // what SDL does once the window is mapped.
        for (int i = 0; i < 60; i++) {
            xwin_resize(d, w, 32767, 32767);
            XSync(d, False);
            std::this_thread::sleep_for(1ms);
        }
    }
    for (int i = 0; i < 2000 && !maximum_size(d, w, &max_w, &max_h) && p.alive(); i++)
        std::this_thread::sleep_for(10ms);
    ASSERT_GT(max_w, 0) << "status " << (p.ended() ? p.status : -1) << "\n" << p.err;
    // Sized back within its maximum: where to is SDL's choice (the size it
    // was made at, or the maximum where SDL saw the resize).
    int cw = 0, ch = 0;
    auto within = [&] { return xwin_size(d, w, &cw, &ch) && cw <= max_w && ch <= max_h; };
    for (int i = 0; i < 1000 && p.alive() && !within(); i++)
        std::this_thread::sleep_for(20ms);
    until_quiet(p);
    ASSERT_TRUE(p.alive()) << "status " << p.status << "\n" << p.err << p.out.substr(0, 400);
    ASSERT_TRUE(within()) << "not sized back: " << cw << " x " << ch;
    ASSERT_GE(p.lines(), 2u) << "never drawn";
    // Drawn again as a user sizes it to 500 x 500, where a window manager
    // may have put it above the screen's top.
    const size_t before = cw == 500 && ch == 500 ? 0 : p.lines();
    xwin_resize(d, w, 500, 500);
    for (int i = 0; i < 1000 && !(xwin_size(d, w, &cw, &ch) && cw == 500 && ch == 500); i++)
        std::this_thread::sleep_for(20ms);
    XMoveWindow(d, w, 0, 0);
    xwin_image shot;
    ASSERT_TRUE(settled_at(d, w, p, 500, 500, before, &shot)) << p.err;
    EXPECT_EQ(p.out.find("glError"), std::string::npos) << p.out;
    expect_redraw_lines(p.out);
    expect_clean_close(d, w, p);
}

INSTANTIATE_TEST_SUITE_P(Demo, EarlyResize,
                         testing::Values(early_case{"none", true}, early_case{"openbox", false}),
                         [](const auto &info) {
                             return std::string(info.param.wm) +
                                    (info.param.at_creation ? "_at_creation" : "_as_it_shows");
                         });

} // namespace
