// Wayland compositors of a demo test's own (weston, mutter and sway, each
// nested on the case's X server, its output a window there), and how to find the
// program's frame in their output: for the cases that run the program on a
// Wayland desktop, natively or through Xwayland
// (tests/demo_display_test.cpp). With program.h.
#pragma once

#include <gtest/gtest.h> // before X11's macros (None, Bool)

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

#include <X11/Xlib.h>

#include "x11/xwin.h"

// A compositor's one output window, as the X server shows it.
constexpr int output_w = 800, output_h = 700;

// A compositor of the test's own on the tests' X server: one output window
// of 800 x 700 and a seat, its socket in a directory of its own. Ended
// (SIGTERM to its process group) and its directory removed with the record.
struct compositor {
    std::filesystem::path dir;      // its XDG_RUNTIME_DIR (and HOME) and log
    std::string socket = "tr-test"; // in dir; empty: the first "wayland-N" it makes
    pid_t pid = -1;                 // leads its process group
    Window output = 0;

    compositor() = default;
    compositor(const compositor &) = delete;
    compositor &operator=(const compositor &) = delete;
    ~compositor();
    std::string log() const;
    // The variables a Wayland client of this compositor needs. With
    // decorations, libdecor loads the plugin the set-up installs, as a
    // user's client does; without, it finds none and draws no title bar.
    std::vector<std::string> env(bool decorations = true) const;
    // Ends it as at the end of a session, and waits for it.
    void stop();

  protected:
    // A fresh dir, for what the compositor reads before it starts.
    void make_dir();
    // Starts argv (its log in dir) in dir, made fresh unless it is there,
    // and waits, at most 20 s, until its socket is there and its output
    // window titled output_title found (nullptr: the one unnamed top-level
    // window of the output's size), and, with log_ready, until its log holds
    // that text, which *ready_line then gets the rest of the line of; a test
    // failure otherwise.
    void run(Display *d, const std::vector<std::string> &argv, const std::vector<std::string> &env,
             const char *output_title, const std::string &log_ready = "",
             std::string *ready_line = nullptr);
};

// weston, with its X11 backend. With xwayland, it starts an Xwayland for X
// clients.
struct weston : compositor {
    std::string xdisplay; // Xwayland's display, ":N"
    void start(Display *d, bool xwayland, const char *shell = "desktop-shell.so");
};

// mutter, nested, Wayland alone (no Xwayland), on a session bus of its own
// (dbus-run-session), its settings in memory.
struct mutter : compositor {
    void start(Display *d);
};
// Why mutter cannot run nested here (a mutter without --nested, as Debian 14's
// mutter 49 is), for a case to skip by; empty where it can.
std::string mutter_cannot_nest();

// sway, with wlroots' X11 backend and its software renderer, Wayland alone
// (no Xwayland), from a configuration of the case's own. It draws its own
// title bar (server-side decorations, which libdecor asks for) and tiles
// the window over the output, unless floating, where the window keeps its
// own size. sway refuses to run as root: as root it runs as "nobody", dir
// and a copy of the X authority file its own (the caller, root, still
// reaches its socket).
struct sway : compositor {
    void start(Display *d, bool floating);
};
// Why sway cannot run here (root, with no user "nobody" to run it as), for
// a case to skip by; empty where it can.
std::string sway_cannot_run();

// Where a frame lies in the compositor's output: the first row holding a run
// of at least min_width pixels of the clear grey (the row above is the title
// bar), its start and length; x and y -1 when there is none.
struct frame_place {
    int x = -1, y = -1, width = 0;
};
frame_place find_frame(const xwin_image &img, int min_width);

// The compositors draw the pointer into their output, and a kiosk's window covers
// the whole output: the pointer waits in the output's far corner, which the
// grey check leaves out, where no compared pixel can show it. weston may
// miss the pointer's entering its output while it starts, and then draws
// it at the output's origin, over the frame, whatever motions follow: so
// before every shot the pointer leaves the output and enters it again.
constexpr int pointer_box = 32;
void park_pointer(Display *d, Window output);
// Whether the output's pixel (x, y) lies where the parked pointer may show.
bool under_pointer(int x, int y);

// The pointer in the X screen's far corner, outside every output: the
// compositor has no input at all (it draws the pointer at the output's
// origin, if at all, away from a desktop's window).
void pointer_off_outputs(Display *d);

// Shoots the output until want shows in it at a frame of at least
// min_width, for up to 20 s, the pointer parked before every shot (park) or
// left where it is. Returns the frame's place and the pixels of want that
// differ there (want's size squared when it never showed).
frame_place wait_for(Display *d, Window output, const xwin_image &want, int min_width, int *differ,
                     bool park = true);
