// The brush page's texture selector in the program as a user meets it: with
// two brush textures in the user's material folder, a real click on the
// selector drops down the asset popup under it, whose grid shows each
// texture's thumbnail and name; a real click on the second texture's cell
// makes it the tool's texture, bound for the strokes. Esc, and a click on the
// selector again, close the popup with nothing chosen.
#include "app/tests/bmp_image.h"
#include "app/tests/program_run.h"
#include "app/tests/program_assetpopup.h"
#include "app/tests/program_tools.h"

#include "app/matlists.h"
#include "brush/asset.h"
#include "brush/engine.h"
#include "brush/stroke.h"
#include "brush/toolrec.h"
#include "toolkit/listctl.h"
#include "toolkit/tests/screen_shot.h"
#include "toolkit/tests/xdo.h"
#include "tools/toolcurrent.h"
#include "tools/tooltypes.h"
#include "ui/assetpopup.h"
#include "ui/brushpage.h"
#include "ui/toolparam.h"

#include <shlobj.h>

#include <cstdio>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

namespace {

// ---- the popup, found and driven from a timer inside its own loop ----

// What the timer saw and did.
enum PopupStep { STEP_CLICK_CELL, STEP_ESCAPE, STEP_CLICK_OWNER, STEP_KEYS, STEP_GROUP_ESCAPE, STEP_RECALL_ESCAPE };
struct PopupScript {
    PopupStep step;
    const wchar_t* cell;
    const char* keys; // STEP_KEYS: xdotool's key names
    bool seen, done;
    RECT popup, owner, cell_rect;
    size_t thumb_colours; // distinct colours inside the cell's upper half
    ScreenShot cell_shot; // the clicked cell as the screen showed it
    DWORD first_seen;     // tick count when the popup was first seen
    // The buttons as the popup showed them: -1 absent, 0 disabled, 1 enabled.
    i32 reserve, recall, add, remove, config;
};
PopupScript g_script;

// A real click on the middle of r and what the script does after it; Esc
// alone where r is empty (nothing to click), so that the popup still closes.
void click_middle(const RECT& r, const char* then = "")
{
    if (IsRectEmpty(&r)) {
        xdo_run("key Escape", false);
        return;
    }
    char args[96];
    snprintf(args, sizeof args, "mousemove %ld %ld click 1%s", (r.left + r.right) / 2, (r.top + r.bottom) / 2, then);
    xdo_run(args, false);
}

// The colours on the screen in the upper part of cell r. The thumbnail is
// the picture's grey noise, many greys, where a cell with only its name has
// two or three colours.
size_t thumb_colours(const RECT& r)
{
    const ScreenShot s = screen_shot(RECT{r.left, r.top, r.right, r.top + (r.bottom - r.top) * 2 / 3});
    return std::set<u32>(s.pixels.begin(), s.pixels.end()).size();
}

void CALLBACK popup_timer(HWND, UINT, UINT_PTR id, DWORD)
{
    const PopupFound f = popup_shown();
    if (!f.popup || g_script.done) return;
    if (!g_script.first_seen) g_script.first_seen = GetTickCount();
    if (g_script.step == STEP_CLICK_CELL) {
        // The cells paint their thumbnails once the popup is shown (each
        // read from its file at its first paint): the cell is looked at
        // again on later ticks until it shows the picture, for up to 3 s.
        const RECT r = cell_of(f.grid, g_script.cell);
        if (!IsRectEmpty(&r) && GetTickCount() - g_script.first_seen < 3000) {
            if (thumb_colours(r) <= 20) return;
        }
    }
    KillTimer(nullptr, id);
    g_script.seen = g_script.done = true;
    GetWindowRect(f.popup, &g_script.popup);
    auto state = [&](i32 id) {
        HWND b = GetDlgItem(f.popup, id);
        return b && IsWindowVisible(b) ? (IsWindowEnabled(b) ? 1 : 0) : -1;
    };
    g_script.reserve = state(ASSET_TEXT_RESERVE);
    g_script.recall = state(ASSET_TEXT_RECALL);
    g_script.add = state(ASSET_TEXT_ADD);
    g_script.remove = state(ASSET_TEXT_DELETE);
    g_script.config = state(ASSET_TEXT_CONFIG);
    char args[96];
    if (g_script.step == STEP_ESCAPE) {
        xdo_run("key Escape", false);
        return;
    }
    if (g_script.step == STEP_GROUP_ESCAPE) {
        // A click on the group's row shows its assets; Esc closes.
        HWND groups = GetDlgItem(f.popup, ASSET_POPUP_ID_GROUPS);
        g_script.cell_rect = groups ? cell_of(groups, g_script.cell) : RECT{};
        click_middle(g_script.cell_rect, " sleep 0.4 key Escape");
        return;
    }
    if (g_script.step == STEP_RECALL_ESCAPE) {
        RECT r{};
        if (HWND b = GetDlgItem(f.popup, ASSET_TEXT_RECALL)) GetWindowRect(b, &r);
        g_script.cell_rect = r;
        click_middle(r, " sleep 0.4 key Escape");
        return;
    }
    if (g_script.step == STEP_KEYS) {
        snprintf(args, sizeof args, "key %s", g_script.keys);
        xdo_run(args, false);
        return;
    }
    if (g_script.step == STEP_CLICK_OWNER) {
        const RECT& o = g_script.owner;
        snprintf(args, sizeof args, "mousemove %ld %ld click 1", (o.left + o.right) / 2, (o.top + o.bottom) / 2);
        xdo_run(args, false);
        return;
    }
    g_script.cell_rect = cell_of(f.grid, g_script.cell);
    const RECT& r = g_script.cell_rect;
    if (!IsRectEmpty(&r)) {
        g_script.thumb_colours = thumb_colours(r);
        g_script.cell_shot = screen_shot(r);
    }
    click_middle(r);
}

// Opens the selector with a real click; the script runs once the
// popup is on the screen. Returns after the popup closed.
void open_popup(i32 selector, PopupStep step, const wchar_t* cell = nullptr, const char* keys = nullptr)
{
    HWND sel = tool_param_control(selector);
    ASSERT_NE(sel, nullptr);
    g_script = {};
    g_script.step = step;
    g_script.cell = cell;
    g_script.keys = keys;
    GetWindowRect(sel, &g_script.owner);
    const UINT_PTR timer = SetTimer(nullptr, 0, 100, popup_timer);
    click_page_control(selector);
    program_pump_until([] { return g_script.done && !popup_shown().popup; }, 5000);
    program_pump(200);
    if (!g_script.done) KillTimer(nullptr, timer);
    ASSERT_TRUE(g_script.seen) << "the click on selector " << std::hex << selector << " opened no popup";
    EXPECT_EQ(popup_shown().popup, nullptr) << "the popup is still open";
}

// Whether the shot shows the side x side window of the grey noise picture
// (size x size, seed) whose corner is (x0, y0), pixel for pixel, anywhere.
bool shows_noise_window(const ScreenShot& shot, i32 size, u32 seed, i32 x0, i32 y0, i32 side)
{
    std::vector<u8> px((size_t)size * size);
    for (u8& p : px) p = (u8)lcg(&seed);
    auto want = [&](i32 x, i32 y) { return px[(size_t)(y0 + y) * size + x0 + x] * 0x010101u; };
    for (i32 oy = 0; oy + side <= shot.height; oy++)
        for (i32 ox = 0; ox + side <= shot.width; ox++) {
            bool same = true;
            for (i32 y = 0; y < side && same; y++)
                for (i32 x = 0; x < side && same; x++) same = shot.at(ox + x, oy + y) == want(x, y);
            if (same) return true;
        }
    return false;
}

class ProgramAssetPopup : public ProgramRun {};

} // namespace

TEST_F(ProgramAssetPopup, TextureSelectorChoosesATextureByItsCell)
{
    ASSERT_TRUE(noise_folder(data.path() + L"\\settings\\brushtex", {L"Canvas", L"Paper"}, 128, 31));
    run([&] {
        choose(TOOL_PENCIL);
        ToolRecord* t = tool_current();
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(on_screen(BRUSH_ID_TEX_SEL)) << "the texture selector is not on the screen";
        const AssetItem* paper = asset_find_by_name(brushtex_list, ASSET_KIND_BRUSH_TEXTURE, L"Paper");
        ASSERT_NE(paper, nullptr) << "the texture file was not listed";
        const u32 texcat = t->brush.texcat, texture_id = t->brush.texture_id;
        ASSERT_NE(texture_id, paper->id) << "the Pencil starts with that texture already";

        // Esc closes the popup; nothing changes.
        open_popup(BRUSH_ID_TEX_SEL, STEP_ESCAPE);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(t->brush.texcat, texcat);
        EXPECT_EQ(t->brush.texture_id, texture_id);

        // A click on the selector while the popup is open only closes it.
        open_popup(BRUSH_ID_TEX_SEL, STEP_CLICK_OWNER);
        ASSERT_FALSE(HasFatalFailure());
        program_pump(300);
        EXPECT_EQ(popup_shown().popup, nullptr) << "the click on the selector opened the popup again";
        EXPECT_EQ(t->brush.texture_id, texture_id);

        // The popup drops down under the selector, and a click on the
        // second texture's cell chooses it.
        open_popup(BRUSH_ID_TEX_SEL, STEP_CLICK_CELL, L"Paper");
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_FALSE(IsRectEmpty(&g_script.cell_rect)) << "no cell of the grid shows \"Paper\"";
        // Under the selector, or above it where the screen has no room
        // below; the grid's column starts at the selector's left.
        const RECT& pr = g_script.popup;
        const RECT& o = g_script.owner;
        const bool below = pr.top >= o.bottom - 1, above = pr.bottom <= o.top + 1;
        const bool room_below = o.bottom + (pr.bottom - pr.top) <= GetSystemMetrics(SM_CYSCREEN);
        EXPECT_TRUE(room_below ? below : above) << "popup " << pr.top << ".." << pr.bottom << ", selector " << o.top
                                                << ".." << o.bottom;
        EXPECT_LE(pr.left, o.left);
        EXPECT_GT(pr.right, o.left);
        EXPECT_GT(g_script.thumb_colours, 20u) << "the cell shows no thumbnail of the texture";
        // The thumbnail service made it: the centre of the 128 x 128 texture
        // at full scale in the cell's 64 x 64 box.
        EXPECT_TRUE(shows_noise_window(g_script.cell_shot, 128, 32, 32, 32, 64))
            << "the cell does not show the centre of \"Paper\"";
        EXPECT_EQ(g_script.recall, -1) << "textures have no Recall toggle";
        EXPECT_EQ(g_script.reserve, -1);
        EXPECT_EQ(g_script.add, 0);
        EXPECT_EQ(g_script.config, 1) << "Config opens the Asset Manager";
        EXPECT_EQ(t->brush.texcat, 2u);
        EXPECT_EQ(t->brush.texture_id, paper->id);
        EXPECT_STREQ(t->brush.texnam, L"Paper");
        ASSERT_TRUE(program_settle());
        const auto* rt = (const BrushToolRuntime*)t->runtime;
        ASSERT_NE(rt, nullptr);
        EXPECT_EQ(rt->texture_category, 2u) << "the chosen texture was not bound for the strokes";
        EXPECT_EQ(rt->texture_id, paper->id);

        // The keys: Left moves the hot cell from the current asset's
        // (Paper) to the one before it (Canvas), Enter chooses it.
        const AssetItem* canvas = asset_find_by_name(brushtex_list, ASSET_KIND_BRUSH_TEXTURE, L"Canvas");
        ASSERT_NE(canvas, nullptr);
        open_popup(BRUSH_ID_TEX_SEL, STEP_KEYS, nullptr, "Left Return");
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(t->brush.texture_id, canvas->id);
        EXPECT_STREQ(t->brush.texnam, L"Canvas");
        // Enter with no hot cell (the pointer away from the grid, no key
        // moved one) closes without a choice.
        open_popup(BRUSH_ID_TEX_SEL, STEP_KEYS, nullptr, "Return");
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(t->brush.texture_id, canvas->id);

        // With a second group the group list shows: a click on a group
        // shows it, and the group shown last is the tool's even when Esc
        // closes the popup.
        const i32 at = asset_group_create(brushtex_list, 0, L"Grain");
        ASSERT_GE(at, 0);
        AssetGroup* grain = brushtex_list->order[at];
        AssetItem* moved = asset_find_by_id(brushtex_list, paper->id);
        asset_item_unlink(moved);
        asset_group_append_item(grain, moved);
        ASSERT_NE(t->brush.texgid, grain->id);
        open_popup(BRUSH_ID_TEX_SEL, STEP_GROUP_ESCAPE, L"Grain");
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_FALSE(IsRectEmpty(&g_script.cell_rect)) << "no row of the group list shows \"Grain\"";
        EXPECT_EQ(t->brush.texgid, grain->id) << "the group shown last was not kept";
        EXPECT_EQ(t->brush.texture_id, canvas->id) << "Esc chose something";
        // The popup opens on the group of the current texture (Canvas's,
        // not the one shown last), and a click in it chooses there.
        open_popup(BRUSH_ID_TEX_SEL, STEP_CLICK_CELL, L"Canvas");
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_FALSE(IsRectEmpty(&g_script.cell_rect)) << "the popup did not open on the current texture's group";
        EXPECT_EQ(t->brush.texture_id, canvas->id);
        EXPECT_EQ(t->brush.texgid, 0u) << "the unorganized group was shown last";
    });
    for (const Box& b : boxes) EXPECT_EQ(b.text.find(L"Cannot load"), std::wstring::npos) << boxes_shown();
    boxes.clear();
}

// The form selector the same way: a blot map chosen by its cell becomes the
// tool's form and is bound as a blot map.
TEST_F(ProgramAssetPopup, FormSelectorChoosesABlotMapByItsCell)
{
    ASSERT_TRUE(noise_folder(data.path() + L"\\settings\\brushfom\\blotmap", {L"Grit", L"Sand"}, 128, 41));
    run([&] {
        choose(TOOL_PENCIL);
        ToolRecord* t = tool_current();
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(on_screen(BRUSH_ID_FOM_SEL)) << "the form selector is not on the screen";
        const AssetItem* sand = asset_find_by_name(brushform_list, ASSET_KIND_BLOT, L"Sand");
        ASSERT_NE(sand, nullptr);
        open_popup(BRUSH_ID_FOM_SEL, STEP_CLICK_CELL, L"Sand");
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_GT(g_script.thumb_colours, 20u) << "the cell shows no thumbnail of the blot map";
        EXPECT_EQ(t->brush.fomcat, (u32)ASSET_KIND_BLOT);
        EXPECT_EQ(t->brush.form_id, sand->id);
        EXPECT_STREQ(t->brush.fomnam, L"Sand");
        ASSERT_TRUE(program_settle());
        const auto* rt = (const BrushToolRuntime*)t->runtime;
        ASSERT_NE(rt, nullptr);
        EXPECT_EQ(rt->form_category, (u32)FORM_BLOT) << "the chosen form was not bound for the strokes";
        EXPECT_EQ(rt->form_id, sand->id);

        // The form popup's buttons: the Recall toggle, Delete and Config
        // work; Reserve (the shape parameter writer) does not exist yet and
        // stays disabled, Add too with no canvas view open. The toggle's
        // state is the tool's once the popup closes, by Esc too.
        const u8 recall = t->brush.scatrecallf;
        open_popup(BRUSH_ID_FOM_SEL, STEP_RECALL_ESCAPE);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(g_script.recall, 1);
        EXPECT_EQ(g_script.remove, 1) << "Delete with a current form";
        EXPECT_EQ(g_script.reserve, 0);
        EXPECT_EQ(g_script.add, 0);
        EXPECT_EQ(g_script.config, 1) << "Config opens the Asset Manager";
        EXPECT_EQ(t->brush.scatrecallf, recall ? 0 : 1) << "the Recall toggle's click was not kept";
        EXPECT_EQ(t->brush.form_id, sand->id) << "Esc chose something";
    });
    for (const Box& b : boxes) EXPECT_EQ(b.text.find(L"Cannot load"), std::wstring::npos) << boxes_shown();
    boxes.clear();
}
