// Preloaded into the program: its fsync as on a slow disk, or as stopped
// there by a debugger. TR_FSYNC_DELAY_MS=N makes each fsync N ms longer;
// TR_FSYNC_STOP=N stops the process (SIGSTOP) at its N-th fsync until
// someone sends it SIGCONT: the program's first is start-up's atlas write,
// its second the first redraw's.
#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

namespace {

auto real_fsync = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
int fsyncs = 0;

} // namespace

extern "C" int fsync(int fd)
{
    const char *stop = getenv("TR_FSYNC_STOP");
    if (++fsyncs == (stop ? atoi(stop) : 0))
        raise(SIGSTOP);
    if (const char *delay = getenv("TR_FSYNC_DELAY_MS")) {
        const long ms = std::max(atol(delay), 0L);
        timespec t{ms / 1000, ms % 1000 * 1000000};
        while (nanosleep(&t, &t) != 0) {
        }
    }
    return real_fsync(fd);
}
