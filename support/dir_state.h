// What the atlas-image tests compare: every entry under a directory as it is
// on disk (type, mode, owner, link count, symlink target, file size and hash),
// and whether a file is a complete PNG; and the faults they make in a
// directory of their own.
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
#include <sys/mount.h>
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

// Makes dir read-only: without write permission, or as root (whom that does
// not stop) a read-only bind mount of itself, pushed onto mounts for the
// caller to undo. The errno value a write in it then fails with.
inline int make_read_only(const std::filesystem::path &dir,
                          std::vector<std::filesystem::path> &mounts)
{
    if (geteuid() != 0) {
        chmod(dir.c_str(), 0555);
        return EACCES;
    }
    const char *d = dir.c_str();
    EXPECT_EQ(mount(d, d, nullptr, MS_BIND, nullptr), 0) << strerror(errno);
    mounts.push_back(dir);
    EXPECT_EQ(mount(nullptr, d, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
        << strerror(errno);
    return EROFS;
}

// Fills the file system holding dir with a file named filler, page by page,
// until a write fails (at most 64 pages).
inline void fill_up(const std::filesystem::path &dir)
{
    std::ofstream fill(dir / "filler", std::ios::binary);
    std::vector<char> page(4096, 'x');
    for (int i = 0; i < 64 && fill.write(page.data(), page.size()); i++)
        fill.flush();
}
