// The default tools that name brush materials, in the program as a user
// meets them: with the materials in the user's material folders, a real
// click on the tool's cell chooses it and a real mouse drag paints with its
// blot map, bristle and brush texture. A stroke with its materials is
// grainier than the same samples painted by the same tool without them, and
// the samples replayed headless (with the stroke's start time, which seeds
// its random streams) give exactly the program's pixels.
#include "app/tests/program_run.h"
#include "app/tests/program_stroke.h"
#include "app/tests/program_tools.h"
#include "app/tests/program_view.h"
#include "app/tests/bmp_image.h"
#include "app/tests/png_image.h"

#include "brush/engine.h"
#include "brush/matdata.h"
#include "brush/preview.h"
#include "document/layer.h"
#include "document/session.h"
#include "pixel/convert.h"
#include "toolkit/tests/xdo.h"
#include "tools/toolbox.h"
#include "tools/toolcurrent.h"
#include "tools/toolmodel.h"
#include "tools/tooltypes.h"
#include "ui/toolpanel.h"
#include "view/viewrecord.h"

#include <shlobj.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr i32 k_width = 400, k_height = 300;

// ---- material files ----

// A bristle: white, with hair points (black pixels) spread over the circle
// the 63 x 63 file draws.
bool bristle_write(const std::wstring& path, u32 seed, u32 hairs)
{
    std::vector<u8> px((size_t)63 * 63 * 3, 255);
    for (u32 n = 0; n < hairs;) {
        const i32 x = (i32)(lcg(&seed) % 63), y = (i32)(lcg(&seed) % 63);
        u8* p = &px[((size_t)y * 63 + (size_t)x) * 3];
        if ((x - 31) * (x - 31) + (y - 31) * (y - 31) > 28 * 28 || p[0] == 0) continue;
        p[0] = p[1] = p[2] = 0;
        n++;
    }
    return bmp_write(path, 63, 63, 24, px);
}

// The materials the default tools name, in the user's material folders
// under the settings folder (made before the program's first start there).
void materials_write(const std::wstring& settings)
{
    const std::wstring blot = settings + L"\\brushfom\\blotmap", hair = settings + L"\\brushfom\\bristle",
                       tex = settings + L"\\brushtex";
    for (const std::wstring& d : {blot, hair, tex}) ASSERT_EQ(SHCreateDirectoryExW(nullptr, d.c_str(), nullptr), 0);
    ASSERT_TRUE(grey_noise_write(blot + L"\\Blotmap1.bmp", 64, 11));
    ASSERT_TRUE(grey_noise_write(blot + L"\\Blotmap2.bmp", 64, 12));
    ASSERT_TRUE(bristle_write(hair + L"\\Bristle1.bmp", 21, 24));
    ASSERT_TRUE(bristle_write(hair + L"\\Bristle3.bmp", 23, 12));
    ASSERT_TRUE(grey_noise_write(tex + L"\\Paper.bmp", 128, 31));
    ASSERT_TRUE(grey_noise_write(tex + L"\\Canvas.bmp", 128, 32));
}

// ---- choosing a tool by its cell ----

i32 cell_of(const ToolGroup* g, u32 type, u32 preset)
{
    for (i32 i = 0; g && i < g->cell_count; i++)
        if (g->cells[i] && g->cells[i]->tool && g->cells[i]->tool->tool_type == type &&
            g->cells[i]->tool->preset_id == preset)
            return i;
    return -1;
}

// Real clicks on the group that holds the tool and on its cell; the tool
// made current.
ToolRecord* click_tool(u32 type, u32 preset)
{
    ToolBox* box = toolbox_current();
    for (i32 gi = 0; gi < box->shown_count; gi++) {
        const i32 cell = cell_of(box->order[gi], type, preset);
        if (cell < 0) continue;
        click_at(cell_point(TOOL_PANEL_GROUPS, gi), 80);
        EXPECT_EQ(box->current_group, box->order[gi]) << "the click on group " << gi << " did not choose it";
        // The grid shows a few rows of the group: scrolled to the cell, as a
        // user scrolls it.
        listctl_ensure_visible(tool_panel_control(TOOL_PANEL_GRID), cell, 0);
        program_pump(60);
        click_at(cell_point(TOOL_PANEL_GRID, cell), 80);
        EXPECT_TRUE(program_settle());
        return tool_current();
    }
    ADD_FAILURE() << "no group of the tool box holds tool type " << type << " preset " << std::hex << preset;
    return nullptr;
}

// ---- the stroke ----

// The program stroke's start time and whether it fitted its curve (the
// view asks for the tool's smoothing).
u32 g_start_time;
u8 g_curve_fit;

// Records the program's stroke as ProgramStrokeRecord does, and the two
// values above.
struct StrokeRecord {
    StrokeRecord()
    {
        g_program_pushed.clear();
        g_program_steps.clear();
        stroke_item_probe = [](const StrokeInputItem* it, u32 how, bool) {
            if (how != STROKE_PROBE_REPLACE) g_program_pushed.push_back(it->sample);
        };
        brush_stroke_step_probe = [](const Session* s) {
            u32 n = 0;
            for (auto* it = (const SessionItem*)s->work_items.first; it; it = it->next) n++;
            const auto* stroke = (const BrushStroke*)s->data;
            if (g_program_steps.empty()) {
                g_start_time = stroke->start_time;
                g_curve_fit = stroke->curve_fit;
            }
            g_program_steps.push_back({n, stroke->yielded != 0});
        };
    }
    ~StrokeRecord()
    {
        stroke_item_probe = nullptr;
        session_flush();
        session_drain_replies();
        brush_stroke_step_probe = nullptr;
    }
};

// The recorded samples in the recorded steps, headless, from the program
// stroke's start time, curve fitting and the view's zoom, with the tool as
// given; the layer's pixels.
std::vector<u64> replay(const ToolRecord& tool, double view_zoom)
{
    std::vector<u64> out;
    on_session_thread(nullptr, [&](Canvas*) {
        StrokeCanvas other(k_width, k_height);
        {
            StrokeDrive d(other.c, tool, g_program_pushed[0]);
            d.stroke->start_time = g_start_time;
            d.stroke->curve_fit = g_curve_fit;
            d.stroke->view_zoom = view_zoom;
            size_t next = 1;
            for (size_t k = 0; k < g_program_steps.size(); k++) {
                const size_t n = g_program_steps[k].items - (k == 0 ? 1 : 0);
                d.step(std::vector<PenSample>(g_program_pushed.begin() + (long)next,
                                              g_program_pushed.begin() + (long)(next + n)));
                next += n;
            }
            d.end();
        }
        out = pixels_of(other.layer, k_width, k_height);
    });
    return out;
}

std::vector<u8> alphas(const std::vector<u64>& px)
{
    std::vector<u8> bgra(px.size() * 4);
    img_color16x4_to_bgra8_straight(px.data(), bgra.data(), (i32)px.size(), 1, 0, 0);
    std::vector<u8> a(px.size());
    for (size_t i = 0; i < px.size(); i++) a[i] = bgra[i * 4 + 3];
    return a;
}

// How the grain of a material shows, against the same samples painted
// without materials (the plain stroke):
// - Inside: where the plain stroke is flat (at least 98 % of its highest
//   alpha, with all eight neighbours), the share of pixels whose alpha
//   differs from the right or lower neighbour's by more than any step the
//   plain stroke can have there.
// - Ridge, for a line a few pixels wide that has no flat part: the highest
//   alpha of each column the plain line crosses, and the share of columns
//   whose ridge differs from the next one's by more than 24 of 255.
enum Measure { INSIDE, RIDGE };

struct Grain {
    size_t count = 0; // pixels or columns measured
    size_t rough = 0, rough_plain = 0;
    double share() const { return count ? (double)rough / (double)count : 0; }
    double share_plain() const { return count ? (double)rough_plain / (double)count : 0; }
};

i32 at(const std::vector<u8>& px, i32 x, i32 y) { return px[(size_t)y * k_width + x]; }

Grain grain_of(Measure m, const std::vector<u64>& with, const std::vector<u64>& plain)
{
    const std::vector<u8> a = alphas(with), b = alphas(plain);
    Grain g;
    if (m == INSIDE) {
        u8 top = 0;
        for (u8 v : b) top = std::max(top, v);
        const i32 flat_alpha = (top * 98 + 99) / 100, step = top - flat_alpha;
        auto rough = [step](const std::vector<u8>& px, i32 x, i32 y) {
            return std::abs(at(px, x, y) - at(px, x + 1, y)) > step ||
                   std::abs(at(px, x, y) - at(px, x, y + 1)) > step;
        };
        for (i32 y = 1; y + 1 < k_height; y++)
            for (i32 x = 1; x + 1 < k_width; x++) {
                bool flat = top > 0;
                for (i32 dy = -1; dy <= 1 && flat; dy++)
                    for (i32 dx = -1; dx <= 1 && flat; dx++) flat = at(b, x + dx, y + dy) >= flat_alpha;
                if (!flat) continue;
                g.count++;
                g.rough += rough(a, x, y);
                g.rough_plain += rough(b, x, y);
            }
    } else {
        auto ridge = [](const std::vector<u8>& px, i32 x) {
            i32 r = 0;
            for (i32 y = 0; y < k_height; y++) r = std::max(r, at(px, x, y));
            return r;
        };
        for (i32 x = 0; x + 1 < k_width; x++) {
            if (!ridge(b, x) || !ridge(b, x + 1)) continue;
            g.count++;
            g.rough += std::abs(ridge(a, x) - ridge(a, x + 1)) > 24;
            g.rough_plain += std::abs(ridge(b, x) - ridge(b, x + 1)) > 24;
        }
    }
    return g;
}

class ProgramMaterials : public ProgramRun {
protected:
    ScratchDir files;
};

} // namespace

// Each default tool that names a material: chosen by a click on its cell in
// the tool panel, a real drag paints grain its materials make, which the
// same samples through the same tool without its materials do not show;
// and the samples replayed headless paint exactly what the program painted.
TEST_F(ProgramMaterials, DefaultToolsPaintWithTheMaterialsTheyName)
{
    materials_write(data.path() + L"\\settings");
    ASSERT_FALSE(HasFatalFailure());
    const std::wstring p = files.file(L"clear.png");
    ASSERT_TRUE(png_write_file(p, Image{(u32)k_width, (u32)k_height, std::vector<u32>((size_t)k_width * k_height, 0)}));

    // The Pencil's 4-pixel line has no flat inside; the Water Color's light
    // blot (value 40, diluted as it mixes) leaves a fine grain inside.
    struct Case {
        const char* name;
        u32 type, preset;
        u32 form_category; // what the tool binds
        bool texture;
        Measure measure;
        double least; // the share of rough pixels or columns above the plain stroke's
    };
    static const Case cases[] = {
        {"artpencil", TOOL_PENCIL, 0x20580, FORM_BLOT, true, RIDGE, 0.1},
        {"artwater", TOOL_WATER, 0x20581, FORM_BLOT, false, INSIDE, 0.01},
        {"artoil", TOOL_BRUSH, 0x20582, FORM_BRISTLE, false, INSIDE, 0.1},
        {"artgouache", TOOL_BRUSH, 0x20583, FORM_BRISTLE, false, INSIDE, 0.1},
        {"artchalk", TOOL_BRUSH, 0x20584, FORM_BRISTLE, true, INSIDE, 0.1},
        {"v1acrylic1", TOOL_BRUSH, 0x2058F, FORM_BRISTLE, true, INSIDE, 0.1},
        {"v1acrylic2", TOOL_BRUSH, 0x20590, FORM_BRISTLE, true, INSIDE, 0.1},
        {"v1crayon", TOOL_BRUSH, 0x20591, FORM_BLOT, true, INSIDE, 0.1},
    };
    run_on_file(p, [&](Canvas* c, ViewRecord* v) {
        Layer* layer = c->current_layer;
        ASSERT_NE(layer, nullptr);
        overlays_shown(v, 0);
        const double zoom = v->transform.zoom / 65536.0;
        for (const Case& k : cases) {
            SCOPED_TRACE(k.name);
            ToolRecord* tool = click_tool(k.type, k.preset);
            ASSERT_NE(tool, nullptr);
            ASSERT_EQ(tool->tool_type, k.type);
            ASSERT_EQ(tool->preset_id, k.preset);
            EXPECT_NE(tool->brush.form_id, 0u) << "the tool's form was not found among the materials";
            if (k.texture) {
                EXPECT_NE(tool->brush.texture_id, 0u) << "the tool's texture was not found";
            }
            const auto* rt = (const BrushToolRuntime*)tool->runtime;
            ASSERT_NE(rt, nullptr);
            EXPECT_EQ(rt->form_category, k.form_category) << "choosing the tool did not bind its form";
            EXPECT_EQ(rt->texture_category, k.texture ? 2u : 0u) << "choosing the tool did not bind its texture";

            // The layer is cleared for each tool's stroke.
            on_session_thread(c, [&](Canvas*) { EXPECT_EQ(layer_fill_rect(layer, 0, 0, k_width, k_height, 0), 0); });
            std::vector<std::pair<double, double>> path;
            for (int i = 0; i <= 12; i++) path.push_back({50 + 25 * i, 150 + 60 * std::sin(i / 2.0)});
            {
                StrokeRecord record;
                mouse_drag(v, path);
            }
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_TRUE(program_settle());
            const std::vector<u64> painted = pixels_of(layer, k_width, k_height);
            expect_replayable_steps();
            ASSERT_FALSE(HasFatalFailure());

            const std::vector<u64> again = replay(*tool, zoom);
            size_t differ = 0;
            for (size_t i = 0; i < painted.size(); i++) differ += painted[i] != again[i];
            EXPECT_EQ(differ, 0u) << "the samples replayed from the stroke's start time painted otherwise; steps:"
                                  << steps_text(g_program_steps);

            // The same tool without its materials (a runtime of its own,
            // nothing bound) through the same samples.
            ToolRecord plain = *tool;
            plain.brush.fomcat = 0;
            plain.brush.form_id = 0;
            plain.brush.texcat = 0;
            plain.brush.texture_id = 0;
            plain.runtime = brush_tool_runtime_new();
            ASSERT_NE(plain.runtime, nullptr);
            const std::vector<u64> bare = replay(plain, zoom);
            auto* prt = (BrushToolRuntime*)plain.runtime;
            brush_tool_runtime_free(&prt);

            const Grain g = grain_of(k.measure, painted, bare);
            EXPECT_GT(g.count, 100u) << "next to nothing to measure";
            EXPECT_GT(g.share(), 3 * g.share_plain() + k.least)
                << "no grain: " << g.rough << " of " << g.count << " rough with the materials, " << g.rough_plain
                << " without";
        }
        overlays_shown(v, 1);
    });
    // Only the question about the painted canvas at the close: no material
    // failed to load.
    for (const Box& b : boxes) EXPECT_EQ(b.text.find(L"Cannot load"), std::wstring::npos) << boxes_shown();
    boxes.clear();
}

// Choosing a tool binds its materials by itself, not through a preview: with
// the preview refusing every request (its session binds nothing), a bristle
// brush and a brush with a blot map and a texture chosen by clicks on their
// cells have them bound before the next stroke.
TEST_F(ProgramMaterials, ChoosingAToolBindsItsMaterialsWithoutAPreview)
{
    materials_write(data.path() + L"\\settings");
    ASSERT_FALSE(HasFatalFailure());
    const std::wstring p = files.file(L"clear.png");
    ASSERT_TRUE(png_write_file(p, Image{(u32)k_width, (u32)k_height, std::vector<u32>((size_t)k_width * k_height, 0)}));
    struct Case {
        const char* name;
        u32 type, preset;
        u32 form_category, texture_category;
    };
    static const Case cases[] = {
        {"artoil", TOOL_BRUSH, 0x20582, FORM_BRISTLE, 0},
        {"v1crayon", TOOL_BRUSH, 0x20591, FORM_BLOT, 2},
    };
    run_on_file(p, [&](Canvas*, ViewRecord*) {
        const auto kept = brush_preview_current_tool;
        brush_preview_current_tool = [] { return (const ToolRecord*)nullptr; };
        for (const Case& k : cases) {
            SCOPED_TRACE(k.name);
            const u32 previews = brush_preview_requests;
            ToolRecord* tool = click_tool(k.type, k.preset);
            ASSERT_NE(tool, nullptr);
            ASSERT_EQ(tool->preset_id, k.preset);
            ASSERT_TRUE(program_settle());
            EXPECT_EQ(brush_preview_requests, previews) << "a preview was made after all";
            const auto* rt = (const BrushToolRuntime*)tool->runtime;
            ASSERT_NE(rt, nullptr);
            EXPECT_EQ(rt->form_category, k.form_category) << "choosing the tool did not bind its form";
            EXPECT_EQ(rt->form_id, tool->brush.form_id);
            EXPECT_EQ(rt->texture_category, k.texture_category) << "choosing the tool did not bind its texture";
        }
        brush_preview_current_tool = kept;
    });
    for (const Box& b : boxes) EXPECT_EQ(b.text.find(L"Cannot load"), std::wstring::npos) << boxes_shown();
    boxes.clear();
}
