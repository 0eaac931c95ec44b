// The option pages of the wand, the dropper and the zoom tool in the program
// as a user meets them: the tool chosen by a real click in the tool panel
// brings its page; what is set on the page with the real pointer is what the
// next click on the canvas does (the wand's colour range, the dropper's
// target, the zoom tool's click action).
#include "app/tests/canvas_steps.h"
#include "app/tests/png_image.h"
#include "app/tests/program_run.h"
#include "app/tests/program_tools.h"
#include "app/tests/program_view.h"
#include "toolkit/tests/screen_shot.h"

#include "app/modal.h"
#include "app/settings.h"
#include "brush/params.h"
#include "brush/toolrec.h"
#include "document/tilegrid.h"
#include "toolkit/ctlparts.h"
#include "toolkit/layout.h"
#include "toolkit/skin.h"
#include "toolkit/surface.h"
#include "toolkit/uictx.h"
#include "toolkit/win.h"
#include "toolkit/radio.h"
#include "toolkit/tests/xdo.h"
#include "toolkit/valuectl.h"
#include "tools/toolbox.h"
#include "tools/toolcurrent.h"
#include "tools/tooltypes.h"
#include "transform/xformsample.h"
#include "transform/xformsession.h"
#include "ui/movepages.h"
#include "ui/selectpages.h"
#include "ui/textpage.h"
#include "ui/toolpanel.h"
#include "ui/toolparam.h"
#include "view/viewrecord.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

// The steps have names of their own: test files are compiled together.
namespace toolpages {

constexpr i32 k_width = 400, k_height = 300;
constexpr u16 k_full = 0x4000;

// Four bands of grey across the canvas, 30, 70 and 130 levels above the
// first: a wand click in the first band reaches the bands whose distance
// its colour range allows.
constexpr u32 k_band_grey[4] = {100, 130, 170, 230};

class ProgramToolPages : public ProgramRun {
protected:
    ScratchDir files;
    std::wstring band_file()
    {
        const std::wstring p = files.file(L"bands.png");
        std::vector<u32> px((size_t)k_width * k_height);
        for (i32 y = 0; y < k_height; y++)
            for (i32 x = 0; x < k_width; x++) {
                const u32 g = k_band_grey[x / 100];
                px[(size_t)y * k_width + x] = 0xFF000000u | g << 16 | g << 8 | g;
            }
        EXPECT_TRUE(png_write_file(p, Image{(u32)k_width, (u32)k_height, px}));
        return p;
    }
    std::wstring red_file() { return solid_png(files, L"red.png", 0xFFD02010u); }
};

// A click on the middle of a page's control (for a check box or a radio
// button, its box at the left).
void click_control(i32 id, bool box = false)
{
    HWND w = tool_param_control(id);
    ASSERT_NE(w, nullptr) << id;
    ASSERT_TRUE(IsWindowEnabled(w)) << id;
    RECT r;
    GetClientRect(w, &r);
    click_page_control_at(id, {box ? std::min<LONG>(6, r.right / 2) : r.right / 2, r.bottom / 2});
}

void click_canvas(ViewRecord* v, double x, double y)
{
    ASSERT_TRUE(pointer_to(screen_of(v, x, y), 80));
    ASSERT_TRUE(button("click 1"));
    ASSERT_TRUE(program_settle());
}

std::wstring window_text(i32 id)
{
    wchar_t t[128] = {};
    if (HWND w = tool_param_control(id)) GetWindowTextW(w, t, 128);
    return t;
}

u16 selection_at(Canvas* c, i32 x, i32 y)
{
    u16 s = 0;
    on_session_thread(c, [&](Canvas* c) { s = (u16)tilegrid_read_pixel(c->selection_layer->levels[0], x, y); });
    return s;
}

u32 colour_of(Canvas* c, Layer* l, i32 x, i32 y)
{
    u32 v = 0;
    on_session_thread(c, [&](Canvas*) { v = pixel_of(l, x, y); });
    return v & 0xFFFFFF;
}

u32 main_colour()
{
    const BrushColours& b = brush_colours;
    return (u32)b.main[0] << 16 | (u32)b.main[1] << 8 | b.main[2];
}

} // namespace toolpages

using toolpages::ProgramToolPages;

// The wand's page shows when the wand is chosen; "Similar Color Region"
// brings the colour range, and the range dragged on its slider is the one
// the next click selects with: a narrow range keeps to the first band, a
// wider one takes the next band (30 levels away) but not the third (70).
TEST_F(ProgramToolPages, TheWandSelectsWithTheColourRangeSetOnItsPage)
{
    using namespace toolpages;
    run_on_file(band_file(), [&](Canvas* c, ViewRecord* v) {
        choose(TOOL_WAND);
        EXPECT_EQ(tool_param_page_shown(), 10u);
        EXPECT_TRUE(on_screen(WN_ID_EXT_LABEL)) << "the wand page's \"Selection Mode:\"";
        EXPECT_EQ(window_text(WN_ID_EXT_LABEL), L"Selection Mode:");
        EXPECT_EQ(window_text(WN_ID_SIMILAR), L"Similar Color Region");
        EXPECT_TRUE(on_screen(WN_ID_SIMILAR));
        EXPECT_TRUE(on_screen(WN_ID_SELOP_ADD)) << "the wand's operation row";
        EXPECT_FALSE(IsWindowVisible(tool_param_control(WN_ID_IGNORE_EXI_COL))) << "a bucket's check";
        ToolRecord* t = tool_current();
        EXPECT_EQ(t->fill.selop, 1u);

        click_control(WN_ID_SIMILAR, true);
        ASSERT_EQ(t->fill.extraction, 2u) << "the radio stores the extraction mode";
        EXPECT_TRUE(radio_is_selected(tool_param_control(WN_ID_SIMILAR)));
        EXPECT_TRUE(on_screen(WN_ID_CTHRES)) << "the colour range shows for similar colours";
        EXPECT_FALSE(IsWindowVisible(tool_param_control(WN_ID_TTHRES))) << "and the transparency range hides";

        t->modified = 0;
        drag_slider_to(WN_ID_CTHRES, 10, 255);
        EXPECT_LT(t->fill.cthres, 30u) << "a narrow range: " << t->fill.cthres;
        EXPECT_EQ(t->modified, 1) << "the slider marks the tool";
        click_canvas(v, 50, 150);
        EXPECT_EQ(selection_at(c, 50, 150), k_full);
        EXPECT_EQ(selection_at(c, 99, 20), k_full);
        EXPECT_EQ(selection_at(c, 150, 150), 0) << "the second band is out of a range of " << t->fill.cthres;

        drag_slider_to(WN_ID_CTHRES, 50, 255);
        EXPECT_GE(t->fill.cthres, 30u);
        EXPECT_LT(t->fill.cthres, 70u);
        EXPECT_EQ(slider_get_value(tool_param_control(WN_ID_CTHRES)), (i32)t->fill.cthres);
        click_canvas(v, 50, 150);
        EXPECT_EQ(selection_at(c, 150, 150), k_full) << "the wider range " << t->fill.cthres << " takes the second band";
        EXPECT_EQ(selection_at(c, 199, 280), k_full);
        EXPECT_EQ(selection_at(c, 250, 150), 0) << "but not the third";
    });
}

// The dropper picks from the merged image until "Current Layer" is chosen
// on its page; then the colour panel takes the current layer's colour under
// the pointer, not the colour of the layer that covers it.
TEST_F(ProgramToolPages, TheDropperPicksFromTheTargetChosenOnItsPage)
{
    using namespace toolpages;
    run_on_file(red_file(), [&](Canvas* c, ViewRecord* v) {
        Layer* bottom = c->current_layer;
        ASSERT_NE(bottom, nullptr);
        Layer* top = add_layer(c);
        ASSERT_NE(top, nullptr);
        paint_pattern(c, top, 3);
        select_layers(c, {bottom}, bottom);
        ASSERT_TRUE(program_settle());
        ASSERT_EQ(c->current_layer, bottom);
        const u32 covering = colour_of(c, top, 120, 80);
        ASSERT_NE(covering, 0xD02010u);

        choose(TOOL_SYRINGE);
        EXPECT_EQ(tool_param_page_shown(), 17u);
        EXPECT_TRUE(on_screen(SR_ID_MODE_MERGED));
        EXPECT_TRUE(on_screen(SR_ID_MODE_LAYER));
        if (app_settings.syrmode != 0) click_control(SR_ID_MODE_MERGED, true);
        ASSERT_EQ(app_settings.syrmode, 0);
        click_canvas(v, 120, 80);
        EXPECT_EQ(main_colour(), covering) << "the merged image shows the covering layer";

        tool_current()->modified = 0;
        click_control(SR_ID_MODE_LAYER, true);
        EXPECT_EQ(app_settings.syrmode, 1) << "the radio stores the target";
        EXPECT_TRUE(radio_is_selected(tool_param_control(SR_ID_MODE_LAYER)));
        EXPECT_EQ(tool_current()->modified, 0) << "a program setting does not mark the tool";
        click_canvas(v, 120, 80);
        EXPECT_EQ(main_colour(), 0xD02010u) << "the current layer's colour";

        click_control(SR_ID_MODE_MERGED, true);
        EXPECT_EQ(app_settings.syrmode, 0);
        click_canvas(v, 121, 81);
        EXPECT_EQ(main_colour(), colour_of(c, top, 121, 81)) << "back to the merged image";
    });
}

// The zoom page's "When Clicked:" radios: a click on the canvas zooms in,
// does nothing or zooms out as chosen.
TEST_F(ProgramToolPages, TheZoomToolsClickDoesWhatItsPageChose)
{
    using namespace toolpages;
    run_on_file(red_file(), [&](Canvas*, ViewRecord* v) {
        choose(TOOL_ZOOM);
        EXPECT_EQ(tool_param_page_shown(), 14u);
        EXPECT_TRUE(on_screen(ZM_ID_ZOOM_IN));
        EXPECT_TRUE(on_screen(ZM_ID_DRAG_RECT));
        const struct {
            i32 radio;
            u8 zmode;
            int direction; // of the scale after a click
        } steps[] = {{ZM_ID_ZOOM_IN, 1, 1}, {ZM_ID_ZOOM_NONE, 0, 0}, {ZM_ID_ZOOM_OUT, 2, -1}, {ZM_ID_ZOOM_IN, 1, 1}};
        for (const auto& s : steps) {
            SCOPED_TRACE(s.zmode);
            click_control(s.radio, true);
            EXPECT_EQ(app_settings.zmode, s.zmode);
            EXPECT_TRUE(radio_is_selected(tool_param_control(s.radio)));
            const double before = v->transform.scale;
            click_canvas(v, 200, 150);
            program_pump(150);
            const double after = v->transform.scale;
            if (s.direction > 0) EXPECT_GT(after, before);
            else if (s.direction < 0) EXPECT_LT(after, before);
            else EXPECT_EQ(after, before);
        }
        // Scrubby zoom hides the rectangle's options and shows its own.
        click_control(ZM_ID_DRAG_SCRUB, true);
        EXPECT_EQ(app_settings.zdrag, 2);
        EXPECT_TRUE(on_screen(ZM_ID_SCRUB_AT_CUR));
        EXPECT_TRUE(on_screen(ZM_ID_DRAG_DIST));
        EXPECT_FALSE(IsWindowVisible(tool_param_control(ZM_ID_EN_RECT_IN)));
        click_control(ZM_ID_DRAG_RECT, true);
        EXPECT_EQ(app_settings.zdrag, 1);
        EXPECT_TRUE(on_screen(ZM_ID_EN_RECT_IN));
        EXPECT_FALSE(IsWindowVisible(tool_param_control(ZM_ID_SCRUB_AT_CUR)));
    });
}


// A page shows the tool's stored options when the tool is chosen, values
// out of range as the page's default (and stored so): a lasso stored with
// the un-transparent region shows it, one stored with the wand's "all
// similar pixels" shows the transparent region; a wand stored with a new
// selection shows and stores "add"; a zoom click action of 5 shows "None".
// With "Select Enclosed Region" off the lasso's extraction rows are off.
TEST_F(ProgramToolPages, ChosenToolsShowTheirStoredOptionsClamped)
{
    using namespace toolpages;
    run_on_file(red_file(), [&](Canvas*, ViewRecord*) {
        choose(TOOL_LASSO);
        ToolRecord* lasso = tool_current();
        choose(TOOL_WAND);
        ToolRecord* wand = tool_current();

        lasso->fill.extraction = 4;
        lasso->fill.enclosedf = 1;
        choose(TOOL_LASSO);
        EXPECT_EQ(tool_param_page_shown(), 9u);
        EXPECT_TRUE(radio_is_selected(tool_param_control(LS_ID_UNTRANSP)));
        EXPECT_EQ(window_text(LS_ID_UNTRANSP), L"Un-transparent Region");
        EXPECT_TRUE(on_screen(LS_ID_UNTRANSP));
        EXPECT_FALSE(IsWindowEnabled(tool_param_control(LS_ID_ANTI_ALIAS))) << "no anti-aliasing of an opaque region";
        EXPECT_FALSE(IsWindowEnabled(tool_param_control(LS_ID_TTHRES)));
        EXPECT_TRUE(IsWindowEnabled(tool_param_control(LS_ID_GAP)));

        click_control(LS_ID_ENCLOSED, true);
        EXPECT_EQ(lasso->fill.enclosedf, 0);
        EXPECT_EQ(lasso->modified, 1);
        for (i32 id : {LS_ID_TRANSP, LS_ID_UNTRANSP, LS_ID_CUR_LAY, LS_ID_DILATION, LS_ID_GAP, LS_ID_IGNORE_EXI_RGN})
            EXPECT_FALSE(IsWindowEnabled(tool_param_control(id))) << std::hex << id;
        EXPECT_TRUE(IsWindowEnabled(tool_param_control(LS_ID_ANTI_ALIAS)));
        click_control(LS_ID_ANTI_ALIAS, true);
        EXPECT_EQ(lasso->fill.aaf, 0) << "the check toggles the stored flag";
        click_control(LS_ID_ANTI_ALIAS, true);
        EXPECT_EQ(lasso->fill.aaf, 1);

        wand->fill.selop = 0;
        lasso->fill.extraction = 3;
        choose(TOOL_WAND);
        EXPECT_EQ(wand->fill.selop, 1u) << "a wand has no new selection: stored as add";
        EXPECT_TRUE(radio_is_selected(tool_param_control(WN_ID_SELOP_ADD)));
        choose(TOOL_LASSO);
        EXPECT_EQ(lasso->fill.extraction, 0u);
        EXPECT_TRUE(radio_is_selected(tool_param_control(LS_ID_TRANSP)));

        app_settings.zmode = 5;
        choose(TOOL_ZOOM);
        EXPECT_EQ(app_settings.zmode, 0);
        EXPECT_TRUE(radio_is_selected(tool_param_control(ZM_ID_ZOOM_NONE)));
        EXPECT_EQ(window_text(ZM_ID_ZOOM_NONE), L"None");
    });
}

// The selection and transform page: "Freeform" begins the transform, which
// samples as the page's "Final" asks; a mode the transform cannot take
// stays unselected; OK ends it; "Reverse Horizontal" sends the layer
// command, which mirrors the layer.
TEST_F(ProgramToolPages, TheTransformPageStartsEndsAndTurnsTheLayer)
{
    using namespace toolpages;
    run_on_file(band_file(), [&](Canvas* c, ViewRecord*) {
        choose(TOOL_MARQUEE);
        EXPECT_EQ(tool_param_page_shown(), 8u);
        EXPECT_EQ(window_text(MQ_ID_TFOP_FREE), L"Freeform");
        EXPECT_EQ(window_text(MQ_ID_HREV), L"Reverse Horizontal");
        EXPECT_EQ(window_text(MQ_ID_DIVISION), L"2 x 2");
        EXPECT_EQ(window_text(MQ_ID_SMPL_MODE), L"Bicubic") << "the default final resampling";
        EXPECT_FALSE(IsWindowEnabled(tool_param_control(MQ_ID_OK))) << "nothing to commit yet";
        ToolRecord* t = tool_current();
        t->selection.smplmode = 0;
        choose(TOOL_WAND);
        choose(TOOL_MARQUEE);
        EXPECT_EQ(window_text(MQ_ID_SMPL_MODE), L"Nearest Neighbor");

        click_control(MQ_ID_TFOP_FREE, true);
        ASSERT_EQ(modal_state.number, (u32)MODAL_OP_TRANSFORM) << "Freeform begins the transform";
        EXPECT_TRUE(radio_is_selected(tool_param_control(MQ_ID_TFOP_FREE)));
        EXPECT_EQ(xform_session.apply_interp, XFORM_SAMPLE_NEAREST) << "the result samples as \"Final\" says";
        EXPECT_TRUE(IsWindowEnabled(tool_param_control(MQ_ID_OK)));
        click_control(MQ_ID_TFOP_FREE + 4, true);
        EXPECT_FALSE(radio_is_selected(tool_param_control(MQ_ID_TFOP_FREE + 4))) << "a refused mode is not selected";
        EXPECT_TRUE(radio_is_selected(tool_param_control(MQ_ID_TFOP_FREE)));

        click_control(MQ_ID_OK);
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(modal_state.number, 0u) << "OK ends the transform";
        EXPECT_FALSE(IsWindowEnabled(tool_param_control(MQ_ID_OK))) << "and nothing is left to commit";

        EXPECT_EQ(pixel_at(c, 50, 100) & 0xFF, k_band_grey[0]);
        click_control(MQ_ID_HREV);
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(pixel_at(c, 50, 100) & 0xFF, k_band_grey[3]) << "the layer is mirrored";
        EXPECT_EQ(pixel_at(c, 350, 100) & 0xFF, k_band_grey[0]);
    });
}

namespace toolpages {

// How wide the text is in the font.
i32 text_width(FontObject* font, const wchar_t* text)
{
    Surface* strip = surface_scratch_horizontal();
    if (!strip || !font) return 0;
    surface_select_font(strip, font);
    Rect r{0, 0, 0, 0};
    surface_measure_text(strip, text, DT_SINGLELINE | DT_CALCRECT, &r);
    return r.right - r.left;
}

} // namespace toolpages

// The Text tool's page in the docked column at the width a first start
// gives it: each style toggle, the "Ruby" and "H-IN-V" toggles and the
// Recall and Reserve buttons have room for their texts, the scale, spacing
// and lift boxes for their widest values next to their keypad buttons, and
// every one of them lies inside the page, where a click reaches it. (At
// the square of the button metric "Sup" showed as "u", and the two scale
// boxes, sharing a row, showed ")%" for "100%".)
TEST_F(ProgramToolPages, TheTextPageShowsItsControlsWholeAtTheFirstStartWidth)
{
    using namespace toolpages;
    run([&] {
        ASSERT_TRUE(program_settle());
        u32 type = 0;
        for (const ToolSlot& slot : tool_common_slots)
            if (slot.tool && slot.tool->tool_class == TOOL_CLASS_TEXT) type = slot.tool->tool_type;
        ASSERT_NE(type, 0u) << "the common strip holds no text tool";
        HWND panel = tool_param_panel_window();
        ASSERT_NE(panel, nullptr);
        UiContext* ui = win_ui_context(panel);
        ASSERT_NE(ui, nullptr);
        // Inside the page and inside the window that shows it (left of the
        // page's scroll bar where it has one).
        auto inside_page = [&](HWND w) {
            RECT r, page, shown;
            GetWindowRect(w, &r);
            GetClientRect(panel, &page);
            MapWindowPoints(panel, nullptr, (POINT*)&page, 2);
            GetClientRect(GetParent(w), &shown);
            MapWindowPoints(GetParent(w), nullptr, (POINT*)&shown, 2);
            return r.left >= page.left && r.right <= page.right && r.left >= shown.left && r.right <= shown.right;
        };
        const struct {
            i32 id;
            const wchar_t* widest;
        } boxes[] = {{TEXT_ID_SPACING, L"-100%"}, {TEXT_ID_LIFT, L"-999%"}, {TEXT_ID_XSCALE, L"999%"},
                     {TEXT_ID_YSCALE, L"999%"}};
        const i32 keypad = skin_size(ui, CTL_METRIC_KEYPAD_BUTTON);
        // At the first start's height the page scrolls (its scroll bar takes
        // some of the width; the lower controls lie below the fold), then in
        // a main window as tall as the screen, where it shows whole.
        for (const bool tall : {false, true}) {
            SCOPED_TRACE(tall ? "a tall main window" : "the first start's main window");
            if (tall) tall_main_window();
            choose_tool(type);
            ASSERT_EQ(tool_current()->tool_class, (u32)TOOL_CLASS_TEXT);
            program_pump(100);
            for (i32 id : {(i32)TXCTL_BOLD, (i32)TXCTL_OBLIQUE, (i32)TXCTL_SUPERSCRIPT, (i32)TXCTL_SUBSCRIPT,
                           (i32)TXCTL_ITALIC, (i32)TXCTL_RUBY, (i32)TXCTL_HINV, (i32)TXCTL_RECALL, (i32)TXCTL_RESERVE}) {
                HWND w = tool_param_control(id);
                ASSERT_NE(w, nullptr) << std::hex << id;
                wchar_t text[64] = L"";
                GetWindowTextW(w, text, 64);
                SCOPED_TRACE(narrow(text));
                EXPECT_NE(text[0], 0);
                RECT cr;
                GetClientRect(w, &cr);
                // A face draws its text between margins of two spacing units.
                EXPECT_GE(cr.right, text_width(ui->fonts[4], text) + 4 * ui->spacing_unit) << "the face cuts its text";
                EXPECT_TRUE(inside_page(w)) << "the page's edge cuts the control";
                if (tall) {
                    EXPECT_TRUE(on_screen(id));
                }
            }
            for (const auto& k : boxes) {
                SCOPED_TRACE(narrow(k.widest));
                HWND w = tool_param_control(k.id);
                ASSERT_NE(w, nullptr) << std::hex << k.id;
                RECT cr;
                GetClientRect(w, &cr);
                EXPECT_GE(cr.right, keypad + text_width(ui->fonts[0], k.widest) + 2 * ui->spacing_unit)
                    << "box " << std::hex << k.id << " has no room for its widest value";
                EXPECT_TRUE(inside_page(w));
                if (tall) {
                    EXPECT_TRUE(on_screen(k.id));
                }
            }
        }
    });
}
