// The linework tools in the program as a user meets them: a new linework
// layer puts its tools in the tool panel, the Curve tool plots a path by
// real clicks on the view, and the Edit tool then selects and moves its
// points and the path with real clicks and drags, as the screen shows; the
// ink Pen's drag leaves a path that stays, through undo, redo and a file.
#include "app/tests/png_image.h"
#include "app/tests/program_ruler.h"
#include "app/tests/program_run.h"
#include "app/tests/program_tools.h"
#include "app/tests/program_view.h"
#include "toolkit/tests/screen_shot.h"

#include "app/canvasfile.h"
#include "app/commands.h"
#include "document/layer.h"
#include "document/session.h"
#include "document/tests/support/sessionread.h"
#include "document/vecmodel.h"
#include "toolkit/tests/xdo.h"
#include "toolkit/valuectl.h"
#include "tools/toolbox.h"
#include "tools/toolcurrent.h"
#include "tools/toolmodel.h"
#include "tools/tooltypes.h"
#include "ui/brushpage.h"
#include "ui/brushrules.h"
#include "ui/layerpanel.h"
#include "ui/toolpanel.h"
#include "ui/toolparam.h"
#include "vector/vector_layer.h"
#include "view/viewrecord.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr i32 k_width = 400, k_height = 300;
constexpr u32 k_new_linework_layer = 0x20108;

std::wstring g_save_path;

class ProgramLinework : public ProgramRun {
protected:
    ScratchDir files;
    void SetUp() override
    {
        ProgramRun::SetUp();
        g_save_path.clear();
        canvas_file_ui.choose_save = [](const wchar_t*, const wchar_t*, wchar_t* path) {
            if (g_save_path.empty()) return 0;
            wcscpy(path, g_save_path.c_str());
            return 1;
        };
    }
    void TearDown() override
    {
        canvas_file_ui = {};
        ProgramRun::TearDown();
    }
};

// A real click on the grid's cell of the tool type; the tool it made current.
u32 click_tool(u32 type)
{
    click_tool_cell(TOOL_PANEL_GRID, type);
    return tool_current() ? tool_current()->tool_type : 0;
}

struct PointSeen {
    u32 id;
    double x, y; // on the canvas
    bool selected;
    double handle_offset; // the outgoing handle's distance from the point
    bool curve_selected;  // the curve to the next point
};

// The committed points of the paths of the layer (the current one when
// none is named), read on the session thread.
std::vector<std::vector<PointSeen>> paths_of(Canvas* c, const Layer* layer = nullptr)
{
    std::vector<std::vector<PointSeen>> out;
    on_session_thread(c, [&](Canvas* c) {
        const Layer* l = layer ? layer : c->current_layer;
        const auto* st = l ? static_cast<const VectorLayerState*>(l->vector_state) : nullptr;
        for (const Path* p = st ? static_cast<const Path*>(st->paths_first) : nullptr; p; p = p->layer_next) {
            std::vector<PointSeen> points;
            for (const ControlPoint* cp = static_cast<const ControlPoint*>(p->ctlpts.first); cp; cp = cp->next)
                if (cp->id)
                    points.push_back({cp->id, cp->body.pos.x + p->header.origin_x, cp->body.pos.y + p->header.origin_y,
                                      cp->body.selected != 0,
                                      std::hypot(cp->body.handle_out.x - cp->body.pos.x,
                                                 cp->body.handle_out.y - cp->body.pos.y),
                                      cp->body.curve_selected != 0});
            out.push_back(points);
        }
    });
    return out;
}

// Dark pixels (the line) in a box of the view around a canvas point.
size_t ink_near(const ScreenShot& view, const ViewRecord* v, double x, double y, i32 reach = 3)
{
    double at[2];
    client_of(v, x, y, at);
    size_t n = 0;
    for (i32 dy = -reach; dy <= reach; dy++)
        for (i32 dx = -reach; dx <= reach; dx++) {
            const i32 px = (i32)std::floor(at[0]) + dx, py = (i32)std::floor(at[1]) + dy;
            if (px < 0 || py < 0 || px >= view.width || py >= view.height) continue;
            const u32 c = view.at(px, py);
            n += ((c >> 16 & 0xFF) + (c >> 8 & 0xFF) + (c & 0xFF)) < 3 * 0xC0;
        }
    return n;
}

// The view's pixels in a box around a canvas point.
std::vector<u32> pixels_near(const ScreenShot& view, const ViewRecord* v, double x, double y, i32 reach)
{
    double at[2];
    client_of(v, x, y, at);
    std::vector<u32> out;
    for (i32 dy = -reach; dy <= reach; dy++)
        for (i32 dx = -reach; dx <= reach; dx++) {
            const i32 px = (i32)std::floor(at[0]) + dx, py = (i32)std::floor(at[1]) + dy;
            out.push_back(px < 0 || py < 0 || px >= view.width || py >= view.height ? 0 : view.at(px, py));
        }
    return out;
}

// A real drag on the view from one canvas point to another in steps.
void drag_on(const ViewRecord* v, double x0, double y0, double x1, double y1)
{
    std::vector<std::pair<double, double>> path;
    for (int i = 0; i <= 6; i++) path.push_back({x0 + (x1 - x0) * i / 6, y0 + (y1 - y0) * i / 6});
    mouse_drag(v, path);
}

void click_on(const ViewRecord* v, double x, double y, const char* action = "click 1")
{
    ASSERT_TRUE(pointer_to(screen_of(v, x, y), 120));
    ASSERT_TRUE(button(action));
    session_flush();
    program_pump(150);
}

// The points the Curve tool is clicked at, on a 400 x 300 canvas.
constexpr double pts[4][2] = {{80, 200}, {160, 110}, {240, 220}, {320, 130}};

// A new linework layer, the Curve tool chosen in the tool panel, real clicks
// at the first three points and a double click at the last.
void plot_curve(Canvas* c, ViewRecord* v)
{
    command_run(k_new_linework_layer);
    ASSERT_TRUE(program_settle());
    ASSERT_EQ(c->current_layer->type, (u32)LAYER_TYPE_LIWK);
    ASSERT_EQ(click_tool(TOOL_INKCURV), (u32)TOOL_INKCURV);
    for (int i = 0; i < 3; i++) click_on(v, pts[i][0], pts[i][1]);
    click_on(v, pts[3][0], pts[3][1], "click --repeat 2 --delay 60 1");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_TRUE(program_settle());
    rest_pointer(v);
}

std::wstring white_canvas(ScratchDir& files) { return solid_png(files, L"white.png", 0xFFFFFFFFu, k_width, k_height); }

} // namespace

// A new linework layer puts the linework tools in the tool panel at once,
// and a normal layer made current again brings the pixel tools back.
TEST_F(ProgramLinework, NewLineworkLayerShowsTheLineworkTools)
{
    const std::wstring p = white_canvas(files);
    run(
        [&] {
            Canvas* c = app_current_canvas;
            ASSERT_NE(c, nullptr);
            ASSERT_GE(grid_index_of_type(TOOL_PENCIL), 0) << "the start shows the pixel tools";
            ASSERT_LT(grid_index_of_type(TOOL_INKCURV), 0);
            Layer* pixel_layer = c->current_layer;
            command_run(k_new_linework_layer);
            ASSERT_TRUE(program_settle());
            ASSERT_EQ(c->current_layer->type, (u32)LAYER_TYPE_LIWK);
            program_pump(100);
            for (u32 type : {TOOL_INKPEN, TOOL_INKERS, TOOL_PATHEDIT, TOOL_INKCURV, TOOL_INKLINE})
                EXPECT_GE(grid_index_of_type(type), 0) << "the linework layer's grid lacks tool type " << type;
            EXPECT_LT(grid_index_of_type(TOOL_PENCIL), 0) << "the pixel tools stayed in the grid";
            EXPECT_EQ(click_tool(TOOL_INKCURV), (u32)TOOL_INKCURV) << "a click on the Curve cell chose another tool";

            // The layer panel's click on the pixel layer's row: that layer
            // becomes current and its tools come back.
            u32 pixel_row = 0;
            bool found = false;
            for (u32 i = 0; i < layer_panel_row_count(); i++)
                if (layer_panel_row(i)->layer_id == pixel_layer->id) pixel_row = i, found = true;
            ASSERT_TRUE(found);
            RECT row{}, eye{}, name{};
            ASSERT_TRUE(layer_panel_row_rect(pixel_row, &row, &eye, &name));
            const POINT at{(name.left + name.right) / 2, (name.top + name.bottom) / 2};
            ASSERT_TRUE(pointer_to(at, 80));
            ASSERT_TRUE(button("click 1"));
            ASSERT_TRUE(program_settle());
            program_pump(100);
            ASSERT_EQ(c->current_layer, pixel_layer) << "the row's click did not make its layer current";
            EXPECT_GE(grid_index_of_type(TOOL_PENCIL), 0) << "the pixel layer's tools did not come back";
            EXPECT_LT(grid_index_of_type(TOOL_INKCURV), 0);
        },
        {p});
    boxes.clear();
}

// The Curve tool plots a path of the clicked points, a double click ending
// it; the Edit tool then marks a clicked point, selects points in a rubber
// band, moves a point by a Ctrl drag and the whole path by a Shift+Alt drag
// of a segment: the data and the screen show each.
TEST_F(ProgramLinework, EditToolSelectsAndMovesAPlottedPath)
{
    const std::wstring p = white_canvas(files);
    run_on_file(p, [&](Canvas* c, ViewRecord* v) {
        plot_curve(c, v);
        ASSERT_FALSE(HasFatalFailure());
        std::vector<std::vector<PointSeen>> paths = paths_of(c);
        ASSERT_EQ(paths.size(), 1u) << "the clicks made no single path";
        ASSERT_EQ(paths[0].size(), 4u) << "the path holds not the four clicked points";
        for (int i = 0; i < 4; i++) {
            EXPECT_NEAR(paths[0][i].x, pts[i][0], 1.5) << "point " << i;
            EXPECT_NEAR(paths[0][i].y, pts[i][1], 1.5) << "point " << i;
            EXPECT_FALSE(paths[0][i].selected);
        }
        ScreenShot plotted = settled_view(v);
        for (int i = 0; i < 4; i++) EXPECT_GT(ink_near(plotted, v, pts[i][0], pts[i][1]), 0u) << "point " << i;

        ASSERT_EQ(click_tool(TOOL_PATHEDIT), (u32)TOOL_PATHEDIT);
        rest_pointer(v);
        const ScreenShot before = settled_view(v);

        // A click on the second point marks it, on the screen too.
        click_on(v, pts[1][0], pts[1][1]);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(program_settle());
        rest_pointer(v);
        paths = paths_of(c);
        ASSERT_EQ(paths.size(), 1u);
        ASSERT_EQ(paths[0].size(), 4u);
        EXPECT_TRUE(paths[0][1].selected) << "the click on the point did not select it";
        EXPECT_FALSE(paths[0][0].selected || paths[0][2].selected || paths[0][3].selected);
        const ScreenShot marked = settled_view(v);
        EXPECT_NE(pixels_near(marked, v, pts[1][0], pts[1][1], 6), pixels_near(before, v, pts[1][0], pts[1][1], 6))
            << "the selected point shows no mark";

        // A rubber band round the third point selects it alone.
        drag_on(v, pts[2][0] - 25, pts[2][1] + 25, pts[2][0] + 25, pts[2][1] - 15);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(program_settle());
        paths = paths_of(c);
        ASSERT_EQ(paths[0].size(), 4u);
        EXPECT_TRUE(paths[0][2].selected) << "the rubber band did not select the point inside it";
        EXPECT_FALSE(paths[0][0].selected || paths[0][1].selected || paths[0][3].selected);

        // A Ctrl drag of the first point moves it (and only it).
        ASSERT_TRUE(button("keydown ctrl"));
        drag_on(v, pts[0][0], pts[0][1], pts[0][0] + 20, pts[0][1] + 30);
        ASSERT_TRUE(button("keyup ctrl"));
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(program_settle());
        paths = paths_of(c);
        ASSERT_EQ(paths[0].size(), 4u);
        EXPECT_NEAR(paths[0][0].x, pts[0][0] + 20, 1.5) << "the Ctrl drag did not move the point";
        EXPECT_NEAR(paths[0][0].y, pts[0][1] + 30, 1.5);
        for (int i = 1; i < 4; i++) {
            EXPECT_NEAR(paths[0][i].x, pts[i][0], 1.5) << "point " << i << " moved with the first";
            EXPECT_NEAR(paths[0][i].y, pts[i][1], 1.5);
        }
        rest_pointer(v);
        const ScreenShot moved_point = settled_view(v);
        EXPECT_GT(ink_near(moved_point, v, pts[0][0] + 20, pts[0][1] + 30), 0u) << "the view shows no line at the point's new place";
        EXPECT_EQ(ink_near(moved_point, v, pts[0][0], pts[0][1]), 0u) << "the view still shows the line at the old place";

        // A Shift+Alt drag of the middle of the second segment moves the
        // whole path.
        const double mx = (pts[1][0] + pts[2][0]) / 2, my = (pts[1][1] + pts[2][1]) / 2;
        ASSERT_TRUE(button("keydown shift"));
        ASSERT_TRUE(button("keydown alt"));
        drag_on(v, mx, my, mx + 30, my - 40);
        ASSERT_TRUE(button("keyup alt"));
        ASSERT_TRUE(button("keyup shift"));
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(program_settle());
        paths = paths_of(c);
        ASSERT_EQ(paths.size(), 1u);
        ASSERT_EQ(paths[0].size(), 4u);
        const double was[4][2] = {{pts[0][0] + 20, pts[0][1] + 30}, {pts[1][0], pts[1][1]}, {pts[2][0], pts[2][1]},
                                  {pts[3][0], pts[3][1]}};
        for (int i = 0; i < 4; i++) {
            EXPECT_NEAR(paths[0][i].x, was[i][0] + 30, 1.5) << "the path drag did not move point " << i;
            EXPECT_NEAR(paths[0][i].y, was[i][1] - 40, 1.5) << "the path drag did not move point " << i;
        }
        rest_pointer(v);
        const ScreenShot moved_path = settled_view(v);
        EXPECT_GT(ink_near(moved_path, v, was[2][0] + 30, was[2][1] - 40), 0u) << "the view shows no moved path";
        // The third point's old place is far from every moved segment.
        EXPECT_EQ(ink_near(moved_path, v, was[2][0], was[2][1]), 0u) << "the view still shows the path where it was";
    });
    boxes.clear();
}

// The Curve tool makes smooth points: the inner points of a plotted path get
// handles off them, so that its segments are curves and not a polyline.
TEST_F(ProgramLinework, CurveToolPlotsSmoothPoints)
{
    const std::wstring p = white_canvas(files);
    run_on_file(p, [&](Canvas* c, ViewRecord* v) {
        plot_curve(c, v);
        ASSERT_FALSE(HasFatalFailure());
        const std::vector<std::vector<PointSeen>> paths = paths_of(c);
        ASSERT_EQ(paths.size(), 1u);
        ASSERT_EQ(paths[0].size(), 4u);
        EXPECT_GT(paths[0][1].handle_offset, 1.0) << "the plotted path is straight at its second point";
        EXPECT_GT(paths[0][2].handle_offset, 1.0) << "the plotted path is straight at its third point";
    });
    boxes.clear();
}

namespace {

// The drag of the Pen: across the canvas, bowing down.
std::vector<std::pair<double, double>> pen_drag()
{
    std::vector<std::pair<double, double>> v;
    for (int i = 0; i <= 16; i++) {
        const double x = 80 + 15.0 * i, u = (x - 200) / 120;
        v.push_back({x, 150 + 60 * (1 - u * u)});
    }
    return v;
}

// How far a canvas point lies from the drag's polyline.
double off_drag(double x, double y)
{
    const auto d = pen_drag();
    double best = 1e300;
    for (size_t i = 0; i + 1 < d.size(); i++) {
        const double ax = d[i].first, ay = d[i].second, dx = d[i + 1].first - ax, dy = d[i + 1].second - ay;
        double t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy);
        t = t < 0 ? 0 : t > 1 ? 1 : t;
        best = std::fmin(best, std::hypot(ax + t * dx - x, ay + t * dy - y));
    }
    return best;
}

// Covered pixels of the layer (alpha above 0) at the drag's inner points.
int covered_along_drag(const Layer* l)
{
    const auto d = pen_drag();
    int n = 0;
    for (size_t i = 2; i + 2 < d.size(); i++)
        n += (layer_pixel(l, (i32)std::floor(d[i].first), (i32)std::floor(d[i].second)) >> 48) != 0;
    return n;
}

Layer* linework_layer(Canvas* c)
{
    for (Layer* l = c->layers.first; l; l = l->next)
        if (l->type == LAYER_TYPE_LIWK) return l;
    return nullptr;
}

} // namespace

// The ink Pen chosen in the tool panel and dragged over a new linework layer
// with the real pointer leaves one path along the drag, drawn in the layer
// and on the screen after the pen is lifted; Ctrl+Z takes it away, Ctrl+Y
// brings it back, and a saved canvas read again holds it.
TEST_F(ProgramLinework, PenStrokeBecomesAPathThatStays)
{
    const std::wstring p = white_canvas(files);
    run_on_file(p, [&](Canvas* c, ViewRecord* v) {
        command_run(k_new_linework_layer);
        ASSERT_TRUE(program_settle());
        Layer* ink = c->current_layer;
        ASSERT_EQ(ink->type, (u32)LAYER_TYPE_LIWK);
        ASSERT_EQ(click_tool(TOOL_INKPEN), (u32)TOOL_INKPEN);
        const ScreenShot before = settled_view(v);
        const auto drag = pen_drag();
        const double mid_x = drag[8].first, mid_y = drag[8].second;
        EXPECT_EQ(ink_near(before, v, mid_x, mid_y), 0u);

        mouse_drag(v, drag);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(program_settle());
        rest_pointer(v);
        std::vector<std::vector<PointSeen>> paths = paths_of(c);
        ASSERT_EQ(paths.size(), 1u) << "the Pen's drag left no single path";
        ASSERT_GE(paths[0].size(), 2u);
        EXPECT_LT(paths[0].size(), drag.size()) << "the path keeps every sample instead of fitting them";
        EXPECT_NEAR(paths[0].front().x, drag.front().first, 3.0);
        EXPECT_NEAR(paths[0].front().y, drag.front().second, 3.0);
        EXPECT_NEAR(paths[0].back().x, drag.back().first, 3.0);
        EXPECT_NEAR(paths[0].back().y, drag.back().second, 3.0);
        for (const PointSeen& pt : paths[0])
            EXPECT_LT(off_drag(pt.x, pt.y), 3.0) << "a point off the drag at " << pt.x << ", " << pt.y;
        const int drawn = covered_along_drag(ink);
        EXPECT_GE(drawn, 11) << "the layer does not show the stroke after the drag";
        const ScreenShot stroked = settled_view(v);
        EXPECT_GT(ink_near(stroked, v, mid_x, mid_y), 0u) << "the view shows no stroke after the drag";

        ASSERT_TRUE(button("key ctrl+z"));
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(paths_of(c).size(), 0u) << "Ctrl+Z left the path";
        EXPECT_EQ(covered_along_drag(ink), 0) << "Ctrl+Z left the stroke's pixels";
        EXPECT_EQ(ink_near(settled_view(v), v, mid_x, mid_y), 0u) << "the view still shows the undone stroke";

        ASSERT_TRUE(button("key ctrl+y"));
        ASSERT_TRUE(program_settle());
        paths = paths_of(c);
        ASSERT_EQ(paths.size(), 1u) << "Ctrl+Y did not bring the path back";
        EXPECT_EQ(covered_along_drag(ink), drawn);
        EXPECT_GT(ink_near(settled_view(v), v, mid_x, mid_y), 0u) << "the view does not show the redone stroke";

        // Saved and read again (the question to reopen it answered Yes).
        g_save_path = files.file(L"pen.nev2");
        ASSERT_EQ(canvas_save_as(c), CANVAS_FILE_DONE);
        const u32 saved_id = c->id;
        question_answer = IDYES;
        ASSERT_EQ(canvas_open_path(g_save_path.c_str()), CANVAS_FILE_DONE);
        ASSERT_TRUE(program_settle());
        Canvas* back = app_current_canvas;
        ASSERT_NE(back, nullptr);
        ASSERT_NE(back->id, saved_id) << "the file was not read again";
        Layer* read = linework_layer(back);
        ASSERT_NE(read, nullptr) << "the file lost the linework layer";
        const std::vector<std::vector<PointSeen>> again = paths_of(back, read);
        ASSERT_EQ(again.size(), 1u) << "the file lost the path";
        ASSERT_EQ(again[0].size(), paths[0].size());
        for (size_t i = 0; i < again[0].size(); i++) {
            EXPECT_NEAR(again[0][i].x, paths[0][i].x, 1e-6) << "point " << i;
            EXPECT_NEAR(again[0][i].y, paths[0][i].y, 1e-6) << "point " << i;
        }
        EXPECT_EQ(covered_along_drag(read), drawn) << "the read layer does not draw the path";
    });
    boxes.clear();
}

// The linework Eraser chosen in the tool panel and dragged with the real
// pointer across a Pen stroke cuts it in two: the layer holds two paths,
// one on either side of the drag, the screen shows the gap, and Ctrl+Z
// brings the whole stroke back.
TEST_F(ProgramLinework, EraserDragCutsAPenStrokeInTwo)
{
    const std::wstring p = white_canvas(files);
    run_on_file(p, [&](Canvas* c, ViewRecord* v) {
        command_run(k_new_linework_layer);
        ASSERT_TRUE(program_settle());
        Layer* ink = c->current_layer;
        ASSERT_EQ(ink->type, (u32)LAYER_TYPE_LIWK);
        ASSERT_EQ(click_tool(TOOL_INKPEN), (u32)TOOL_INKPEN);
        drag_on(v, 80, 150, 320, 150);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(program_settle());
        ASSERT_EQ(paths_of(c).size(), 1u) << "the Pen's drag left no single path";
        ASSERT_EQ(click_tool(TOOL_INKERS), (u32)TOOL_INKERS);
        rest_pointer(v);
        const ScreenShot whole = settled_view(v);
        ASSERT_GT(ink_near(whole, v, 200, 150), 0u);

        drag_on(v, 200, 120, 200, 180);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(program_settle());
        rest_pointer(v);
        const std::vector<std::vector<PointSeen>> cut = paths_of(c);
        ASSERT_EQ(cut.size(), 2u) << "the Eraser's drag did not cut the stroke in two";
        for (const auto& path : cut) {
            ASSERT_GE(path.size(), 2u);
            const bool left = path.front().x < 200;
            for (const PointSeen& pt : path) {
                EXPECT_EQ(pt.x < 200, left) << "a piece reaches across the erased drag";
                EXPECT_NEAR(pt.y, 150, 3.0);
            }
        }
        const ScreenShot gap = settled_view(v);
        EXPECT_EQ(ink_near(gap, v, 200, 150), 0u) << "the view still shows the erased part";
        EXPECT_GT(ink_near(gap, v, 120, 150), 0u) << "the view lost the stroke's left piece";
        EXPECT_GT(ink_near(gap, v, 280, 150), 0u) << "the view lost the stroke's right piece";

        ASSERT_TRUE(button("key ctrl+z"));
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(paths_of(c).size(), 1u) << "Ctrl+Z did not bring the whole stroke back";
        EXPECT_GT(ink_near(settled_view(v), v, 200, 150), 0u) << "the view does not show the stroke again";
    });
    boxes.clear();
}

// The Weight tool's right click on a Pen stroke samples the stroke's width
// into the tool: the option page's size slider shows the sampled size at
// once and the tool is marked for saving.
TEST_F(ProgramLinework, WeightToolsSampleShowsOnItsPage)
{
    const std::wstring p = white_canvas(files);
    run(
        [&] {
            Canvas* c = app_current_canvas;
            ASSERT_NE(c, nullptr);
            ViewRecord* v = c->views.first;
            ASSERT_NE(v, nullptr);
            command_run(k_new_linework_layer);
            ASSERT_TRUE(program_settle());
            ASSERT_EQ(c->current_layer->type, (u32)LAYER_TYPE_LIWK);
            ASSERT_EQ(click_tool(TOOL_INKPEN), (u32)TOOL_INKPEN);
            brush_size_set(tool_current(), 120); // 12 px
            drag_on(v, 80, 150, 320, 150);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_TRUE(program_settle());
            ASSERT_EQ(paths_of(c).size(), 1u) << "the Pen's drag left no single path";

            ASSERT_EQ(click_tool(TOOL_INKCHG), (u32)TOOL_INKCHG);
            ToolRecord* weight = tool_current();
            // Whole pixels on the slider, so that 12 px is inside its range.
            weight->brush.curszscl = 1;
            brush_page_refresh();
            brush_size_set(weight, 30);
            HWND slider = tool_param_control(BRUSH_ID_CUR_SIZE);
            ASSERT_NE(slider, nullptr);
            ASSERT_EQ(slider_get_value(slider), brush_size_slider_value(weight->brush.curszscl, 30));
            weight->modified = 0;

            ASSERT_TRUE(pointer_to(screen_of(v, 200, 151), 80));
            program_pump(200);
            ASSERT_TRUE(button("click 3"));
            session_flush();
            ASSERT_TRUE(program_settle());
            program_pump(150);
            ASSERT_NE(weight->brush.cursize, 30u) << "the right click sampled nothing";
            EXPECT_EQ(slider_get_value(slider), brush_size_slider_value(weight->brush.curszscl, weight->brush.cursize))
                << "the size slider still shows the size before the sample";
            EXPECT_EQ(weight->modified, 1) << "the sampled parameters are not saved";
        },
        {p});
    boxes.clear();
}

namespace {

// A real key press with the pointer over the view away from the plotted
// path, and the work it started settled.
void key_on_view(const ViewRecord* v, const char* key)
{
    ASSERT_TRUE(pointer_to(screen_of(v, 200, 40), 80));
    ASSERT_TRUE(button(key));
    ASSERT_TRUE(program_settle());
}

void expect_plotted(const std::vector<std::vector<PointSeen>>& paths, const char* what)
{
    ASSERT_EQ(paths.size(), 1u) << what;
    ASSERT_EQ(paths[0].size(), 4u) << what;
    for (int i = 0; i < 4; i++) {
        EXPECT_NEAR(paths[0][i].x, pts[i][0], 1.5) << what << ", point " << i;
        EXPECT_NEAR(paths[0][i].y, pts[i][1], 1.5) << what << ", point " << i;
    }
}

} // namespace

// With the Edit tool on a linework layer, Ctrl+A selects every control
// point; Ctrl+C and Ctrl+V then put a copy of the path on a new linework
// layer and leave the source as it was; Ctrl+X takes the selected path out
// of its layer into the copy buffer (Ctrl+V brings it on another layer),
// and undo gives the cut layer its path back.
TEST_F(ProgramLinework, SelectAllCopyCutAndPasteOfAPathWithTheEditTool)
{
    const std::wstring p = white_canvas(files);
    run_on_file(p, [&](Canvas* c, ViewRecord* v) {
        plot_curve(c, v);
        ASSERT_FALSE(HasFatalFailure());
        Layer* source = c->current_layer;
        ASSERT_EQ(click_tool(TOOL_PATHEDIT), (u32)TOOL_PATHEDIT);
        ASSERT_NO_FATAL_FAILURE(key_on_view(v, "key ctrl+a"));
        std::vector<std::vector<PointSeen>> paths = paths_of(c);
        ASSERT_NO_FATAL_FAILURE(expect_plotted(paths, "after Select All"));
        for (int i = 0; i < 4; i++) EXPECT_TRUE(paths[0][i].selected) << "Select All left point " << i << " out";
        EXPECT_EQ(c->current_layer, source) << "Select All changed the layer";
        EXPECT_FALSE(c->selection_has_content) << "Select All selected the canvas instead of the points";

        ASSERT_NO_FATAL_FAILURE(key_on_view(v, "key ctrl+c"));
        ASSERT_NO_FATAL_FAILURE(key_on_view(v, "key ctrl+v"));
        Layer* copy = c->current_layer;
        ASSERT_NE(copy, source) << "the paste made no layer: the copy took nothing";
        ASSERT_EQ(copy->type, (u32)LAYER_TYPE_LIWK);
        ASSERT_NO_FATAL_FAILURE(expect_plotted(paths_of(c), "the pasted copy"));
        ASSERT_NO_FATAL_FAILURE(expect_plotted(paths_of(c, source), "the source after the copy"));
        ScreenShot shown = settled_view(v);
        for (int i = 0; i < 4; i++) EXPECT_GT(ink_near(shown, v, pts[i][0], pts[i][1]), 0u) << "point " << i;

        // The pasted path came with its points selected: Ctrl+X cuts it.
        ASSERT_NO_FATAL_FAILURE(key_on_view(v, "key ctrl+x"));
        EXPECT_EQ(c->current_layer, copy);
        EXPECT_TRUE(paths_of(c, copy).empty()) << "the cut left the path on its layer";
        ASSERT_NO_FATAL_FAILURE(expect_plotted(paths_of(c, source), "the source after the cut"));
        ASSERT_NO_FATAL_FAILURE(key_on_view(v, "key ctrl+v"));
        ASSERT_NE(c->current_layer, copy) << "the cut put nothing in the copy buffer";
        ASSERT_NO_FATAL_FAILURE(expect_plotted(paths_of(c), "the paste of the cut"));

        ASSERT_NO_FATAL_FAILURE(key_on_view(v, "key ctrl+z")); // the paste
        ASSERT_EQ(c->current_layer, copy);
        ASSERT_NO_FATAL_FAILURE(key_on_view(v, "key ctrl+z")); // the cut
        ASSERT_NO_FATAL_FAILURE(expect_plotted(paths_of(c, copy), "the cut layer after undo"));
    });
    boxes.clear();
}

// Layer > Reverse Layer Horizontal mirrors the linework layer's path (its
// points, not just the pixels it drew), which the view shows, and undo
// brings it back.
TEST_F(ProgramLinework, ReverseLayerHorizontalMirrorsThePath)
{
    const std::wstring p = white_canvas(files);
    run_on_file(p, [&](Canvas* c, ViewRecord* v) {
        plot_curve(c, v);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_NO_FATAL_FAILURE(expect_plotted(paths_of(c), "the plotted path"));
        ASSERT_TRUE(choose_from_menu(L"FuncCat_Layer", 0x20119)) << "Reverse Layer Horizontal was not chosen";
        ASSERT_TRUE(program_settle());
        std::vector<std::vector<PointSeen>> paths = paths_of(c);
        ASSERT_EQ(paths.size(), 1u);
        ASSERT_EQ(paths[0].size(), 4u);
        // Mirrored about one vertical line: x + x' is the same for every
        // point, y stays.
        const double twice_axis = paths[0][0].x + pts[0][0];
        for (int i = 0; i < 4; i++) {
            EXPECT_NEAR(paths[0][i].x + pts[i][0], twice_axis, 1.5) << "point " << i << " is not mirrored";
            EXPECT_NEAR(paths[0][i].y, pts[i][1], 1.5) << "point " << i;
        }
        EXPECT_GT(std::fabs(paths[0][0].x - pts[0][0]), 20.0) << "the path did not turn with the layer";
        rest_pointer(v);
        const ScreenShot shown = settled_view(v);
        for (int i = 0; i < 4; i++)
            EXPECT_GT(ink_near(shown, v, paths[0][i].x, paths[0][i].y), 0u) << "no line at mirrored point " << i;
        ASSERT_NO_FATAL_FAILURE(key_on_view(v, "key ctrl+z"));
        ASSERT_NO_FATAL_FAILURE(expect_plotted(paths_of(c), "the path after undo"));
    });
    boxes.clear();
}

namespace {

// The points turned a quarter clockwise on screen (y down) about some
// centre: every step from point 0 to point i, (dx, dy), became (-dy, dx);
// the handles keep their lengths.
void expect_turned_clockwise(const std::vector<std::vector<PointSeen>>& got,
                             const std::vector<std::vector<PointSeen>>& from, const char* what)
{
    ASSERT_EQ(got.size(), 1u) << what;
    ASSERT_EQ(got[0].size(), from[0].size()) << what;
    for (size_t i = 1; i < got[0].size(); i++) {
        const double dx = from[0][i].x - from[0][0].x, dy = from[0][i].y - from[0][0].y;
        EXPECT_NEAR(got[0][i].x - got[0][0].x, -dy, 1e-6) << what << ", point " << i;
        EXPECT_NEAR(got[0][i].y - got[0][0].y, dx, 1e-6) << what << ", point " << i;
    }
    for (size_t i = 0; i < got[0].size(); i++)
        EXPECT_NEAR(got[0][i].handle_offset, from[0][i].handle_offset, 1e-6) << what << ", handle of point " << i;
}

void expect_same(const std::vector<std::vector<PointSeen>>& got, const std::vector<std::vector<PointSeen>>& want,
                 const char* what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t p = 0; p < got.size(); p++) {
        ASSERT_EQ(got[p].size(), want[p].size()) << what;
        for (size_t i = 0; i < got[p].size(); i++) {
            EXPECT_NEAR(got[p][i].x, want[p][i].x, 1e-6) << what << ", point " << i;
            EXPECT_NEAR(got[p][i].y, want[p][i].y, 1e-6) << what << ", point " << i;
            EXPECT_NEAR(got[p][i].handle_offset, want[p][i].handle_offset, 1e-6) << what << ", handle " << i;
        }
    }
}

} // namespace

// Layer > Rotate Layer 90deg. CW with every point selected turns the path
// (points and handles); Ctrl+Z and Ctrl+Y take it back and forth to the
// same places, the view draws the line where the points went, and a saved
// canvas read again holds the turned path. Canvas > Rotate Canvas 90deg. CW
// then turns it once more, onto the new size.
TEST_F(ProgramLinework, RotateLayerTurnsThePathThroughUndoRedoAndTheFile)
{
    const std::wstring p = white_canvas(files);
    run_on_file(p, [&](Canvas* c, ViewRecord* v) {
        plot_curve(c, v);
        ASSERT_FALSE(HasFatalFailure());
        Layer* l = c->current_layer;
        ASSERT_EQ(click_tool(TOOL_PATHEDIT), (u32)TOOL_PATHEDIT);
        ASSERT_NO_FATAL_FAILURE(key_on_view(v, "key ctrl+a"));
        const std::vector<std::vector<PointSeen>> plotted = paths_of(c);
        ASSERT_NO_FATAL_FAILURE(expect_plotted(plotted, "the plotted path"));

        ASSERT_TRUE(choose_from_menu(L"FuncCat_Layer", 0x2011C)) << "Rotate Layer 90deg. CW was not chosen";
        ASSERT_TRUE(program_settle());
        const std::vector<std::vector<PointSeen>> turned = paths_of(c, l);
        ASSERT_NO_FATAL_FAILURE(expect_turned_clockwise(turned, plotted, "after the turn"));

        ASSERT_NO_FATAL_FAILURE(key_on_view(v, "key ctrl+z"));
        ASSERT_NO_FATAL_FAILURE(expect_same(paths_of(c, l), plotted, "after Ctrl+Z"));
        ASSERT_NO_FATAL_FAILURE(key_on_view(v, "key ctrl+y"));
        ASSERT_NO_FATAL_FAILURE(expect_same(paths_of(c, l), turned, "after Ctrl+Y"));
        rest_pointer(v);
        const ScreenShot shown = settled_view(v);
        for (size_t i = 0; i < turned[0].size(); i++)
            EXPECT_GT(ink_near(shown, v, turned[0][i].x, turned[0][i].y), 0u) << "no line at turned point " << i;

        g_save_path = files.file(L"turned.nev2");
        ASSERT_EQ(canvas_save_as(c), CANVAS_FILE_DONE);
        const u32 saved_id = c->id;
        question_answer = IDYES;
        ASSERT_EQ(canvas_open_path(g_save_path.c_str()), CANVAS_FILE_DONE);
        ASSERT_TRUE(program_settle());
        Canvas* back = app_current_canvas;
        ASSERT_NE(back, nullptr);
        ASSERT_NE(back->id, saved_id) << "the file was not read again";
        Layer* read = linework_layer(back);
        ASSERT_NE(read, nullptr) << "the file lost the linework layer";
        ASSERT_NO_FATAL_FAILURE(expect_same(paths_of(back, read), turned, "the file read again"));

        command_run(ui_text_id(L"Canvas_Rot90CW"));
        ASSERT_TRUE(program_settle());
        ASSERT_EQ(back->width, k_height);
        ASSERT_EQ(back->height, k_width);
        const std::vector<std::vector<PointSeen>> twice = paths_of(back, read);
        ASSERT_NO_FATAL_FAILURE(expect_turned_clockwise(twice, turned, "after the canvas turn"));
        // The canvas turns about its own centre: the point (x, y) of the old
        // canvas goes to (old height - y, x).
        for (size_t i = 0; i < twice[0].size(); i++) {
            EXPECT_NEAR(twice[0][i].x, k_height - turned[0][i].y, 1e-6) << "canvas turn, point " << i;
            EXPECT_NEAR(twice[0][i].y, turned[0][i].x, 1e-6) << "canvas turn, point " << i;
        }
    });
    boxes.clear();
}

// Two paths on the layer, a point of the first one clicked with the Edit
// tool and Ctrl+X pressed with the pointer over the second path's point:
// the first path leaves, the second stays where it was and a Ctrl drag of
// its point then moves it; Ctrl+Z twice brings back both as they were, and
// Ctrl+Y twice the cut and the move again.
TEST_F(ProgramLinework, AfterACutTheKeptPathIsEditedAndBothStepsUndoAndRedo)
{
    const std::wstring p = white_canvas(files);
    run_on_file(p, [&](Canvas* c, ViewRecord* v) {
        plot_curve(c, v);
        ASSERT_FALSE(HasFatalFailure());
        Layer* l = c->current_layer;
        const double q[3][2] = {{60, 40}, {200, 60}, {340, 40}};
        for (int i = 0; i < 2; i++) click_on(v, q[i][0], q[i][1]);
        click_on(v, q[2][0], q[2][1], "click --repeat 2 --delay 60 1");
        ASSERT_TRUE(program_settle());
        rest_pointer(v);
        const std::vector<std::vector<PointSeen>> both = paths_of(c, l);
        ASSERT_EQ(both.size(), 2u) << "the second path was not plotted apart";
        ASSERT_EQ(click_tool(TOOL_PATHEDIT), (u32)TOOL_PATHEDIT);
        click_on(v, pts[1][0], pts[1][1]);
        ASSERT_TRUE(program_settle());
        ASSERT_TRUE(pointer_to(screen_of(v, q[1][0], q[1][1]), 80));
        program_pump(150);
        ASSERT_TRUE(button("key ctrl+x"));
        ASSERT_TRUE(program_settle());
        std::vector<std::vector<PointSeen>> kept = paths_of(c, l);
        ASSERT_EQ(kept.size(), 1u) << "the cut did not take the first path alone";
        ASSERT_EQ(kept[0].size(), 3u);
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(kept[0][i].x, q[i][0], 1.5) << "kept point " << i;
            EXPECT_NEAR(kept[0][i].y, q[i][1], 1.5) << "kept point " << i;
        }

        ASSERT_TRUE(button("keydown ctrl"));
        drag_on(v, q[1][0], q[1][1], q[1][0] + 10, q[1][1] + 40);
        ASSERT_TRUE(button("keyup ctrl"));
        ASSERT_TRUE(program_settle());
        const std::vector<std::vector<PointSeen>> moved = paths_of(c, l);
        ASSERT_EQ(moved.size(), 1u);
        ASSERT_EQ(moved[0].size(), 3u);
        EXPECT_NEAR(moved[0][1].x, q[1][0] + 10, 1.5) << "the kept path's point did not move";
        EXPECT_NEAR(moved[0][1].y, q[1][1] + 40, 1.5);

        ASSERT_NO_FATAL_FAILURE(key_on_view(v, "key ctrl+z"));
        ASSERT_NO_FATAL_FAILURE(key_on_view(v, "key ctrl+z"));
        std::vector<std::vector<PointSeen>> back = paths_of(c, l);
        ASSERT_EQ(back.size(), 2u) << "Ctrl+Z twice did not bring the cut path back";
        for (size_t k = 0; k < 2; k++) {
            ASSERT_EQ(back[k].size(), both[k].size());
            for (size_t i = 0; i < back[k].size(); i++) {
                EXPECT_NEAR(back[k][i].x, both[k][i].x, 1e-6) << "path " << k << " point " << i;
                EXPECT_NEAR(back[k][i].y, both[k][i].y, 1e-6) << "path " << k << " point " << i;
            }
        }
        ASSERT_NO_FATAL_FAILURE(key_on_view(v, "key ctrl+y"));
        ASSERT_NO_FATAL_FAILURE(key_on_view(v, "key ctrl+y"));
        const std::vector<std::vector<PointSeen>> again = paths_of(c, l);
        ASSERT_EQ(again.size(), 1u) << "Ctrl+Y did not cut again";
        ASSERT_EQ(again[0].size(), 3u);
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(again[0][i].x, moved[0][i].x, 1e-6) << "redone point " << i;
            EXPECT_NEAR(again[0][i].y, moved[0][i].y, 1e-6) << "redone point " << i;
        }
        rest_pointer(v);
        const ScreenShot shown = settled_view(v);
        EXPECT_GT(ink_near(shown, v, moved[0][1].x, moved[0][1].y), 0u) << "the view does not show the kept path";
        EXPECT_EQ(ink_near(shown, v, pts[1][0], pts[1][1]), 0u) << "the view still shows the cut path";
    });
    boxes.clear();
}

// Selection > Deselect All CPs after Ctrl+A with the Edit tool: every point
// of the path is deselected, and the path stays where it was.
TEST_F(ProgramLinework, DeselectAllCpsFromTheMenuUndoesSelectAll)
{
    const std::wstring p = white_canvas(files);
    run_on_file(p, [&](Canvas* c, ViewRecord* v) {
        plot_curve(c, v);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(click_tool(TOOL_PATHEDIT), (u32)TOOL_PATHEDIT);
        ASSERT_NO_FATAL_FAILURE(key_on_view(v, "key ctrl+a"));
        std::vector<std::vector<PointSeen>> paths = paths_of(c);
        ASSERT_NO_FATAL_FAILURE(expect_plotted(paths, "after Select All"));
        for (int i = 0; i < 4; i++) ASSERT_TRUE(paths[0][i].selected) << "Select All left point " << i << " out";
        ASSERT_TRUE(choose_from_menu(L"FuncCat_Selection", 0x20156)) << "Deselect All CPs was not chosen";
        ASSERT_TRUE(program_settle());
        paths = paths_of(c);
        ASSERT_NO_FATAL_FAILURE(expect_plotted(paths, "after Deselect All CPs"));
        for (int i = 0; i < 4; i++) EXPECT_FALSE(paths[0][i].selected) << "point " << i << " is still selected";
    });
    boxes.clear();
}

// The nudge keys (Alt with an arrow, ten pixels with Shift too) move the
// selected point of a linework path, not the layer: the other points stay,
// the view shows the line at the point's new place, and the presses on the
// same point undo as one step.
TEST_F(ProgramLinework, NudgeKeysMoveTheSelectedPointAsOneStep)
{
    const std::wstring p = white_canvas(files);
    run_on_file(p, [&](Canvas* c, ViewRecord* v) {
        plot_curve(c, v);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(click_tool(TOOL_PATHEDIT), (u32)TOOL_PATHEDIT);
        click_on(v, pts[1][0], pts[1][1]);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(program_settle());
        std::vector<std::vector<PointSeen>> paths = paths_of(c);
        ASSERT_NO_FATAL_FAILURE(expect_plotted(paths, "before the nudges"));
        ASSERT_TRUE(paths[0][1].selected) << "the click did not select the point";
        const std::vector<std::vector<PointSeen>> plotted = paths;

        for (int i = 0; i < 6; i++) ASSERT_NO_FATAL_FAILURE(key_on_view(v, "key alt+Right"));
        ASSERT_NO_FATAL_FAILURE(key_on_view(v, "key alt+shift+Down"));
        paths = paths_of(c);
        ASSERT_EQ(paths.size(), 1u);
        ASSERT_EQ(paths[0].size(), 4u);
        EXPECT_NEAR(paths[0][1].x, plotted[0][1].x + 6, 1e-9) << "the Alt+Right presses did not move the point";
        EXPECT_NEAR(paths[0][1].y, plotted[0][1].y + 10, 1e-9) << "Alt+Shift+Down did not move it ten pixels";
        for (int i : {0, 2, 3}) {
            EXPECT_NEAR(paths[0][i].x, plotted[0][i].x, 1e-9) << "point " << i << " moved with the selected one";
            EXPECT_NEAR(paths[0][i].y, plotted[0][i].y, 1e-9) << "point " << i;
        }
        EXPECT_EQ(c->current_layer->offset_x, 0);
        EXPECT_EQ(c->current_layer->offset_y, 0);
        rest_pointer(v);
        const ScreenShot moved = settled_view(v);
        EXPECT_GT(ink_near(moved, v, plotted[0][1].x + 6, plotted[0][1].y + 10), 0u)
            << "the view shows no line at the point's new place";

        // One undo takes every press back.
        ASSERT_NO_FATAL_FAILURE(key_on_view(v, "key ctrl+z"));
        paths = paths_of(c);
        ASSERT_NO_FATAL_FAILURE(expect_plotted(paths, "after one undo"));
        for (int i = 0; i < 4; i++) {
            EXPECT_NEAR(paths[0][i].x, plotted[0][i].x, 1e-9) << "point " << i << " after one undo";
            EXPECT_NEAR(paths[0][i].y, plotted[0][i].y, 1e-9) << "point " << i << " after one undo";
        }
        // Redo brings all of them again.
        ASSERT_NO_FATAL_FAILURE(key_on_view(v, "key ctrl+y"));
        paths = paths_of(c);
        ASSERT_EQ(paths.size(), 1u);
        ASSERT_EQ(paths[0].size(), 4u);
        EXPECT_NEAR(paths[0][1].x, plotted[0][1].x + 6, 1e-9) << "after redo";
        EXPECT_NEAR(paths[0][1].y, plotted[0][1].y + 10, 1e-9) << "after redo";
    });
    boxes.clear();
}

// Copy and Cut with a rectangle selection over the left part of a stroke
// take that part: the pasted layer holds the stroke's start and nothing
// right of the selection; Copy leaves the layer as it was, Cut leaves only
// the part right of the selection in it, and undo brings the whole stroke
// back.
TEST_F(ProgramLinework, CopyAndCutWithASelectionTakeThePartOfTheStrokeOnIt)
{
    const std::wstring p = white_canvas(files);
    run_on_file(p, [&](Canvas* c, ViewRecord* v) {
        plot_curve(c, v);
        ASSERT_FALSE(HasFatalFailure());
        Layer* source = c->current_layer;
        constexpr double edge = 200; // the selection's right edge
        auto select_left = [&] {
            ASSERT_NO_FATAL_FAILURE(key_on_view(v, "key m"));
            ASSERT_TRUE(program_pump_until([] { return tool_current()->tool_type == (u32)TOOL_MARQUEE; }, 3000));
            drag_on(v, 40, 60, edge, 280);
            ASSERT_TRUE(program_settle());
            ASSERT_TRUE(c->selection_has_content) << "the marquee drag selected nothing";
        };
        // Every point of the layer's paths lies in [lo, hi] across, and
        // some point is near (x, y).
        auto expect_part = [&](Layer* l, double lo, double hi, double x, double y, const char* what) {
            const std::vector<std::vector<PointSeen>> paths = paths_of(c, l);
            ASSERT_FALSE(paths.empty()) << what << ": no path";
            bool close_by = false;
            for (const auto& path : paths)
                for (const PointSeen& q : path) {
                    EXPECT_GE(q.x, lo) << what;
                    EXPECT_LE(q.x, hi) << what;
                    close_by |= std::hypot(q.x - x, q.y - y) < 3;
                }
            EXPECT_TRUE(close_by) << what << ": nothing near (" << x << ", " << y << ")";
        };
        ASSERT_NO_FATAL_FAILURE(select_left());

        ASSERT_NO_FATAL_FAILURE(key_on_view(v, "key ctrl+c"));
        ASSERT_NO_FATAL_FAILURE(expect_plotted(paths_of(c, source), "the source after the copy"));
        ASSERT_NO_FATAL_FAILURE(key_on_view(v, "key ctrl+v"));
        Layer* copy = c->current_layer;
        ASSERT_NE(copy, source) << "the paste made no layer: the copy took nothing";
        ASSERT_EQ(copy->type, (u32)LAYER_TYPE_LIWK);
        ASSERT_NO_FATAL_FAILURE(expect_part(copy, 40 - 1.5, edge + 1.5, pts[0][0], pts[0][1], "the pasted copy"));
        rest_pointer(v);
        ScreenShot shown = settled_view(v);
        EXPECT_GT(ink_near(shown, v, pts[0][0], pts[0][1]), 0u) << "no line at the stroke's start";

        ASSERT_NO_FATAL_FAILURE(key_on_view(v, "key ctrl+z")); // the paste
        ASSERT_EQ(c->current_layer, source);
        if (!c->selection_has_content) {
            ASSERT_NO_FATAL_FAILURE(select_left());
        }
        ASSERT_NO_FATAL_FAILURE(key_on_view(v, "key ctrl+x"));
        ASSERT_NO_FATAL_FAILURE(expect_part(source, edge - 1.5, 400, pts[3][0], pts[3][1], "the source after the cut"));
        rest_pointer(v);
        shown = settled_view(v);
        EXPECT_EQ(ink_near(shown, v, pts[0][0], pts[0][1]), 0u) << "the cut left the line at the stroke's start";
        EXPECT_GT(ink_near(shown, v, pts[3][0], pts[3][1]), 0u) << "the cut took the stroke's end";
        ASSERT_NO_FATAL_FAILURE(key_on_view(v, "key ctrl+v"));
        ASSERT_NE(c->current_layer, source) << "the cut put nothing in the copy buffer";
        ASSERT_NO_FATAL_FAILURE(expect_part(c->current_layer, 40 - 1.5, edge + 1.5, pts[0][0], pts[0][1], "the paste of the cut"));

        ASSERT_NO_FATAL_FAILURE(key_on_view(v, "key ctrl+z")); // the paste
        ASSERT_NO_FATAL_FAILURE(key_on_view(v, "key ctrl+z")); // the cut
        ASSERT_NO_FATAL_FAILURE(expect_plotted(paths_of(c, source), "the source after undoing the cut"));
    });
    boxes.clear();
}

namespace {

constexpr u32 k_select_cps_in_selection = 0x20154, k_select_strokes_with_selection = 0x20155;

// A pixel selection dragged with the Marquee tool (its key M) on the
// start's pixel layer, between two canvas points.
void marquee(Canvas* c, const ViewRecord* v, double x0, double y0, double x1, double y1)
{
    ASSERT_NO_FATAL_FAILURE(key_on_view(v, "key m"));
    ASSERT_TRUE(program_pump_until([] { return tool_current()->tool_type == (u32)TOOL_MARQUEE; }, 3000))
        << "the key M did not choose the Marquee tool";
    drag_on(v, x0, y0, x1, y1);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_TRUE(program_settle());
    ASSERT_TRUE(c->selection_has_content) << "the marquee drag made no selection";
}

void choose_selection_item(u32 command, const char* what)
{
    ASSERT_TRUE(choose_from_menu(L"FuncCat_Selection", command)) << what << " was not chosen";
    ASSERT_TRUE(program_settle());
}

} // namespace

// Selection > Select CPs in Selection with a marquee round the second and
// third points: those two are selected, the others not, no curve; the pixel
// selection is gone, and Ctrl+Z brings it back with the points unselected.
TEST_F(ProgramLinework, SelectCpsInSelectionSelectsTheCoveredPointsInOneStep)
{
    const std::wstring p = white_canvas(files);
    run_on_file(p, [&](Canvas* c, ViewRecord* v) {
        marquee(c, v, 130, 90, 260, 240);
        ASSERT_FALSE(HasFatalFailure());
        plot_curve(c, v);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(c->selection_has_content) << "plotting took the pixel selection away";
        std::vector<std::vector<PointSeen>> paths = paths_of(c);
        ASSERT_NO_FATAL_FAILURE(expect_plotted(paths, "after plotting"));

        ASSERT_NO_FATAL_FAILURE(choose_selection_item(k_select_cps_in_selection, "Select CPs in Selection"));
        paths = paths_of(c);
        ASSERT_NO_FATAL_FAILURE(expect_plotted(paths, "after Select CPs in Selection"));
        const bool inside[4] = {false, true, true, false};
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(paths[0][i].selected, inside[i]) << "point " << i;
            EXPECT_FALSE(paths[0][i].curve_selected) << "point " << i << "'s curve";
        }
        EXPECT_FALSE(c->selection_has_content) << "the pixel selection stayed";

        ASSERT_NO_FATAL_FAILURE(key_on_view(v, "key ctrl+z"));
        paths = paths_of(c);
        ASSERT_NO_FATAL_FAILURE(expect_plotted(paths, "after the undo"));
        for (int i = 0; i < 4; i++) EXPECT_FALSE(paths[0][i].selected) << "the undo left point " << i << " selected";
        EXPECT_TRUE(c->selection_has_content) << "the undo did not bring the pixel selection back";
        ASSERT_NO_FATAL_FAILURE(expect_plotted(paths_of(c), "the path after the undo"));
    });
    boxes.clear();
}

// A band of selection across the last curve of the plotted path and past a
// second, short path: Select CPs in Selection selects no point but still
// takes the selection (undone); Select Strokes with Selection then selects
// every curve of the crossed path and nothing of the other.
TEST_F(ProgramLinework, SelectStrokesWithSelectionSelectsTheCurvesOfTheCrossedPath)
{
    const std::wstring p = white_canvas(files);
    run_on_file(p, [&](Canvas* c, ViewRecord* v) {
        marquee(c, v, 270, 5, 290, 295);
        ASSERT_FALSE(HasFatalFailure());
        plot_curve(c, v);
        ASSERT_FALSE(HasFatalFailure());
        const double other[3][2] = {{30, 50}, {70, 30}, {110, 50}};
        for (int i = 0; i < 2; i++) click_on(v, other[i][0], other[i][1]);
        click_on(v, other[2][0], other[2][1], "click --repeat 2 --delay 60 1");
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(program_settle());
        rest_pointer(v);
        std::vector<std::vector<PointSeen>> paths = paths_of(c);
        ASSERT_EQ(paths.size(), 2u) << "the clicks made not two paths";
        ASSERT_EQ(paths[1].size(), 3u);
        ASSERT_TRUE(c->selection_has_content);

        // No point lies in the band.
        ASSERT_NO_FATAL_FAILURE(choose_selection_item(k_select_cps_in_selection, "Select CPs in Selection"));
        paths = paths_of(c);
        ASSERT_EQ(paths.size(), 2u);
        for (const auto& path : paths)
            for (const PointSeen& s : path) EXPECT_FALSE(s.selected || s.curve_selected) << "point " << s.id;
        EXPECT_FALSE(c->selection_has_content) << "a selection over no point stayed";
        ASSERT_NO_FATAL_FAILURE(key_on_view(v, "key ctrl+z"));
        ASSERT_TRUE(c->selection_has_content) << "the undo did not bring the pixel selection back";

        ASSERT_NO_FATAL_FAILURE(choose_selection_item(k_select_strokes_with_selection, "Select Strokes with Selection"));
        paths = paths_of(c);
        ASSERT_EQ(paths.size(), 2u);
        ASSERT_EQ(paths[0].size(), 4u);
        // The open path's last point starts no curve.
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(paths[0][i].curve_selected, i < 3) << "the crossed path's point " << i;
            EXPECT_FALSE(paths[0][i].selected) << "the crossed path's point " << i;
        }
        for (const PointSeen& s : paths[1]) EXPECT_FALSE(s.selected || s.curve_selected) << "the other path's point " << s.id;
        EXPECT_FALSE(c->selection_has_content) << "the pixel selection stayed";

        ASSERT_NO_FATAL_FAILURE(key_on_view(v, "key ctrl+z"));
        paths = paths_of(c);
        ASSERT_EQ(paths.size(), 2u);
        for (const PointSeen& s : paths[0]) EXPECT_FALSE(s.curve_selected) << "the undo left point " << s.id << "'s curve";
        EXPECT_TRUE(c->selection_has_content) << "the undo did not bring the pixel selection back";
    });
    boxes.clear();
}
