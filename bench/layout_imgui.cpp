// Cached text against Dear ImGui's AddText: the layout alone (CPU per glyph)
// and the whole pass on the context, its upload and draw included.
#include <benchmark/benchmark.h>

#include <cstring>
#include <imgui/imgui.h>
#include <imgui/imgui_freetype.h>
#include <memory>
#include <vector>

#include "text_bench.h"

namespace {

ImFont *imgui_font;

// ImGui's FreeType builder: its stb_truetype builder would call the
// program's stb_truetype, compiled without stb_rect_pack. Either builder
// scales the ascent-to-descent span to 20 px.
void imgui_start()
{
    ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.Fonts->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    imgui_font = io.Fonts->AddFontFromFileTTF("monospace.ttf", 20.0f);
    unsigned char *px;
    int w, h;
    io.Fonts->GetTexDataAsAlpha8(&px, &w, &h);
    io.DisplaySize = ImVec2(500, 500);
    io.DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
}

// ImGui's vertices for s, nothing culled.
void imgui_text(ImDrawList *dl, const std::string &s)
{
    dl->_ResetForNewFrame();
    dl->PushClipRect(ImVec2(-1e9f, -1e9f), ImVec2(1e9f, 1e9f));
    dl->PushTextureID(ImGui::GetIO().Fonts->TexID);
    dl->AddText(imgui_font, 20.0f, ImVec2(0, 0), 0xffffffff, s.data(), s.data() + s.size());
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

// ImGui's vertices uploaded and drawn with the renderer's program.
rounds_side render_imgui(const std::string &s)
{
    auto dl = std::make_shared<ImDrawList>(ImGui::GetDrawListSharedData());
    static GLuint buffers[2];
    if (!buffers[0])
        glGenBuffers(2, buffers);
    return bench_gl_timed([&s, dl] {
        imgui_text(dl.get(), s);
        glUseProgram(ren.font_prog);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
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
        glDrawElements(GL_TRIANGLES, dl->IdxBuffer.Size,
                       sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT, nullptr);
        glDisableVertexAttribArray(0);
        glDisableVertexAttribArray(1);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        glUseProgram(0);
    });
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
    bench_pair("render/1000", 1000, render_ours(a1k), render_imgui(a1k));
    bench_pair("render/100000", 100000, render_ours(a100k), render_imgui(a100k));
}
