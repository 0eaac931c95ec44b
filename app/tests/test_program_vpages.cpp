// The gradation, path edit and text option pages in the program as a user
// meets them: a tool chosen by a real click in the tool panel shows its
// page with its texts on the screen; "Circle" picked on the gradation page
// makes the next drag a radial gradation (read back from the layer) and the
// page's OK bakes it; "Delete CP/Curve (alt)" picked on the path edit page
// makes a plain click delete the control point under it; the font size
// dragged on the text page, a layout button and a row of the font list are
// what the next text layer takes (read back from the layer's record).
#include "app/tests/canvas_steps.h"
#include "app/tests/png_image.h"
#include "app/tests/program_run.h"
#include "app/tests/program_tools.h"
#include "app/tests/program_view.h"
#include "toolkit/tests/screen_shot.h"

#include "app/commands.h"
#include "brush/params.h"
#include "brush/toolrec.h"
#include "document/layer.h"
#include "document/tests/support/sessionread.h"
#include "document/vecmodel.h"
#include "text/text_object.h"
#include "text/textedit.h"
#include "toolkit/layout.h"
#include "toolkit/listctl.h"
#include "toolkit/button.h"
#include "toolkit/numbox.h"
#include "toolkit/radio.h"
#include "toolkit/surface.h"
#include "toolkit/tests/xdo.h"
#include "toolkit/uictx.h"
#include "tools/toolbox.h"
#include "tools/toolcurrent.h"
#include "tools/toolmodel.h"
#include "tools/tooltypes.h"
#include "text/textlayout.h"
#include "text/ttlib.h"
#include "ui/fontlist.h"
#include "ui/textpage.h"
#include "ui/toolpanel.h"
#include "ui/toolparam.h"
#include "ui/vectorpages.h"
#include "vector/vector_layer.h"
#include "view/viewrecord.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr i32 k_width = 400, k_height = 300;
constexpr u32 k_new_linework_layer = 0x20108;

class ProgramVectorPages : public ProgramRun {
protected:
    ScratchDir files;
    std::wstring white_file() { return solid_png(files, L"white.png", 0xFFFFFFFFu); }
};

// The control shows its text and is drawn on the screen inside the panel.
void expect_shown(i32 id, const wchar_t* text)
{
    HWND w = tool_param_control(id);
    ASSERT_NE(w, nullptr) << std::hex << id;
    EXPECT_TRUE(IsWindowVisible(w)) << std::hex << id;
    wchar_t got[128] = L"";
    GetWindowTextW(w, got, 128);
    EXPECT_EQ(std::wstring(got), std::wstring(text));
    RECT r, pr;
    GetWindowRect(w, &r);
    GetWindowRect(tool_param_panel_window(), &pr);
    EXPECT_TRUE(r.top >= pr.top && r.bottom <= pr.bottom && r.right > r.left) << std::hex << id << " off the panel";
    program_pump(80);
    const ScreenShot s = screen_shot(r);
    const std::set<u32> colours(s.pixels.begin(), s.pixels.end());
    EXPECT_GT(colours.size(), 1u) << std::hex << id << " is not drawn";
}

// The screen's pixels of a list row (empty when it is not in view).
ScreenShot row_shot(HWND list, i32 index)
{
    RECT c;
    GetClientRect(list, &c);
    i32 top = -1, bottom = -1;
    for (i32 y = 0; y < c.bottom; y++) {
        ListItem* item = nullptr;
        if (listctl_hit_test(list, c.right / 2, y, &item) != index) continue;
        if (top < 0) top = y;
        bottom = y + 1;
    }
    if (top < 0) return {};
    POINT a{0, top}, b{c.right, bottom};
    ClientToScreen(list, &a);
    ClientToScreen(list, &b);
    return screen_shot(RECT{a.x, a.y, b.x, b.y});
}

// Which pixels of a row differ from its background (its most common colour).
std::vector<u8> row_ink(const ScreenShot& s)
{
    std::map<u32, u32> counts;
    for (i32 y = 0; y < s.height; y++)
        for (i32 x = 0; x < s.width; x++) counts[s.at(x, y)]++;
    u32 back = 0, most = 0;
    for (const auto& [colour, n] : counts)
        if (n > most) most = n, back = colour;
    std::vector<u8> ink((size_t)s.width * s.height);
    for (i32 y = 0; y < s.height; y++)
        for (i32 x = 0; x < s.width; x++) ink[(size_t)y * s.width + x] = s.at(x, y) != back;
    return ink;
}

u32 solid_pixels(const FontPreview& p)
{
    const u8* mask = p.mask + sizeof(MaskImage);
    return (u32)std::count_if(mask, mask + (size_t)p.width * p.height, [](u8 v) { return v >= 192; });
}

// How well the row's ink matches the preview placed 4 pixels in and
// centred vertically (within a few pixels either way): the share of the
// preview's pixels, solid ones and empty ones alike, that agree.
double preview_match(const ScreenShot& s, const std::vector<u8>& ink, const FontPreview& p)
{
    const u8* mask = p.mask + sizeof(MaskImage);
    double best = 0;
    for (i32 dy = -3; dy <= 3; dy++)
        for (i32 dx = -3; dx <= 3; dx++) {
            const i32 ox = 4 + dx, oy = (s.height - p.height) / 2 + dy;
            u32 solid = 0, solid_ink = 0, clear = 0, clear_back = 0;
            for (i32 y = 0; y < p.height; y++)
                for (i32 x = 0; x < p.width; x++) {
                    const i32 sx = ox + x, sy = oy + y;
                    if (sx < 0 || sy < 0 || sx >= s.width || sy >= s.height) continue;
                    const u8 v = mask[(size_t)y * p.width + x];
                    const bool inked = ink[(size_t)sy * s.width + sx] != 0;
                    if (v >= 192) solid++, solid_ink += inked;
                    else if (v == 0) clear++, clear_back += !inked;
                }
            if (solid < 10 || clear == 0) continue;
            best = std::max(best, std::min((double)solid_ink / solid, (double)clear_back / clear));
        }
    return best;
}

struct PointSeen {
    u32 id;
    double x, y;
};

std::vector<std::vector<PointSeen>> paths_of(Canvas* c)
{
    std::vector<std::vector<PointSeen>> out;
    on_session_thread(c, [&](Canvas* c) {
        const Layer* l = c->current_layer;
        const auto* st = l ? static_cast<const VectorLayerState*>(l->vector_state) : nullptr;
        for (const Path* p = st ? static_cast<const Path*>(st->paths_first) : nullptr; p; p = p->layer_next) {
            std::vector<PointSeen> points;
            for (const ControlPoint* cp = static_cast<const ControlPoint*>(p->ctlpts.first); cp; cp = cp->next)
                if (cp->id) points.push_back({cp->id, cp->body.pos.x + p->header.origin_x, cp->body.pos.y + p->header.origin_y});
            out.push_back(points);
        }
    });
    return out;
}

void click_on(const ViewRecord* v, double x, double y, const char* action = "click 1")
{
    ASSERT_TRUE(pointer_to(screen_of(v, x, y), 120));
    ASSERT_TRUE(button(action));
    session_flush();
    program_pump(150);
}

i32 red_of(u32 argb) { return (i32)(argb >> 16 & 0xFF); }
i32 blue_of(u32 argb) { return (i32)(argb & 0xFF); }

} // namespace

// "Circle" on the gradation page: the drag that follows paints a radial
// gradation, the same colour at the same distance from the start in every
// direction (a straight one would keep the start colour across the line
// through the start); "Reverse" clicked while it runs swaps its colours at
// once; the page's OK, enabled only while the gradation runs, bakes it,
// and its Cancel drops the next one.
TEST_F(ProgramVectorPages, GradationPageCircleMakesTheDragRadialAndOkBakesIt)
{
    const std::wstring file = white_file();
    const BrushColours saved_colours = brush_colours;
    run_on_file(file, [&](Canvas* c, ViewRecord* v) {
        choose(TOOL_GRADATION);
        ASSERT_FALSE(HasFatalFailure());
        ToolRecord* t = tool_current();
        const GradationBlock kept = t->gradation;
        expect_shown(GRTXT_FORM, L"Form");
        expect_shown(GRCTL_CIRCLE, L"Circle");
        expect_shown(GRCTL_FG2TR, L"FG Color to Transparency");
        expect_shown(GRCTL_SCURVE, L"S-Curve Gradation");
        click_page_control(GRCTL_STRAIGHT);
        EXPECT_EQ(t->gradation.form, 0u);
        click_page_control(GRCTL_CIRCLE);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(t->gradation.form, 1u) << "the Circle radio did not set the form";
        if (t->gradation.colm != 0) click_page_control(GRCTL_FG2BG);
        if (t->gradation.reversef) click_page_control(GRCTL_REVERSE);
        if (t->gradation.scurvef) click_page_control(GRCTL_SCURVE);
        EXPECT_EQ(t->gradation.colm, 0u);
        EXPECT_EQ(t->gradation.reversef, 0);
        EXPECT_EQ(t->gradation.scurvef, 0);
        HWND ok = tool_param_control(GRCTL_OK);
        ASSERT_NE(ok, nullptr);
        EXPECT_FALSE(IsWindowEnabled(ok)) << "OK is enabled while no gradation runs";

        brush_colours = {{255, 0, 0}, {0, 0, 255}, 0}; // red to blue
        rest_pointer(v);
        mouse_drag(v, {{200, 150}, {215, 150}, {230, 150}, {250, 150}});
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(program_settle());
        EXPECT_TRUE(IsWindowEnabled(ok)) << "OK is not enabled while the gradation runs";
        // "Reverse" while it runs: flipped once, and the running
        // gradation is painted again at once with the colours swapped.
        EXPECT_GT(red_of(pixel_of(c->current_layer, 200, 150)), 200);
        click_page_control(GRCTL_REVERSE);
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(t->gradation.reversef, 1) << "one click did not flip Reverse once";
        EXPECT_GT(blue_of(pixel_of(c->current_layer, 200, 150)), 200) << "the running gradation was not repainted";
        click_page_control(GRCTL_REVERSE);
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(t->gradation.reversef, 0);
        EXPECT_GT(red_of(pixel_of(c->current_layer, 200, 150)), 200);
        click_page_control(GRCTL_OK);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(app_state.modal_op_active, 0u) << "OK did not finish the gradation";
        EXPECT_FALSE(IsWindowEnabled(ok));

        Layer* l = c->current_layer;
        ASSERT_NE(l, nullptr);
        const u32 start = pixel_of(l, 200, 150);
        EXPECT_GT(red_of(start), 200) << std::hex << start;
        // Fifty pixels from the start, left, right, up and down: the
        // end colour all round.
        for (auto [x, y] : std::vector<std::pair<i32, i32>>{{250, 150}, {150, 150}, {200, 100}, {200, 200}}) {
            const u32 p = pixel_of(l, x, y);
            EXPECT_GT(blue_of(p), 200) << x << "," << y << " " << std::hex << p;
            EXPECT_LT(red_of(p), 55) << x << "," << y << " " << std::hex << p;
        }
        // Halfway out, the same mixture in every direction.
        const u32 right = pixel_of(l, 225, 150), left = pixel_of(l, 175, 150), up = pixel_of(l, 200, 125);
        EXPECT_NEAR(red_of(left), red_of(right), 3);
        EXPECT_NEAR(red_of(up), red_of(right), 3);
        EXPECT_GT(red_of(right), 60);
        EXPECT_LT(red_of(right), 195);

        // Straight this time, and the page's Cancel: the layer keeps
        // the radial gradation.
        click_page_control(GRCTL_STRAIGHT);
        EXPECT_EQ(t->gradation.form, 0u);
        rest_pointer(v);
        mouse_drag(v, {{100, 60}, {140, 60}, {180, 60}});
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(program_settle());
        HWND cancel = tool_param_control(GRCTL_CANCEL);
        ASSERT_NE(cancel, nullptr);
        EXPECT_TRUE(IsWindowEnabled(cancel));
        click_page_control(GRCTL_CANCEL);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(app_state.modal_op_active, 0u) << "Cancel did not end the gradation";
        EXPECT_FALSE(IsWindowEnabled(cancel));
        EXPECT_EQ(pixel_of(c->current_layer, 200, 150), start);
        EXPECT_EQ(pixel_of(c->current_layer, 225, 150), right);
        EXPECT_EQ(pixel_of(c->current_layer, 200, 125), up);
        t->gradation = kept;
    });
    brush_colours = saved_colours;
}

// "Delete CP/Curve (alt)" on the path edit page: a plain click on a control
// point of a plotted path deletes that point and keeps the others.
TEST_F(ProgramVectorPages, PathEditPageDeleteOperationDeletesTheClickedPoint)
{
    const std::wstring file = white_file();
    run_on_file(file, [&](Canvas* c, ViewRecord* v) {
        command_run(k_new_linework_layer);
        ASSERT_TRUE(program_settle());
        ASSERT_EQ(c->current_layer->type, (u32)LAYER_TYPE_LIWK);
        choose(TOOL_INKCURV);
        ASSERT_FALSE(HasFatalFailure());
        const double pts[4][2] = {{80, 200}, {160, 110}, {240, 220}, {320, 130}};
        for (int i = 0; i < 3; i++) click_on(v, pts[i][0], pts[i][1]);
        click_on(v, pts[3][0], pts[3][1], "click --repeat 2 --delay 60 1");
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(program_settle());
        std::vector<std::vector<PointSeen>> paths = paths_of(c);
        ASSERT_EQ(paths.size(), 1u);
        ASSERT_EQ(paths[0].size(), 4u);

        choose(TOOL_PATHEDIT);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(tool_param_page_shown(), (u32)TOOL_CLASS_PATHEDIT);
        ToolRecord* t = tool_current();
        const u32 kept = t->pathedit.operation;
        expect_shown(PECTL_SELCP + 2, L"Delete CP/Curve (alt)");
        expect_shown(PECTL_SELCP + 10, L"Move Shape (ctrl+alt+/)");
        click_page_control(PECTL_SELCP + 2);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(t->pathedit.operation, 2u) << "the radio did not set the operation";

        click_on(v, pts[1][0], pts[1][1]);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(program_settle());
        paths = paths_of(c);
        ASSERT_EQ(paths.size(), 1u);
        ASSERT_EQ(paths[0].size(), 3u) << "the click deleted no point";
        const double left[3][2] = {{pts[0][0], pts[0][1]}, {pts[2][0], pts[2][1]}, {pts[3][0], pts[3][1]}};
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(paths[0][i].x, left[i][0], 1.5) << i;
            EXPECT_NEAR(paths[0][i].y, left[i][1], 1.5) << i;
        }
        // Back to Select, the same click selects instead of deleting.
        click_page_control(PECTL_SELCP);
        EXPECT_EQ(t->pathedit.operation, 0u);
        click_on(v, pts[2][0], pts[2][1]);
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(paths_of(c)[0].size(), 3u);
        t->pathedit.operation = kept;
    });
}

// The text page's font size dragged, a layout button and a row of the font
// list picked by real input: the text layer the next click makes has that
// size (in canvas pixels at the canvas's resolution), layout and face, and
// takes the typed text.
TEST_F(ProgramVectorPages, TextPageSizeLayoutAndFaceAreWhatTheNewTextLayerTakes)
{
    const std::wstring file = white_file();
    run_on_file(file, [&](Canvas* c, ViewRecord* v) {
        choose(TOOL_NEWTEXT);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(tool_param_page_shown(), (u32)TOOL_CLASS_TEXT);
        ToolRecord* t = tool_current();
        const TextBlock kept = t->text;
        expect_shown(TXTXT_FONT_SIZE, L"Font Size");
        expect_shown(TXTXT_LINE_GAP, L"Line Gap");
        expect_shown(TXCTL_SUPERSCRIPT, L"Sup");
        expect_shown(TXCTL_LAYOUT_FIRST + 1, L"Center");

        // The size: a real drag over the box's value, 16 pixels right.
        HWND box = tool_param_control(TEXT_ID_FONT_SIZE);
        ASSERT_NE(box, nullptr);
        const double before = numbox_get_value(box);
        EXPECT_DOUBLE_EQ(before, (i32)t->text.charszpt / 100.0) << "the box does not show the tool's size";
        RECT r;
        GetClientRect(box, &r);
        POINT a{r.right / 4, r.bottom / 2};
        ClientToScreen(box, &a);
        ASSERT_EQ(WindowFromPoint(a), box);
        ASSERT_TRUE(pointer_to(a, 60));
        ASSERT_TRUE(button("mousedown 1"));
        ASSERT_TRUE(pointer_to({a.x + 8, a.y}, 40));
        ASSERT_TRUE(pointer_to({a.x + 16, a.y}, 60));
        ASSERT_TRUE(button("mouseup 1"));
        program_pump(100);
        const double after = numbox_get_value(box);
        EXPECT_GT(after, before + 8) << "the drag did not raise the size";
        EXPECT_EQ((i32)t->text.charszpt, (i32)std::lrint(after * 100)) << "the box did not store its size";

        // Sup then Sub: never both on, on the screen as in the block.
        const u32 style = t->text.style;
        click_page_control(TXCTL_SUPERSCRIPT);
        EXPECT_TRUE(toggle_is_on(tool_param_control(TXCTL_SUPERSCRIPT)));
        click_page_control(TXCTL_SUBSCRIPT);
        EXPECT_TRUE(toggle_is_on(tool_param_control(TXCTL_SUBSCRIPT)));
        EXPECT_FALSE(toggle_is_on(tool_param_control(TXCTL_SUPERSCRIPT))) << "Sup and Sub both on";
        EXPECT_EQ(t->text.style & (TEXT_STYLE_SUPERSCRIPT | TEXT_STYLE_SUBSCRIPT), TEXT_STYLE_SUBSCRIPT);
        click_page_control(TXCTL_SUBSCRIPT);
        EXPECT_EQ(t->text.style, style);
        // Without a text being edited, "Ruby" stays off and changes nothing.
        const TextBlock unchanged = t->text;
        {
            // Disabled, it lets the click through to the page.
            HWND ruby = tool_param_control(TXCTL_RUBY);
            ASSERT_NE(ruby, nullptr);
            EXPECT_FALSE(IsWindowEnabled(ruby)) << "Ruby is enabled without a text being edited";
            RECT rr;
            GetClientRect(ruby, &rr);
            POINT rp{rr.right / 2, rr.bottom / 2};
            ClientToScreen(ruby, &rp);
            click_at(rp);
        }
        EXPECT_FALSE(toggle_is_on(tool_param_control(TXCTL_RUBY)));
        EXPECT_EQ(memcmp(&unchanged, &t->text, sizeof unchanged), 0);
        // A box layout selects no layout button.
        t->text.layout = 4;
        text_page_refresh();
        for (i32 id : {(i32)TXCTL_LAYOUT_FIRST, TXCTL_LAYOUT_FIRST + 1, TXCTL_LAYOUT_FIRST + 2, (i32)TXCTL_LAYOUT_VFIRST,
                       TXCTL_LAYOUT_VFIRST + 1, TXCTL_LAYOUT_VFIRST + 2})
            EXPECT_FALSE(radio_is_selected(tool_param_control(id))) << std::hex << id;
        click_page_control(TXCTL_LAYOUT_FIRST + 1);
        EXPECT_EQ(t->text.layout, 2) << "the Center button did not set the layout";
        EXPECT_TRUE(radio_is_selected(tool_param_control(TXCTL_LAYOUT_FIRST + 1)));

        // The face: the list shows the catalogue's families, each row its
        // family's name drawn in the family itself.
        HWND list = tool_param_control(TEXT_ID_FONT_LIST);
        ASSERT_NE(list, nullptr);
        const FontList* shown = font_list_shown();
        ASSERT_TRUE(program_pump_until([&] {
            if (shown->rows.size() < 2 || font_list_requests_pending()) return false;
            for (const FontListEntry* e : shown->rows)
                if (e->preview) return true;
            return false;
        })) << "the font list got no previews";
        // Two families drawing their names: a row other than the tool's
        // face, and another one to tell them apart on the screen.
        i32 pick = -1, other = -1;
        for (const FontListEntry* e : shown->rows) {
            if (!e->preview || e->empty || e->missing || solid_pixels(*e->preview) < 30) continue;
            if (pick < 0 && _wcsicmp(e->name, t->text.facename) != 0) pick = e->index;
            else if (other < 0) other = e->index;
        }
        ASSERT_GE(pick, 0) << "no family but the tool's draws its name";
        ASSERT_GE(other, 0) << "only one family draws its name";
        const std::wstring face = shown->rows[pick]->name;
        listctl_ensure_visible(list, pick, 0);
        program_pump(100);
        GetClientRect(list, &r);
        const ScreenShot seen_pick = row_shot(list, pick);
        ASSERT_GT(seen_pick.height, 0) << "the row of " << std::string(face.begin(), face.end()) << " is not in view";
        listctl_ensure_visible(list, other, 0);
        program_pump(100);
        const ScreenShot seen_other = row_shot(list, other);
        ASSERT_GT(seen_other.height, 0);
        const std::vector<u8> ink_pick = row_ink(seen_pick), ink_other = row_ink(seen_other);
        const size_t inked = std::count(ink_pick.begin(), ink_pick.end(), 1);
        EXPECT_GT(inked, 20u) << "the row shows no ink";
        EXPECT_GT(std::count(ink_other.begin(), ink_other.end(), 1), 20);
        EXPECT_NE(ink_pick, ink_other) << "two families' rows show the same ink";
        // The ink is the preview the font engine drew: its solid pixels are
        // ink on the screen and its empty ones background.
        EXPECT_GT(preview_match(seen_pick, ink_pick, *shown->rows[pick]->preview), 0.9)
            << "the row does not show its preview";
        EXPECT_GT(preview_match(seen_other, ink_other, *shown->rows[other]->preview), 0.9);

        // A real click on the row picks its face.
        listctl_ensure_visible(list, pick, 0);
        program_pump(100);
        POINT at{-1, -1};
        for (i32 y = 0; y < r.bottom && at.y < 0; y++) {
            ListItem* item = nullptr;
            if (listctl_hit_test(list, r.right / 2, y, &item) == pick) at = {r.right / 2, y + 2};
        }
        ASSERT_GE(at.y, 0) << "the row of " << std::string(face.begin(), face.end()) << " is not in view";
        ClientToScreen(list, &at);
        ASSERT_EQ(WindowFromPoint(at), list);
        click_at(at);
        EXPECT_EQ(std::wstring(t->text.facename), face) << "the click on the row did not pick its face";

        // A click on the canvas makes the text layer; typing goes in.
        Layer* under = c->current_layer;
        rest_pointer(v);
        mouse_drag(v, {{120, 100}});
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(program_settle());
        Layer* made = c->current_layer;
        ASSERT_NE(made, under) << "the click made no text layer";
        ASSERT_EQ(made->type, (u32)LAYER_TYPE_TEXT);
        ASSERT_NE(made->text, nullptr);
        ASSERT_TRUE(button("type Ab"));
        program_settle();
        EXPECT_EQ(std::wstring(made->text->content, made->text->content_length), L"Ab");
        const double ppp = c->pixels_per_point > 0 ? c->pixels_per_point : 1.0;
        EXPECT_EQ(made->text->char_style.size, (i32)std::lrint((i32)t->text.charszpt * ppp))
            << "the layer does not have the page's size";
        EXPECT_EQ(std::wstring(made->text->char_style.family), face);
        {
            // Laid out in the family picked, not in a substitute.
            FontFamily* family = nullptr;
            ASSERT_EQ(ttlib_family_find(&family, face.c_str(), false), 0u);
            const TextLaidOut* laid = text_layout_get(made->text);
            ASSERT_NE(laid, nullptr);
            EXPECT_EQ(laid->style.family, family) << "the text is not laid out in the face picked";
        }
        EXPECT_EQ(made->text->lay.layout, 2);
        EXPECT_EQ(std::wstring(made->text->lay.font_name), face);

        // While the layer is edited, a size dragged on the page goes to
        // it once the drag ends.
        ASSERT_EQ(text_edit.layer, made);
        const double edited_before = numbox_get_value(box);
        ASSERT_EQ(WindowFromPoint(a), box);
        ASSERT_TRUE(pointer_to(a, 60));
        ASSERT_TRUE(button("mousedown 1"));
        ASSERT_TRUE(pointer_to({a.x + 5, a.y}, 40));
        ASSERT_TRUE(pointer_to({a.x + 10, a.y}, 60));
        ASSERT_TRUE(button("mouseup 1"));
        ASSERT_TRUE(program_settle());
        EXPECT_GT(numbox_get_value(box), edited_before + 4);
        EXPECT_EQ(made->text->char_style.size, (i32)std::lrint((i32)t->text.charszpt * ppp))
            << "the edited layer did not take the new size";
        EXPECT_EQ(std::wstring(made->text->content, made->text->content_length), L"Ab");
        textlayer_edit_end(c);
        t->text = kept;
    });
}

// The font list holds the system's families, each once; a face that can
// draw its own name draws it, one that is not installed (or a symbol face)
// cannot; the tool's face when it is not installed is listed at the end as
// a missing face and is the current row.
TEST_F(ProgramVectorPages, FontListListsFamiliesAndTheToolsMissingFace)
{
    const std::wstring file = white_file();
    run(
        [&] {
            choose(TOOL_NEWTEXT);
            ASSERT_FALSE(HasFatalFailure());
            ToolRecord* t = tool_current();
            const TextBlock kept = t->text;
            const FontList* shown = font_list_shown();
            auto settled = [&] {
                return program_pump_until([&] { return !shown->rows.empty() && !font_list_requests_pending(); }) &&
                       program_settle();
            };
            ASSERT_TRUE(settled()) << "the font list was not filled";
            std::set<std::wstring> names;
            u32 own = 0;
            for (const FontListEntry* e : shown->rows) {
                if ((e->flags & FONT_ENTRY_SEPARATOR) || e->missing) continue;
                std::wstring lower(e->name);
                for (wchar_t& ch : lower) ch = (wchar_t)towlower(ch);
                EXPECT_TRUE(names.insert(lower).second) << "listed twice: " << std::string(lower.begin(), lower.end());
                if (lower == L"webdings" || lower == L"wingdings") {
                    EXPECT_TRUE(e->empty && !e->preview) << "a symbol face drew a preview";
                } else if (e->preview && e->preview->inked) {
                    own++;
                }
            }
            EXPECT_GT(own, 0u) << "no listed face draws its own name";

            wcscpy(t->text.facename, L"No Such Face At All");
            text_page_refresh();
            ASSERT_TRUE(settled());
            size_t n = shown->rows.size();
            ASSERT_GT(n, 1u);
            EXPECT_TRUE(shown->rows[n - 1]->missing);
            EXPECT_EQ(std::wstring(shown->rows[n - 1]->name), L"No Such Face At All");
            // One separator before the missing faces (the tool's own face
            // may have been missing already).
            size_t first_missing = n - 1;
            while (first_missing > 0 && shown->rows[first_missing - 1]->missing &&
                   !(shown->rows[first_missing - 1]->flags & FONT_ENTRY_SEPARATOR))
                first_missing--;
            ASSERT_GT(first_missing, 0u);
            EXPECT_TRUE(shown->rows[first_missing - 1]->flags & FONT_ENTRY_SEPARATOR);
            EXPECT_TRUE(shown->rows[first_missing - 1]->missing);
            EXPECT_EQ(text_font_current_row(), (i32)n - 1);
            EXPECT_EQ(listctl_count(tool_param_control(TEXT_ID_FONT_LIST)), (i32)n);
            // Refreshed again, the missing face is not listed twice.
            text_page_refresh();
            ASSERT_TRUE(settled());
            EXPECT_EQ(shown->rows.size(), n);

            // A change of the installed fonts lists the catalogue anew.
            // (The first row is held, so its address cannot come back.)
            FontListEntry* first = shown->rows[0];
            __atomic_add_fetch(&first->refs, 1u, __ATOMIC_ACQ_REL);
            SendMessageW(app_main_window, WM_FONTCHANGE, 0, 0);
            EXPECT_TRUE(program_pump_until([&] { return first->owner == nullptr && !shown->rows.empty(); }))
                << "a font change did not rebuild the list";
            font_entry_release(first);
            ASSERT_TRUE(settled());
            n = shown->rows.size();
            EXPECT_EQ(std::wstring(shown->rows[n - 1]->name), L"No Such Face At All") << "the missing face was lost";
            t->text = kept;
            text_page_refresh();
        },
        {file});
}

// A right click of the shape change tool on a shape samples the shape's
// parameters into the tool, and the shape page shows them at once.
TEST_F(ProgramVectorPages, RightClickSampleShowsOnTheShapePageAtOnce)
{
    const std::wstring file = white_file();
    run_on_file(file, [&](Canvas* c, ViewRecord* v) {
        choose(TOOL_NEWSHAPE);
        ASSERT_FALSE(HasFatalFailure());
        rest_pointer(v);
        mouse_drag(v, {{100, 80}, {150, 130}, {200, 180}});
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(program_settle());
        ASSERT_EQ(c->current_layer->type, (u32)LAYER_TYPE_SHAP) << "the drag made no shape layer";
        choose(TOOL_SHAPECHG);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(tool_param_page_shown(), (u32)TOOL_CLASS_SHAPEPATH);
        ToolRecord* t = tool_current();
        const ShapePathBlock kept = t->shapepath;
        // Values no new shape has: the sample replaces them.
        t->shapepath.bevellen = 321.0f;
        t->shapepath.fillcat = 0;
        t->shapepath.closef = 0;
        shapeprop_page_refresh();
        HWND bevel = tool_param_control(VPAGE_ID_BEVEL_LENGTH), fill = tool_param_control(VPAGE_ID_FILL_DROP);
        ASSERT_NE(bevel, nullptr);
        ASSERT_NE(fill, nullptr);
        EXPECT_DOUBLE_EQ(numbox_get_value(bevel), 321.0);
        wchar_t caption[64] = L"";
        GetWindowTextW(fill, caption, 64);
        EXPECT_EQ(std::wstring(caption), L"None");

        // The top of the circle the drag made.
        click_on(v, 150, 80, "click 3");
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(program_settle());
        EXPECT_NE(t->shapepath.bevellen, 321.0f) << "the right click sampled nothing";
        EXPECT_EQ(t->shapepath.fillcat, 1u) << "the new shape is filled";
        EXPECT_DOUBLE_EQ(numbox_get_value(bevel), (double)t->shapepath.bevellen) << "the page shows the old bevel";
        GetWindowTextW(fill, caption, 64);
        EXPECT_EQ(std::wstring(caption), L"Single Color") << "the page shows the old fill";
        EXPECT_EQ(checkbox_get(tool_param_control(PPCTL_CLOSE_PATH)), (u32)(t->shapepath.closef ? CHECK_ON : CHECK_OFF));
        t->shapepath = kept;
    });
}
