// Fonts whose outlines read safely but cost stb_truetype's rasteriser a lot,
// built from the test font, for the raster check's tests and its figures
// (sweeps/raster_figures.cpp): each replaces the outline of the glyph of 'A'.
#pragma once

#include "font_check_internal.h"
#include "fonts/font_patch.h"

#include <numeric>
#include <tuple>

// A simple outline of the given contours of points (x, y, on the curve),
// every coordinate two bytes, with the given box.
inline std::vector<uint8_t>
contours_of(const std::vector<std::vector<std::tuple<int, int, bool>>> &contours, int x0, int y0,
            int x1, int y1)
{
    std::vector<uint8_t> out;
    push16(out, (unsigned int)contours.size());
    for (int v : {x0, y0, x1, y1})
        push16(out, (unsigned int)(v & 0xffff));
    unsigned int end = 0;
    for (const auto &points : contours)
        push16(out, (end += (unsigned int)points.size()) - 1);
    push16(out, 0); // no instructions
    for (const auto &points : contours)
        for (const auto &[x, y, on] : points)
            out.push_back(on ? 1 : 0);
    for (int axis = 0; axis < 2; axis++) {
        int last = 0;
        for (const auto &points : contours)
            for (const auto &[x, y, on] : points) {
                const int v = axis ? y : x;
                push16(out, (unsigned int)((v - last) & 0xffff));
                last = v;
            }
    }
    return out;
}

// One contour of the given points.
inline std::vector<uint8_t> outline_of(const std::vector<std::tuple<int, int, bool>> &points,
                                       int x0, int y0, int x1, int y1)
{
    return contours_of({points}, x0, y0, x1, y1);
}

// The test font with hhea's ascent and descent and head's box set.
inline std::vector<uint8_t> with_metrics(std::vector<uint8_t> b, int ascent, int descent, int x0,
                                         int y0, int x1, int y1)
{
    const size_t hhea = table_at(b, "hhea"), head = table_at(b, "head");
    put16(b, hhea + 4, (unsigned int)(ascent & 0xffff));
    put16(b, hhea + 6, (unsigned int)(descent & 0xffff));
    int at = 36;
    for (int v : {x0, y0, x1, y1}) {
        put16(b, head + (size_t)at, (unsigned int)(v & 0xffff));
        at += 2;
    }
    return b;
}

// Edges across the cell: 'A' a zigzag of `points` on-curve points whose
// slanted edges each span the whole cell height, just left of the glyph's
// box, so that stb_truetype takes each through every pixel of every row. In
// cells of 128 x 1,024 pixels at a height of 20 (a scale of 1/30), or with
// demo_cell in the test font's own (21 x 24).
inline std::vector<uint8_t> edges_across_the_cell(const std::vector<uint8_t> &font,
                                                  unsigned int points, bool demo_cell = false)
{
    const size_t head = table_at(font, "head");
    const int y0 = demo_cell ? (int16_t)be16(font, head + 38) : -15360;
    const int y1 = demo_cell ? (int16_t)be16(font, head + 42) : 15360;
    std::vector<std::tuple<int, int, bool>> p;
    for (unsigned int i = 0; i < points; i++)
        p.emplace_back(i % 2 ? -150 : -200, i % 2 ? y0 : y1, true);
    const std::vector<uint8_t> b =
        with_outlines(font, {{glyph_index(font, 'A'), outline_of(p, 100, y0, 1000, y1)}});
    return demo_cell ? b : with_metrics(b, 500, -100, 0, -15360, 3840, 15360);
}

// Curve flattening: a scale of 20 (ascent - descent of 1 unit) in cells of
// 20 x 20 pixels, and 'A' of `points` points alternating on the curve at
// (-32000, -32000) and off it at (32000, 32000): stb_truetype splits each
// curve into 2^16 segments.
inline std::vector<uint8_t> curve_flattening(const std::vector<uint8_t> &font, unsigned int points)
{
    std::vector<std::tuple<int, int, bool>> p;
    for (unsigned int i = 0; i < points; i++)
        p.emplace_back(i % 2 ? 32000 : -32000, i % 2 ? 32000 : -32000, i % 2 == 0);
    const std::vector<uint8_t> b =
        with_outlines(font, {{glyph_index(font, 'A'), outline_of(p, 0, 0, 1, 1)}});
    return with_metrics(b, 1, 0, 0, 0, 1, 1);
}

// A negative scale: hhea's ascent below its descent, and head's box turned
// upside down so that the cell still comes out of some pixels.
inline std::vector<uint8_t> negative_scale(const std::vector<uint8_t> &font)
{
    return with_metrics(font, -20233, 5142, 8000, 8000, -8000, -8000);
}

// Cells of 1,867 x 2,052 pixels: an atlas of about 2 GB, far beyond any GL's
// textures.
inline std::vector<uint8_t> huge_cells(const std::vector<uint8_t> &font)
{
    return with_metrics(font, 1, 0, 0, 0, 93, 102);
}

// McIlroy's adversary ("A killer adversary for quicksort") against
// stb_truetype's edge sort, for edges that come in pairs of one top (a
// two-point contour's two edges, one each way): each pair's top is fixed
// only when the sort first needs it, as the least of those not fixed yet,
// and always the one that is not the partition's likely pivot. Returns each
// pair's rank, 0 the highest top; the sort then takes some n^2 / 8
// comparisons of the n edges (12.5 million for 10,000, where a shuffled
// order takes 190,000).
inline std::vector<int> sort_killer_ranks(int pairs)
{
    const int gas = pairs; // not fixed yet: above every fixed rank
    std::vector<int> rank((size_t)pairs, gas);
    int fixed = 0, candidate = -1;
    auto less = [&](int a, int b) {
        const int x = a / 2, y = b / 2;
        if (rank[(size_t)x] == gas && rank[(size_t)y] == gas)
            rank[(size_t)(x == candidate ? x : y)] = fixed++;
        if (rank[(size_t)x] == gas)
            candidate = x;
        else if (rank[(size_t)y] == gas)
            candidate = y;
        return rank[(size_t)x] < rank[(size_t)y];
    };
    std::vector<int> edges(2 * (size_t)pairs);
    std::iota(edges.begin(), edges.end(), 0);
    font_checks::stb_sort_edges(edges.data(), (int)edges.size(), less, [] { return true; });
    for (int &r : rank)
        if (r == gas)
            r = fixed++;
    return rank;
}

// 'A' made of `ranks.size()` two-point contours, each a vertical stroke of
// one unit whose top is `ranks[c]` units below the baseline: in the test
// font's cell (21 x 24 pixels at a height of 20) the first lie in the
// cell's rows and the rest below it, where stb_truetype sorts their edges
// but never reaches them. sort_killer_ranks gives an order in which the
// sort is quadratic, a shuffled one an order it handles in n log n.
inline std::vector<uint8_t> strokes_in_order(const std::vector<uint8_t> &font,
                                             const std::vector<int> &ranks)
{
    std::vector<std::vector<std::tuple<int, int, bool>>> contours;
    for (int r : ranks)
        contours.push_back({{600, -r, true}, {600, -r - 1, true}});
    return with_outlines(font,
                         {{glyph_index(font, 'A'), contours_of(contours, 100, -1000, 1100, 100)}});
}
