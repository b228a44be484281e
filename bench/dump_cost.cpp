// The cost of one rewrite of the demo's atlas image in a directory, in
// alternating rounds in one process (rounds.h, the order swapped every
// round), ten rewrites a side and round, in ms per rewrite:
//  - NAME/font_dump: font_dump (the image encoded in memory, written through
//    util's replace_file: a new file of its own, every write checked, its
//    data synced, then renamed over the old one) against the plain writer
//    (stbi_write_png to path.tmp and a rename: the same encoder, no checks,
//    no sync), the simplest writer that never leaves a partial image under
//    the name: what font_dump's checked and synced replacement costs;
//  - NAME/fsync: the plain writer with an fsync of the new file before the
//    rename against the plain writer: what that fsync alone costs.
// ./bench.sh runs it on its build folder's disk and on tmpfs for the
// performance page's table.
//   dump_cost DIR NAME [ROUNDS]   prints "NAME/... OURS PEER RATIO LO HI ROUNDS"
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <stb/stb_image_write.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "font.h"
#include "rounds.h"

namespace {

constexpr int reps = 10; // rewrites a side in each round

// A rewrite, reps times.
rounds_side rewrites(std::function<void()> write)
{
    return [write = std::move(write)](int n) {
        const auto t = rounds_clock::now();
        for (int i = 0; i < n; i++)
            write();
        return rounds_seconds_since(t);
    };
}

// Both sides, alternating, after a round of each untimed: the first writes
// allocate and fault in.
void compare(const std::string &name, const rounds_side &ours, const rounds_side &peer, int rounds)
{
    ours(reps);
    peer(reps);
    rounds_print(stdout, name, rounds_alternate(ours, reps, peer, reps, rounds, 1e3));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s DIR NAME [ROUNDS]\n", argv[0]);
        return 2;
    }
    const std::string image = std::string(argv[1]) + "/atlas.png", name = argv[2];
    const int rounds = argc > 3 ? atoi(argv[3]) : 21;
    font_atlas *atlas = font_init();
    if (font_load(atlas, RUN_DIR "/monospace.ttf", 20) != 0)
        return 1;
    // The demo's atlas: ASCII and the demo string's eleven further glyphs.
    for (unsigned int cp : {0xF2, 0xE7, 0xE0, 0xB0, 0xF9, 0xA7, 0xAC, 0xB3, 0xBC, 0xA3, 0xEC})
        font_get_glyph_texture(atlas, cp, nullptr);

    const rounds_side ours = rewrites([&] { font_dump(atlas, image.c_str()); });
    const rounds_side plain = rewrites([&] {
        const std::string tmp = image + ".tmp";
        const int w = (int)atlas->width;
        if (!stbi_write_png(tmp.c_str(), w, (int)atlas->height, 1, atlas->atlas, w) ||
            rename(tmp.c_str(), image.c_str()) != 0)
            remove(tmp.c_str());
    });
    // The plain writer with the new file's data made durable before the
    // rename (its directory entry is not synced).
    const rounds_side plain_fsync = rewrites([&] {
        const std::string tmp = image + ".tmp";
        const int w = (int)atlas->width;
        stbi_write_png(tmp.c_str(), w, (int)atlas->height, 1, atlas->atlas, w);
        int fd = open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            fsync(fd);
            close(fd);
        }
        rename(tmp.c_str(), image.c_str());
    });
    compare(name + "/font_dump", ours, plain, rounds);
    compare(name + "/fsync", plain_fsync, plain, rounds);
    unlink(image.c_str());
    font_free(atlas);
    return 0;
}
