// The real program run as a user runs it (support/demo/program.h): what it
// draws, prints and writes in its first frames, input that changes nothing,
// a resize; its window outliving its standard output (closed, a reader that
// quits, a full disk), its lines reaching a file when a signal ends it, and
// a clean end when SDL's wakeup message comes after the window went.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <stb/stb_image.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "demo/program.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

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

    // The close button ends it: status 0 and nothing on standard error, in
    // the sanitizer build too (its leak report would say otherwise).
    expect_clean_close(d, w, p);
}

struct output_case {
    const char *name;
    out_kind to;
    const char *err; // all of standard error
};

void PrintTo(const output_case &c, std::ostream *os) { *os << c.name; }

class Output : public Demo, public testing::WithParamInterface<output_case> {};

// The window's life does not depend on standard output: closed (the X
// connection must not take its descriptor), a pipe whose reader quits
// after two lines, a full disk. Hundreds of redraws after that, the window
// is drawn and its close button ends the program.
TEST_P(Output, WindowOutlivesItsOutput)
{
    const output_case &c = GetParam();
    program p(c.name);
    p.start(display_kind::x, c.to);
    xwin_image first;
    Window w = first_frame(d, p, &first);
    ASSERT_NE(w, 0u);
    if (c.to == out_kind::pipe) {
        ASSERT_GE(p.lines_at_least(2), 2u);
        close(p.out_fd);
        p.out_fd = -1;
    }
    exposes(d, w, 300);
    p.pump(500ms);
    ASSERT_TRUE(p.alive()) << p.err;
    EXPECT_TRUE(xwin_wait_frame(d, w, 5000));
    expect_clean_close(d, w, p, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Demo, Output,
    testing::Values(output_case{"closed", out_kind::closed, ""},
                    output_case{"reader_quits", out_kind::pipe, ""},
                    output_case{"disk_full", out_kind::full,
                                "text_rendering: standard output, printing stopped: No space left "
                                "on device\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// A reader that made the pipe non-blocking for the writer too, and reads
// only now and then: the program waits for room instead of giving up at the
// first write that would block, and every redraw's lines arrive, far more
// than the pipe's page holds, with nothing said on standard error.
TEST_F(Demo, SlowNonBlockingReaderGetsEveryLine)
{
    program p("slow_reader");
    p.start(display_kind::x, out_kind::slow_pipe);
    xwin_image first;
    Window w = first_frame(d, p, &first);
    ASSERT_NE(w, 0u);
    const size_t page_lines = 2 * (4096 / redraw_lines.size()) + 2;
    for (int round = 0; round < 4; round++) {
        exposes(d, w, 100); // unread meanwhile: the page fills
        p.pump(200ms);
    }
    EXPECT_GT(p.lines_at_least(3 * page_lines), 3 * page_lines) << p.err;
    expect_clean_close(d, w, p);
    expect_redraw_lines(p.out);
}

class KilledBy : public Demo, public testing::WithParamInterface<int> {};

// Stdout in a file, the program ended by a signal (the terminal closed,
// SIGQUIT, a user's): every line printed reaches the file, whole redraws.
TEST_P(KilledBy, PrintedLinesReachTheFile)
{
    const int sig = GetParam();
    program p("signal");
    p.start(display_kind::x, out_kind::file);
    xwin_image first;
    Window w = first_frame(d, p, &first);
    ASSERT_NE(w, 0u);
    // Killed once ten redraws are in the file, however long a loaded machine
    // takes to draw them (exposes that queue up merge, so they are topped
    // up): a program that held its output back never gets there.
    auto file_out = [&] {
        std::ifstream in(p.dir / "out.txt");
        return std::string{std::istreambuf_iterator<char>(in), {}};
    };
    auto file_lines = [&] {
        const std::string out = file_out();
        return std::count(out.begin(), out.end(), '\n');
    };
    for (int i = 0; i < 2000 && file_lines() < 2 * 10; i++) {
        exposes(d, w, 1);
        std::this_thread::sleep_for(10ms);
    }
    kill(p.pid, sig);
    EXPECT_EQ(p.wait_exit(), 128 + sig);
    const std::string out = file_out();
    expect_redraw_lines(out);
    EXPECT_GE(std::count(out.begin(), out.end(), '\n'), 2 * 10) << out;
}

INSTANTIATE_TEST_SUITE_P(Demo, KilledBy, testing::Values(SIGHUP, SIGQUIT, SIGUSR1),
                         [](const auto &info) { return std::string(sigabbrev_np(info.param)); });

// SDL wakes its event wait by a message to its window on a second X
// connection, the close button's message among the events that wake it. The
// server taking that message only after the window's destruction (held back
// until then by a preload; the server may do so by itself) ends nothing
// badly: status 0 and nothing on standard error.
TEST_F(Demo, WakeupAfterTheWindowWent)
{
    program p("late_wakeup");
    const fs::path mark = p.dir / "wakeup_sent_late";
    p.start(display_kind::x, out_kind::terminal,
            {std::string("LD_PRELOAD=") + LATE_WAKEUP, "TR_LATE_WAKEUP_MARK=" + mark.string(),
             "ASAN_OPTIONS=verify_asan_link_order=0"});
    xwin_image first;
    Window w = first_frame(d, p, &first);
    ASSERT_NE(w, 0u);
    expect_clean_close(d, w, p);
    EXPECT_TRUE(fs::exists(mark)) << "no wakeup was held back: the case did not happen";
}

} // namespace
