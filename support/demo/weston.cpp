// Compositors of the test's own (weston.h).
#include "demo/weston.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "demo/program.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

compositor::~compositor()
{
    stop();
    if (!dir.empty())
        fs::remove_all(dir);
}
void compositor::stop()
{
    if (pid <= 0)
        return;
    // A compositor that hangs on its way out (waiting on a client, or on the
    // X server under load) is killed after 10 s, so that the case ends with
    // its own verdict rather than ctest's timeout.
    kill(-pid, SIGTERM);
    for (int i = 0; i < 1000 && waitpid(pid, nullptr, WNOHANG) == 0; i++)
        std::this_thread::sleep_for(10ms);
    if (waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    pid = -1;
}
std::string compositor::log() const
{
    std::ifstream f(dir / "compositor.log");
    return {std::istreambuf_iterator<char>(f), {}};
}
std::vector<std::string> compositor::env(bool decorations) const
{
    // libdecor looks for its plugins in this variable's directory alone
    // where it is set; the compositor's directory holds none.
    return {"XDG_RUNTIME_DIR=" + dir.string(), "WAYLAND_DISPLAY=" + socket,
            decorations ? "LIBDECOR_PLUGIN_DIR" : "LIBDECOR_PLUGIN_DIR=" + dir.string()};
}

void compositor::make_dir()
{
    std::string tmpl = "/tmp/demo_test_compositor_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
}

namespace {

// The first "wayland-N" socket in dir, or "".
std::string wayland_socket(const fs::path &dir)
{
    std::error_code ec;
    for (const fs::directory_entry &e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("wayland-", 0) == 0 && name.find('.') == std::string::npos &&
            e.is_socket(ec))
            return name;
    }
    return "";
}

// The viewable top-level window of the output's size, which wlroots leaves
// unnamed; 0 when none came within timeout_ms. The case's X server has no
// other client of that size.
int ignore_x_errors(Display *, XErrorEvent *) { return 0; }
Window unnamed_output(Display *d, int timeout_ms)
{
    XSetErrorHandler(ignore_x_errors); // a window may go while the tree is read
    for (int waited = 0; waited <= timeout_ms; waited += 20) {
        Window root, parent, *kids = nullptr, found = 0;
        unsigned int n = 0;
        if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) {
            for (unsigned int i = 0; i < n && !found; i++) {
                XWindowAttributes a;
                if (XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable &&
                    a.width == output_w && a.height == output_h)
                    found = kids[i];
            }
            if (kids)
                XFree(kids);
        }
        if (found)
            return found;
        std::this_thread::sleep_for(20ms);
    }
    return 0;
}

} // namespace

void compositor::run(Display *d, const std::vector<std::string> &argv,
                     const std::vector<std::string> &env, const char *output_title,
                     const std::string &log_ready, std::string *ready_line)
{
    if (dir.empty()) {
        ASSERT_NO_FATAL_FAILURE(make_dir());
    }
    const bool any_socket = socket.empty();
    const std::string log_path = (dir / "compositor.log").string();
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setpgid(0, 0); // ended with what it starts (Xwayland, a bus)
        // Its home too in dir: nothing of the user's is read or written.
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        setenv("HOME", dir.c_str(), 1);
        unsetenv("LD_PRELOAD"); // the sanitizer build's runtime is not the compositor's
        for (const std::string &v : env)
            putenv(strdup(v.c_str()));
        const int log_fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (log_fd != -1) {
            dup2(log_fd, STDOUT_FILENO);
            dup2(log_fd, STDERR_FILENO);
        }
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    setpgid(pid, pid); // whichever of the two runs first
    // The compositor itself, not what starts it (dbus-run-session, setpriv).
    auto dashes = std::find(argv.begin(), argv.end(), "--");
    const std::string &what = dashes < argv.end() - 1 ? dashes[1] : argv[0];
    for (int i = 0; i < 2000; i++) {
        ASSERT_NE(waitpid(pid, nullptr, WNOHANG), pid)
            << what << " ended (scripts/setup.sh tests installs it):\n"
            << log();
        std::string l = log();
        size_t at = l.find(log_ready);
        if (any_socket)
            socket = wayland_socket(dir);
        if (!socket.empty() && fs::exists(dir / socket) && at != std::string::npos) {
            if (ready_line) {
                size_t from = at + log_ready.size();
                *ready_line = l.substr(from, l.find('\n', from) - from);
            }
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(!socket.empty() && fs::exists(dir / socket)) << log();
    output = output_title ? xwin_find(d, output_title, 20000) : unnamed_output(d, 20000);
    ASSERT_NE(output, 0u) << log();
}

void weston::start(Display *d, bool xwayland, const char *shell)
{
    std::vector<std::string> argv = {"weston",
                                     "--no-config",
                                     "--backend=x11-backend.so",
                                     "--socket=tr-test",
                                     "--width=" + std::to_string(output_w),
                                     "--height=" + std::to_string(output_h),
                                     "--idle-time=0",
                                     "--shell=" + std::string(shell)};
    if (xwayland)
        argv.push_back("--xwayland");
    // With Xwayland, up when its log names the display ("xserver listening
    // on display :N").
    run(d, argv, {}, "Weston Compositor - screen0", xwayland ? "xserver listening on display " : "",
        xwayland ? &xdisplay : nullptr);
}

std::string mutter_cannot_nest()
{
    std::string help, version;
    for (auto [command, into] :
         {std::pair{"mutter --help 2>&1", &help}, std::pair{"mutter --version 2>&1", &version}})
        if (FILE *out = popen(command, "r")) {
            char buf[4096];
            for (size_t n; (n = fread(buf, 1, sizeof buf, out)) > 0;)
                into->append(buf, n);
            pclose(out);
        }
    if (help.find("--nested") != std::string::npos)
        return "";
    version = version.substr(0, version.find('\n'));
    return (version.empty() ? std::string("mutter") : version) +
           " has no nested mode (--nested), which these cases run it in";
}

void mutter::start(Display *d)
{
    run(d,
        {"dbus-run-session", "--", "mutter", "--nested", "--wayland", "--no-x11",
         "--wayland-display=tr-test"},
        {"GSETTINGS_BACKEND=memory", "MUTTER_DEBUG_DUMMY_MODE_SPECS=" + std::to_string(output_w) +
                                         "x" + std::to_string(output_h)},
        "mutter");
}

std::string sway_cannot_run()
{
    if (geteuid() == 0 && !getpwnam("nobody"))
        return "sway refuses to run as root, and there is no user \"nobody\" to run it as";
    return "";
}

void sway::start(Display *d, bool floating)
{
    ASSERT_NO_FATAL_FAILURE(make_dir());
    socket = ""; // sway names its own
    const fs::path config = dir / "sway.config";
    {
        std::ofstream f(config);
        f << "output * mode " << output_w << "x" << output_h << "\n"
          << "xwayland disable\n";
        if (floating)
            f << "for_window [app_id=\".*\"] floating enable\n";
    }
    std::vector<std::string> argv = {"sway", "--config", config.string()};
    // No GPU here: wlroots draws with pixman into one output window.
    std::vector<std::string> env = {"WLR_BACKENDS=x11", "WLR_RENDERER=pixman", "WLR_X11_OUTPUTS=1",
                                    "WLR_LIBINPUT_NO_DEVICES=1"};
    if (geteuid() == 0) {
        const passwd *nobody = getpwnam("nobody");
        ASSERT_NE(nobody, nullptr) << sway_cannot_run();
        // nobody cannot read root's X authority file: a copy of its own
        // (the case's X server asks for none today; one that did would).
        if (const char *auth = getenv("XAUTHORITY"); auth && *auth && fs::exists(auth)) {
            std::error_code ec;
            fs::copy_file(auth, dir / "xauthority", ec);
            ASSERT_FALSE(ec) << "cannot copy the X authority file " << auth << ": " << ec.message();
            env.push_back("XAUTHORITY=" + (dir / "xauthority").string());
        }
        for (const fs::path &p : {dir, config, dir / "xauthority"}) {
            if (fs::exists(p)) {
                ASSERT_EQ(chown(p.c_str(), nobody->pw_uid, nobody->pw_gid), 0) << p;
            }
        }
        argv.insert(argv.begin(),
                    {"setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                     "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", "--"});
    }
    run(d, argv, env, nullptr);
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

void pointer_off_outputs(Display *d)
{
    const int screen = DefaultScreen(d);
    xwin_motion(d, DefaultRootWindow(d), DisplayWidth(d, screen) - 1, DisplayHeight(d, screen) - 1);
}

frame_place wait_for(Display *d, Window output, const xwin_image &want, int min_width, int *differ,
                     bool park)
{
    frame_place at;
    *differ = want.width * want.height;
    for (int i = 0; i < 1000 && *differ != 0; i++) {
        if (park)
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
