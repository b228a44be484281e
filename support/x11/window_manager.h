// A window manager of a test's own on its X server (x_server.h): started
// by name, waited for until it manages the display, ended with the record.
#pragma once

#include <X11/Xlib.h>
#include <chrono>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Whether a window manager manages the display: some client selects the
// substructure redirection of the root window, which only one may.
inline bool managed(Display *d)
{
    XWindowAttributes a;
    return XGetWindowAttributes(d, DefaultRootWindow(d), &a) &&
           (a.all_event_masks & SubstructureRedirectMask);
}

struct window_manager {
    pid_t pid = -1;

    window_manager() = default;
    window_manager(const window_manager &) = delete;
    window_manager &operator=(const window_manager &) = delete;
    ~window_manager()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }

    // Starts name on the display d is connected to and waits, at most 20 s,
    // until it manages it. False when it did not start or ended.
    bool start(Display *d, const char *name)
    {
        const pid_t parent = getpid();
        pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM); // ended with the case, however it ends
            if (getppid() != parent)
                _exit(127);
            const int null = open("/dev/null", O_RDWR);
            for (int fd = 0; fd <= 2; fd++)
                dup2(null, fd);
            unsetenv("LD_PRELOAD"); // the sanitizer build's runtime is not the window manager's
            execlp(name, name, (char *)nullptr);
            _exit(127);
        }
        for (int i = 0; i < 2000; i++) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                return false;
            }
            if (managed(d))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};
