// The sanitizer build's own runtime options (support/runtime/sanitizer_defaults.cpp),
// on what the program's libraries do to them.
#include <gtest/gtest.h>

#include <sanitizer/lsan_interface.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>

namespace {

// Where a malloc'd block starts within its page.
uintptr_t page_offset(const void *p) { return reinterpret_cast<uintptr_t>(p) & 0xfff; }

} // namespace

// A dlopened library's thread-local block that starts 16 bytes into a page,
// where gcc 12's leak check crashed (why: sanitizer_defaults.cpp). A pointer
// kept only in such a block must still count as reachable.
TEST(LeakCheck, SurvivesAThreadLocalBlockAtAPageStart)
{
    void *lib = dlopen(TLS_BLOCK, RTLD_NOW);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto first_use = reinterpret_cast<void **(*)()>(dlsym(lib, "tls_block_first_use"));
    ASSERT_NE(first_use, nullptr);

    // Blocks of one size class are handed out one after another in a fresh
    // process: take them until the next one is the first of a page.
    constexpr size_t block_size = sizeof(void *[2]);
    std::array<void *, 1024> taken{};
    size_t n = 0;
    while (n < taken.size()) {
        taken[n] = malloc(block_size);
        if (page_offset(taken[n++]) == 0x1000 - 0x10)
            break;
    }
    void **block = first_use();
    ASSERT_EQ(page_offset(block), 0x10u)
        << "the block did not land at a page start (" << n << " taken); the case shows nothing";

    // Kept only in the thread-local block, not in this frame.
    [&]() __attribute__((noinline)) { block[0] = malloc(100); }
    ();
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
    free(block[0]);
    for (size_t i = 0; i < n; ++i)
        free(taken[i]);
}
