// An X server of the caller's own: Xvfb on a display number it picks itself
// (-displayfd writes it once the server takes connections), one screen large
// enough for every window the project opens, ended with the record. A test
// case that reads windows from the screen takes one, so that no other case's
// window covers its own and the cases can run at once.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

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
    bool start()
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            const int out = dup(fds[1]); // without O_CLOEXEC: Xvfb writes the display here
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            unsetenv("LD_PRELOAD"); // the sanitizer build's runtime is not the server's
            const std::string fd = std::to_string(out);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                   "-nolisten", "tcp", (char *)nullptr);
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
