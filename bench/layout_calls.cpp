// The cached layout as the program calls it, without GL: for counting its
// instructions under callgrind, which times nothing and so holds on a busy
// machine. The passes run inside layout_passes alone, so that
//   valgrind --tool=callgrind --toggle-collect=layout_passes layout_calls N P
// counts P cached passes over N ASCII glyphs and nothing else.
//   layout_calls GLYPHS PASSES   prints "glyphs N passes P"
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ren_internal.h"

namespace {

int no_upload(const font_glyph *) { return 0; }

} // namespace

extern "C" [[gnu::noinline]] void layout_passes(const char *s, int passes)
{
    for (int i = 0; i < passes; i++) {
        ren_layout_text(s, 0, 0, no_upload);
        vtstack_clear(&ren.font_stack);
    }
}

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    const int n = atoi(argv[1]), passes = atoi(argv[2]);
    std::string s;
    for (int i = 0; i < n; i++) {
        s += (char)(33 + i % 94);
        if (i % 80 == 79)
            s += '\n';
    }
    ren.font = font_init();
    if (font_load(ren.font, RUN_DIR "/monospace.ttf", 20) != 0)
        return 1;
    ren_layout_text(s.c_str(), 0, 0, no_upload); // the stack has its room from here on
    vtstack_clear(&ren.font_stack);
    layout_passes(s.c_str(), passes);
    printf("glyphs %d passes %d\n", n, passes);
    return 0;
}
