// Where the cached pass's time goes, one part at a time on 100,000 glyphs,
// per glyph: decoding, the cache search, the six pushes, the printout.
#include <benchmark/benchmark.h>

#include <unistr.h>

#include "text_bench.h"

namespace {

constexpr int glyphs = 100000;

// The side keeps a reference to s, so the string must outlive it; search and print do the same.
rounds_side decode(const std::string &s)
{
    return [&s](int reps) {
        auto t = rounds_clock::now();
        for (int r = 0; r < reps; r++) {
            const auto *p = (const uint8_t *)s.c_str();
            // The terminating NUL is counted in n and decoded too: 100,000 bytes of text make
            // 100,001 steps.
            size_t n = s.size() + 1, off = 0;
            ucs4_t cp, sum = 0;
            while (off < n) {
                off += (size_t)u8_mbtouc(&cp, p + off, n - off);
                // The sum gives each decoded value a use, so the compiler cannot drop the loop.
                sum += cp;
            }
            benchmark::DoNotOptimize(sum);
        }
        return rounds_seconds_since(t);
    };
}

rounds_side search(const std::string &s)
{
    return [&s](int reps) {
        auto t = rounds_clock::now();
        // A byte stands for a code point here, which holds for ASCII only. The cast keeps a signed
        // char from turning into a huge code point.
        for (int r = 0; r < reps; r++)
            for (char c : s)
                benchmark::DoNotOptimize(
                    font_get_glyph_texture(ren.font, (unsigned char)c, nullptr));
        return rounds_seconds_since(t);
    };
}

rounds_side push()
{
    return [](int reps) {
        v_text v{{{1}, {2}}, {{3}, {4}}};
        auto t = rounds_clock::now();
        for (int r = 0; r < reps; r++) {
            // Six vertices a glyph, 600,000 pushes a rep. Clearing after each rep keeps the stack
            // from growing with the rep count.
            for (int i = 0; i < 6 * glyphs; i++)
                vtstack_push(&ren.font_stack, &v);
            vtstack_clear(&ren.font_stack);
        }
        return rounds_seconds_since(t);
    };
}

rounds_side print(const std::string &s)
{
    return [&s](int reps) {
        auto t = rounds_clock::now();
        // One printf writes the whole text, so a rep covers all its glyphs in a single call.
        for (int r = 0; r < reps; r++)
            printf("rendering text: %s\n", s.c_str());
        return rounds_seconds_since(t);
    };
}

} // namespace

void bench_parts()
{
    // Built before any timing; its glyph count is also the item count given with each part below.
    static const std::string s = bench_ascii(glyphs);
    bench_alone("part_decode", glyphs, decode(s), 15, 0.05);
    bench_alone("part_search", glyphs, search(s), 15, 0.05);
    bench_alone("part_push", glyphs, push(), 15, 0.05);
    bench_alone("part_print", glyphs, print(s), 15, 0.05);
}
