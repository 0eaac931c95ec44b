// The view selector of the running program, as a user meets it: with
// several canvases open it stands under the canvas area with a cell per
// canvas window, the current window's cell drawn apart; a real click on a
// cell makes its window current (the main window's title names its canvas),
// a click on the current one's cell minimises it, the cell's menu closes a
// view, a drag moves a cell, and the Window menu's switch hides the strip.
#include "app/tests/canvas_program.h"
#include "app/tests/program_view.h"
#include "toolkit/tests/screen_shot.h"

#include "app/canvasfile.h"
#include "app/settings.h"
#include "toolkit/listctl.h"
#include "document/layer.h"
#include "document/tilegrid.h"
#include "ui/cvwin.h"
#include "ui/layerpanel.h"
#include "ui/panels.h"
#include "ui/viewsel.h"
#include "view/viewwin.h"

#include <string>
#include <vector>

namespace {

class ProgramViewSelector : public CanvasProgramRun {};

RECT screen_rect(HWND w)
{
    RECT r = {};
    GetWindowRect(w, &r);
    return r;
}

// The middle of a cell on the screen.
POINT cell_point(u32 index)
{
    RECT r = {};
    EXPECT_TRUE(view_selector_cell_rect(index, &r)) << "no cell " << index;
    POINT p = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ClientToScreen(view_selector_list(), &p);
    return p;
}

// A real click of the button on the cell, then the program's work settled.
void click_cell(u32 index, int button_number = 1)
{
    char then[32];
    snprintf(then, sizeof then, "click %d", button_number);
    ASSERT_TRUE(xdo_pointer(cell_point(index), then));
    ASSERT_TRUE(program_settle());
}

// The cells' pixels as the screen shows them, one shot per cell.
std::vector<ScreenShot> cells_on_screen(u32 n)
{
    program_pump(100);
    std::vector<ScreenShot> out;
    for (u32 i = 0; i < n; i++) {
        RECT r = {};
        view_selector_cell_rect(i, &r);
        MapWindowPoints(view_selector_list(), nullptr, (POINT*)&r, 2);
        out.push_back(screen_shot(r));
    }
    return out;
}

// How many pixels of the shot are the colour (as 0xRRGGBB).
size_t count_of(const ScreenShot& s, u32 rgb)
{
    size_t n = 0;
    for (u32 p : s.pixels) n += (p & 0xFFFFFF) == rgb;
    return n;
}

// The colour most pixels of the shot have.
u32 dominant(const ScreenShot& s)
{
    u32 best = 0;
    size_t most = 0;
    for (u32 p : s.pixels) {
        const size_t n = count_of(s, p & 0xFFFFFF);
        if (n > most) most = n, best = p & 0xFFFFFF;
    }
    return best;
}

std::wstring file_name_of(const ViewRecord* v) { return v && v->canvas ? v->canvas->file_name : L""; }

// Three canvases made with File_New, each settled.
void three_canvases(std::vector<ViewRecord*>* views)
{
    for (i32 i = 0; i < 3; i++) {
        new_width = 200 + 40 * i;
        new_height = 150 + 20 * i;
        command_run(id_of(L"File_New"));
        Canvas* c = app_current_canvas;
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(program_settle());
        views->push_back(c->views.first);
    }
}

} // namespace

// Three canvas windows: the selector is shown under the canvas area and
// beside nothing else, a cell per window in the order they opened, the
// current window's cell drawn in another colour than the others. A click on
// the first cell makes its window current and the main window's title names
// its canvas; a click on that cell again minimises the window.
TEST_F(ProgramViewSelector, CellsShowTheWindowsAndAClickSwitchesAndMinimises)
{
    run([&] {
        HWND selector = view_selector_window();
        ASSERT_NE(selector, nullptr);
        EXPECT_FALSE(IsWindowVisible(selector)) << "shown without canvas windows";
        std::vector<ViewRecord*> views;
        ASSERT_NO_FATAL_FAILURE(three_canvases(&views));
        ASSERT_TRUE(IsWindowVisible(selector));
        ASSERT_EQ(cvwin_count(), 3u);
        EXPECT_EQ(listctl_count(view_selector_list()), 3);
        for (u32 i = 0; i < 3; i++) EXPECT_EQ(cvwin_nth(i), views[i]) << i;
        // Under the canvas area, apart from it, as wide as it.
        const RECT area = screen_rect(cvwin_canvas_area()), strip = screen_rect(selector);
        EXPECT_GT(strip.top, area.bottom) << "the canvas area and the selector overlap or touch";
        EXPECT_EQ(strip.left, area.left);
        EXPECT_EQ(strip.right, area.right);
        EXPECT_LE(strip.bottom, screen_rect(app_main_window).bottom);

        // The last one made is current: its cell stands out.
        ASSERT_EQ(view_current(), views[2]);
        SetCursorPos(screen_rect(app_main_window).right - 5, screen_rect(app_main_window).top + 60);
        ASSERT_TRUE(pointer_to({screen_rect(app_main_window).right - 5, screen_rect(app_main_window).top + 60}, 60));
        std::vector<ScreenShot> shots = cells_on_screen(3);
        ASSERT_EQ(shots.size(), 3u);
        const u32 plain = dominant(shots[0]);
        EXPECT_EQ(dominant(shots[1]), plain);
        EXPECT_NE(dominant(shots[2]), plain) << "the current window's cell looks like the others";
        // Past the last cell the row is empty: one colour, no copy of a cell.
        RECT last = {}, list = {};
        ASSERT_TRUE(view_selector_cell_rect(2, &last));
        GetClientRect(view_selector_list(), &list);
        if (last.right + (last.right - last.left) <= list.right) {
            RECT empty = {last.right, last.top, last.right + (last.right - last.left), last.bottom};
            MapWindowPoints(view_selector_list(), nullptr, (POINT*)&empty, 2);
            const ScreenShot blank = screen_shot(empty);
            ASSERT_GT(blank.pixels.size(), 0u);
            EXPECT_EQ(count_of(blank, dominant(blank)), blank.pixels.size()) << "the empty place shows a cell";
        }

        // A click on the first cell.
        ASSERT_NO_FATAL_FAILURE(click_cell(0));
        EXPECT_EQ(view_current(), views[0]);
        EXPECT_NE(title_of_main().find(file_name_of(views[0])), std::wstring::npos) << narrow(title_of_main());
        shots = cells_on_screen(3);
        EXPECT_NE(dominant(shots[0]), dominant(shots[2])) << "the cell of the window made current did not change";

        // Again: the current window's cell minimises it.
        ASSERT_NO_FATAL_FAILURE(click_cell(0));
        EXPECT_TRUE(IsIconic(views[0]->window)) << "the click on the current window's cell did not minimise it";
    });
}

// The cell's menu: a right click makes its window current, and the menu's
// "Close View" closes that view; the selector then shows the two left.
// Dragging the first cell onto the last moves its window behind it.
TEST_F(ProgramViewSelector, TheMenuClosesAViewAndADragMovesACell)
{
    run([&] {
        std::vector<ViewRecord*> views;
        ASSERT_NO_FATAL_FAILURE(three_canvases(&views));
        HWND selector = view_selector_window();
        ASSERT_NE(selector, nullptr);
        const POINT at = cell_point(1);
        char script[160];
        // The menu runs its own loop: the keys go out while it is open.
        snprintf(script, sizeof script, "mousemove %ld %ld click 3 sleep 1 key End sleep 0.3 key Return", at.x, at.y);
        ASSERT_TRUE(xdo_run(script, false));
        ASSERT_TRUE(program_pump_until([&] { return cvwin_count() == 2; }, 15000)) << "the view was not closed";
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(cvwin_nth(0), views[0]);
        EXPECT_EQ(cvwin_nth(1), views[2]);
        EXPECT_EQ(listctl_count(view_selector_list()), 2);
        EXPECT_TRUE(IsWindowVisible(selector));

        // A drag of the first cell onto the second.
        const POINT from = cell_point(0), to = cell_point(1);
        snprintf(script, sizeof script, "mousemove %ld %ld mousedown 1 mousemove %ld %ld mousemove %ld %ld mouseup 1",
                 from.x, from.y, (from.x + to.x) / 2, from.y + 2, to.x, to.y);
        ASSERT_TRUE(xdo_run(script));
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(cvwin_nth(0), views[2]);
        EXPECT_EQ(cvwin_nth(1), views[0]);
    });
}

// Window > Show > View Bar off: the selector hides and the canvas area
// reaches down to where it stood; on again, it comes back. The last canvas
// window closed hides it too.
TEST_F(ProgramViewSelector, TheSwitchAndTheLastCloseHideIt)
{
    run([&] {
        std::vector<ViewRecord*> views;
        ASSERT_NO_FATAL_FAILURE(three_canvases(&views));
        HWND selector = view_selector_window();
        ASSERT_TRUE(IsWindowVisible(selector));
        const RECT strip = screen_rect(selector), area = screen_rect(cvwin_canvas_area());
        ASSERT_EQ(app_settings.docbarv, 1);
        command_run(id_of(L"Window_ShowViewBar"));
        ASSERT_TRUE(program_settle());
        EXPECT_FALSE(IsWindowVisible(selector));
        EXPECT_EQ(screen_rect(cvwin_canvas_area()).bottom, strip.bottom) << "the canvas area did not take its place";
        command_run(id_of(L"Window_ShowViewBar"));
        ASSERT_TRUE(program_settle());
        EXPECT_TRUE(IsWindowVisible(selector));
        EXPECT_EQ(screen_rect(cvwin_canvas_area()).bottom, area.bottom);
        for (ViewRecord* v : views) {
            ASSERT_TRUE(cvwin_close(v));
            ASSERT_TRUE(program_settle());
        }
        EXPECT_FALSE(IsWindowVisible(selector)) << "shown with no canvas window left";
        EXPECT_EQ(screen_rect(cvwin_canvas_area()).bottom, strip.bottom);
    });
}

namespace {

u32 layer_count(const Canvas* c)
{
    u32 n = 0;
    for (const Layer* l = c->layers.first; l; l = l->next) n++;
    return n;
}

// A real drag of the layer panel's first row to a screen point.
void drag_row_to(POINT to)
{
    RECT row, eye, name;
    ASSERT_TRUE(layer_panel_row_rect(0, &row, &eye, &name));
    const POINT from = {(name.left + name.right) / 2, (name.top + name.bottom) / 2};
    char script[256];
    snprintf(script, sizeof script,
             "mousemove %ld %ld mousedown 1 mousemove %ld %ld mousemove %ld %ld mousemove %ld %ld mouseup 1", from.x,
             from.y, from.x + 12, from.y + 12, (from.x + to.x) / 2, (from.y + to.y) / 2, to.x, to.y);
    ASSERT_TRUE(xdo_run(script));
    ASSERT_TRUE(program_settle());
}

} // namespace

// A layer row of the current canvas dragged from the layer panel onto the
// cell of another canvas's window copies the layer into that canvas and
// makes its window current; dropped on the current canvas's own cell it
// does nothing.
TEST_F(ProgramViewSelector, ALayerRowDroppedOnAnotherCanvasCellCopiesIt)
{
    run([&] {
        std::vector<ViewRecord*> views;
        for (i32 i = 0; i < 2; i++) {
            new_width = 240;
            new_height = 160;
            command_run(id_of(L"File_New"));
            ASSERT_NE(app_current_canvas, nullptr);
            ASSERT_TRUE(program_settle());
            views.push_back(app_current_canvas->views.first);
        }
        Canvas* first = views[0]->canvas;
        Canvas* second = views[1]->canvas;
        ASSERT_EQ(view_current(), views[1]);
        const u32 first_before = layer_count(first), second_before = layer_count(second);

        // On its own cell: nothing.
        ASSERT_NO_FATAL_FAILURE(drag_row_to(cell_point(1)));
        EXPECT_EQ(layer_count(second), second_before);
        EXPECT_EQ(layer_count(first), first_before);
        EXPECT_EQ(view_current(), views[1]);

        // On the other canvas's cell: the layer goes there too.
        ASSERT_NO_FATAL_FAILURE(drag_row_to(cell_point(0)));
        EXPECT_EQ(layer_count(first), first_before + 1) << "the layer was not copied into the other canvas";
        EXPECT_EQ(layer_count(second), second_before);
        EXPECT_EQ(view_current(), views[0]);
    });
}

// Twenty-two canvas windows: a cell each, the strip at most four rows high
// and scrolled by the wheel; a click on the last cell, reached by scrolling,
// makes its window current, and its menu's Close View closes that one.
TEST_F(ProgramViewSelector, ManyWindowsScrollAndTheLastCellWorks)
{
    run([&] {
        std::vector<ViewRecord*> views;
        for (i32 i = 0; i < 22; i++) {
            new_width = 64 + i;
            new_height = 48;
            command_run(id_of(L"File_New"));
            ASSERT_NE(app_current_canvas, nullptr);
            ASSERT_TRUE(program_settle());
            views.push_back(app_current_canvas->views.first);
        }
        ASSERT_EQ(cvwin_count(), 22u);
        HWND list = view_selector_list();
        EXPECT_EQ(listctl_count(list), 22);
        for (u32 i = 0; i < 22; i++) EXPECT_EQ(cvwin_nth(i), views[i]) << i;
        i32 cw = 0, ch = 0;
        listctl_cell_size(list, &cw, &ch);
        ASSERT_GT(ch, 0);
        const RECT strip = screen_rect(view_selector_window());
        EXPECT_LE(strip.bottom - strip.top, 4 * ch) << "more than four rows high";
        EXPECT_GE(strip.bottom - strip.top, ch);
        // The wheel over the strip scrolls it to its end.
        const POINT mid = {(strip.left + strip.right) / 2, (strip.top + strip.bottom) / 2};
        char script[200];
        snprintf(script, sizeof script, "mousemove %ld %ld click --repeat 12 5", mid.x, mid.y);
        ASSERT_TRUE(xdo_run(script));
        ASSERT_TRUE(program_settle());
        // Where the last cell stands now, found by the list's own hit test.
        RECT client = {};
        GetClientRect(list, &client);
        POINT last = {-1, -1};
        for (i32 y = client.bottom - 2; y > 0 && last.x < 0; y -= 4)
            for (i32 x = 2; x < client.right && last.x < 0; x += 8) {
                ListItem* item = nullptr;
                if (listctl_hit_test(list, x, y, &item) == 21) last = {x + cw / 4, y - ch / 4};
            }
        ASSERT_GE(last.x, 0) << "the last cell cannot be reached by scrolling";
        ListItem* item = nullptr;
        ASSERT_EQ(listctl_hit_test(list, last.x, last.y, &item), 21);
        ClientToScreen(list, &last);
        ASSERT_TRUE(xdo_pointer(last, "click 1"));
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(view_current(), views[21]) << "the last cell's click did not make its window current";
        // Its menu: Close View.
        snprintf(script, sizeof script, "mousemove %ld %ld click 3 sleep 1 key End sleep 0.3 key Return", last.x,
                 last.y);
        ASSERT_TRUE(xdo_run(script, false));
        ASSERT_TRUE(program_pump_until([&] { return cvwin_count() == 21; }, 15000)) << "the view was not closed";
        ASSERT_TRUE(program_settle());
        for (u32 i = 0; i < 21; i++) EXPECT_EQ(cvwin_nth(i), views[i]) << i;
        EXPECT_EQ(listctl_count(list), 21);
    });
}

namespace {

bool g_new_grey;
int answer_grey_or_colour(HWND, CanvasCreateParams* s)
{
    s->format.width = new_width;
    s->format.height = new_height;
    s->format.color_mode = g_new_grey ? 1 : 0;
    return 1;
}

} // namespace

// A layer row dropped on the cell of a canvas of another colour mode and
// size: a painted layer of a 240 x 160 colour canvas goes into a 100 x 80
// grey one as a grey layer holding its pixels there, and the grey layer goes
// back into the colour canvas; each drop is one step that undo takes back.
TEST_F(ProgramViewSelector, ALayerDroppedOnACanvasOfAnotherModeAndSize)
{
    run([&] {
        canvas_dialogs.new_canvas = answer_grey_or_colour;
        g_new_grey = true;
        new_width = 100;
        new_height = 80;
        command_run(id_of(L"File_New"));
        Canvas* grey = app_current_canvas;
        ASSERT_NE(grey, nullptr);
        ASSERT_TRUE(program_settle());
        ASSERT_EQ(grey->format.color_mode, 1);
        g_new_grey = false;
        Canvas* colour = painted_canvas(240, 160);
        ASSERT_NE(colour, nullptr);
        ASSERT_TRUE(program_settle());
        ASSERT_NE(colour->format.color_mode, 1);
        ASSERT_EQ(view_current(), colour->views.first);
        const u32 grey_before = layer_count(grey), colour_before = layer_count(colour);

        ASSERT_NO_FATAL_FAILURE(drag_row_to(cell_point(0)));
        ASSERT_EQ(layer_count(grey), grey_before + 1) << "the layer was not copied into the grey canvas";
        EXPECT_EQ(view_current(), grey->views.first);
        Layer* copy = grey->current_layer;
        ASSERT_NE(copy, nullptr);
        ASSERT_NE(copy->levels[0], nullptr);
        EXPECT_EQ(copy->pixel_format, grey->pixel_format) << "the copy is not a grey layer";
        // Opaque everywhere the grey canvas reaches.
        for (const POINT p : {POINT{0, 0}, POINT{50, 40}, POINT{99, 79}})
            EXPECT_EQ(tilegrid_read_pixel(copy->levels[0], p.x, p.y) >> 16 & 0xFFFF, 0x4000u) << p.x << "," << p.y;

        // Back into the colour canvas.
        ASSERT_NO_FATAL_FAILURE(drag_row_to(cell_point(1)));
        EXPECT_EQ(layer_count(colour), colour_before + 1) << "the grey layer was not copied into the colour canvas";
        EXPECT_EQ(view_current(), colour->views.first);
        command_run(id_of(L"Edit_Undo"));
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(layer_count(colour), colour_before);
        EXPECT_EQ(layer_count(grey), grey_before + 1) << "undo in one canvas changed the other";
    });
}
