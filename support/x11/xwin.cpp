/*
 * Finds, reads and drives other clients' windows over the caller's Xlib connection. One finder
 * polls the window tree for a viewable window with the title, the other follows creation events on
 * the root window; the Window they return is then passed to the calls that act on it. Pixels are
 * read by xwin_shot, which xwin_wait_frame repeats until a frame shows. Calls that send input or
 * requests flush without waiting for the server, so a caller that needs the effect finished must
 * XSync.
 */
#include "x11/xwin.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <stb/stb_image_write.h>
#include <thread>
#include <vector>

namespace {

// The window's title: WM_NAME, or _NET_WM_NAME for clients that set only
// that one (weston's output window).
bool has_title(Display *d, Window w, const char *title)
{
    char *name = nullptr;
    // A WM_NAME that is present decides alone, even when it differs; _NET_WM_NAME is read only
    // without one.
    if (XFetchName(d, w, &name) && name) {
        bool match = strcmp(name, title) == 0;
        XFree(name);
        return match;
    }
    XTextProperty prop{};
    Atom net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
    if (!XGetTextProperty(d, w, &prop, net_wm_name) || !prop.value)
        return false;
    // Format 8 makes nitems a count of bytes, so it can be compared with strlen.
    bool match = prop.format == 8 && strlen(title) == prop.nitems &&
                 memcmp(prop.value, title, prop.nitems) == 0;
    XFree(prop.value);
    return match;
}

// Depth first, a window before its children. IsViewable requires mapped ancestors too, so a titled
// window inside an unmapped parent is passed over.
Window search(Display *d, Window w, const char *title)
{
    XWindowAttributes a;
    if (has_title(d, w, title) && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable)
        return w;
    Window root, parent, *kids = nullptr;
    unsigned int n = 0;
    Window found = 0;
    if (XQueryTree(d, w, &root, &parent, &kids, &n)) {
        for (unsigned int i = 0; i < n && !found; i++)
            found = search(d, kids[i], title);
        if (kids)
            XFree(kids);
    }
    return found;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Windows come and go while the tree is walked; an X error about one that
// just went is no reason to end the process, as Xlib's default handler does.
int ignore_x_errors(Display *, XErrorEvent *) { return 0; }

} // namespace

Window xwin_find(Display *d, const char *title, int timeout_ms)
{
    // The handler is process-wide and stays installed after the return.
    XSetErrorHandler(ignore_x_errors);
    // Only the sleeps count towards the timeout, the tree walks come on top; a timeout of 0 still
    // searches once.
    for (int waited = 0; waited <= timeout_ms; waited += 20) {
        if (Window w = search(d, DefaultRootWindow(d), title))
            return w;
        sleep_ms(20);
    }
    return 0;
}

Window xwin_resize_created(Display *d, const char *title, int width, int height, int timeout_ms)
{
    XSetErrorHandler(ignore_x_errors); // SDL makes and destroys a window to probe GL
    std::vector<Window> resized;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < until) {
        // Xlib may have queued events while reading replies, and poll on the socket cannot see
        // those, so the queue is drained before waiting.
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == CreateNotify && e.xcreatewindow.parent == DefaultRootWindow(d) &&
                !e.xcreatewindow.override_redirect) {
                xwin_resize(d, e.xcreatewindow.window, width, height);
                XSync(d, False);
                resized.push_back(e.xcreatewindow.window);
            }
        }
        // A client may set the title after creating the window, and no event handled here tells of
        // it, so the titles are read again on each pass.
        for (Window w : resized)
            if (has_title(d, w, title))
                return w;
        pollfd x_fd{ConnectionNumber(d), POLLIN, 0};
        poll(&x_fd, 1, 2);
    }
    return 0;
}

bool xwin_shot(Display *d, Window w, xwin_image *out)
{
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a))
        return false;
    // Only what lies on the screen can be read: a window larger than the
    // screen gives its part from the top-left corner that the screen shows.
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(d, w, a.root, 0, 0, &x, &y, &child);
    // On a screen 1280 wide, an 800 wide window at x = 600 is cut to 680. A window starting left
    // of or above the screen is refused below.
    a.width = std::min(a.width, WidthOfScreen(a.screen) - std::max(x, 0));
    a.height = std::min(a.height, HeightOfScreen(a.screen) - std::max(y, 0));
    if (x < 0 || y < 0 || a.width <= 0 || a.height <= 0)
        return false;
    XImage *img = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!img)
        return false;
    out->width = a.width;
    out->height = a.height;
    out->rgb.resize((size_t)a.width * a.height * 3);
    const unsigned long masks[3] = {img->red_mask, img->green_mask, img->blue_mask};
    for (int y = 0; y < a.height; y++)
        for (int x = 0; x < a.width; x++) {
            unsigned long p = XGetPixel(img, x, y);
            for (int c = 0; c < 3; c++) {
                unsigned long m = masks[c];
                // Scales each channel to 0..255 whatever its depth: a green mask of 0x7e0 shifts
                // by 5 and gives max 63, so a value of 31 becomes 31 * 255 / 63 = 125.
                unsigned long v = (p & m) >> std::countr_zero(m);
                unsigned long max = m >> std::countr_zero(m);
                out->rgb[((size_t)y * a.width + x) * 3 + c] = (uint8_t)(v * 255 / max);
            }
        }
    XDestroyImage(img);
    return true;
}

bool xwin_wait_frame(Display *d, Window w, int timeout_ms)
{
    for (int waited = 0; waited <= timeout_ms; waited += 20) {
        xwin_image img;
        if (xwin_shot(d, w, &img) && img.width > 0) {
            const uint8_t *p = img.at(img.width - 1, img.height - 1);
            // Equal channels from 70 to 84 count as the clear grey. For a window running off the
            // screen this is the last visible pixel, not the window's own corner.
            if (p[0] >= 70 && p[0] <= 84 && p[1] == p[0] && p[2] == p[0])
                return true;
        }
        sleep_ms(20);
    }
    return false;
}

bool xwin_write_png(const xwin_image &img, const char *path)
{
    return stbi_write_png(path, img.width, img.height, 3, img.rgb.data(), img.width * 3) != 0;
}

void xwin_close(Display *d, Window w)
{
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers this to the client that created w, which
    // decides itself whether to close.
    XSendEvent(d, w, False, NoEventMask, &e);
    XFlush(d);
}

void xwin_resize(Display *d, Window w, int width, int height)
{
    XResizeWindow(d, w, (unsigned)width, (unsigned)height);
    XFlush(d);
}

bool xwin_size(Display *d, Window w, int *width, int *height)
{
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a))
        return false;
    *width = a.width;
    *height = a.height;
    return true;
}

void xwin_key(Display *d, const char *keysym)
{
    // Only the key itself is pressed, no modifier, and it goes wherever the input focus is, so
    // call xwin_focus first if that matters.
    KeyCode k = XKeysymToKeycode(d, XStringToKeysym(keysym));
    XTestFakeKeyEvent(d, k, True, CurrentTime);
    XTestFakeKeyEvent(d, k, False, CurrentTime);
    XFlush(d);
}

void xwin_motion(Display *d, Window w, int x, int y)
{
    Window child;
    int rx, ry;
    // XTEST moves the pointer in root coordinates, so x and y are translated from the window's; -1
    // means the screen the pointer is on.
    XTranslateCoordinates(d, w, DefaultRootWindow(d), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(d, -1, rx, ry, CurrentTime);
    XFlush(d);
}

void xwin_focus(Display *d, Window w)
{
    // With PointerRoot, keys follow the pointer instead of staying with one window; the focus also
    // reverts to that when w stops being viewable.
    XSetInputFocus(d, w ? w : PointerRoot, RevertToPointerRoot, CurrentTime);
    XFlush(d);
}
