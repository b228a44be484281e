// The real program's atlas image (./atlas.png) where writing it fails or
// races (support/demo/program.h): the faults a run directory can hold
// (support/files/write_faults.h), after which the program draws on and says
// a failed write once, and two instances writing in one directory, whose
// image a watcher only ever finds complete.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <stb/stb_image_write.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "demo/program.h"
#include "files/dir_state.h"
#include "files/write_faults.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The atlas image when its directory fights back (support/files/write_faults.h),
// in the faults a run directory can hold. A small image stands in for the
// one a former run left; the program draws as ever, says a failed write
// once, and leaves the image complete or as it was.
class DumpFault : public Demo, public testing::WithParamInterface<write_fault> {};

// A one-pixel grey PNG at path.
void previous_image(const fs::path &path)
{
    const uint8_t px = 7;
    ASSERT_TRUE(stbi_write_png(path.c_str(), 1, 1, 1, &px, 1));
}

TEST_P(DumpFault, DrawsOnAndSaysWhyOnce)
{
    const write_fault &c = GetParam();
    if (c.needs_root && geteuid() != 0)
        GTEST_SKIP() << "mounting a file system needs root";
    program p(c.name);
    previous_image(p.dir / "atlas.png");
    write_site site{p.dir, p.dir / "elsewhere", p.mounts};
    const int reason = c.make(site);
    if (HasFatalFailure())
        return;
    p.cwd = site.dir.lexically_relative(p.dir);
    p.file_size_limit = site.file_size_limit;
    const fs::path image = site.image();
    const std::string image_rel = image.lexically_relative(p.dir).lexically_normal().string();
    const auto before = dir_state(p.dir, image_rel);
    const std::vector<uint8_t> image_before = file_bytes(image);

    p.start();
    Window w = xwin_find(d, "test render", 20000);
    ASSERT_NE(w, 0u) << "no window; stderr: " << p.err;
    ASSERT_TRUE(xwin_wait_frame(d, w, 20000));
    p.lines_at_least(2);
    p.pump(300ms);
    expect_redraw_lines(p.out);
    xwin_close(d, w);
    EXPECT_EQ(p.wait_exit(), 0);

    EXPECT_EQ(dir_state(p.dir, image_rel), before);
    if (reason == 0) {
        EXPECT_EQ(p.err, "");
        EXPECT_TRUE(png_complete(image, 2688, 96));
    } else {
        EXPECT_EQ(p.err, std::string("text_rendering: cannot write ./atlas.png: ") +
                             strerror(reason) + "\n");
        EXPECT_EQ(file_bytes(image), image_before);
    }
}

// The program needs its run directory, so it is never deleted here. Named
// outside the macro: gcc 16 warns (-Wfree-nonheap-object) at a list built
// inside it, in the never-taken branch gtest expands it into.
const std::vector<write_fault> program_faults =
    write_faults_named({"fifo_at_old_tmp", "symlink_at_old_tmp", "file_size_limit",
                        "image_is_a_directory", "read_only_directory", "full_tmpfs"});
INSTANTIATE_TEST_SUITE_P(Demo, DumpFault, testing::ValuesIn(program_faults),
                         [](const auto &info) { return std::string(info.param.name); });

// Two instances started together in one directory: a watcher only ever
// finds a complete image, both end with status 0 and say nothing, and
// nothing but the image is left beside the font and shaders.
TEST_F(Demo, TwoInstancesInOneDirectory)
{
    for (int round = 0; round < 3; round++) {
        program a("two");
        program b(a.dir);
        const fs::path image = a.dir / "atlas.png";
        a.start();
        b.start();
        int reads = 0, whole = 0;
        auto watch = [&] {
            if (fs::exists(image)) {
                reads++;
                whole += png_complete(image, 2688, 96);
            }
        };
        for (int i = 0; i < 2000 && (a.lines() < 2 || b.lines() < 2); i++) {
            watch();
            a.pump(1ms);
            b.pump(1ms);
        }
        watch(); // both have drawn: the image is there, however slow the watcher was
        EXPECT_GT(reads, 0) << "round " << round;
        EXPECT_EQ(whole, reads) << "round " << round;
        for (int closed = 0; closed < 2; closed++) {
            Window w = xwin_find(d, "test render", 20000);
            ASSERT_NE(w, 0u);
            xwin_close(d, w);
            for (int i = 0; i < 2000 && (int)a.ended() + (int)b.ended() <= closed; i++)
                std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(a.wait_exit(), 0) << a.err;
        EXPECT_EQ(b.wait_exit(), 0) << b.err;
        EXPECT_EQ(a.err, "");
        EXPECT_EQ(b.err, "");
        EXPECT_TRUE(png_complete(image, 2688, 96));
        std::set<std::string> names;
        for (const auto &e : fs::directory_iterator(a.dir))
            names.insert(e.path().filename());
        EXPECT_EQ(names, (std::set<std::string>{"atlas.png", "font_fragshader.glsl",
                                                "font_vertshader.glsl", "monospace.ttf"}))
            << "round " << round;
    }
}

} // namespace
