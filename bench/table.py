#!/usr/bin/env python3
"""Prints bench.sh's table from the benchmark JSON, the start-up figures, the
alternating rounds' lines and, if given, callgrind's instruction counts.
    table.py bench.json startup.txt rounds.txt [instructions.txt]"""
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


pairs, long_text, ir = {}, {}, {}
for line in open(sys.argv[3]):
    f = line.split()
    if f[0] == "long_text":
        long_text = {k: float(v) for k, v in zip(f[1::2], f[2::2])}
    elif f:
        pairs[f[0]] = dict(zip(("ours", "peer", "ratio", "lo", "hi", "rounds"), map(float, f[1:])))
if len(sys.argv) > 4:
    ir = dict(line.split() for line in open(sys.argv[4]) if line.strip())
    ir = {k: float(v) for k, v in ir.items()}

rows = []


def row(figure, ours, peer, unit, peer_name, target="", ratio=None):
    if ratio is None:
        ratio = f"{ours / peer:.2f}" if peer else ""
    rows.append((figure, f"{ours:.2f} {unit}", f"{peer:.2f} {unit} ({peer_name})" if peer else "", ratio, target))


def pair(figure, name, scale, unit, peer_name, target=""):
    """A figure measured in alternating rounds: the medians of ours and the
    peer, and the median of the rounds' ratios with the lowest and highest."""
    p = pairs[name]
    row(figure, p["ours"] / scale, p["peer"] / scale, unit, peer_name, target,
        f"{p['ratio']:.2f} ({p['lo']:.2f}-{p['hi']:.2f})")


for n in (1000, 100000):
    pair(f"cached text layout, per glyph, {n:,} glyphs", f"layout/{n}", 1, "ns", "ImGui AddText", "<= 0.5")
for n in (1000, 100000):
    pair(f"whole text pass on the context, per glyph, {n:,} glyphs", f"render/{n}", 1, "ns",
         "ImGui AddText + upload + draw", "<= 1")
if ir:
    row("  instructions per glyph, cached layout (callgrind)", ir["layout_ir_per_glyph"], 0, "", "")
for part, name in (("decoding", "part_decode"), ("cache search", "part_search"), ("six pushes", "part_push"),
                   ("string printout", "part_print")):
    row(f"  of the pass, per glyph: {part}", per_item_ns(name), 0, "ns", "")
pair("demo string per redraw, CPU", "demo", 1e3, "us", "SDL_ttf Blended, two lines, + upload + clear + draw",
     "<= 0.1")
pair("  the same, wrapped by SDL_ttf", "demo_wrapped", 1e3, "us", "SDL_ttf Blended_Wrapped, + upload + clear + draw",
     "<= 0.1")
pair("  of it, the layout (no GL calls)", "demo_layout", 1e3, "us", "SDL_ttf Blended, two lines, + GL as above")
if "demo_flushed" in pairs:
    pair("  the same, its two lines written at once to a file (one write a redraw)", "demo_flushed", 1e3, "us",
         "the same left to stdio's 4 KiB buffer")
    pair("    of it, the printout alone, written at once", "demo_flushed_printout", 1e3, "us",
         "the printout left to stdio's buffer")
if long_text:
    lt = long_text
    row(f"longest real text ({lt['glyphs']:,.0f} glyphs, 5 scripts), whole pass, from the second", lt["pass_ms"], 0,
        "ms", "", "", f"({lt['pass_ms_lo']:.0f}-{lt['pass_ms_hi']:.0f})")
    row("  of it, glyphs rasterised again in every pass", lt["rasterised"], 0, "", "", "",
        f"({lt['rasterised_lo']:.0f}-{lt['rasterised_hi']:.0f})")
    row("  the same pass without uploads and PNG writes", lt["layout_ms"], 0, "ms", "")
    row("  its first pass, whole", lt["first_pass_ms"], 0, "ms", "")
pair("glyph miss: rasterise and insert", "miss_hinted", 1e3, "us", "FreeType FT_Load_Char, hinted")
pair("  the same", "miss_unhinted", 1e3, "us", "FreeType, unhinted")
full = pairs["miss_hinted"]["ours"] + ns("miss_upload/manual_time") + pairs["png_demo_atlas"]["ours"]
row("glyph miss in full: rasterise + whole-atlas upload + PNG", full / 1e6, 0, "ms", "")
row("  of it, the whole-atlas upload", ns("miss_upload/manual_time") / 1e6, 0, "ms", "")
pair("  of it, the PNG write (stb's deflate, level 8), the demo's atlas", "png_demo_atlas", 1e6, "ms",
     "zlib's deflate, level 8")
pair("  the PNG write, a full atlas", "png_full_atlas", 1e6, "ms", "zlib's deflate, level 8")
row("start-up to the first frame, whole process", startup["startup_ours_ms"], startup["startup_bare_ms"], "ms",
    "bare SDL2 + GL window, clear and swap", "",
    f"{startup['startup_ratio_median']:.2f} ({startup['startup_ratio_lo']:.2f}-{startup['startup_ratio_hi']:.2f})")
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
pair("redraw frame (pass + swap, GPU finished)", "frame", 1e6, "ms", "the same 186 vertices from a static buffer",
     "<= 1.05")

for name, font in (("dejavu_mono", "DejaVu Sans Mono"), ("sans_cjk", "Noto Sans CJK (65,535 CFF glyphs)"),
                   ("serif_cjk", "Noto Serif CJK"), ("unifont", "Unifont (CFF, 5 MB)")):
    pair(f"font load, {font}", f"load/{name}", 1e6, "ms", "stb_truetype alone: file, InitFont, 95 glyphs", "<= 1.3")
    if ir:
        row("  instructions per load (callgrind)", ir[f"load_ir_ours/{name}"] / 1e6, ir[f"load_ir_stb/{name}"] / 1e6,
            "M", "stb_truetype alone")

w = [max(len(r[i]) for r in rows + [("figure", "ours", "peer", "ratio", "target")]) for i in range(5)]
print("| " + " | ".join(h.ljust(w[i]) for i, h in enumerate(("figure", "ours", "peer", "ratio", "target"))) + " |")
print("|" + "|".join("-" * (x + 2) for x in w) + "|")
for r in rows:
    print("| " + " | ".join(c.ljust(w[i]) for i, c in enumerate(r)) + " |")
