// The layer panel in the program as a user meets it, with real pointer and
// keyboard input: docked in the main window, a row per layer of the current
// canvas from the top of the stack, each as the panel's own row drawing
// draws it (name, current and selected marks, indentation), read back from
// the screen. A click on a row makes its layer current (the next stroke
// paints it), Ctrl adds one to the selection; the eye hides and shows a
// layer in the view (Alt shows it alone), Ctrl on a thumbnail selects its
// pixels; a dragged row reorders the stack; a double click opens Layer
// Property; the mode list, opacity slider, lock buttons, clipping box,
// button bar and row menu act on their layers; a folder's expander closes
// and opens it; the rows and thumbnails follow undo, redo, another canvas
// made current and a canvas closed; a modal operation turns the panel off.
#include "app/tests/canvas_program.h"
#include "app/tests/program_view.h"
#include "toolkit/tests/screen_shot.h"

#include "app/canvasfile.h"
#include "app/commands.h"
#include "app/layercmds.h"
#include "app/layerpanelcmds.h"
#include "document/layer.h"
#include "document/layertag.h"
#include "document/session.h"
#include "foundation/tests/file_fixture.h"
#include "toolkit/button.h"
#include "toolkit/listctl.h"
#include "toolkit/radio.h"
#include "toolkit/surface.h"
#include "toolkit/tests/xdo.h"
#include "toolkit/uictx.h"
#include "toolkit/valuectl.h"
#include "toolkit/wininfo.h"
#include "ui/layerpanel.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

size_t painted_pixels(const Layer* l, i32 w, i32 h)
{
    const std::vector<u64> px = pixels_of(l, w, h);
    return px.size() - (size_t)std::count(px.begin(), px.end(), 0u);
}

size_t pixels_differing(const ScreenShot& a, const ScreenShot& b)
{
    if (a.width != b.width || a.height != b.height) return SIZE_MAX;
    size_t n = 0;
    for (size_t i = 0; i < a.pixels.size(); i++) n += (a.pixels[i] & 0xFFFFFF) != (b.pixels[i] & 0xFFFFFF);
    return n;
}

// The name a row must show for a layer, by the numbering rule of the
// layer names: the base alone, "%s%d", or "%s(%d)" for the parenthesised form.
std::wstring shown_name(const Layer* l)
{
    std::wstring base = l->name_base ? l->name_base : L"";
    const u32 n = l->name_number;
    if (!n) return base;
    wchar_t num[24];
    if (n & 0x80000000u) swprintf(num, 24, L"(%u)", n & 0x7FFFFFFFu);
    else swprintf(num, 24, L"%u", n);
    return base + num;
}

// The row the panel must show for a layer: its name, visibility and
// whether it is current, drawn as the list draws a row, cut to the part the
// panel names as the row's name line (the thumbnail is the canvas's).
ScreenShot expected_name_line(const Canvas* c, const Layer* l, const RECT& row, const RECT& name)
{
    const bool current = l == c->current_layer;
    LayerPanelRow r = {};
    r.layer_id = l->id;
    r.type = l->type;
    r.depth = l->folder_depth;
    r.open = l->open;
    r.visible = l->visible;
    r.effective_visible = l->effective_visible;
    r.current = current;
    r.selected = l->selected && c->selected_count > 1;
    r.clipped = l->attrs[LAYER_ATTR_CGRP] != 0;
    r.locked = (l->lock_bits & 0xF) != 0;
    r.blend = l->attrs[LAYER_ATTR_BLND];
    r.opacity = l->attrs[LAYER_ATTR_OPAC];
    wcsncpy(r.name, shown_name(l).c_str(), 63);
    const i32 w = row.right - row.left, h = row.bottom - row.top;
    Surface* s = surface_create(SURFACE_DIB, 32, w, h);
    ScreenShot out;
    if (!s) return out;
    layer_panel_paint_row(s, win_ui_context(layer_panel_list()), &r, 0, w, h);
    out.width = name.right - name.left;
    out.height = name.bottom - name.top;
    for (i32 y = name.top - row.top; y < name.bottom - row.top; y++)
        for (i32 x = name.left - row.left; x < name.right - row.left; x++) {
            u32 v;
            memcpy(&v, s->pixels + (size_t)y * s->stride + (size_t)x * 4, 4);
            out.pixels.push_back(v & 0xFFFFFF);
        }
    surface_destroy(&s);
    return out;
}

// The screen's name line of row i once the panel settled.
ScreenShot shown_name_line(u32 i)
{
    RECT row, eye, name;
    if (!layer_panel_row_rect(i, &row, &eye, &name)) return {};
    session_flush();
    program_pump(60);
    return screen_shot(name);
}

// The layers the list shows: those whose folders are all open, from the top.
std::vector<Layer*> shown_layers(Canvas* c)
{
    std::vector<Layer*> out;
    for (Layer* l : layers_of(c))
        if (l->shown_in_panel) out.push_back(l);
    return out;
}

// Every row the list shows whole against the layers from the top, the
// current one marked; compared (if given) counts the rows read back.
void expect_rows(Canvas* c, u32* compared = nullptr)
{
    const std::vector<Layer*> shown = shown_layers(c);
    ASSERT_EQ(layer_panel_row_count(), (u32)shown.size());
    RECT list, main;
    GetClientRect(layer_panel_list(), &list);
    MapWindowPoints(layer_panel_list(), nullptr, (POINT*)&list, 2);
    GetClientRect(app_main_window, &main);
    MapWindowPoints(app_main_window, nullptr, (POINT*)&main, 2);
    for (u32 i = 0; i < shown.size(); i++) {
        Layer* l = shown[i];
        RECT row, eye, name;
        ASSERT_TRUE(layer_panel_row_rect(i, &row, &eye, &name));
        // Rows scrolled out of the list, or lying below the main window's
        // edge in a column that scrolls, are not on the screen to compare.
        if (row.top < list.top || row.bottom > list.bottom || row.top < main.top || row.bottom > main.bottom) continue;
        if (compared) ++*compared;
        const ScreenShot want = expected_name_line(c, l, row, name);
        ASSERT_GT(want.width, 20);
        const ScreenShot seen = shown_name_line(i);
        EXPECT_EQ(pixels_differing(seen, want), 0u) << "row " << i << " does not show " << narrow(shown_name(l).c_str())
                                                    << (l == c->current_layer ? " as the current layer" : "");
    }
}

POINT centre(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// A real click at a screen point, then the program's loop until its work
// is through.
void click_at(POINT p)
{
    ASSERT_TRUE(pointer_to(p, 80));
    ASSERT_TRUE(button("click 1"));
    ASSERT_TRUE(program_settle());
}

// A click at the point with the key (ctrl, alt) held down.
void click_with(const char* key, POINT p)
{
    ASSERT_TRUE(pointer_to(p, 80));
    ASSERT_TRUE(button((std::string("keydown ") + key).c_str()));
    ASSERT_TRUE(button("click 1"));
    ASSERT_TRUE(button((std::string("keyup ") + key).c_str()));
    ASSERT_TRUE(program_settle());
}

// The pointer out of the way of the panel's hover and the view's brush
// circle: the canvas area's far corner, where no view stands.
void rest_away()
{
    RECT mr;
    GetWindowRect(app_main_window, &mr);
    SetCursorPos(mr.right - 10, mr.bottom - 10);
    ASSERT_TRUE(pointer_to({mr.right - 10, mr.bottom - 10}, 80));
}

// The rows as the list shows them with the pointer away, no row marked by
// the hover.
void expect_rows_at_rest(Canvas* c)
{
    ASSERT_NO_FATAL_FAILURE(rest_away());
    ASSERT_NO_FATAL_FAILURE(expect_rows(c));
}

// The rows of the open mode list, read by a timer that the list's own loop
// runs: each row's mode, -1 for a separator.
std::vector<int> open_list_rows;

void CALLBACK read_open_list(HWND, UINT, UINT_PTR id, DWORD)
{
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND w, LPARAM) -> BOOL {
            if (!IsWindowVisible(w)) return TRUE;
            const ListItemList* items = listctl_item_list(w);
            if (!items) return TRUE;
            for (auto* it = (ListItem*)items->first; it; it = it->next)
                open_list_rows.push_back(it->flags & LIST_ITEM_SEPARATOR ? -1 : ((MenuListItem*)it)->value);
            return FALSE;
        },
        0);
    if (!open_list_rows.empty()) KillTimer(nullptr, id);
}

// The Layer Property dialog's opening, recorded instead of shown.
std::vector<u32> property_asked;

struct SaveAnswer {
    std::wstring path;
} save_answer;

class ProgramLayerPanel : public CanvasProgramRun {
protected:
    ScratchDir files;
    void SetUp() override
    {
        CanvasProgramRun::SetUp();
        if (HasFatalFailure()) return;
        save_answer = {};
        property_asked.clear();
        saved_property_dialog = layer_command_hooks.property_dialog;
        layer_command_hooks.property_dialog = [](HWND, u32 id) {
            property_asked.push_back(id);
            return 2;
        };
        canvas_file_ui.choose_save = [](const wchar_t*, const wchar_t*, wchar_t* path) {
            if (save_answer.path.empty()) return 0;
            wcscpy(path, save_answer.path.c_str());
            return 1;
        };
    }
    void TearDown() override
    {
        canvas_file_ui = {};
        layer_command_hooks.property_dialog = saved_property_dialog;
        CanvasProgramRun::TearDown();
    }
    int (*saved_property_dialog)(HWND, u32) = nullptr;
    // A canvas of three layers made with the Layer menu's New Normal Layer,
    // the bottom one painted, the panel shown.
    Canvas* three_layers()
    {
        Canvas* c = painted_canvas(240, 160);
        if (!c) return nullptr;
        command_run(id_of(L"Layer_NewNrm"));
        command_run(id_of(L"Layer_NewNrm"));
        EXPECT_TRUE(program_settle());
        HWND panel = layer_panel_window();
        EXPECT_NE(panel, nullptr);
        if (!panel) return nullptr;
        EXPECT_EQ(GetAncestor(panel, GA_ROOT), app_main_window);
        EXPECT_TRUE(IsWindowVisible(panel)) << "the layer panel is shown at start";
        return c;
    }
};

} // namespace

TEST_F(ProgramLayerPanel, RowsShowTheLayersAndAClickMakesOneCurrent)
{
    run([&] {
        Canvas* c = three_layers();
        ASSERT_NE(c, nullptr);
        const std::vector<Layer*> ls = layers_of(c);
        ASSERT_EQ(ls.size(), 3u);
        ASSERT_EQ(c->current_layer, ls[0]) << "a new layer is current";
        ASSERT_NE(shown_name(ls[0]), shown_name(ls[1]));
        ASSERT_NE(shown_name(ls[1]), shown_name(ls[2]));
        ASSERT_NO_FATAL_FAILURE(expect_rows_at_rest(c));

        // The middle row's name: its layer becomes current, and the list
        // marks it.
        RECT row, eye, name;
        ASSERT_TRUE(layer_panel_row_rect(1, &row, &eye, &name));
        ASSERT_EQ(WindowFromPoint(centre(name)), layer_panel_list());
        ASSERT_NO_FATAL_FAILURE(click_at(centre(name)));
        ASSERT_EQ(c->current_layer, ls[1]) << "the click did not make the middle layer current";
        ASSERT_NO_FATAL_FAILURE(expect_rows_at_rest(c));

        // The next stroke paints the middle layer, not the top one.
        ViewRecord* v = c->views.first;
        ASSERT_NE(v, nullptr);
        std::vector<std::pair<double, double>> path;
        for (int i = 0; i <= 10; i++) path.push_back({30 + 18 * i, 40 + (i & 1) * 80});
        mouse_drag(v, path);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(program_settle());
        EXPECT_GT(painted_pixels(ls[1], 240, 160), 200u) << "the stroke did not land on the layer clicked";
        EXPECT_EQ(painted_pixels(ls[0], 240, 160), 0u) << "the stroke landed on the layer current before";

        // Ctrl adds the top row to the selection, which the list marks.
        ASSERT_TRUE(layer_panel_row_rect(0, &row, &eye, &name));
        ASSERT_NO_FATAL_FAILURE(click_with("ctrl", centre(name)));
        EXPECT_EQ(c->selected_count, 2);
        EXPECT_TRUE(ls[0]->selected && ls[1]->selected && !ls[2]->selected);
        ASSERT_NO_FATAL_FAILURE(expect_rows_at_rest(c));
    });
}

// Visibility is no history step: the eye shows the layer again, and Ctrl+Z
// takes back the last step (the top layer's creation), which the list follows.
TEST_F(ProgramLayerPanel, TheEyeHidesAndShowsTheLayerAndTheListFollowsUndo)
{
    run([&] {
        Canvas* c = three_layers();
        ASSERT_NE(c, nullptr);
        Layer* painted = c->layers.last;
        ASSERT_NE(painted, nullptr);
        ViewRecord* v = c->views.first;
        ASSERT_NE(v, nullptr);
        ASSERT_NO_FATAL_FAILURE(rest_away());
        const ScreenShot shown = settled_view(v);

        RECT row, eye, name;
        ASSERT_TRUE(layer_panel_row_rect(2, &row, &eye, &name));
        ASSERT_NO_FATAL_FAILURE(click_at(centre(eye)));
        EXPECT_FALSE(painted->visible) << "the eye did not hide the layer";
        EXPECT_EQ(c->current_layer, c->layers.first) << "the eye is no click on the row";
        ASSERT_NO_FATAL_FAILURE(rest_away());
        const ScreenShot hidden = settled_view(v);
        EXPECT_GT(pixels_differing(hidden, shown), 1000u) << "the view still shows the hidden layer";
        ASSERT_NO_FATAL_FAILURE(expect_rows(c));
        const ScreenShot eye_closed = screen_shot(eye);

        ASSERT_NO_FATAL_FAILURE(click_at(centre(eye)));
        EXPECT_TRUE(painted->visible) << "the eye did not show the layer again";
        ASSERT_NO_FATAL_FAILURE(rest_away());
        EXPECT_EQ(pixels_differing(settled_view(v), shown), 0u) << "the view does not show the layer again";
        EXPECT_GT(pixels_differing(screen_shot(eye), eye_closed), 10u) << "the eye looks the same open and closed";

        // A drag down the eye column hides every layer it passes.
        Layer* top = c->layers.first;
        RECT first_eye, last_eye;
        ASSERT_TRUE(layer_panel_row_rect(0, &row, &first_eye, &name));
        ASSERT_TRUE(layer_panel_row_rect(2, &row, &last_eye, &name));
        ASSERT_TRUE(pointer_to(centre(first_eye), 80));
        ASSERT_TRUE(button("mousedown 1"));
        for (i32 y = centre(first_eye).y + 6; y < centre(last_eye).y; y += 6)
            ASSERT_TRUE(pointer_to({centre(first_eye).x, y}, 30));
        ASSERT_TRUE(pointer_to(centre(last_eye), 60));
        ASSERT_TRUE(button("mouseup 1"));
        ASSERT_TRUE(program_settle());
        for (Layer* l : layers_of(c)) EXPECT_FALSE(l->visible) << "the drag over the eyes left a layer shown";
        ASSERT_NO_FATAL_FAILURE(expect_rows_at_rest(c));
        ASSERT_TRUE(pointer_to(centre(first_eye), 80));
        ASSERT_TRUE(button("mousedown 1"));
        for (i32 y = centre(first_eye).y + 6; y < centre(last_eye).y; y += 6)
            ASSERT_TRUE(pointer_to({centre(first_eye).x, y}, 30));
        ASSERT_TRUE(pointer_to(centre(last_eye), 60));
        ASSERT_TRUE(button("mouseup 1"));
        ASSERT_TRUE(program_settle());
        for (Layer* l : layers_of(c)) EXPECT_TRUE(l->visible) << "a second drag left a layer hidden";
        ASSERT_NO_FATAL_FAILURE(rest_away());
        EXPECT_EQ(pixels_differing(settled_view(v), shown), 0u);

        // Alt on the top row's eye shows that (empty) layer alone, and again
        // ends it.
        RECT top_eye;
        ASSERT_TRUE(layer_panel_row_rect(0, &row, &top_eye, &name));
        ASSERT_NO_FATAL_FAILURE(click_with("alt", centre(top_eye)));
        EXPECT_EQ(c->solo_layer_id, top->id) << "Alt on the eye did not show the layer alone";
        ASSERT_NO_FATAL_FAILURE(rest_away());
        EXPECT_GT(pixels_differing(settled_view(v), shown), 1000u) << "the view still shows the other layers";
        ASSERT_NO_FATAL_FAILURE(click_with("alt", centre(top_eye)));
        EXPECT_EQ(c->solo_layer_id, 0u);
        ASSERT_NO_FATAL_FAILURE(rest_away());
        EXPECT_EQ(pixels_differing(settled_view(v), shown), 0u);

        // Ctrl on the painted layer's thumbnail selects its opaque pixels.
        EXPECT_FALSE(c->selection_has_content);
        RECT thumb;
        ASSERT_TRUE(layer_panel_thumbnail_rect(2, &thumb));
        ASSERT_NO_FATAL_FAILURE(click_with("ctrl", centre(thumb)));
        EXPECT_TRUE(c->selection_has_content) << "Ctrl on the thumbnail made no selection";
        ASSERT_TRUE(button("key ctrl+z"));
        ASSERT_TRUE(program_settle());
        EXPECT_FALSE(c->selection_has_content) << "the selection was no step of its own";

        ASSERT_TRUE(button("key ctrl+z"));
        ASSERT_TRUE(program_settle());
        ASSERT_EQ(layers_of(c).size(), 2u) << "Ctrl+Z did not take the top layer back";
        EXPECT_NE(c->layers.first, top);
        ASSERT_NO_FATAL_FAILURE(expect_rows_at_rest(c));
        ASSERT_TRUE(button("key ctrl+y"));
        ASSERT_TRUE(program_settle());
        ASSERT_EQ(layers_of(c).size(), 3u) << "Ctrl+Y did not bring the top layer back";
        ASSERT_NO_FATAL_FAILURE(expect_rows_at_rest(c));
    });
}

TEST_F(ProgramLayerPanel, TheOpacitySliderSetsTheCurrentLayersOpacity)
{
    run([&] {
        Canvas* c = three_layers();
        ASSERT_NE(c, nullptr);
        Layer* painted = c->layers.last;
        RECT row, eye, name;
        ASSERT_TRUE(layer_panel_row_rect(2, &row, &eye, &name));
        ASSERT_NO_FATAL_FAILURE(click_at(centre(name)));
        ASSERT_EQ(c->current_layer, painted);
        HWND opacity = layer_panel_opacity_control();
        ASSERT_NE(opacity, nullptr);
        ASSERT_TRUE(IsWindowVisible(opacity));
        EXPECT_EQ(slider_get_value(opacity), 100) << "the slider shows the current layer's opacity";
        // A press at 40 % of the slider and a drag to 45 %.
        RECT sr;
        GetWindowRect(opacity, &sr);
        const i32 y = (sr.top + sr.bottom) / 2, w = sr.right - sr.left;
        ASSERT_TRUE(pointer_to({sr.left + w * 40 / 100, y}, 80));
        ASSERT_TRUE(button("mousedown 1"));
        ASSERT_TRUE(pointer_to({sr.left + w * 45 / 100, y}, 80));
        ASSERT_TRUE(button("mouseup 1"));
        ASSERT_TRUE(program_settle());
        const i32 shown = slider_get_value(opacity);
        EXPECT_GT(shown, 10);
        EXPECT_LT(shown, 90);
        EXPECT_EQ(painted->attrs[LAYER_ATTR_OPAC], shown) << "the layer did not take the slider's opacity";
        for (Layer* l = c->layers.first; l != painted; l = l->next)
            EXPECT_EQ(l->attrs[LAYER_ATTR_OPAC], 100) << "another layer changed";

        // Saved and read again (the question to reopen it answered Yes), the
        // file keeps it.
        save_answer.path = files.file(L"opacity.nev2");
        ASSERT_EQ(canvas_save_as(c), CANVAS_FILE_DONE);
        const u32 saved_id = c->id;
        question_answer = IDYES;
        ASSERT_EQ(canvas_open_path(save_answer.path.c_str()), CANVAS_FILE_DONE);
        ASSERT_TRUE(program_settle());
        Canvas* back = app_current_canvas;
        ASSERT_NE(back, nullptr);
        ASSERT_NE(back->id, saved_id) << "the file was not read again";
        ASSERT_NE(back->layers.last, nullptr);
        EXPECT_EQ(back->layers.last->attrs[LAYER_ATTR_OPAC], shown) << "the saved file lost the opacity";
        // The panel follows the canvas made current: the opened one's rows;
        // with it closed, none, and nothing to set.
        EXPECT_EQ(layer_panel_row_count(), (u32)layers_of(back).size());
        ASSERT_NO_FATAL_FAILURE(rest_away());
        ASSERT_NO_FATAL_FAILURE(expect_rows(back));
        command_run(id_of(L"File_Close"));
        ASSERT_TRUE(program_settle());
        ASSERT_EQ(app_current_canvas, nullptr);
        EXPECT_EQ(layer_panel_row_count(), 0u);
        EXPECT_FALSE(IsWindowEnabled(opacity));
        EXPECT_FALSE(IsWindowEnabled(layer_panel_blend_control()));
    });
}

// A real drag of the bottom row to the top of the list moves its layer to
// the top of the stack as one step, which Ctrl+Z takes back; a drop right
// below itself changes nothing.
TEST_F(ProgramLayerPanel, DraggingARowReordersTheLayers)
{
    run([&] {
        Canvas* c = three_layers();
        ASSERT_NE(c, nullptr);
        const std::vector<Layer*> ls = layers_of(c);
        ASSERT_EQ(ls.size(), 3u);
        RECT top_row, bottom_row, eye, name;
        ASSERT_TRUE(layer_panel_row_rect(0, &top_row, &eye, &name));
        ASSERT_TRUE(layer_panel_row_rect(2, &bottom_row, &eye, &name));
        const POINT from = centre(name);
        ASSERT_TRUE(pointer_to(from, 80));
        ASSERT_TRUE(button("mousedown 1"));
        for (i32 y = from.y - 6; y > top_row.top + 4; y -= 6) ASSERT_TRUE(pointer_to({from.x, y}, 30));
        ASSERT_TRUE(pointer_to({from.x, top_row.top + 3}, 80));
        ASSERT_TRUE(button("mouseup 1"));
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(layers_of(c), (std::vector<Layer*>{ls[2], ls[0], ls[1]})) << "the drop did not move the layer to the top";
        ASSERT_NO_FATAL_FAILURE(expect_rows_at_rest(c));

        ASSERT_TRUE(button("key ctrl+z"));
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(layers_of(c), ls) << "Ctrl+Z did not put the order back";
        ASSERT_NO_FATAL_FAILURE(expect_rows_at_rest(c));

        // The top row dropped on the upper half of the row below it stays.
        const u64 step = undo_step_id(c);
        RECT second;
        ASSERT_TRUE(layer_panel_row_rect(1, &second, &eye, &name));
        ASSERT_TRUE(layer_panel_row_rect(0, &top_row, &eye, &name));
        ASSERT_TRUE(pointer_to(centre(name), 80));
        ASSERT_TRUE(button("mousedown 1"));
        for (i32 y = centre(name).y + 6; y < second.top + 6; y += 6) ASSERT_TRUE(pointer_to({centre(name).x, y}, 30));
        ASSERT_TRUE(pointer_to({centre(name).x, second.top + 6}, 80));
        ASSERT_TRUE(button("mouseup 1"));
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(layers_of(c), ls);
        EXPECT_EQ(undo_step_id(c), step) << "a drop that changes nothing made a step";
    });
}

// A double click on a row's name opens the Layer Property dialog of its
// layer; the lock buttons and the clipping box set the current layer's.
TEST_F(ProgramLayerPanel, DoubleClickOpensThePropertyAndTheSwitchesSetTheCurrentLayer)
{
    run([&] {
        Canvas* c = three_layers();
        ASSERT_NE(c, nullptr);
        Layer* middle = c->layers.first->next;
        RECT row, eye, name;
        ASSERT_TRUE(layer_panel_row_rect(1, &row, &eye, &name));
        ASSERT_TRUE(pointer_to(centre(name), 80));
        ASSERT_TRUE(button("click --repeat 2 --delay 80 1"));
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(c->current_layer, middle);
        EXPECT_EQ(property_asked, std::vector<u32>{middle->id}) << "the double click did not open Layer Property";

        // Protect from painting, the second lock.
        HWND lock = layer_panel_lock_button(1);
        ASSERT_NE(lock, nullptr);
        ASSERT_TRUE(IsWindowEnabled(lock));
        RECT lr;
        GetWindowRect(lock, &lr);
        ASSERT_NO_FATAL_FAILURE(click_at(centre(lr)));
        EXPECT_NE(middle->attrs[LAYER_ATTR_LOC1], 0) << "the lock button did not lock the layer";
        EXPECT_EQ(c->layers.first->attrs[LAYER_ATTR_LOC1], 0);
        EXPECT_TRUE(toggle_is_on(lock));
        ASSERT_NO_FATAL_FAILURE(click_at(centre(lr)));
        EXPECT_EQ(middle->attrs[LAYER_ATTR_LOC1], 0) << "a second click did not unlock it";
        EXPECT_FALSE(toggle_is_on(lock));

        HWND clip = layer_panel_clip_control();
        ASSERT_NE(clip, nullptr);
        RECT cr;
        GetWindowRect(clip, &cr);
        ASSERT_NO_FATAL_FAILURE(click_at({cr.left + 8, (cr.top + cr.bottom) / 2}));
        EXPECT_NE(middle->attrs[LAYER_ATTR_CGRP], 0) << "the clipping box did not clip the layer";
        EXPECT_EQ(checkbox_get(clip), (u32)CHECK_ON);

        // The middle layer becomes the selection source, and stops being it.
        HWND source = layer_panel_source_control();
        ASSERT_NE(source, nullptr);
        ASSERT_TRUE(IsWindowEnabled(source));
        RECT sr;
        GetWindowRect(source, &sr);
        ASSERT_NO_FATAL_FAILURE(click_at({sr.left + 8, (sr.top + sr.bottom) / 2}));
        EXPECT_TRUE(middle->selection_source) << "the selection source button did not choose the layer";
        EXPECT_TRUE(radio_is_selected(source));
        ASSERT_NO_FATAL_FAILURE(click_at({sr.left + 8, (sr.top + sr.bottom) / 2}));
        EXPECT_FALSE(middle->selection_source);
        EXPECT_FALSE(radio_is_selected(source));
        ASSERT_NO_FATAL_FAILURE(expect_rows_at_rest(c));

        // The mode list: opened with a click, the next mode after "Normal"
        // chosen from the keyboard while it is open.
        HWND blend = layer_panel_blend_control();
        ASSERT_NE(blend, nullptr);
        ASSERT_EQ(middle->attrs[LAYER_ATTR_BLND], 1);
        RECT br;
        GetWindowRect(blend, &br);
        ASSERT_TRUE(pointer_to(centre(br), 80));
        ASSERT_TRUE(xdo_run("click 1"));
        ASSERT_TRUE(xdo_run("sleep 0.3 key Down sleep 0.2 key Return"));
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(middle->attrs[LAYER_ATTR_BLND], 2) << "the mode list did not set Multiply";
        wchar_t text[64] = {};
        GetWindowTextW(blend, text, 64);
        EXPECT_EQ(std::wstring(text), L"Multiply");
        EXPECT_EQ(c->layers.first->attrs[LAYER_ATTR_BLND], 1) << "another layer changed";

        // Mode 5 by either style of names, as the settings choose.
        LayerPanelArgument set = {};
        set.layer_id = middle->id;
        set.words[0] = LAYER_ATTR_BLND;
        set.words[1] = 5;
        command_invoke(0x20144, &set);
        ASSERT_TRUE(program_settle());
        ASSERT_EQ(middle->attrs[LAYER_ATTR_BLND], 5);
        GetWindowTextW(blend, text, 64);
        EXPECT_EQ(std::wstring(text), L"Shade");
        app_settings.psblnamef = 1;
        command_invoke(0x20144, &set);
        ASSERT_TRUE(program_settle());
        GetWindowTextW(blend, text, 64);
        EXPECT_EQ(std::wstring(text), L"Linear Burn");
        app_settings.psblnamef = 0;

        // With double clicks switched off in the settings, none opens the dialog.
        app_settings.nodblclkf = 1;
        ASSERT_TRUE(layer_panel_row_rect(1, &row, &eye, &name));
        ASSERT_TRUE(pointer_to(centre(name), 80));
        ASSERT_TRUE(button("click --repeat 2 --delay 80 1"));
        ASSERT_TRUE(program_settle());
        app_settings.nodblclkf = 0;
        EXPECT_EQ(property_asked.size(), 1u) << "a double click opened Layer Property against the settings";
    });
}

// The button bar runs the layer commands on the current layer, and a row's
// context menu runs them on the row's layer.
TEST_F(ProgramLayerPanel, TheButtonsAndTheRowMenuRunTheLayerCommands)
{
    run([&] {
        Canvas* c = three_layers();
        ASSERT_NE(c, nullptr);
        const std::vector<Layer*> ls = layers_of(c);
        auto press = [&](u32 which) {
            HWND b = layer_panel_button(which);
            ASSERT_NE(b, nullptr);
            ASSERT_TRUE(IsWindowVisible(b));
            ASSERT_TRUE(IsWindowEnabled(b)) << "button " << which << " is off";
            RECT r;
            GetWindowRect(b, &r);
            ASSERT_NO_FATAL_FAILURE(click_at(centre(r)));
        };
        ASSERT_NO_FATAL_FAILURE(press(LAYER_BUTTON_NEW_NORMAL));
        ASSERT_EQ(layers_of(c).size(), 4u) << "the new layer button made no layer";
        Layer* made = c->layers.first;
        EXPECT_EQ(c->current_layer, made);
        ASSERT_NO_FATAL_FAILURE(expect_rows_at_rest(c));
        ASSERT_NO_FATAL_FAILURE(press(LAYER_BUTTON_DELETE));
        EXPECT_EQ(layers_of(c), ls) << "the delete button did not delete the new layer";
        ASSERT_NO_FATAL_FAILURE(expect_rows_at_rest(c));

        // The top layer merged into the one below.
        ASSERT_NO_FATAL_FAILURE(press(LAYER_BUTTON_MERGE));
        EXPECT_EQ(layers_of(c).size(), 2u) << "the merge button merged nothing";
        ASSERT_NO_FATAL_FAILURE(expect_rows_at_rest(c));

        // Copy Layer from the bottom row's menu: a copy of the painted layer
        // over it, the row menu's fourth entry.
        Layer* painted = c->layers.last;
        RECT row, eye, name;
        ASSERT_TRUE(layer_panel_row_rect(1, &row, &eye, &name));
        ASSERT_TRUE(pointer_to(centre(name), 80));
        ASSERT_TRUE(xdo_run("click 3"));
        ASSERT_TRUE(xdo_run("sleep 0.3 key Down sleep 0.1 key Down sleep 0.1 key Down sleep 0.1 key Down sleep 0.1 key "
                            "Return"));
        ASSERT_TRUE(program_settle());
        const std::vector<Layer*> now = layers_of(c);
        ASSERT_EQ(now.size(), 3u) << "Copy Layer from the row menu made no copy";
        EXPECT_EQ(now[2], painted);
        EXPECT_EQ(pixels_of(now[1], 240, 160), pixels_of(painted, 240, 160)) << "the copy is not of the row's layer";
        ASSERT_NO_FATAL_FAILURE(expect_rows_at_rest(c));

        // Transform Layer's mode turns the whole panel off; Esc ends it.
        command_run(id_of(L"Layer_Transform"));
        ASSERT_TRUE(program_settle());
        ASSERT_NE(app_state.modal_op_active, 0u) << "Transform Layer did not start";
        EXPECT_FALSE(IsWindowEnabled(layer_panel_list()));
        EXPECT_FALSE(IsWindowEnabled(layer_panel_opacity_control()));
        EXPECT_FALSE(IsWindowEnabled(layer_panel_button(LAYER_BUTTON_NEW_NORMAL)));
        ASSERT_TRUE(button("key Escape"));
        ASSERT_TRUE(program_settle());
        ASSERT_EQ(app_state.modal_op_active, 0u);
        EXPECT_TRUE(IsWindowEnabled(layer_panel_list()));
        EXPECT_TRUE(IsWindowEnabled(layer_panel_opacity_control()));
        EXPECT_TRUE(IsWindowEnabled(layer_panel_button(LAYER_BUTTON_NEW_NORMAL)));
    });
}

// A folder made around two selected layers shows them indented below it;
// its expander closes it (their rows go) and opens it again.
TEST_F(ProgramLayerPanel, FoldersIndentTheirLayersAndTheExpanderClosesThem)
{
    run([&] {
        Canvas* c = three_layers();
        ASSERT_NE(c, nullptr);
        const std::vector<Layer*> ls = layers_of(c);
        RECT row, eye, name;
        ASSERT_TRUE(layer_panel_row_rect(1, &row, &eye, &name));
        ASSERT_NO_FATAL_FAILURE(click_with("ctrl", centre(name)));
        ASSERT_EQ(c->selected_count, 2);
        command_run(id_of(L"Layer_NewFol"));
        ASSERT_TRUE(program_settle());
        Layer* folder = c->layers.first;
        ASSERT_EQ(folder->type, (u32)LAYER_TYPE_FOLD);
        ASSERT_EQ(layers_of(c), (std::vector<Layer*>{folder, ls[0], ls[1], ls[2]}));
        ASSERT_EQ(ls[0]->folder_depth, 1);
        ASSERT_NO_FATAL_FAILURE(expect_rows_at_rest(c));
        ASSERT_EQ(layer_panel_row_count(), 4u);

        // The expander stands right of the folder's eye.
        ASSERT_TRUE(layer_panel_row_rect(0, &row, &eye, &name));
        const POINT expander = {eye.right + 5, (eye.top + eye.bottom) / 2};
        ASSERT_NO_FATAL_FAILURE(click_at(expander));
        EXPECT_FALSE(folder->open) << "the expander did not close the folder";
        EXPECT_EQ(layer_panel_row_count(), 2u);
        ASSERT_NO_FATAL_FAILURE(expect_rows_at_rest(c));
        ASSERT_NO_FATAL_FAILURE(click_at(expander));
        EXPECT_TRUE(folder->open) << "the expander did not open the folder again";
        EXPECT_EQ(layer_panel_row_count(), 4u);
        ASSERT_NO_FATAL_FAILURE(expect_rows_at_rest(c));
    });
}

// The mode list offers its modes in groups of related ones with a line
// between groups: "Pass" first for a folder, the "[TS]" modes last when
// the settings offer them. A key pick takes the mode the row shows.
TEST_F(ProgramLayerPanel, TheModeListGroupsItsModes)
{
    run([&] {
        Canvas* c = three_layers();
        ASSERT_NE(c, nullptr);
        const std::vector<int> plain = {1,  -1, 2,  3,  4,  -1, 5,  6,  7,  -1, 8,  9,  10, -1, 19, 20, 23,
                                        33, -1, 11, 15, 14, 18, -1, 34, 26, 27, 28, -1, 29, 30, 31, 32};
        std::vector<int> folder = {0, -1};
        folder.insert(folder.end(), plain.begin(), plain.end());
        std::vector<int> ts = plain;
        ts.insert(ts.end(), {-1, 13, 17, 22, 12, 16, 21, 24, 25});
        struct Case {
            const char* what;
            bool folder, ts;
            const char* key;
            const std::vector<int>* rows;
            u32 picked;
        } cases[] = {
            {"a raster layer", false, false, "End", &plain, 32},
            {"[TS] modes offered", false, true, "End", &ts, 25},
            {"a folder", true, false, "Home", &folder, 0},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(k.what);
            if (k.folder) {
                command_run(id_of(L"Layer_NewFol"));
                ASSERT_TRUE(program_settle());
                ASSERT_EQ(c->current_layer->type, (u32)LAYER_TYPE_FOLD);
            }
            app_settings.tslblmodef = k.ts;
            Layer* current = c->current_layer;
            HWND blend = layer_panel_blend_control();
            ASSERT_NE(blend, nullptr);
            RECT br;
            GetWindowRect(blend, &br);
            open_list_rows.clear();
            const UINT_PTR timer = SetTimer(nullptr, 0, 100, read_open_list);
            ASSERT_TRUE(pointer_to(centre(br), 80));
            ASSERT_TRUE(xdo_run("click 1"));
            // The loop served while the keys come, so that the list opens
            // and its timer reads it before they close it.
            const std::string keys = std::string("sleep 0.5 key ") + k.key + " sleep 0.2 key Return";
            ASSERT_TRUE(xdo_run_then(keys.c_str(), [] { program_pump(0); }));
            ASSERT_TRUE(program_settle());
            KillTimer(nullptr, timer);
            app_settings.tslblmodef = 0;
            EXPECT_EQ(open_list_rows, *k.rows);
            EXPECT_EQ(current->attrs[LAYER_ATTR_BLND], k.picked);
        }
    });
}

// The painted layer's row shows its paint in the thumbnail; another canvas
// made current shows its own rows, and coming back shows the first one's
// thumbnails at once.
TEST_F(ProgramLayerPanel, ThumbnailsShowThePaintAndComeBackWithTheirCanvas)
{
    run([&] {
        Canvas* a = three_layers();
        ASSERT_NE(a, nullptr);
        ASSERT_NO_FATAL_FAILURE(rest_away());
        RECT empty, painted;
        ASSERT_TRUE(layer_panel_thumbnail_rect(1, &empty));
        ASSERT_TRUE(layer_panel_thumbnail_rect(2, &painted));
        ASSERT_TRUE(program_pump_until(
            [&] { return pixels_differing(screen_shot(painted), screen_shot(empty)) > 100; }, 8000))
            << "the painted layer's thumbnail does not show its paint";
        const ScreenShot painted_thumb = screen_shot(painted);

        command_run(id_of(L"File_New"));
        ASSERT_TRUE(program_settle());
        Canvas* b = app_current_canvas;
        ASSERT_NE(b, nullptr);
        ASSERT_NE(b, a);
        EXPECT_EQ(layer_panel_row_count(), 1u);
        ASSERT_NO_FATAL_FAILURE(rest_away());
        ASSERT_NO_FATAL_FAILURE(expect_rows(b));

        for (int i = 0; i < 3 && app_current_canvas != a; i++) {
            command_run(id_of(L"View_Next"));
            ASSERT_TRUE(program_settle());
        }
        ASSERT_EQ(app_current_canvas, a) << "View_Next did not come back to the first canvas";
        ASSERT_NO_FATAL_FAILURE(rest_away());
        ASSERT_NO_FATAL_FAILURE(expect_rows(a));
        ASSERT_TRUE(layer_panel_thumbnail_rect(2, &painted));
        EXPECT_EQ(pixels_differing(screen_shot(painted), painted_thumb), 0u) << "the thumbnail did not come back";
    });
}

// A canvas with more layers than the list shows: scrolled to its bottom,
// another canvas made current, and back, the list stands where it stood.
TEST_F(ProgramLayerPanel, EachCanvasKeepsItsListPosition)
{
    run([&] {
        Canvas* a = three_layers();
        ASSERT_NE(a, nullptr);
        for (int i = 0; i < 12; i++) command_run(id_of(L"Layer_NewNrm"));
        ASSERT_TRUE(program_settle());
        ASSERT_EQ(layer_panel_row_count(), 15u);
        HWND list = layer_panel_list();
        RECT lr;
        GetWindowRect(list, &lr);
        const POINT over = {(lr.left + lr.right) / 2, (lr.top + lr.bottom) / 2};
        ASSERT_TRUE(pointer_to(over, 80));
        for (int i = 0; i < 8; i++) ASSERT_TRUE(button("click 5"));
        ASSERT_TRUE(program_settle());
        RECT row, eye, name;
        ASSERT_TRUE(layer_panel_row_rect(14, &row, &eye, &name));
        ASSERT_LE(row.bottom, lr.bottom) << "the wheel did not scroll the list to its last row";
        ASSERT_TRUE(layer_panel_row_rect(0, &row, &eye, &name));
        ASSERT_LT(row.top, lr.top) << "the first row still shows";
        const i32 scrolled_top = row.top;

        command_run(id_of(L"File_New"));
        ASSERT_TRUE(program_settle());
        ASSERT_NE(app_current_canvas, a);
        ASSERT_TRUE(layer_panel_row_rect(0, &row, &eye, &name));
        EXPECT_GE(row.top, lr.top) << "the new canvas's one row is scrolled away";
        for (int i = 0; i < 3 && app_current_canvas != a; i++) {
            command_run(id_of(L"View_Next"));
            ASSERT_TRUE(program_settle());
        }
        ASSERT_EQ(app_current_canvas, a);
        ASSERT_TRUE(layer_panel_row_rect(0, &row, &eye, &name));
        EXPECT_EQ(row.top, scrolled_top) << "the list did not come back to where it stood";
        ASSERT_NO_FATAL_FAILURE(rest_away());
        ASSERT_NO_FATAL_FAILURE(expect_rows(a));
    });
}

// A change on the shown canvas leaves the list where the user scrolled it:
// the rows are taken again, not scrolled back to the top of the stack.
TEST_F(ProgramLayerPanel, AChangeOnTheCanvasKeepsTheListWhereItStands)
{
    run([&] {
        Canvas* c = three_layers();
        ASSERT_NE(c, nullptr);
        for (int i = 0; i < 12; i++) command_run(id_of(L"Layer_NewNrm"));
        ASSERT_TRUE(program_settle());
        ASSERT_EQ(layer_panel_row_count(), 15u);
        HWND list = layer_panel_list();
        RECT lr;
        GetWindowRect(list, &lr);
        const POINT over = {(lr.left + lr.right) / 2, (lr.top + lr.bottom) / 2};
        // What each change does to the bottom rows; none of them makes a row
        // current that the list would have to scroll to.
        struct Case {
            const char* what;
            u32 row;     // from the top
            bool eye;    // the eye, else the name line
            bool lock; // then the first lock button, on the layer made current
        };
        const Case cases[] = {
            {"a click on the last row's eye", 14, true, false},
            {"a click on the name of the row above the last", 13, false, false},
            {"the lock button after a click on the last row's name", 14, false, true},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(k.what);
            ASSERT_TRUE(pointer_to(over, 80));
            for (int i = 0; i < 8; i++) ASSERT_TRUE(button("click 5"));
            ASSERT_TRUE(program_settle());
            RECT row, eye, name;
            ASSERT_TRUE(layer_panel_row_rect(14, &row, &eye, &name));
            ASSERT_LE(row.bottom, lr.bottom) << "the wheel did not scroll the list to its last row";
            ASSERT_TRUE(layer_panel_row_rect(0, &row, &eye, &name));
            ASSERT_LT(row.top, lr.top) << "the first row still shows";
            const i32 scrolled_top = row.top;
            ASSERT_TRUE(layer_panel_row_rect(k.row, &row, &eye, &name));
            const Layer* target = shown_layers(c)[k.row];
            const bool was_visible = target->visible;
            ASSERT_NO_FATAL_FAILURE(click_at(centre(k.eye ? eye : name)));
            if (k.eye) EXPECT_NE(target->visible, was_visible) << "the eye did not switch the layer";
            else EXPECT_EQ(c->current_layer, target) << "the click did not make the layer current";
            if (k.lock) {
                const u32 locks = target->lock_bits;
                RECT b;
                GetWindowRect(layer_panel_lock_button(0), &b);
                ASSERT_NO_FATAL_FAILURE(click_at(centre(b)));
                EXPECT_NE(target->lock_bits, locks) << "the lock button did not lock the layer";
            }
            ASSERT_TRUE(layer_panel_row_rect(0, &row, &eye, &name));
            EXPECT_EQ(row.top, scrolled_top) << "the list jumped away from where it was scrolled";
            ASSERT_NO_FATAL_FAILURE(rest_away());
            ASSERT_NO_FATAL_FAILURE(expect_rows(c));
        }
    });
}

// The canvas made current when the one shown is closed shows its list
// where it stood, as it does after Ctrl+Tab.
TEST_F(ProgramLayerPanel, ClosingACanvasBringsTheOthersListBackWhereItStood)
{
    run([&] {
        Canvas* a = three_layers();
        ASSERT_NE(a, nullptr);
        for (int i = 0; i < 12; i++) command_run(id_of(L"Layer_NewNrm"));
        ASSERT_TRUE(program_settle());
        ASSERT_EQ(layer_panel_row_count(), 15u);
        HWND list = layer_panel_list();
        RECT lr;
        GetWindowRect(list, &lr);
        ASSERT_TRUE(pointer_to({(lr.left + lr.right) / 2, (lr.top + lr.bottom) / 2}, 80));
        for (int i = 0; i < 8; i++) ASSERT_TRUE(button("click 5"));
        ASSERT_TRUE(program_settle());
        RECT row, eye, name;
        ASSERT_TRUE(layer_panel_row_rect(0, &row, &eye, &name));
        ASSERT_LT(row.top, lr.top) << "the wheel did not scroll the list";
        const i32 scrolled_top = row.top;

        command_run(id_of(L"File_New"));
        ASSERT_TRUE(program_settle());
        ASSERT_NE(app_current_canvas, a);
        command_run(id_of(L"File_Close"));
        ASSERT_TRUE(program_settle());
        ASSERT_EQ(app_current_canvas, a) << "closing the new canvas did not make the first one current";
        ASSERT_EQ(layer_panel_row_count(), 15u);
        ASSERT_TRUE(layer_panel_row_rect(0, &row, &eye, &name));
        EXPECT_EQ(row.top, scrolled_top) << "the list did not come back to where it stood";
        ASSERT_NO_FATAL_FAILURE(rest_away());
        ASSERT_NO_FATAL_FAILURE(expect_rows(a));
    });
}

// The rows grow with the UI scale as their parts do: at 100 % a row is
// 36 pixels, its name line and attribute line each half of it; at 150 %
// and 250 % the larger text of both lines needs the larger row, or the
// attribute line runs over the name.
TEST_F(ProgramLayerPanel, RowsFollowTheUiScale)
{
    constexpr u32 k_scale_100 = 0x201CA, k_scale_150 = 0x201CC, k_scale_250 = 0x201CE;
    run([&] {
        Canvas* c = three_layers();
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(win_ui_context(layer_panel_list())->dpi, 96) << "the fixture wants a screen at 100 %";
        // The main window keeps its size over the scale changes; the later
        // tests of this program want it back all the same.
        RECT main_was;
        GetWindowRect(app_main_window, &main_was);
        struct Case {
            u32 command;
            i32 dpi;
        };
        for (const Case k : {Case{k_scale_150, 144}, Case{k_scale_250, 240}, Case{k_scale_100, 96}}) {
            SCOPED_TRACE(k.dpi);
            command_invoke(k.command, nullptr);
            program_pump(200);
            ASSERT_TRUE(program_settle());
            const UiContext* ui = win_ui_context(layer_panel_list());
            ASSERT_EQ(ui->dpi, k.dpi);
            const i32 want = 36 * ui->scale / 256;
            for (u32 i = 0; i < layer_panel_row_count(); i++) {
                RECT row, eye, name;
                ASSERT_TRUE(layer_panel_row_rect(i, &row, &eye, &name));
                EXPECT_EQ(row.bottom - row.top, want) << "row " << i << " kept the height of another scale";
                // The eye is as wide as it is at this scale, and no taller
                // than its row.
                EXPECT_GE(row.bottom - row.top, eye.right - eye.left) << "row " << i;
            }
            // At 250 % the navigator and the layer properties above the list
            // are taller than the window: the wheel over the panel scrolls
            // the column to its end, where the list shows.
            RECT pr, mc;
            GetWindowRect(layer_panel_window(), &pr);
            GetClientRect(app_main_window, &mc);
            MapWindowPoints(app_main_window, nullptr, (POINT*)&mc, 2);
            if (pr.bottom > mc.bottom) {
                ASSERT_TRUE(pointer_to({(pr.left + pr.right) / 2, std::max(pr.top, mc.top) + 10}, 60));
                ASSERT_TRUE(xdo_run("click --repeat 40 --delay 10 5"));
                ASSERT_TRUE(program_settle());
            }
            ASSERT_NO_FATAL_FAILURE(rest_away());
            u32 compared = 0;
            ASSERT_NO_FATAL_FAILURE(expect_rows(c, &compared));
            EXPECT_GT(compared, 0u) << "no row on the screen to compare";
        }
        SetWindowPos(app_main_window, nullptr, main_was.left, main_was.top, main_was.right - main_was.left,
                     main_was.bottom - main_was.top, SWP_NOZORDER | SWP_NOACTIVATE);
        ASSERT_TRUE(program_settle());
    });
}

// While a layer is shown alone, a plain press on another row's eye ends
// showing alone, as the eye of a layer the user sees hidden; it does not
// switch that layer's own visibility behind the show-alone state.
TEST_F(ProgramLayerPanel, APlainEyePressEndsShowingAlone)
{
    run([&] {
        Canvas* c = three_layers();
        ASSERT_NE(c, nullptr);
        Layer* top = c->layers.first;
        Layer* painted = c->layers.last;
        RECT row, top_eye, painted_eye, name;
        ASSERT_TRUE(layer_panel_row_rect(0, &row, &top_eye, &name));
        ASSERT_TRUE(layer_panel_row_rect(2, &row, &painted_eye, &name));
        // A first plain click on the current row's name, as the user's
        // first press in the panel, before Alt is held.
        RECT top_name;
        ASSERT_TRUE(layer_panel_row_rect(0, &row, &top_eye, &top_name));
        ASSERT_NO_FATAL_FAILURE(click_at(centre(top_name)));
        ASSERT_EQ(c->current_layer, top);
        ASSERT_TRUE(pointer_to(centre(top_eye), 80));
        ASSERT_TRUE(button("keydown alt"));
        ASSERT_TRUE(button("click 1"));
        ASSERT_TRUE(button("keyup alt"));
        ASSERT_TRUE(program_settle());
        ASSERT_EQ(c->solo_layer_id, top->id) << "Alt on the eye did not show the layer alone";
        ASSERT_NO_FATAL_FAILURE(click_at(centre(painted_eye)));
        EXPECT_EQ(c->solo_layer_id, 0u) << "the press on another eye left the layer shown alone";
        EXPECT_TRUE(painted->visible) << "the press switched the hidden layer's own visibility";
        for (Layer* l : layers_of(c)) EXPECT_TRUE(l->visible);
        ASSERT_NO_FATAL_FAILURE(rest_away());
        ASSERT_NO_FATAL_FAILURE(expect_rows(c));
    });
}

// Selected rows dragged past the last row go to the end of the stack, in
// their order, even when the last row is one of them.
TEST_F(ProgramLayerPanel, TheSelectionDraggedPastTheLastRowGoesToTheEnd)
{
    run([&] {
        Canvas* c = three_layers();
        ASSERT_NE(c, nullptr);
        const std::vector<Layer*> ls = layers_of(c);
        ASSERT_EQ(ls.size(), 3u);
        RECT top_row, bottom_row, eye, name, bottom_name;
        ASSERT_TRUE(layer_panel_row_rect(0, &top_row, &eye, &name));
        ASSERT_TRUE(layer_panel_row_rect(2, &bottom_row, &eye, &bottom_name));
        ASSERT_NO_FATAL_FAILURE(click_at(centre(name)));
        ASSERT_TRUE(pointer_to(centre(bottom_name), 80));
        ASSERT_TRUE(button("keydown ctrl"));
        ASSERT_TRUE(button("click 1"));
        ASSERT_TRUE(button("keyup ctrl"));
        ASSERT_TRUE(program_settle());
        ASSERT_TRUE(ls[0]->selected && ls[2]->selected && c->selected_count == 2) << "Ctrl did not add the bottom row";
        RECT list;
        GetWindowRect(layer_panel_list(), &list);
        ASSERT_GT(list.bottom - bottom_row.bottom, 40) << "no room below the last row";
        const POINT from = centre(name), to = {from.x, bottom_row.bottom + 30};
        ASSERT_TRUE(pointer_to(from, 80));
        ASSERT_TRUE(button("mousedown 1"));
        for (i32 y = from.y + 6; y < to.y; y += 6) ASSERT_TRUE(pointer_to({from.x, y}, 30));
        ASSERT_TRUE(pointer_to(to, 80));
        ASSERT_TRUE(button("mouseup 1"));
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(layers_of(c), (std::vector<Layer*>{ls[1], ls[0], ls[2]}))
            << "the selection did not go to the end of the stack";
        ASSERT_NO_FATAL_FAILURE(rest_away());
        ASSERT_NO_FATAL_FAILURE(expect_rows(c));
    });
}

// The layer panel's buttons in the docked column at the width a first
// start gives it: each has room for its caption, lies inside the panel and
// covers no other button, and a real click on "Merge" (cut to "erg" before)
// merges the current layer down.
TEST_F(ProgramLayerPanel, TheButtonsShowTheirCaptionsWholeAtTheFirstStartWidth)
{
    run([&] {
        Canvas* c = three_layers();
        ASSERT_NE(c, nullptr);
        HWND panel = layer_panel_window();
        UiContext* ui = win_ui_context(panel);
        ASSERT_NE(ui, nullptr);
        RECT pr;
        GetClientRect(panel, &pr);
        MapWindowPoints(panel, nullptr, (POINT*)&pr, 2);
        Surface* strip = surface_scratch_horizontal();
        ASSERT_NE(strip, nullptr);
        surface_select_font(strip, ui->fonts[4]);
        std::vector<RECT> seen;
        for (u32 i = 0; i < LAYER_BUTTON_COUNT; i++) {
            HWND b = layer_panel_button(i);
            ASSERT_NE(b, nullptr) << i;
            wchar_t text[32] = L"";
            GetWindowTextW(b, text, 32);
            SCOPED_TRACE(narrow(text));
            Rect t{0, 0, 0, 0};
            surface_measure_text(strip, text, DT_SINGLELINE | DT_CALCRECT, &t);
            RECT r, cr;
            GetWindowRect(b, &r);
            GetClientRect(b, &cr);
            EXPECT_TRUE(IsWindowVisible(b));
            // A face draws its text between margins of two spacing units.
            EXPECT_GE(cr.right, (t.right - t.left) + 4 * ui->spacing_unit) << "the button cuts its caption";
            EXPECT_TRUE(r.left >= pr.left && r.right <= pr.right) << "the panel's edge cuts the button";
            for (const RECT& o : seen) {
                RECT both{};
                EXPECT_FALSE(IntersectRect(&both, &o, &r)) << "two buttons stand on each other";
            }
            seen.push_back(r);
        }
        const size_t layers = layers_of(c).size();
        RECT m;
        GetWindowRect(layer_panel_button(LAYER_BUTTON_MERGE), &m);
        ASSERT_TRUE(xdo_pointer({(m.left + m.right) / 2, (m.top + m.bottom) / 2}, "click 1"));
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(layers_of(c).size(), layers - 1) << "Merge did not merge the layer down";
    });
}
