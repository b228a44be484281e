// A fresh directory holding the program's font and shaders, copied from the
// build's run directory: the program and the renderer use relative paths.
#pragma once

#include <filesystem>
#include <string>
#include <unistd.h>

inline std::filesystem::path make_run_dir(const char *prefix, const std::filesystem::path &from)
{
    std::string tmpl = "/tmp/" + std::string(prefix) + "_XXXXXX";
    std::filesystem::path dir = mkdtemp(tmpl.data());
    for (const char *f : {"monospace.ttf", "font_vertshader.glsl", "font_fragshader.glsl"})
        std::filesystem::copy_file(from / f, dir / f);
    return dir;
}
