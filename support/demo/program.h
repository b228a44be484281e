// The real program driven from outside, as a user drives it: through its
// window, its terminal and its exit status, for the demo tests
// (tests/demo_*_test.cpp). What a case needs:
//  - `program`: the built program started in a run directory of its own,
//    its output read back, its end awaited;
//  - the `Demo` fixture: an X server of the case's own, which the program
//    and the case's X connection reach through DISPLAY;
//  - the window checks: the first frame, a clean close, a frame settled at a
//    size, the text as it was first drawn, two frames compared.
// A case that needs a compositor takes support/demo/weston.h too. Failures
// are the test's (gtest's EXPECT and ASSERT); none of these end the process.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

#include <X11/Xlib.h>

#include "x11/window_manager.h"
#include "x11/x_server.h"
#include "x11/xwin.h"

// What each redraw prints: its two lines.
extern const std::string redraw_lines;

// Where the program's standard output goes, and whether it has a display.
// slow_pipe: a pipe of one page whose description the reader made
// non-blocking, the writer's side too, as a reader that sets O_NONBLOCK on a
// shared terminal or pipe does.
enum class out_kind { terminal, closed, pipe, file, full, slow_pipe };
enum class display_kind { x, none, none_x11 }; // none_x11: SDL_VIDEODRIVER=x11

// The program in a run directory of its own (or another's, shared), its
// standard error on a pipe and its standard output on a terminal (so that it
// comes line by line, as a user sees it), closed, on a pipe, in the file
// out.txt or on /dev/full. It runs as by hand: without the sanitizer build's
// test environment, if any. It starts in dir / cwd, with the file-size limit
// given; mounts made in dir are undone at the end, and a program still
// running is killed.
struct program {
    std::filesystem::path dir, cwd = ".";
    bool owns_dir = true;
    rlim_t file_size_limit = RLIM_INFINITY;
    bool err_on_terminal = false; // standard error too on the terminal (out_fd), not a pipe
    std::vector<std::filesystem::path> mounts;
    pid_t pid = -1;
    int out_fd = -1, err_fd = -1;
    std::string out, err;
    int status = -1;

    // A fresh run directory (the font and shaders of the build's), removed
    // at the end; name tells the cases' directories apart.
    explicit program(const char *name);
    // Another program's run directory, left as it is.
    explicit program(const std::filesystem::path &shared);
    ~program();
    program(const program &) = delete;
    program &operator=(const program &) = delete;

    // env: "NAME=value" sets a variable for the program, "NAME" unsets it.
    void start(display_kind display = display_kind::x, out_kind to = out_kind::terminal,
               const std::vector<std::string> &env = {});

    // Reads what the program wrote so far, waiting up to `wait`, and on
    // until a redraw's second line when the first has come: on a terminal
    // each line is a write of its own (for 20 s at most).
    void pump(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
    bool mid_redraw() const;

    // Reads until the output has at least n lines, or 20 s pass.
    size_t lines_at_least(size_t n);
    size_t lines() const;

    // Whether it has ended; status holds its exit status then, a signal
    // showing as 128 + its number.
    bool ended();
    bool alive() { return !ended(); }

    // The exit status, or -1 after 20 s; a signal shows as 128 + its number.
    int wait_exit();

  private:
    [[noreturn]] void exec_program(display_kind display, out_kind to, const int errs[2],
                                   const int outs[2], const std::vector<std::string> &env);
};

// Removes a run directory whole, what a case left without write permission
// too; a failure is the case's.
void remove_run_dir(const std::filesystem::path &dir);

// Every case on an X server of its own, which the program, weston and the
// test's own connection reach through DISPLAY: no other case's window covers
// the program's, so the cases run at once.
class Demo : public testing::Test {
  protected:
    x_server x;
    Display *d = nullptr;
    // More of Xvfb's options for the case's server (x_server::start).
    virtual std::vector<std::string> server_options() const { return {}; }
    void SetUp() override;
    void TearDown() override;
    // The window manager named (openbox, twm, ...) started on the case's
    // server into wm, failing the case where it does not start; "none"
    // starts none.
    void start_wm(window_manager &wm, const char *name);
};

// The Demo fixture's X server under the window manager named by the
// parameter (openbox, twm, ...), started before the case; "none" leaves it
// bare. A window manager that does not start fails the case.
class DemoUnderWm : public Demo, public testing::WithParamInterface<const char *> {
  protected:
    window_manager wm;
    void SetUp() override;
};

// n expose events, paced at about a redraw each.
void exposes(Display *d, Window w, int n);

// Each redraw prints its two lines.
void expect_redraw_lines(const std::string &out);

// A pixel of the clear's grey: 75 to 78 in each channel, all three equal.
bool is_grey(const uint8_t *p);

// The box holding every pixel that is not the clear grey.
struct box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};
box ink(const xwin_image &img);

// The program with its window found and its first frame drawn, the frame's
// picture in *first. 0 (a failure recorded) when no window showed.
Window first_frame(Display *d, program &p, xwin_image *first);

// Ends the program through its close button: status 0, and stderr as given.
void expect_clean_close(Display *d, Window w, program &p, const std::string &err = "");

// Waits until the window is w x h and then shows a frame drawn since: two
// more lines printed, the pixels settled. False after 20 s.
bool settled_at(Display *d, Window win, program &p, int w, int h, size_t lines_before,
                xwin_image *shot);

// The text as in the first frame: the same box of ink, the same pixels.
void expect_text_as_first(const xwin_image &first, const xwin_image &now);

// The program's start-up on the tests' X server with env: its frame and the
// redraw lines it printed, then its close button and status.
void run_on_x11(Display *d, const std::vector<std::string> &env, xwin_image *frame,
                std::string *out);

// Pixels of want that differ from img's, want's top-left put at (x, y) of
// img; one that falls outside img differs.
int differing(const xwin_image &img, int x, int y, const xwin_image &want);
