// The window helper for scripts: xwin COMMAND TITLE [ARGS]
//   wait                  until the window shows a drawn frame
//   shot FILE             save the window's pixels as a PNG
//   close                 send WM_DELETE_WINDOW, as the close button does
//   resize W H            resize the window
//   resizes N             resize it N times, between 500 x 500 and 800 x 600
//   exposes N             make the X server send it N expose events
//   sizes R MS W H [W H ...]  the sizes in turn, each synced and MS ms apart,
//                         R rounds: a client that ignores the size hints
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <chrono>
#include <thread>

#include "x11/xwin.h"

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: xwin wait|close TITLE | shot TITLE FILE | resize TITLE W H | "
                        "resizes|exposes TITLE N | sizes TITLE R MS W H [W H ...]\n");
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
