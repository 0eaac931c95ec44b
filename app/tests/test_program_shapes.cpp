// The Shape tool in the program as a user meets it: chosen in the tool
// panel and dragged over a new canvas with the real pointer, the rectangle
// it makes shows its fill on the screen and in the new layer's pixels;
// Ctrl+Z takes it away again, and the canvas saved as ".nev2" and as ".psd"
// and opened again still shows it.
#include "app/tests/program_tools.h"
#include "app/tests/program_saving.h"

#include "app/canvasfile.h"
#include "app/commands.h"
#include "brush/params.h"
#include "document/canvas.h"
#include "document/layer.h"
#include "foundation/tests/file_fixture.h"
#include "toolkit/tests/screen_shot.h"
#include "tools/toolbox.h"
#include "tools/toolcurrent.h"
#include "tools/toolmodel.h"
#include "tools/toolrecord.h"
#include "tools/tooltypes.h"
#include "ui/toolpanel.h"
#include "view/viewgeom.h"
#include "view/viewrecord.h"
#include "vector/vector_layer.h"
#include "view/viewwin.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

constexpr u32 k_fill = 0xC81E3C; // the colour panel's current colour, 0xRRGGBB

class ProgramShapes : public SavingCanvasRun {};

bool near_colour(u32 a, u32 b)
{
    for (int sh : {0, 8, 16})
        if (std::abs((i32)(a >> sh & 0xFF) - (i32)(b >> sh & 0xFF)) > 4) return false;
    return true;
}

// The canvas's shape layers.
std::vector<Layer*> shape_layers(Canvas* c)
{
    std::vector<Layer*> out;
    for (Layer* l = c->layers.first; l; l = l->next)
        if (l->type == LAYER_TYPE_SHAP) out.push_back(l);
    return out;
}

// The straight 8-bit colour of a layer's pixel, 0xAARRGGBB.
u32 layer_colour(Layer* l, i32 x, i32 y)
{
    u64 p = layer_pixel(l, x, y);
    u8 bgra[4];
    img_color16x4_to_bgra8_straight(&p, bgra, 1, 1, 1, 4);
    return (u32)bgra[3] << 24 | (u32)bgra[2] << 16 | (u32)bgra[1] << 8 | bgra[0];
}

// A new 240 x 160 canvas made by the File menu's New, its view at 100 %
// and what the view shows of it (blank, 0xRRGGBB: not the fill colour); the
// Shape tool chosen in the common strip with its rectangle template, and
// the fill the main colour.
void new_canvas_with_rectangle_tool(Canvas** c, ViewRecord** v, u32* blank)
{
    new_width = 240;
    new_height = 160;
    command_run(id_of(L"File_New"));
    *c = app_current_canvas;
    ASSERT_NE(*c, nullptr);
    *v = view_at_100(*c);
    ASSERT_NE(*v, nullptr);
    *blank = shown_at(settled_view(*v), *v, 120, 80);
    ASSERT_FALSE(near_colour(*blank, k_fill));
    brush_colours_set_main(k_fill);
    ASSERT_NO_FATAL_FAILURE(click_tool_cell(TOOL_PANEL_COMMON, TOOL_NEWSHAPE));
    tool_current()->pathedit.operation = 2; // the rectangle template
}

// A real drag of the rectangle from (60, 40) to (180, 120), and the work it
// started settled.
void drag_rectangle(const ViewRecord* v)
{
    ASSERT_NO_FATAL_FAILURE(mouse_drag(v, {{60, 40}, {90, 60}, {150, 100}, {180, 120}}));
    ASSERT_TRUE(program_settle());
}

// A real key press with the pointer over the view away from the rectangle,
// and the work it started settled.
void key_over_view(const ViewRecord* v, const char* key)
{
    ASSERT_TRUE(pointer_to(screen_of(v, 200, 140), 80));
    ASSERT_TRUE(button(key));
    ASSERT_TRUE(program_settle());
}

// A new canvas as above with the rectangle dragged on it: the canvas, its
// view and what the view showed before the drag.
struct RectangleScene {
    Canvas* c = nullptr;
    ViewRecord* v = nullptr;
    u32 blank = 0;
};
void rectangle_dragged(RectangleScene* s)
{
    ASSERT_NO_FATAL_FAILURE(new_canvas_with_rectangle_tool(&s->c, &s->v, &s->blank));
    ASSERT_NO_FATAL_FAILURE(drag_rectangle(s->v));
    ASSERT_EQ(shape_layers(s->c).size(), 1u) << "the drag made no shape layer";
}

// The rectangle from (60, 40) to (180, 120) shows the fill inside (near
// its corners too) and the canvas outside.
void expect_rectangle_shown(const ViewRecord* v, u32 blank, const char* when)
{
    SCOPED_TRACE(when);
    const ScreenShot s = settled_view(v);
    for (auto [x, y] : {std::pair{120, 80}, {63, 43}, {177, 117}, {177, 43}})
        EXPECT_TRUE(near_colour(shown_at(s, v, x, y), k_fill))
            << x << ", " << y << ": " << std::hex << shown_at(s, v, x, y);
    for (auto [x, y] : {std::pair{56, 80}, {120, 36}, {184, 80}, {120, 124}})
        EXPECT_EQ(shown_at(s, v, x, y), blank) << x << ", " << y;
}

} // namespace

TEST_F(ProgramShapes, DraggedRectangleShowsItsFillUndoesAndSurvivesSaving)
{
    run([&] {
        RectangleScene scene;
        ASSERT_NO_FATAL_FAILURE(rectangle_dragged(&scene));
        auto& [c, v, blank] = scene;
        Layer* l = shape_layers(c)[0];
        EXPECT_EQ(layer_colour(l, 120, 80), 0xFF000000u | k_fill) << "the layer's pixels lack the fill";
        EXPECT_EQ(layer_colour(l, 30, 20) >> 24, 0u) << "the layer is painted outside the shape";
        ASSERT_NO_FATAL_FAILURE(expect_rectangle_shown(v, blank, "drawn"));

        // Ctrl+Z takes the layer and its shape away, on the screen too.
        ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key ctrl+z"));
        EXPECT_TRUE(shape_layers(c).empty()) << "Undo left the shape layer";
        EXPECT_EQ(shown_at(settled_view(v), v, 120, 80), blank) << "the view still shows the shape";

        // Drawn again, saved in the canvas format and in the other program's
        // format, and each file opened again shows it.
        ASSERT_NO_FATAL_FAILURE(drag_rectangle(v));
        ASSERT_EQ(shape_layers(c).size(), 1u);
        for (const wchar_t* name : {L"shape.nev2", L"shape.psd"}) {
            SCOPED_TRACE(testing::Message() << (wcsstr(name, L"psd") ? "psd" : "nev2"));
            ASSERT_NO_FATAL_FAILURE(saved_and_reopened(files.file(name), c, v));
            bool kept = false;
            for (Layer* k = c->layers.first; k; k = k->next) kept = kept || layer_colour(k, 120, 80) == (0xFF000000u | k_fill);
            EXPECT_TRUE(kept) << "no layer of the reopened canvas holds the fill";
            if (!wcsstr(name, L"psd")) {
                ASSERT_EQ(shape_layers(c).size(), 1u) << "the reopened canvas lost the shape layer";
                EXPECT_EQ(layer_colour(shape_layers(c)[0], 120, 80), 0xFF000000u | k_fill);
            }
            ASSERT_NO_FATAL_FAILURE(expect_rectangle_shown(v, blank, "reopened"));
        }
    });
    boxes.clear();
}

// Ctrl+Y after Ctrl+Z brings the shape layer back with its shape: in the
// layer's pixels and on the screen, as it was before the undo.
TEST_F(ProgramShapes, UndoneRectangleComesBackWithRedo)
{
    run([&] {
        RectangleScene scene;
        ASSERT_NO_FATAL_FAILURE(rectangle_dragged(&scene));
        auto& [c, v, blank] = scene;
        ASSERT_EQ(layer_colour(shape_layers(c)[0], 120, 80), 0xFF000000u | k_fill);

        ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key ctrl+z"));
        ASSERT_TRUE(shape_layers(c).empty());
        ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key ctrl+y"));
        ASSERT_EQ(shape_layers(c).size(), 1u) << "Redo did not bring the shape layer back";
        Layer* l = shape_layers(c)[0];
        auto* st = static_cast<VectorLayerState*>(l->vector_state);
        EXPECT_TRUE(st && st->shapes_first) << "the layer brought back has no shape";
        EXPECT_EQ(layer_colour(l, 120, 80), 0xFF000000u | k_fill) << "the layer brought back lacks the fill";
        ASSERT_NO_FATAL_FAILURE(expect_rectangle_shown(v, blank, "redone"));
    });
    boxes.clear();
}
