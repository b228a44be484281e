// The desktop is never held: other programs on the display go on while the
// real program (support/demo/program.h) starts, draws, writes its atlas
// image, waits for a slow disk or a paused terminal, or is stopped as a
// debugger stops it. Another client makes a round trip to the X server about
// every millisecond (support/x11/round_trips.h) and none of them waits
// long, on a bare server and under a window manager, with the window resized
// up to 800 x 600 or to 3840 x 2160; and the program never grabs the server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "demo/program.h"
#include "x11/round_trips.h"

using namespace std::chrono_literals;

namespace {

// The window manager (none: a bare server) and the larger of the two sizes
// the window is resized between.
struct desktop_case {
    const char *wm;
    int width, height;
};

void PrintTo(const desktop_case &c, std::ostream *os)
{
    *os << c.wm << ", " << c.width << " x " << c.height;
}

class Desktop : public Demo, public testing::WithParamInterface<desktop_case> {
  protected:
    window_manager wm;
    void SetUp() override
    {
        Demo::SetUp();
        start_wm(wm, GetParam().wm);
    }
};

// The longest another client may wait for the X server while the program
// starts, draws its first frame and is resized: the server's own work and
// its scheduling on a loaded machine (up to 25 ms seen at a load of 14),
// never the program's drawing, which a hold over the first pass made
// another client wait 49 to 81 ms for.
constexpr double longest_wait_ms = 40;
// The same while the program waits for seconds on a disk, a debugger or a
// terminal: far above a loaded machine's scheduling, far below those
// seconds, which a hold over the drawing made another client wait too.
constexpr double longest_wait_stalled_ms = 500;

// The load average of the last minute, for the figures printed.
std::string load_average()
{
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

// Another client's round trips through the program's start-up, its first
// frame and resizes: each came back within bound_ms.
void expect_never_held(round_trips &trips, double bound_ms)
{
    const round_trip_figures f = trips.figures();
    ASSERT_TRUE(f.connected) << "the round-trip client could not connect";
    ASSERT_GT(f.count, 0);
    EXPECT_LE(f.longest_ms, bound_ms)
        << "another client waited " << f.longest_ms << " ms for the X server"
        << (f.waiting ? " (and still waits)" : "") << ", from " << f.at_ms
        << " ms after the program started";
    printf("[ figures  ] longest round trip %.1f ms at %.0f ms, %ld round trips, load %s\n",
           f.longest_ms, f.at_ms, f.count, load_average().c_str());
}

// The window as a user meets it: its first frame, twenty resizes between
// 500 x 500 and the case's size (800 x 600, or a 4K screen's 3840 x 2160,
// whose buffers GL reallocates at each) 30 ms apart, drawn again at
// 500 x 500, then its close button: status 0.
void use_and_close(Display *d, program &p, const desktop_case &c)
{
    Window w = xwin_find(d, "test render", 20000);
    ASSERT_NE(w, 0u) << p.err;
    ASSERT_TRUE(xwin_wait_frame(d, w, 20000)) << p.err;
    for (int i = 0; i < 20; i++) {
        xwin_resize(d, w, i % 2 ? 500 : c.width, i % 2 ? 500 : c.height);
        XSync(d, False);
        std::this_thread::sleep_for(30ms);
    }
    xwin_image shot;
    ASSERT_TRUE(settled_at(d, w, p, 500, 500, 0, &shot)) << p.err;
    xwin_close(d, w);
    EXPECT_EQ(p.wait_exit(), 0) << p.err;
}

// Waits, at most 20 s, until the program stops itself (the preload's
// SIGSTOP at an fsync).
bool stopped(pid_t pid)
{
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    for (int i = 0; i < 2000; i++) {
        std::ifstream in(stat);
        std::string line;
        std::getline(in, line);
        const size_t paren = line.rfind(')');
        if (paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'T')
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// The preload that slows or stops the program's fsync, with the variables
// given.
std::vector<std::string> fsync_preload(const std::string &setting)
{
    return {std::string("LD_PRELOAD=") + SLOW_FSYNC, setting,
            "ASAN_OPTIONS=verify_asan_link_order=0"};
}

// No server grab at all, through start-up, the first frame, the resizes
// and the close: a grab, however short, makes every other client wait for
// whatever the program does inside it (the driver's buffer work at a new
// size, a debugger's stop, a paused terminal), and on Xwayland holds no one
// anyway. The count comes from a preload that sees each XGrabServer and
// tells the program's own from a library's (SDL 3 grabs once at start-up:
// SDL's, not the program's, and printed).
TEST_P(Desktop, NoServerGrab)
{
    program p("grabs");
    const std::string count_file = (p.dir / "grabs.txt").string();
    p.start(display_kind::x, out_kind::terminal,
            {std::string("LD_PRELOAD=") + COUNT_GRABS, "TR_GRAB_COUNT=" + count_file,
             "ASAN_OPTIONS=verify_asan_link_order=0"});
    use_and_close(d, p, GetParam());
    std::ifstream in(count_file);
    int grabs = -1;
    in >> grabs;
    ASSERT_TRUE(in) << "the preload counted nothing: not loaded into the program";
    EXPECT_EQ(grabs, 0) << "the program grabbed the X server";
    const std::string libraries(std::istreambuf_iterator<char>(in), {});
    if (libraries.find_first_not_of(" \n") != std::string::npos)
        printf("[ figures  ] grabs by libraries:%s", libraries.c_str());
}

// A machine loaded far past its cores can deschedule the X server or the
// other client itself for longer than the bound: the case runs again, at
// most three times, until a run keeps within it. A hold over the program's
// drawing makes every run wait that long.
TEST_P(Desktop, NeverHeldAsItRuns)
{
    const char *names[] = {"held_runs", "held_runs_again", "held_runs_third"};
    for (const char *name : names) {
        round_trips trips(x.display.c_str());
        program p(name);
        p.start();
        use_and_close(d, p, GetParam());
        if (HasFatalFailure())
            return;
        const bool last = name == names[std::size(names) - 1];
        if (trips.figures().longest_ms <= longest_wait_ms || last) {
            expect_never_held(trips, longest_wait_ms);
            return;
        }
        printf("[ again    ] longest round trip %.1f ms, load %s\n", trips.figures().longest_ms,
               load_average().c_str());
    }
}

// Each fsync of the atlas image half a second longer, as on a slow disk:
// other clients do not wait for the disk.
TEST_P(Desktop, NeverHeldOnASlowDisk)
{
    round_trips trips(x.display.c_str());
    program p("held_fsync");
    p.start(display_kind::x, out_kind::terminal, fsync_preload("TR_FSYNC_DELAY_MS=500"));
    use_and_close(d, p, GetParam());
    expect_never_held(trips, longest_wait_stalled_ms);
}

// Stopped for 3 s at the first redraw's atlas write, as a debugger's
// breakpoint stops it: other clients, the debugger's terminal among them, go
// on meanwhile.
TEST_P(Desktop, NeverHeldWhileStopped)
{
    round_trips trips(x.display.c_str());
    program p("held_stop");
    p.start(display_kind::x, out_kind::terminal, fsync_preload("TR_FSYNC_STOP=2"));
    ASSERT_TRUE(stopped(p.pid)) << "the program never stopped at its atlas write\n" << p.err;
    std::this_thread::sleep_for(3s);
    kill(p.pid, SIGCONT);
    use_and_close(d, p, GetParam());
    expect_never_held(trips, longest_wait_stalled_ms);
}

// Standard error on a terminal that the user paused (Ctrl-S) when the first
// redraw's atlas write fails: the warning waits for the terminal, and the
// terminal's keys (the Ctrl-Q that frees it) come through the X server,
// which is not held meanwhile. The write fails by a file-size limit of the
// atlas image start-up wrote, set while the program is stopped at the first
// redraw's write, so that every larger image after it fails.
TEST_P(Desktop, NeverHeldByAPausedTerminal)
{
    round_trips trips(x.display.c_str());
    program p("held_terminal");
    p.err_on_terminal = true;
    p.start(display_kind::x, out_kind::terminal, fsync_preload("TR_FSYNC_STOP=2"));
    ASSERT_TRUE(stopped(p.pid)) << "the program never stopped at its atlas write";
    termios t{};
    ASSERT_EQ(tcgetattr(p.out_fd, &t), 0);
    // The terminal's own flow control, as a user's terminal has it.
    t.c_iflag |= IXON;
    t.c_cc[VSTOP] = 0x13;  // Ctrl-S
    t.c_cc[VSTART] = 0x11; // Ctrl-Q
    ASSERT_EQ(tcsetattr(p.out_fd, TCSANOW, &t), 0);
    ASSERT_EQ(write(p.out_fd, "\x13", 1), 1); // Ctrl-S
    struct stat atlas {};
    ASSERT_EQ(stat((p.dir / "atlas.png").c_str(), &atlas), 0);
    const rlimit limit{(rlim_t)atlas.st_size, (rlim_t)atlas.st_size};
    ASSERT_EQ(prlimit(p.pid, RLIMIT_FSIZE, &limit, nullptr), 0);
    kill(p.pid, SIGCONT);
    p.pump(3s); // paused for a while: nothing comes
    const std::string warning = "cannot write ./atlas.png: File too large";
    ASSERT_EQ(p.out.find(warning), std::string::npos) << "the terminal was not paused\n" << p.out;
    ASSERT_EQ(write(p.out_fd, "\x11", 1), 1); // Ctrl-Q
    use_and_close(d, p, GetParam());
    EXPECT_NE(p.out.find(warning), std::string::npos)
        << "no atlas write failed: the case did not happen\n"
        << p.out;
    expect_never_held(trips, longest_wait_stalled_ms);
}

INSTANTIATE_TEST_SUITE_P(
    Demo, Desktop,
    testing::Values(desktop_case{"none", 800, 600}, desktop_case{"openbox", 800, 600},
                    desktop_case{"none", 3840, 2160}, desktop_case{"openbox", 3840, 2160}),
    [](const auto &info) {
        const desktop_case &c = info.param;
        return std::string(c.wm) + "_" + std::to_string(c.width) + "x" + std::to_string(c.height);
    });

} // namespace
