// What the atlas-image tests compare: every entry under a directory as it is
// on disk (type, mode, owner, link count, symlink target, file size and hash),
// and whether a file is a complete PNG.
#pragma once

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <stb/stb_image.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The bytes of the regular file at p; none for anything else.
inline std::vector<uint8_t> file_bytes(const std::filesystem::path &p)
{
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Each entry under dir by its relative path, except `skip` (relative to dir)
// when it is a regular file. Symlinks are not followed; directories are
// walked.
inline std::map<std::string, std::string> dir_state(const std::filesystem::path &dir,
                                                    const std::string &skip = "")
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        const fs::path &p = it->path();
        const std::string rel = p.lexically_relative(dir).string();
        struct stat st;
        if (lstat(p.c_str(), &st) != 0)
            continue;
        if (rel == skip && S_ISREG(st.st_mode))
            continue;
        std::string d = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " +
                        std::to_string(st.st_nlink) + " ";
        if (S_ISLNK(st.st_mode))
            d += "-> " + fs::read_symlink(p).string();
        else if (S_ISREG(st.st_mode)) {
            std::vector<uint8_t> b = file_bytes(p);
            d += std::to_string(b.size()) + " bytes, hash " +
                 std::to_string(std::hash<std::string>()(std::string(b.begin(), b.end())));
        }
        out[rel] = d;
    }
    return out;
}

// A PNG that stb_image decodes to width x height grey pixels and whose last
// chunk is IEND; when pixels is not null, its pixels are those.
inline bool png_complete(const std::filesystem::path &p, int width, int height,
                         const uint8_t *pixels = nullptr)
{
    std::vector<uint8_t> b = file_bytes(p);
    static const uint8_t iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    if (b.size() < 12 || memcmp(b.data() + b.size() - 12, iend, 12) != 0)
        return false;
    int w, h, n;
    stbi_uc *img = stbi_load_from_memory(b.data(), (int)b.size(), &w, &h, &n, 1);
    bool ok = img && w == width && h == height && n == 1 &&
              (!pixels || memcmp(img, pixels, (size_t)w * h) == 0);
    stbi_image_free(img);
    return ok;
}
