// A compositor of the test's own (weston.h).
#include "demo/weston.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "demo/program.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

weston::~weston()
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    if (!dir.empty())
        fs::remove_all(dir);
}
std::string weston::log() const
{
    std::ifstream f(dir / "weston.log");
    return {std::istreambuf_iterator<char>(f), {}};
}
std::vector<std::string> weston::env() const
{
    return {"XDG_RUNTIME_DIR=" + dir.string(), "WAYLAND_DISPLAY=tr-test",
            "LIBDECOR_PLUGIN_DIR=" + dir.string()};
}

void weston::start(Display *d, bool xwayland, const char *shell)
{
    std::string tmpl = "/tmp/demo_test_weston_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    std::string log_arg = "--log=" + (dir / "weston.log").string();
    std::string shell_arg = "--shell=" + std::string(shell);
    std::string width_arg = "--width=" + std::to_string(output_w);
    std::string height_arg = "--height=" + std::to_string(output_h);
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        unsetenv("LD_PRELOAD"); // the sanitizer build's runtime is not weston's
        execlp("weston", "weston", "--no-config", "--backend=x11-backend.so", "--socket=tr-test",
               width_arg.c_str(), height_arg.c_str(), "--idle-time=0", shell_arg.c_str(),
               log_arg.c_str(), xwayland ? "--xwayland" : nullptr, (char *)nullptr);
        _exit(127);
    }
    // Up when its socket is there and, with Xwayland, its log names the
    // display ("xserver listening on display :N").
    const std::string ready = xwayland ? "xserver listening on display " : "";
    for (int i = 0; i < 2000; i++) {
        ASSERT_NE(waitpid(pid, nullptr, WNOHANG), pid)
            << "weston ended (scripts/setup.sh tests installs it):\n"
            << log();
        std::string l = log();
        size_t at = l.find(ready);
        if (fs::exists(dir / "tr-test") && at != std::string::npos) {
            size_t from = at + ready.size();
            xdisplay = xwayland ? l.substr(from, l.find('\n', from) - from) : "";
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(fs::exists(dir / "tr-test")) << log();
    output = xwin_find(d, "Weston Compositor - screen0", 20000);
    ASSERT_NE(output, 0u) << log();
}

frame_place find_frame(const xwin_image &img, int min_width)
{
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width;) {
            int run = 0;
            while (x + run < img.width && is_grey(img.at(x + run, y)))
                run++;
            if (run >= min_width)
                return {x, y, run};
            x += run + 1;
        }
    return {};
}

void park_pointer(Display *d, Window output)
{
    xwin_motion(d, output, output_w + 8, output_h + 8);
    xwin_motion(d, output, output_w - 1, output_h - 1);
}
bool under_pointer(int x, int y)
{
    return x >= output_w - pointer_box && y >= output_h - pointer_box;
}

frame_place wait_for(Display *d, Window output, const xwin_image &want, int min_width, int *differ)
{
    frame_place at;
    *differ = want.width * want.height;
    for (int i = 0; i < 1000 && *differ != 0; i++) {
        park_pointer(d, output);
        std::this_thread::sleep_for(20ms);
        xwin_image img;
        if (!xwin_shot(d, output, &img))
            continue;
        at = find_frame(img, min_width);
        if (at.width >= min_width)
            *differ = differing(img, at.x, at.y, want);
    }
    return at;
}
