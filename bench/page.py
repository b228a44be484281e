#!/usr/bin/env python3
"""Writes the performance page from one run of bench.sh: the figures file
(rounds.h's lines, "NAME OURS PEER RATIO LO HI ROUNDS", and "# KEY: VALUE"
lines about the run) filled into the template's prose, and prints the main
table. In the template:
    {{table}} {{load_table}} {{dump_table}}   the tables
    {{targets}}                               each target: met, missed, undecided
                                              at the run's load, or the design's
                                              bound; and why
    {{run}}                                   the machine, date, commit, loads
    {{layout_body}}                           whether the programs share one layout
    {{NAME.FIELD|FORMAT}}                     one figure's field (ours, peer,
    {{NAME.FIELD/SCALE|FORMAT}}               ratio, lo, hi, rounds), divided
A figure the run lacks stops the page: no placeholder is left unfilled.
    page.py FIGURES TEMPLATE OUT"""
import re
import sys
import textwrap

FIELDS = ("ours", "peer", "ratio", "lo", "hi", "rounds")
figures, about, loads = {}, {}, []
for line in open(sys.argv[1]):
    if line.startswith("# load "):
        when, value = line[len("# load "):].split(":", 1)
        loads.append((when.strip(), value.split()))
    elif line.startswith("#"):
        key, value = line[1:].split(":", 1)
        about[key.strip()] = value.strip()
    elif line.strip():
        f = line.split()
        figures[f[0]] = dict(zip(FIELDS, map(float, f[1:])))


def fig(name):
    if name not in figures:
        sys.exit(f"page.py: the run has no figure {name}")
    return figures[name]


def spread(p, fmt=".2f"):
    return f"{p['ratio']:{fmt}} ({p['lo']:{fmt}}-{p['hi']:{fmt}})"


def table(head, rows):
    w = [max(len(r[i]) for r in rows + [head]) for i in range(len(head))]
    out = ["| " + " | ".join(h.ljust(w[i]) for i, h in enumerate(head)) + " |",
           "|" + "|".join("-" * (x + 2) for x in w) + "|"]
    out += ["| " + " | ".join(c.ljust(w[i]) for i, c in enumerate(r)) + " |" for r in rows]
    return "\n".join(out)


# Other work on the machine shows in the load before any benchmark runs; the
# later readings hold the benchmarks' own threads too (llvmpipe draws on
# several), and are given as they are. The page states it; a timed verdict
# whose rounds straddle its target says so instead of met or missed.
idle = [(w, v) for w, v in loads if w in ("at the start", "before the benchmarks")]
worst = max((float(v[0]) for _, v in idle), default=0)

rows = []
# The targets the run checks: (figure, value, goal, verdict, why), a line each
# in the page's list of targets.
targets = []


def meets(op, value, limit):
    return {"<=": value <= limit, "<": value < limit, "==": value == limit}[op]


def check(figure, value, goal, timed=True, why="", unit="", lo=None, hi=None, floor=None):
    """A target: a goal such as "<= 0.5", "< 1" or "0", checked against the
    value. With the design's floor for it (the same figure with only the work
    the design cannot shed: a value, or a timed figure's median, lowest and
    highest round), a floor that misses the goal in every round makes it the
    design's bound rather than a missed target, and one that straddles it
    leaves it undecided; so does a timed figure whose lowest and highest
    rounds fall on both sides of the goal."""
    op, limit = goal.split() if " " in goal else ("==", goal)
    limit = float(limit)
    floor_lo, floor_hi = (floor, floor) if not isinstance(floor, tuple) else floor[1:]
    if floor is not None and not meets(op, floor_lo, limit):
        verdict = "the design's bound"
    elif floor is not None and not meets(op, floor_hi, limit) and timed:
        verdict = f"undecided at load {worst:.2f}"
    elif timed and lo is not None and meets(op, lo, limit) != meets(op, hi, limit):
        verdict = f"undecided at load {worst:.2f}"
    else:
        verdict = "met" if meets(op, value, limit) else "missed"
    shown = f"{value:{'.0f' if op == '==' else '.2f'}}{' ' + unit if unit else ''}"
    targets.append((figure.strip(), shown, f"{goal}{' ' + unit if unit else ''}", verdict, why))
    return verdict


def row(figure, ours, unit, peer=None, peer_name="", ratio="", target="", verdict=""):
    rows.append((figure, f"{ours:.2f} {unit}".strip(),
                 f"{peer:.2f} {unit} ({peer_name})".replace("  ", " ") if peer is not None else "", ratio, target,
                 verdict))


def pair(figure, name, scale, unit, peer_name, target="", why="", listed=None, floor=None):
    """A figure with a peer: the medians of both sides and the median of the
    rounds' ratios with the lowest and highest; a target is the ratio's
    (listed: the figure's name in the list of targets, if not its row's;
    floor: the figure whose ratio is the design's floor for it, or that
    ratio's median, lowest and highest round)."""
    p = fig(name)
    fl = tuple(fig(floor)[k] for k in ("ratio", "lo", "hi")) if isinstance(floor, str) else floor
    verdict = check(listed or figure, p["ratio"], target, True, why, lo=p["lo"], hi=p["hi"],
                    floor=fl) if target else ""
    row(figure, p["ours"] / scale, unit, p["peer"] / scale, peer_name, spread(p), target, verdict)


def alone(figure, name, scale, unit, target="", fmt=".2f", timed=True, why="", floor=None):
    """A figure without a peer: its median, and its lowest and highest round
    when it had more than one; a target is the median's (floor: the design's
    floor for it, in the figure's unit)."""
    p = fig(name)
    s = f"({p['lo'] / scale:{fmt}}-{p['hi'] / scale:{fmt}})" if p["rounds"] > 1 else ""
    spread_of = (p["lo"] / scale, p["hi"] / scale) if p["rounds"] > 1 else (None, None)
    verdict = check(figure, p["ours"] / scale, target, timed, why, unit, *spread_of,
                    floor=floor) if target else ""
    row(figure, p["ours"] / scale, unit, None, "", s, target, verdict)


def count(figure, name, unit=""):
    """A count the run made on both sides, as it is: no rounds, no ratio's spread."""
    p = fig(name)
    rows.append((figure, f"{p['ours']:,.0f} {unit}".strip(), f"{p['peer']:,.0f} {unit}".strip(),
                 f"{p['ratio']:.2f}", "", ""))


def f(name, field="ours"):
    return fig(name)[field]


for n in (1000, 100000):
    pair(f"cached text layout, per glyph, {n:,} glyphs", f"layout/{n}", 1, "ns", "ImGui AddText", "<= 0.5",
         "Held by the loop's devices (`text_rendering/ren_text.cpp`, each saying what it saves): the plainest "
         f"loop (`bench/layout_plain.cpp`) takes {f(f'layout_plain/{n}', 'ratio'):.2f} of AddText here.")
for n in (1000, 100000):
    pair(f"  the plainest loop (six vtstack_push a glyph, no lanes), {n:,} glyphs", f"layout_plain/{n}", 1, "ns",
         "ImGui AddText")
for n in (1000, 100000):
    fl = f(f"render_floor/{n}", "ratio")
    pair(f"whole text pass on the context, per glyph, {n:,} glyphs", f"render/{n}", 1, "ns",
         "ImGui AddText + upload + draw", "<= 1",
         f"Its floor is {fl:.2f}: the pass's own quads from a buffer filled once (no layout, no upload), "
         "cleared and drawn with the pass's state, against ImGui's side. " +
         ("Within the design no pass goes below it: the rest is llvmpipe's vertex work and triangle setup "
          "for six vertices a glyph, where ImGui's indexed quads have four." if fl > 1 else
          "It is within the target: the layout and the upload are what the pass adds to it."),
         floor=f"render_floor/{n}")
    pair("  its floor: the same quads from a static buffer", f"render_floor/{n}", 1, "ns",
         "ImGui AddText + upload + draw")
    rows.append(("  ImGui's draw commands (16-bit indices, 200 lines an AddText)", "",
                 f"{f(f'render_commands/{n}', 'peer'):,.0f}", "", "", ""))
alone("  instructions per glyph, cached layout (callgrind)", "layout_ir_per_glyph", 1, "")
for part, name in (("decoding", "part_decode"), ("cache search", "part_search"), ("six pushes", "part_push"),
                   ("string printout", "part_print")):
    alone(f"  of the pass, per glyph: {part}", name, 1, "ns")
gl_why = ("Its floor is {fl:.2f}: the demo's quads in a buffer filled once, the state set once, and a redraw "
          "of one clear and one draw, against this peer; the layout takes "
          f"{f('demo_layout') / 1e3:.2f} µs of the redraw's {{o:.1f}} µs. The rest is llvmpipe's work on the "
          "calling thread.")
for name, label, peer, listed in (
        ("demo", "demo string per redraw, CPU", "SDL_ttf Blended, two lines, + upload + clear + draw", None),
        ("demo_wrapped", "  the same, wrapped by SDL_ttf", "SDL_ttf Blended_Wrapped, + upload + clear + draw",
         "demo string per redraw, CPU, against SDL_ttf's wrapped text")):
    # The floor's rounds were taken against the two-line peer: against another,
    # scaled by the two peers' medians.
    k = 1 if name == "demo" else f("demo_floor", "peer") / f(name, "peer")
    fl = tuple(f("demo_floor", x) * k for x in ("ratio", "lo", "hi"))
    pair(label, name, 1e3, "us", peer, "<= 0.1", gl_why.format(o=f(name) / 1e3, fl=fl[0]), listed,
         floor=fl)
pair("  its floor: one clear and one draw of a static buffer", "demo_floor", 1e3, "us",
     "SDL_ttf Blended, two lines, + upload + clear + draw")
pair("  of it, the layout (no GL calls)", "demo_layout", 1e3, "us", "SDL_ttf Blended, two lines, + GL as above")
pair("  the same, its two lines written at once to a file", "demo_flushed", 1e3, "us",
     "left to stdio's 4 KiB buffer")
pair("    of it, the printout alone, written at once", "demo_flushed_printout", 1e3, "us",
     "left to stdio's buffer")
lt_glyphs = fig("long_text_glyphs")["ours"]
alone(f"longest real text ({lt_glyphs:,.0f} glyphs, 5 scripts), whole pass, from the second", "long_text_pass_ms",
      1, "ms", fmt=".0f")
alone("  of it, glyphs rasterised again in every pass", "long_text_rasterised", 1, "", fmt=".0f")
alone("  the same pass without uploads and PNG writes", "long_text_layout_ms", 1, "ms")
alone("  its first pass, whole", "long_text_first_pass_ms", 1, "ms")
pair("glyph miss: rasterise and insert", "miss_hinted", 1e3, "us", "FreeType FT_Load_Char, hinted")
pair("  the same", "miss_unhinted", 1e3, "us", "FreeType, unhinted")
full = fig("miss_hinted")["ours"] + fig("miss_upload")["ours"] + fig("png_demo_atlas")["ours"]
figures["miss_full"] = dict(ours=full, peer=0, ratio=full, lo=full, hi=full, rounds=1)
alone("glyph miss in full: rasterise + whole-atlas upload + PNG", "miss_full", 1e6, "ms")
alone("  of it, the whole-atlas upload", "miss_upload", 1e3, "us")
pair("  of it, the PNG write (stb's deflate, level 8), the demo's atlas", "png_demo_atlas", 1e6, "ms",
     "zlib's deflate, level 8")
pair("  the PNG write, a full atlas", "png_full_atlas", 1e6, "ms", "zlib's deflate, level 8")
pair("start-up to the first frame, whole process", "startup_ms", 1, "ms", "bare SDL2 + GL window, clear and swap")
for step in ("sdl_and_context", "glew", "font_load", "png_write", "shader_compile", "ren_init", "first_pass",
             "cached_pass"):
    alone(f"  step: {step.replace('_', ' ')}", f"step_{step}_ms", 1, "ms")
pair("peak resident memory, whole process", "peak_rss_kib", 1024, "MiB", "bare SDL2 + GL window")
heap = {k: f(f"own_heap_{k}_kib") for k in ("font_file", "atlas", "png")}
alone("  the program's own heap, peak to the first frame", "own_heap_peak_kib", 1024, "MiB", "< 1", timed=False,
      why=f"Its floor is {sum(heap.values()) / 1024:.2f} MiB: the font file held whole ({heap['font_file']:.0f} "
          f"KiB), the atlas ({heap['atlas']:.0f} KiB) and an atlas image's write at its peak ({heap['png']:.0f} KiB: "
          "stb_image_write encodes the whole image in memory, at level 8), all three the design's.",
      floor=sum(heap.values()) / 1024)
alone("  the program's own heap, held after it", "own_heap_held_kib", 1024, "MiB", "< 1", timed=False,
      why=f"The font file and the atlas make {(heap['font_file'] + heap['atlas']) / 1024:.2f} MiB of it.")
alone("    of it, the font file, held whole", "own_heap_font_file_kib", 1024, "MiB")
alone("    of it, the atlas", "own_heap_atlas_kib", 1024, "MiB")
alone("  an atlas image's write, at its peak", "own_heap_png_kib", 1024, "MiB")
alone("allocations in 1,000 redraws of cached text: the program's", "redraw_allocations_ours", 1, "", "0",
      timed=False, why="Held by the vertex stack, which keeps its storage between passes.")
alone("  the same: the GL driver's", "redraw_allocations_driver", 1, "")
pair("redraw frame (pass + swap, GPU finished)", "frame", 1e6, "ms", "the same vertices from a static buffer",
     "<= 1.05")
main_table = table(("figure", "ours", "peer", "ratio", "target", "verdict"), rows)
tally = {k: sum(1 for t in targets if t[3].startswith(k)) for k in ("met", "missed", "undecided", "the design")}
target_list = [f"Of its {len(targets)} targets this run meets {tally['met']} and misses {tally['missed']}; "
               f"{tally['undecided']} are undecided at its load ({worst:.2f} before the benchmarks) and "
               f"{tally['the design']} are bounds of the design, each with its floor."]
for figure, value, goal, verdict, why in targets:
    target_list.append(textwrap.fill(f"- {figure}: {value} against {goal}, **{verdict}**." + (f" {why}" if why else ""),
                                     width=96, subsequent_indent="  ", break_on_hyphens=False))
target_list = "\n".join(target_list[:1] + [""] + target_list[1:])

load_rows = []
for name, font in (("dejavu_mono", "DejaVu Sans Mono (glyf)"), ("sans_cjk", "Noto Sans CJK Regular (collection, CFF)"),
                   ("serif_cjk", "Noto Serif CJK Regular"), ("unifont", "Unifont (CFF, 5 MB)")):
    p, o, s = fig(f"load/{name}"), fig(f"load_ir_ours/{name}")["ours"], fig(f"load_ir_stb/{name}")["ours"]
    load_rows.append((font, f"{p['ours'] / 1e6:.2f} ms", f"{p['peer'] / 1e6:.2f} ms", spread(p),
                      f"{o / 1e6:.2f} M / {s / 1e6:.2f} M = {o / s:.2f}"))
load_table = table(("font", "ours", "stb_truetype alone", "ratio (rounds)", "instructions, ours / stb_truetype's"),
                   load_rows)

dump_rows = []
for where in ("disk", "tmpfs"):
    d, s = fig(f"dump_{where}/font_dump"), fig(f"dump_{where}/fsync")
    dump_rows.append((where, f"{d['ours']:.2f} ms", f"{d['peer']:.2f} ms", spread(d),
                      f"{s['ours'] - s['peer']:+.2f} ms", spread(s)))
dump_table = table(("where", "font_dump", "plain writer", "ratio (rounds)", "an fsync adds", "ratio (rounds)"),
                   dump_rows)

run = [f"- When: {about.get('date', '?')}, commit {about.get('commit', '?')}.",
       f"- Machine: {about.get('machine', '?')}; {about.get('system', '?')}.",
       f"- Drawn by: {about.get('renderer', '?')}, under Xvfb.",
       f"- Disk rows: {about.get('disk', '?')}.",
       f"- ren_layout_text's machine code: {about.get('layout body', '?')}.",
       "- Load averages (1, 5 and 15 minutes): " + "; ".join(f"{w} {' '.join(v)}" for w, v in loads) + "."]
run.append(f"- Load before the benchmarks: {worst:.2f} on {about.get('machine', '?').split(',')[0]}. Timed figures"
           " move with it; a target whose lowest and highest rounds lie on both sides of it is undecided at this"
           " load. callgrind's instruction counts and the counts do not move.")

specials = {"layout_body": about.get("layout body", "?"), "table": main_table,
            "targets": target_list, "load_table": load_table, "dump_table": dump_table, "run": "\n".join(run)}


def fill(m):
    key = m.group(1).strip()
    if key in specials:
        return specials[key]
    ref = re.fullmatch(r"([\w/]+)\.(\w+)(?:/([\d.e+]+))?\|(.*)", key)
    if not ref or ref.group(2) not in FIELDS + ("diff",):
        sys.exit(f"page.py: cannot read {{{{{key}}}}}")
    p = fig(ref.group(1))
    v = p["ours"] - p["peer"] if ref.group(2) == "diff" else p[ref.group(2)]
    return format(v / float(ref.group(3) or 1), ref.group(4))


def reflow(block):
    """A paragraph of prose wrapped again once its figures are in; tables,
    lists and headings are left as they are."""
    if block.startswith(("|", "-", "#")):
        return block
    return textwrap.fill(" ".join(block.split()), width=96, break_on_hyphens=False)


page = re.sub(r"\{\{(.*?)\}\}", fill, open(sys.argv[2]).read())
page = "\n\n".join(reflow(b) for b in page.strip().split("\n\n")) + "\n"
open(sys.argv[3], "w").write(page)
print(main_table)
