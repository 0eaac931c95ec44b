// The canvas ruler in the program in this process as a user meets it: Ruler
// > Straight chosen from the main window's menu bar with the real pointer,
// then real mouse drags over the docked view. The ruler shows on the screen
// as soon as it is chosen and after strokes along it, and a wavy drag near
// it paints on its line only; the ink Pen's paths along the ellipse rulers
// lie on their ellipses.
#include "app/tests/png_image.h"
#include "app/tests/program_ruler.h"
#include "app/tests/program_run.h"
#include "app/tests/program_tools.h"
#include "app/tests/program_view.h"
#include "toolkit/tests/open_popup.h"
#include "toolkit/tests/screen_shot.h"

#include "app/canvasfile.h"
#include "app/commands.h"
#include "app/uitext.h"
#include "brush/toolrec.h"
#include "document/layer.h"
#include "document/ruler_guide.h"
#include "document/session.h"
#include "document/tests/support/sessionread.h"
#include "document/vecmodel.h"
#include "foundation/wmx.h"
#include "raster/bezier.h"
#include "toolkit/menu.h"
#include "toolkit/menubar.h"
#include "toolkit/menupopup.h"
#include "toolkit/wininfo.h"
#include "toolkit/tests/xdo.h"
#include "tools/toolcurrent.h"
#include "tools/tooltypes.h"
#include "ui/toolpanel.h"
#include "vector/vector_layer.h"
#include "view/viewgeom.h"
#include "view/viewrecord.h"

#include <cmath>
#include <functional>
#include <vector>

namespace {

constexpr u32 k_ruler_ellipse = 0x2015F, k_ruler_parallel = 0x20160, k_ruler_concentric = 0x20161,
              k_ruler_vanishing = 0x20162, k_new_linework_layer = 0x20108;
constexpr double k_pi = 3.14159265358979323846;

// A drag for a ruler: canvas points (the first is the press) and the
// distance of a canvas point from the guide the stroke must lie on, both
// made once the ruler shows.
struct GuideDrag {
    std::vector<std::pair<double, double>> path;
    std::function<double(double x, double y)> distance;
    size_t min_painted; // pixels the stroke must paint on the guide
};

// A ruler's command chosen from the menu bar's Ruler menu with the real
// pointer, which then rests again: the canvas's active ruler shows, of the
// kind. not_chosen: what a failure to choose it says.
void choose_ruler(Canvas* c, POINT rest, u32 command, u32 kind, const char* not_chosen, const RulerRecord** out)
{
    ASSERT_TRUE(choose_from_menu(L"FuncCat_Ruler", command)) << not_chosen;
    ASSERT_TRUE(pointer_to(rest, 60));
    const RulerRecord* r = c->canvas_rulers[CANVAS_RULER_SLOT_ACTIVE];
    ASSERT_TRUE(r->visible) << "the menu command shows no ruler";
    ASSERT_EQ(r->kind, kind);
    *out = r;
}

// The ruler lies where the user looks: its middle in the view's middle.
// Its middle in client pixels.
void expect_in_view_middle(const ViewRecord* v, const RulerRecord* r, double at[2])
{
    RECT rc;
    GetClientRect(v->window, &rc);
    client_of(v, r->origin_x, r->origin_y, at);
    EXPECT_NEAR(at[0], rc.right / 2.0, 2.0);
    EXPECT_NEAR(at[1], rc.bottom / 2.0, 2.0);
}

class ProgramRulers : public ProgramRulerRun {
protected:
    // Ruler > (kind) chosen from the menu bar at 100 %, then a real drag
    // made for the ruler shown: the layer is painted on the drag's guide
    // only, and the screen shows the stroke there and changed nowhere
    // else.
    void paint_along_ruler(u32 command, u32 kind, const std::function<GuideDrag(const RulerRecord*, const RECT&)>& make)
    {
        run_on_clear([&](Canvas* c, ViewRecord* v) {
            POINT rest;
            ASSERT_NO_FATAL_FAILURE(rest_away_at(v, 0x10000u, &rest));
            Layer* layer = c->current_layer;
            ASSERT_NE(layer, nullptr);
            const RulerRecord* r = nullptr;
            ASSERT_NO_FATAL_FAILURE(choose_ruler(c, rest, command, kind, "the ruler was not chosen from the menu", &r));
            RECT rc;
            GetClientRect(v->window, &rc);
            const ScreenShot with_ruler = settled_view(v);
            const GuideDrag drag = make(r, rc);
            ASSERT_GE(drag.path.size(), 2u);
            mouse_drag(v, drag.path);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_TRUE(pointer_to(rest, 60));
            const ScreenShot after = settled_view(v);
            EXPECT_EQ(current_drag_session, nullptr) << "the release ends the stroke";

            const std::vector<u64> px = pixels_of(layer, k_width, k_height);
            size_t on = 0, off = 0;
            double worst = 0;
            for (i32 y = 0; y < k_height; y++)
                for (i32 x = 0; x < k_width; x++) {
                    if (!px[(size_t)y * k_width + x]) continue;
                    const double d = drag.distance(x + 0.5, y + 0.5);
                    worst = std::fmax(worst, d);
                    (d <= 1.5 ? on : off)++;
                }
            EXPECT_GT(on, drag.min_painted) << "the drag did not paint along the ruler's guide";
            EXPECT_EQ(off, 0u) << "the drag painted off the guide, up to " << worst << " pixels from it";

            // The screen: the stroke shows on the guide, nothing else
            // changed (at 100 % a client pixel is a canvas pixel).
            double o[2];
            client_of(v, 0, 0, o);
            size_t shown = 0, stray = 0;
            for (i32 y = 0; y < after.height; y++)
                for (i32 x = 0; x < after.width; x++) {
                    if ((after.at(x, y) & 0xFFFFFF) == (with_ruler.at(x, y) & 0xFFFFFF)) continue;
                    const double d = drag.distance(x + 0.5 - o[0], y + 0.5 - o[1]);
                    (d <= 2.0 ? shown : stray)++;
                }
            EXPECT_GT(shown, drag.min_painted / 2) << "the screen does not show the stroke on the guide";
            EXPECT_EQ(stray, 0u) << "the screen changed away from the guide";
        });
    }
};

// The longest run of whole-degree angles (at most `span` of them) whose
// points at radius `reach` about the client point `at` lie in the client
// area with a margin: where an arc of a drag fits in the view.
std::pair<int, int> arc_in_view(const double at[2], double reach, const RECT& rc, int span)
{
    int best_start = 0, best_len = 0, start = 0, len = 0;
    for (int i = 0; i < 720; i++) {
        const double a = (i % 360) * k_pi / 180;
        const double x = at[0] + reach * std::cos(a), y = at[1] + reach * std::sin(a);
        const bool inside = x > 20 && x < rc.right - 20 && y > 20 && y < rc.bottom - 20;
        if (!inside) {
            len = 0;
            continue;
        }
        if (!len) start = i;
        if (++len > best_len && len <= 360) best_start = start, best_len = len;
    }
    return {best_start, best_len < span ? best_len : span};
}

// Along an arc of the circle of radius `radius` about the ruler's middle,
// the pointer wobbling up to 22 pixels in and out: sparse points, so that
// a stroke cutting the arc's chords would leave the circle.
GuideDrag arc_drag(const RulerRecord* r, const RECT& rc, double radius, double press_radius)
{
    GuideDrag g;
    double at[2];
    const ViewRecord* v = app_current_canvas->views.first;
    client_of(v, r->origin_x, r->origin_y, at);
    const auto arc = arc_in_view(at, radius + 25, rc, 150);
    EXPECT_GE(arc.second, 60) << "no arc of the ruler fits in the view";
    const int steps = 9;
    for (int i = 0; i <= steps; i++) {
        const double a = (arc.first + arc.second * (double)i / steps) * k_pi / 180;
        const double reach = i == 0 ? press_radius : radius + 22 * std::sin(i * 2.1);
        // Whole pixels from the ruler's middle, a pixel centre: the press
        // lands exactly there.
        g.path.push_back({r->origin_x + std::round(reach * std::cos(a)), r->origin_y + std::round(reach * std::sin(a))});
    }
    g.min_painted = (size_t)(radius * arc.second * k_pi / 180 * 0.75);
    return g;
}

} // namespace

// Ruler > Straight on a canvas without a ruler: the ruler shows at once
// along its line through the middle of the view; the next drag, a wave
// that crosses the line, paints on the line and nowhere else (it painted
// nothing, and nothing showed); the ruler still shows after it, and
// Show/Hide Ruler takes it off the screen.
TEST_F(ProgramRulers, StraightFromTheMenuShowsTheRulerAndTheNextDragPaintsAlongIt)
{
    run_on_clear([&](Canvas* c, ViewRecord* v) {
        POINT rest;
        ASSERT_NO_FATAL_FAILURE(rest_away_at(v, 0x10000u, &rest));
        ToolRecord* tool = tool_current();
        ASSERT_NE(tool, nullptr);
        ASSERT_EQ(tool->tool_class, TOOL_CLASS_BRUSH);
        Layer* layer = c->current_layer;
        ASSERT_NE(layer, nullptr);
        const RulerRecord* shown = c->canvas_rulers[CANVAS_RULER_SLOT_ACTIVE];
        ASSERT_NE(shown, nullptr);
        ASSERT_FALSE(shown->visible) << "a new canvas shows no ruler";
        const ScreenShot before = settled_view(v);

        const RulerRecord* r = nullptr;
        ASSERT_NO_FATAL_FAILURE(choose_ruler(c, rest, k_ruler_straight, CANVAS_RULER_STRAIGHT, "Ruler > Straight was not chosen", &r));
        // It lies where the user looks: through the view's middle.
        double at[2];
        expect_in_view_middle(v, r, at);
        RECT rc;
        GetClientRect(v->window, &rc);

        const ScreenShot with_ruler = settled_view(v);
        const Changes drawn = changes(v, r, before, with_ruler);
        EXPECT_GT(drawn.near_line, (size_t)rc.right * 20) << "the ruler is not drawn along its line";
        EXPECT_EQ(drawn.away, 0u) << "pixels away from the ruler changed";

        // A wave across the line, from left to right of the view.
        mouse_drag(v, wave_across(v, r, rc, rc.bottom / 2.0, 16));
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(pointer_to(rest, 60));
        const ScreenShot after = settled_view(v);
        EXPECT_EQ(current_drag_session, nullptr) << "the release ends the stroke";

        // The layer: painted along the line over the drag's width, and
        // only within a pixel of the line.
        const LinePaint painted = painted_by_line(layer, r);
        EXPECT_GT(painted.on_line, (size_t)(rc.right - 120) * 3 / 4) << "the drag did not paint along the ruler";
        EXPECT_EQ(painted.off_line, 0u) << "the drag painted off the ruler's line";

        // The ruler is still drawn, and the stroke shows on its line.
        const Changes kept = changes(v, r, before, after);
        EXPECT_GT(kept.near_line, (size_t)rc.right * 20) << "the ruler is gone after the stroke";
        EXPECT_EQ(kept.away, 0u);
        size_t stroke_shown = 0;
        for (i32 x = 0; x < after.width; x++) {
            const i32 y = (i32)std::floor(at[1]);
            stroke_shown += (after.at(x, y) & 0xFFFFFF) != (with_ruler.at(x, y) & 0xFFFFFF);
        }
        EXPECT_GT(stroke_shown, (size_t)(rc.right - 120) / 2) << "the screen does not show the stroke on the line";

        // Show/Hide Ruler takes the drawing away: only the stroke (on
        // the rows the layer check allows) is left of what changed since
        // the start.
        ASSERT_TRUE(choose_from_menu(L"FuncCat_Ruler", k_ruler_show)) << "Ruler > Show/Hide Ruler was not chosen";
        ASSERT_TRUE(pointer_to(rest, 60));
        EXPECT_FALSE(r->visible);
        const ScreenShot hidden = settled_view(v);
        size_t left = 0;
        for (i32 y = 0; y < hidden.height; y++)
            for (i32 x = 0; x < hidden.width; x++)
                left += line_distance(v, r, x, y) > 1.5 && (hidden.at(x, y) & 0xFFFFFF) != (before.at(x, y) & 0xFFFFFF);
        EXPECT_EQ(left, 0u) << "the hidden ruler is still drawn";
    });
    boxes.clear();
}

// With a straight ruler shown the brush circle hovers on the ruler's line
// where the stroke will start, at the foot of the pointer 70 pixels off
// it, not at the pointer; Temporarily Ignore Ruler lets it follow the
// pointer again.
TEST_F(ProgramRulers, TheBrushCircleHoversOnTheStraightRulersLine)
{
    run_on_clear([&](Canvas* c, ViewRecord* v) {
        POINT rest;
        ASSERT_NO_FATAL_FAILURE(rest_away_at(v, 0x10000u, &rest));
        ToolRecord* tool = tool_current();
        ASSERT_NE(tool, nullptr);
        ASSERT_EQ(tool->tool_class, TOOL_CLASS_BRUSH);
        tool->brush.cursize = 200; // a circle 20 pixels across
        const RulerRecord* r = nullptr;
        ASSERT_NO_FATAL_FAILURE(choose_ruler(c, rest, k_ruler_straight, CANVAS_RULER_STRAIGHT, "Ruler > Straight was not chosen", &r));
        const ScreenShot away = settled_view(v);
        const double cs = std::cos(r->angle), sn = std::sin(r->angle);
        // 150 pixels along the line from its middle, 70 off it.
        const double foot[2] = {r->origin_x + 150 * cs, r->origin_y + 150 * sn};
        const double pointer[2] = {foot[0] - 70 * sn, foot[1] + 70 * cs};
        // The middle of what the hover changed on the screen, client pixels.
        auto circle_at = [&](double dx, double out[2]) {
            ASSERT_TRUE(pointer_to(screen_of(v, pointer[0] + dx, pointer[1]), 150));
            const ScreenShot over = settled_view(v);
            double sx = 0, sy = 0;
            size_t n = 0;
            for (i32 y = 0; y < over.height; y++)
                for (i32 x = 0; x < over.width; x++)
                    if ((over.at(x, y) & 0xFFFFFF) != (away.at(x, y) & 0xFFFFFF)) sx += x + 0.5, sy += y + 0.5, n++;
            ASSERT_GE(n, 4u) << "no brush circle on the screen";
            out[0] = sx / n, out[1] = sy / n;
        };
        double shown[2], at_foot[2], at_pointer[2];
        ASSERT_NO_FATAL_FAILURE(circle_at(0, shown));
        client_of(v, foot[0], foot[1], at_foot);
        client_of(v, pointer[0], pointer[1], at_pointer);
        EXPECT_NEAR(shown[0], at_foot[0], 2.5);
        EXPECT_NEAR(shown[1], at_foot[1], 2.5) << "the circle is not on the ruler's line";

        command_invoke(0x201FD, nullptr); // Temporarily Ignore Ruler
        program_pump(100);
        ASSERT_TRUE(pointer_to(rest, 60));
        ASSERT_NO_FATAL_FAILURE(circle_at(1, shown));
        EXPECT_NEAR(shown[0], at_pointer[0] + 1, 2.5);
        EXPECT_NEAR(shown[1], at_pointer[1], 2.5) << "the ignored ruler still holds the circle";
        command_invoke(0x201FD, nullptr);
        ASSERT_TRUE(pointer_to(rest, 60));
    });
}

// A ruler chosen or hidden from the Ruler menu is an undoable change of the
// canvas like a stroke: the main window's title and the view's caption
// show the unsaved-changes marker at once, and the undo takes it away.
TEST_F(ProgramRulers, RulerMenuCommandsMarkTheTitlesUnsaved)
{
    run_on_clear([&](Canvas* c, ViewRecord* v) {
        POINT rest;
        ASSERT_NO_FATAL_FAILURE(rest_away_at(v, 0x10000u, &rest));
        auto caption = [&] {
            wchar_t t[512] = {};
            GetWindowTextW(v->window, t, 512);
            return std::wstring(t);
        };
        const struct {
            const char* what;
            u32 command;
        } cases[] = {{"Ruler > Straight", k_ruler_straight}, {"Ruler > Show/Hide Ruler", k_ruler_show}};
        for (const auto& k : cases) {
            SCOPED_TRACE(k.what);
            ASSERT_FALSE(canvas_has_changes(c));
            ASSERT_EQ(title_of_main().find(L"(*)"), std::wstring::npos) << narrow(title_of_main());
            ASSERT_TRUE(choose_from_menu(L"FuncCat_Ruler", k.command)) << "the command was not chosen";
            ASSERT_TRUE(pointer_to(rest, 60));
            ASSERT_TRUE(canvas_has_changes(c)) << "the command made no change";
            EXPECT_NE(title_of_main().find(L" (*)"), std::wstring::npos) << narrow(title_of_main());
            EXPECT_NE(caption().find(L" (*)"), std::wstring::npos) << narrow(caption());
            command_run(ui_text_id(L"Edit_Undo"));
            ASSERT_TRUE(program_settle());
            EXPECT_EQ(title_of_main().find(L"(*)"), std::wstring::npos) << narrow(title_of_main());
            EXPECT_EQ(caption().find(L"(*)"), std::wstring::npos) << narrow(caption());
        }
    });
}

// Ruler > Ellipse at 200 %: the ruler's ellipse is a circle around the
// middle of the view, 400 window pixels across whatever the zoom, and its
// rings show on the screen there and nowhere else.
TEST_F(ProgramRulers, EllipseFromTheMenuShowsItsRingsAroundTheViewsMiddle)
{
    run_on_clear([&](Canvas* c, ViewRecord* v) {
        POINT rest;
        ASSERT_NO_FATAL_FAILURE(rest_away_at(v, 0x20000u, &rest));
        ASSERT_EQ(v->transform.zoom, 0x20000u);
        const ScreenShot before = settled_view(v);

        const RulerRecord* r = nullptr;
        ASSERT_NO_FATAL_FAILURE(choose_ruler(c, rest, k_ruler_ellipse, CANVAS_RULER_ELLIPSE, "Ruler > Ellipse was not chosen", &r));
        double centre[2];
        expect_in_view_middle(v, r, centre);
        // The corners of its square lie 200 window pixels from its middle.
        double corner[2];
        client_of(v, r->origin_x + r->points[14].x, r->origin_y + r->points[14].y, corner);
        EXPECT_NEAR(corner[0] - centre[0], 200.0, 1.0);
        EXPECT_NEAR(corner[1] - centre[1], 200.0, 1.0);

        // The rings run from 0.9 to 1 of the 200-pixel radius; the
        // pivot's marker is within 15 pixels of the middle.
        const ScreenShot shown = settled_view(v);
        size_t ring = 0, inside = 0, outside = 0;
        for (i32 y = 0; y < shown.height; y++)
            for (i32 x = 0; x < shown.width; x++) {
                if ((shown.at(x, y) & 0xFFFFFF) == (before.at(x, y) & 0xFFFFFF)) continue;
                const double d = std::hypot(x + 0.5 - centre[0], y + 0.5 - centre[1]);
                if (d >= 176 && d <= 203) ring++;
                else if (d > 15 && d < 170) inside++;
                else if (d > 210) outside++;
            }
        EXPECT_GT(ring, 5000u) << "the ellipse's rings are not drawn";
        EXPECT_EQ(inside, 0u);
        EXPECT_EQ(outside, 0u);
    });
}

// Ruler > Ellipse: a drag that wobbles around the ruler's circle paints on
// the circle, between its sparse samples as well (the strokes along it were
// not built: the ruler had no ellipse, and the stroke kept to the press
// point).
TEST_F(ProgramRulers, EllipseStrokePaintsOnTheRulersEllipse)
{
    paint_along_ruler(k_ruler_ellipse, CANVAS_RULER_ELLIPSE, [](const RulerRecord* r, const RECT& rc) {
        EXPECT_EQ(r->ellipse.valid, 1);
        GuideDrag g = arc_drag(r, rc, 200, 215);
        const double ox = r->origin_x, oy = r->origin_y;
        g.distance = [ox, oy](double x, double y) { return std::fabs(std::hypot(x - ox, y - oy) - 200); };
        return g;
    });
}

// Ruler > Concentric Ellipse: the stroke keeps to the ellipse of the
// ruler's family through its press point, here a circle of radius 110.
TEST_F(ProgramRulers, ConcentricStrokePaintsOnTheEllipseThroughItsStart)
{
    paint_along_ruler(k_ruler_concentric, CANVAS_RULER_CONCENTRIC, [](const RulerRecord* r, const RECT& rc) {
        GuideDrag g = arc_drag(r, rc, 110, 110);
        const double ox = r->origin_x, oy = r->origin_y;
        const double radius = std::hypot(g.path[0].first - ox, g.path[0].second - oy);
        g.distance = [ox, oy, radius](double x, double y) { return std::fabs(std::hypot(x - ox, y - oy) - radius); };
        return g;
    });
}

// Ruler > Parallel Lines: a wavy drag that starts 70 pixels below the
// ruler paints on the horizontal line through its press point.
TEST_F(ProgramRulers, ParallelStrokePaintsOnTheLineThroughItsStartAlongTheRuler)
{
    paint_along_ruler(k_ruler_parallel, CANVAS_RULER_PARALLEL, [](const RulerRecord* r, const RECT& rc) {
        GuideDrag g;
        const double y0 = r->origin_y + 70;
        for (int i = 0; i <= 14; i++)
            g.path.push_back({r->origin_x - rc.right / 2.0 + 60 + (rc.right - 120) * i / 14.0,
                              y0 + (i ? 25 * std::sin(i / 1.5) : 0)});
        const double c = std::cos(r->angle), s = std::sin(r->angle);
        const double x0 = g.path[0].first;
        g.distance = [x0, y0, c, s](double x, double y) { return std::fabs((x - x0) * s - (y - y0) * c); };
        g.min_painted = (size_t)(rc.right - 120) * 3 / 4;
        return g;
    });
}

// Ruler > Vanishing Point: a drag away from the pivot, weaving across its
// direction, paints on the line from the pivot through the press point.
TEST_F(ProgramRulers, VanishingStrokePaintsOnTheLineFromThePivot)
{
    paint_along_ruler(k_ruler_vanishing, CANVAS_RULER_VANISHING, [](const RulerRecord* r, const RECT& rc) {
        GuideDrag g;
        const double ox = r->origin_x, oy = r->origin_y;
        // Toward the view's lower right corner, from 40 pixels out.
        const double reach = std::fmin(rc.right, rc.bottom) / 2.0 - 30;
        const double dx = 0.8, dy = 0.6;
        for (int i = 0; i <= 10; i++) {
            const double t = 40 + (reach / 0.6 - 40) * 0.6 * i / 10, w = i ? 18 * std::sin(i * 1.9) : 0;
            g.path.push_back({ox + std::round(t * dx - w * dy), oy + std::round(t * dy + w * dx)});
        }
        const double x0 = g.path[0].first, y0 = g.path[0].second;
        const double len = std::hypot(x0 - ox, y0 - oy), ux = (x0 - ox) / len, uy = (y0 - oy) / len;
        g.distance = [ox, oy, ux, uy](double x, double y) { return std::fabs((x - ox) * uy - (y - oy) * ux); };
        g.min_painted = (size_t)(reach * 0.5);
        return g;
    });
}

// Hovering with the Concentric Ellipse and the Vanishing Point rulers
// shows the guide a stroke from the pointer would follow: the ellipse of
// the family through the pointer (a circle of the pointer's distance from
// the middle), then the line from the pivot through the pointer. Nothing
// but that guide and the brush circle at the pointer changes on the screen.
TEST_F(ProgramRulers, HoverShowsTheGuideAStrokeFromThePointerFollows)
{
    run_on_clear([&](Canvas* c, ViewRecord* v) {
        POINT rest;
        ASSERT_NO_FATAL_FAILURE(rest_away_at(v, 0x10000u, &rest));
        RECT rc;
        GetClientRect(v->window, &rc);

        struct Step {
            u32 command, kind;
            double dx, dy; // the pointer from the ruler's middle, canvas pixels
        };
        for (const Step& k : {Step{k_ruler_concentric, CANVAS_RULER_CONCENTRIC, 60, 80},
                              Step{k_ruler_vanishing, CANVAS_RULER_VANISHING, 96, 72}}) {
            SCOPED_TRACE(k.kind);
            ASSERT_TRUE(choose_from_menu(L"FuncCat_Ruler", k.command));
            ASSERT_TRUE(pointer_to(rest, 60));
            const RulerRecord* r = c->canvas_rulers[CANVAS_RULER_SLOT_ACTIVE];
            ASSERT_EQ(r->kind, k.kind);
            const ScreenShot away = settled_view(v);
            double mid[2];
            client_of(v, r->origin_x, r->origin_y, mid);
            const double px = r->origin_x + k.dx, py = r->origin_y + k.dy;
            ASSERT_TRUE(pointer_to(screen_of(v, px, py), 150));
            const ScreenShot over = settled_view(v);
            const double cx = mid[0] + k.dx, cy = mid[1] + k.dy; // the pointer, client
            const double reach = std::hypot(k.dx, k.dy);
            size_t on = 0, stray = 0;
            for (i32 y = 0; y < over.height; y++)
                for (i32 x = 0; x < over.width; x++) {
                    if ((over.at(x, y) & 0xFFFFFF) == (away.at(x, y) & 0xFFFFFF)) continue;
                    const double fx = x + 0.5, fy = y + 0.5;
                    if (std::hypot(fx - cx, fy - cy) < 30) continue; // the brush circle
                    double d;
                    if (k.kind == CANVAS_RULER_CONCENTRIC) {
                        d = std::fabs(std::hypot(fx - mid[0], fy - mid[1]) - reach);
                    } else {
                        // From the pivot on through the pointer only.
                        const double ux = k.dx / reach, uy = k.dy / reach;
                        const double along = (fx - mid[0]) * ux + (fy - mid[1]) * uy;
                        d = along < -2 ? 1e9 : std::fabs((fx - mid[0]) * uy - (fy - mid[1]) * ux);
                    }
                    (d <= 2.0 ? on : stray)++;
                }
            const double length = k.kind == CANVAS_RULER_CONCENTRIC ? 2 * k_pi * reach * 0.8 : reach;
            EXPECT_GT(on, (size_t)length) << "the live guide is not on the screen";
            EXPECT_EQ(stray, 0u) << "the screen changed away from the live guide";
            ASSERT_TRUE(pointer_to(rest, 60));
        }
    });
}

namespace {

std::wstring g_ink_save_path;

// A linework path as its layer holds it, on the canvas: the control points
// and the curve each segment draws (its Bezier at 128 steps), the path's
// origin and the width of its shape.
struct InkPath {
    double origin_x = 0, origin_y = 0;
    float width = 0;
    std::vector<std::pair<double, double>> points, curve;
};

std::vector<InkPath> ink_paths(Canvas* c, const Layer* layer)
{
    std::vector<InkPath> out;
    on_session_thread(c, [&](Canvas*) {
        const auto* st = static_cast<const VectorLayerState*>(layer->vector_state);
        for (const Path* p = st ? static_cast<const Path*>(st->paths_first) : nullptr; p; p = p->layer_next) {
            InkPath k;
            k.origin_x = p->header.origin_x, k.origin_y = p->header.origin_y;
            k.width = p->shape ? p->shape->props.width : 0.0f;
            for (const ControlPoint* cp = static_cast<const ControlPoint*>(p->ctlpts.first); cp; cp = cp->next) {
                k.points.push_back({cp->body.pos.x + k.origin_x, cp->body.pos.y + k.origin_y});
                if (!cp->next) break;
                const ControlPoint* n = cp->next;
                const CubicBezier b = {{cp->body.pos, cp->body.handle_out, n->body.handle_in, n->body.pos}};
                for (int i = 0; i <= 128; i++) {
                    Vec2 v;
                    bezier3_point(&v, &b, i / 128.0);
                    k.curve.push_back({v.x + k.origin_x, v.y + k.origin_y});
                }
            }
            out.push_back(k);
        }
    });
    return out;
}

const Layer* linework_of(const Canvas* c)
{
    for (const Layer* l = c->layers.first; l; l = l->next)
        if (l->type == LAYER_TYPE_LIWK) return l;
    return nullptr;
}

} // namespace

// The ink Pen on a new linework layer, dragged with the real pointer along
// an Ellipse ruler, then along a Concentric Ellipse ruler from inside it:
// each drag leaves a path centred on the ruler that lies on its circle (the
// ring through the press point for the concentric one) to within the 0.1
// pixel its points are placed for, not a free fit of the samples; the layer
// paints only along the circles, and the saved canvas read again holds both
// paths unchanged.
TEST_F(ProgramRulers, InkPenStrokesAlongEllipseRulersLieOnTheirCircles)
{
    canvas_file_ui.choose_save = [](const wchar_t*, const wchar_t*, wchar_t* path) {
        if (g_ink_save_path.empty()) return 0;
        wcscpy(path, g_ink_save_path.c_str());
        return 1;
    };
    run_on_clear([&](Canvas* c, ViewRecord* v) {
        POINT rest;
        ASSERT_NO_FATAL_FAILURE(rest_away_at(v, 0x10000u, &rest));
        command_run(k_new_linework_layer);
        ASSERT_TRUE(program_settle());
        Layer* ink = c->current_layer;
        ASSERT_EQ(ink->type, (u32)LAYER_TYPE_LIWK);
        ASSERT_NO_FATAL_FAILURE(click_tool_cell(TOOL_PANEL_GRID, TOOL_INKPEN));
        ASSERT_TRUE(pointer_to(rest, 60));
        RECT rc;
        GetClientRect(v->window, &rc);

        struct Ring {
            double cx, cy, radius;
        };
        std::vector<Ring> rings;
        struct Step {
            u32 command, kind;
            double radius, press_radius;
        };
        for (const Step& k : {Step{k_ruler_ellipse, CANVAS_RULER_ELLIPSE, 200, 215},
                              Step{k_ruler_concentric, CANVAS_RULER_CONCENTRIC, 110, 110}}) {
            SCOPED_TRACE(k.kind);
            const RulerRecord* r = nullptr;
            ASSERT_NO_FATAL_FAILURE(choose_ruler(c, rest, k.command, k.kind, "the ruler was not chosen", &r));
            ASSERT_EQ(r->ellipse.valid, 1);
            const GuideDrag drag = arc_drag(r, rc, k.radius, k.press_radius);
            const double radius = k.kind == CANVAS_RULER_CONCENTRIC
                                      ? std::hypot(drag.path[0].first - r->origin_x, drag.path[0].second - r->origin_y)
                                      : k.radius;
            rings.push_back({r->origin_x, r->origin_y, radius});
            mouse_drag(v, drag.path);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_TRUE(program_settle());
            ASSERT_TRUE(pointer_to(rest, 60));
            EXPECT_EQ(current_drag_session, nullptr) << "the release ends the stroke";

            const std::vector<InkPath> paths = ink_paths(c, ink);
            ASSERT_EQ(paths.size(), rings.size()) << "the drag left no path of its own";
            const InkPath& p = paths.back();
            const Ring& g = rings.back();
            EXPECT_NEAR(p.origin_x, g.cx, 1e-3) << "the path is not centred on the ruler";
            EXPECT_NEAR(p.origin_y, g.cy, 1e-3) << "the path is not centred on the ruler";
            ASSERT_GE(p.points.size(), 2u);
            EXPECT_LT(p.points.size(), 40u) << "the path keeps the samples instead of the circle";
            double worst = 0, reach = 0;
            for (const auto& [x, y] : p.curve) {
                worst = std::fmax(worst, std::fabs(std::hypot(x - g.cx, y - g.cy) - g.radius));
                reach = std::fmax(reach, std::hypot(x - p.points.front().first, y - p.points.front().second));
            }
            EXPECT_LE(worst, 0.12) << "the path leaves the ruler's circle";
            EXPECT_GT(reach, g.radius) << "the path does not follow the drag round the circle";
        }

        // The layer paints along the circles only, within half the line's
        // width and a pixel.
        const std::vector<InkPath> paths = ink_paths(c, ink);
        ASSERT_EQ(paths.size(), 2u);
        const double half = paths[0].width / 2 + 1.0;
        const std::vector<u64> px = pixels_of(ink, k_width, k_height);
        size_t on = 0, off = 0;
        double farthest = 0;
        for (i32 y = 0; y < k_height; y++)
            for (i32 x = 0; x < k_width; x++) {
                if (!(px[(size_t)y * k_width + x] >> 48)) continue;
                double d = 1e300;
                for (const Ring& g : rings)
                    d = std::fmin(d, std::fabs(std::hypot(x + 0.5 - g.cx, y + 0.5 - g.cy) - g.radius));
                farthest = std::fmax(farthest, d);
                (d <= half ? on : off)++;
            }
        EXPECT_GT(on, 200u) << "the layer shows no strokes";
        EXPECT_EQ(off, 0u) << "the layer paints off the circles, up to " << farthest << " pixels";

        // Saved and read again (the question to reopen it answered Yes).
        g_ink_save_path = files.file(L"rings.nev2");
        ASSERT_EQ(canvas_save_as(c), CANVAS_FILE_DONE);
        const u32 saved_id = c->id;
        question_answer = IDYES;
        ASSERT_EQ(canvas_open_path(g_ink_save_path.c_str()), CANVAS_FILE_DONE);
        ASSERT_TRUE(program_settle());
        Canvas* back = app_current_canvas;
        ASSERT_NE(back, nullptr);
        ASSERT_NE(back->id, saved_id) << "the file was not read again";
        const Layer* read = linework_of(back);
        ASSERT_NE(read, nullptr) << "the file lost the linework layer";
        const std::vector<InkPath> again = ink_paths(back, read);
        ASSERT_EQ(again.size(), paths.size());
        for (size_t i = 0; i < again.size(); i++) {
            EXPECT_NEAR(again[i].origin_x, paths[i].origin_x, 1e-9);
            EXPECT_NEAR(again[i].origin_y, paths[i].origin_y, 1e-9);
            ASSERT_EQ(again[i].curve.size(), paths[i].curve.size()) << "path " << i;
            for (size_t j = 0; j < again[i].curve.size(); j++) {
                EXPECT_NEAR(again[i].curve[j].first, paths[i].curve[j].first, 1e-6) << "path " << i;
                EXPECT_NEAR(again[i].curve[j].second, paths[i].curve[j].second, 1e-6) << "path " << i;
            }
        }
    });
    canvas_file_ui = {};
    g_ink_save_path.clear();
    boxes.clear();
}
