// Reading and patching font files in the tests: big-endian fields, table
// records and glyph outlines found as a font's own tables lead to them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include <stb/stb_truetype.h>

inline std::vector<uint8_t> read_bytes(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline std::string write_temp(const std::vector<uint8_t> &bytes)
{
    char path[] = "/tmp/font_test_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    close(fd);
    return path;
}

inline uint32_t be32(const std::vector<uint8_t> &b, size_t at)
{
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

inline void put32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + i] = (uint8_t)(v >> (24 - 8 * i));
}

// Offset of the table record with tag in the directory.
inline size_t record_of(const std::vector<uint8_t> &b, const char *tag)
{
    unsigned int n = b[4] << 8 | b[5];
    for (size_t rec = 12; rec < 12 + 16 * n; rec += 16)
        if (memcmp(&b[rec], tag, 4) == 0)
            return rec;
    ADD_FAILURE() << "no table " << tag;
    return 0;
}

// Where glyph idx's outline starts in the file.
inline size_t glyph_at(const std::vector<uint8_t> &b, int idx)
{
    size_t head = be32(b, record_of(b, "head") + 8), loca = be32(b, record_of(b, "loca") + 8);
    size_t glyf = be32(b, record_of(b, "glyf") + 8);
    bool longs = b[head + 51] == 1;
    return glyf + (longs ? be32(b, loca + 4 * (size_t)idx)
                         : 2 * (size_t)(b[loca + 2 * idx] << 8 | b[loca + 2 * idx + 1]));
}

inline int glyph_index(const std::vector<uint8_t> &b, unsigned int cp)
{
    stbtt_fontinfo info;
    stbtt_InitFont(&info, b.data(), 0);
    return stbtt_FindGlyphIndex(&info, (int)cp);
}
