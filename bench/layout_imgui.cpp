// Cached text against Dear ImGui's AddText: the layout alone (CPU per glyph)
// and the whole pass on the context, its upload and draw included; the
// pass's floor, the same quads drawn from a buffer filled once. ImGui is
// given the renderer's glyph boxes and atlas, so that both frames are the
// same pixels: checked before any figure is taken, with every index within
// its command's vertices.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <functional>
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
// program's stb_truetype, compiled without stb_rect_pack. So that both sides
// draw the same pixels, each of ImGui's glyphs is then given the renderer's
// box, its atlas cell (in texels: the renderer's rectangle texture is drawn
// with its own program) and its pen's advance (offset plus advance), and its
// lines lie the renderer's line height apart: AddText scales the glyphs by
// size / FontSize and moves a line by size, so with FontSize set to the size
// given, the boxes stay as they are.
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
            if (const font_glyph *ours = font_get_glyph_texture(ren.font, g.Codepoint, nullptr)) {
                g.AdvanceX = (float)(int32_t)(ours->x + ours->a);
                g.X0 = (float)(int32_t)ours->x, g.Y0 = (float)(int32_t)ours->y;
                g.X1 = g.X0 + (float)ours->w, g.Y1 = g.Y0 + (float)ours->h;
                g.U0 = (float)ours->u, g.V0 = (float)ours->v;
                g.U1 = g.U0 + (float)ours->w, g.V1 = g.V0 + (float)ours->h;
                g.Visible = ours->w && ours->h;
            }
    imgui_font->BuildLookupTable();
    imgui_size = imgui_font->FontSize = (float)ren.font->glyph_max_h;
    io.DisplaySize = ImVec2(500, 500);
    io.DeltaTime = 1.0f / 60;
    // A draw list starts a command at a new vertex offset when a reservation
    // would take its 16-bit indices past 65,535, which one AddText of a long
    // text never splits: imgui_text gives it a part at a time.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    ImGui::NewFrame();
}

// Lines of 80 glyphs an AddText: 64,000 vertices, within one command.
constexpr int lines_a_call = 200;

// ImGui's vertices for s, nothing culled.
void imgui_text(ImDrawList *dl, const std::string &s)
{
    dl->_ResetForNewFrame();
    dl->Flags |= ImDrawListFlags_AllowVtxOffset;
    dl->PushClipRect(ImVec2(-1e9f, -1e9f), ImVec2(1e9f, 1e9f));
    dl->PushTextureID(ImGui::GetIO().Fonts->TexID);
    const char *p = s.data(), *end = p + s.size();
    for (float y = 0; p < end; y += imgui_size * lines_a_call) {
        const char *q = p;
        for (int lines = 0; q < end && lines < lines_a_call; q++)
            lines += *q == '\n';
        dl->AddText(imgui_font, imgui_size, ImVec2(0, y), 0xffffffff, p, q);
        p = q;
    }
}

// The indices of the draw list that point elsewhere than their own quad:
// AddText gives each glyph four vertices and six indices, in order, so the
// i-th index, drawn from its command's vertex offset, must reach vertex
// 4 (i / 6) plus the corner its place in the quad names. A 16-bit index of
// a command holding more than 65,536 vertices reaches another.
long wrong_indices(const ImDrawList &dl)
{
    static constexpr int corner[6] = {0, 1, 2, 0, 2, 3};
    long wrong = 0, at = 0;
    for (const ImDrawCmd &cmd : dl.CmdBuffer)
        for (unsigned int i = 0; i < cmd.ElemCount; i++, at++) {
            const long vertex = (long)cmd.VtxOffset + dl.IdxBuffer[(int)(cmd.IdxOffset + i)];
            wrong += vertex != 4 * (at / 6) + corner[at % 6] || vertex >= dl.VtxBuffer.Size;
        }
    return wrong;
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

// ImGui's side of the pass on the context: the renderer's program, atlas
// and state (its glyphs sample the renderer's cells by texel), its vertices
// and 16-bit indices uploaded and each command drawn at its vertex offset.
struct imgui_gl {
    GLuint buffers[2];
};

imgui_gl imgui_gl_start()
{
    imgui_gl g{};
    glGenBuffers(2, g.buffers);
    return g;
}

// The state the renderer's draw sets, for vertices of the given stride and
// type (GL_INT: the renderer's; GL_FLOAT: ImGui's).
void font_state(GLuint buffer, GLsizei stride, GLenum type, size_t pos, size_t uv)
{
    glUseProgram(ren.font_prog);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glViewport(0, 0, ren.width, ren.height);
    glScissor(0, 0, ren.width, ren.height);
    glUniform2i(ren.viewsize_loc, ren.width, ren.height);
    glUniform2i(ren.texturesize_loc, ren.font->width, ren.font->height);
    glEnableVertexAttribArray(REN_VERTEX_IDX);
    glEnableVertexAttribArray(REN_UV_IDX);
    glVertexAttribPointer(REN_VERTEX_IDX, 2, type, GL_FALSE, stride, (void *)pos);
    glVertexAttribPointer(REN_UV_IDX, 2, type, GL_FALSE, stride, (void *)uv);
}

void font_state_end()
{
    glDisableVertexAttribArray(REN_VERTEX_IDX);
    glDisableVertexAttribArray(REN_UV_IDX);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glUseProgram(0);
}

void imgui_draw(const ImDrawList &dl, const imgui_gl &g)
{
    font_state(g.buffers[0], sizeof(ImDrawVert), GL_FLOAT, offsetof(ImDrawVert, pos),
               offsetof(ImDrawVert, uv));
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.buffers[1]);
    glClear(GL_COLOR_BUFFER_BIT);
    glBufferData(GL_ARRAY_BUFFER, dl.VtxBuffer.Size * sizeof(ImDrawVert), dl.VtxBuffer.Data,
                 GL_DYNAMIC_DRAW);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, dl.IdxBuffer.Size * sizeof(ImDrawIdx), dl.IdxBuffer.Data,
                 GL_DYNAMIC_DRAW);
    for (const ImDrawCmd &c : dl.CmdBuffer)
        if (c.ElemCount)
            glDrawElementsBaseVertex(GL_TRIANGLES, (GLsizei)c.ElemCount,
                                     sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                                     (void *)(c.IdxOffset * sizeof(ImDrawIdx)), (GLint)c.VtxOffset);
    font_state_end();
}

rounds_side render_imgui(const std::string &s, const imgui_gl &g)
{
    auto dl = std::make_shared<ImDrawList>(ImGui::GetDrawListSharedData());
    return bench_gl_timed([&s, dl, g] {
        imgui_text(dl.get(), s);
        imgui_draw(*dl, g);
    });
}

// The pass's floor: its quads for s, laid out and uploaded once, cleared and
// drawn with the pass's state.
rounds_side render_static(const std::string &s)
{
    ren_layout_text(s.c_str(), 0, 0, bench_no_upload);
    GLuint vbo;
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, ren.font_stack.idx * 16, ren.font_stack.items, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    const GLsizei count = ren.font_stack.idx;
    vtstack_clear(&ren.font_stack);
    return bench_gl_timed([vbo, count] {
        font_state(vbo, 16, GL_INT, 0, 8);
        glClear(GL_COLOR_BUFFER_BIT);
        glDrawArrays(GL_TRIANGLES, 0, count);
        font_state_end();
    });
}

// The window's pixels after draw.
std::vector<unsigned char> frame_of(const std::function<void()> &draw)
{
    draw();
    std::vector<unsigned char> px((size_t)ren.width * ren.height * 4);
    glReadPixels(0, 0, ren.width, ren.height, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px;
}

// Whether ImGui's side draws s as the pass does: no index past its command's
// vertices, and the same pixels in the window. Said on standard error when
// not, with the count of pixels that differ.
bool same_frames(const std::string &s, const imgui_gl &g, int n)
{
    ImDrawList dl(ImGui::GetDrawListSharedData());
    imgui_text(&dl, s);
    const long wrong = wrong_indices(dl);
    const auto ours = frame_of([&] { ren_render_text(s.c_str(), 0, 0, 100, 100, 12); });
    const auto peer = frame_of([&] { imgui_draw(dl, g); });
    long differ = 0, inked = 0;
    for (size_t i = 0; i < ours.size(); i += 4) {
        differ += memcmp(&ours[i], &peer[i], 4) != 0;
        inked += memcmp(&ours[i], &ours[0], 4) != 0;
    }
    if (wrong || differ || !inked)
        fprintf(stderr,
                "bench_text: at %d glyphs ImGui's side draws otherwise: %ld of its indices "
                "point at another quad's vertices, %ld px differ, %ld px of text\n",
                n, wrong, differ, inked);
    auto line = [](double a, double b) { return rounds_figure{a, b, a / b, a / b, a / b, 1}; };
    bench_report("render_commands/" + std::to_string(n), line(1, dl.CmdBuffer.Size));
    bench_report("render_inked/" + std::to_string(n), line((double)inked, (double)inked));
    return !wrong && !differ && inked;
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
    if (!same_frames(a1k, gl, 1000) || !same_frames(a100k, gl, 100000))
        exit(1);
    bench_pair("render/1000", 1000, render_ours(a1k), render_imgui(a1k, gl));
    bench_pair("render/100000", 100000, render_ours(a100k), render_imgui(a100k, gl));
    bench_pair("render_floor/1000", 1000, render_static(a1k), render_imgui(a1k, gl));
    bench_pair("render_floor/100000", 100000, render_static(a100k), render_imgui(a100k, gl));
}
