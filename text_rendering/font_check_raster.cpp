// The raster work of a glyph, as stbtt_MakeGlyphBitmapSubpixel does it at
// the atlas's scale and cell: stbtt_GetGlyphShape's outline, flattened as
// stbtt_FlattenCurves and stbtt__tesselate_curve / stbtt__tesselate_cubic
// split each curve (the same float arithmetic), made into edges as
// stbtt__rasterize does, then walked by stbtt__rasterize_sorted_edges and
// stbtt__fill_active_edges_new (rasteriser version 2): each edge is active
// in the rows from the one whose bottom reaches its top to the one whose top
// reaches its bottom, and costs in each row the columns it crosses, or the
// whole row when it reaches outside the cell there (stb's brute-force path);
// the sort of the edges by their tops (stbtt__sort_edges, quadratic on some
// orders) costs the comparisons it makes on them, counted by running it.
// Unsafe (that glyph, drawn as glyph 0): more work than max_work, more bytes
// than max_bytes held at once (its outline, points, edges, active edges and
// scanlines), or an outline reaching above the cell's first row where stb
// does not clamp it (an assertion of stb's). Also here: the allocator and
// the assertions stb_truetype is built with (stb_impl.cpp), which hold each
// glyph to a memory budget and count a failed assertion instead of
// aborting, whatever the build.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <stb/stb_truetype.h>

#include "font_check_internal.h"

uint64_t font_stb_asserts;

void font_stb_assert_failed() { font_stb_asserts++; }

namespace {

// Each block's size goes before it, so that a free gives its bytes back;
// 16 bytes keep the block aligned as malloc's are.
constexpr size_t block_header = 16;

} // namespace

void *font_stb_malloc(size_t n, void *user)
{
    auto *budget = (font_stb_budget *)user;
    if (budget) {
        if (n > budget->limit - std::min(budget->limit, budget->live)) {
            budget->refused++;
            return nullptr; // stb_truetype gives up on the glyph
        }
        budget->live += n;
        budget->peak = std::max(budget->peak, budget->live);
    }
    auto *p = (unsigned char *)malloc(n + block_header);
    if (!p) {
        if (budget)
            budget->live -= n, budget->refused++;
        return nullptr;
    }
    *(size_t *)p = n;
    return p + block_header;
}

void font_stb_free(void *block, void *user)
{
    if (!block)
        return;
    unsigned char *p = (unsigned char *)block - block_header;
    if (auto *budget = (font_stb_budget *)user)
        budget->live -= std::min(budget->live, (uint64_t) * (size_t *)p);
    free(p);
}

namespace font_checks {

namespace {

namespace raster {
// A unit of work is about one brute-force pixel of an edge, an edge's row or
// a column it crosses, or one step of the flattening. Measured
// (sweeps/raster_figures.cpp), the brute-force pixels cost stb_truetype the
// most, some 6 ns a unit: 2^19 units take it about 3 ms. The most of any
// glyph in the 1,943 files of the font sweep is 66,305 (Symbola), its edges'
// sort counted.
constexpr uint64_t max_work = 1 << 19;
// What stb_truetype holds at once for a glyph; the allocator's budget is
// twice this, a bound the estimate cannot miss by.
constexpr uint64_t max_bytes = font_stb_glyph_bytes / 2;
// The edge sort is charged a unit a comparison: measured, a comparison costs
// stb_truetype 0.3 ns (in the orders that make the sort quadratic) to 3 ns
// (random ones, each branch a guess), under the unit's 6 ns.
// stbtt_MakeGlyphBitmapSubpixel's flatness, in pixels.
constexpr float flatness = 0.35f;
// stb's rasteriser's own records: an edge (four floats and an int), an
// active edge (a pointer and six floats), allocated 800 to a chunk.
constexpr uint64_t edge_bytes = 20, active_bytes = 32, actives_per_chunk = 800;
} // namespace raster

// The estimate, fed the outline's vertices in order.
struct raster_walk {
    float scale, flat2;
    int off_x, off_y, w, h;
    uint64_t work = 0, points = 0, edges = 0, contours = 0;
    bool above = false; // an edge above the first row that stb does not clamp
    bool over = false;  // past the bounds: the walk stops
    float first_x = 0, first_y = 0, last_x = 0, last_y = 0;
    bool open = false;
    // The edges' tops in the order stb_truetype sorts them, each contour's
    // closing edge first (it starts at contour_at); with tops_only, what the
    // walk keeps of an edge, for the quick bound.
    std::vector<float> tops = {};
    size_t contour_at = 0;
    bool tops_only = false;

    void spend(uint64_t units)
    {
        work += units;
        over |= work > raster::max_work;
    }

    // One edge of the outline, in font units, as stbtt__rasterize makes it
    // (y flipped, scaled) and the row loop walks it.
    void edge(float ax, float ay, float bx, float by)
    {
        if (ay == by)
            return; // horizontal: stb leaves it out
        float y0 = ay * -scale, y1 = by * -scale, x0 = ax * scale, x1 = bx * scale;
        if (y0 > y1)
            std::swap(y0, y1), std::swap(x0, x1);
        tops.push_back(y0);
        if (y0 == y1 || tops_only)
            return; // flat once scaled: sorted, never made active
        edges++;
        const double top = (double)y0 - off_y, bottom = (double)y1 - off_y;
        // Made active in the first row whose bottom reaches its top, taken
        // out at the start of the first row whose top passes its bottom.
        const double first = std::max(0.0, std::ceil(top - 1));
        if (first >= h)
            return; // below the cell: never reached
        const double last = std::min((double)h, std::max(std::ceil(bottom), first + 1));
        const double rows = last - first;
        // Above the cell's first row: stb clamps such an edge only when the
        // glyph's box does not start at the origin's row, and asserts.
        if (bottom < 0 && off_y == 0)
            above = true;
        uint64_t cost = (uint64_t)rows;
        if (x0 != x1) {
            const double xt = (double)x0 - off_x, slope = ((double)x1 - x0) / (bottom - top);
            auto x_at = [&](double y) { return xt + (y - top) * slope; };
            // The span of y at which stb works out x: the edge within its
            // rows, or for an edge above the first row, from its bottom to
            // that row's top.
            const double lo = std::max(top, first), hi = std::min(bottom, last);
            const double a = x_at(std::min(lo, hi)), b = x_at(std::max(lo, hi));
            cost += (uint64_t)std::min(std::fabs(std::floor(b) - std::floor(a)), (double)w);
            if (std::min(a, b) < 0 || std::max(a, b) >= w) {
                // The rows in which it stays inside the cell, where x is in
                // [0, w): the rest go through every pixel of the row (one
                // more row either side for rounding).
                const double y_0 = top + (0 - xt) / slope, y_w = top + (w - xt) / slope;
                const double in_lo = std::max(std::min(y_0, y_w), first);
                const double in_hi = std::min(std::max(y_0, y_w), last);
                const double inside = std::max(0.0, std::floor(in_hi) - std::ceil(in_lo) - 2);
                cost += (uint64_t)(rows - std::min(rows, inside)) * (uint64_t)w;
            }
        }
        spend(cost);
    }

    void point(float x, float y)
    {
        if (over)
            return;
        points++;
        spend(1);
        if (open)
            edge(last_x, last_y, x, y);
        else
            first_x = x, first_y = y, open = true;
        last_x = x, last_y = y;
    }
    void close()
    {
        const size_t before = tops.size();
        if (open)
            edge(last_x, last_y, first_x, first_y);
        if (tops.size() > before)
            std::rotate(tops.begin() + (ptrdiff_t)contour_at, tops.end() - 1, tops.end());
        contour_at = tops.size();
        open = false;
    }

    // stbtt__tesselate_curve, step for step.
    void curve(float x0, float y0, float x1, float y1, float x2, float y2, int n)
    {
        if (over)
            return;
        spend(1);
        const float mx = (x0 + 2 * x1 + x2) / 4, my = (y0 + 2 * y1 + y2) / 4;
        const float dx = (x0 + x2) / 2 - mx, dy = (y0 + y2) / 2 - my;
        if (n > 16)
            return; // stb adds no point for it
        if (dx * dx + dy * dy > flat2) {
            curve(x0, y0, (x0 + x1) / 2.0f, (y0 + y1) / 2.0f, mx, my, n + 1);
            curve(mx, my, (x1 + x2) / 2.0f, (y1 + y2) / 2.0f, x2, y2, n + 1);
        } else {
            point(x2, y2);
        }
    }

    // stbtt__tesselate_cubic, step for step.
    void cubic(float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3,
               int n)
    {
        if (over)
            return;
        spend(1);
        const float dx0 = x1 - x0, dy0 = y1 - y0, dx1 = x2 - x1, dy1 = y2 - y1;
        const float dx2 = x3 - x2, dy2 = y3 - y2, dx = x3 - x0, dy = y3 - y0;
        const float longlen =
            (float)(std::sqrt(dx0 * dx0 + dy0 * dy0) + std::sqrt(dx1 * dx1 + dy1 * dy1) +
                    std::sqrt(dx2 * dx2 + dy2 * dy2));
        const float shortlen = (float)std::sqrt(dx * dx + dy * dy);
        const float flatness_squared = longlen * longlen - shortlen * shortlen;
        if (n > 16)
            return;
        if (flatness_squared > flat2) {
            const float x01 = (x0 + x1) / 2, y01 = (y0 + y1) / 2, x12 = (x1 + x2) / 2;
            const float y12 = (y1 + y2) / 2, x23 = (x2 + x3) / 2, y23 = (y2 + y3) / 2;
            const float xa = (x01 + x12) / 2, ya = (y01 + y12) / 2, xb = (x12 + x23) / 2;
            const float yb = (y12 + y23) / 2, mx = (xa + xb) / 2, my = (ya + yb) / 2;
            cubic(x0, y0, x01, y01, xa, ya, mx, my, n + 1);
            cubic(mx, my, xb, yb, x23, y23, x3, y3, n + 1);
        } else {
            point(x3, y3);
        }
    }
    // stbtt_FlattenCurves' walk of the vertices.
    void outline(const stbtt_vertex *v, int n)
    {
        float x = 0, y = 0;
        for (int i = 0; i < n && !over; i++) {
            switch (v[i].type) {
            case STBTT_vmove:
                close();
                contours++;
                x = v[i].x, y = v[i].y;
                point(x, y);
                break;
            case STBTT_vline:
                x = v[i].x, y = v[i].y;
                point(x, y);
                break;
            case STBTT_vcurve:
                curve(x, y, v[i].cx, v[i].cy, v[i].x, v[i].y, 0);
                x = v[i].x, y = v[i].y;
                break;
            case STBTT_vcubic:
                cubic(x, y, v[i].cx, v[i].cy, v[i].cx1, v[i].cy1, v[i].x, v[i].y, 0);
                x = v[i].x, y = v[i].y;
                break;
            }
        }
        close();
    }

    // What stb_truetype's rasteriser allocates for the outline walked: the
    // contour lengths, the points, the edges (and a sentinel), the active
    // edges' chunks (at most one an edge) and, past 64 columns, the two
    // scanlines.
    uint64_t bytes() const
    {
        const uint64_t chunks = (edges + raster::actives_per_chunk - 1) / raster::actives_per_chunk;
        return 4 * contours + 8 * points + raster::edge_bytes * (points + 1) +
               chunks * (8 + raster::actives_per_chunk * raster::active_bytes) +
               (w > 64 ? 4 * (2 * (uint64_t)w + 1) : 0);
    }

    // The comparisons stb_truetype's edge sort makes on the tops, counted
    // until they pass limit (the tops left in some order).
    uint64_t sort_comparisons(uint64_t limit)
    {
        uint64_t count = 0;
        stb_sort_edges(
            tops.data(), (int)tops.size(),
            [&](float a, float b) {
                count++;
                return a < b;
            },
            [&] { return count <= limit; });
        return count;
    }
};

// Without walking: a bound on the walk's work and points for an outline
// whose points and control points all lie inside the cell's columns and at
// or below its first row, so that no edge takes stb's brute-force path or
// lies above the cell; false for any other. stb splits a curve only while
// its control polygon is longer than the flatness (a quadratic: 4 times it),
// and the pieces at one depth of the splitting have polygons no longer in
// all than the curve's, so a curve whose polygon is L long is split at most
// 17 L / flatness times over its 17 depths. An edge crosses the rows and
// columns its segment spans, two more at most, and the flattened outline
// spans no more of either than its control polygon (a Bezier curve varies
// no more in x or y than its control points). The edges' sort is not in
// it: the caller charges it on *most, a bound on the flattened outline's
// edges, tighter than *points where the outline's curves are quadratic: a
// quadratic's halves each have a quarter of its second difference, which is
// four times the distance stb tests against the flatness, so every piece at
// one depth is split alike and a curve gives 2^k points, k the depth at
// which that distance comes within the flatness (taken 0.1 % under it:
// stb's float arithmetic, over 16 depths at most, rounds it by far less).
// Real glyphs take this path.
bool quick_bound(const stbtt_vertex *v, int n, float scale, int off_x, int off_y, int w, int h,
                 uint64_t *work, uint64_t *points, uint64_t *most)
{
    double most_edges = 0;
    const float flat = raster::flatness;
    // Multiplied rather than divided: a bound, and a division's latency.
    constexpr double quadratic_splits = 1.0 / (4 * raster::flatness) * (1 + 1e-9);
    constexpr double cubic_splits = 1.0 / raster::flatness * (1 + 1e-9);
    double pts = 0, calls = 0, span = 0; // span: the polygon's rows and columns
    double brute = 0;                    // the rows of segments that may take the brute-force path
    float px = 0, py = 0;                // the pen, in pixels relative to the cell
    auto at = [&](int x, int y, float *cx, float *cy) {
        *cx = (float)x * scale - (float)off_x, *cy = (float)y * -scale - (float)off_y;
        return *cx >= 0 && *cx < (float)w - 0.001f && *cy >= 0;
    };
    auto leg = [](float ax, float ay, float bx, float by) {
        return std::sqrt((bx - ax) * (bx - ax) + (by - ay) * (by - ay));
    };
    for (int i = 0; i < n; i++) {
        float x, y, cx = 0, cy = 0, dx = 0, dy = 0;
        if (!at(v[i].x, v[i].y, &x, &y))
            return false;
        if (v[i].type == STBTT_vcurve || v[i].type == STBTT_vcubic)
            if (!at(v[i].cx, v[i].cy, &cx, &cy))
                return false;
        if (v[i].type == STBTT_vcubic && !at(v[i].cx1, v[i].cy1, &dx, &dy))
            return false;
        double length = 0, splits = 0;
        switch (v[i].type) {
        case STBTT_vmove:
            pts += 1;
            most_edges += 1;
            break;
        case STBTT_vline:
            pts += 1;
            most_edges += 1;
            span += std::fabs(x - px) + std::fabs(y - py);
            break;
        case STBTT_vcurve: {
            length = leg(px, py, cx, cy) + leg(cx, cy, x, y);
            splits = 17 * length * quadratic_splits + 1;
            span += std::fabs(cx - px) + std::fabs(cy - py) + std::fabs(x - cx) + std::fabs(y - cy);
            // The distance stb tests, a quarter of the second difference.
            double d = leg(0, 0, (px - 2 * cx + x) / 4, (py - 2 * cy + y) / 4);
            int depth = 0;
            for (; d > 0.999 * flat && depth < 16; depth++)
                d /= 4;
            most_edges += (double)(1u << depth);
            break;
        }
        case STBTT_vcubic:
            length = leg(px, py, cx, cy) + leg(cx, cy, dx, dy) + leg(dx, dy, x, y);
            splits = 17 * length * cubic_splits + 1;
            span += std::fabs(cx - px) + std::fabs(cy - py) + std::fabs(dx - cx) +
                    std::fabs(dy - cy) + std::fabs(x - dx) + std::fabs(y - dy);
            most_edges += std::min(splits, 65536.0);
            break;
        }
        pts += std::min(splits, 65536.0);
        calls += 2 * splits + 1;
        // A segment within a pixel of the cell's left or right side may be
        // rounded out of it: its rows (those of its polygon, two more a
        // piece) are counted through every pixel.
        if (v[i].type != STBTT_vmove) {
            const bool cubic = v[i].type == STBTT_vcubic, line = v[i].type == STBTT_vline;
            float lo = std::min(px, x), hi = std::max(px, x);
            if (!line)
                lo = std::min({lo, cx, cubic ? dx : cx}), hi = std::max({hi, cx, cubic ? dx : cx});
            if (lo < 1 || hi > (float)w - 1) {
                const double rows = line ? std::fabs(y - py)
                                         : std::fabs(cy - py) + std::fabs(y - cy) +
                                               (cubic ? 2 * std::fabs(dy - cy) : 0);
                brute += rows + 2 * std::max(splits, 1.0);
            }
        }
        px = x, py = y;
    }
    // A point's own unit, its flattening calls, the rows and columns of its
    // edge (and the closing ones) and the cell's rows.
    const double edges = pts;
    const double total = pts + calls + span + 3 * edges + brute * w + (double)w * (double)h;
    if (!(total <= (double)raster::max_work))
        return false;
    *work = (uint64_t)total;
    *points = (uint64_t)pts;
    *most = (uint64_t)std::min(most_edges, pts);
    return true;
}

} // namespace

raster_cost raster_glyph_cost(const font_raster &r, uint32_t g, void **shape, int *shape_n)
{
    auto *info = const_cast<stbtt_fontinfo *>(r.info);
    auto *budget = (font_stb_budget *)info->userdata;
    const uint64_t live = budget ? budget->live : 0;
    const uint32_t refused = budget ? budget->refused : 0;
    if (budget)
        budget->peak = live;
    stbtt_vertex *v = nullptr;
    const int n = stbtt_GetGlyphShape(info, (int)g, &v);
    // The outline to the caller, or back to stb_truetype.
    auto keep = [&](const raster_cost &c) {
        if (shape)
            *shape = v, *shape_n = n;
        else
            stbtt_FreeShape(info, v);
        return c;
    };
    raster_cost c;
    if (budget) {
        c.bytes = budget->peak - live; // the outline as stb_truetype builds it
        c.refused = budget->refused != refused;
    }
    if (n > 0) {
        int &x0 = c.box[0], &y0 = c.box[1], &x1 = c.box[2], &y1 = c.box[3];
        stbtt_GetGlyphBitmapBoxSubpixel(info, (int)g, r.scale, r.scale, 0, 0, &x0, &y0, &x1, &y1);
        const float objspace = raster::flatness / r.scale;
        uint64_t work = 0, points = 0, edges = 0;
        if (!r.exact &&
            quick_bound(v, n, r.scale, x0, y0, r.cell_w, r.cell_h, &work, &points, &edges)) {
            // The edges' sort: charged the most it can make on so many edges
            // where that is a small part of the bound (1/64 of it: a real
            // glyph's few edges), so that the figure stays near the glyph's
            // own; else counted on the tops of the outline flattened (within
            // the quick bound's points and calls: never over).
            if (stb_sort_most(edges) <= raster::max_work / 64) {
                work += stb_sort_most(edges);
            } else {
                raster_walk flat{r.scale, objspace * objspace, x0, y0, r.cell_w, r.cell_h};
                flat.tops_only = true;
                flat.outline(v, n);
                work += flat.sort_comparisons(raster::max_work - work);
            }
            if (work <= raster::max_work) {
                // Each point, its edge, and a chunk of active edges for each
                // 800 (the walk's bytes, with a contour for each vertex).
                raster_walk most{r.scale, 0, x0, y0, r.cell_w, r.cell_h};
                most.points = most.edges = points;
                most.contours = (uint64_t)n;
                const uint64_t bytes = most.bytes();
                c.work = work;
                c.bytes = std::max(c.bytes, (uint64_t)n * sizeof(stbtt_vertex) + bytes);
                return keep(c);
            }
        }
        raster_walk walk{r.scale, objspace * objspace, x0, y0, r.cell_w, r.cell_h};
        walk.outline(v, n);
        // The edges' sort, and each row's pass over the cell.
        if (!walk.over)
            walk.spend(walk.sort_comparisons(raster::max_work - walk.work));
        walk.spend((uint64_t)r.cell_w * (uint64_t)r.cell_h);
        c.work = walk.work;
        c.over = walk.over;
        c.above = walk.above;
        c.bytes = std::max(c.bytes, (uint64_t)n * sizeof(stbtt_vertex) + walk.bytes());
    }
    return keep(c);
}

bool raster_glyph_safe(font_raster &r, uint32_t g, uint64_t *most_work, uint64_t *most_bytes)
{
    void *shape = nullptr;
    int n = 0;
    const raster_cost c = raster_glyph_cost(r, g, &shape, &n);
    const bool safe = !c.over && !c.refused && !c.above && c.bytes <= raster::max_bytes;
    auto *info = const_cast<stbtt_fontinfo *>(r.info);
    if (safe && r.keep_shape) {
        stbtt_FreeShape(info, (stbtt_vertex *)r.kept);
        r.kept = shape, r.kept_n = n, r.kept_glyph = (int32_t)g;
        std::copy(c.box, c.box + 4, r.kept_box);
    } else {
        stbtt_FreeShape(info, (stbtt_vertex *)shape);
    }
    if (!safe)
        return false;
    *most_work = std::max(*most_work, c.work);
    *most_bytes = std::max(*most_bytes, c.bytes);
    return true;
}

} // namespace font_checks
