// The cost of one rewrite of the demo's atlas image in a directory, in
// alternating rounds in one process (the order swapped every round):
//  - font_dump against the former writer (stbi_write_png to path.tmp and a
//    rename), the same encoder: what the checked, durable write costs;
//  - the former writer with an fsync of the new file before the rename
//    against the former writer: what the fsync alone costs there.
//   dump_cost DIR [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <stb/stb_image_write.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "font.h"

namespace {

using clk = std::chrono::steady_clock;
using side = std::function<void()>;

constexpr int reps = 10; // rewrites a side in each round

double ms_per_rewrite(const side &s)
{
    auto t = clk::now();
    for (int i = 0; i < reps; i++)
        s();
    return std::chrono::duration<double, std::milli>(clk::now() - t).count() / reps;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Both sides, alternating; prints each side's median and the median ratio
// with the lowest and highest round's.
void compare(const char *name, const side &ours, const char *peer_name, const side &peer,
             int rounds)
{
    std::vector<double> a, b, ratio;
    ms_per_rewrite(ours); // untimed: the first writes allocate and fault in
    ms_per_rewrite(peer);
    for (int r = 0; r < rounds; r++) {
        double x, y;
        if (r % 2) {
            y = ms_per_rewrite(peer);
            x = ms_per_rewrite(ours);
        } else {
            x = ms_per_rewrite(ours);
            y = ms_per_rewrite(peer);
        }
        a.push_back(x);
        b.push_back(y);
        ratio.push_back(x / y);
    }
    printf("%-28s %8.3f ms   %-24s %8.3f ms   ratio %.3f (%.3f-%.3f)   difference %+.3f ms\n", name,
           median(a), peer_name, median(b), median(ratio),
           *std::min_element(ratio.begin(), ratio.end()),
           *std::max_element(ratio.begin(), ratio.end()), median(a) - median(b));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s DIR [ROUNDS]\n", argv[0]);
        return 2;
    }
    const std::string image = std::string(argv[1]) + "/atlas.png";
    const int rounds = argc > 2 ? atoi(argv[2]) : 21;
    font_atlas *atlas = font_init();
    if (font_load(atlas, RUN_DIR "/monospace.ttf", 20) != 0)
        return 1;
    // The demo's atlas: ASCII and the demo string's eleven further glyphs.
    for (unsigned int cp : {0xF2, 0xE7, 0xE0, 0xB0, 0xF9, 0xA7, 0xAC, 0xB3, 0xBC, 0xA3, 0xEC})
        font_get_glyph_texture(atlas, cp, nullptr);

    side ours = [&] { font_dump(atlas, image.c_str()); };
    side former = [&] {
        const std::string tmp = image + ".tmp";
        const int w = (int)atlas->width;
        if (!stbi_write_png(tmp.c_str(), w, (int)atlas->height, 1, atlas->atlas, w) ||
            rename(tmp.c_str(), image.c_str()) != 0)
            remove(tmp.c_str());
    };
    // The image's data and then its directory entry made durable.
    // The former writer with the new file made durable before the rename.
    side former_fsync = [&] {
        const std::string tmp = image + ".tmp";
        const int w = (int)atlas->width;
        stbi_write_png(tmp.c_str(), w, (int)atlas->height, 1, atlas->atlas, w);
        int fd = open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            fsync(fd);
            close(fd);
        }
        rename(tmp.c_str(), image.c_str());
    };
    printf("%s, %d rounds of %d rewrites a side\n", argv[1], rounds, reps);
    compare("font_dump", ours, "former (stbi_write_png)", former, rounds);
    compare("former + fsync", former_fsync, "former", former, rounds);
    unlink(image.c_str());
    font_free(atlas);
    return 0;
}
