// xwin wait|shot FILE|close|resize W H TITLE: the window helper for scripts.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "xwin.h"

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: xwin wait|close TITLE | shot TITLE FILE | resize TITLE W H\n");
        return 2;
    }
    const char *cmd = argv[1], *title = argv[2];
    Display *d = XOpenDisplay(nullptr);
    if (!d) {
        fprintf(stderr, "xwin: cannot open the display\n");
        return 1;
    }
    // The title is looked up before the command is examined, so a misspelt command still needs its
    // window found to reach the status 2 below.
    Window w = xwin_find(d, title, 20000);
    if (!w) {
        fprintf(stderr, "xwin: no window titled \"%s\"\n", title);
        return 1;
    }
    int status = 0;
    if (strcmp(cmd, "wait") == 0) {
        status = xwin_wait_frame(d, w, 20000) ? 0 : 1;
    } else if (strcmp(cmd, "shot") == 0 && argc == 4) {
        // The argument count is part of the match: "shot TITLE" without FILE falls through to the
        // unknown-command branch.
        xwin_image img;
        // && stops at a failed capture, so no PNG is written from an unfilled image.
        status = xwin_shot(d, w, &img) && xwin_write_png(img, argv[3]) ? 0 : 1;
    } else if (strcmp(cmd, "close") == 0) {
        xwin_close(d, w);
    } else if (strcmp(cmd, "resize") == 0 && argc == 5) {
        xwin_resize(d, w, atoi(argv[3]), atoi(argv[4]));
    } else {
        fprintf(stderr, "xwin: unknown command %s\n", cmd);
        status = 2;
    }
    // Only wait and shot can set 1; status 2 has already printed its own message.
    if (status == 1)
        fprintf(stderr, "xwin: %s failed\n", cmd);
    XCloseDisplay(d);
    return status;
}
