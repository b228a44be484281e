// The driver of the font sweeps (sweeps/font_sweep.sh, sweeps/cff_sweep.sh; not
// run by ./test.sh). Each font is loaded as the program loads it
// (font_load at a pixel height of 20) in a child process of its own, and a
// spread of code points is rasterised: every code point below U+3000 and
// every 61st above. Built with the sanitizers, a memory error ends the child.
// The module works out the verdicts of the glyphs it draws only; the figures
// of a loaded font (its unsafe glyphs, the charstring operations, the most
// work of a glyf glyph) come from a second check of the file that forces
// every verdict, in glyph order.
//
//   font_sweep FILE...
//     one line per file: "loaded PATH (...)", "refused PATH: reason" or
//     "crashed PATH: how"; then the counts.
//   font_sweep --corrupt-cff TRIES SEED FILE
//     TRIES copies of FILE with 1 to 8 random bytes changed inside its
//     `CFF ` table; one line per crash, then the counts of refused, drawn
//     (loaded and rasterised) and crashed copies.
// Each file, and each copy, has SWEEP_SECONDS (300 by default) to be loaded
// and drawn; a child still running then is ended and counted as crashed.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "font.h"
#include "font_check.h"
#include "font_loaded.h"
#include "fonts/font_patch.h"

namespace {

constexpr int loaded_status = 10, refused_status = 11;

unsigned int seconds_allowed()
{
    const char *s = getenv("SWEEP_SECONDS");
    const unsigned long n = s ? strtoul(s, nullptr, 10) : 0;
    return n > 0 && n < 86400 ? (unsigned int)n : 300;
}

// Loads path and rasterises the spread; writes a line about it to out.
int load_and_draw(const char *path, const char *name, FILE *out)
{
    const auto t0 = std::chrono::steady_clock::now();
    font_atlas *atlas = font_init();
    const int r = font_load(atlas, path, 20);
    const double load_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (r != 0) {
        // Read here: a file refused by its first bytes is not read whole.
        const std::vector<uint8_t> bytes = read_bytes(path);
        font_safety s;
        const bool ok = font_check(bytes.data(), (int32_t)bytes.size(), &s);
        fprintf(out, "refused %s: %s\n", name,
                ok ? "no usable scale or cell (ascent at or below descent, or an empty box)"
                   : s.refusal);
        font_free(atlas);
        return refused_status;
    }
    // Every verdict forced, in glyph order, for the figures: the module
    // itself works out only those of the glyphs it draws.
    font_safety s;
    font_check_stats stats;
    font_check((const uint8_t *)atlas->file, atlas->file_size, &s);
    s.raster = font_safety_of(atlas).raster; // the raster work at the atlas's scale and cell
    s.raster.keep_shape = false, s.raster.kept = nullptr, s.raster.kept_glyph = -1;
    s.raster.exact = true; // the walk's own figures
    font_check_all(s, &stats);
    for (unsigned int cp = 1; cp <= 0x10FFFF; cp += cp < 0x3000 ? 1 : 61)
        if (!font_get_glyph_texture(atlas, cp, nullptr)) {
            fprintf(out, "crashed %s: the cache refused U+%X\n", name, cp);
            font_free(atlas);
            return 1;
        }
    std::string which; // the first unsafe glyphs
    for (size_t g = 0, n = 0; g < s.glyph_ok.size() && n < 8; g++)
        if (!s.glyph_ok[g])
            which += (n++ ? " " : ": ") + std::to_string(g);
    fprintf(
        out,
        "loaded %s (glyphs %zu, unsafe %u%s, cff ops %llu, most in a glyph %llu, most glyf work "
        "%llu, most raster work %llu, %llu bytes, stb asserts %llu, load %.1f ms%s)\n",
        name, s.glyph_ok.size(), stats.unsafe_glyphs, which.c_str(),
        (unsigned long long)stats.cff_ops, (unsigned long long)stats.cff_glyph_ops,
        (unsigned long long)stats.glyf_glyph_work, (unsigned long long)stats.raster_glyph_work,
        (unsigned long long)stats.raster_glyph_bytes, (unsigned long long)font_stb_asserts, load_ms,
        s.cmap.per_code ? ", cmap checked per code point" : "");
    font_free(atlas);
    return loaded_status;
}

// Runs load_and_draw in a child; the child's line goes to stdout when it
// finished, a crash line otherwise. Returns 0 loaded, 1 refused, 2 crashed.
int sweep_one(const char *path, const char *name, bool quiet_success)
{
    char line[4096] = "";
    FILE *tmp = tmpfile();
    if (!tmp) {
        printf("crashed %s: the sweep has no temporary file: %s\n", name, strerror(errno));
        return 2;
    }
    fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) {
        fclose(tmp);
        printf("crashed %s: the sweep could not fork: %s\n", name, strerror(errno));
        return 2;
    }
    if (pid == 0) {
        alarm(seconds_allowed()); // its default action ends the child
        const int st = load_and_draw(path, name, tmp);
        fflush(tmp);
        _exit(st);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    rewind(tmp);
    if (!fgets(line, sizeof line, tmp))
        line[0] = 0;
    fclose(tmp);
    if (WIFEXITED(status) && WEXITSTATUS(status) == loaded_status) {
        if (!quiet_success)
            fputs(line, stdout);
        return 0;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == refused_status) {
        if (!quiet_success)
            fputs(line, stdout);
        return 1;
    }
    if (strncmp(line, "crashed ", 8) == 0)
        fputs(line, stdout);
    else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
        printf("crashed %s: timed out, still running after %u s\n", name, seconds_allowed());
    else if (WIFSIGNALED(status))
        printf("crashed %s: signal %d\n", name, WTERMSIG(status));
    else
        printf("crashed %s: exit status %d\n", name, WEXITSTATUS(status));
    return 2;
}

int corrupt_cff(int tries, unsigned int seed, const char *file)
{
    const std::vector<uint8_t> font = read_bytes(file);
    const int32_t start =
        font.size() >= 16 && memcmp(font.data(), "ttcf", 4) == 0 ? (int32_t)be32(font, 12) : 0;
    // The CFF table's record in the (first) font's directory.
    const unsigned int n = font[start + 4] << 8 | font[start + 5];
    size_t off = 0, len = 0;
    for (size_t rec = start + 12; rec < start + 12 + 16 * n; rec += 16)
        if (memcmp(&font[rec], "CFF ", 4) == 0)
            off = be32(font, rec + 8), len = be32(font, rec + 12);
    if (len == 0) {
        fprintf(stderr, "%s has no CFF table\n", file);
        return 2;
    }
    std::mt19937 rng(seed);
    const int fd = memfd_create("cff", 0);
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    int counts[3] = {0, 0, 0};
    for (int t = 0; t < tries; t++) {
        std::vector<uint8_t> b = font;
        const int bytes = 1 + (int)(rng() % 8);
        std::string what;
        for (int k = 0; k < bytes; k++) {
            const size_t at = off + rng() % len;
            b[at] = (uint8_t)rng();
            what += " " + std::to_string(at - off);
        }
        if (ftruncate(fd, 0) != 0 || pwrite(fd, b.data(), b.size(), 0) != (ssize_t)b.size())
            return 2;
        const std::string name = "try " + std::to_string(t) + " (bytes at" + what + ")";
        counts[sweep_one(path, name.c_str(), true)]++;
    }
    printf("%s: %d corrupted copies: refused %d, drawn %d, crashed %d\n", file, tries, counts[1],
           counts[0], counts[2]);
    return counts[2] ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc == 5 && strcmp(argv[1], "--corrupt-cff") == 0)
        return corrupt_cff(atoi(argv[2]), (unsigned int)strtoul(argv[3], nullptr, 10), argv[4]);
    int counts[3] = {0, 0, 0};
    for (int i = 1; i < argc; i++)
        counts[sweep_one(argv[i], argv[i], false)]++;
    printf("files %d: loaded %d, refused %d, crashed %d\n", argc - 1, counts[0], counts[1],
           counts[2]);
    return counts[2] ? 1 : 0;
}
