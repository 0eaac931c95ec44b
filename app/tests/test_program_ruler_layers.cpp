// The ruler layers in the program in this process as a user meets them: New
// Paper Grid, New 2VP Perspective Grid or New 2VP Perspective Ruler chosen
// from the Layer menu with the real pointer, the raster layer's row clicked,
// then a real drag over the docked view. The guide shows on the screen (the
// paper grid's lines at its spacing) and goes with its layer's eye; the drag
// paints one undoable stroke on the line the guide gives it. A paper grid's
// interval typed into its Layer Property dialog redraws it in every view.
#include "app/tests/canvas_program.h"
#include "app/tests/dialog_script.h"
#include "app/tests/program_ruler.h"
#include "app/tests/program_view.h"
#include "toolkit/tests/screen_shot.h"

#include "document/layer.h"
#include "document/ruler_guide.h"
#include "document/session.h"
#include "ui/layerpanel.h"
#include "view/viewgeom.h"
#include "view/viewrecord.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <vector>

namespace {

constexpr u32 k_new_paper_grid = 0x2011F, k_new_2vp_ruler = 0x20121, k_new_2vp_grid = 0x20123;

size_t differing(const ScreenShot& a, const ScreenShot& b)
{
    if (a.width != b.width || a.height != b.height) return SIZE_MAX;
    size_t n = 0;
    for (size_t i = 0; i < a.pixels.size(); i++) n += (a.pixels[i] & 0xFFFFFF) != (b.pixels[i] & 0xFFFFFF);
    return n;
}

POINT centre(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// The layer panel's row of a layer: its rectangle, eye and name.
bool row_of(Canvas* c, const Layer* l, RECT* row, RECT* eye, RECT* name)
{
    u32 i = 0;
    for (Layer* it : layers_of(c)) {
        if (!it->shown_in_panel) continue;
        if (it == l) return layer_panel_row_rect(i, row, eye, name);
        i++;
    }
    return false;
}

// A real click at a screen point, then the program's loop until its work
// is through; the pointer rests again after.
void click_at(POINT p, POINT rest)
{
    ASSERT_TRUE(pointer_to(p, 80));
    ASSERT_TRUE(button("click 1"));
    ASSERT_TRUE(program_settle());
    ASSERT_TRUE(pointer_to(rest, 60));
}

// The ruler layer the Layer menu's command made: the canvas's current
// guide of its type.
Layer* choose_ruler_layer(Canvas* c, u32 command, u32 type, POINT rest)
{
    const std::vector<Layer*> before = layers_of(c);
    EXPECT_TRUE(choose_from_menu(L"FuncCat_Layer", command)) << "the command was not chosen from the Layer menu";
    EXPECT_TRUE(pointer_to(rest, 60));
    EXPECT_TRUE(program_settle());
    Layer* made = nullptr;
    for (Layer* l : layers_of(c))
        if (std::find(before.begin(), before.end(), l) == before.end()) made = l;
    if (!made || made->type != type || !made->ruler) {
        ADD_FAILURE() << "no ruler layer of the type was made";
        return nullptr;
    }
    EXPECT_EQ(c->current_rulers[type - LAYER_TYPE_NGRD], made) << "the new ruler layer is not the current guide";
    return made;
}

class ProgramRulerLayers : public ProgramRulerRun {
protected:
    // The guide of the command made, drawn, hidden with its eye and shown
    // again; then the raster layer's row clicked and a drag made for the
    // guide: the stroke lies on the guide's line (`distance` of a canvas
    // point from it, made from the drag's first point), it is one step,
    // and Undo takes it back. check_shown looks at the drawing further.
    struct Guide {
        u32 command, type;
        // Canvas points of the drag, from its press.
        std::function<std::vector<std::pair<double, double>>(Canvas*, const Layer*)> path;
        std::function<double(const Layer*, const std::pair<double, double>& start, double x, double y)> distance;
        std::function<void(Canvas*, ViewRecord*, const ScreenShot& before, const ScreenShot& shown)> check_shown;
    };

    void paint_with(const Guide& g)
    {
        run_on_clear([&](Canvas* c, ViewRecord* v) {
            POINT rest;
            ASSERT_NO_FATAL_FAILURE(rest_away_at(v, 0x10000u, &rest));
            Layer* raster = c->current_layer;
            ASSERT_NE(raster, nullptr);
            ASSERT_TRUE(program_settle());
            const ScreenShot before = settled_view(v);
            Layer* guide = choose_ruler_layer(c, g.command, g.type, rest);
            ASSERT_NE(guide, nullptr);
            const ScreenShot shown = settled_view(v);
            ASSERT_GT(differing(before, shown), 400u) << "the new guide does not show in the view";
            if (g.check_shown) {
                ASSERT_NO_FATAL_FAILURE(g.check_shown(c, v, before, shown));
            }

            // Its eye hides it and shows it again.
            RECT row, eye, name;
            ASSERT_TRUE(row_of(c, guide, &row, &eye, &name));
            ASSERT_NO_FATAL_FAILURE(click_at(centre(eye), rest));
            ASSERT_FALSE(guide->visible) << "the eye did not hide the layer";
            EXPECT_EQ(differing(before, settled_view(v)), 0u) << "the hidden guide still shows";
            ASSERT_NO_FATAL_FAILURE(click_at(centre(eye), rest));
            ASSERT_TRUE(guide->visible);
            EXPECT_EQ(differing(shown, settled_view(v)), 0u) << "the guide shown again differs";

            // The raster layer's row made current with the real pointer.
            ASSERT_TRUE(row_of(c, raster, &row, &eye, &name));
            ASSERT_NO_FATAL_FAILURE(click_at(centre(name), rest));
            ASSERT_EQ(c->current_layer, raster) << "the click did not make the raster layer current";

            const u64 step_before = undo_step_id(c);
            const std::vector<std::pair<double, double>> path = g.path(c, guide);
            ASSERT_TRUE(program_pump_until([] { return GetForegroundWindow() == app_main_window; }, 3000));
            mouse_drag(v, path);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_TRUE(pointer_to(rest, 60));
            ASSERT_TRUE(program_settle());
            EXPECT_EQ(current_drag_session, nullptr) << "the release ends the stroke";

            const std::vector<u64> px = pixels_of(raster, k_width, k_height);
            size_t on = 0, off = 0;
            double worst = 0;
            for (i32 y = 0; y < k_height; y++)
                for (i32 x = 0; x < k_width; x++) {
                    if (!px[(size_t)y * k_width + x]) continue;
                    const double d = g.distance(guide, path[0], x + 0.5, y + 0.5);
                    worst = std::fmax(worst, d);
                    (d <= 2.0 ? on : off)++;
                }
            EXPECT_GT(on, 60u) << "the drag painted nothing along the guide";
            EXPECT_EQ(off, 0u) << "the drag painted off the guide's line, up to " << worst << " pixels from it";
            const u64 step_after = undo_step_id(c);
            EXPECT_NE(step_after, step_before) << "the stroke made no undo step";

            // One step: Undo takes the stroke away and leaves the step
            // before it next.
            command_run(id_of(L"Edit_Undo"));
            ASSERT_TRUE(program_settle());
            EXPECT_EQ(undo_step_id(c), step_before) << "the stroke was more than one step";
            const std::vector<u64> undone = pixels_of(raster, k_width, k_height);
            size_t left = 0;
            for (u64 p : undone) left += p != 0;
            EXPECT_EQ(left, 0u) << "Undo left pixels of the stroke";
        });
        boxes.clear();
    }
};

// A drag 80 pixels long from a canvas point: its first 36 pixels straight
// along (dx, dy), then turning off that line by 20 pixels, so that a stroke
// left free leaves the line the guide chose from its first movement.
std::vector<std::pair<double, double>> drag_from(double x, double y, double dx, double dy)
{
    const double len = std::hypot(dx, dy);
    dx /= len, dy /= len;
    std::vector<std::pair<double, double>> out;
    for (int i = 0; i <= 20; i++) {
        const double t = 4.0 * i;
        const double off = t <= 36 ? 0 : (t - 36) * 20 / 44;
        out.push_back({x + dx * t - dy * off, y + dy * t + dx * off});
    }
    return out;
}

double distance_to_line(double ax, double ay, double bx, double by, double x, double y)
{
    const double dx = bx - ax, dy = by - ay;
    return std::fabs((x - ax) * dy - (y - ay) * dx) / std::hypot(dx, dy);
}

} // namespace

// The paper grid: thin lines every 10 pixels, bold every 50, extra bold
// every 100, each covering one view pixel beside its place; a stroke along
// a row starts on the nearest cell corner and keeps to that row.
TEST_F(ProgramRulerLayers, PaperGridShowsItsLinesAndStrokesFollowItsRows)
{
    Guide g;
    g.command = k_new_paper_grid;
    g.type = LAYER_TYPE_NGRD;
    g.path = [](Canvas*, const Layer*) { return drag_from(203, 207, 1, 0.05); };
    // The start snaps to the knot (200, 210): the stroke runs along y = 210.
    g.distance = [](const Layer*, const std::pair<double, double>&, double, double y) { return std::fabs(y - 210); };
    g.check_shown = [](Canvas*, ViewRecord* v, const ScreenShot& before, const ScreenShot& shown) {
        double o[2];
        client_of(v, 0, 0, o);
        const i32 ox = (i32)std::lround(o[0]), oy = (i32)std::lround(o[1]);
        // Along canvas row 205, between two horizontal lines, and down
        // canvas column 205, between two verticals: the changed pixels.
        const i32 y = oy + 205, x = ox + 205;
        ASSERT_GE(y, 0);
        ASSERT_LT(y, shown.height);
        ASSERT_GE(x, 0);
        ASSERT_LT(x, shown.width);
        auto changed_along = [&](bool row, i32 from, i32 to) {
            std::set<i32> out;
            const i32 o = row ? ox : oy, n = row ? shown.width : shown.height;
            for (i32 i = std::max(o + from, 0); i < std::min(o + to, n); i++) {
                const i32 px = row ? i : x, py = row ? y : i;
                if ((shown.at(px, py) & 0xFFFFFF) != (before.at(px, py) & 0xFFFFFF)) out.insert(i - o);
            }
            return out;
        };
        auto every_ten = [&](bool row, i32 from, i32 to, i32 shift) {
            std::set<i32> out;
            const i32 o = row ? ox : oy, n = row ? shown.width : shown.height;
            for (i32 c = 10; c < to; c += 10)
                if (c + shift >= from && o + c + shift >= 0 && o + c + shift < n) out.insert(c + shift);
            return out;
        };
        // A vertical covers the view pixel right of its place, a
        // horizontal the one below it.
        const std::set<i32> columns = every_ten(true, 5, k_width - 5, 0);
        ASSERT_GT(columns.size(), 20u) << "too little of the canvas is in the view";
        EXPECT_EQ(changed_along(true, 5, k_width - 5), columns) << "the vertical lines are not every 10 pixels";
        const std::set<i32> rows = every_ten(false, 5, k_height - 5, 0);
        ASSERT_GT(rows.size(), 10u);
        EXPECT_EQ(changed_along(false, 5, k_height - 5), rows) << "the horizontal lines are not every 10 pixels";
        // The view shows the grid's list in a contrast colour at each
        // level's opacity over what was there (the clear canvas's checks):
        // the same along each level, thin the faintest, extra bold (at 100,
        // 200, ...) the strongest.
        auto kept = [&](i32 cx) {
            return (double)(shown.at(ox + cx, y) & 0xFF) / (double)(before.at(ox + cx, y) & 0xFF);
        };
        const double thin = kept(10), bold = kept(50), extra = kept(100);
        for (i32 cx : {20, 30, 160, 270}) EXPECT_NEAR(kept(cx), thin, 0.02) << "thin line at " << cx;
        for (i32 cx : {150, 250}) EXPECT_NEAR(kept(cx), bold, 0.02) << "bold line at " << cx;
        for (i32 cx : {200, 300}) EXPECT_NEAR(kept(cx), extra, 0.02) << "extra-bold line at " << cx;
        EXPECT_LT(thin, 0.97);
        EXPECT_LT(bold, thin - 0.1);
        EXPECT_LT(extra, bold - 0.1);
    };
    paint_with(g);
}

// The default two-point perspective grid is a square seen straight on: its
// rows run along the canvas's x axis, and a stroke along one keeps its y.
TEST_F(ProgramRulerLayers, PerspectiveGridShowsAndStrokesFollowItsRows)
{
    Guide g;
    g.command = k_new_2vp_grid;
    g.type = LAYER_TYPE_GRID;
    g.path = [](Canvas*, const Layer* l) {
        // Inside the grid, a little below its centre.
        const RulerRecord* r = l->ruler;
        return drag_from(r->origin_x + r->points[10].x - 60, r->origin_y + r->points[10].y + 23, 1, 0.04);
    };
    g.distance = [](const Layer*, const std::pair<double, double>& s, double, double y) {
        return std::fabs(y - s.second);
    };
    paint_with(g);
}

// The two-point perspective ruler: a stroke heading for the green vanishing
// point keeps to the line from its start through that point.
TEST_F(ProgramRulerLayers, PerspectiveRulerShowsAndStrokesRunToAVanishingPoint)
{
    auto green = [](const Layer* l) {
        const RulerRecord* r = l->ruler;
        const double cs = std::cos(r->angle), sn = std::sin(r->angle);
        const Vec2 p = r->points[0];
        return std::pair<double, double>{r->origin_x + p.x * cs - p.y * sn, r->origin_y + p.x * sn + p.y * cs};
    };
    Guide g;
    g.command = k_new_2vp_ruler;
    g.type = LAYER_TYPE_PERS;
    g.path = [green](Canvas*, const Layer* l) {
        EXPECT_EQ(l->ruler->point_flags[0], 1) << "the green point is finite";
        const auto vp = green(l);
        // From below the horizon, toward the green point.
        const double sx = l->ruler->origin_x + 60, sy = l->ruler->origin_y + 90;
        return drag_from(sx, sy, vp.first - sx, vp.second - sy);
    };
    g.distance = [green](const Layer* l, const std::pair<double, double>& s, double x, double y) {
        const auto vp = green(l);
        return distance_to_line(vp.first, vp.second, s.first, s.second, x, y);
    };
    paint_with(g);
}

namespace {

// The canvas's views other than the one given.
ViewRecord* other_view(Canvas* c, const ViewRecord* v)
{
    for (ViewRecord* it = c->views.first; it; it = it->next)
        if (it != v) return it;
    return nullptr;
}

} // namespace

// A second, floating view of the canvas is the active one: a paper grid made
// then shows in the docked view too, and goes from it with the grid's eye.
TEST_F(ProgramRulerLayers, APaperGridShowsInEveryViewOfItsCanvas)
{
    run_on_clear([&](Canvas* c, ViewRecord* v) {
        POINT rest;
        ASSERT_NO_FATAL_FAILURE(rest_away_at(v, 0x10000u, &rest));
        ASSERT_TRUE(program_settle());
        const ScreenShot before = settled_view(v);
        command_run(0x2017F); // View_NewFloating
        ASSERT_TRUE(program_settle());
        ViewRecord* floating = other_view(c, v);
        ASSERT_NE(floating, nullptr) << "no second view was made";
        // Out of the docked view's way.
        HWND top = GetAncestor(floating->window, GA_ROOT);
        SetWindowPos(top, nullptr, 2400, 1400, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        ASSERT_TRUE(program_settle());
        ASSERT_EQ(differing(before, settled_view(v)), 0u) << "the second view's window covers the docked view";
        const ViewRecord* active = c->active_view;
        command_run(k_new_paper_grid);
        ASSERT_TRUE(program_settle());
        Layer* grid = c->current_rulers[0];
        ASSERT_NE(grid, nullptr) << "no paper grid was made";
        EXPECT_GT(differing(before, settled_view(v)), 400u)
            << "the paper grid does not show in the docked view (active view " << (active == v ? "docked" : "floating")
            << ")";
        RECT row, eye, name;
        ASSERT_TRUE(row_of(c, grid, &row, &eye, &name));
        ASSERT_NO_FATAL_FAILURE(click_at(centre(eye), rest));
        ASSERT_FALSE(grid->visible) << "the eye did not hide the layer";
        EXPECT_EQ(differing(before, settled_view(v)), 0u) << "the hidden paper grid still shows in the docked view";
    });
}

namespace {

// The canvas positions from 5 to the canvas's size less 5 along canvas row
// (or column) 205 where the view's picture differs from the one before; and
// those of them a grid of the interval has a line at. Only what the view
// shows inside a margin of 20 pixels counts.
struct LineSets {
    std::set<i32> changed, expected;
};
LineSets lines_along(const ViewRecord* v, const ScreenShot& before, const ScreenShot& now, bool row, i32 interval)
{
    LineSets out;
    double o[2];
    client_of(v, 0, 0, o);
    const i32 ox = (i32)std::lround(o[0]), oy = (i32)std::lround(o[1]);
    const i32 size = row ? k_width : k_height;
    for (i32 at = 5; at < size - 5; at++) {
        const i32 x = row ? ox + at : ox + 205, y = row ? oy + 205 : oy + at;
        // The view's edges (the frame the current view has) do not count.
        if (x < 20 || y < 20 || x >= now.width - 20 || y >= now.height - 20) continue;
        if ((now.at(x, y) & 0xFFFFFF) != (before.at(x, y) & 0xFFFFFF)) out.changed.insert(at);
        if (at % interval == 0) out.expected.insert(at);
    }
    return out;
}

} // namespace

// Two views of one canvas, the docked one and a floating one beside it: a
// paper grid's horizontal and vertical intervals typed into its Layer
// Property dialog (10 pixels to 20) redraw its lines in both views, the one
// that is current and the other.
TEST_F(ProgramRulerLayers, ALayerPropertyIntervalRedrawsThePaperGridInEveryView)
{
    run_on_clear([&](Canvas* c, ViewRecord* v) {
        POINT rest;
        ASSERT_NO_FATAL_FAILURE(rest_away_at(v, 0x10000u, &rest));
        ASSERT_TRUE(program_settle());
        ViewRecord* floating = open_floating_beside(c, v, &rest);
        ASSERT_NE(floating, nullptr);
        const ViewRecord* const views[2] = {v, floating};
        ScreenShot plain[2];
        for (int i = 0; i < 2; i++) plain[i] = settled_view(views[i]);
        Layer* grid = choose_ruler_layer(c, k_new_paper_grid, LAYER_TYPE_NGRD, rest);
        ASSERT_NE(grid, nullptr);
        ASSERT_EQ(grid->ruler->cell_size[0], 10.0);
        ASSERT_EQ(grid->ruler->cell_size[1], 10.0);
        for (int i = 0; i < 2; i++) {
            SCOPED_TRACE(i ? "floating view" : "docked view");
            const ScreenShot shown = settled_view(views[i]);
            for (bool row : {true, false}) {
                const LineSets l = lines_along(views[i], plain[i], shown, row, 10);
                ASSERT_GT(l.expected.size(), 10u) << "too little of the canvas is in the view";
                ASSERT_EQ(l.changed, l.expected) << "the new grid's lines are not every 10 pixels";
            }
        }
        // Its row clicked, the grid is the current layer; its dialog from
        // the Layer menu's command gets both intervals typed.
        RECT row, eye, name;
        ASSERT_TRUE(row_of(c, grid, &row, &eye, &name));
        ASSERT_NO_FATAL_FAILURE(click_at(centre(name), rest));
        ASSERT_EQ(c->current_layer, grid);
        const ViewRecord* active = c->active_view;
        ASSERT_TRUE(command_with_dialog(id_of(L"Layer_Prop"), L"Layer Property",
                                        {keys("key Tab"), keys("type 20"), keys("key Tab"), keys("type 20"),
                                         keys("key Return")}));
        ASSERT_TRUE(pointer_to(rest, 60));
        ASSERT_TRUE(program_settle());
        ASSERT_EQ(grid->ruler->cell_size[0], 20.0) << "the dialog did not set the interval";
        ASSERT_EQ(grid->ruler->cell_size[1], 20.0);
        for (int i = 0; i < 2; i++) {
            SCOPED_TRACE(testing::Message() << (i ? "floating view" : "docked view")
                                            << (views[i] == active ? ", current" : ", not current"));
            const ScreenShot now = settled_view(views[i]);
            for (bool row : {true, false}) {
                const LineSets l = lines_along(views[i], plain[i], now, row, 20);
                EXPECT_EQ(l.changed, l.expected) << "the view does not show the lines every 20 pixels ("
                                                 << (row ? "vertical" : "horizontal") << " lines)";
            }
        }
    });
    boxes.clear();
}
