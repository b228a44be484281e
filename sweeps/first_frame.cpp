// The driver of wayland_first_frame.sh: watches a nested compositor's output
// window, without touching it, for the program's first frame.
//   first_frame park TITLE
//     waits for the output window titled TITLE (as below) and parks the
//     pointer in its far corner, where a desktop's window never is, having
//     it leave and enter the output as the tests do (weston.h)
//   first_frame watch TITLE SECONDS SCREENSHOT [LAST.png]
//     shoots the output window titled TITLE (or, for "", the first top-level
//     window of 800 x 700 without a name) every 50 ms for SECONDS and prints
//     how many shots show SCREENSHOT's pixels at a text area of at least its
//     width, the first at what time, and what lies above the text area:
//     libdecor's title bar of a focused window, of one without the focus, or
//     no title bar. LAST.png gets the last shot.
#include <gtest/gtest.h> // before X11's macros, as weston.h wants

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stb/stb_image.h>

#include "demo/program.h"
#include "demo/weston.h"

namespace {

using clock_type = std::chrono::steady_clock;

Window unnamed_output(Display *d)
{
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    Window found = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n))
        return 0;
    for (unsigned int i = 0; i < n && !found; i++) {
        XWindowAttributes a;
        char *name = nullptr;
        if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable &&
            a.width == output_w && a.height == output_h &&
            (!XFetchName(d, children[i], &name) || !name || !*name))
            found = children[i];
        if (name)
            XFree(name);
    }
    XFree(children);
    return found;
}

// The row just above the text area: libdecor's cairo plugin paints a
// focused window's bar 8, 7, 6 and an unfocused one's 48, 48, 48.
const char *above(const xwin_image &img, frame_place at, int width)
{
    if (at.y < 2)
        return "none";
    int dark = 0, dim = 0;
    for (int x = at.x; x < at.x + width && x < img.width; x++) {
        const uint8_t *p = img.at(x, at.y - 2);
        dark += p[0] <= 16 && p[1] <= 16 && p[2] <= 16;
        dim += p[0] == 48 && p[1] == 48 && p[2] == 48;
    }
    return dark == width ? "focused" : dim == width ? "unfocused" : "none";
}

// The output window, waited for up to 20 s; 0 when none came.
Window output_window(Display *d, const char *title)
{
    const auto start = clock_type::now();
    Window output = 0;
    while (!output && clock_type::now() - start < std::chrono::seconds(20)) {
        output = *title ? xwin_find(d, title, 100) : unnamed_output(d);
        if (!output)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!output)
        fprintf(stderr, "first_frame: no output window\n");
    return output;
}

int park(const char *title)
{
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return 2;
    const Window output = output_window(d, title);
    if (output)
        park_pointer(d, output);
    XCloseDisplay(d);
    return output ? 0 : 2;
}

int watch(const char *title, double seconds, const char *screenshot, const char *last)
{
    xwin_image want;
    int n;
    stbi_uc *rgb = stbi_load(screenshot, &want.width, &want.height, &n, 3);
    if (!rgb) {
        fprintf(stderr, "first_frame: cannot read %s\n", screenshot);
        return 2;
    }
    want.rgb.assign(rgb, rgb + (size_t)want.width * want.height * 3);
    stbi_image_free(rgb);
    Display *d = XOpenDisplay(nullptr);
    if (!d) {
        fprintf(stderr, "first_frame: cannot open the display\n");
        return 2;
    }
    const Window output = output_window(d, title);
    if (!output)
        return 2;
    int shots = 0, shown = 0;
    long first_ms = -1;
    std::string bar = "none";
    xwin_image img;
    const auto from = clock_type::now();
    while (clock_type::now() - from < std::chrono::duration<double>(seconds)) {
        if (xwin_shot(d, output, &img)) {
            shots++;
            frame_place at = find_frame(img, want.width);
            if (at.width >= want.width && differing(img, at.x, at.y, want) == 0) {
                shown++;
                if (first_ms < 0)
                    first_ms = (long)std::chrono::duration_cast<std::chrono::milliseconds>(
                                   clock_type::now() - from)
                                   .count();
                bar = above(img, at, want.width);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (last && img.width)
        xwin_write_png(img, last);
    printf("shown in %d of %d shots, first at %ld ms, title bar %s\n", shown, shots, first_ms,
           shown ? bar.c_str() : "-");
    XCloseDisplay(d);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "park") == 0)
        return park(argv[2]);
    if ((argc == 5 || argc == 6) && strcmp(argv[1], "watch") == 0)
        return watch(argv[2], atof(argv[3]), argv[4], argc == 6 ? argv[5] : nullptr);
    fprintf(stderr, "usage: first_frame park TITLE | watch TITLE SECONDS SCREENSHOT [LAST.png]\n");
    return 2;
}
