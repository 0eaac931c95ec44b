// The tool parameter panel in the program as a user meets it: tools chosen
// by real clicks in the tool panel bring their page (the brush page for the
// painting tools, with the sections of the tool's type; an empty page for
// the hand and rotate tools), the size slider dragged with the real pointer
// sets the width of the next stroke and the density slider its opacity (both
// measured on the screen), the pressure and open checks switch what they
// switch, the size keys move the slider, and a changed size is there again
// after a restart.
#include "app/tests/png_image.h"
#include "app/tests/program_run.h"
#include "app/tests/program_tools.h"
#include "app/tests/program_view.h"
#include "toolkit/tests/screen_shot.h"

#include "app/cmdview.h"
#include "app/commands.h"
#include "brush/preview.h"
#include "brush/toolrec.h"
#include "document/layer.h"
#include "document/session.h"
#include "toolkit/listctl.h"
#include "toolkit/radio.h"
#include "toolkit/tests/xdo.h"
#include "toolkit/uictx.h"
#include "toolkit/valuectl.h"
#include "toolkit/win.h"
#include "tools/toolbox.h"
#include "tools/toolcurrent.h"
#include "tools/toolmodel.h"
#include "tools/tooltypes.h"
#include "ui/statusbar.h"
#include "ui/brushpage.h"
#include "ui/brushrules.h"
#include "ui/toolpanel.h"
#include "ui/toolparam.h"
#include "view/viewrecord.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr i32 k_width = 400, k_height = 300;

class ProgramToolParam : public ProgramRun {
protected:
    ScratchDir files;
    std::wstring white_file() { return solid_png(files, L"white.png", 0xFFFFFFFFu); }
};

// The main window's size as a run found it, given back when the steps end:
// the next start (of this test or another) comes up at the size it saved.
struct MainWindowKept {
    RECT r{};
    MainWindowKept() { GetWindowRect(app_main_window, &r); }
    ~MainWindowKept()
    {
        SetWindowPos(app_main_window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        program_pump(50);
    }
};

// A real drag of the slider's knob to the value, from a third of its width;
// the size slider's range is the tool's, the others' 0 .. 100.
void drag_slider(i32 id, i32 value)
{
    i32 lo = 0, hi = 100;
    if (id == BRUSH_ID_CUR_SIZE) brush_size_slider_range(tool_current()->tool_type, tool_current()->brush.curszscl, &lo, &hi);
    drag_slider_to(id, value, hi, 3);
}

// The popup menu of a drop-down runs its own loop inside the click's
// handling: a timer that fires in that loop finds the popup and clicks the
// item (of items of equal height) with the real pointer.
struct MenuPick {
    i32 item, items;
    bool clicked;
} g_pick;

BOOL CALLBACK find_popup(HWND w, LPARAM lp)
{
    if (w != app_main_window && IsWindowVisible(w) && listctl_get(w)) {
        *(HWND*)lp = w;
        return FALSE;
    }
    return TRUE;
}

void CALLBACK pick_in_popup(HWND, UINT, UINT_PTR id, DWORD)
{
    HWND popup = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), find_popup, (LPARAM)&popup);
    if (!popup || g_pick.clicked) return;
    KillTimer(nullptr, id);
    g_pick.clicked = true;
    RECT r;
    GetClientRect(popup, &r);
    POINT p{r.right / 2, (LONG)((g_pick.item + 0.5) * r.bottom / g_pick.items)};
    ClientToScreen(popup, &p);
    char args[96];
    snprintf(args, sizeof args, "mousemove %ld %ld click 1", p.x, p.y);
    xdo_run(args, false);
}

// Opens the drop-down's menu with a click and picks an item.
void pick_from_menu(i32 drop, i32 item, i32 items)
{
    g_pick = {item, items, false};
    const UINT_PTR timer = SetTimer(nullptr, 0, 100, pick_in_popup);
    click_page_control(drop);
    program_pump_until([] { return g_pick.clicked; }, 3000);
    program_pump(150);
    if (!g_pick.clicked) KillTimer(nullptr, timer);
    EXPECT_TRUE(g_pick.clicked) << "the menu of " << drop << " did not open";
}

// The size slider in whole pixels: the scale x1 from the size scale menu.
void whole_pixels()
{
    if (tool_current()->brush.curszscl == 1) return;
    pick_from_menu(BRUSH_ID_SIZE_SCALE, 1, 5);
    ASSERT_EQ(tool_current()->brush.curszscl, 1u) << "x1 from the size scale menu";
}

struct Measured {
    double width; // canvas pixels across the stroke that are at least half dark
    u32 centre;   // the screen's colour on the stroke's middle line
};

// A straight horizontal stroke with the mouse at canvas row y, then the
// stroke as the view shows it across its middle column.
Measured stroke_across(ViewRecord* v, double y)
{
    std::vector<std::pair<double, double>> path;
    for (int i = 0; i <= 8; i++) path.push_back({80 + 30 * i, y});
    mouse_drag(v, path);
    rest_pointer(v);
    const ScreenShot s = settled_view(v);
    double at[2];
    client_of(v, 200, y, at);
    const i32 cx = (i32)std::floor(at[0]), cy = (i32)std::floor(at[1]);
    Measured m{0, 0xFFFFFF};
    if (cx < 0 || cy < 0 || cx >= s.width || cy >= s.height) return m;
    m.centre = s.at(cx, cy);
    const i32 dark = (i32)(m.centre & 0xFF);
    const i32 threshold = (255 + dark) / 2;
    i32 top = cy, bottom = cy;
    while (top > 0 && (i32)(s.at(cx, top - 1) & 0xFF) <= threshold) top--;
    while (bottom + 1 < s.height && (i32)(s.at(cx, bottom + 1) & 0xFF) <= threshold) bottom++;
    m.width = (bottom - top + 1) / v->transform.scale;
    return m;
}

} // namespace

// Clicks on the Pencil, the Brush, the Eraser, the Hand and the Rotate tool:
// the painting tools show the brush page with the sections of their type,
// the Hand and the Rotate tool an empty page.
TEST_F(ProgramToolParam, ThePageShowsAndChangesWithTheChosenTool)
{
    run([&] {
        const MainWindowKept kept;
        HWND panel = tool_param_panel_window();
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(IsWindowVisible(panel)) << "the parameter panel shows at the start";
        // A main window tall enough for the column's panels: the column
        // does not scroll, and the parameters take what it has left.
        SetWindowPos(app_main_window, nullptr, 0, 0, 1400, 990, SWP_NOZORDER | SWP_NOACTIVATE);
        program_pump(150);
        RECT pr, tr;
        GetWindowRect(panel, &pr);
        GetWindowRect(tool_panel_window(), &tr);
        EXPECT_EQ(pr.top, tr.bottom) << "the parameters stand right under the tools";
        RECT mr;
        GetClientRect(app_main_window, &mr);
        POINT bottom{0, pr.bottom};
        ScreenToClient(app_main_window, &bottom);
        // The column ends over the status bar.
        HWND status = status_bar_window();
        ASSERT_TRUE(status && IsWindowVisible(status));
        RECT sr;
        GetWindowRect(status, &sr);
        MapWindowPoints(nullptr, app_main_window, (POINT*)&sr, 2);
        EXPECT_EQ(bottom.y, sr.top) << "the panel stretches to the bottom of the column";

        choose(TOOL_PENCIL);
        EXPECT_EQ(tool_param_page_shown(), 1u);
        EXPECT_TRUE(boxes.empty()) << boxes_shown();
        EXPECT_NE(tool_param_element(BRUSH_SEC_SIZE), nullptr);
        EXPECT_NE(tool_param_element(BRUSH_ID_CUR_SIZE), nullptr);
        EXPECT_TRUE(on_screen(BRUSH_ID_CUR_SIZE));
        EXPECT_TRUE(on_screen(0x20239)) << "the \"Brush Size\" label";
        EXPECT_TRUE(on_screen(BRUSH_ID_CUR_DENS));
        EXPECT_TRUE(on_screen(BRUSH_ID_PAINT_MODE));
        EXPECT_TRUE(IsWindowEnabled(tool_param_control(BRUSH_ID_PAINT_MODE)));
        EXPECT_FALSE(on_screen(0x20267)) << "the Pencil has no watercolour rows";
        // The preview row shows the brush engine's stroke: pixels darker than
        // its grey paper (0x808080) along the 1-pixel line. A click on it goes to the next background; three
        // come back to the first.
        auto dark_in_preview = [] {
            const ScreenShot s = shot_of_window(tool_param_control(BRUSH_ID_PREVIEW));
            return std::count_if(s.pixels.begin(), s.pixels.end(), [](u32 p) { return (p & 0xFF) < 0x60; });
        };
        EXPECT_TRUE(program_pump_until([&] { return dark_in_preview() > 20; }, 4000)) << "the preview shows no stroke";
        const u8 bg = tool_current()->brush.previewbg;
        const ScreenShot plain = shot_of_window(tool_param_control(BRUSH_ID_PREVIEW));
        click_page_control(BRUSH_ID_PREVIEW, 0.1, 0.5);
        EXPECT_EQ(tool_current()->brush.previewbg, (bg + 1) % 3);
        EXPECT_TRUE(program_pump_until([&] { return shot_of_window(tool_param_control(BRUSH_ID_PREVIEW)).pixels != plain.pixels; },
                                       4000))
            << "the preview's background did not change";
        click_page_control(BRUSH_ID_PREVIEW, 0.1, 0.5);
        click_page_control(BRUSH_ID_PREVIEW, 0.1, 0.5);
        EXPECT_EQ(tool_current()->brush.previewbg, bg);
        EXPECT_EQ(slider_get_value(tool_param_control(BRUSH_ID_CUR_SIZE)),
                  brush_size_slider_value(tool_current()->brush.curszscl, tool_current()->brush.cursize));

        choose(TOOL_BRUSH);
        EXPECT_EQ(tool_param_page_shown(), 1u);
        EXPECT_TRUE(on_screen(0x20267)) << "the Brush shows \"Blending\"";
        EXPECT_TRUE(on_screen(BRUSH_ID_BLEND));
        EXPECT_TRUE(on_screen(0x20268)) << "and \"Dilution\"";

        choose(TOOL_ERASER);
        EXPECT_FALSE(on_screen(0x20267));
        EXPECT_FALSE(IsWindowEnabled(tool_param_control(BRUSH_ID_PAINT_MODE))) << "the Eraser has no paint modes";

        const size_t drawn = colours_in(panel);
        for (u32 type : {TOOL_HAND, TOOL_ROTATE}) {
            SCOPED_TRACE(type);
            choose(type);
            EXPECT_EQ(tool_param_page_shown(), tool_current()->tool_class);
            EXPECT_FALSE(IsWindowVisible(tool_param_control(BRUSH_ID_CUR_SIZE)));
            EXPECT_FALSE(IsWindowVisible(tool_param_control(0x20239)));
            EXPECT_EQ(colours_in(panel), 1u) << "an empty page shows nothing";
        }
        EXPECT_GT(drawn, 1u);
        choose(TOOL_PENCIL);
        EXPECT_TRUE(on_screen(BRUSH_ID_CUR_SIZE)) << "the brush page comes back";
    });
}

// One change of tool asks for one preview of the new tool, and a tool with
// no brush page for none: clicks on the Brush, the Eraser, the Hand and the
// Pencil.
TEST_F(ProgramToolParam, EachToolChangeAsksForOnePreview)
{
    run([&] {
        const MainWindowKept kept;
        choose(TOOL_PENCIL);
        ASSERT_TRUE(program_settle());
        struct Step {
            u32 type, previews;
        };
        for (const Step& s : {Step{TOOL_BRUSH, 1}, Step{TOOL_ERASER, 1}, Step{TOOL_HAND, 0}, Step{TOOL_PENCIL, 1}}) {
            SCOPED_TRACE(s.type);
            const u32 before = brush_preview_requests;
            choose(s.type);
            ASSERT_TRUE(program_settle());
            EXPECT_EQ(brush_preview_requests - before, s.previews);
        }
    });
}

// The size slider dragged to 20 pixels gives a stroke 20 pixels wide; the
// density slider at 40 gives a stroke of 40 % opacity over white.
TEST_F(ProgramToolParam, SlidersSetTheWidthAndOpacityOfTheNextStroke)
{
    run_on_file(white_file(), [&](Canvas*, ViewRecord* v) {
        const MainWindowKept kept;
        choose(TOOL_PENCIL);
        ToolRecord* t = tool_current();
        whole_pixels();
        ASSERT_FALSE(HasFatalFailure());
        // The size follows the pressure only while its check is on; the mouse
        // gives no pressure of its own, so the check is switched off by a
        // click, which also disables the minimum size.
        if (t->brush.szprsf) {
            click_page_control(BRUSH_ID_ALLOW_SZ_PRS);
            ASSERT_EQ(t->brush.szprsf, 0) << "the click did not switch off the size pressure";
        }
        EXPECT_FALSE(IsWindowEnabled(tool_param_control(BRUSH_ID_MIN_SIZE)));
        click_page_control(BRUSH_ID_ALLOW_SZ_PRS);
        EXPECT_EQ(t->brush.szprsf, 1);
        EXPECT_TRUE(IsWindowEnabled(tool_param_control(BRUSH_ID_MIN_SIZE))) << "the minimum size follows the check";
        click_page_control(BRUSH_ID_ALLOW_SZ_PRS);
        ASSERT_EQ(t->brush.szprsf, 0);
        if (t->brush.dnprsf) click_page_control(BRUSH_ID_ALLOW_DN_PRS);
        ASSERT_EQ(t->brush.dnprsf, 0);

        t->modified = 0;
        drag_slider(BRUSH_ID_CUR_SIZE, 20);
        const i32 shown = slider_get_value(tool_param_control(BRUSH_ID_CUR_SIZE));
        EXPECT_NEAR(shown, 20, 2);
        EXPECT_EQ(t->brush.cursize, brush_size_from_slider(t->brush.curszscl, shown)) << "the slider stores its size";
        EXPECT_EQ(t->modified, 1) << "a changed size marks the tool for saving";

        drag_slider(BRUSH_ID_CUR_DENS, 100);
        ASSERT_EQ(t->brush.curdens, 100u);
        const Measured full = stroke_across(v, 100);
        EXPECT_NEAR(full.width, t->brush.cursize / 10.0, 1.5) << "the stroke is as wide as the slider says";
        EXPECT_LT(full.centre & 0xFF, 0x30u) << "full density paints the colour";

        drag_slider(BRUSH_ID_CUR_DENS, 40);
        const u32 dens = t->brush.curdens;
        EXPECT_NEAR((double)dens, 40.0, 2.0);
        const Measured light = stroke_across(v, 200);
        // Over white: 255 - 255 x density.
        const double alpha = (255.0 - (light.centre & 0xFF)) / 255.0;
        EXPECT_NEAR(alpha, dens / 100.0, 0.06) << std::hex << light.centre;
    });
}

// The open checks show and hide their sections; the section's controls are
// on the screen exactly while the flag is set.
TEST_F(ProgramToolParam, OpenChecksShowAndHideTheirSections)
{
    run([&] {
        const MainWindowKept kept;
        choose(TOOL_PENCIL);
        ToolRecord* t = tool_current();
        for (int round = 0; round < 2; round++) {
            SCOPED_TRACE(round);
            const u8 was = t->brush.showf_opt;
            EXPECT_EQ(on_screen(BRUSH_ID_SHARPNESS), was != 0);
            click_page_control(BRUSH_TEXT_SHOW_OPT, 0.1);
            EXPECT_EQ(t->brush.showf_opt, was ? 0 : 1);
            EXPECT_EQ(checkbox_get(tool_param_control(BRUSH_TEXT_SHOW_OPT)), (u32)t->brush.showf_opt);
            EXPECT_EQ(on_screen(BRUSH_ID_SHARPNESS), t->brush.showf_opt != 0) << "the miscellaneous body";
            EXPECT_EQ(on_screen(0x2028E), t->brush.showf_opt != 0) << "the \"Sharpness\" label";
        }
        const u8 tex = t->brush.showf_tex;
        click_page_control(BRUSH_ID_SHOW_TEX);
        EXPECT_EQ(t->brush.showf_tex, tex ? 0 : 1);
        EXPECT_EQ(on_screen(BRUSH_TEXT_TEX_SCL), t->brush.showf_tex != 0) << "the texture body";
    });
}

// The size keys step through the size list, and the page's slider follows.
TEST_F(ProgramToolParam, SizeKeysMoveTheSlider)
{
    run([&] {
        const MainWindowKept kept;
        choose(TOOL_PENCIL);
        ToolRecord* t = tool_current();
        HWND size = tool_param_control(BRUSH_ID_CUR_SIZE);
        const u32 before = t->brush.cursize;
        const ScreenShot shot_before = shot_of_window(size);
        ASSERT_TRUE(xdo_run("key bracketright"));
        ASSERT_TRUE(program_pump_until([&] { return t->brush.cursize != before; }, 3000)) << "the key changed no size";
        EXPECT_GT(t->brush.cursize, before);
        EXPECT_EQ(slider_get_value(size), brush_size_slider_value(t->brush.curszscl, t->brush.cursize));
        EXPECT_NE(shot_of_window(size).pixels, shot_before.pixels) << "the slider on the screen did not move";
        const u32 up = t->brush.cursize;
        ASSERT_TRUE(xdo_run("key bracketleft"));
        ASSERT_TRUE(program_pump_until([&] { return t->brush.cursize != up; }, 3000));
        EXPECT_EQ(t->brush.cursize, before);
        EXPECT_EQ(slider_get_value(size), brush_size_slider_value(t->brush.curszscl, before));
    });
}

// A dot pen stored at 0.5 pixels shows 1.0 and is marked for saving; the
// size scale chosen from its menu changes what the slider stores; and a
// slider's notification while a tool of another class is current changes
// nothing.
TEST_F(ProgramToolParam, SizeRulesAndNotificationsOfAnotherClass)
{
    run([&] {
        const MainWindowKept kept;
        // The Binary group holds the dot pen.
        ToolBox* box = toolbox_current();
        i32 binary = -1;
        for (i32 i = 0; i < box->shown_count; i++)
            for (i32 k = 0; box->order[i] && k < box->order[i]->cell_count; k++)
                if (box->order[i]->cells[k] && box->order[i]->cells[k]->tool &&
                    box->order[i]->cells[k]->tool->tool_type == TOOL_DOTPEN)
                    binary = i;
        ASSERT_GE(binary, 0);
        ToolGroup* g = box->order[binary];
        ToolRecord* dot = nullptr;
        for (i32 k = 0; k < g->cell_count; k++)
            if (g->cells[k] && g->cells[k]->tool && g->cells[k]->tool->tool_type == TOOL_DOTPEN) dot = g->cells[k]->tool;
        ASSERT_NE(dot, nullptr);
        dot->brush.cursize = 5;
        dot->brush.curszscl = 0;
        dot->modified = 0;
        click_at(cell_point(TOOL_PANEL_GROUPS, binary));
        choose(TOOL_DOTPEN);
        EXPECT_EQ(dot->brush.cursize, 10u) << "a dot pen has no size below 1.0 pixel";
        EXPECT_EQ(dot->modified, 1);
        EXPECT_EQ(slider_get_value(tool_param_control(BRUSH_ID_CUR_SIZE)), 10);
        EXPECT_TRUE(on_screen(BRUSH_ID_OPACITY)) << "the dot pen's opacity";
        EXPECT_TRUE(on_screen(0x20273)) << "and its algorithm";
        EXPECT_FALSE(on_screen(BRUSH_ID_CUR_DENS));

        // The size scale x5 from the menu of its button, then 37 on the
        // slider stores 37.0 pixels.
        pick_from_menu(BRUSH_ID_SIZE_SCALE, 2, 5);
        ASSERT_EQ(dot->brush.curszscl, 5u);
        slider_set_value(tool_param_control(BRUSH_ID_CUR_SIZE), 37, true);
        program_pump(50);
        EXPECT_EQ(dot->brush.cursize, 370u);
        pick_from_menu(BRUSH_ID_SIZE_SCALE, 0, 5);
        ASSERT_EQ(dot->brush.curszscl, 0u);
        EXPECT_EQ(dot->brush.cursize, 370u) << "a new scale keeps the size";
        EXPECT_EQ(slider_get_value(tool_param_control(BRUSH_ID_CUR_SIZE)), 100) << "the knob sits at the end";

        // The Hand current: the brush page's sliders, made to report a
        // change, change no tool.
        const u32 opacity = dot->brush.opacity, size = dot->brush.cursize;
        choose(TOOL_HAND);
        ToolRecord* hand = tool_current();
        const BrushParamBlock hand_block = hand->brush;
        dot->modified = hand->modified = 0;
        slider_set_value(tool_param_control(BRUSH_ID_OPACITY), (i32)(opacity ^ 7), true);
        slider_set_value(tool_param_control(BRUSH_ID_CUR_SIZE), 3, true);
        checkbox_set(tool_param_control(BRUSH_TEXT_SHOW_OPT), CHECK_ON, true);
        program_pump(50);
        EXPECT_EQ(dot->brush.opacity, opacity);
        EXPECT_EQ(dot->brush.cursize, size);
        EXPECT_EQ(dot->modified, 0);
        EXPECT_EQ(memcmp(&hand->brush, &hand_block, sizeof hand_block), 0) << "the Hand's record was written";
        EXPECT_EQ(hand->modified, 0);
    });
}

// A size set on the slider is the tool's size at the next start: the tool
// was saved at the exit.
TEST_F(ProgramToolParam, AChangedSizeSurvivesARestart)
{
    u32 stored = 0, before = 0;
    run([&] {
        const MainWindowKept kept;
        choose(TOOL_PENCIL);
        whole_pixels();
        before = tool_current()->brush.cursize;
        drag_slider(BRUSH_ID_CUR_SIZE, before / 10 == 23 ? 31 : 23);
        stored = tool_current()->brush.cursize;
    });
    ASSERT_NE(stored, before) << "the drag changed no size";
    run([&] {
        const MainWindowKept kept;
        choose(TOOL_PENCIL);
        EXPECT_EQ(tool_current()->brush.cursize, stored);
        EXPECT_EQ(slider_get_value(tool_param_control(BRUSH_ID_CUR_SIZE)),
                  brush_size_slider_value(tool_current()->brush.curszscl, stored));
    });
}

// A main window shorter than a first start's leaves the page little room:
// the panel scrolls, the wheel over it brings the Miscellaneous check into
// view, and a click there works.
TEST_F(ProgramToolParam, AShortPanelScrollsItsPage)
{
    run([&] {
        const MainWindowKept kept;
        HWND panel = tool_param_panel_window();
        ASSERT_NE(panel, nullptr);
        // A main window of 1200 x 600: a first start's (750 tall) shows the
        // page whole.
        SetWindowPos(app_main_window, nullptr, 0, 0, 1200, 600, SWP_NOZORDER | SWP_NOACTIVATE);
        program_pump(150);
        choose_tool(TOOL_PENCIL);
        HWND misc = tool_param_control(BRUSH_TEXT_SHOW_OPT);
        ASSERT_NE(misc, nullptr);
        RECT pr, mr;
        GetWindowRect(panel, &pr);
        GetWindowRect(misc, &mr);
        ASSERT_GT(mr.bottom, pr.bottom) << "the fixture wants a page taller than the panel";
        // The column may be too short for its panels: the wheel over the
        // tool panel's colour indicator scrolls it until the parameters'
        // bottom edge shows.
        RECT client;
        GetClientRect(app_main_window, &client);
        MapWindowPoints(app_main_window, nullptr, (POINT*)&client, 2);
        for (int i = 0; i < 40 && pr.bottom > client.bottom; i++) {
            RECT tr;
            GetWindowRect(tool_panel_window(), &tr);
            ASSERT_TRUE(pointer_to({(tr.left + tr.right) / 2, std::max(tr.top, client.top) + 4}, 40));
            ASSERT_TRUE(button("click 5"));
            GetWindowRect(panel, &pr);
        }
        ASSERT_LE(pr.bottom, client.bottom) << "the column did not scroll to the parameters";
        GetWindowRect(misc, &mr);
        const POINT over{(pr.left + pr.right) / 2, (pr.top + pr.bottom) / 2};
        ASSERT_TRUE(pointer_to(over, 60));
        for (int i = 0; i < 40; i++) {
            GetWindowRect(misc, &mr);
            if (mr.bottom <= pr.bottom) break;
            ASSERT_TRUE(button("click 5"));
        }
        GetWindowRect(misc, &mr);
        ASSERT_LE(mr.bottom, pr.bottom) << "the wheel did not scroll the check into view";
        ASSERT_GE(mr.top, pr.top);
        const u8 was = tool_current()->brush.showf_opt;
        click_page_control(BRUSH_TEXT_SHOW_OPT, 0.1);
        EXPECT_EQ(tool_current()->brush.showf_opt, was ? 0 : 1);
        // Back at the top with the wheel the size slider shows again.
        for (int i = 0; i < 60 && !on_screen(BRUSH_ID_CUR_SIZE); i++) {
            ASSERT_TRUE(pointer_to(over, 20));
            ASSERT_TRUE(button("click 4"));
        }
        EXPECT_TRUE(on_screen(BRUSH_ID_CUR_SIZE));
    });
}

// On a linework layer: the Pen shows the vectorisation section with its
// curve type and pressure CP parts; the Weight tool shows the note and keeps
// its size pressure check off whatever the user clicks; the vector Eraser
// shows its target radios, whose choice is stored.
TEST_F(ProgramToolParam, LineworkToolsShowTheirSections)
{
    run_on_file(white_file(), [&](Canvas* c, ViewRecord*) {
        const MainWindowKept kept;
        command_run(0x20108); // Layer_NewInk
        ASSERT_TRUE(program_settle());
        ASSERT_EQ(c->current_layer->type, (u32)LAYER_TYPE_LIWK);
        program_pump(100);

        choose(TOOL_INKPEN);
        ToolRecord* pen = tool_current();
        EXPECT_TRUE(on_screen(BRUSH_TEXT_SHOW_PATH)) << "\"Vectorizeation\"";
        if (!pen->brush.showf_path) click_page_control(BRUSH_TEXT_SHOW_PATH, 0.1);
        ASSERT_EQ(pen->brush.showf_path, 1);
        EXPECT_TRUE(on_screen(BRUSH_ID_PATH_TYPE));
        EXPECT_TRUE(on_screen(0x20288)) << "the pressure CP check";
        EXPECT_FALSE(on_screen(0x2028C)) << "the Pen has no note";

        choose(TOOL_INKCHG);
        ToolRecord* weight = tool_current();
        EXPECT_TRUE(on_screen(0x2028C)) << "the Weight tool's note";
        EXPECT_FALSE(IsWindowEnabled(tool_param_control(BRUSH_ID_ALLOW_SZ_PRS)));
        // A message as a click on it would give: the check stays off.
        weight->brush.szprsf = 0;
        checkbox_set(tool_param_control(BRUSH_ID_ALLOW_SZ_PRS), CHECK_ON, true);
        program_pump(50);
        EXPECT_EQ(weight->brush.szprsf, 0);
        EXPECT_EQ(checkbox_get(tool_param_control(BRUSH_ID_ALLOW_SZ_PRS)), (u32)CHECK_OFF);

        choose(TOOL_INKERS);
        ToolRecord* eraser = tool_current();
        EXPECT_TRUE(on_screen(0x20278)) << "\"Erase Target:\"";
        EXPECT_FALSE(on_screen(BRUSH_ID_CUR_DENS));
        click_page_control(0x2027B, 0.1); // "All Layers"
        EXPECT_EQ(eraser->brush.inkerstar, 2u);
        EXPECT_TRUE(radio_is_selected(tool_param_control(0x2027B)));
        // The detect radios follow "Intersections" only.
        click_page_control(0x2027D, 0.1); // "No"
        EXPECT_EQ(eraser->brush.inkersopt, 0u);
        EXPECT_FALSE(IsWindowEnabled(tool_param_control(0x20282)));
        click_page_control(0x2027E, 0.1); // "Intersections"
        EXPECT_EQ(eraser->brush.inkersopt, 1u);
        EXPECT_TRUE(IsWindowEnabled(tool_param_control(0x20282)));
    });
}

namespace {

// Chooses the tool with real clicks on the group that holds it and on its
// cell, in a main window as tall as the screen.
void choose_in_any_group(u32 type)
{
    RECT r;
    GetWindowRect(app_main_window, &r);
    if (r.bottom - r.top < GetSystemMetrics(SM_CYSCREEN) - 8) tall_main_window();
    ToolBox* box = toolbox_current();
    for (i32 gi = 0; gi < box->shown_count; gi++) {
        const ToolGroup* g = box->order[gi];
        bool holds = false;
        for (i32 i = 0; g && i < g->cell_count; i++)
            holds |= g->cells[i] && g->cells[i]->tool && g->cells[i]->tool->tool_type == type;
        if (!holds) continue;
        click_at(cell_point(TOOL_PANEL_GROUPS, gi));
        ASSERT_EQ(box->current_group, g) << "the click on group " << gi << " did not choose it";
        choose_tool(type);
        return;
    }
    FAIL() << "no group of the tool box holds tool type " << type;
}

} // namespace

// The PixArt pen's dropper in Layer ARGB mode takes the opacity of the pixel
// it picks: a right click on a transparent pixel sets the pen's opacity to 0,
// the page's Opacity slider shows it at once (the next stroke paints nothing),
// and the tool is marked for saving.
TEST_F(ProgramToolParam, ThePixelPensLayerDropperMovesTheOpacitySlider)
{
    // Left half transparent, right half opaque white.
    std::vector<u32> px((size_t)k_width * k_height, 0xFFFFFFFFu);
    for (i32 y = 0; y < k_height; y++)
        for (i32 x = 0; x < k_width / 2; x++) px[(size_t)y * k_width + x] = 0;
    const std::wstring file = files.file(L"half.png");
    ASSERT_TRUE(png_write_file(file, Image{(u32)k_width, (u32)k_height, px}));
    run_on_file(file, [&](Canvas* c, ViewRecord* v) {
        const MainWindowKept kept;
        ASSERT_EQ(layer_pixel(c->current_layer, 50, 50) >> 48, 0u) << "the fixture wants a transparent pixel";
        choose_in_any_group(TOOL_DOTPEN);
        ASSERT_FALSE(HasFatalFailure());
        ToolRecord* t = tool_current();
        t->brush.binsyrm = 1; // Layer ARGB
        brush_opacity_set(t, 255);
        HWND slider = tool_param_control(BRUSH_ID_OPACITY);
        ASSERT_NE(slider, nullptr);
        ASSERT_EQ(slider_get_value(slider), 255);
        t->modified = 0;

        ASSERT_TRUE(pointer_to(screen_of(v, 50, 50), 80));
        ASSERT_TRUE(button("click 3"));
        session_flush();
        program_pump(200);
        ASSERT_EQ(t->brush.opacity, 0u) << "the dropper took the transparent pixel's opacity";
        EXPECT_EQ(slider_get_value(slider), 0) << "the Opacity slider still shows the old opacity";
        EXPECT_EQ(t->modified, 1) << "the picked opacity is not saved";
    });
}

// The UI scale changed while the program runs: the brush page's controls
// take the sizes of the new scale (a slider half as tall again at 150 %), as
// the tool panel above them does, instead of keeping the rows of 100 % with
// the larger text squeezed into them.
TEST_F(ProgramToolParam, ThePageFollowsTheUiScale)
{
    constexpr u32 k_scale_150 = 0x201CC;
    run([&] {
        const MainWindowKept kept;
        ASSERT_EQ(win_ui_context(app_main_window)->dpi, 96) << "the fixture wants a screen at 100 %";
        choose(TOOL_PENCIL);
        ASSERT_FALSE(HasFatalFailure());
        // The slider's height follows the scale.
        auto slider_rect = [] {
            RECT r;
            GetWindowRect(tool_param_control(BRUSH_ID_CUR_DENS), &r);
            MapWindowPoints(nullptr, tool_param_panel_window(), (POINT*)&r, 2);
            return r;
        };
        RECT r = slider_rect();
        const i32 h100 = r.bottom - r.top;
        ASSERT_GT(h100, 0);
        command_invoke(k_scale_150, nullptr);
        program_pump(300);
        EXPECT_EQ(win_ui_context(tool_param_panel_window())->dpi, 144);
        r = slider_rect();
        EXPECT_NEAR(r.bottom - r.top, h100 * 3 / 2, 2) << "the density slider kept its height of 100 %";
        app_set_custom_dpi(0);
        program_pump(200);
    });
    win_set_forced_dpi(0);
}
