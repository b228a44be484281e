// An X server of the caller's own: Xvfb on a display number it picks itself
// (-displayfd writes it once the server takes connections), one screen large
// enough for every window the project opens, ended with the record. A test
// case that reads windows from the screen takes one, so that no other case's
// window covers its own and the cases can run at once.
// The server never resets: by default Xvfb resets whenever its last client
// leaves, and refuses or cuts a client that connects meanwhile, which a case
// whose program starts as the case's own connection closes meets at random.
// It is also ended when the caller's process ends however it ends (an abort,
// a crash), so no server outlives the case that started it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct x_server {
    pid_t pid = -1;
    std::string display; // ":N", empty until started

    x_server() = default;
    x_server(const x_server &) = delete;
    x_server &operator=(const x_server &) = delete;
    ~x_server()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }

    // Starts the server and waits, at most 20 s, until it takes
    // connections. False when it could not start (not installed, or it ended).
    // extra: more of Xvfb's options (a screen of another depth, an extension
    // left out), after the default screen's, which a later -screen 0 replaces.
    bool start(const std::vector<std::string> &extra = {})
    {
        const pid_t parent = getpid();
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            // Ended with the process that started it; one that ended already
            // sent no signal.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(127);
            const int out = dup(fds[1]); // without O_CLOEXEC: Xvfb writes the display here
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            unsetenv("LD_PRELOAD"); // the sanitizer build's runtime is not the server's
            const std::string fd = std::to_string(out);
            std::vector<const char *> argv = {"Xvfb",         "-displayfd", fd.c_str(),
                                              "-noreset",     "-screen",    "0",
                                              "1280x1024x24", "-nolisten",  "tcp"};
            for (const std::string &a : extra)
                argv.push_back(a.c_str());
            argv.push_back(nullptr);
            execvp("Xvfb", const_cast<char *const *>(argv.data()));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        pollfd p{fds[0], POLLIN, 0};
        while (poll(&p, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty())
            return false;
        display = ":" + number;
        return true;
    }
};
