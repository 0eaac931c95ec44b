// The colour panel in the program as a user meets it: docked in the main
// window, its section switches, colour circle and slider rows clicked and
// dragged with the real pointer, the brush painting a stroke in the colour
// chosen, the colour pick and the Window menu's Color toggle reaching it,
// and the colour kept for the next start; the mixer's ends, the swatches
// registered, picked, moved and deleted, both kept for the next start, and
// the colour history row showing a stroke's colour.
#include "app/tests/png_image.h"
#include "app/tests/program_run.h"
#include "app/tests/program_view.h"
#include "app/tests/program_assetpopup.h"
#include "toolkit/tests/screen_shot.h"

#include "app/colhis.h"
#include "app/appinit.h"
#include "app/commands.h"
#include "brush/params.h"
#include "document/layer.h"
#include "document/session.h"
#include "document/tilegrid.h"
#include "toolkit/tests/xdo.h"
#include "toolkit/uictx.h"
#include "tools/toolcurrent.h"
#include "fileio/swatch.h"
#include "ui/colour.h"
#include "ui/colourcircle.h"
#include "ui/colourmix.h"
#include "ui/colourpanel.h"
#include "ui/colourslider.h"
#include "ui/swatchgrid.h"
#include "view/viewrecord.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>

namespace {

constexpr u32 k_model_hsl = 0x201D9;
constexpr u32 k_section_rgb = 1, k_section_hsv = 2, k_section_mixer = 3, k_section_swatch = 4;

u32 main_colour() { return (u32)brush_colours.main[0] << 16 | (u32)brush_colours.main[1] << 8 | brush_colours.main[2]; }

std::string text_of(HWND w)
{
    wchar_t t[64] = {};
    GetWindowTextW(w, t, 64);
    return narrow(t);
}

std::string number(u32 row) { return text_of(colour_panel_number(row)); }

// A real click at a point of a window's client area, which must be the
// window the pointer finds there.
void click_in(HWND w, POINT at)
{
    ClientToScreen(w, &at);
    ASSERT_EQ(WindowFromPoint(at), w) << at.x << "," << at.y;
    ASSERT_TRUE(pointer_to(at, 60));
    ASSERT_TRUE(button("click 1"));
    ASSERT_TRUE(program_settle());
}

POINT centre_of(HWND w)
{
    RECT r;
    GetClientRect(w, &r);
    return {r.right / 2, r.bottom / 2};
}

ColourCircle circle_geometry()
{
    HWND c = colour_panel_circle();
    RECT r;
    GetClientRect(c, &r);
    const UiContext* ctx = win_ui_context(c);
    return colour_circle_layout(r.right, r.bottom, 14 * (ctx ? ctx->scale : 256) / 256);
}

// The screen's colour at a point of a window's client area.
u32 screen_at(HWND w, POINT at)
{
    ClientToScreen(w, &at);
    const ScreenShot s = screen_shot(RECT{at.x, at.y, at.x + 1, at.y + 1});
    return s.pixels.empty() ? 0xDEADBEEFu : s.pixels[0] & 0xFFFFFF;
}

// The most frequent straight colour among the layer's most opaque pixels
// (the stroke's core), their alpha and how many pixels the stroke touched.
u32 stroke_colour(Canvas* c, i32 w, i32 h, size_t* touched, u32* alpha)
{
    std::map<u32, size_t> seen;
    u32 top = 1;
    *touched = 0;
    for (i32 y = 0; y < h; y++)
        for (i32 x = 0; x < w; x++) {
            const u32 a = pixel_at(c, x, y) >> 24;
            top = std::max(top, a);
            *touched += a != 0;
        }
    for (i32 y = 0; y < h; y++)
        for (i32 x = 0; x < w; x++) {
            const u32 p = pixel_at(c, x, y);
            if (p >> 24 == top) seen[p & 0xFFFFFF]++;
        }
    *alpha = top;
    u32 best = 0;
    size_t most = 0;
    for (auto [colour, n] : seen)
        if (n > most) most = n, best = colour;
    return best;
}

class ProgramColourPanel : public ProgramRun {
protected:
    ScratchDir files;
};

} // namespace

// The panel shows beside the canvas; the RGB and HSV switches show their
// rows; a click on the ring's top turns the hue to yellow, one in the
// square's middle takes saturation and value from there, a drag of the red
// slider to its end makes red 255, and a stroke then paints in that colour.
// A right click on the stroke picks its colour back into the panel after
// the colour was changed, and the Window menu's Color hides and shows it.
TEST_F(ProgramColourPanel, CircleAndSlidersChooseTheColourTheBrushPaints)
{
    const std::wstring p = files.file(L"clear.png");
    ASSERT_TRUE(png_write_file(p, Image{400, 300, std::vector<u32>((size_t)400 * 300, 0)}));
    run_on_file(p, [&](Canvas* c, ViewRecord* v) {
        HWND panel = colour_panel_window();
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(GetAncestor(panel, GA_ROOT), app_main_window);
        ASSERT_TRUE(IsWindowVisible(panel)) << "the colour panel is shown at the start";
        HWND circle = colour_panel_circle();
        ASSERT_TRUE(circle && IsWindowVisible(circle));
        ASSERT_NE(main_colour(), 0xFFFF00u);

        // The switches of the two slider groups, clicked.
        for (u32 section : {k_section_rgb, k_section_hsv}) {
            ASSERT_FALSE(IsWindowVisible(colour_panel_bar(section == k_section_rgb ? 0 : 3)));
            click_in(colour_panel_switch(section), centre_of(colour_panel_switch(section)));
            ASSERT_FALSE(HasFatalFailure());
        }
        for (u32 row = 0; row < COLOUR_ROW_COUNT; row++)
            ASSERT_TRUE(IsWindowVisible(colour_panel_bar(row))) << "row " << row << " is not shown";
        circle = colour_panel_circle();
        const ColourCircle g = circle_geometry();
        ASSERT_GT(g.half, 20);

        // The ring on the screen: yellow at the top, green between green
        // and cyan on the right, blue at the bottom, as its hues are read.
        struct RingPoint {
            i32 x, y;
            u32 want; // 0xRRGGBB, each channel within 0x30
        } ring[] = {{g.cx, g.cy - (g.inner + g.outer) / 2, 0xFFFF00},
                    {g.cx + (g.inner + g.outer) / 2, g.cy, 0x00FF80},
                    {g.cx, g.cy + (g.inner + g.outer) / 2, 0x0000FF}};
        for (const RingPoint& q : ring) {
            const u32 seen = screen_at(circle, {q.x, q.y});
            for (u32 shift : {0u, 8u, 16u})
                EXPECT_LE(std::abs((i32)(seen >> shift & 0xFF) - (i32)(q.want >> shift & 0xFF)), 0x30)
                    << std::hex << seen << " at " << std::dec << q.x << "," << q.y;
        }

        // The ring at the top: hue 1, yellow, at the start's value and
        // saturation; then the square's middle: half saturation and value.
        click_in(circle, {g.cx, g.cy - (g.inner + g.outer) / 2});
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(number(COLOUR_ROW_HUE), "060");
        click_in(circle, {g.cx, g.cy});
        ASSERT_FALSE(HasFatalFailure());
        const u32 chosen = main_colour();
        const u32 r = chosen >> 16, gr = chosen >> 8 & 0xFF, b = chosen & 0xFF;
        EXPECT_EQ(r, gr) << std::hex << chosen << ": yellow has red and green alike";
        EXPECT_LT(b + 20, r) << std::hex << chosen;
        EXPECT_EQ(number(COLOUR_ROW_HUE), "060") << "the square keeps the hue";
        EXPECT_EQ(number(COLOUR_ROW_SATURATION), "050");
        EXPECT_EQ(number(COLOUR_ROW_VALUE), "050");
        char want[8];
        snprintf(want, sizeof want, "%03u", r);
        EXPECT_EQ(number(COLOUR_ROW_RED), want);
        snprintf(want, sizeof want, "%03u", b);
        EXPECT_EQ(number(COLOUR_ROW_BLUE), want);
        // The square on the screen shows the hue: its top right corner
        // is a bright yellow, its bottom left black.
        const u32 corner = screen_at(circle, {g.left + 2 * g.half - 2, g.top + 1});
        EXPECT_GT(corner >> 16, 0xF0u) << std::hex << corner;
        EXPECT_GT(corner >> 8 & 0xFF, 0xF0u) << std::hex << corner;
        EXPECT_LT(corner & 0xFF, 0x10u) << std::hex << corner;
        EXPECT_LT(screen_at(circle, {g.left + 1, g.top + 2 * g.half - 2}), 0x101010u);

        // The red slider dragged past its right end.
        HWND red = colour_panel_bar(COLOUR_ROW_RED);
        RECT br;
        GetWindowRect(red, &br);
        const i32 y = (br.top + br.bottom) / 2;
        ASSERT_EQ(WindowFromPoint({(br.left + br.right) / 2, y}), red);
        ASSERT_TRUE(pointer_to({(br.left + br.right) / 2, y}, 60));
        ASSERT_TRUE(button("mousedown 1"));
        for (i32 x = (br.left + br.right) / 2; x < br.right + 30; x += 15) ASSERT_TRUE(pointer_to({x, y}, 30));
        ASSERT_TRUE(button("mouseup 1"));
        ASSERT_TRUE(program_settle());
        const u32 painted = 0xFF0000u | (chosen & 0xFFFF);
        EXPECT_EQ(main_colour(), painted) << std::hex << main_colour();
        EXPECT_EQ(number(COLOUR_ROW_RED), "255");

        // A stroke paints in it.
        mouse_drag(v, {{60, 150}, {120, 160}, {200, 150}, {300, 160}});
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(program_settle());
        size_t count = 0;
        u32 alpha = 0;
        const u32 core = stroke_colour(c, 400, 300, &count, &alpha);
        EXPECT_EQ(core, painted) << std::hex << core << " alpha " << alpha;
        EXPECT_GT(alpha, 0x80u) << "the stroke's core is faint";
        EXPECT_GT(count, 200u) << "the stroke painted too little";

        // Another hue, then the stroke's colour picked back with the
        // right button: the panel shows it.
        click_in(circle, {g.cx, g.cy + (g.inner + g.outer) / 2});
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_NE(main_colour(), painted);
        ASSERT_TRUE(pointer_to(screen_of(v, 200, 150), 80));
        ASSERT_TRUE(button("click 3"));
        session_flush();
        ASSERT_TRUE(program_settle());
        ASSERT_EQ(main_colour(), painted) << std::hex << main_colour();
        EXPECT_EQ(number(COLOUR_ROW_RED), "255");
        snprintf(want, sizeof want, "%03u", painted >> 8 & 0xFF);
        EXPECT_EQ(number(COLOUR_ROW_GREEN), want);

        // Window > Show User Interface Panel > Show Color Panel (its third
        // item) from the keyboard hides it and shows it again.
        ASSERT_TRUE(xdo_click_caption(app_main_window));
        ASSERT_TRUE(program_settle());
        for (bool visible : {false, true}) {
            ASSERT_TRUE(xdo_run("key alt+w Right Down Down Return"));
            EXPECT_TRUE(program_pump_until([&] { return IsWindowVisible(panel) == visible; }, 5000))
                << "the Window menu's Color item left the panel " << (visible ? "hidden" : "shown");
            ASSERT_TRUE(program_settle());
        }
    });
}

// A colour chosen on the ring and in the square is the colour of the next
// start: its model values in the settings, the bytes the brush paints
// with, the numbers the rows show. The HSL model then shows the L row with
// the same colour.
TEST_F(ProgramColourPanel, TheColourSurvivesARestart)
{
    u32 chosen = 0;
    std::string hue, sat;
    run([&] {
        HWND circle = colour_panel_circle();
        ASSERT_TRUE(circle && IsWindowVisible(circle));
        click_in(colour_panel_switch(k_section_hsv), centre_of(colour_panel_switch(k_section_hsv)));
        ASSERT_FALSE(HasFatalFailure());
        const ColourCircle g = circle_geometry();
        // Blue at the bottom of the ring, then a point of the square's
        // upper right part.
        click_in(circle, {g.cx, g.cy + (g.inner + g.outer) / 2});
        ASSERT_FALSE(HasFatalFailure());
        click_in(circle, {g.left + g.half * 3 / 2, g.top + g.half / 2});
        ASSERT_FALSE(HasFatalFailure());
        chosen = main_colour();
        hue = number(COLOUR_ROW_HUE);
        sat = number(COLOUR_ROW_SATURATION);
        EXPECT_EQ(hue, "240");
        EXPECT_GT(chosen & 0xFF, (chosen >> 16) + 40) << std::hex << chosen;
        EXPECT_FLOAT_EQ(app_settings.fghsl_h, 4.0f);
    });
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(chosen, 0u);
    // Another colour in memory, as a fresh process would have.
    brush_colours_set_main(0x000000);
    run([&] {
        EXPECT_EQ(main_colour(), chosen) << std::hex << main_colour();
        HWND hue_bar = colour_panel_bar(COLOUR_ROW_HUE);
        ASSERT_TRUE(hue_bar && IsWindowVisible(hue_bar)) << "the HSV rows stay shown";
        EXPECT_EQ(number(COLOUR_ROW_HUE), hue);
        EXPECT_EQ(number(COLOUR_ROW_SATURATION), sat);
        // The HSL model: the L row in place of the V row, the same colour.
        command_invoke(k_model_hsl, nullptr);
        ASSERT_TRUE(program_settle());
        HWND letter = GetWindow(hue_bar, GW_HWNDFIRST);
        std::string letters;
        for (; letter; letter = GetWindow(letter, GW_HWNDNEXT))
            if (IsWindowVisible(letter)) letters += text_of(letter) + " ";
        EXPECT_NE(letters.find(" L "), std::string::npos) << letters;
        EXPECT_EQ(letters.find(" V "), std::string::npos) << letters;
        EXPECT_EQ(number(COLOUR_ROW_HUE), hue);
        EXPECT_EQ(main_colour(), chosen);
    });
}

// A new scale of the interface lays the panel out anew: its rows take the
// row height of the scale and stay inside the panel, and the ring is drawn
// with the thickness of the scale, so its inner edge is where the pointer's
// hit test puts it. Back at 100 % the same holds.
TEST_F(ProgramColourPanel, ANewInterfaceScaleLaysThePanelOutAgain)
{
    constexpr u32 k_scale_100 = 0x201CA, k_scale_150 = 0x201CC;
    run([&] {
        HWND panel = colour_panel_window();
        ASSERT_TRUE(panel && IsWindowVisible(panel));
        for (u32 section : {k_section_rgb, k_section_hsv}) {
            click_in(colour_panel_switch(section), centre_of(colour_panel_switch(section)));
            ASSERT_FALSE(HasFatalFailure());
        }
        // The main window as large as it may be: the new scale's size is
        // clamped back to it, and the window hears no WM_SIZE.
        SetWindowPos(app_main_window, nullptr, 0, 0, GetSystemMetrics(SM_CXMAXTRACK), GetSystemMetrics(SM_CYMAXTRACK),
                     SWP_NOZORDER | SWP_NOACTIVATE);
        ASSERT_TRUE(program_settle());
        for (u32 id : {k_scale_150, k_scale_100}) {
            command_invoke(id, nullptr);
            ASSERT_TRUE(program_settle());
            const i32 scale = win_ui_context(panel)->scale;
            ASSERT_EQ(scale, id == k_scale_150 ? 384 : 256);
            RECT client;
            GetClientRect(panel, &client);
            for (u32 row = 0; row < COLOUR_ROW_COUNT; row++) {
                HWND bar = colour_panel_bar(row);
                ASSERT_TRUE(bar && IsWindowVisible(bar));
                RECT r;
                GetWindowRect(bar, &r);
                MapWindowPoints(nullptr, panel, (POINT*)&r, 2);
                EXPECT_EQ(r.bottom - r.top, 18 * scale / 256) << "row " << row << " at scale " << scale;
                EXPECT_LE(r.bottom, client.bottom) << "row " << row << " is cut off at scale " << scale;
                // Nothing of the column covers it.
                RECT s;
                GetWindowRect(bar, &s);
                EXPECT_EQ(WindowFromPoint({(s.left + s.right) / 2, s.bottom - 2}), bar)
                    << "row " << row << " is covered at scale " << scale;
            }
            // Two pixels inside the ring's inner edge at the top: yellow.
            const ColourCircle g = circle_geometry();
            const u32 seen = screen_at(colour_panel_circle(), {g.cx, g.cy - g.inner - 2});
            EXPECT_GT(seen >> 16, 0xC0u) << std::hex << seen << " at scale " << std::dec << scale;
            EXPECT_GT(seen >> 8 & 0xFF, 0xC0u) << std::hex << seen << " at scale " << std::dec << scale;
            EXPECT_LT(seen & 0xFF, 0x40u) << std::hex << seen << " at scale " << std::dec << scale;
        }
    });
}

namespace {

// Shows a section by its switch when it is hidden: the window given is one
// of its parts.
void section_shown(u32 section, HWND part)
{
    ASSERT_NE(part, nullptr);
    if (!IsWindowVisible(part)) {
        click_in(colour_panel_switch(section), centre_of(colour_panel_switch(section)));
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
    }
    ASSERT_TRUE(IsWindowVisible(part)) << "section " << section << " is not shown";
}

// The swatch section shown with a swatch set in it, once the program has
// settled; its grid.
void swatch_grid_shown(HWND* grid)
{
    section_shown(k_section_swatch, swatch_grid_window());
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_TRUE(program_settle());
    *grid = swatch_grid_window();
    ASSERT_NE(swatch_current, nullptr);
}

POINT cell_centre(i32 index)
{
    RECT r{};
    EXPECT_TRUE(swatch_grid_cell_rect(index, &r)) << "cell " << index << " is not shown";
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

std::string rgb_numbers() { return number(COLOUR_ROW_RED) + " " + number(COLOUR_ROW_GREEN) + " " + number(COLOUR_ROW_BLUE); }

std::string numbers_of(u32 rgb)
{
    char t[16];
    snprintf(t, sizeof t, "%03u %03u %03u", rgb >> 16, rgb >> 8 & 0xFF, rgb & 0xFF);
    return t;
}

// A press with a modifier held, moves to the point, and the release.
void drag_with(const char* key, HWND from, POINT a, POINT to_screen)
{
    ClientToScreen(from, &a);
    ASSERT_EQ(WindowFromPoint(a), from);
    ASSERT_TRUE(pointer_to(a, 60));
    char down[64];
    snprintf(down, sizeof down, "keydown %s mousedown 1", key);
    ASSERT_TRUE(button(down));
    program_pump(40);
    const POINT mid = {(a.x + to_screen.x) / 2, (a.y + to_screen.y) / 2};
    ASSERT_TRUE(pointer_to(mid, 40));
    ASSERT_TRUE(pointer_to(to_screen, 60));
    char up[64];
    snprintf(up, sizeof up, "mouseup 1 keyup %s", key);
    ASSERT_TRUE(button(up));
    ASSERT_TRUE(program_settle());
}

} // namespace

// The mixer: a click on the first bar's left end stores the main colour
// there, one on the right end another; a click on the gradient's middle
// makes the mix the main colour, as the RGB numbers show. The swatches: a
// Shift click registers the main colour into a cell, a plain click picks
// it, a Ctrl drag moves it to another cell and a Ctrl drag out of the grid
// deletes it. After a restart the mixer's ends and the swatch are there
// and on the screen.
TEST_F(ProgramColourPanel, MixerEndsAndSwatchesSurviveARestart)
{
    constexpr u32 left = 0xE02010, right = 0x1040C0, kept = 0x30A050;
    i32 kept_cell = -1;
    run([&] {
        section_shown(k_section_mixer, colour_mixer_bar(0));
        ASSERT_FALSE(HasFatalFailure());
        section_shown(k_section_swatch, swatch_grid_window());
        ASSERT_FALSE(HasFatalFailure());
        section_shown(k_section_rgb, colour_panel_bar(COLOUR_ROW_RED));
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(IsWindowVisible(colour_history_window()));
        ASSERT_TRUE(IsWindowVisible(colour_panel_circle())) << "the other sections stay";
        HWND bar = colour_mixer_bar(0);
        RECT br;
        GetClientRect(bar, &br);
        const i32 w = br.right, h = br.bottom;
        ASSERT_GT(w, 4 * h);
        // Empty ends show white.
        EXPECT_EQ(screen_at(bar, {h / 2, h / 2}), 0xFFFFFFu);

        colour_set_main_rgb(left);
        click_in(bar, {h / 2, h / 2});
        ASSERT_FALSE(HasFatalFailure());
        colour_set_main_rgb(right);
        click_in(bar, {w - h / 2, h / 2});
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(colour_mixer_end(0, false), 0xFF000000u | left);
        EXPECT_EQ(colour_mixer_end(0, true), 0xFF000000u | right);
        float f[4];
        memcpy(f, app_colmixer, sizeof f);
        EXPECT_NEAR(f[2], 0xE0 / 255.0, 1e-6) << "the left end's red in the settings record";
        EXPECT_FLOAT_EQ(f[3], 1.0f);
        EXPECT_EQ(screen_at(bar, {h / 2, h / 2}), left);
        EXPECT_EQ(screen_at(bar, {w - h / 2, h / 2}), right);

        // The gradient's middle pixel: its colour on the screen is the one a
        // click there picks.
        const i32 c = colour_mixer_gradient_width(w, h), mid = h + 3 + (c - 1) / 2;
        double rgb[3];
        colour_mixer_pick_rgb(0xFF000000u | left, 0xFF000000u | right, mid, w, h, rgb);
        const u32 mix = (u32)std::lrint(rgb[0] * 255) << 16 | (u32)std::lrint(rgb[1] * 255) << 8 |
                        (u32)std::lrint(rgb[2] * 255);
        click_in(bar, {mid, h - 2});
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(main_colour(), mix) << std::hex << main_colour();
        EXPECT_EQ(rgb_numbers(), numbers_of(mix));
        for (u32 shift : {0u, 8u, 16u}) {
            const u32 seen = screen_at(bar, {mid, 1});
            EXPECT_LE(std::abs((i32)(seen >> shift & 0xFF) - (i32)(mix >> shift & 0xFF)), 1) << std::hex << seen;
        }
        EXPECT_EQ(colour_mixer_marker_x(0xFF000000u | left, 0xFF000000u | right, main_colour(), w, h), mid)
            << "the marker sits where the click was";

        // Registering: Shift and a click on the cell.
        HWND grid = swatch_grid_window();
        ASSERT_NE(swatch_current, nullptr);
        i32 cell = 4;
        while (cell < swatch_current->capacity && swatch_current->slots[cell]) cell++;
        ASSERT_LT(cell + 1, swatch_current->capacity);
        colour_set_main_rgb(kept);
        POINT at = cell_centre(cell);
        ClientToScreen(grid, &at);
        ASSERT_EQ(WindowFromPoint(at), grid);
        ASSERT_TRUE(pointer_to(at, 60));
        ASSERT_TRUE(button("keydown shift click 1 keyup shift"));
        ASSERT_TRUE(program_settle());
        ASSERT_NE(swatch_current->slots[cell], nullptr) << "Shift+click registered nothing";
        EXPECT_EQ(swatch_current->slots[cell]->c2, 0x30 * 257);
        EXPECT_EQ(swatch_current->modified, 1);
        EXPECT_EQ(screen_at(grid, cell_centre(cell)), kept);

        // Picking: another colour, then a plain click.
        colour_set_main_rgb(0x000000);
        click_in(grid, cell_centre(cell));
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(main_colour(), kept);
        EXPECT_EQ(rgb_numbers(), numbers_of(kept));

        // A second swatch, moved with a Ctrl drag onto the first one's cell:
        // it takes that cell, the first shifts right.
        colour_set_main_rgb(right);
        at = cell_centre(cell + 2);
        ClientToScreen(grid, &at);
        ASSERT_TRUE(pointer_to(at, 60));
        ASSERT_TRUE(button("keydown shift click 1 keyup shift"));
        ASSERT_TRUE(program_settle());
        ASSERT_NE(swatch_current->slots[cell + 2], nullptr);
        POINT target = cell_centre(cell);
        ClientToScreen(grid, &target);
        drag_with("ctrl", grid, cell_centre(cell + 2), target);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(screen_at(grid, cell_centre(cell)), right);
        EXPECT_EQ(screen_at(grid, cell_centre(cell + 1)), kept);
        EXPECT_EQ(swatch_current->slots[cell + 2], nullptr);

        // The moved one dragged out of the grid, below it: deleted, and its
        // colour became the main colour first.
        colour_set_main_rgb(0x000000);
        RECT gr;
        GetWindowRect(grid, &gr);
        drag_with("ctrl", grid, cell_centre(cell), {(gr.left + gr.right) / 2, gr.bottom + 30});
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(main_colour(), right);
        EXPECT_EQ(swatch_current->slots[cell], nullptr) << "the swatch dragged out is still there";
        ASSERT_NE(swatch_current->slots[cell + 1], nullptr) << "the other swatch went with it";
        kept_cell = cell + 1;
        EXPECT_EQ(screen_at(grid, cell_centre(cell)), 0xE0E0E0u) << "an empty cell's checker";

        // A right drag moves a swatch too: the kept one back one cell, into
        // the empty cell, so nothing shifts.
        target = cell_centre(cell);
        ClientToScreen(grid, &target);
        POINT from = cell_centre(cell + 1);
        ClientToScreen(grid, &from);
        ASSERT_TRUE(pointer_to(from, 60));
        ASSERT_TRUE(button("mousedown 3"));
        ASSERT_TRUE(pointer_to({(from.x + target.x) / 2, from.y}, 40));
        ASSERT_TRUE(pointer_to(target, 60));
        ASSERT_TRUE(button("mouseup 3"));
        ASSERT_TRUE(program_settle());
        ASSERT_NE(swatch_current->slots[cell], nullptr) << "the right drag moved nothing";
        EXPECT_EQ(swatch_current->slots[cell + 1], nullptr);
        EXPECT_EQ(screen_at(grid, cell_centre(cell)), kept);
        kept_cell = cell;

        // The Window menu's small swatches: 16 columns of smaller cells,
        // stored in the set; the swatch keeps its cell, now in another place.
        constexpr u32 k_swatch_small = 0x201DF, k_swatch_large = 0x201DD;
        RECT large;
        GetClientRect(grid, &large);
        command_invoke(k_swatch_small, nullptr);
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(swatch_current->mode, 2);
        i32 columns = 0, side = 0;
        swatch_grid_geometry(2, &columns, &side);
        RECT small;
        GetClientRect(grid, &small);
        EXPECT_EQ(small.right, 16 * side * win_ui_context(grid)->scale / 256);
        EXPECT_LT(small.right * 1000 / 16, large.right * 1000 / 12) << "the cells got no smaller";
        EXPECT_TRUE(program_pump_until([&] { return screen_at(grid, cell_centre(cell)) == kept; }, 3000))
            << std::hex << screen_at(grid, cell_centre(cell));
        command_invoke(k_swatch_large, nullptr);
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(swatch_current->mode, 0);


        // (shown they stay for the next start).
        for (u32 section : {k_section_mixer, k_section_swatch}) {
            HWND part = section == k_section_mixer ? colour_mixer_bar(3) : grid;
            click_in(colour_panel_switch(section), centre_of(colour_panel_switch(section)));
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_FALSE(IsWindowVisible(part)) << "section " << section << " stays shown";
            if (section == k_section_swatch) {
                EXPECT_FALSE(IsWindowVisible(colour_history_window()));
            }
            EXPECT_EQ(section == k_section_mixer ? app_settings.colsw_mixer : app_settings.colsw_swatch, 0);
            section_shown(section, part);
            ASSERT_FALSE(HasFatalFailure());
        }
    });
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GE(kept_cell, 0);
    memset(app_colmixer, 0, sizeof app_colmixer); // as a fresh process has it
    run([&] {
        ASSERT_TRUE(program_settle());
        HWND bar = colour_mixer_bar(0);
        ASSERT_TRUE(bar && IsWindowVisible(bar)) << "the mixer stays shown";
        EXPECT_EQ(colour_mixer_end(0, false), 0xFF000000u | left);
        EXPECT_EQ(colour_mixer_end(0, true), 0xFF000000u | right);
        RECT br;
        GetClientRect(bar, &br);
        // Painted once the start's work is through.
        EXPECT_TRUE(program_pump_until([&] { return screen_at(bar, {br.bottom / 2, br.bottom / 2}) == left; }, 3000))
            << std::hex << screen_at(bar, {br.bottom / 2, br.bottom / 2});
        EXPECT_EQ(screen_at(bar, {br.right - br.bottom / 2, br.bottom / 2}), right);
        ASSERT_NE(swatch_current, nullptr);
        HWND grid = swatch_grid_window();
        ASSERT_TRUE(grid && IsWindowVisible(grid));
        ASSERT_LT(kept_cell, swatch_current->capacity);
        const SwatchSlot* s = swatch_current->slots[kept_cell];
        ASSERT_NE(s, nullptr) << "the swatch was not kept";
        EXPECT_EQ(s->c2 >> 8, kept >> 16);
        EXPECT_EQ(screen_at(grid, cell_centre(kept_cell)), kept);
    });
}

// A stroke painted in a colour the history does not hold puts it first in
// the history row, on the screen; a click on it picks it back.
TEST_F(ProgramColourPanel, AStrokesColourShowsInTheHistoryRow)
{
    constexpr u32 colour = 0x2090D0;
    const std::wstring p = files.file(L"clear.png");
    ASSERT_TRUE(png_write_file(p, Image{400, 300, std::vector<u32>((size_t)400 * 300, 0)}));
    run_on_file(p, [&](Canvas*, ViewRecord* v) {
        section_shown(k_section_swatch, colour_history_window());
        ASSERT_FALSE(HasFatalFailure());
        HWND row = colour_history_window();
        RECT first{};
        ASSERT_TRUE(colour_history_cell_rect(0, &first));
        const POINT centre = {(first.left + first.right) / 2, (first.top + first.bottom) / 2};
        ASSERT_NE(screen_at(row, centre), colour);
        colour_set_main_rgb(colour);
        mouse_drag(v, {{60, 150}, {120, 160}, {200, 150}, {300, 160}});
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(program_settle());
        ASSERT_NE(colour_history, nullptr);
        EXPECT_EQ(colour_history->entries[0][2] >> 8, colour >> 16) << "the history did not take the stroke's colour";
        EXPECT_TRUE(program_pump_until([&] { return screen_at(row, centre) == colour; }, 3000))
            << std::hex << screen_at(row, centre);
        colour_set_main_rgb(0x000000);
        click_in(row, centre);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(main_colour(), colour);
    });
}

// What the timer saw in a set list's asset popup and did there: it waits
// until the named cell shows a pixel of the colour (the set's picture, drawn
// from its cells), notes the buttons, then clicks the cell.
struct SetPopupScript {
    const wchar_t* cell;
    u32 colour;
    bool seen, coloured, clicked;
    i32 new_button; // -1 absent, 0 disabled, 1 enabled
    DWORD first_seen;
};
SetPopupScript g_set_popup;

bool screen_has(const RECT& r, u32 colour)
{
    const ScreenShot shot = screen_shot(r);
    return std::any_of(shot.pixels.begin(), shot.pixels.end(), [colour](u32 p) { return (p & 0xFFFFFF) == colour; });
}

void CALLBACK set_popup_timer(HWND, UINT, UINT_PTR id, DWORD)
{
    SetPopupScript& g = g_set_popup;
    const PopupFound f = popup_shown();
    if (!f.popup || g.clicked) return;
    if (!g.seen) g.first_seen = GetTickCount();
    g.seen = true;
    const RECT r = cell_of(f.grid, g.cell);
    if (IsRectEmpty(&r)) return;
    g.coloured = screen_has(r, g.colour);
    // The pictures come from the thumbnail service, slower on a loaded machine.
    if (!g.coloured && GetTickCount() - g.first_seen < 15000) return;
    HWND b = GetDlgItem(f.popup, ASSET_TEXT_NEW);
    g.new_button = b && IsWindowVisible(b) ? (IsWindowEnabled(b) ? 1 : 0) : -1;
    KillTimer(nullptr, id);
    g.clicked = true;
    char args[96];
    snprintf(args, sizeof args, "mousemove %ld %ld click 1", (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    xdo_run(args, false);
}

// Opens the set list's popup with a real click on the list and plays the
// script in it; returns once the popup is gone.
void set_popup_run(HWND list, const wchar_t* cell, u32 colour)
{
    g_set_popup = SetPopupScript{cell, colour, false, false, false, -1, 0};
    POINT at = centre_of(list);
    ClientToScreen(list, &at);
    ASSERT_EQ(WindowFromPoint(at), list);
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, set_popup_timer);
    ASSERT_TRUE(pointer_to(at, 60));
    ASSERT_TRUE(xdo_run("click 1", false));
    program_pump_until([] { return g_set_popup.clicked && !popup_shown().popup; }, 15000);
    KillTimer(nullptr, timer);
    EXPECT_TRUE(g_set_popup.seen) << "the click on the list showed no popup";
    EXPECT_TRUE(g_set_popup.clicked);
}

// The list above the swatch grid shows the current set; a click on it drops
// down the swatch sets' asset popup, whose cells show each set's picture (a
// pixel of Zeta's first swatch in Zeta's cell) and whose New button is
// there; a click on Zeta's cell makes it the current set, which the grid
// shows and the next start remembers.
TEST_F(ProgramColourPanel, TheSetListChoosesTheCurrentSwatchSet)
{
    constexpr u32 colour = 0xC03070;
    run([&] {
        section_shown(k_section_swatch, swatch_grid_window());
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_NE(swatch_current, nullptr);
        SwatchSet* other = swatch_set_create(SWATCH_DEFAULT_CAPACITY, 0);
        ASSERT_NE(other, nullptr);
        ASSERT_NE(swatch_slot_put(other, 0, (u16)((colour & 0xFF) * 257), (u16)((colour >> 8 & 0xFF) * 257),
                                  (u16)((colour >> 16) * 257), 0, 1),
                  nullptr);
        const std::wstring path = std::wstring(user_folders[UF_SWATCH]) + L"\\Zeta.nevswat";
        EXPECT_EQ(swatch_write(other, path.c_str(), nullptr), 0u);
        swatch_set_free(&other);
    });
    ASSERT_FALSE(HasFatalFailure());
    run([&] {
        ASSERT_TRUE(program_settle());
        HWND list = swatch_set_list_window(), grid = swatch_grid_window();
        ASSERT_TRUE(list && IsWindowVisible(list));
        EXPECT_EQ(text_of(list), narrow(app_settings.swatname)) << "the list shows the current set";
        ASSERT_NE(std::wstring(app_settings.swatname), L"Zeta");
        ASSERT_NE(screen_at(grid, cell_centre(0)), colour);
        ASSERT_NO_FATAL_FAILURE(set_popup_run(list, L"Zeta", colour));
        EXPECT_TRUE(g_set_popup.coloured) << "Zeta's cell shows its picture";
        EXPECT_EQ(g_set_popup.new_button, 1) << "the popup has an enabled New button";
        EXPECT_TRUE(program_pump_until([&] { return std::wstring(app_settings.swatname) == L"Zeta"; }, 8000))
            << narrow(app_settings.swatname);
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(text_of(list), "Zeta");
        EXPECT_TRUE(program_pump_until([&] { return screen_at(grid, cell_centre(0)) == colour; }, 3000))
            << std::hex << screen_at(grid, cell_centre(0));
    });
    ASSERT_FALSE(HasFatalFailure());
    run([&] {
        EXPECT_EQ(std::wstring(app_settings.swatname), L"Zeta") << "the chosen set is the next start's";
        ASSERT_NE(swatch_current, nullptr);
        EXPECT_NE(swatch_current->slots[0], nullptr);
    });
}

// A right click on a cell opens its menu: on an empty cell its last item
// registers the main colour, on a filled one its last item deletes the
// swatch, whose colour becomes the main colour first. The keys choose, as
// xdotool runs on its own while the menu's loop serves the input.
TEST_F(ProgramColourPanel, TheCellMenuRegistersAndDeletes)
{
    constexpr u32 colour = 0x5060A0;
    run([&] {
        HWND grid = nullptr;
        ASSERT_NO_FATAL_FAILURE(swatch_grid_shown(&grid));
        i32 cell = 3;
        while (cell < swatch_current->capacity && swatch_current->slots[cell]) cell++;
        ASSERT_LT(cell, swatch_current->capacity);
        POINT at = cell_centre(cell);
        ClientToScreen(grid, &at);
        ASSERT_EQ(WindowFromPoint(at), grid);
        colour_set_main_rgb(colour);
        ASSERT_TRUE(pointer_to(at, 60));
        ASSERT_TRUE(xdo_run("click 3 sleep 0.5 key Up sleep 0.2 key Return", false));
        EXPECT_TRUE(program_pump_until([&] { return swatch_current->slots[cell] != nullptr; }, 8000))
            << "Register Color registered nothing";
        ASSERT_TRUE(program_settle());
        EXPECT_TRUE(program_pump_until([&] { return screen_at(grid, cell_centre(cell)) == colour; }, 3000))
            << std::hex << screen_at(grid, cell_centre(cell));

        colour_set_main_rgb(0x000000);
        ASSERT_TRUE(pointer_to(at, 60));
        ASSERT_TRUE(xdo_run("click 3 sleep 0.5 key Up sleep 0.2 key Return", false));
        EXPECT_TRUE(program_pump_until([&] { return swatch_current->slots[cell] == nullptr; }, 8000))
            << "Delete Color deleted nothing";
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(main_colour(), colour) << "the deleted swatch's colour is the main colour";
        EXPECT_TRUE(program_pump_until([&] { return screen_at(grid, cell_centre(cell)) == 0xE0E0E0u; }, 3000))
            << std::hex << screen_at(grid, cell_centre(cell));
    });
}

// The wheel over the swatch grid scrolls its rows under a pointer that
// stays still: the hover frame is then on the cell under the pointer, not
// on the cell the pointer was over before the rows moved (which has moved
// a row up with them).
TEST_F(ProgramColourPanel, TheHoverFrameFollowsTheWheel)
{
    constexpr u32 k_hover_frame = 0x303030;
    run([&] {
        HWND grid = nullptr;
        ASSERT_NO_FATAL_FAILURE(swatch_grid_shown(&grid));
        ASSERT_EQ(swatch_current->mode, 0);
        // A swatch in the last cell: the set grows by spare rows past what
        // the grid shows, so it can scroll.
        swatch_register(swatch_current->capacity - 1, 0x40A060);
        swatch_current->scroll = 0;
        swatch_grid_redraw();
        ASSERT_TRUE(program_settle());
        RECT r{};
        ASSERT_TRUE(swatch_grid_cell_rect(2 * 12 + 3, &r));
        ASSERT_FALSE(swatch_grid_cell_rect(swatch_current->capacity - 1, &r)) << "the fixture wants rows out of view";
        ASSERT_TRUE(swatch_grid_cell_rect(2 * 12 + 3, &r));
        const POINT corner = {r.left, r.top};
        POINT at = cell_centre(2 * 12 + 3);
        ClientToScreen(grid, &at);
        ASSERT_EQ(WindowFromPoint(at), grid);
        ASSERT_TRUE(pointer_to(at, 60));
        program_pump(100);
        EXPECT_TRUE(program_pump_until([&] { return screen_at(grid, corner) == k_hover_frame; }, 3000))
            << "no hover frame on the cell under the pointer: " << std::hex << screen_at(grid, corner);
        ASSERT_TRUE(button("click 5"));
        ASSERT_TRUE(program_settle());
        // The cell that was under the pointer is a row higher now.
        ASSERT_TRUE(swatch_grid_cell_rect(2 * 12 + 3, &r));
        ASSERT_EQ(r.top, corner.y - (r.bottom - r.top + 1)) << "the wheel did not scroll the grid a row";
        EXPECT_EQ(screen_at(grid, corner), k_hover_frame)
            << "the cell now under the pointer has no hover frame: " << std::hex << screen_at(grid, corner);
        EXPECT_NE(screen_at(grid, {r.left, r.top}), k_hover_frame) << "the frame moved up with the rows";
    });
}

// The swatch sets' popup opened and closed fifteen times in quick
// succession (a click on the set list, Esc at once) while forty sets'
// pictures are being made. An Esc that comes before its popup shows leaves
// that one open, as for a user; once the keys are over such a popup is
// closed with Esc. Then the current set is still the one it was, and the
// popup still opens, shows the sets' pictures and chooses one.
UINT_PTR g_fast_timer;
DWORD g_fast_end;
void CALLBACK fast_popup_timer(HWND, UINT, UINT_PTR, DWORD)
{
    if (GetTickCount() < g_fast_end || !popup_shown().popup) return;
    g_fast_end = GetTickCount() + 1000;
    xdo_run("key Escape", false);
}

TEST_F(ProgramColourPanel, TheSetPopupOpenedAndClosedFastLosesNothing)
{
    run([&] {
        for (int i = 0; i < 40; i++) {
            SwatchSet* s = swatch_set_create(SWATCH_DEFAULT_CAPACITY, 0);
            ASSERT_NE(s, nullptr);
            ASSERT_NE(swatch_slot_put(s, 0, (u16)(i * 6 * 257), 0x8080, 0x4040, 0, 1), nullptr);
            const std::wstring path = std::wstring(user_folders[UF_SWATCH]) + L"\\Many" + std::to_wstring(i) + L".nevswat";
            EXPECT_EQ(swatch_write(s, path.c_str(), nullptr), 0u);
            swatch_set_free(&s);
        }
    });
    ASSERT_FALSE(HasFatalFailure());
    run([&] {
        section_shown(k_section_swatch, swatch_grid_window());
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(program_settle());
        HWND list = swatch_set_list_window();
        ASSERT_TRUE(list && IsWindowVisible(list));
        const std::wstring current = app_settings.swatname;
        RECT r;
        GetWindowRect(list, &r);
        const POINT at = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        std::string script = "mousemove " + std::to_string(at.x) + " " + std::to_string(at.y);
        for (int i = 0; i < 15; i++) script += " click 1 sleep 0.08 key Escape sleep 0.05";
        g_fast_end = GetTickCount() + 6000;
        g_fast_timer = SetTimer(nullptr, 0, 100, fast_popup_timer);
        ASSERT_TRUE(xdo_run(script.c_str(), false));
        program_pump(6500);
        const bool closed = program_pump_until([] { return !popup_shown().popup; }, 10000);
        KillTimer(nullptr, g_fast_timer);
        ASSERT_TRUE(closed) << "a popup stayed open after Esc";
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(std::wstring(app_settings.swatname), current) << "a fast open and close chose another set";
        ASSERT_NO_FATAL_FAILURE(set_popup_run(list, L"Many0", 0x408000));
        EXPECT_TRUE(g_set_popup.coloured) << "the set's cell shows no picture";
        EXPECT_TRUE(program_pump_until([&] { return std::wstring(app_settings.swatname) == L"Many0"; }, 8000))
            << narrow(app_settings.swatname);
    });
}
