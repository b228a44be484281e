#!/usr/bin/env python3
"""Prints bench.sh's table from the benchmark JSON and the start-up figures."""
import json
import sys

bench = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
startup = dict(line.split() for line in open(sys.argv[2]) if line.split()[0].startswith(("startup_", "peak_", "step_")))
startup = {k: float(v) for k, v in startup.items()}


def per_item_ns(name):
    return 1e9 / bench[name]["items_per_second"]


def ns(name):
    b = bench[name]
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
    return b["real_time" if "manual_time" in name or "real_time" in name else "cpu_time"] * scale


rows = []


def row(figure, ours, peer, unit, peer_name, target=""):
    ratio = f"{ours / peer:.2f}" if peer else ""
    rows.append((figure, f"{ours:.2f} {unit}", f"{peer:.2f} {unit} ({peer_name})" if peer else "", ratio, target))


for n in (1000, 100000):
    row(f"cached text layout, per glyph, {n:,} glyphs", per_item_ns(f"layout_ours/{n}"),
        per_item_ns(f"layout_imgui/{n}"), "ns", "ImGui AddText", "<= 0.5")
for n in (1000, 100000):
    row(f"whole text pass on the context, per glyph, {n:,} glyphs",
        per_item_ns(f"render_ours/{n}/manual_time"), per_item_ns(f"render_imgui/{n}/manual_time"), "ns",
        "ImGui AddText + upload + draw", "<= 1")
for part, name in (("decoding", "part_decode"), ("cache search", "part_search"), ("six pushes", "part_push"),
                   ("string printout", "part_print")):
    row(f"  of the pass, per glyph: {part}", per_item_ns(name), 0, "ns", "")
row("demo string per redraw, CPU", ns("demo_ours/manual_time") / 1e3, ns("demo_sdl_ttf/0/manual_time") / 1e3, "us",
    "SDL_ttf Blended, two lines, + texture upload", "<= 0.1")
row("  the same, wrapped by SDL_ttf", ns("demo_ours/manual_time") / 1e3, ns("demo_sdl_ttf/1/manual_time") / 1e3, "us",
    "SDL_ttf Blended_Wrapped + upload", "<= 0.1")
row("  of it, the layout (no GL calls)", ns("demo_layout_ours") / 1e3, ns("demo_sdl_ttf/0/manual_time") / 1e3, "us",
    "SDL_ttf Blended, two lines, + upload")
row("glyph miss: rasterise and insert", ns("miss_ours") / 1e3, ns("miss_freetype/1") / 1e3, "us",
    "FreeType FT_Load_Char, hinted")
row("  the same", ns("miss_ours") / 1e3, ns("miss_freetype/0") / 1e3, "us", "FreeType, unhinted")
full = ns("miss_ours") + ns("miss_upload/manual_time") + ns("miss_png")
row("glyph miss in full: rasterise + whole-atlas upload + PNG", full / 1e6, 0, "ms", "")
row("  of it, the whole-atlas upload", ns("miss_upload/manual_time") / 1e6, 0, "ms", "")
row("  of it, the PNG write (stb's deflate, level 8), the demo's atlas", ns("miss_png") / 1e6,
    ns("miss_png_zlib") / 1e6, "ms", "zlib's deflate, level 8")
row("  the PNG write, a full atlas", ns("png_full_atlas") / 1e6, ns("png_zlib_full_atlas") / 1e6, "ms",
    "zlib's deflate, level 8")
row("start-up to the first frame, whole process", startup["startup_ours_ms"], startup["startup_bare_ms"], "ms",
    "bare SDL2 + GL window, clear and swap")
for step in ("sdl_and_context", "glew", "font_load", "png_write", "shader_compile", "first_pass", "cached_pass"):
    row(f"  step: {step.replace('_', ' ')}", startup[f"step_{step}_ms"], 0, "ms", "")
row("peak resident memory, whole process", startup["peak_rss_ours_kib"] / 1024, startup["peak_rss_bare_kib"] / 1024,
    "MiB", "bare SDL2 + GL window")
own = bench["own_memory/iterations:1"]
row("  the program's own heap, peak to the first frame", own["peak_kib"] / 1024, 0, "MiB", "", "< 1")
row("  the program's own heap, held after it", own["held_kib"] / 1024, 0, "MiB", "", "< 1")
alloc = bench["redraw_allocations/iterations:1"]
row("allocations in 1,000 redraws of cached text: the program's", alloc["ours"], 0, "", "", "0")
row("  the same: the GL driver's", alloc["driver"], 0, "", "")
row("redraw frame (pass + swap, GPU finished)", ns("frame_ours/real_time") / 1e6, ns("frame_minimal/real_time") / 1e6,
    "ms", "the same 186 vertices from a static buffer", "<= 1.05")

w = [max(len(r[i]) for r in rows + [("figure", "ours", "peer", "ratio", "target")]) for i in range(5)]
print("| " + " | ".join(h.ljust(w[i]) for i, h in enumerate(("figure", "ours", "peer", "ratio", "target"))) + " |")
print("|" + "|".join("-" * (x + 2) for x in w) + "|")
for r in rows:
    print("| " + " | ".join(c.ljust(w[i]) for i, c in enumerate(r)) + " |")
