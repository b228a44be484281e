// A Wayland compositor of a demo test's own (weston, with its X11 backend on
// the case's X server), and how to find the program's frame in its output:
// for the cases that run the program on a Wayland desktop, natively or
// through Xwayland (tests/demo_display_test.cpp). With program.h.
#pragma once

#include <gtest/gtest.h> // before X11's macros (None, Bool)

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

#include <X11/Xlib.h>

#include "x11/xwin.h"

// weston's one output window, as the X server shows it.
constexpr int output_w = 800, output_h = 700;

// A weston of the test's own, with its X11 backend on the tests' X server:
// one output window of 800 x 700, and a seat. With xwayland, it starts an
// Xwayland for X clients. Ended (SIGTERM) and its directory removed with the
// record.
struct weston {
    std::filesystem::path dir; // its XDG_RUNTIME_DIR and log
    pid_t pid = -1;
    std::string xdisplay; // Xwayland's display, ":N"
    Window output = 0;

    weston() = default;
    weston(const weston &) = delete;
    weston &operator=(const weston &) = delete;
    ~weston();
    std::string log() const;
    // The variables a Wayland client of this weston needs. libdecor finds
    // no plugin (the tests install none): with its cairo plugin, SDL 2.26's
    // frame shows black on weston 10 until the pointer first crosses it, a
    // bare SDL window's as much as the program's.
    std::vector<std::string> env() const;

    // Starts it on d's server with the given shell and waits, at most 20 s,
    // until its socket is there, Xwayland's display named (with xwayland)
    // and its output window found; a test failure otherwise.
    void start(Display *d, bool xwayland, const char *shell = "desktop-shell.so");
};

// Where a frame lies in the compositor's output: the first row holding a run
// of at least min_width pixels of the clear grey (the row above is the title
// bar), its start and length; x and y -1 when there is none.
struct frame_place {
    int x = -1, y = -1, width = 0;
};
frame_place find_frame(const xwin_image &img, int min_width);

// weston draws the pointer into its output, and a kiosk's window covers
// the whole output: the pointer waits in the output's far corner, which the
// grey check leaves out, where no compared pixel can show it. weston may
// miss the pointer's entering its output while it starts, and then draws
// it at the output's origin, over the frame, whatever motions follow: so
// before every shot the pointer leaves the output and enters it again.
constexpr int pointer_box = 32;
void park_pointer(Display *d, Window output);
// Whether the output's pixel (x, y) lies where the parked pointer may show.
bool under_pointer(int x, int y);

// Shoots the output until want shows in it at a frame of at least
// min_width, for up to 20 s. Returns the frame's place and the pixels of
// want that differ there (want's size squared when it never showed).
frame_place wait_for(Display *d, Window output, const xwin_image &want, int min_width, int *differ);
