// The window helper for scripts: xwin COMMAND TITLE [ARGS]
//   wait                  until the window shows a drawn frame
//   shot FILE             save the window's pixels as a PNG
//   close                 send WM_DELETE_WINDOW, as the close button does
//   resize W H            resize the window
//   size                  print its size, "W H"
//   resizes N             resize it N times, between 500 x 500 and 800 x 600
//   exposes N             make the X server send it N expose events
//   sizes R MS W H [W H ...]  the sizes in turn, each synced and MS ms apart,
//                         R rounds: a client that ignores the size hints
// xwin roundtrips MS [OVER]  round trips to the server about every millisecond
//                         for MS ms: the longest, and each one longer than
//                         OVER ms, as another client on the display waits
// xwin created TITLE W H  resizes each top-level window created from now on
//                         to W x H the moment the server tells of it
//                         (CreateNotify), until one is named TITLE (20 s at
//                         most); prints "watching" once it watches
// xwin connections N      opens and closes N connections in turn, a round
//                         trip on each: prints how many the server refused
//                         or cut
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <chrono>
#include <thread>
#include <unistd.h>

#include "x11/round_trips.h"
#include "x11/xwin.h"

namespace {

// The figures go out before the process ends even when the last round trip
// never comes back (a server held for good): it is not waited for.
int round_trips_for(int duration_ms, double over_ms)
{
    auto *watch = new round_trips(nullptr, over_ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(duration_ms));
    const round_trip_figures f = watch->figures();
    if (!f.connected) {
        fprintf(stderr, "xwin: cannot open the display\n");
        return 1;
    }
    for (auto [at, took] : f.long_ones)
        printf("long round trip at %.0f ms: %.1f ms\n", at, took);
    printf("longest round trip %.1f ms%s at %.0f ms, %ld round trips in %d ms\n", f.longest_ms,
           f.waiting ? " (still waiting)" : "", f.at_ms, f.count, duration_ms);
    fflush(stdout);
    _exit(f.count > 0 ? 0 : 1);
}

int resize_created(const char *title, int width, int height)
{
    Display *d = XOpenDisplay(nullptr);
    if (!d) {
        fprintf(stderr, "xwin: cannot open the display\n");
        return 1;
    }
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    XSync(d, False);
    printf("watching\n");
    fflush(stdout);
    const Window w = xwin_resize_created(d, title, width, height, 20000);
    if (!w)
        fprintf(stderr, "xwin: no window titled \"%s\" was created\n", title);
    XCloseDisplay(d);
    return w ? 0 : 1;
}

// A connection the server refuses (XOpenDisplay fails) or cuts before the
// round trip comes back (Xlib's I/O error handler, which would end the
// process) is counted.
jmp_buf cut;
int connection_cut(Display *) { longjmp(cut, 1); }

int connections(int n)
{
    XSetIOErrorHandler(connection_cut);
    int refused = 0, lost = 0;
    for (int i = 0; i < n; i++) {
        Display *volatile d = XOpenDisplay(nullptr);
        if (!d) {
            refused++;
            continue;
        }
        if (setjmp(cut) == 0) {
            XSync(d, False);
            XCloseDisplay(d);
        } else {
            lost++; // Xlib's state for d is gone with the connection
        }
    }
    printf("%d connections: %d refused, %d cut\n", n, refused, lost);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && argc <= 4 && strcmp(argv[1], "roundtrips") == 0)
        return round_trips_for(atoi(argv[2]), argc == 4 ? atof(argv[3]) : 1e9);
    if (argc == 5 && strcmp(argv[1], "created") == 0)
        return resize_created(argv[2], atoi(argv[3]), atoi(argv[4]));
    if (argc == 3 && strcmp(argv[1], "connections") == 0)
        return connections(atoi(argv[2]));
    if (argc < 3) {
        fprintf(stderr, "usage: xwin wait|close|size TITLE | shot TITLE FILE | resize TITLE W H | "
                        "resizes|exposes TITLE N | sizes TITLE R MS W H [W H ...] | "
                        "roundtrips MS [OVER] | created TITLE W H | connections N\n");
        return 2;
    }
    const char *cmd = argv[1], *title = argv[2];
    Display *d = XOpenDisplay(nullptr);
    if (!d) {
        fprintf(stderr, "xwin: cannot open the display\n");
        return 1;
    }
    Window w = xwin_find(d, title, 20000);
    if (!w) {
        fprintf(stderr, "xwin: no window titled \"%s\"\n", title);
        return 1;
    }
    int status = 0;
    if (strcmp(cmd, "wait") == 0) {
        status = xwin_wait_frame(d, w, 20000) ? 0 : 1;
    } else if (strcmp(cmd, "shot") == 0 && argc == 4) {
        xwin_image img;
        status = xwin_shot(d, w, &img) && xwin_write_png(img, argv[3]) ? 0 : 1;
    } else if (strcmp(cmd, "close") == 0) {
        xwin_close(d, w);
    } else if (strcmp(cmd, "size") == 0) {
        int width = 0, height = 0;
        status = xwin_size(d, w, &width, &height) ? 0 : 1;
        if (status == 0)
            printf("%d %d\n", width, height);
    } else if (strcmp(cmd, "resize") == 0 && argc == 5) {
        xwin_resize(d, w, atoi(argv[3]), atoi(argv[4]));
    } else if (strcmp(cmd, "resizes") == 0 && argc == 4) {
        for (int i = 0, n = atoi(argv[3]); i < n; i++) {
            xwin_resize(d, w, i % 2 ? 500 : 800, i % 2 ? 500 : 600);
            XSync(d, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(2)); // paced, not queued up
        }
    } else if (strcmp(cmd, "exposes") == 0 && argc == 4) {
        for (int i = 0, n = atoi(argv[3]); i < n; i++) {
            XClearArea(d, w, 0, 0, 0, 0, True);
            XSync(d, False);
            std::this_thread::sleep_for(std::chrono::microseconds(1500)); // about a redraw
        }
    } else if (strcmp(cmd, "sizes") == 0 && argc >= 7 && argc % 2 == 1) {
        for (int r = 0, rounds = atoi(argv[3]); r < rounds; r++)
            for (int i = 5; i + 1 < argc; i += 2) {
                xwin_resize(d, w, atoi(argv[i]), atoi(argv[i + 1]));
                XSync(d, False);
                std::this_thread::sleep_for(std::chrono::milliseconds(atoi(argv[4])));
            }
    } else {
        fprintf(stderr, "xwin: unknown command %s\n", cmd);
        status = 2;
    }
    if (status == 1)
        fprintf(stderr, "xwin: %s failed\n", cmd);
    XCloseDisplay(d);
    return status;
}
