// The tool panel in the program as a user meets it: real clicks through the
// X server on its cells choose groups and tools (a drag on the canvas then
// does what the chosen tool does), the chosen tool shows marked on the
// screen also when a shortcut key chose it, and the colour indicator's
// zones exchange the colours (on the screen and in the next stroke), open
// the colour dialog and name themselves in their tooltips.
#include "app/tests/dialog_script.h"
#include "app/tests/png_image.h"
#include "app/tests/program_run.h"
#include "app/tests/program_tools.h"
#include "app/tests/program_view.h"
#include "toolkit/tests/screen_shot.h"

#include "app/commands.h"
#include "document/layer.h"
#include "document/session.h"
#include "history/history.h"
#include "toolkit/listctl.h"
#include "toolkit/tests/xdo.h"
#include "toolkit/tooltip.h"
#include "toolkit/uictx.h"
#include "toolkit/win.h"
#include "tools/toolbox.h"
#include "tools/toolcurrent.h"
#include "tools/toolmodel.h"
#include "tools/tooltypes.h"
#include "ui/colour.h"
#include "ui/toolpanel.h"
#include "vector/vecedit.h"
#include "vector/vector_layer.h"
#include "view/viewgeom.h"
#include "view/viewrecord.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr i32 k_width = 400, k_height = 300;

class ProgramToolPanel : public ProgramRun {
protected:
    ScratchDir files;
    // A canvas file of one pixel value, k_width x k_height.
    std::wstring solid_file(const wchar_t* name, u32 pixel) { return solid_png(files, name, pixel, k_width, k_height); }
};

ScreenShot shot_of(HWND w, const RECT& client)
{
    RECT r = client;
    MapWindowPoints(w, nullptr, (POINT*)&r, 2);
    program_pump(80);
    return screen_shot(r);
}

// Whether a cell is drawn marked current: its face (inside the double frame,
// away from the text) in the selection colour.
bool cell_marked(i32 list, i32 index)
{
    RECT r{};
    if (!tool_panel_cell_rect(list, index, &r)) return false;
    HWND w = tool_panel_control(list);
    const ScreenShot s = shot_of(w, r);
    const UiContext* ui = win_ui_context(w);
    return s.width > 6 && s.at(4, 4) == (ui->colour_table[27] & 0xFFFFFF);
}

std::vector<std::pair<double, double>> wave()
{
    std::vector<std::pair<double, double>> path;
    for (int i = 0; i <= 10; i++) path.push_back({60 + 28 * i, 150 + 40 * std::sin(i / 2.0)});
    return path;
}

// The pointer rests at p, through Wine as well (an X move alone may leave
// Wine's own record of the pointer elsewhere, where the tooltip timer looks).
bool hover_at(POINT p)
{
    SetCursorPos(p.x, p.y);
    return pointer_to(p, 80);
}

// The shared tooltip's text once it shows (empty when none showed in 4 s).
std::wstring tooltip_shown()
{
    std::wstring tip;
    program_pump_until(
        [&] {
            HWND t = tooltip_shared_window();
            wchar_t s[256] = {};
            if (t && IsWindowVisible(t)) GetWindowTextW(t, s, 256);
            tip = s;
            return !tip.empty();
        },
        4000);
    return tip;
}

// The indicator's zone's middle on the screen.
POINT zone_point(u32 zone)
{
    HWND ind = tool_panel_control(TOOL_PANEL_INDICATOR);
    RECT r;
    colour_indicator_zone_rect(zone, win_ui_context(ind)->scale, &r);
    POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ClientToScreen(ind, &p);
    return p;
}

// The colour the screen shows inside a box of the indicator, at a point of
// the box the other box does not cover.
u32 box_colour(u32 zone)
{
    HWND ind = tool_panel_control(TOOL_PANEL_INDICATOR);
    RECT r;
    colour_indicator_zone_rect(zone, win_ui_context(ind)->scale, &r);
    RECT probe = zone == COLOUR_ZONE_FOREGROUND ? RECT{r.left + 5, r.top + 5, r.left + 6, r.top + 6}
                                               : RECT{r.right - 6, r.bottom - 6, r.right - 5, r.bottom - 5};
    return shot_of(ind, probe).at(0, 0);
}

// What the view shows at a canvas point once its work has settled, with the
// pointer resting away from the view.
u32 shown_at(const ViewRecord* v, double x, double y)
{
    rest_pointer(v);
    const ScreenShot s = settled_view(v);
    double at[2];
    client_of(v, x, y, at);
    const i32 cx = (i32)std::floor(at[0]), cy = (i32)std::floor(at[1]);
    EXPECT_TRUE(cx >= 0 && cy >= 0 && cx < s.width && cy < s.height) << "the view does not show " << x << ", " << y;
    return cx >= 0 && cy >= 0 && cx < s.width && cy < s.height ? s.at(cx, cy) : 0xFFFFFFFFu;
}

// The step Undo would undo now (its id), 0 without one.
u64 undo_step_of(Canvas* c)
{
    HistorySession* s = c->history ? history_undo_target(c->history) : nullptr;
    return s ? s->step_id : 0;
}

// The layers of the canvas's list, top first.
std::vector<Layer*> top_layers(Canvas* c)
{
    std::vector<Layer*> out;
    for (Layer* l = c->layers.first; l; l = l->next) out.push_back(l);
    return out;
}

} // namespace

// The panel stands in the main window; a click on the Eraser's cell makes
// it current and marked, and a drag then erases the opaque canvas; the
// Marquee's key marks the Marquee's cell in the common strip instead; a
// click on another group shows that group's tools and makes its tool
// current.
TEST_F(ProgramToolPanel, ClickedToolsBecomeCurrentAndShowMarked)
{
    const std::wstring p = solid_file(L"opaque.png", 0xFF3060C0u);
    ASSERT_FALSE(HasFailure());
    run(
        [&] {
            HWND panel = tool_panel_window();
            ASSERT_NE(panel, nullptr);
            EXPECT_EQ(GetAncestor(panel, GA_ROOT), app_main_window);
            ASSERT_TRUE(IsWindowVisible(panel)) << "the tool panel shows at the start";
            Canvas* c = app_current_canvas;
            ASSERT_NE(c, nullptr);
            ViewRecord* v = c->views.first;
            ASSERT_NE(v, nullptr);
            ASSERT_EQ(tool_current()->tool_type, (u32)TOOL_PENCIL);
            const i32 pencil = grid_index_of_type(TOOL_PENCIL), eraser = grid_index_of_type(TOOL_ERASER);
            ASSERT_GE(pencil, 0);
            ASSERT_GE(eraser, 0);
            EXPECT_TRUE(cell_marked(TOOL_PANEL_GRID, pencil)) << "the start's tool is marked";
            EXPECT_FALSE(cell_marked(TOOL_PANEL_GRID, eraser));

            click_at(cell_point(TOOL_PANEL_GRID, eraser));
            ASSERT_EQ(tool_current()->tool_type, (u32)TOOL_ERASER) << "the click chose the Eraser";
            EXPECT_TRUE(cell_marked(TOOL_PANEL_GRID, eraser));
            EXPECT_FALSE(cell_marked(TOOL_PANEL_GRID, pencil));

            Layer* layer = c->current_layer;
            ASSERT_NE(layer, nullptr);
            mouse_drag(v, wave());
            ASSERT_FALSE(HasFatalFailure());
            session_flush();
            program_pump(100);
            size_t erased = 0, opaque = 0;
            for (i32 y = 0; y < k_height; y++)
                for (i32 x = 0; x < k_width; x++) {
                    const u32 a = pixel_at(c, x, y) >> 24;
                    erased += a < 0x80;
                    opaque += a == 0xFF;
                }
            EXPECT_GT(erased, 300u) << "the drag with the Eraser erased nothing";
            EXPECT_GT(opaque, (size_t)k_width * k_height / 2) << "the Eraser erased beyond its stroke";

            // A shortcut key chooses the Marquee: its common cell is marked,
            // the Eraser's no longer.
            const i32 marquee = common_index_of_type(TOOL_MARQUEE);
            ASSERT_GE(marquee, 0);
            EXPECT_FALSE(cell_marked(TOOL_PANEL_COMMON, marquee));
            ASSERT_TRUE(xdo_run("key m"));
            ASSERT_TRUE(program_pump_until([] { return tool_current()->tool_type == (u32)TOOL_MARQUEE; }, 3000));
            program_pump(80);
            EXPECT_TRUE(cell_marked(TOOL_PANEL_COMMON, marquee)) << "the key's tool shows marked";
            EXPECT_FALSE(cell_marked(TOOL_PANEL_GRID, eraser));
            // And a click on a common cell chooses that tool, whose name is
            // the cell's tooltip.
            const i32 hand = common_index_of_type(TOOL_HAND);
            ASSERT_GE(hand, 0);
            ASSERT_TRUE(hover_at(cell_point(TOOL_PANEL_COMMON, hand)));
            EXPECT_EQ(tooltip_shown(), std::wstring(tool_common_slots[hand].tool->name[0]));
            click_at(cell_point(TOOL_PANEL_COMMON, hand));
            EXPECT_EQ(tool_current()->tool_type, (u32)TOOL_HAND);
            EXPECT_TRUE(cell_marked(TOOL_PANEL_COMMON, hand));
            EXPECT_FALSE(cell_marked(TOOL_PANEL_COMMON, marquee));

            // The group list shows the box's groups; a click on the second
            // shows its tools and makes its tool current.
            HWND groups = tool_panel_control(TOOL_PANEL_GROUPS);
            ASSERT_TRUE(IsWindowVisible(groups)) << "the first box shows four groups";
            ToolBox* box = toolbox_current();
            ASSERT_GE(box->shown_count, 2);
            EXPECT_TRUE(cell_marked(TOOL_PANEL_GROUPS, 0));
            click_at(cell_point(TOOL_PANEL_GROUPS, 1));
            EXPECT_EQ(box->current_group, box->order[1]);
            EXPECT_TRUE(cell_marked(TOOL_PANEL_GROUPS, 1));
            EXPECT_FALSE(cell_marked(TOOL_PANEL_GROUPS, 0));
            const i32 binpen = grid_index_of_type(TOOL_BINPEN);
            ASSERT_GE(binpen, 0) << "the grid shows the new group's tools";
            click_at(cell_point(TOOL_PANEL_GRID, binpen));
            EXPECT_EQ(tool_current()->tool_type, (u32)TOOL_BINPEN);
            EXPECT_TRUE(cell_marked(TOOL_PANEL_GRID, binpen));
        },
        {p});
    boxes.clear();
}

// The exchange zone swaps the colours on the screen and in the next stroke;
// the zones name themselves in their tooltips; the foreground zone opens
// the colour dialog for the foreground, its box highlighted while it is
// open.
TEST_F(ProgramToolPanel, ColourIndicatorZonesExchangeAndChooseColours)
{
    const std::wstring p = solid_file(L"clear.png", 0);
    ASSERT_FALSE(HasFailure());
    run(
        [&] {
            HWND ind = tool_panel_control(TOOL_PANEL_INDICATOR);
            ASSERT_NE(ind, nullptr);
            ASSERT_TRUE(IsWindowVisible(ind));
            Canvas* c = app_current_canvas;
            ASSERT_NE(c, nullptr);
            ViewRecord* v = c->views.first;
            ASSERT_NE(v, nullptr);
            ASSERT_EQ(tool_current()->tool_type, (u32)TOOL_PENCIL);
            colour_choose(false, 0xE02010);
            colour_choose(true, 0x1040D0);
            colour_changed_notify(0);
            program_pump(100);
            EXPECT_EQ(box_colour(COLOUR_ZONE_FOREGROUND), 0xE02010u);
            EXPECT_EQ(box_colour(COLOUR_ZONE_BACKGROUND), 0x1040D0u);

            // The exchange button's tooltip, then its click.
            ASSERT_TRUE(hover_at(zone_point(COLOUR_ZONE_EXCHANGE)));
            EXPECT_EQ(tooltip_shown(), L"Exchange Foreground Color and Background Color.");
            ASSERT_TRUE(button("click 1"));
            program_pump(100);
            // Away from the indicator, so that no tooltip covers it.
            rest_pointer(v);
            program_pump_until([] { return !tooltip_shared_window() || !IsWindowVisible(tooltip_shared_window()); },
                               3000);
            EXPECT_EQ(colour_main_word(), 0xFF1040D0u);
            EXPECT_EQ(colour_sub_word(), 0xFFE02010u);
            EXPECT_EQ(box_colour(COLOUR_ZONE_FOREGROUND), 0x1040D0u) << "the indicator shows the exchange";
            EXPECT_EQ(box_colour(COLOUR_ZONE_BACKGROUND), 0xE02010u);

            // The next stroke paints in the new foreground colour.
            mouse_drag(v, wave());
            ASSERT_FALSE(HasFatalFailure());
            session_flush();
            program_pump(100);
            size_t painted = 0, foreign = 0;
            for (i32 y = 0; y < k_height; y++)
                for (i32 x = 0; x < k_width; x++) {
                    const u32 px = pixel_at(c, x, y);
                    // Edge pixels of little coverage round their colour.
                    if ((px >> 24) < 0x80) continue;
                    painted++;
                    foreign += (px & 0xFFFFFF) != 0x1040D0u;
                }
            EXPECT_GT(painted, 50u) << "the stroke painted nothing";
            EXPECT_EQ(foreign, 0u) << "the stroke painted in another colour than the new foreground";

            // The foreground box opens the colour dialog of the foreground;
            // the box is highlighted (its frame in the accent colour) while
            // the dialog is open. Escape closes it and leaves the colour.
            const u32 accent = win_ui_context(ind)->colour_table[2] & 0xFFFFFF;
            RECT fr;
            colour_indicator_zone_rect(COLOUR_ZONE_FOREGROUND, win_ui_context(ind)->scale, &fr);
            u32 frame_seen = 0;
            bool opened = false;
            const UINT_PTR timer = script_start(L"Foreground Color", {[&](HWND) {
                                                    opened = true;
                                                    RECT px{fr.left + 1, fr.top + 1, fr.left + 2, fr.top + 2};
                                                    MapWindowPoints(ind, nullptr, (POINT*)&px, 2);
                                                    frame_seen = screen_shot(px).at(0, 0);
                                                },
                                                keys("key Escape")});
            ASSERT_TRUE(pointer_to(zone_point(COLOUR_ZONE_FOREGROUND), 80));
            ASSERT_TRUE(xdo_run("click 1"));
            program_pump_until([] { return script.next == script.steps.size(); }, 20000);
            KillTimer(nullptr, timer);
            program_pump(100);
            EXPECT_TRUE(opened) << "the foreground zone opened no colour dialog";
            EXPECT_EQ(script.next, script.steps.size());
            EXPECT_EQ(frame_seen, accent) << "the box whose dialog is open is highlighted";
            EXPECT_EQ(colour_main_word(), 0xFF1040D0u);

            // The transparency switch: the foreground paints transparency,
            // its box shows the pattern with the colour as a mark in the
            // middle; a second click switches back.
            ASSERT_TRUE(hover_at(zone_point(COLOUR_ZONE_TRANSPARENCY)));
            EXPECT_EQ(tooltip_shown(), L"Switch to Transparency.");
            ASSERT_TRUE(button("click 1"));
            rest_pointer(v);
            program_pump_until([] { return !tooltip_shared_window() || !IsWindowVisible(tooltip_shared_window()); },
                               3000);
            EXPECT_EQ(colour_main_word() >> 24, 0u) << "the switch did not make transparency paint";
            EXPECT_NE(box_colour(COLOUR_ZONE_FOREGROUND), 0x1040D0u) << "the box shows the pattern at its edge";
            {
                RECT r;
                colour_indicator_zone_rect(COLOUR_ZONE_FOREGROUND, win_ui_context(ind)->scale, &r);
                const RECT mid{(r.left + r.right) / 2, (r.top + r.bottom) / 2, (r.left + r.right) / 2 + 1,
                               (r.top + r.bottom) / 2 + 1};
                EXPECT_EQ(shot_of(ind, mid).at(0, 0), 0x1040D0u) << "the colour shows as a mark in the middle";
            }
            ASSERT_TRUE(pointer_to(zone_point(COLOUR_ZONE_TRANSPARENCY), 80));
            ASSERT_TRUE(button("click 1"));
            rest_pointer(v);
            EXPECT_EQ(colour_main_word(), 0xFF1040D0u);
            EXPECT_EQ(box_colour(COLOUR_ZONE_FOREGROUND), 0x1040D0u);
        },
        {p});
    boxes.clear();
}

namespace {

// A real drag from one cell to a point of another (at a quarter of its
// width: its left half), with Ctrl held throughout when asked; check runs
// while the button is still down over the target.
void drag_cells(i32 list, i32 from, i32 to, bool ctrl, const std::function<void()>& check = nullptr)
{
    RECT r{};
    ASSERT_TRUE(tool_panel_cell_rect(list, to, &r));
    POINT target{r.left + (r.right - r.left) / 4, (r.top + r.bottom) / 2};
    ClientToScreen(tool_panel_control(list), &target);
    const POINT start = cell_point(list, from);
    ASSERT_TRUE(pointer_to(start, 80));
    if (ctrl) {
        ASSERT_TRUE(button("keydown ctrl"));
    }
    ASSERT_TRUE(button("mousedown 1"));
    for (int i = 1; i <= 4; i++)
        ASSERT_TRUE(pointer_to({start.x + (target.x - start.x) * i / 4, start.y + (target.y - start.y) * i / 4}, 60));
    program_pump(80);
    if (check) check();
    ASSERT_TRUE(button("mouseup 1"));
    if (ctrl) {
        ASSERT_TRUE(button("keyup ctrl"));
    }
    program_pump(80);
}

} // namespace

// A drag without Ctrl moves nothing; with Ctrl a tool dropped on another
// cell goes there (the marker shows on the cell while the button is down,
// and a click on the cell then chooses the moved tool), and a group dropped
// on the left half of another goes before it.
TEST_F(ProgramToolPanel, CtrlDragsMoveToolsAndGroups)
{
    run([&] {
        ToolBox* box = toolbox_current();
        ToolGroup* g = box->current_group;
        ASSERT_NE(g, nullptr);
        const i32 pencil = grid_index_of_type(TOOL_PENCIL), eraser = grid_index_of_type(TOOL_ERASER);
        ASSERT_GE(pencil, 0);
        ASSERT_GT(eraser, pencil + 1) << "the fixture wants a cell between the two";
        ToolSlot* const eraser_slot = g->cells[eraser];
        ToolSlot* const pencil_slot = g->cells[pencil];
        ToolSlot* const after_pencil = g->cells[pencil + 1];

        drag_cells(TOOL_PANEL_GRID, eraser, pencil, false);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(g->cells[eraser], eraser_slot) << "a drag without Ctrl moved the tool";
        EXPECT_EQ(g->cells[pencil], pencil_slot);
        EXPECT_EQ(tool_current()->tool_type, (u32)TOOL_ERASER) << "the plain press chose the Eraser";

        u32 marker = 0;
        drag_cells(TOOL_PANEL_GRID, eraser, pencil, true, [&] {
            RECT r{};
            ASSERT_TRUE(tool_panel_cell_rect(TOOL_PANEL_GRID, pencil, &r));
            const RECT edge{r.left, (r.top + r.bottom) / 2, r.left + 1, (r.top + r.bottom) / 2 + 1};
            marker = shot_of(tool_panel_control(TOOL_PANEL_GRID), edge).at(0, 0);
        });
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(marker, 0xFF4080u) << "no insertion marker on the target cell during the drag";
        EXPECT_EQ(g->cells[pencil], eraser_slot) << "the Ctrl drag did not move the Eraser";
        EXPECT_EQ(g->cells[pencil + 1], pencil_slot) << "the tools from the target on move one cell right";
        EXPECT_EQ(g->cells[pencil + 2], after_pencil);
        EXPECT_TRUE(g->dirty);
        click_at(cell_point(TOOL_PANEL_GRID, pencil + 1));
        EXPECT_EQ(tool_current()->tool_type, (u32)TOOL_PENCIL) << "the grid does not show the Pencil where it went";

        ASSERT_GE(box->shown_count, 3);
        ToolGroup* const first = box->order[0];
        ToolGroup* const third = box->order[2];
        drag_cells(TOOL_PANEL_GROUPS, 2, 0, true);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(box->order[0], third) << "the Ctrl drag did not put the group first";
        EXPECT_EQ(box->order[1], first);
        EXPECT_EQ(box->current_group, g) << "a Ctrl press chooses no group";

        // Dropped beyond the last cell, a tool is deleted once the user
        // agrees: the grid scrolled to its end shows room past the last cell.
        HWND grid = tool_panel_control(TOOL_PANEL_GRID);
        listctl_set_scroll_pos(grid, 1, 1e6);
        program_pump(80);
        const i32 last = g->cell_count - 1;
        RECT lr{}, client;
        ASSERT_TRUE(tool_panel_cell_rect(TOOL_PANEL_GRID, last, &lr));
        GetClientRect(grid, &client);
        ASSERT_LT(lr.bottom + 4, client.bottom) << "no room past the last cell";
        POINT past{(lr.left + lr.right) / 2, lr.bottom + 4};
        ClientToScreen(grid, &past);
        listctl_set_scroll_pos(grid, 1, 0);
        program_pump(80);
        const i32 eraser_at = pencil;
        ASSERT_EQ(g->cells[eraser_at], eraser_slot);
        const u32 eraser_id = eraser_slot->slot_id;
        boxes.clear();
        question_answer = IDYES;
        // The press on the Eraser's cell, then the grid scrolled to its end
        // under the held button (as the drag's own scrolling takes it there).
        const POINT start = cell_point(TOOL_PANEL_GRID, eraser_at);
        ASSERT_TRUE(pointer_to(start, 80));
        ASSERT_TRUE(button("keydown ctrl"));
        ASSERT_TRUE(button("mousedown 1"));
        ASSERT_TRUE(pointer_to({start.x, start.y + 10}, 60));
        listctl_set_scroll_pos(grid, 1, 1e6);
        program_pump(80);
        ASSERT_TRUE(pointer_to(past, 120));
        ASSERT_TRUE(button("mouseup 1"));
        ASSERT_TRUE(button("keyup ctrl"));
        program_pump(100);
        EXPECT_EQ(questions_asked(), std::vector<std::wstring>{L"Do you delete the following tool?\n\nEraser"});
        EXPECT_EQ(g->cells[eraser_at], nullptr) << "the drop past the last cell did not delete the Eraser";
        EXPECT_EQ(slot_find(box, eraser_id), nullptr);
        EXPECT_NE(tool_current()->tool_type, (u32)TOOL_ERASER);
        EXPECT_NE(tool_current()->tool_type, 0u) << "a real tool is current after the delete";
        question_answer = IDNO;
        boxes.clear();
    });
}

// A main window too short for the colour and tool column: the column
// scrolls (the wheel over the tool panel) until the grid shows inside the
// main window, the grid scrolls (the wheel over it) until its last tool
// shows, and a click there chooses it.
TEST_F(ProgramToolPanel, ShortMainWindowKeepsEveryGridCellReachable)
{
    run([&] {
        HWND grid = tool_panel_control(TOOL_PANEL_GRID);
        ASSERT_NE(grid, nullptr);
        ToolGroup* g = toolbox_current()->current_group;
        ASSERT_NE(g, nullptr);
        i32 last = -1;
        for (i32 i = 0; i < g->cell_count; i++)
            if (g->cells[i] && g->cells[i]->tool) last = i;
        ASSERT_GE(last, 8) << "the fixture wants tools below the grid's second row";
        ASSERT_TRUE(tool_selection.slot != g->cells[last]);

        // Room below the grid's top for a row and a half of cells.
        RECT client, top, cell;
        GetClientRect(app_main_window, &client);
        GetWindowRect(grid, &top);
        MapWindowPoints(nullptr, app_main_window, (POINT*)&top, 2);
        ASSERT_TRUE(tool_panel_cell_rect(TOOL_PANEL_GRID, 0, &cell));
        const i32 want = top.top + (cell.bottom - cell.top) * 3 / 2;
        ASSERT_LT(want, client.bottom) << "the main window is too short for the fixture already";
        RECT outer;
        GetWindowRect(app_main_window, &outer);
        SetWindowPos(app_main_window, nullptr, 0, 0, outer.right - outer.left,
                     outer.bottom - outer.top - (client.bottom - want), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        program_pump(150);
        GetClientRect(app_main_window, &client);
        ASSERT_EQ(client.bottom, want);

        // The wheel over the tool panel's top, as it passes under the
        // pointer, until the grid lies whole inside the main window; then
        // over the grid until the last tool's cell shows whole in it.
        RECT lr{}, mc = client;
        MapWindowPoints(app_main_window, nullptr, (POINT*)&mc, 2);
        const auto last_on_screen = [&] {
            RECT r{};
            if (!tool_panel_cell_rect(TOOL_PANEL_GRID, last, &r)) return r;
            MapWindowPoints(grid, nullptr, (POINT*)&r, 2);
            return r;
        };
        const auto grid_on_screen = [&] {
            RECT r{};
            GetClientRect(grid, &r);
            MapWindowPoints(grid, nullptr, (POINT*)&r, 2);
            return r;
        };
        for (i32 n = 0; n < 60; n++) {
            const RECT gr = grid_on_screen(), lc = last_on_screen();
            if (gr.bottom <= mc.bottom && lc.top >= gr.top && lc.bottom <= gr.bottom) break;
            if (gr.bottom > mc.bottom) {
                RECT tp;
                GetWindowRect(tool_panel_window(), &tp);
                ASSERT_TRUE(pointer_to({(tp.left + tp.right) / 2, std::max(tp.top, mc.top) + 4}, 40));
            } else {
                ASSERT_TRUE(pointer_to({(gr.left + gr.right) / 2, (gr.top + gr.bottom) / 2}, 40));
            }
            ASSERT_TRUE(button("click 5"));
            program_pump(60);
        }
        const RECT on_screen = last_on_screen(), grid_shown = grid_on_screen();
        ASSERT_LE(grid_shown.bottom, mc.bottom) << "the column does not scroll the grid into view";
        ASSERT_LE(on_screen.bottom, grid_shown.bottom) << "the grid does not scroll the last tool into view";
        ASSERT_GE(on_screen.top, grid_shown.top);
        ASSERT_GE(on_screen.top, mc.top);
        ASSERT_TRUE(tool_panel_cell_rect(TOOL_PANEL_GRID, last, &lr));
        POINT p{(lr.left + lr.right) / 2, (lr.top + lr.bottom) / 2};
        ClientToScreen(grid, &p);
        click_at(p);
        EXPECT_EQ(tool_selection.slot, g->cells[last]) << "a click on the last tool's cell did not choose it";
        // The later tests of this program (the next start takes the size
        // the window had) want room for their canvases.
        SetWindowPos(app_main_window, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        program_pump(100);
    });
}

// The UI scale picked in one run is the scale of the next start: the main
// window and the tool panel come up at 150 % with cells as tall as that
// scale makes them, not at the monitor's 100 % with 150 % ticked in the
// menu.
TEST_F(ProgramToolPanel, TheUiScaleSurvivesARestart)
{
    constexpr u32 k_scale_150 = 0x201CC;
    i32 row = 0, width = 0;
    run([&] {
        ASSERT_EQ(win_ui_context(app_main_window)->dpi, 96) << "the fixture wants a screen at 100 %";
        RECT r{};
        ASSERT_TRUE(tool_panel_cell_rect(TOOL_PANEL_GRID, 0, &r));
        const i32 row_100 = r.bottom - r.top;
        command_invoke(k_scale_150, nullptr);
        program_pump(200);
        EXPECT_EQ(app_settings.cusdpi, 144);
        EXPECT_EQ(win_ui_context(tool_panel_window())->dpi, 144);
        ASSERT_TRUE(tool_panel_cell_rect(TOOL_PANEL_GRID, 0, &r));
        row = r.bottom - r.top;
        EXPECT_EQ(row, row_100 * 3 / 2);
        GetClientRect(tool_panel_window(), &r);
        width = r.right;
    });
    ASSERT_FALSE(HasFatalFailure());
    // No scale forced on new windows, as a fresh process starts.
    win_set_forced_dpi(0);
    run([&] {
        EXPECT_EQ(app_settings.cusdpi, 144);
        EXPECT_EQ(win_ui_context(app_main_window)->dpi, 144) << "the start did not apply the kept UI scale";
        EXPECT_EQ(win_ui_context(tool_panel_window())->dpi, 144);
        RECT r{};
        ASSERT_TRUE(tool_panel_cell_rect(TOOL_PANEL_GRID, 0, &r));
        EXPECT_EQ(r.bottom - r.top, row);
        GetClientRect(tool_panel_window(), &r);
        EXPECT_NEAR(r.right, width, 2) << "the panel was made as wide as at 100 %";
    });
}

// The UI scale changed while the program runs: the colour and tool column
// takes the width the tool panel has at the new scale, both ways, instead
// of keeping the width of the scale the panel was made at and squeezing the
// larger cells into it.
TEST_F(ProgramToolPanel, TheColumnFollowsTheUiScale)
{
    constexpr u32 k_scale_100 = 0x201CA, k_scale_150 = 0x201CC;
    run([&] {
        HWND panel = tool_panel_window();
        ASSERT_NE(panel, nullptr);
        ASSERT_EQ(win_ui_context(panel)->dpi, 96) << "the fixture wants a screen at 100 %";
        RECT at_100, r;
        GetClientRect(panel, &at_100);
        command_invoke(k_scale_150, nullptr);
        program_pump(200);
        ASSERT_EQ(win_ui_context(panel)->dpi, 144);
        GetClientRect(panel, &r);
        EXPECT_NEAR(r.right, at_100.right * 3 / 2, 2) << "the column kept its width at 150 %";
        command_invoke(k_scale_100, nullptr);
        program_pump(200);
        GetClientRect(panel, &r);
        EXPECT_NEAR(r.right, at_100.right, 2) << "back at 100 %";
    });
}

// The Shape tool chosen by its cell while a layer's mask is current: a drag
// adds a shape layer above that layer, which stays in the list with its mask
// and shows on the screen beside the shape; one Undo takes the drag back.
TEST_F(ProgramToolPanel, ShapeDragOverAMaskedLayerAddsALayerAboveAndUndoesInOneStep)
{
    const std::wstring p = solid_file(L"blue.png", 0xFF3060C0u);
    ASSERT_FALSE(HasFailure());
    run_on_file(p, [&](Canvas* c, ViewRecord* v) {
        Layer* base = c->current_layer;
        ASSERT_NE(base, nullptr);
        ASSERT_EQ(top_layers(c), std::vector<Layer*>{base});
        const double outside[2] = {40, 40}, inside[2] = {260, 160};
        const u32 blue = shown_at(v, outside[0], outside[1]);
        ASSERT_EQ(shown_at(v, inside[0], inside[1]), blue);

        command_run(ui_text_id(L"LayMask_New"));
        session_flush();
        program_pump(80);
        Layer* mask = base->layer_mask;
        ASSERT_NE(mask, nullptr) << "no mask was made";
        ASSERT_EQ(c->current_layer, mask) << "the new mask is current";
        ASSERT_EQ(shown_at(v, outside[0], outside[1]), blue) << "the empty mask hid the layer";
        const u64 before_drag = undo_step_of(c);

        const i32 shape = common_index_of_type(TOOL_NEWSHAPE);
        ASSERT_GE(shape, 0);
        click_at(cell_point(TOOL_PANEL_COMMON, shape));
        ASSERT_EQ(tool_current()->tool_type, (u32)TOOL_NEWSHAPE) << "the click chose the Shape tool";
        mouse_drag(v, {{200, 100}, {240, 140}, {280, 180}, {320, 220}});
        ASSERT_FALSE(HasFatalFailure());
        session_flush();
        program_pump(100);

        const std::vector<Layer*> after = top_layers(c);
        ASSERT_EQ(after.size(), 2u) << "the drag did not add one layer to the list";
        EXPECT_EQ(after[0]->type, (u32)LAYER_TYPE_SHAP);
        EXPECT_EQ(after[1], base) << "the shape layer is not right above the masked layer";
        EXPECT_EQ(c->current_layer, after[0]) << "the new shape layer is not current";
        EXPECT_EQ(base->layer_mask, mask);
        EXPECT_EQ(mask->owner, base);
        EXPECT_TRUE(base->visible);
        EXPECT_EQ(shown_at(v, outside[0], outside[1]), blue) << "the layer under the shape no longer shows";
        // The drag's shape is on the new layer.
        u32 shape_id = 0, path_id = 0;
        vector_layer_largest_ids(static_cast<const VectorLayerState*>(after[0]->vector_state), &shape_id,
                                 &path_id);
        const Path* path = vector_layer_find_path(after[0], path_id);
        ASSERT_NE(path, nullptr) << "the new layer holds no path";
        EXPECT_NE(path->shape, nullptr);
        EXPECT_TRUE(path->header.closed);

        ASSERT_TRUE(button("key ctrl+z"));
        session_flush();
        program_pump(100);
        EXPECT_EQ(top_layers(c), std::vector<Layer*>{base}) << "one Undo did not take the shape layer away";
        EXPECT_EQ(base->layer_mask, mask);
        EXPECT_EQ(undo_step_of(c), before_drag) << "one Undo did not go back to the step before the drag";
        EXPECT_EQ(shown_at(v, outside[0], outside[1]), blue);
        EXPECT_EQ(shown_at(v, inside[0], inside[1]), blue);
    });
}

namespace {

// The fast drag a user gives: the pointer pressed at the first point, moved
// through the others 10 ms apart by one xdotool run, released at the last,
// with the program's loop served all the while.
void quick_drag(const ViewRecord* v, const std::vector<std::pair<double, double>>& points)
{
    std::string args;
    char word[96];
    for (size_t i = 0; i < points.size(); i++) {
        const POINT p = screen_of(v, points[i].first, points[i].second);
        snprintf(word, sizeof word, "mousemove %ld %ld %s", p.x, p.y, i == 0 ? "mousedown 1 " : "sleep 0.01 ");
        args += word;
    }
    args += "mouseup 1";
    ASSERT_TRUE(xdo_run_then(args.c_str(), [] { program_pump(0); }));
}

// A freehand outline through the corners, a point every few pixels, closed
// back at its start.
std::vector<std::pair<double, double>> outline(const std::vector<std::pair<double, double>>& corners)
{
    std::vector<std::pair<double, double>> path;
    for (size_t k = 0; k < corners.size(); k++) {
        const auto a = corners[k], b = corners[(k + 1) % corners.size()];
        const int n = std::max(1, (int)(std::hypot(b.first - a.first, b.second - a.second) / 8));
        for (int i = 0; i < n; i++)
            path.push_back({a.first + (b.first - a.first) * i / n, a.second + (b.second - a.second) * i / n});
    }
    path.push_back(corners[0]);
    return path;
}

} // namespace

// A quick Pencil stroke inside a lasso selection paints one unbroken line
// across the tiles the selection covers: no gap and no darker mark where a
// tile ends. Tried on fresh rows, right after the lasso closes and after
// the program settled; the first lasso replaces a wand selection, each
// later one the last lasso's.
TEST_F(ProgramToolPanel, APencilStrokeInsideALassoSelectionIsUnbroken)
{
    constexpr i32 w = 512, h = 512;
    std::vector<u32> px((size_t)w * h, 0xFFFFFFFFu);
    // Dark bars the lasso crosses, clear of the stroke rows.
    for (i32 y = 0; y < h; y++)
        for (i32 x = 20; x < 490; x++)
            if ((y >= 230 && y < 260) || (y >= 400 && y < 430)) px[(size_t)y * w + x] = 0xFF202020u;
    const std::wstring p = files.file(L"bars.png");
    ASSERT_TRUE(png_write_file(p, Image{(u32)w, (u32)h, px}));
    run_on_file(p, [&](Canvas* c, ViewRecord* v) {
        if (v->transform.zoom != 0x10000u) view_set_zoom(v, 0x10000u, nullptr);
        program_pump(100);
        const i32 lasso = common_index_of_type(TOOL_LASSO), pencil = grid_index_of_type(TOOL_PENCIL);
        ASSERT_GE(lasso, 0);
        ASSERT_GE(pencil, 0);
        const std::vector<std::pair<double, double>> corners = {
            {113, 121}, {222, 155}, {342, 210}, {399, 295}, {397, 345}, {372, 400},
            {287, 442}, {222, 425}, {162, 370}, {122, 310}, {105, 230}};
        struct Try {
            i32 row;
            bool settle; // the program settles between the lasso and the stroke
        } tries[] = {{320, false}, {336, true}, {352, false}, {290, true}, {304, false}};
        // First a wand selection of the white ground (many edge values),
        // which the first lasso replaces, as in the tryout.
        const i32 wand = common_index_of_type(TOOL_WAND);
        ASSERT_GE(wand, 0);
        click_at(cell_point(TOOL_PANEL_COMMON, wand));
        ASSERT_TRUE(pointer_to(screen_of(v, 30, 480), 80));
        ASSERT_TRUE(button("click 1"));
        ASSERT_TRUE(program_settle());
        ASSERT_TRUE(c->selection_has_content) << "the wand selected nothing";
        for (const Try& t : tries) {
            SCOPED_TRACE(t.row);
            click_at(cell_point(TOOL_PANEL_COMMON, lasso));
            ASSERT_EQ(tool_current()->tool_type, (u32)TOOL_LASSO);
            quick_drag(v, outline(corners));
            ASSERT_FALSE(HasFatalFailure());
            if (t.settle) program_settle();
            click_at(cell_point(TOOL_PANEL_GRID, pencil));
            ASSERT_EQ(tool_current()->tool_type, (u32)TOOL_PENCIL);
            if (t.settle) program_settle();
            ASSERT_TRUE(c->selection_has_content) << "the lasso selected nothing";
            std::vector<std::pair<double, double>> line;
            for (int i = 0; i <= 40; i++) line.push_back({50 + 11.5 * i, t.row + 0.25});
            quick_drag(v, line);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_TRUE(program_settle());
            // Darkness (0-255) of a column of the stroke: its three rows.
            auto dark = [&](i32 x, i32 y) { return 255 - (i32)(pixel_at(c, x, y) & 0xFF); };
            // Well inside the outline on these rows.
            const i32 x0 = 170, x1 = 380;
            i32 lo = 1000, hi = 0;
            std::string bad;
            for (i32 x = x0; x < x1; x++) {
                const i32 d = std::max({dark(x, t.row - 1), dark(x, t.row), dark(x, t.row + 1)});
                lo = std::min(lo, d);
                hi = std::max(hi, d);
                if (d < 0x40) bad += " " + std::to_string(x);
            }
            EXPECT_EQ(bad, "") << "columns the stroke left (near) blank";
            EXPECT_GT(lo, 0x40);
            std::string profile;
            for (i32 x = x0; x < x1; x++) {
                char col[64];
                snprintf(col, sizeof col, " %d:%d/%d/%d", x, dark(x, t.row - 1), dark(x, t.row), dark(x, t.row + 1));
                profile += col;
            }
            EXPECT_LE(hi - lo, 0x18) << "the line's darkness varies along it from " << lo << " to " << hi << profile;
        }
    });
    boxes.clear();
}
