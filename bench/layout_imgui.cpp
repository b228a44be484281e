// Cached text against Dear ImGui's AddText: the layout alone (CPU per glyph)
// and the whole pass on the context, its upload and draw included.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <imgui/imgui.h>
#include <imgui/imgui_freetype.h>
#include <memory>
#include <vector>

#include "ren_internal.h"
#include "text_bench.h"

namespace {

ImFont *imgui_font;
float imgui_size; // the size AddText is given: the renderer's line height

// ImGui's FreeType builder: its stb_truetype builder would call the
// program's stb_truetype, compiled without stb_rect_pack. Either builder
// scales the ascent-to-descent span to 20 px. So that both sides lay a text
// over the same pixels, ImGui's glyphs advance as the renderer's pen does
// (offset plus advance) and its lines lie the renderer's line height apart:
// AddText scales the glyphs by size / FontSize and moves a line by size, so
// with FontSize set to the size given, the glyphs keep the 20 px they were
// rasterised at.
void imgui_start()
{
    ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.Fonts->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    imgui_font = io.Fonts->AddFontFromFileTTF("monospace.ttf", 20.0f);
    unsigned char *px;
    int w, h;
    io.Fonts->GetTexDataAsAlpha8(&px, &w, &h);
    for (ImFontGlyph &g : imgui_font->Glyphs)
        if (g.Codepoint >= 0x20 && g.Codepoint < 0x7f) // cached since start-up
            if (const font_glyph *ours = font_get_glyph_texture(ren.font, g.Codepoint, nullptr))
                g.AdvanceX = (float)(int32_t)(ours->x + ours->a);
    imgui_font->BuildLookupTable();
    imgui_size = imgui_font->FontSize = (float)ren.font->glyph_max_h;
    io.DisplaySize = ImVec2(500, 500);
    io.DeltaTime = 1.0f / 60;
    // Past 65,536 vertices a draw list starts a command of its own at a vertex
    // offset, as its 16-bit indices need; its side draws each so.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    ImGui::NewFrame();
}

// ImGui's vertices for s, nothing culled.
void imgui_text(ImDrawList *dl, const std::string &s)
{
    dl->_ResetForNewFrame();
    dl->PushClipRect(ImVec2(-1e9f, -1e9f), ImVec2(1e9f, 1e9f));
    dl->PushTextureID(ImGui::GetIO().Fonts->TexID);
    dl->AddText(imgui_font, imgui_size, ImVec2(0, 0), 0xffffffff, s.data(), s.data() + s.size());
}

using layout_fn = int (*)(const char *, int, int, int (*)(const font_glyph *));

// A layout as the pass calls it (ren_layout_text is compiled once, the same
// in every program that links the library).
rounds_side layout_ours(const std::string &s, layout_fn layout = ren_layout_text)
{
    return [&s, layout](int reps) {
        auto t = rounds_clock::now();
        for (int i = 0; i < reps; i++) {
            layout(s.c_str(), 0, 0, bench_no_upload);
            benchmark::DoNotOptimize(ren.font_stack.items);
            vtstack_clear(&ren.font_stack);
        }
        return rounds_seconds_since(t);
    };
}

// The stack a layout leaves for s.
std::vector<v_text> laid_out(const std::string &s, layout_fn layout)
{
    layout(s.c_str(), 0, 0, bench_no_upload);
    std::vector<v_text> v(ren.font_stack.items, ren.font_stack.items + ren.font_stack.idx);
    vtstack_clear(&ren.font_stack);
    return v;
}

// Whether the plainest loop does the program's work: the same vertices.
bool same_vertices(const std::string &s)
{
    const std::vector<v_text> a = laid_out(s, ren_layout_text), b = laid_out(s, bench_layout_plain);
    return a.size() == b.size() && !memcmp(a.data(), b.data(), a.size() * sizeof(v_text));
}

rounds_side layout_imgui(const std::string &s)
{
    auto dl = std::make_shared<ImDrawList>(ImGui::GetDrawListSharedData());
    return [&s, dl](int reps) {
        auto t = rounds_clock::now();
        for (int i = 0; i < reps; i++) {
            imgui_text(dl.get(), s);
            benchmark::DoNotOptimize(dl->VtxBuffer.Data);
        }
        return rounds_seconds_since(t);
    };
}

// The whole pass on the context.
rounds_side render_ours(const std::string &s)
{
    return bench_gl_timed([&s] { ren_render_text(s.c_str(), 0, 0, 100, 100, 12); });
}

// ImGui's side of the pass on the context: its own atlas as a 2D texture
// (normalised coordinates, as ImGui's vertices have them), filtered and
// clamped as the renderer's, drawn by the renderer's vertex stage with a
// fragment stage that samples it so and blends as the renderer's does.
struct imgui_gl {
    GLuint prog, texture, buffers[2];
    GLint viewsize;
};

imgui_gl imgui_gl_start()
{
    imgui_gl g{};
    ImGuiIO &io = ImGui::GetIO();
    unsigned char *px;
    int w, h;
    io.Fonts->GetTexDataAsAlpha8(&px, &w, &h);
    g.texture = ren_texturer(GL_TEXTURE_2D, GL_RED, GL_CLAMP_TO_EDGE, (const char *)px, w, h,
                             GL_LINEAR, GL_LINEAR);
    io.Fonts->SetTexID((ImTextureID)(intptr_t)g.texture);
    FILE *f = fopen("imgui_fragshader.glsl", "w");
    if (f) {
        fputs("#version 330\n"
              "uniform sampler2D atlas;\n"
              "in vec2 atlas_texel;\n"
              "out vec4 color;\n"
              "void main() { color = vec4(0.9, 0.9, 0.9, texture(atlas, atlas_texel).r); }\n",
              f);
        fclose(f);
    }
    g.prog = ren_compile_program("./font_vertshader.glsl", "./imgui_fragshader.glsl");
    if (!g.texture || !g.prog) {
        fprintf(stderr, "bench_text: no GL objects for ImGui's side: %s\n", ren_strerror());
        exit(1);
    }
    g.viewsize = glGetUniformLocation(g.prog, "viewsize");
    glGenBuffers(2, g.buffers);
    return g;
}

rounds_side render_imgui(const std::string &s, const imgui_gl &g)
{
    auto dl = std::make_shared<ImDrawList>(ImGui::GetDrawListSharedData());
    return bench_gl_timed([&s, dl, g] {
        imgui_text(dl.get(), s);
        glUseProgram(g.prog);
        glUniform2i(g.viewsize, ren.width, ren.height);
        glBindBuffer(GL_ARRAY_BUFFER, g.buffers[0]);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.buffers[1]);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        glBufferData(GL_ARRAY_BUFFER, dl->VtxBuffer.Size * sizeof(ImDrawVert), dl->VtxBuffer.Data,
                     GL_DYNAMIC_DRAW);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, dl->IdxBuffer.Size * sizeof(ImDrawIdx),
                     dl->IdxBuffer.Data, GL_DYNAMIC_DRAW);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                              (void *)offsetof(ImDrawVert, pos));
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                              (void *)offsetof(ImDrawVert, uv));
        for (const ImDrawCmd &c : dl->CmdBuffer)
            if (c.ElemCount)
                glDrawElementsBaseVertex(
                    GL_TRIANGLES, (GLsizei)c.ElemCount,
                    sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                    (void *)(c.IdxOffset * sizeof(ImDrawIdx)), (GLint)c.VtxOffset);
        glDisableVertexAttribArray(0);
        glDisableVertexAttribArray(1);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        glUseProgram(0);
    });
}

// What a side's quads cover of the window: pixels, and quads wholly outside.
struct coverage {
    double px = 0;
    int outside = 0;
    void add(double l, double t, double r, double b)
    {
        const double w = std::min(r, (double)ren.width) - std::max(l, 0.0);
        const double h = std::min(b, (double)ren.height) - std::max(t, 0.0);
        if (w > 0 && h > 0)
            px += w * h;
        else
            outside++;
    }
};

// Both sides' coverage of the window for s, as "render_area/N" (pixels) and
// "render_outside/N" (quads) lines, ours then the peer's.
void report_coverage(const std::string &s, int n)
{
    coverage ours, peer;
    ren_layout_text(s.c_str(), 0, 0, bench_no_upload);
    const v_text *v = ren.font_stack.items;
    for (int i = 0; i + 5 < ren.font_stack.idx;
         i += 6) // the sixth is top left, the second bottom right
        ours.add(v[i + 5].pos.x, v[i + 5].pos.y, v[i + 1].pos.x, v[i + 1].pos.y);
    vtstack_clear(&ren.font_stack);
    ImDrawList dl(ImGui::GetDrawListSharedData());
    imgui_text(&dl, s);
    for (int i = 0; i + 3 < dl.VtxBuffer.Size;
         i += 4) // top left, top right, bottom right, bottom left
        peer.add(dl.VtxBuffer[i].pos.x, dl.VtxBuffer[i].pos.y, dl.VtxBuffer[i + 2].pos.x,
                 dl.VtxBuffer[i + 2].pos.y);
    auto line = [](double a, double b) { return rounds_figure{a, b, a / b, a / b, a / b, 1}; };
    bench_report("render_area/" + std::to_string(n), line(ours.px, peer.px));
    bench_report("render_outside/" + std::to_string(n), line(ours.outside, peer.outside));
}

} // namespace

void bench_layout_imgui()
{
    imgui_start();
    static const std::string a1k = bench_ascii(1000), a100k = bench_ascii(100000);
    bench_pair("layout/1000", 1000, layout_ours(a1k), layout_imgui(a1k));
    bench_pair("layout/100000", 100000, layout_ours(a100k), layout_imgui(a100k));
    if (!same_vertices(a1k) || !same_vertices(a100k)) {
        fprintf(stderr, "bench_text: the plainest loop lays the text out otherwise\n");
        exit(1);
    }
    bench_pair("layout_plain/1000", 1000, layout_ours(a1k, bench_layout_plain), layout_imgui(a1k));
    bench_pair("layout_plain/100000", 100000, layout_ours(a100k, bench_layout_plain),
               layout_imgui(a100k));
    const imgui_gl gl = imgui_gl_start();
    bench_pair("render/1000", 1000, render_ours(a1k), render_imgui(a1k, gl));
    bench_pair("render/100000", 100000, render_ours(a100k), render_imgui(a100k, gl));
    report_coverage(a1k, 1000);
    report_coverage(a100k, 100000);
}
