// The canvas ruler over two views of one canvas in the program in this
// process: the docked view and a floating view of the same canvas, read
// back from the screen while the pointer rests away from both. Only the
// current view shows overlays; the ruler is among them.
#include "app/tests/canvas_program.h"
#include "app/tests/program_ruler.h"
#include "app/tests/program_view.h"
#include "toolkit/tests/screen_shot.h"

#include "document/layer.h"
#include "document/ruler_guide.h"
#include "view/viewgeom.h"
#include "view/viewwin.h"

#include <cmath>
#include <vector>

namespace {

class ProgramRulerViews : public ProgramRulerRun {};

// Hiding the ruler from the current view: the ruler's drawing is what the
// view showed before less what it shows after, along the line and nowhere
// else. The ruler is shown again after.
void expect_ruler_drawn(const ViewRecord* v, const RulerRecord* r, POINT rest, const char* what)
{
    SCOPED_TRACE(what);
    ASSERT_TRUE(r->visible);
    const ScreenShot shown = settled_view(v);
    command_run(k_ruler_show);
    ASSERT_TRUE(pointer_to(rest, 60));
    ASSERT_FALSE(r->visible);
    const ScreenShot hidden = settled_view(v);
    command_run(k_ruler_show);
    ASSERT_TRUE(pointer_to(rest, 60));
    ASSERT_TRUE(r->visible);
    RECT rc;
    GetClientRect(v->window, &rc);
    const Changes seen = changes(v, r, hidden, shown);
    EXPECT_GT(seen.near_line, (size_t)rc.right * 20) << "the ruler was not drawn";
    EXPECT_EQ(seen.away, 0u);
}

} // namespace

// A view that becomes current while the ruler shows draws it at once,
// without the pointer passing over it: a floating view opened after Ruler
// > Straight, and the docked view made current again when the floating
// one closes. Their overlays came back empty, and the ruler's drawing was
// made again only when the ruler changed or the pointer moved over them.
// The view then paints along the ruler.
TEST_F(ProgramRulerViews, AViewMadeCurrentDrawsTheShownRulerAtOnce)
{
    run_on_clear([&](Canvas* c, ViewRecord* docked) {
        ASSERT_TRUE(program_settle());
        command_run(k_ruler_straight);
        ASSERT_TRUE(program_settle());
        const RulerRecord* r = c->canvas_rulers[CANVAS_RULER_SLOT_ACTIVE];
        ASSERT_TRUE(r && r->visible);
        POINT rest;
        ViewRecord* floating = open_floating_beside(c, docked, &rest);
        ASSERT_NE(floating, nullptr);
        ASSERT_EQ(view_current(), floating);
        expect_ruler_drawn(floating, r, rest, "the floating view opened while the ruler shows");

        const HWND closed = floating->window;
        command_run(id_of(L"View_Close"));
        ASSERT_TRUE(program_pump_until([&] { return !IsWindow(closed); }));
        ASSERT_TRUE(program_settle());
        ASSERT_EQ(view_current(), docked);
        ASSERT_TRUE(pointer_to(rest, 60));
        expect_ruler_drawn(docked, r, rest, "the docked view made current again");

        // A wave dragged across the line paints on the line only.
        Layer* layer = c->current_layer;
        ASSERT_NE(layer, nullptr);
        RECT rc;
        GetClientRect(docked->window, &rc);
        double at[2];
        client_of(docked, r->origin_x, r->origin_y, at);
        const std::vector<std::pair<double, double>> path = wave_across(docked, r, rc, at[1], 12);
        ASSERT_TRUE(program_pump_until([] { return GetForegroundWindow() == app_main_window; }, 3000));
        mouse_drag(docked, path);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(pointer_to(rest, 60));
        ASSERT_TRUE(program_settle());
        const LinePaint painted = painted_by_line(layer, r);
        EXPECT_GT(painted.on_line, (size_t)(rc.right - 120) / 2) << "the drag did not paint along the ruler";
        EXPECT_EQ(painted.off_line, 0u) << "the drag painted off the ruler's line";
    });
    boxes.clear();
}

// Undo and Redo of the ruler's steps show on the screen at once, the
// pointer resting away from the view: Undo of Ruler > Straight gives back
// the view as it was before, and Redo the view with the ruler.
TEST_F(ProgramRulerViews, UndoAndRedoOfTheRulerRedrawIt)
{
    run_on_clear([&](Canvas* c, ViewRecord* v) {
        POINT rest;
        ASSERT_NO_FATAL_FAILURE(rest_away_at(v, 0x10000u, &rest));
        ASSERT_TRUE(program_settle());
        const ScreenShot before = settled_view(v);
        command_run(k_ruler_straight);
        ASSERT_TRUE(pointer_to(rest, 60));
        const RulerRecord* r = c->canvas_rulers[CANVAS_RULER_SLOT_ACTIVE];
        ASSERT_TRUE(r && r->visible);
        const ScreenShot shown = settled_view(v);
        RECT rc;
        GetClientRect(v->window, &rc);
        ASSERT_GT(changes(v, r, before, shown).near_line, (size_t)rc.right * 20);

        struct Step {
            const char* name;
            const wchar_t* command;
            bool visible;
        } const steps[] = {{"Undo of Ruler > Straight", L"Edit_Undo", false},
                           {"Redo of Ruler > Straight", L"Edit_Redo", true}};
        for (const Step& s : steps) {
            SCOPED_TRACE(s.name);
            command_run(id_of(s.command));
            ASSERT_TRUE(pointer_to(rest, 60));
            ASSERT_EQ((bool)r->visible, s.visible);
            const ScreenShot now = settled_view(v);
            size_t differ = 0;
            for (size_t k = 0; k < now.pixels.size(); k++)
                differ += (now.pixels[k] & 0xFFFFFF) != ((s.visible ? shown : before).pixels[k] & 0xFFFFFF);
            EXPECT_EQ(differ, 0u) << "the view does not show the ruler as it now is";
        }
    });
    boxes.clear();
}
