// The Create New asset dialog and the Asset Manager in the program as a user
// meets them, with the real pointer and keyboard: the brush texture popup's
// Add button opens Create New over the open canvas, whose name edit refuses
// a character no file name may hold; Create writes the texture's file. The
// Asset Manager, opened from the Other menu, shows it among the brush
// textures; Rename moves its file (a name another texture has is refused
// with a message), Delete removes it after the question. The popup's Config
// button opens the manager at the popup's kind.
#include "app/tests/bmp_image.h"
#include "app/tests/program_run.h"
#include "app/tests/program_tools.h"
#include "app/tests/png_image.h"
#include "fileio/material.h"

#include "app/assetman.h"
#include "app/matlists.h"
#include "brush/asset.h"
#include "toolkit/listctl.h"
#include "toolkit/tests/screen_shot.h"
#include "toolkit/tests/xdo.h"
#include "tools/toolbox.h"
#include "tools/tooledit.h"
#include "tools/toolfiles.h"
#include "tools/toolcurrent.h"
#include "tools/toolrecord.h"
#include "brush/toolrec.h"
#include "tools/tooltypes.h"
#include "ui/assetpopup.h"
#include "ui/brushpage.h"
#include "ui/spadpanel.h"
#include "ui/swatchgrid.h"
#include "ui/toolparam.h"

#include <shlobj.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

namespace {

// A visible window of this thread whose title starts with the text.
HWND window_titled(const wchar_t* prefix)
{
    // The enumeration callback captures nothing, so the prefix goes in and the result comes out
    // through this struct, passed as the LPARAM. With no match found stays null, which the scripts
    // use as "not open yet" or "already closed".
    struct Find {
        const wchar_t* prefix;
        HWND found;
    } f{prefix, nullptr};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND w, LPARAM lp) -> BOOL {
            // Only the first 159 characters of a title are read, which is plenty for the prefixes
            // used here. A prefix match lets "Create New" find "Create New - Brush Textures" as
            // well.
            auto* f = (Find*)lp;
            wchar_t t[160] = L"";
            GetWindowTextW(w, t, 160);
            if (IsWindowVisible(w) && wcsncmp(t, f->prefix, wcslen(f->prefix)) == 0) {
                f->found = w;
                // Returning FALSE ends the enumeration, so the first match is the one returned.
                return FALSE;
            }
            return TRUE;
        },
        (LPARAM)&f);
    return f.found;
}

HWND popup_shown()
{
    HWND found = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND w, LPARAM lp) -> BOOL {
            // The popup is recognised by its grid child and not by a title. The main window is
            // left out explicitly, so a control with the same id there could not be mistaken for
            // the popup.
            if (w != app_main_window && IsWindowVisible(w) && GetDlgItem(w, ASSET_POPUP_ID_GRID)) {
                *(HWND*)lp = w;
                return FALSE;
            }
            return TRUE;
        },
        (LPARAM)&found);
    return found;
}

std::wstring text_of(HWND w)
{
    // The buffer starts empty, so a window that is already gone reads as an empty string; texts
    // longer than 511 characters are cut.
    wchar_t t[512] = L"";
    GetWindowTextW(w, t, 512);
    return t;
}

// The rows of a list box as it shows them.
std::vector<std::wstring> rows_of(HWND lb)
{
    std::vector<std::wstring> out;
    // The count is 0 for a null window and LB_ERR (-1) for a window that is no list box; the loop
    // then does not run and the result is empty.
    const int n = (int)SendMessageW(lb, LB_GETCOUNT, 0, 0);
    for (int i = 0; i < n; i++) {
        wchar_t t[300] = L"";
        // LB_GETTEXT takes no buffer size, so the length is asked first. A row of 300 characters
        // or more is added as an empty string, which keeps the indices of the result equal to the
        // list's row numbers.
        if (SendMessageW(lb, LB_GETTEXTLEN, i, 0) < 300) SendMessageW(lb, LB_GETTEXT, i, (LPARAM)t);
        out.push_back(t);
    }
    return out;
}

// The distinct colours the screen shows in the thumbnail box at the left
// of the list's row.
size_t row_colours(HWND lb, int row)
{
    RECT r{};
    // A row that does not exist yet counts as 0 colours, so a step waiting for a thumbnail simply
    // keeps waiting.
    if (SendMessageW(lb, LB_GETITEMRECT, row, (LPARAM)&r) == LB_ERR) return 0;
    // Passing 2 points converts both corners of the rectangle from the list's client coordinates
    // to screen coordinates in one call.
    MapWindowPoints(lb, nullptr, (POINT*)&r, 2);
    // The sample is 42 pixels wide, from 6 to 48 pixels right of the row's left edge, and leaves
    // out 6 pixels at the top and bottom, which keeps the row's border out of the colour count.
    const ScreenShot s = screen_shot(RECT{r.left + 6, r.top + 6, r.left + 48, r.bottom - 6});
    return std::set<u32>(s.pixels.begin(), s.pixels.end()).size();
}

bool has_row(HWND lb, const wchar_t* row)
{
    // The comparison is exact and minds the case. A closed list has no rows, so !has_row is also
    // true once its window is gone; a step that waits for a row to vanish may need a second
    // condition.
    for (const std::wstring& r : rows_of(lb))
        if (r == row) return true;
    return false;
}

// Real clicks, not waited for: the steps run from a timer inside the
// dialogs' own loops.
void click_rect(const RECT& r)
{
    char args[96];
    // The click goes to the middle of the rectangle. An empty RECT{} would click the screen's
    // corner at 0,0, which is why callers wait until they have a real rectangle.
    snprintf(args, sizeof args, "mousemove %ld %ld click 1", (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    xdo_run(args, false);
}
void click_window(HWND w)
{
    // With a null or destroyed window the rectangle stays zero, so a step's condition has to make
    // sure that the control exists before its action clicks it.
    RECT r{};
    GetWindowRect(w, &r);
    click_rect(r);
}
void click_row(HWND lb, const wchar_t* row)
{
    // The row is looked up again at the moment of the click, since rows move when groups or items
    // change. Without a match nothing is clicked, and the script then stalls at the following
    // step; with equal rows the first one is taken.
    const std::vector<std::wstring> rows = rows_of(lb);
    for (size_t i = 0; i < rows.size(); i++)
        if (rows[i] == row) {
            RECT r{};
            // The item rectangle tells where the row is drawn now, so the row has to be scrolled
            // into view for the click to land on it.
            SendMessageW(lb, LB_GETITEMRECT, i, (LPARAM)&r);
            MapWindowPoints(lb, nullptr, (POINT*)&r, 2);
            click_rect(r);
            return;
        }
}
void keys(const char* k)
{
    // A command may have at most 159 characters, as snprintf drops the rest. A drag with
    // three-digit coordinates takes 143, and the longest typed name, 87 characters after a prefix
    // of 24, takes 111.
    char args[160];
    snprintf(args, sizeof args, "%s", k);
    xdo_run(args, false);
}

// A script of steps, each run once its condition holds; a step's action
// starts input that its successor waits the effect of.
struct Step {
    // The ready function is asked again at every timer tick until it returns true, so it may store
    // a window handle it found or even click again; act then runs once. Both usually capture
    // locals of the test by reference, so a script has to end before those locals go out of scope.
    const char* what;
    std::function<bool()> ready;
    std::function<void()> act;
};
// The script lives in globals because a timer procedure gets no pointer to data of its own. g_at
// is the step being waited for, and equals the number of steps once the script has finished.
std::vector<Step> g_steps;
size_t g_at;
// The tick count at which the current step began to wait; it is set again after each action, so
// the 8 s limit holds per step and not for the script.
DWORD g_step_start;

// Once set, no further step runs until run_script starts another script; from then on the timer
// does nothing but close windows.
bool g_stalled;

bool ours_open()
{
    // Names the windows a script may leave open. The timer sends Esc while one of them is there,
    // and run_script does not return before they are gone or its time is up, so a new kind of
    // dialog in a script belongs in this list.
    return window_titled(L"Asset Manager") || window_titled(L"Create New") || window_titled(L"Rename") ||
           window_titled(L"New Group") || popup_shown();
}

// A step that waits more than 8 s stops the script: Esc then closes what
// it left open, from inside the dialogs' loops, so that the run goes on.
void CALLBACK script_timer(HWND, UINT, UINT_PTR, DWORD)
{
    static bool inside;
    static DWORD last_escape;
    // Actions can pump messages themselves, as the program_pump calls in some steps do, and the
    // timer would then enter here again. As g_at moves on only after act returns, the same action
    // would run a second time without this guard.
    if (inside) return;
    inside = true;
    if (!g_stalled && g_at < g_steps.size()) {
        // One tick runs at most one step, so the input started by an action has at least until the
        // next tick, about 150 ms, before its effect is looked for.
        if (g_steps[g_at].ready()) {
            fprintf(stderr, "step done: %s\n", g_steps[g_at].what);
            g_steps[g_at].act();
            g_at++;
            // The next step's waiting time starts after the action, so an action that itself takes
            // long does not use up its successor's 8 s.
            g_step_start = GetTickCount();
        } else if (GetTickCount() - g_step_start > 8000) {
            fprintf(stderr, "step stalled: %s\n", g_steps[g_at].what);
            g_stalled = true;
        }
    }
    // Esc is sent at most once a second, so that one window can close before the next Esc. A
    // Rename dialog over the manager thus takes two rounds: the first closes the dialog, the
    // second the manager.
    if (g_stalled && ours_open() && GetTickCount() - last_escape > 1000) {
        last_escape = GetTickCount();
        xdo_run("key Escape", false);
    }
    inside = false;
}

// Runs the script to its end (or until a step waits 8 s); true when every
// step ran.
bool run_script(std::vector<Step> steps, const std::function<void()>& start)
{
    // The former script is replaced here. Its functions may refer to locals that no longer exist,
    // but they are not called again, because its timer was stopped before its run returned.
    g_steps = std::move(steps);
    g_at = 0;
    g_stalled = false;
    g_step_start = GetTickCount();
    // The timer has to run before start is called: start may open a dialog that does not return
    // until it is closed, and the steps that close it come from this timer.
    const UINT_PTR timer = SetTimer(nullptr, 0, 150, script_timer);
    start();
    // Waits for the end of the script or a stall, and in both cases until the script's windows are
    // closed, so the following script begins from the bare main window. The whole wait is limited
    // to 60 s.
    program_pump_until([] { return (g_at >= g_steps.size() || g_stalled) && !ours_open(); }, 60000);
    KillTimer(nullptr, timer);
    // A stalled script leaves g_at at the step that never became ready, which makes the result
    // false and gives failed_step its name.
    return g_at >= g_steps.size();
}

// Meant for the failure message right after run_script; the next script overwrites the position.
std::string failed_step() { return g_at < g_steps.size() ? g_steps[g_at].what : "none"; }

// True for a folder as well as for a file. Windows matches the name without regard to case.
bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

class ProgramAssetManager : public ProgramRun {};

// Create New's preview as the screen shows it.
ScreenShot preview_shot(HWND dialog)
{
    RECT r{};
    // The id is the low 16 bits: 133066 - 2 * 65536 = 1994. The client rectangle leaves out the
    // control's frame, so pixel 0,0 of the shot is the first pixel of the picture itself.
    GetClientRect(GetDlgItem(dialog, 133066 & 0xFFFF), &r);
    MapWindowPoints(GetDlgItem(dialog, 133066 & 0xFFFF), nullptr, (POINT*)&r, 2);
    return screen_shot(r);
}

} // namespace

TEST_F(ProgramAssetManager, CreateNewThenRenameAndDeleteInTheManager)
{
    const std::wstring folder = data.path() + L"\\settings\\brushtex";
    // Dust has to be on disk before the program runs: it is the texture whose thumbnail, name
    // clash and survival are checked later.
    ASSERT_TRUE(noise_folder(folder, {L"Dust"}, 64, 7));
    const std::wstring picture = solid_png(data, L"pic.png", 0xFF808080);
    // The answer given to question boxes during this test; without a Yes the deletion at the end
    // would not go through.
    question_answer = IDYES;
    run_on_file(picture, [&](Canvas*, ViewRecord*) {
        choose(TOOL_PENCIL);
        ASSERT_TRUE(on_screen(BRUSH_ID_TEX_SEL));
        // Filled by the conditions of the steps and read by later ones, so a handle is valid only
        // from the step that found the window until that window closes.
        HWND dialog = nullptr, manager = nullptr;
        std::wstring default_name, title;
        ScreenShot preview;
        size_t boxes_before = 0;
        const bool ran = run_script(
            {
                {"the popup shows with Add enabled",
                 [] {
                     // The popup can be visible before its buttons are ready, so the step waits
                     // for an enabled Add; a click on a disabled button would be lost and the
                     // script would stall one step later.
                     HWND p = popup_shown();
                     return p && IsWindowEnabled(GetDlgItem(p, ASSET_TEXT_ADD));
                 },
                 [] { click_window(GetDlgItem(popup_shown(), ASSET_TEXT_ADD)); }},
                {"Add opens Create New",
                 [&] { return (dialog = window_titled(L"Create New")) != nullptr; },
                 [&] {
                     // The preview, the title and the proposed name are copied now, because typing
                     // changes the name and Create destroys the dialog before the checks below
                     // run.
                     preview = preview_shot(dialog);
                     title = text_of(dialog);
                     default_name = text_of(GetDlgItem(dialog, 2009));
                     // Remembers how many boxes there were, so the message about the asterisk can
                     // be found at exactly this index afterwards.
                     boxes_before = boxes.size();
                     // The asterisk is refused with the message; the rest is typed.
                     keys("key End shift+Home type Gr*ain");
                 }},
                {"the name edit holds the typed name",
                 [&] { return text_of(GetDlgItem(dialog, 2009)) == L"Grain"; },
                 [&] { keys("key Return"); }},
                {"Create ends the dialog", [&] { return !window_titled(L"Create New"); }, [&] {}},
            },
            [] { click_page_control(BRUSH_ID_TEX_SEL); });
        ASSERT_TRUE(ran) << "stopped at: " << failed_step() << "; boxes: " << boxes_shown();
        EXPECT_EQ(title, L"Create New - Brush Textures");
        // The preview shows the canvas's grey at 1:1 and centred: the 400 x
        // 300 canvas is wider than the preview, whose whole width shows its
        // middle part, and lower, with the checkerboard above and below.
        ASSERT_GT(preview.width, 200);
        // More than 304 rows leave background to sample on both sides of the 300 canvas rows. With
        // 305, top is (305 - 300) / 2 = 2, so rows 2 to 301 show the canvas, and rows 1 and 302
        // still lie inside the shot.
        ASSERT_GT(preview.height, 304) << "the preview is 220 units high";
        const i32 top = (preview.height - 300) / 2;
        EXPECT_EQ(preview.at(preview.width / 2, preview.height / 2), 0x808080u);
        EXPECT_EQ(preview.at(1, preview.height / 2), 0x808080u);
        // The next checks sample the canvas's first and last row, top and top + 299; the two after
        // them sample the rows directly outside, which pins both the scale of 1:1 and the vertical
        // centring.
        EXPECT_EQ(preview.at(preview.width - 2, top), 0x808080u);
        EXPECT_EQ(preview.at(preview.width - 2, top + 299), 0x808080u);
        EXPECT_NE(preview.at(preview.width / 2, top - 1), 0x808080u);
        EXPECT_NE(preview.at(preview.width / 2, top + 300), 0x808080u);
        EXPECT_EQ(preview.at(0, 0), 0xFFFFFFu) << "the checkerboard's first cell";
        EXPECT_EQ(preview.at(4, 0), 0xF3F3F3u) << "its second";
        EXPECT_EQ(default_name, L"Texture1") << "the proposed name";
        ASSERT_GT(boxes.size(), boxes_before) << "the refused character showed no message";
        EXPECT_EQ(boxes[boxes_before].text,
                  L"Next characters are unable to use for a filename. \" * / : < > ? \\ | ^");
        // The folder is looked at only after the program has settled, as the dialog being closed
        // does not by itself mean that the file is written.
        ASSERT_TRUE(program_settle());
        EXPECT_TRUE(exists(folder + L"\\Grain.bmp")) << "Create wrote no texture file";
        ASSERT_NE(asset_find_by_name(brushtex_list, ASSET_KIND_BRUSH_TEXTURE, L"Grain"), nullptr);

        // The manager from the Other menu: its first item.
        HWND rename = nullptr;
        std::vector<std::wstring> kinds, items_seen;
        // Starts the count again, so that index 0 is the refusal of the clashing name and index 1
        // the question before deleting.
        boxes.clear();
        const bool ran2 = run_script(
            {
                {"the Asset Manager opens",
                 [&] { return (manager = window_titled(L"Asset Manager")) != nullptr; },
                 [&] {
                     // The rows are copied while the manager is open; after Done its lists are
                     // gone and would read as empty.
                     kinds = rows_of(GetDlgItem(manager, ASMAN_ID_KINDS));
                     click_row(GetDlgItem(manager, ASMAN_ID_KINDS), L"Brush Textures");
                 }},
                {"the brush textures show the new one",
                 [&] { return has_row(GetDlgItem(manager, ASMAN_ID_ITEMS), L"Grain"); },
                 [&] { items_seen = rows_of(GetDlgItem(manager, ASMAN_ID_ITEMS)); }},
                // The noise picture's thumbnail: many greys in the row's
                // thumbnail box, where a name alone has two or three colours.
                {"Dust's row shows its picture",
                 [&] { return row_colours(GetDlgItem(manager, ASMAN_ID_ITEMS), 0) > 20; },
                 [&] { click_row(GetDlgItem(manager, ASMAN_ID_ITEMS), L"Grain"); }},
                {"Rename is enabled for the one selected item",
                 [&] { return IsWindowEnabled(GetDlgItem(manager, ASMAN_ID_RENAME)) != 0; },
                 [&] { click_window(GetDlgItem(manager, ASMAN_ID_RENAME)); }},
                {"Rename asks for the name",
                 [&] { return (rename = window_titled(L"Rename - Brush Textures")) != nullptr; },
                 [&] { keys("key End shift+Home type Sand"); }},
                {"the new name is typed", [&] { return text_of(GetDlgItem(rename, 2009)) == L"Sand"; },
                 [&] { keys("key Return"); }},
                {"the row shows the new name",
                 [&] { return has_row(GetDlgItem(manager, ASMAN_ID_ITEMS), L"Sand"); },
                 [&] { click_window(GetDlgItem(manager, ASMAN_ID_RENAME)); }},
                // The other texture's name is refused.
                {"Rename asks again",
                 [&] { return (rename = window_titled(L"Rename - Brush Textures")) != nullptr; },
                 [&] { keys("key End shift+Home type dust"); }},
                {"the clashing name is typed", [&] { return text_of(GetDlgItem(rename, 2009)) == L"dust"; },
                 [&] { keys("key Return"); }},
                {"the refusal is shown",
                 [&] { return !window_titled(L"Rename - Brush Textures") && !boxes.empty(); },
                 [&] { click_window(GetDlgItem(manager, ASMAN_ID_DELETE)); }},
                {"Delete removes the row after the question",
                 [&] { return !has_row(GetDlgItem(manager, ASMAN_ID_ITEMS), L"Sand") && boxes.size() >= 2; },
                 [&] { click_window(GetDlgItem(manager, ASMAN_ID_DONE)); }},
                {"Done closes the manager", [&] { return !window_titled(L"Asset Manager"); }, [] {}},
            },
            [] { xdo_run("key alt+o sleep 0.3 key Return", false); });
        ASSERT_TRUE(ran2) << "stopped at: " << failed_step() << "; boxes: " << boxes_shown();
        // The order matters beyond this test: the separator is row 6 and the tool box kinds start
        // at row 7, the row number the tool box test compares with.
        const std::vector<std::wstring> all_kinds = {L"Swatches",
                                                     L"Scratch Pads",
                                                     L"Layer Paper Textures",
                                                     L"Brush Forms",
                                                     L"Scattering Shapes",
                                                     L"Brush Textures",
                                                     L"--------",
                                                     L"Custom Tools for Normal Layer",
                                                     L"Custom Tools for Linework Layer",
                                                     L"Custom Tools for Shape Layer"};
        EXPECT_EQ(kinds, all_kinds);
        EXPECT_EQ(items_seen, (std::vector<std::wstring>{L"Dust", L"Grain"}));
        ASSERT_GE(boxes.size(), 2u) << boxes_shown();
        EXPECT_EQ(boxes[0].text, L"The asset of specified name is already existing.");
        EXPECT_EQ(boxes[1].text, L"Do you delete the selected items?");
        // The low four bits of a message box type hold its set of buttons; the mask drops the icon
        // and default button flags, so that just the Yes/No choice is compared.
        EXPECT_EQ((boxes[1].type & 0xF), (u32)MB_YESNO);
        // The files followed: renamed, the clash left both, then deleted.
        EXPECT_FALSE(exists(folder + L"\\Grain.bmp"));
        EXPECT_FALSE(exists(folder + L"\\Sand.bmp")) << "Delete left the file";
        EXPECT_TRUE(exists(folder + L"\\Dust.bmp")) << "the refused rename touched the other texture";
        // The list in memory is checked along with the folder, since a file could be gone while
        // its item stayed, or the other way round.
        EXPECT_EQ(asset_find_by_name(brushtex_list, ASSET_KIND_BRUSH_TEXTURE, L"Sand"), nullptr);
        EXPECT_NE(asset_find_by_name(brushtex_list, ASSET_KIND_BRUSH_TEXTURE, L"Dust"), nullptr);
    });
}

// A rename whose file move the system refuses (the file is held open without
// sharing) keeps the item, its file and its row as they were, with a message.
TEST_F(ProgramAssetManager, ARefusedRenameLosesNothing)
{
    const std::wstring folder = data.path() + L"\\settings\\brushtex";
    ASSERT_TRUE(noise_folder(folder, {L"Held"}, 64, 9));
    run([&] {
        // A share mode of 0 keeps others from opening, moving or deleting the file while the
        // handle is open. It is taken inside run and not before, because the program must be able
        // to read the texture when it starts.
        HANDLE held = CreateFileW((folder + L"\\Held.bmp").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        HWND manager = nullptr, rename = nullptr;
        std::vector<std::wstring> after;
        const bool ran = run_script(
            {
                {"the manager opens at the brush textures",
                 [&] {
                     // The handle is fetched again on each tick, since the window may not exist at
                     // the first ones. Waiting for the Held row as well makes sure that the item
                     // list is filled before it is clicked.
                     manager = window_titled(L"Asset Manager");
                     return manager && has_row(GetDlgItem(manager, ASMAN_ID_ITEMS), L"Held");
                 },
                 [&] { click_row(GetDlgItem(manager, ASMAN_ID_ITEMS), L"Held"); }},
                {"Rename is enabled", [&] { return IsWindowEnabled(GetDlgItem(manager, ASMAN_ID_RENAME)) != 0; },
                 [&] { click_window(GetDlgItem(manager, ASMAN_ID_RENAME)); }},
                {"Rename asks", [&] { return (rename = window_titled(L"Rename - ")) != nullptr; },
                 [&] { keys("key End shift+Home type Moved"); }},
                {"typed", [&] { return text_of(GetDlgItem(rename, 2009)) == L"Moved"; }, [&] { keys("key Return"); }},
                {"the error is shown", [&] { return !window_titled(L"Rename - ") && !boxes.empty(); },
                 [&] {
                     // The rows are taken after the error and before Done, so they show what the
                     // refused rename left in the list and not a list that was built anew.
                     after = rows_of(GetDlgItem(manager, ASMAN_ID_ITEMS));
                     click_window(GetDlgItem(manager, ASMAN_ID_DONE));
                 }},
                {"closed", [&] { return !window_titled(L"Asset Manager"); }, [] {}},
            },
            [] { asset_manager_open(app_main_window, MATLIST_TEXTURES); });
        // Closed before the first assertion: a failing ASSERT returns from this function and would
        // leave the file locked for the clean-up of the test's folder.
        CloseHandle(held);
        ASSERT_TRUE(ran) << "stopped at: " << failed_step() << "; boxes: " << boxes_shown();
        EXPECT_EQ(after, std::vector<std::wstring>{L"Held"});
        // Both names are checked: a half-done move could leave a copy under the new name even
        // though the old file is still there.
        EXPECT_TRUE(exists(folder + L"\\Held.bmp"));
        EXPECT_FALSE(exists(folder + L"\\Moved.bmp"));
        EXPECT_NE(asset_find_by_name(brushtex_list, ASSET_KIND_BRUSH_TEXTURE, L"Held"), nullptr);
    });
}

// Config on the texture popup opens the manager at the brush textures with
// the popup's group current; New Group there adds a group above it, and a
// texture dragged onto its row moves there.
TEST_F(ProgramAssetManager, ConfigOpensTheManagerAtThePopupsKind)
{
    const std::wstring folder = data.path() + L"\\settings\\brushtex";
    ASSERT_TRUE(noise_folder(folder, {L"Fibre"}, 64, 11));
    run([&] {
        choose(TOOL_PENCIL);
        ASSERT_TRUE(on_screen(BRUSH_ID_TEX_SEL));
        HWND manager = nullptr, name = nullptr;
        std::wstring kind_row;
        std::vector<std::wstring> groups;
        const bool ran = run_script(
            {
                {"the popup shows with Config enabled",
                 [] {
                     // The step waits for the enabled button and not just for the popup, as with
                     // Add in the first test.
                     HWND p = popup_shown();
                     return p && IsWindowEnabled(GetDlgItem(p, ASSET_TEXT_CONFIG));
                 },
                 [] { click_window(GetDlgItem(popup_shown(), ASSET_TEXT_CONFIG)); }},
                {"Config opens the manager",
                 [&] { return (manager = window_titled(L"Asset Manager")) != nullptr; },
                 [&] {
                     HWND k = GetDlgItem(manager, ASMAN_ID_KINDS);
                     // LB_GETCURSEL returns -1 without a selection; the check keeps that from
                     // being used as an index, and kind_row then stays empty and fails its
                     // comparison with a readable message.
                     const LRESULT at = SendMessageW(k, LB_GETCURSEL, 0, 0);
                     if (at >= 0) kind_row = rows_of(k)[(size_t)at];
                     click_window(GetDlgItem(manager, ASMAN_ID_NEW_GROUP));
                 }},
                {"New Group asks for the name", [&] { return (name = window_titled(L"New Group")) != nullptr; },
                 [&] { keys("key Return"); }},
                {"the group list shows the new group",
                 [&] { return has_row(GetDlgItem(manager, ASMAN_ID_GROUPS), L"Group2"); },
                 [&] {
                     // The new group is at row 0 now, but the item list still shows the
                     // unorganized group, which is why Fibre can be clicked there right away.
                     groups = rows_of(GetDlgItem(manager, ASMAN_ID_GROUPS));
                     click_row(GetDlgItem(manager, ASMAN_ID_ITEMS), L"Fibre");
                 }},
                // Fibre dragged from the items onto the new group's row.
                {"Fibre is selected",
                 [&] {
                     HWND lb = GetDlgItem(manager, ASMAN_ID_ITEMS);
                     // Both conditions are needed: the count rules out that other rows would be
                     // dragged along, and the row test makes sure that the one selected is the row
                     // the drag starts from.
                     return SendMessageW(lb, LB_GETSELCOUNT, 0, 0) == 1 && SendMessageW(lb, LB_GETSEL, 0, 0) > 0;
                 },
                 [&] {
                     HWND lb = GetDlgItem(manager, ASMAN_ID_ITEMS), gl = GetDlgItem(manager, ASMAN_ID_GROUPS);
                     // Both rectangles are of row 0: Fibre is the single item of its list, and the
                     // new group stands first in the group list. They are converted to screen
                     // coordinates because the two lists are different windows.
                     RECT from{}, to{};
                     SendMessageW(lb, LB_GETITEMRECT, 0, (LPARAM)&from);
                     MapWindowPoints(lb, nullptr, (POINT*)&from, 2);
                     SendMessageW(gl, LB_GETITEMRECT, 0, (LPARAM)&to);
                     MapWindowPoints(gl, nullptr, (POINT*)&to, 2);
                     // The path leads from the middle of one row to the middle of the other in
                     // three moves: 12 pixels down with the button held, then halfway, then the
                     // target. The small first move turns the press into a drag before the pointer
                     // leaves the item list.
                     const LONG fx = (from.left + from.right) / 2, fy = (from.top + from.bottom) / 2;
                     const LONG tx = (to.left + to.right) / 2, ty = (to.top + to.bottom) / 2;
                     char args[200];
                     snprintf(args, sizeof args,
                              // After the double-click time: the press
                              // would be the second of a double click.
                              "sleep 0.7 mousemove %ld %ld mousedown 1 sleep 0.1 mousemove %ld %ld sleep 0.1 "
                              "mousemove %ld %ld "
                              "sleep 0.1 mousemove %ld %ld sleep 0.2 mouseup 1",
                              fx, fy, fx, fy + 12, (fx + tx) / 2, (fy + ty) / 2, tx, ty);
                     keys(args);
                 }},
                {"the unorganized group no longer shows Fibre",
                 [&] { return !has_row(GetDlgItem(manager, ASMAN_ID_ITEMS), L"Fibre"); },
                 [&] { click_row(GetDlgItem(manager, ASMAN_ID_GROUPS), L"Group2"); }},
                {"Group2 shows Fibre", [&] { return has_row(GetDlgItem(manager, ASMAN_ID_ITEMS), L"Fibre"); },
                 [&] { click_window(GetDlgItem(manager, ASMAN_ID_DONE)); }},
                {"closed", [&] { return !window_titled(L"Asset Manager"); }, [] {}},
            },
            [] { click_page_control(BRUSH_ID_TEX_SEL); });
        ASSERT_TRUE(ran) << "stopped at: " << failed_step() << "; boxes: " << boxes_shown();
        EXPECT_EQ(kind_row, L"Brush Textures");
        // The proposal counts the groups there were plus one; it takes the
        // current group's place, which moves down.
        EXPECT_EQ(groups, (std::vector<std::wstring>{L"Group2", L"[ Unorganized ]"}));
        // Its group file is written at once, with the texture dragged there.
        const std::vector<u8> group_file = read_whole_file(folder + L"\\_1.nevagrp");
        // The file is searched as plain bytes, so this holds as long as the name is stored with
        // one byte per ASCII letter; the whole content is printed if it is not found.
        EXPECT_NE(std::string(group_file.begin(), group_file.end()).find("Fibre"), std::string::npos)
            << std::string(group_file.begin(), group_file.end());
        AssetItem* fibre = asset_find_by_name(brushtex_list, ASSET_KIND_BRUSH_TEXTURE, L"Fibre");
        ASSERT_NE(fibre, nullptr);
        // Asserted because the next line reads the group's name through this pointer.
        ASSERT_NE(fibre->group, nullptr);
        EXPECT_STREQ(fibre->group->name, L"Group2");
    });
}

namespace {

// The middle of the grid cell that shows the asset of that name, in screen
// pixels (empty when no cell shows it), found by hit tests over the grid.
RECT grid_cell_of(HWND grid, const wchar_t* name)
{
    RECT c;
    GetClientRect(grid, &c);
    // Starts as an inside-out rectangle, so that the first hit sets all four sides through min and
    // max. If right is still -1 after the scan, no point hit the asset.
    RECT found{c.right, c.bottom, -1, -1};
    // Testing every second pixel finds the sides to within a pixel or two, close enough for a
    // click in the middle. A cell over x 10 to 73 is hit at 10, 12 and so on to 72, which gives
    // left 10 and right 73.
    for (i32 y = 0; y < c.bottom; y += 2)
        for (i32 x = 0; x < c.right; x += 2) {
            ListItem* it = nullptr;
            // Gaps between the cells give a negative result or no item, and are skipped.
            if (listctl_hit_test(grid, x, y, &it) < 0 || !it) continue;
            // The cast relies on the items of this grid being AssetCell records, so the function
            // must not be used on another kind of list control.
            const AssetItem* a = ((AssetCell*)it)->asset;
            if (!a || !a->name || wcscmp(a->name, name) != 0) continue;
            found.left = std::min<LONG>(found.left, x), found.top = std::min<LONG>(found.top, y);
            found.right = std::max<LONG>(found.right, x + 1), found.bottom = std::max<LONG>(found.bottom, y + 1);
        }
    // The empty rectangle is returned before the conversion, since MapWindowPoints would move it
    // to the grid's place on the screen. Callers test it with IsRectEmpty before they click.
    if (found.right < 0) return RECT{};
    MapWindowPoints(grid, nullptr, (POINT*)&found, 2);
    return found;
}

} // namespace

// A brush shape keeps the tool's shape settings: chosen with Recall on, the
// settings in its file become the tool's; Reserve writes the tool's changed
// settings back into the file, whose image orders stay.
TEST_F(ProgramAssetManager, ReserveAndRecallKeepAShapesSettings)
{
    const std::wstring folder = data.path() + L"\\settings\\brushfom\\brshape";
    ASSERT_TRUE(noise_folder(folder, {L"Leaf"}, 64, 13));
    // Holds a [Parameters] section with three keys and nothing for the other entries of scat, so
    // the same file tests values that are read and defaults that are filled in.
    const std::string ini = "[Orders]\r\n1=0\r\n[Parameters]\r\nDensity=40\r\nSpacing=12\r\nAngle=-30\r\n";
    ASSERT_TRUE(write_whole_file(folder + L"\\Leaf.ini", std::vector<u8>(ini.begin(), ini.end())));
    run([&] {
        choose(TOOL_PENCIL);
        ToolRecord* t = tool_current();
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(on_screen(BRUSH_ID_FOM_SEL));
        // Recall has to be on before the shape is chosen, because the settings are taken over at
        // that moment.
        t->brush.scatrecallf = 1;
        // Noted while the popup is open for the first time, when no shape is current yet; choosing
        // Leaf is what enables Reserve.
        bool reserve_was_off = false;
        const bool chose = run_script(
            {
                {"the form popup shows Leaf",
                 [&] {
                     HWND p = popup_shown();
                     if (!p) return false;
                     const RECT cell = grid_cell_of(GetDlgItem(p, ASSET_POPUP_ID_GRID), L"Leaf");
                     if (IsRectEmpty(&cell)) return false;
                     // Read in the condition, just before it reports success, because the click
                     // that follows closes the popup and its buttons with it.
                     reserve_was_off = !IsWindowEnabled(GetDlgItem(p, ASSET_TEXT_RESERVE));
                     return true;
                 },
                 [] { click_rect(grid_cell_of(GetDlgItem(popup_shown(), ASSET_POPUP_ID_GRID), L"Leaf")); }},
                {"the popup closes", [] { return !popup_shown(); }, [] {}},
            },
            [] { click_page_control(BRUSH_ID_FOM_SEL); });
        ASSERT_TRUE(chose) << "stopped at: " << failed_step();
        EXPECT_TRUE(reserve_was_off) << "Reserve before a shape is current";
        ASSERT_EQ(t->brush.fomcat, (u32)ASSET_KIND_SHAPE);
        EXPECT_EQ(t->brush.scatden, 40u) << "Recall did not read the shape's density";
        EXPECT_EQ(t->brush.scatspc, 12u);
        // A negative angle in the file also shows that the value is read with its sign.
        EXPECT_EQ(t->brush.scat[0].scatang, -30);
        EXPECT_EQ(t->brush.scat[1].scatscl, 100u) << "a key the file lacks reads as its default";

        // Changed in the tool's record alone; the file keeps density 40 until Reserve is clicked.
        // The angle goes into the third entry of scat, which is written to [Parameters3], while
        // the first entry uses [Parameters] without a number.
        t->brush.scatden = 66;
        t->brush.scat[2].scatang = 45;
        const bool reserved = run_script(
            {
                {"Reserve is enabled for the current shape",
                 [] {
                     HWND p = popup_shown();
                     return p && IsWindowEnabled(GetDlgItem(p, ASSET_TEXT_RESERVE));
                 },
                 [] { click_window(GetDlgItem(popup_shown(), ASSET_TEXT_RESERVE)); }},
                {"the popup closes", [] { return !popup_shown(); }, [] {}},
            },
            [] { click_page_control(BRUSH_ID_FOM_SEL); });
        ASSERT_TRUE(reserved) << "stopped at: " << failed_step();
        ASSERT_TRUE(program_settle());
        const std::wstring path = folder + L"\\Leaf.ini";
        // The default of -1 makes a missing key fail the comparison, since it comes back as a
        // large unsigned number.
        EXPECT_EQ(GetPrivateProfileIntW(L"Parameters", L"Density", -1, path.c_str()), 66u);
        EXPECT_EQ((int)GetPrivateProfileIntW(L"Parameters3", L"Angle", -1, path.c_str()), 45);
        // The stored order is 0, so a default of 0 would hide a lost section; with -1 a lost
        // section and a kept one give different results.
        EXPECT_EQ(GetPrivateProfileIntW(L"Orders", L"1", -1, path.c_str()), 0u) << "the image orders were lost";
    });
    // No step here should bring up a box, so whatever was shown during the run is reported as a
    // failure with its text.
    for (const Box& b : boxes) ADD_FAILURE() << "box: " << narrow(b.text);
}

// Create New over a current texture: Replace shows the texture's name, read
// only, with Create & Select off; New gives the proposed name back. Replace
// asks before it overwrites, and so does New with the name of a texture
// that exists; both then write the canvas over the texture's file.
TEST_F(ProgramAssetManager, ReplaceAndAnExistingNameAskBeforeOverwriting)
{
    const std::wstring folder = data.path() + L"\\settings\\brushtex";
    ASSERT_TRUE(noise_folder(folder, {L"Dust", L"Fog"}, 64, 7));
    // The bytes of both pictures are kept from before the run. The canvas is plain grey and the
    // textures are noise, so a replaced file has to differ from them.
    const std::vector<u8> dust_before = read_whole_file(folder + L"\\Dust.bmp");
    const std::vector<u8> fog_before = read_whole_file(folder + L"\\Fog.bmp");
    const std::wstring picture = solid_png(data, L"pic.png", 0xFF404040);
    question_answer = IDYES;
    run_on_file(picture, [&](Canvas*, ViewRecord*) {
        choose(TOOL_PENCIL);
        ASSERT_TRUE(on_screen(BRUSH_ID_TEX_SEL));
        // Dust becomes the tool's texture by a click on its cell.
        const bool chose = run_script(
            {
                {"the popup shows Dust",
                 [] {
                     HWND p = popup_shown();
                     if (!p) return false;
                     // The popup can be up before its cells are laid out, so the step waits until
                     // the hit test really finds Dust.
                     const RECT cell = grid_cell_of(GetDlgItem(p, ASSET_POPUP_ID_GRID), L"Dust");
                     return !IsRectEmpty(&cell);
                 },
                 [] { click_rect(grid_cell_of(GetDlgItem(popup_shown(), ASSET_POPUP_ID_GRID), L"Dust")); }},
                {"the popup closes", [] { return !popup_shown(); }, [] {}},
            },
            [] { click_page_control(BRUSH_ID_TEX_SEL); });
        ASSERT_TRUE(chose) << "stopped at: " << failed_step();

        // Set anew each time Create New opens. The checks use its controls by id: 2005 is New,
        // 2006 Replace, 2009 the name edit and 6 Create & Select.
        HWND d = nullptr;
        std::wstring replace_name, new_name;
        bool replace_read_only = false, select_off = false;
        // A function and not a stored handle: the edit belongs to a dialog that is destroyed and
        // opened again between the two scripts, and d is read at the moment of the call.
        auto name_edit = [&] { return GetDlgItem(d, 2009); };
        // Here the condition itself does the clicking: while the popup is up and Create New is
        // not, it clicks Add and returns false, and a later tick finds the dialog and stores it in
        // d. The action is empty because its work is done by then.
        auto open_add = [&] {
            return Step{"Add opens Create New",
                        [&] {
                            HWND p = popup_shown();
                            // Testing for the open dialog keeps a further tick from clicking Add
                            // again behind it.
                            if (p && IsWindowEnabled(GetDlgItem(p, ASSET_TEXT_ADD)) && !window_titled(L"Create New")) {
                                click_window(GetDlgItem(p, ASSET_TEXT_ADD));
                                return false;
                            }
                            return (d = window_titled(L"Create New")) != nullptr;
                        },
                        [] {}};
        };
        // Emptied so that questions_asked below covers the Replace script alone; the same is done
        // before the script with Fog's name.
        boxes.clear();
        const bool replaced = run_script(
            {
                open_add(),
                {"Replace is enabled for the current texture",
                 [&] { return IsWindowEnabled(GetDlgItem(d, 2006)) != 0; },
                 [&] { click_window(GetDlgItem(d, 2006)); }},
                {"Replace shows the texture's name",
                 [&] { return text_of(name_edit()) == L"Dust"; },
                 [&] {
                     // These three states exist only while Replace is chosen, so they are read
                     // before New is clicked in the same action.
                     replace_name = text_of(name_edit());
                     replace_read_only = (GetWindowLongW(name_edit(), GWL_STYLE) & ES_READONLY) != 0;
                     select_off = !IsWindowEnabled(GetDlgItem(d, 6));
                     click_window(GetDlgItem(d, 2005));
                 }},
                {"New proposes a name again",
                 [&] { return text_of(name_edit()) == L"Texture1"; },
                 [&] {
                     // Going to New and back to Replace shows that the edit follows the choice in
                     // both directions, and leaves Replace chosen when Enter creates the texture.
                     new_name = text_of(name_edit());
                     click_window(GetDlgItem(d, 2006));
                 }},
                {"Replace again", [&] { return text_of(name_edit()) == L"Dust"; }, [&] { keys("key Return"); }},
                {"Create ends the dialog", [&] { return !window_titled(L"Create New"); }, [] {}},
            },
            [] { click_page_control(BRUSH_ID_TEX_SEL); });
        ASSERT_TRUE(replaced) << "stopped at: " << failed_step() << "; boxes: " << boxes_shown();
        EXPECT_EQ(replace_name, L"Dust");
        EXPECT_TRUE(replace_read_only) << "the name of the asset to replace can be edited";
        EXPECT_TRUE(select_off) << "Create & Select with Replace";
        EXPECT_EQ(new_name, L"Texture1");
        // One question for the whole script: switching between New and Replace must not ask,
        // creating must.
        EXPECT_EQ(questions_asked(), std::vector<std::wstring>{L"Do you overwrite the current asset?"});
        ASSERT_TRUE(program_settle());
        EXPECT_NE(read_whole_file(folder + L"\\Dust.bmp"), dust_before) << "Replace left the file";

        // New with Fog's name (in another case): asked, then written over Fog.
        boxes.clear();
        // The dialog may open with another choice than New, so the second step's condition clicks
        // the radio button and returns false until it is checked. The comma in it makes the click
        // part of the expression while its value stays false.
        const bool existing = run_script(
            {
                open_add(),
                {"New is chosen", [&] { return IsDlgButtonChecked(d, 2005) == BST_CHECKED || (click_window(GetDlgItem(d, 2005)), false); },
                 [&] {
                     // The click on the radio took the focus: a click in the
                     // edit, then the name.
                     RECT r{};
                     GetWindowRect(name_edit(), &r);
                     char args[128];
                     // The click and the typing go into one command, so they arrive in this order;
                     // two commands that are not waited for could overtake each other.
                     snprintf(args, sizeof args, "mousemove %ld %ld click 1 key End shift+Home type fog", (r.left + r.right) / 2,
                              (r.top + r.bottom) / 2);
                     keys(args);
                 }},
                {"typed", [&] { return text_of(name_edit()) == L"fog"; }, [&] { keys("key Return"); }},
                {"Create ends the dialog", [&] { return !window_titled(L"Create New"); }, [] {}},
            },
            [] { click_page_control(BRUSH_ID_TEX_SEL); });
        ASSERT_TRUE(existing) << "stopped at: " << failed_step() << "; boxes: " << boxes_shown();
        EXPECT_EQ(questions_asked(), std::vector<std::wstring>{
                                         L"The asset of specified name is already existing. Do you overwrite this asset?"});
        ASSERT_TRUE(program_settle());
        EXPECT_NE(read_whole_file(folder + L"\\Fog.bmp"), fog_before) << "the answer Yes did not overwrite";
        EXPECT_EQ(GetFileAttributesW((folder + L"\\fog.bmp").c_str()) != INVALID_FILE_ATTRIBUTES, true);
        // One texture of that name: the existing one was overwritten, no second made.
        u32 fogs = 0;
        // Walks the groups and the items chained in them and compares without case, so Fog and a
        // second texture called fog would give 2.
        for (u32 i = 0; i < brushtex_list->order_count; i++)
            for (AssetItem* it = brushtex_list->order[i]->first; it; it = it->next) fogs += _wcsicmp(it->name, L"fog") == 0;
        EXPECT_EQ(fogs, 1u);
    });
}

namespace {

// A 63 x 63 white picture with black pixels at the points.
std::wstring bristle_picture(const ScratchDir& dir, const std::vector<std::pair<int, int>>& black)
{
    // The pixels are stored row by row, so the point (5, 61) is at index 61 * 63 + 5 = 3848. The
    // points must lie within 0 to 62, as they are not checked.
    std::vector<u32> px(63 * 63, 0xFFFFFFFFu);
    for (auto [x, y] : black) px[(size_t)y * 63 + x] = 0xFF000000u;
    const std::wstring p = dir.file(L"hairs.png");
    // EXPECT and not ASSERT: an ASSERT returns without a value and cannot be used in a function
    // that returns a string.
    EXPECT_TRUE(png_write_file(p, Image{63, 63, px}));
    return p;
}

// Add on the form popup, Create New's form as it opened and its preview,
// then Enter.
void create_bristle(HWND* dialog_seen, bool* bristle_checked, ScreenShot* preview = nullptr)
{
    // The list of boxes has to be empty when this is called, because the third step takes a box as
    // the sign that creating was refused. An older box would let that step go ahead at once and
    // send Esc to a dialog still at work.
    const bool ran = run_script(
        {
            {"the form popup shows with Add enabled",
             [] {
                 HWND p = popup_shown();
                 return p && IsWindowEnabled(GetDlgItem(p, ASSET_TEXT_ADD));
             },
             [] { click_window(GetDlgItem(popup_shown(), ASSET_TEXT_ADD)); }},
            {"Add opens Create New", [&] { return (*dialog_seen = window_titled(L"Create New - Brush Forms")) != nullptr; },
             [&] {
                 *bristle_checked = IsDlgButtonChecked(*dialog_seen, 1997) == BST_CHECKED;
                 // Taken before Enter, because a successful creation closes the dialog and its
                 // preview with it.
                 if (preview) *preview = preview_shot(*dialog_seen);
                 keys("key Return");
             }},
            // Create refused leaves the dialog open: Esc then closes it.
            {"the dialog ends or says why not",
             [] { return !window_titled(L"Create New") || !boxes.empty(); },
             [] {
                 // After a successful creation the dialog is gone and no key is sent, as Esc would
                 // then reach the main window.
                 if (window_titled(L"Create New")) keys("key Escape");
             }},
            {"closed", [] { return !window_titled(L"Create New"); }, [] {}},
        },
        [] { click_page_control(BRUSH_ID_FOM_SEL); });
    EXPECT_TRUE(ran) << "stopped at: " << failed_step() << "; boxes: " << boxes_shown();
}

} // namespace

// A 63 x 63 canvas opens Create New for brush forms at Bristle; its black
// pixels become the bristle's hair points, the first 64 from the bottom row
// up; a canvas without any is refused with the message.
TEST_F(ProgramAssetManager, ABristleTakesTheCanvassBlackPixels)
{
    // Two rows of 35 give 70 points, listed in the order they are taken: row 62 first, then row
    // 61, from left to right. The first 64 are row 62 and x 0 to 28 of row 61, which leaves x 29
    // to 34 of row 61 over.
    std::vector<std::pair<int, int>> black;
    for (int x = 0; x < 35; x++) black.push_back({x, 62});
    for (int x = 0; x < 35; x++) black.push_back({x, 61});
    const std::wstring picture = bristle_picture(data, black);
    const std::wstring file = data.path() + L"\\settings\\brushfom\\bristle\\Bristle1.bmp";
    run_on_file(picture, [&](Canvas*, ViewRecord*) {
        choose(TOOL_PENCIL);
        ASSERT_TRUE(on_screen(BRUSH_ID_FOM_SEL));
        HWND d = nullptr;
        bool bristle = false;
        ScreenShot preview;
        create_bristle(&d, &bristle, &preview);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(bristle) << "the 63 x 63 canvas did not open at Bristle";
        // The preview: a dot per hair point on the disc, the first 64 black,
        // the six after them red; those are the last six of row 61 (x 29 to
        // 34), and each point is drawn at (v - 31) / 32 of the disc's radius
        // from the middle.
        ASSERT_GT(preview.width, 200);
        // The disc keeps 4 pixels free of the preview's edge. In a preview 220 pixels square the
        // radius is 106, and a point in row 61 is drawn (61 - 31) / 32 * 106, about 99 pixels,
        // below the middle.
        const double radius = std::min(preview.width, preview.height) / 2.0 - 4.0;
        const double cx = preview.width / 2.0, cy = preview.height / 2.0;
        size_t red = 0, black_px = 0, red_outside = 0;
        for (i32 y = 0; y < preview.height; y++)
            for (i32 x = 0; x < preview.width; x++) {
                const u32 p = preview.at(x, y);
                if (p == 0) black_px++;
                if (p != 0xFF0000u) continue;
                red++;
                // Turns the drawing rule around, from a preview pixel back to canvas coordinates;
                // 0.5 takes the middle of the pixel. In the square of 220, y 209 gives (209.5 -
                // 110) / 106 * 32 + 31, about 61.0.
                const double vx = (x + 0.5 - cx) / radius * 32 + 31, vy = (y + 0.5 - cy) / radius * 32 + 31;
                // One canvas pixel of tolerance on each side allows for the size of a dot, whose
                // outer pixels lie a little away from its point.
                if (vx < 29 - 1 || vx > 34 + 1 || vy < 61 - 1 || vy > 61 + 1) red_outside++;
            }
        EXPECT_GT(red, 10u) << "the six points after the 64th are drawn red";
        EXPECT_EQ(red_outside, 0u) << "red only where the last six points are";
        // There are 64 black points against 6 red ones, more than ten times as many; the factor of
        // 4 leaves room for dots that partly cover each other.
        EXPECT_GT(black_px, red * 4) << "the 64 stored points are black";
        EXPECT_EQ(preview.at(4, 4), 0xFFFFFFu) << "a white field outside the disc";
        // Sampled up and to the right of the middle, where no hair point lies: the points of this
        // picture are all in its two bottom rows.
        EXPECT_EQ(preview.at((i32)cx + 20, (i32)cy - 20), 0xE0E0E0u) << "the disc";
        EXPECT_TRUE(boxes.empty()) << boxes_shown();
        ASSERT_TRUE(program_settle());
        double points[64][2];
        u32 count = 0;
        ASSERT_EQ(bristle_read_points(points, &count, file.c_str()), 0u) << "no bristle file";
        EXPECT_EQ(count, 64u) << "70 black pixels give the first 64";
        // Sets compare the points whatever their order in the file. A point stored twice would
        // make the set smaller than the expected 64 and fail as well.
        std::set<std::pair<int, int>> got, expected(black.begin(), black.begin() + 64);
        // The reader gives each point relative to the middle pixel, scaled.
        auto pixel = [](double v) { return (int)std::lround(v / (0.03125 * 1.2) + 31); };
        // A step of one pixel is 0.03125 * 1.2 = 0.0375 in the file, so x 0 is stored as -31 *
        // 0.0375 = -1.1625 and comes back as -31 + 31 = 0. The rounding takes up the small errors
        // of the floating point numbers.
        for (u32 i = 0; i < count; i++) got.insert({pixel(points[i][0]), pixel(points[i][1])});
        EXPECT_EQ(got, expected);
        EXPECT_NE(asset_find_by_name(brushform_list, ASSET_KIND_BRISTLE, L"Bristle1"), nullptr);
    });
}

TEST_F(ProgramAssetManager, AWhiteBristleCanvasIsRefused)
{
    // With no black points at all the refusal is expected, and create_bristle then closes the
    // dialog, still open, with Esc.
    const std::wstring picture = bristle_picture(data, {});
    run_on_file(picture, [&](Canvas*, ViewRecord*) {
        choose(TOOL_PENCIL);
        ASSERT_TRUE(on_screen(BRUSH_ID_FOM_SEL));
        HWND d = nullptr;
        bool bristle = false;
        create_bristle(&d, &bristle);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(bristle);
        // Exactly one box: the refusal is shown once, and closing the dialog afterwards asks
        // nothing.
        ASSERT_EQ(boxes.size(), 1u) << boxes_shown();
        EXPECT_EQ(boxes[0].text, L"Cannot create a bristle because there is any hair point.");
        EXPECT_EQ(GetFileAttributesW((data.path() + L"\\settings\\brushfom\\bristle\\Bristle1.bmp").c_str()),
                  INVALID_FILE_ATTRIBUTES);
    });
}

namespace {

// A real drag in a list from the middle of one row to a point of another
// (rows counted in the list's client area; dy from the target row's middle).
void drag_row(HWND lb, int from, int to, int dy)
{
    // Both rows must be in view, because the drag goes to the places where the list draws them now
    // and does not scroll.
    RECT a{}, b{};
    SendMessageW(lb, LB_GETITEMRECT, (WPARAM)from, (LPARAM)&a);
    SendMessageW(lb, LB_GETITEMRECT, (WPARAM)to, (LPARAM)&b);
    MapWindowPoints(lb, nullptr, (POINT*)&a, 2);
    MapWindowPoints(lb, nullptr, (POINT*)&b, 2);
    const LONG fx = (a.left + a.right) / 2, fy = (a.top + a.bottom) / 2;
    // A negative dy aims at the upper half of the target row, which drops before it, and a
    // positive one at the lower half. With rows 20 pixels high from y 100, dragging row 1 to row 0
    // with dy -3 starts at 130 and ends at 107, passing 122 and 118.
    const LONG ty = (b.top + b.bottom) / 2 + dy;
    char args[220];
    // After the double-click time: the press would be the second of a
    // double click.
    snprintf(args, sizeof args,
             "sleep 0.7 mousemove %ld %ld mousedown 1 sleep 0.1 mousemove %ld %ld sleep 0.1 mousemove %ld %ld "
             "sleep 0.1 mousemove %ld %ld sleep 0.2 mouseup 1",
             fx, fy, fx, fy + (ty > fy ? 8 : -8), fx, (fy + ty) / 2, fx, ty);
    keys(args);
}

std::vector<std::wstring> order_names(const AssetList* list)
{
    std::vector<std::wstring> out;
    // A group that is not numbered gets a fixed text, so the comparison does not depend on the
    // label the manager shows for it.
    for (u32 i = 0; i < list->order_count; i++)
        out.push_back(list->order[i]->group_kind == ASSET_GROUP_NUMBERED ? list->order[i]->name : L"(built-in)");
    return out;
}

} // namespace

// A scatter form read from the layer's opacity ("Layer Image(Alpha channel
// only)") previews that layer: the opaque 400 x 300 layer, scaled to fit,
// darkens the checkerboard to black in the middle, with the checkerboard
// left above it; the grey reading of the same canvas previews its grey.
TEST_F(ProgramAssetManager, TheLayerReadingOfAScatterFormPreviewsTheLayer)
{
    const std::wstring picture = solid_png(data, L"pic.png", 0xFF606060);
    run_on_file(picture, [&](Canvas*, ViewRecord*) {
        choose(TOOL_PENCIL);
        ASSERT_TRUE(on_screen(BRUSH_ID_FOM_SEL));
        HWND d = nullptr;
        ScreenShot grey, layer;
        const bool ran = run_script(
            {
                {"the form popup shows with Add enabled",
                 [] {
                     HWND p = popup_shown();
                     return p && IsWindowEnabled(GetDlgItem(p, ASSET_TEXT_ADD));
                 },
                 [] { click_window(GetDlgItem(popup_shown(), ASSET_TEXT_ADD)); }},
                {"Add opens Create New",
                 [&] { return (d = window_titled(L"Create New - Brush Forms")) != nullptr; },
                 [&] { click_window(GetDlgItem(d, 1998)); }},
                {"the scatter form is chosen",
                 [&] { return IsDlgButtonChecked(d, 1998) == BST_CHECKED && IsWindowEnabled(GetDlgItem(d, 2000)); },
                 [&] { click_window(GetDlgItem(d, 2000)); }},
                {"the grey reading is chosen",
                 [&] { return IsDlgButtonChecked(d, 2000) == BST_CHECKED; },
                 [&] {
                     // The grey preview is taken before the other reading is clicked, since both
                     // are drawn in the same control.
                     grey = preview_shot(d);
                     click_window(GetDlgItem(d, 2002));
                 }},
                {"the layer's opacity is chosen",
                 [&] { return IsDlgButtonChecked(d, 2002) == BST_CHECKED; },
                 [&] {
                     // The button is checked before the preview has to be redrawn, so messages are
                     // pumped for 200 ms before the shot. The script's timer can fire meanwhile
                     // and is turned away by its own guard.
                     program_pump(200);
                     layer = preview_shot(d);
                     keys("key Escape");
                 }},
                {"Create New closes", [&] { return !window_titled(L"Create New"); }, [] {}},
            },
            [] { click_page_control(BRUSH_ID_FOM_SEL); });
        ASSERT_TRUE(ran) << "stopped at: " << failed_step() << "; boxes: " << boxes_shown();
        ASSERT_GT(layer.width, 200);
        ASSERT_GT(layer.height, 200);
        // Grey 0x60 read as coverage of white over the checkerboard.
        const u32 middle_grey = grey.at(grey.width / 2, grey.height / 2);
        EXPECT_NE(middle_grey, 0xFFFFFFu) << "the grey reading shows nothing";
        EXPECT_EQ(layer.at(layer.width / 2, layer.height / 2), 0x000000u)
            << "the opaque layer does not darken the preview";
        // A second point, a quarter of the width from the left, shows that the layer spans the
        // preview and is not just a spot in the middle.
        EXPECT_EQ(layer.at(layer.width / 4, layer.height / 2), 0x000000u);
        // The layer is wider than high, so fitting it leaves strips above and below: in a square
        // of 400 it takes 400 x 300 and leaves 50 rows at the top, where the checkerboard's first
        // two cells are sampled.
        EXPECT_EQ(layer.at(0, 0), 0xFFFFFFu) << "the checkerboard above the fitted layer";
        EXPECT_EQ(layer.at(4, 0), 0xF3F3F3u);
    });
}

// Groups reordered by dragging their rows: Beta dragged onto the upper half
// of Alpha's row goes before it, and the order is written at once; Alpha
// dragged below the built-in group stays where it is. The manager's window
// placement is kept: the next start opens it where it was left, with the
// new order read back.
TEST_F(ProgramAssetManager, GroupsAreReorderedByDraggingAndThePlacementIsKept)
{
    const std::wstring folder = data.path() + L"\\settings\\brushtex";
    ASSERT_TRUE(noise_folder(folder, {L"Fibre"}, 64, 11));
    // Declared outside both runs, because the first start fills it and the second compares with
    // it.
    RECT placed{};
    run([&] {
        ASSERT_NE(brushtex_list, nullptr);
        // Both groups are inserted at position 0, so the one made last comes first: after Beta the
        // order is Beta, built-in; after Alpha it is Alpha, Beta, built-in.
        ASSERT_GE(asset_group_create(brushtex_list, 0, L"Beta"), 0);
        ASSERT_GE(asset_group_create(brushtex_list, 0, L"Alpha"), 0);
        HWND manager = nullptr;
        std::vector<std::wstring> after_move, after_refused;
        const std::vector<std::wstring> start = {L"Alpha", L"Beta", L"[ Unorganized ]"};
        const bool ran = run_script(
            {
                {"the Asset Manager opens", [&] { return (manager = window_titled(L"Asset Manager")) != nullptr; },
                 [&] { click_row(GetDlgItem(manager, ASMAN_ID_KINDS), L"Brush Textures"); }},
                {"the groups show", [&] { return rows_of(GetDlgItem(manager, ASMAN_ID_GROUPS)) == start; },
                 [&] { click_row(GetDlgItem(manager, ASMAN_ID_GROUPS), L"Beta"); }},
                {"Beta is selected",
                 [&] {
                     HWND lb = GetDlgItem(manager, ASMAN_ID_GROUPS);
                     // Row 1 is Beta at this point. The drag may begin only when it is the single
                     // selected row, as selected rows move together.
                     return SendMessageW(lb, LB_GETSELCOUNT, 0, 0) == 1 && SendMessageW(lb, LB_GETSEL, 1, 0) > 0;
                 },
                 [&] { drag_row(GetDlgItem(manager, ASMAN_ID_GROUPS), 1, 0, -3); }},
                {"Beta stands before Alpha",
                 [&] { return rows_of(GetDlgItem(manager, ASMAN_ID_GROUPS))[0] == L"Beta"; },
                 [&] {
                     after_move = rows_of(GetDlgItem(manager, ASMAN_ID_GROUPS));
                     click_row(GetDlgItem(manager, ASMAN_ID_GROUPS), L"Alpha");
                 }},
                {"Alpha is selected",
                 [&] { return SendMessageW(GetDlgItem(manager, ASMAN_ID_GROUPS), LB_GETSEL, 1, 0) > 0; },
                 [&] { drag_row(GetDlgItem(manager, ASMAN_ID_GROUPS), 1, 2, 4); }},
                {"the refused drop is over",
                 [&, t = DWORD(0)]() mutable {
                     // A refused drop changes nothing that could be waited for, so the step lets
                     // 2.5 s pass from its first tick; the pauses in the drag command take 1.2 s
                     // of that. The start time lives in the lambda itself, which is why it is
                     // mutable.
                     if (!t) t = GetTickCount();
                     return GetTickCount() - t > 2500 && !(GetKeyState(VK_LBUTTON) & 0x8000);
                 },
                 [&] {
                     after_refused = rows_of(GetDlgItem(manager, ASMAN_ID_GROUPS));
                     // Moved and sized as the artist leaves it.
                     SetWindowPos(manager, nullptr, 37, 41, 700, 460, SWP_NOZORDER | SWP_NOACTIVATE);
                     // The rectangle is read back instead of assuming the numbers passed in, since
                     // the system may adjust the size or place asked for.
                     GetWindowRect(manager, &placed);
                     click_window(GetDlgItem(manager, ASMAN_ID_DONE));
                 }},
                {"closed", [&] { return !window_titled(L"Asset Manager"); }, [] {}},
            },
            [] { xdo_run("key alt+o sleep 0.3 key Return", false); });
        ASSERT_TRUE(ran) << "stopped at: " << failed_step() << "; boxes: " << boxes_shown();
        EXPECT_EQ(after_move, (std::vector<std::wstring>{L"Beta", L"Alpha", L"[ Unorganized ]"}));
        EXPECT_EQ(after_refused, after_move) << "nothing goes below the built-in group";
        // Checks the list in memory besides the rows on the screen; both have to show the move and
        // not the refused drop.
        EXPECT_EQ(order_names(brushtex_list), (std::vector<std::wstring>{L"Beta", L"Alpha", L"(built-in)"}));
    });
    // An ASSERT that fails inside the function given to run leaves just that function. Without
    // this check the second start would compare against a rectangle and an order that were never
    // made.
    ASSERT_FALSE(HasFatalFailure());
    run([&] {
        // Compared before the manager is opened, so the order can come only from what the start
        // read.
        EXPECT_EQ(order_names(brushtex_list), (std::vector<std::wstring>{L"Beta", L"Alpha", L"(built-in)"}))
            << "the order read back";
        RECT seen{};
        const bool ran = run_script(
            {
                {"the Asset Manager opens", [&] { return window_titled(L"Asset Manager") != nullptr; },
                 [&] {
                     // Read before a key is sent, while the window is still where it opened.
                     GetWindowRect(window_titled(L"Asset Manager"), &seen);
                     keys("key Escape");
                 }},
                {"closed", [&] { return !window_titled(L"Asset Manager"); }, [] {}},
            },
            [] { xdo_run("key alt+o sleep 0.3 key Return", false); });
        ASSERT_TRUE(ran) << "stopped at: " << failed_step();
        EXPECT_EQ(seen.left, placed.left);
        EXPECT_EQ(seen.top, placed.top);
        EXPECT_EQ(seen.right - seen.left, placed.right - placed.left);
        EXPECT_EQ(seen.bottom - seen.top, placed.bottom - placed.top);
    });
}

namespace {

std::vector<std::wstring> box_group_names(const ToolBox* box)
{
    std::vector<std::wstring> out;
    // Empty places in the order are left out, and the group with id 0 gets a fixed text in place
    // of its name.
    for (i32 i = 0; i < box->group_count; i++)
        if (box->order[i]) out.push_back(box->order[i]->id == 0 ? L"(default)" : box->order[i]->name);
    return out;
}

} // namespace

// The custom tools of a tool box as a kind of the manager: its groups in the
// box's order and the current group's tools; the separator row cannot be
// chosen. New Group puts "Grp." and the next number before the current
// group; dragged below the next group it moves there in the box's order,
// which the next start reads back.
TEST_F(ProgramAssetManager, ToolBoxKindsShowGroupsAndToolsAndTakeNewAndMovedGroups)
{
    std::vector<std::wstring> expected_after;
    run([&] {
        ToolBox* box = &toolboxes[1];
        // Fewer groups would leave no room for the move tested here, which needs the current
        // group, one after it and the default group at the end.
        ASSERT_GE(box->group_count, 3) << "the default box has groups to show";
        ToolGroup* current = box->current_group;
        ASSERT_NE(current, nullptr);
        ASSERT_NE(current->id, 0u);
        // The position of the current group is found first, as the rows checked and dragged below
        // are counted from it.
        i32 at = -1;
        for (i32 i = 0; i < box->group_count; i++)
            if (box->order[i] == current) at = i;
        ASSERT_GE(at, 0);
        // For example, with the order A, B, C and the default group, and B current, at is 1 and 2
        // < 3 holds: C lies between B and the default group.
        ASSERT_LT(at + 1, box->group_count - 1) << "a group after the current one, before the default group";
        std::vector<std::wstring> titles;
        for (i32 i = 0; i < box->group_count; i++)
            titles.push_back(box->order[i]->id == 0 ? L"Unorg" : box->order[i]->name);
        std::vector<std::wstring> tools;
        // Empty cells have no row in the manager's list, so they are skipped here too; otherwise
        // the two lists of names could not be equal.
        for (i32 i = 0; i < current->cell_count; i++)
            if (current->cells[i] && current->cells[i]->tool) {
                wchar_t n[32];
                tool_display_name(current->cells[i]->tool, n);
                tools.push_back(n);
            }
        ASSERT_FALSE(tools.empty());
        // The number is one more than the groups there are: a box of 4 groups, the default one
        // included, proposes "Grp.5".
        const std::wstring made = L"Grp." + std::to_wstring(box->group_count + 1);
        HWND manager = nullptr;
        std::vector<std::wstring> groups_seen, tools_seen, after_new, after_drag;
        const bool ran = run_script(
            {
                {"the Asset Manager opens", [&] { return (manager = window_titled(L"Asset Manager")) != nullptr; },
                 [&] { click_row(GetDlgItem(manager, ASMAN_ID_KINDS), L"Custom Tools for Normal Layer"); }},
                {"the box's groups show", [&] { return rows_of(GetDlgItem(manager, ASMAN_ID_GROUPS)) == titles; },
                 [&] {
                     groups_seen = rows_of(GetDlgItem(manager, ASMAN_ID_GROUPS));
                     tools_seen = rows_of(GetDlgItem(manager, ASMAN_ID_ITEMS));
                     click_row(GetDlgItem(manager, ASMAN_ID_KINDS), L"--------");
                 }},
                {"the separator gave the row back",
                 [&, t = DWORD(0)]() mutable {
                     // If the separator is handled rightly nothing stays changed, so there is no
                     // effect to wait for; the step lets a second pass before it looks at the
                     // selection.
                     if (!t) t = GetTickCount();
                     return GetTickCount() - t > 1000;
                 },
                 [&] {
                     HWND k = GetDlgItem(manager, ASMAN_ID_KINDS);
                     // The row is counted from 0 with the separator at 6. These are EXPECTs, so a
                     // failure is noted and the script still goes on to close the manager.
                     EXPECT_EQ(SendMessageW(k, LB_GETCURSEL, 0, 0), 7) << "Normal Layer stays chosen";
                     EXPECT_EQ(rows_of(GetDlgItem(manager, ASMAN_ID_GROUPS)), titles);
                     click_window(GetDlgItem(manager, ASMAN_ID_NEW_GROUP));
                 }},
                {"New Group asks for the name", [&] { return window_titled(L"New Group") != nullptr; },
                 [&] { keys("key Return"); }},
                {"the new group shows", [&] { return has_row(GetDlgItem(manager, ASMAN_ID_GROUPS), made.c_str()); },
                 [&] {
                     // The new group takes row at and moves the former current group to at + 1.
                     // The drag that follows therefore aims at row at + 2, the group after it.
                     after_new = rows_of(GetDlgItem(manager, ASMAN_ID_GROUPS));
                     click_row(GetDlgItem(manager, ASMAN_ID_GROUPS), made.c_str());
                 }},
                {"the new group is selected",
                 [&] { return SendMessageW(GetDlgItem(manager, ASMAN_ID_GROUPS), LB_GETSEL, at, 0) > 0; },
                 // Onto the upper half of the row after the former current
                 // group: between the two.
                 [&] { drag_row(GetDlgItem(manager, ASMAN_ID_GROUPS), at, at + 2, -3); }},
                {"the new group moved",
                 [&] { return rows_of(GetDlgItem(manager, ASMAN_ID_GROUPS))[(size_t)at + 1] == made; },
                 [&] {
                     after_drag = rows_of(GetDlgItem(manager, ASMAN_ID_GROUPS));
                     click_window(GetDlgItem(manager, ASMAN_ID_DONE));
                 }},
                {"closed", [&] { return !window_titled(L"Asset Manager"); }, [] {}},
            },
            [] { xdo_run("key alt+o sleep 0.3 key Return", false); });
        ASSERT_TRUE(ran) << "stopped at: " << failed_step() << "; boxes: " << boxes_shown();
        EXPECT_EQ(groups_seen, titles);
        EXPECT_EQ(tools_seen, tools) << "the current group's tools";
        std::vector<std::wstring> with_new = titles;
        // With A, B, C, default and B current, the new group gives A, Grp.5, B, C, default.
        // Dropped on the upper half of C it stands at index 2: A, B, Grp.5, C, default, which is
        // titles with the name inserted at at + 1.
        with_new.insert(with_new.begin() + at, made);
        EXPECT_EQ(after_new, with_new) << "before the current group";
        std::vector<std::wstring> moved = titles;
        moved.insert(moved.begin() + at + 1, made);
        EXPECT_EQ(after_drag, moved);
        // Taken from the box in memory after the drag, and compared again after the next start.
        expected_after = box_group_names(box);
        ASSERT_EQ(expected_after.size(), moved.size());
        EXPECT_EQ(expected_after[(size_t)at + 1], made) << "the box's order";
    });
    ASSERT_FALSE(HasFatalFailure());
    // This fails if the new order was kept in memory and not written, since the second run has
    // just the files of the first to go by.
    run([&] { EXPECT_EQ(box_group_names(&toolboxes[1]), expected_after) << "read back at the next start"; });
}

// Two tool groups selected (a click, then Shift and a click on the next row)
// and dragged by the first onto the upper half of the default group's row:
// both go there, in their order, as the groups of an asset kind do.
TEST_F(ProgramAssetManager, SelectedToolGroupsAreDraggedTogether)
{
    run([&] {
        ToolBox* box = &toolboxes[1];
        while (box->group_count < 5) ASSERT_GE(toolbox_insert_group(box, 0, L"Extra"), 0);
        // At least 5 groups: two to drag, two that stay and the default one, so the move has
        // groups to pass over.
        const i32 n = box->group_count;
        ASSERT_EQ(box->order[n - 1]->id, 0u) << "the default group is last";
        std::vector<std::wstring> titles;
        for (i32 i = 0; i < n; i++) titles.push_back(box->order[i]->id == 0 ? L"Unorg" : box->order[i]->name);
        HWND manager = nullptr;
        std::vector<std::wstring> after;
        const bool ran = run_script(
            {
                {"the Asset Manager opens", [&] { return (manager = window_titled(L"Asset Manager")) != nullptr; },
                 [&] { click_row(GetDlgItem(manager, ASMAN_ID_KINDS), L"Custom Tools for Normal Layer"); }},
                {"the box's groups show",
                 [&] { return rows_of(GetDlgItem(manager, ASMAN_ID_GROUPS)).size() == titles.size(); },
                 [&] {
                     HWND g = GetDlgItem(manager, ASMAN_ID_GROUPS);
                     RECT r{};
                     SendMessageW(g, LB_GETITEMRECT, 0, (LPARAM)&r);
                     MapWindowPoints(g, nullptr, (POINT*)&r, 2);
                     char args[96];
                     // The pause before the click outlasts the double-click time, so that the
                     // press counts as a click of its own.
                     snprintf(args, sizeof args, "sleep 0.7 mousemove %ld %ld click 1", (r.left + r.right) / 2,
                              (r.top + r.bottom) / 2);
                     xdo_run(args, false);
                 }},
                {"the first group is selected",
                 [&] {
                     HWND g = GetDlgItem(manager, ASMAN_ID_GROUPS);
                     // One selected row, the first, is the starting point for the Shift click,
                     // which selects from there to the clicked row.
                     return SendMessageW(g, LB_GETSEL, 0, 0) > 0 && SendMessageW(g, LB_GETSELCOUNT, 0, 0) == 1;
                 },
                 [&] {
                     HWND g = GetDlgItem(manager, ASMAN_ID_GROUPS);
                     RECT r{};
                     SendMessageW(g, LB_GETITEMRECT, 1, (LPARAM)&r);
                     MapWindowPoints(g, nullptr, (POINT*)&r, 2);
                     char args[128];
                     // Shift is pressed and released within the same command, so it cannot stay
                     // held for the keys of a later step.
                     snprintf(args, sizeof args, "sleep 0.7 mousemove %ld %ld keydown shift click 1 keyup shift",
                              (r.left + r.right) / 2, (r.top + r.bottom) / 2);
                     xdo_run(args, false);
                 }},
                {"the first two groups are selected",
                 [&] { return SendMessageW(GetDlgItem(manager, ASMAN_ID_GROUPS), LB_GETSELCOUNT, 0, 0) == 2; },
                 [&] { drag_row(GetDlgItem(manager, ASMAN_ID_GROUPS), 0, n - 1, -3); }},
                {"a group moved",
                 [&] { return rows_of(GetDlgItem(manager, ASMAN_ID_GROUPS))[0] != titles[0]; },
                 [&] {
                     // The condition is met as soon as the first row changes. Pumping a little
                     // longer lets the list finish, so the rows are not read halfway through a
                     // move of two groups.
                     program_pump(300);
                     after = rows_of(GetDlgItem(manager, ASMAN_ID_GROUPS));
                     click_window(GetDlgItem(manager, ASMAN_ID_DONE));
                 }},
                {"closed", [&] { return !window_titled(L"Asset Manager"); }, [] {}},
            },
            [] { xdo_run("key alt+o sleep 0.3 key Return", false); });
        ASSERT_TRUE(ran) << "stopped at: " << failed_step() << "; boxes: " << boxes_shown();
        // With A, B, C, D and the default group, dragging A and B onto the default group's upper
        // half gives C, D, A, B, default: the titles from the third on without the last, then the
        // two, then the last.
        std::vector<std::wstring> expected(titles.begin() + 2, titles.end() - 1);
        expected.push_back(titles[0]);
        expected.push_back(titles[1]);
        expected.push_back(titles[(size_t)n - 1]);
        std::vector<std::wstring> rows = after;
        // The default group's row may be labelled differently from the text used in titles, so
        // both are brought to the same one before comparing.
        for (std::wstring& r : rows)
            if (r.find(L"Unorganized") != std::wstring::npos) r = L"Unorg";
        EXPECT_EQ(rows, expected) << "the two selected groups did not move together";
        // The number of groups is unchanged, so the move neither lost a group nor left one in two
        // places.
        EXPECT_EQ(box_group_names(box).size(), (size_t)n);
    });
}


// The current swatch set and the current scratch pad renamed in the Asset
// Manager: the colour panel's and the scratch pad panel's set lists show
// the new name, whole however long, once the manager closes, as the next
// start will.
TEST_F(ProgramAssetManager, RenamingTheCurrentSetOrPadShowsInItsPanel)
{
    // The list is a function and not a handle, so the panel's window can be asked for again after
    // the rename.
    struct Case {
        u32 kind;
        HWND (*list)();
        std::string typed;
    };
    const std::string long_name = "Sketches-of-the-harbour-at-dawn-with-boats-and-gulls-and-the-old-lighthouse-on-the-hill";
    // The long name is used for a swatch set and for a scratch pad; they are different kinds, so
    // the second one is no name clash. The later cases start from the names the earlier ones gave.
    const Case cases[] = {{MATLIST_SWATCHES, swatch_set_list_window, "Palette"},
                          {MATLIST_SCRATCHPADS, spad_panel_set_list, "Doodles"},
                          {MATLIST_SWATCHES, swatch_set_list_window, long_name},
                          {MATLIST_SCRATCHPADS, spad_panel_set_list, long_name}};
    run([&] {
        for (const Case& k : cases) {
            SCOPED_TRACE(k.typed);
            // Widened character by character, which is right for plain ASCII names; another
            // character would have to be converted.
            const std::wstring name(k.typed.begin(), k.typed.end());
            HWND list = k.list();
            ASSERT_NE(list, nullptr);
            // The name comes from the panel, so the script renames whatever set or pad is current,
            // and the row of that name must exist in the manager.
            const std::wstring before = text_of(list);
            ASSERT_FALSE(before.empty()) << "the panel's set list shows no name";
            HWND manager = nullptr, rename = nullptr;
            const std::string type = "key End shift+Home type " + k.typed;
            // The cases share one program run, so boxes of an earlier case would otherwise appear
            // in this one's failure message.
            boxes.clear();
            const bool ran = run_script(
                {
                    {"the manager shows the current one",
                     [&] {
                         // The manager opens at the kind it was given, and the step waits until
                         // the row of the current set or pad is there to click.
                         manager = window_titled(L"Asset Manager");
                         return manager && has_row(GetDlgItem(manager, ASMAN_ID_ITEMS), before.c_str());
                     },
                     [&] { click_row(GetDlgItem(manager, ASMAN_ID_ITEMS), before.c_str()); }},
                    {"Rename is enabled", [&] { return IsWindowEnabled(GetDlgItem(manager, ASMAN_ID_RENAME)) != 0; },
                     [&] { click_window(GetDlgItem(manager, ASMAN_ID_RENAME)); }},
                    {"Rename asks", [&] { return (rename = window_titled(L"Rename - ")) != nullptr; },
                     [&] { keys(type.c_str()); }},
                    {"typed", [&] { return text_of(GetDlgItem(rename, 2009)) == name; },
                     [&] { keys("key Return"); }},
                    {"the row shows the new name",
                     [&] { return has_row(GetDlgItem(manager, ASMAN_ID_ITEMS), name.c_str()); },
                     [&] { click_window(GetDlgItem(manager, ASMAN_ID_DONE)); }},
                    {"closed", [&] { return !window_titled(L"Asset Manager"); }, [] {}},
                },
                [&] { asset_manager_open(app_main_window, k.kind); });
            ASSERT_TRUE(ran) << "stopped at: " << failed_step() << "; boxes: " << boxes_shown();
            // The check is about the panel after the manager has closed, so its messages get 100
            // ms to take effect first.
            program_pump(100);
            EXPECT_EQ(text_of(k.list()), name) << "the panel shows " << std::string(before.begin(), before.end());
        }
    });
}

namespace {

std::vector<std::wstring> group_tool_names(const ToolGroup* g)
{
    std::vector<std::wstring> out;
    // A null group gives an empty list, and the count is also limited by TOOLGROUP_CELLS, so a
    // larger cell_count cannot lead past the array.
    for (i32 i = 0; g && i < g->cell_count && i < TOOLGROUP_CELLS; i++)
        if (g->cells[i] && g->cells[i]->tool) {
            wchar_t n[32];
            tool_display_name(g->cells[i]->tool, n);
            out.push_back(n);
        }
    return out;
}

} // namespace

// Delete in a tool box kind: a group chosen in the group list is deleted
// after the question (its tools go to the default group, as the question
// says), and a tool chosen in the tool list is deleted after its question;
// the next start reads the box back without them. Both did nothing. (A
// click on the selected group first made the list take the next click.)
TEST_F(ProgramAssetManager, ToolGroupsAndToolsAreDeletedInTheManager)
{
    std::vector<std::wstring> groups_after, tools_after;
    std::wstring gone_group;
    run([&] {
        ToolBox* box = &toolboxes[1];
        ToolGroup* current = box->current_group;
        ASSERT_NE(current, nullptr);
        ASSERT_NE(current->id, 0u);
        // The group's data is loaded before its names are read; the same is done for the other two
        // groups below, and again after the second start.
        group_load_data(current);
        // Another numbered group, with tools of its own.
        ToolGroup* other = nullptr;
        // Takes the first group that is neither the current nor the default one, so the current
        // group survives the deletion and can be used for the deletion of a tool.
        for (i32 i = 0; i < box->group_count && !other; i++)
            if (box->order[i] && box->order[i] != current && box->order[i]->id != 0) other = box->order[i];
        ASSERT_NE(other, nullptr);
        group_load_data(other);
        group_load_data(box->default_group);
        const std::vector<std::wstring> other_tools = group_tool_names(other);
        const std::vector<std::wstring> default_before = group_tool_names(box->default_group);
        const std::vector<std::wstring> current_tools = group_tool_names(current);
        // Two tools at least, so that one is left and the list after the deletion is not empty.
        ASSERT_GE(current_tools.size(), 2u);
        // The name is copied because the group is deleted by the script, after which the pointer
        // must not be used; its tool names were copied above for the same reason.
        gone_group = other->name;
        const i32 groups_before = box->group_count;
        question_answer = IDYES;
        HWND manager = nullptr;
        size_t boxes_before = 0;
        std::vector<std::wstring> tool_rows_after;
        const bool ran = run_script(
            {
                {"the Asset Manager opens", [&] { return (manager = window_titled(L"Asset Manager")) != nullptr; },
                 [&] { click_row(GetDlgItem(manager, ASMAN_ID_KINDS), L"Custom Tools for Normal Layer"); }},
                {"the box's groups show", [&] { return has_row(GetDlgItem(manager, ASMAN_ID_GROUPS), gone_group.c_str()); },
                 [&] { click_row(GetDlgItem(manager, ASMAN_ID_GROUPS), gone_group.c_str()); }},
                {"the group can be deleted", [&] { return IsWindowEnabled(GetDlgItem(manager, ASMAN_ID_DELETE)) != 0; },
                 [&] {
                     // Counted directly before the click, so the check in the next step sees
                     // exactly the boxes this deletion brought up.
                     boxes_before = boxes.size();
                     click_window(GetDlgItem(manager, ASMAN_ID_DELETE));
                 }},
                {"the group is gone from the list",
                 [&] { return !has_row(GetDlgItem(manager, ASMAN_ID_GROUPS), gone_group.c_str()); },
                 [&] {
                     EXPECT_EQ(boxes.size(), boxes_before + 1) << "one question: " << boxes_shown();
                     // A click on the group already selected: the next click
                     // (on a tool) must still reach its list.
                     click_row(GetDlgItem(manager, ASMAN_ID_GROUPS), current->name);
                 }},
                // The box's current group stays current and shown.
                {"the current group's tools show",
                 [&] { return rows_of(GetDlgItem(manager, ASMAN_ID_ITEMS)) == current_tools; },
                 [&] { click_row(GetDlgItem(manager, ASMAN_ID_ITEMS), current_tools[0].c_str()); }},
                {"the tool can be deleted",
                 [&] {
                     // The button alone proves little, as it may still be enabled from the
                     // selected group; the count shows that the click on the tool arrived.
                     return SendMessageW(GetDlgItem(manager, ASMAN_ID_ITEMS), LB_GETSELCOUNT, 0, 0) == 1 &&
                            IsWindowEnabled(GetDlgItem(manager, ASMAN_ID_DELETE)) != 0;
                 },
                 [&] {
                     boxes_before = boxes.size();
                     click_window(GetDlgItem(manager, ASMAN_ID_DELETE));
                 }},
                {"the tool is gone from the list",
                 [&] { return rows_of(GetDlgItem(manager, ASMAN_ID_ITEMS)).size() + 1 == current_tools.size(); },
                 [&] {
                     EXPECT_EQ(boxes.size(), boxes_before + 1) << "one question: " << boxes_shown();
                     // Copied before Done closes the manager, to be compared with the group's
                     // cells in memory.
                     tool_rows_after = rows_of(GetDlgItem(manager, ASMAN_ID_ITEMS));
                     click_window(GetDlgItem(manager, ASMAN_ID_DONE));
                 }},
                {"closed", [&] { return !window_titled(L"Asset Manager"); }, [] {}},
            },
            [] { xdo_run("key alt+o sleep 0.3 key Return", false); });
        ASSERT_TRUE(ran) << "stopped at: " << failed_step() << "; boxes: " << boxes_shown();
        EXPECT_EQ(box->group_count, groups_before - 1);
        const std::vector<std::wstring> names = box_group_names(box);
        EXPECT_EQ(std::find(names.begin(), names.end(), gone_group), names.end());
        // The deleted group's tools are the default group's last ones.
        std::vector<std::wstring> want_default = default_before;
        // The tools are expected at the end and in their order: a default group with X and Y that
        // receives Z ends as X, Y, Z.
        want_default.insert(want_default.end(), other_tools.begin(), other_tools.end());
        EXPECT_EQ(group_tool_names(box->default_group), want_default);
        // The deleted tool was the first row, so what remains is the former list from its second
        // name on.
        const std::vector<std::wstring> want_tools(current_tools.begin() + 1, current_tools.end());
        EXPECT_EQ(tool_rows_after, want_tools);
        EXPECT_EQ(group_tool_names(current), want_tools);
        // Handed to the second start, where the names read from the files must equal what the
        // manager left in memory.
        groups_after = names;
        tools_after = want_tools;
    });
    ASSERT_FALSE(HasFatalFailure());
    // The box is read again from the files here. The current group is compared too, which shows
    // that deleting another group did not change which one is current.
    run([&] {
        ToolBox* box = &toolboxes[1];
        EXPECT_EQ(box_group_names(box), groups_after) << "read back at the next start";
        ToolGroup* g = box->current_group;
        ASSERT_NE(g, nullptr);
        group_load_data(g);
        EXPECT_EQ(group_tool_names(g), tools_after) << "read back at the next start";
    });
}
