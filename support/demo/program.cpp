// The demo tests' harness (program.h): the program's process, the X server
// fixture and the window checks.
#include "demo/program.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "files/run_dir.h"
#include "reference/text_reference.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What one redraw prints. mid_redraw takes its first line alone as the sign of a redraw still
// being printed, and expect_redraw_lines wants the output to be whole repeats of it.
const std::string redraw_lines = "rendering text: " + std::string(demo_text) + "\n";

program::program(const char *name)
{
    dir = make_run_dir(("demo_test_" + std::string(name)).c_str(), RUN_DIR);
}
// The directory belongs to the caller: owns_dir is false, so the destructor leaves it in place and
// several programs can run in it in turn.
program::program(const fs::path &shared) : dir(shared), owns_dir(false) {}

// The process goes first, so that nothing still writes into the directory. One already reaped
// (status set) is not signalled, as its pid may belong to another process by then. Mounts come off
// in reverse order, since a later one may lie on an earlier one, and before the removal, which
// would otherwise reach into them.
program::~program()
{
    if (pid > 0 && status == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it)
        umount2(it->c_str(), MNT_DETACH);
    if (owns_dir)
        remove_run_dir(dir);
}

// A case may have taken the write permission from a directory in it (a
// user who is not root cannot make a read-only mount): given back first,
// or nothing in it could be removed. A failure is the case's, never an
// exception out of the destructor.
void remove_run_dir(const fs::path &dir)
{
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    // The iterator opens a directory only when it is incremented, so the permissions given in the
    // body come in time for the descent. Symbolic links are passed over, or the permissions of
    // their targets would change.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
         it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    ec.clear();
    fs::remove_all(dir, ec);
    EXPECT_FALSE(ec) << "cannot remove the run directory " << dir << ": " << ec.message();
}

// Forks the program with its output on the chosen kind of descriptor. The parent keeps only the
// reading ends, which pump drains into out and err.
void program::start(display_kind display, out_kind to, const std::vector<std::string> &env)
{
    int errs[2], outs[2] = {-1, -1};
    ASSERT_EQ(pipe(errs), 0);
    const bool piped = to == out_kind::pipe || to == out_kind::slow_pipe;
    if (piped) {
        ASSERT_EQ(pipe(outs), 0);
    }
    if (to == out_kind::slow_pipe) {
        // The smallest pipe, one page, with a non-blocking writing end: a program that prints
        // faster than pump reads soon gets EAGAIN. The flag belongs to the open pipe, so it
        // survives the child's dup and exec.
        ASSERT_EQ(fcntl(outs[1], F_SETPIPE_SZ, 4096), 4096) << strerror(errno);
        ASSERT_EQ(fcntl(outs[1], F_SETFL, O_NONBLOCK), 0);
    }
    if (to == out_kind::terminal) {
        termios raw{};
        cfmakeraw(&raw); // no "\r\n" for "\n"
        pid = forkpty(&out_fd, nullptr, &raw, nullptr);
    } else {
        pid = fork();
    }
    ASSERT_GE(pid, 0);
    if (pid == 0)
        exec_program(display, to, errs, outs, env);
    // While the parent held a writing end, reading would never come to an end of file.
    close(errs[1]);
    err_fd = errs[0];
    if (piped) {
        close(outs[1]);
        out_fd = outs[0];
    }
    // pump reads until nothing is left; on a blocking descriptor its last read would hang.
    if (out_fd != -1)
        fcntl(out_fd, F_SETFL, O_NONBLOCK);
    fcntl(err_fd, F_SETFL, O_NONBLOCK);
}

// Runs in the forked child and never returns: it becomes the program or leaves with 127. _exit
// keeps the child from running the test process's exit handlers and flushing its buffers a second
// time.
void program::exec_program(display_kind display, out_kind to, const int errs[2], const int outs[2],
                           const std::vector<std::string> &env)
{
    if (!err_on_terminal)
        dup2(errs[1], 2);
    int out = -1;
    if (to == out_kind::closed)
        close(1);
    else if (to == out_kind::pipe || to == out_kind::slow_pipe)
        out = dup(outs[1]);
    else if (to == out_kind::file)
        out = open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    else if (to == out_kind::full)
        out = open("/dev/full", O_WRONLY);
    if (out != -1)
        dup2(out, 1);
    // The program must not inherit the pipe's reading end, or its writes would never fail once the
    // test closes its own. The test for above 2 spares the standard descriptors and skips the -1s.
    for (int fd : {errs[0], errs[1], outs[0], outs[1], out})
        if (fd > 2)
            close(fd);
    if (chdir((dir / cwd).c_str()) != 0)
        _exit(127);
    const rlimit size_limit{file_size_limit, file_size_limit};
    setrlimit(RLIMIT_FSIZE, &size_limit);
    for (const char *v : {"LD_PRELOAD", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
        unsetenv(v);
    if (display != display_kind::x) {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("SDL_VIDEODRIVER");
        if (display == display_kind::none_x11)
            setenv("SDL_VIDEODRIVER", "x11", 1);
    }
    // Applied last, so a case can override everything set or removed above. "A=b=c" sets A to
    // "b=c"; a bare "A" unsets it.
    for (const std::string &v : env)
        if (size_t eq = v.find('='); eq != std::string::npos)
            setenv(v.substr(0, eq).c_str(), v.substr(eq + 1).c_str(), 1);
        else
            unsetenv(v.c_str());
    const rlimit no_core{0, 0}; // SIGQUIT's core dump
    setrlimit(RLIMIT_CORE, &no_core);
    // An ignored signal stays ignored across exec, so the default is put back explicitly.
    signal(SIGPIPE, SIG_DFL);
    execl(PROGRAM, PROGRAM, (char *)nullptr);
    _exit(127);
}

// Collects output for at least the given time, and for up to 20 s more while it stops between the
// lines of one redraw, so that callers count and compare whole redraws. poll ignores an out_fd of
// -1.
void program::pump(std::chrono::milliseconds wait)
{
    auto until = std::chrono::steady_clock::now() + wait;
    const auto at_most = until + 20s;
    do {
        pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
        poll(fds, 2, 10);
        char buf[4096];
        ssize_t n;
        while (out_fd != -1 && (n = read(out_fd, buf, sizeof buf)) > 0)
            out.append(buf, (size_t)n);
        while ((n = read(err_fd, buf, sizeof buf)) > 0)
            err.append(buf, (size_t)n);
    } while (std::chrono::steady_clock::now() < until ||
             (mid_redraw() && std::chrono::steady_clock::now() < at_most));
}
bool program::mid_redraw() const
{
    const size_t first = redraw_lines.find('\n') + 1;
    return out.size() >= first &&
           out.compare(out.size() - first, first, redraw_lines, 0, first) == 0;
}

// Gives up after 2000 pumps and returns the count reached, which may be below n: the caller has to
// compare.
size_t program::lines_at_least(size_t n)
{
    for (int i = 0; i < 2000 && lines() < n; i++)
        pump(10ms);
    return lines();
}
size_t program::lines() const { return (size_t)std::count(out.begin(), out.end(), '\n'); }

// Reaps the process at most once and keeps the result: an exit code as it is, a signal as 128 plus
// its number, so SIGKILL (9) gives 137.
bool program::ended()
{
    int st;
    if (status == -1 && waitpid(pid, &st, WNOHANG) == pid)
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status != -1;
}

// Returns -1 if the program still runs after about 20 s. The last pump fetches what it printed
// before ending.
int program::wait_exit()
{
    for (int i = 0; i < 2000 && !ended(); i++)
        std::this_thread::sleep_for(10ms);
    pump(100ms);
    return status;
}

void exposes(Display *d, Window w, int n)
{
    for (int i = 0; i < n; i++) {
        // A width and height of 0 reach to the window's edges; True asks for the Expose event.
        XClearArea(d, w, 0, 0, 0, 0, True);
        XSync(d, False);
        std::this_thread::sleep_for(1500us);
    }
}

void expect_redraw_lines(const std::string &out)
{
    ASSERT_FALSE(out.empty());
    const std::string &pair = redraw_lines;
    ASSERT_EQ(out.size() % pair.size(), 0u) << out;
    for (size_t i = 0; i < out.size(); i += pair.size())
        ASSERT_EQ(out.substr(i, pair.size()), pair);
}

// (76, 76, 76) is background, (76, 76, 77) already ink.
bool is_grey(const uint8_t *p) { return p[0] == p[1] && p[1] == p[2] && p[0] >= 75 && p[0] <= 78; }

// The box holding every pixel that is not background, both corners inclusive. Without such a pixel
// it stays as default-constructed.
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

void Demo::SetUp()
{
    ASSERT_TRUE(x.start(server_options()))
        << "Xvfb did not start (scripts/setup.sh tests installs it)";
    // Programs started with display_kind::x inherit this through fork.
    setenv("DISPLAY", x.display.c_str(), 1);
    d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr) << "cannot open the test's display " << x.display;
}

void Demo::TearDown()
{
    if (d)
        XCloseDisplay(d);
}

void Demo::start_wm(window_manager &wm, const char *name)
{
    // A failed ASSERT in Demo::SetUp returns only from that function, so DemoUnderWm::SetUp still
    // gets here, perhaps without a display.
    if (HasFatalFailure() || strcmp(name, "none") == 0)
        return;
    ASSERT_TRUE(wm.start(d, name)) << name << " did not start (scripts/setup.sh tests installs it)";
}

void DemoUnderWm::SetUp()
{
    Demo::SetUp();
    start_wm(wm, GetParam());
}

Window first_frame(Display *d, program &p, xwin_image *first)
{
    Window w = xwin_find(d, "test render", 20000);
    EXPECT_NE(w, 0u) << p.err;
    if (w == 0)
        return 0;
    EXPECT_TRUE(xwin_wait_frame(d, w, 20000));
    p.pump(300ms);
    EXPECT_TRUE(xwin_shot(d, w, first));
    return w;
}

void expect_clean_close(Display *d, Window w, program &p, const std::string &err)
{
    xwin_close(d, w);
    EXPECT_EQ(p.wait_exit(), 0) << p.err;
    EXPECT_EQ(p.err, err);
}

// Waits in turn for the size, for a redraw's output and for its pixels. lines_before has to be
// counted before the resize is asked for, or the redraw it causes could be missed.
bool settled_at(Display *d, Window win, program &p, int w, int h, size_t lines_before,
                xwin_image *shot)
{
    int cw = 0, ch = 0;
    for (int i = 0; i < 1000 && !(xwin_size(d, win, &cw, &ch) && cw == w && ch == h); i++)
        std::this_thread::sleep_for(20ms);
    if (cw != w || ch != h)
        return false;
    if (p.lines_at_least(lines_before + 2) < lines_before + 2)
        return false;
    // A frame of a quarter of a billion pixels takes a while to reach the
    // screen.
    for (int i = 0; i < 200; i++) {
        p.pump(100ms);
        if (xwin_shot(d, win, shot) && is_grey(shot->at(shot->width - 1, shot->height - 1)))
            return true;
    }
    return false;
}

// now must be at least as large as first, whose coordinates it is read at.
void expect_text_as_first(const xwin_image &first, const xwin_image &now)
{
    const box b = ink(first), nb = ink(now);
    EXPECT_EQ(nb.x0, b.x0);
    EXPECT_EQ(nb.y0, b.y0);
    EXPECT_EQ(nb.x1, b.x1);
    EXPECT_EQ(nb.y1, b.y1);
    int differ = 0;
    for (int y = 0; y < first.height; y++)
        for (int x = 0; x < first.width; x++)
            differ += memcmp(first.at(x, y), now.at(x, y), 3) != 0;
    EXPECT_EQ(differ, 0);
}

// A failed ASSERT leaves early, with frame or out perhaps unfilled; p's destructor then kills the
// program.
void run_on_x11(Display *d, const std::vector<std::string> &env, xwin_image *frame,
                std::string *out)
{
    program p("x11");
    p.start(display_kind::x, out_kind::terminal, env);
    Window w = xwin_find(d, "test render", 20000);
    ASSERT_NE(w, 0u) << p.err;
    ASSERT_TRUE(xwin_wait_frame(d, w, 20000));
    p.lines_at_least(2);
    p.pump(500ms); // let the start-up redraws settle
    ASSERT_TRUE(xwin_shot(d, w, frame));
    *out = p.out;
    xwin_close(d, w);
    EXPECT_EQ(p.wait_exit(), 0) << p.err;
}

// Counts the pixels of want that differ from img when want is laid with its top-left corner at (x,
// y). Those falling outside img count as differing and are never read: at x = -2, two in each row.
int differing(const xwin_image &img, int x, int y, const xwin_image &want)
{
    int n = 0;
    for (int j = 0; j < want.height; j++)
        for (int i = 0; i < want.width; i++) {
            int ix = x + i, iy = y + j;
            bool inside = ix >= 0 && iy >= 0 && ix < img.width && iy < img.height;
            bool bad = !inside || memcmp(img.at(ix, iy), want.at(i, j), 3) != 0;
            n += bad;
        }
    return n;
}
