// Drives a real X window from outside, as a user and the window manager
// would: find it by title, read its pixels, resize it, send input, close it.
#pragma once

#include <X11/Xlib.h>
#include <cstdint>
#include <string>
#include <vector>

struct xwin_image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb; // width * height * 3, top row first

    const uint8_t *at(int x, int y) const { return &rgb[((size_t)y * width + x) * 3]; }
};

// The mapped window titled title, waiting up to timeout_ms; 0 if none came.
Window xwin_find(Display *d, const char *title, int timeout_ms);
// Resizes each top-level window created from now on to width x height the
// moment the server tells of it (CreateNotify: d must have selected
// SubstructureNotifyMask on the root window before), as a client that
// ignores size hints, until one of them is titled title: that window, still
// unmapped if its client maps it only later; 0 after timeout_ms.
Window xwin_resize_created(Display *d, const char *title, int width, int height, int timeout_ms);
// The window's pixels as they are on the screen, from its top-left corner
// as far as the screen shows it; false when it cannot be read.
bool xwin_shot(Display *d, Window w, xwin_image *out);
// Waits until the bottom-right pixel shows the clear grey: a frame was drawn.
bool xwin_wait_frame(Display *d, Window w, int timeout_ms);
bool xwin_write_png(const xwin_image &img, const char *path);
void xwin_close(Display *d, Window w); // WM_DELETE_WINDOW, as the close button sends
void xwin_resize(Display *d, Window w, int width, int height); // as a client ignoring size hints
bool xwin_size(Display *d, Window w, int *width, int *height);
void xwin_key(Display *d, const char *keysym); // a press and release, through XTEST
void xwin_motion(Display *d, Window w, int x, int y);
void xwin_focus(Display *d, Window w); // gives w the input focus; None takes it away
