// A real GL window on the X server of the tests (Xvfb), in a run directory
// of its own: the renderer reads and writes relative paths.
#pragma once

#include <gtest/gtest.h>

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "files/run_dir.h"
#include "ren.h"

namespace fs = std::filesystem;

inline void write_text(const fs::path &p, const std::string &text)
{
    std::ofstream(p, std::ios::binary) << text;
}

// What a test that needs a display adds to a failure when there is none.
inline const char *x_server_hint()
{
    return getenv("DISPLAY") ? ""
                             : " (no DISPLAY: this test needs an X server; run it as "
                               "scripts/xvfb.sh build/tests/NAME, or ctest under scripts/xvfb.sh)";
}

// A fresh directory holding the program's font and shaders, made current.
class RunDir : public testing::Test {
  protected:
    fs::path dir, home = fs::current_path();
    SDL_Window *win = nullptr;

    void SetUp() override
    {
        dir = make_run_dir("ren_test", RUN_DIR);
        fs::current_path(dir);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0)
            << SDL_GetError() << x_server_hint();
        // Hidden: the pixels are read from the back buffer, and no test window
        // may cover the demo program's.
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0); // as the program asks
        win = SDL_CreateWindow("ren test", 0, 0, 500, 500, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(win, nullptr) << SDL_GetError() << x_server_hint();
    }
    void TearDown() override
    {
        SDL_DestroyWindow(win);
        SDL_Quit();
        fs::current_path(home);
        fs::remove_all(dir);
    }
};

// The window with the renderer started on it.
class Renderer : public RunDir {
  protected:
    // Runs in the run directory before the renderer starts (to put a font of
    // the test's own in place of the program's, say).
    virtual void before_init() {}

    void SetUp() override
    {
        RunDir::SetUp();
        if (HasFatalFailure())
            return;
        before_init();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(ren_init(win), 0) << ren_strerror() << x_server_hint();
    }
    // Also after a start-up that failed, or was never tried: ren_free
    // releases what there is.
    void TearDown() override
    {
        ren_free();
        RunDir::TearDown();
    }
};

// The back buffer as RGB rows, top row first.
struct frame {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;

    const uint8_t *at(int x, int y) const { return &rgb[((size_t)y * width + x) * 3]; }
};

inline frame read_back(int width, int height)
{
    frame f{width, height, std::vector<uint8_t>((size_t)width * height * 3)};
    std::vector<uint8_t> rows(f.rgb.size());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rows.data());
    for (int y = 0; y < height; y++) // GL's rows run bottom up
        memcpy(&f.rgb[(size_t)y * width * 3], &rows[(size_t)(height - 1 - y) * width * 3],
               (size_t)width * 3);
    return f;
}
