// The faults the atlas-image tests make where the image is written: things in
// the way at the old temporary name or at the image's, a file-size limit, a
// read-only or deleted directory, a full file system. One table, made in any
// directory: the atlas-dump tests write there from the font module, the demo
// tests run the program there, and each takes the rows its fixture can hold.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Where a fault is made: dir, the image's directory (a fault may move it into
// a file system it makes there); outside, a directory beside it whose file
// victim no write may touch; the mounts made, for the caller to undo; and the
// file-size limit the writing process must run with.
struct write_site {
    std::filesystem::path dir, outside;
    std::vector<std::filesystem::path> &mounts;
    rlim_t file_size_limit = RLIM_INFINITY;

    std::filesystem::path image() const { return dir / "atlas.png"; }
    std::filesystem::path old_tmp() const { return dir / "atlas.png.tmp"; }
    // Another's file outside dir, made on first use.
    std::filesystem::path victim() const
    {
        const std::filesystem::path v = outside / "victim";
        if (!std::filesystem::exists(v)) {
            std::filesystem::create_directories(outside);
            std::ofstream(v) << "someone else's file\n";
        }
        return v;
    }
};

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

// A fault made at a site that already holds an image; it returns the reason
// the writes must fail with, or 0 when they must succeed and leave the
// thing in the way untouched.
struct write_fault {
    const char *name;
    bool needs_root;
    int (*make)(write_site &site);
};

inline void PrintTo(const write_fault &f, std::ostream *os) { *os << f.name; }

inline const write_fault write_faults[] = {
    {"symlink_at_old_tmp", false,
     [](write_site &s) {
         std::filesystem::create_symlink(s.victim(), s.old_tmp());
         return 0;
     }},
    {"dangling_symlink_at_old_tmp", false,
     [](write_site &s) {
         std::filesystem::create_directories(s.outside);
         std::filesystem::create_symlink(s.outside / "new", s.old_tmp());
         return 0;
     }},
    {"hard_link_at_old_tmp", false,
     [](write_site &s) {
         std::filesystem::create_hard_link(s.victim(), s.old_tmp());
         return 0;
     }},
    {"fifo_at_old_tmp", false,
     [](write_site &s) {
         EXPECT_EQ(mkfifo(s.old_tmp().c_str(), 0644), 0);
         return 0;
     }},
    {"directory_at_old_tmp", false,
     [](write_site &s) {
         std::filesystem::create_directory(s.old_tmp());
         return 0;
     }},
    {"others_read_only_file_at_old_tmp", false,
     [](write_site &s) {
         std::ofstream(s.old_tmp()) << "not the program's\n";
         chmod(s.old_tmp().c_str(), 0444);
         if (geteuid() == 0) {
             EXPECT_EQ(chown(s.old_tmp().c_str(), 65534, 65534), 0);
         }
         return 0;
     }},
    {"file_size_limit", false,
     [](write_site &s) {
         s.file_size_limit = 8192;
         return EFBIG;
     }},
    {"image_is_a_directory", false,
     [](write_site &s) {
         std::filesystem::remove(s.image());
         std::filesystem::create_directory(s.image());
         std::ofstream(s.image() / "inside") << "kept\n";
         return EISDIR;
     }},
    {"directory_deleted", false,
     [](write_site &s) {
         std::filesystem::remove_all(s.dir);
         return ENOENT;
     }},
    // Root writes in a directory without write permission, so as root the
    // directory is a read-only mount of itself.
    {"read_only_directory", false, [](write_site &s) { return make_read_only(s.dir, s.mounts); }},
    // A full tmpfs made in dir becomes the image's directory, holding the
    // former image and links to everything else dir held (the program's
    // font and shaders, which a 64 KiB file system would not hold).
    {"full_tmpfs", true,
     [](write_site &s) {
         namespace fs = std::filesystem;
         const fs::path full = s.dir / "full";
         fs::create_directory(full);
         EXPECT_EQ(mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k"), 0) << strerror(errno);
         s.mounts.push_back(full);
         for (const auto &e : fs::directory_iterator(s.dir)) {
             const fs::path name = e.path().filename();
             if (name != "full" && name != "atlas.png")
                 fs::create_symlink(".." / name, full / name);
         }
         fs::copy_file(s.image(), full / "atlas.png");
         fill_up(full);
         s.dir = full;
         return ENOSPC;
     }},
};

// The rows named, in the table's order.
inline std::vector<write_fault> write_faults_named(const std::vector<std::string> &names)
{
    std::vector<write_fault> out;
    for (const write_fault &f : write_faults)
        for (const std::string &n : names)
            if (n == f.name)
                out.push_back(f);
    if (out.size() != names.size()) {
        fprintf(stderr, "write_faults_named: a name not in the table\n");
        abort();
    }
    return out;
}
