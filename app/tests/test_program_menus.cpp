// The program's menus as a user meets them: nev2.exe started as its own
// process, its File menu opened with the real pointer and keyboard, its popup
// read back from the screen, and the commands it runs read from its trace.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/tests/program_process.h"
#include "app/tests/x_stacking.h"
#include "toolkit/tests/screen_shot.h"
#include "toolkit/tests/xdo.h"

namespace {

u32 luma(u32 c) { return (((c >> 16) & 255) * 3 + ((c >> 8) & 255) * 6 + (c & 255)) / 10; }

// The bands of rows, inside a margin, that hold ink (pixels much darker than
// the popup's paper): one per drawn item label. A popup left black or blank
// has none.
std::vector<std::pair<i32, i32>> ink_bands(const ScreenShot& s, i32 margin)
{
    std::vector<std::pair<i32, i32>> bands;
    bool in = false;
    for (i32 y = margin; y < s.height - margin; y++) {
        u32 paper = 0, ink = 0;
        for (i32 x = margin; x < s.width - margin; x++) {
            const u32 l = luma(s.at(x, y));
            if (l >= 200) paper++;
            else if (l < 170) ink++;
        }
        // A row of ink still shows mostly the paper around the letters.
        const bool has_ink = ink > 0 && paper > (u32)(s.width - 2 * margin) / 2;
        if (has_ink && !in) bands.push_back({y, y});
        if (has_ink) bands.back().second = y;
        in = has_ink;
    }
    return bands;
}

// A visible top-level popup of the process other than its main window: the
// open menu.
HWND popup_of(DWORD pid, HWND main)
{
    return window_of(pid, [main](HWND w) {
        RECT r;
        GetWindowRect(w, &r);
        return w != main && IsWindowVisible(w) && (GetWindowLongW(w, GWL_STYLE) & WS_POPUP) &&
               r.right - r.left >= 20 && r.bottom - r.top >= 20;
    });
}

// These waits give up after 5 seconds unless they say otherwise.
template <class P> bool wait_until(P done, DWORD ms = 5000) { return ::wait_until(done, ms); }

// A real drag from a to the right: press, moves of 20 pixels, release.
void drag_right(POINT a, i32 moves)
{
    ASSERT_TRUE(xdo_pointer(a));
    ASSERT_TRUE(xdo_run("mousedown 1"));
    for (i32 i = 1; i <= moves; i++) ASSERT_TRUE(xdo_pointer(POINT{a.x + 20 * i, a.y}));
    ASSERT_TRUE(xdo_run("mouseup 1"));
}

size_t count_prefix(const std::vector<std::string>& lines, const std::string& prefix)
{
    return with_prefix(lines, {prefix}).size();
}

class ProgramMenus : public ::testing::Test {
protected:
    std::wstring dir = temp_folder(L"nev_program_menus_");
    std::wstring trace = dir + L"\\trace.txt";
    Program program;
    HWND main = nullptr;

    void SetUp() override
    {
        ASSERT_NE(GetFileAttributesW(program_path().c_str()), INVALID_FILE_ATTRIBUTES) << "nev2.exe not built";
        ASSERT_TRUE(program.start(trace, {}));
        // Work an earlier run's program left (one ended without its close)
        // is asked about at the start: not recovered.
        ASSERT_TRUE(program.wait_for([&](const std::vector<std::string>& l) {
            if (has_line(l, "recovery question") && !has_line(l, "recovery answer no"))
                if (HWND box = box_of(program.pi.dwProcessId)) PostMessageW(box, WM_COMMAND, IDNO, 0);
            return has_line(l, "published");
        })) << "the program did not finish its start";
        main = main_window_of(program.pi.dwProcessId);
        ASSERT_NE(main, nullptr);
    }
    void TearDown() override
    {
        if (program.pi.hProcess && program.wait_exit(0) < 0) {
            // Whatever is open is closed as a user would before the window;
            // a painted canvas is closed without saving (its question is
            // answered No), so that no work is left to recover at the next
            // start.
            for (int i = 0; i < 3; i++) xdo_run("key Escape");
            const long code = close_asking(program, main, 100);
            if (code < 0) {
                printf("the program did not close; its trace ends:\n");
                const std::vector<std::string> l = lines();
                for (size_t i = l.size() > 15 ? l.size() - 15 : 0; i < l.size(); i++) printf("  %s\n", l[i].c_str());
            }
        }
        program.close();
        DeleteFileW(trace.c_str());
        RemoveDirectoryW(dir.c_str());
    }
    // The File item of the menu bar: the bar's first item, just above the
    // client area at its left.
    POINT file_item() const
    {
        POINT p = {20, -9};
        ClientToScreen(main, &p);
        return p;
    }
    HWND popup() const { return popup_of(program.pi.dwProcessId, main); }
    HWND wait_popup() const
    {
        HWND found = nullptr;
        wait_until([&] { return (found = popup()) != nullptr; });
        return found;
    }
    bool wait_no_popup() const
    {
        return wait_until([&] { return popup() == nullptr; });
    }
    // The popup's pixels once it has been painted.
    ScreenShot popup_pixels(HWND w) const
    {
        RECT r;
        GetWindowRect(w, &r);
        ScreenShot s;
        // Read back until the popup is painted through: a popup shown and
        // painted part of the way down holds text bands above a black or
        // blank rest, so two readings in a row must also agree (on a loaded
        // machine the rest of the items came a reading later).
        ScreenShot last;
        wait_until([&] {
            s = screen_shot(r);
            u32 dark = 0;
            for (u32 c : s.pixels) dark += luma(c & 0xFFFFFF) < 40;
            const bool settled = s.pixels == last.pixels;
            last = s;
            return settled && ink_bands(s, 4).size() >= 3 && dark < s.pixels.size() / 10;
        });
        return s;
    }
    std::vector<std::string> lines() const { return program.lines(); }
    // Keys sent while the main window has not yet taken the input back (a
    // dialog just closed, a new view just shown) reach no menu. Under Wine
    // on a bare X display (no window manager) the input sometimes falls to
    // the desktop instead when a dialog that followed a menu closes, and
    // stays there: a user clicks the window again, the test gives it the
    // input back.
    bool main_has_input() const
    {
        if (wait_until([&] { return GetForegroundWindow() == main; }, 3000)) return true;
        printf("the input was on %p, not the main window: handed back\n", (void*)GetForegroundWindow());
        SetForegroundWindow(main);
        return wait_until([&] { return GetForegroundWindow() == main; });
    }
};

} // namespace

// A click on File opens its popup under the item, drawn: light paper with a
// band of label text for each of its items (a popup left unpainted is black
// or blank). Pointing at the last item (Quit) highlights it; a click on it
// runs the command, which ends the program as a close does.
TEST_F(ProgramMenus, FileMenuOpensDrawnAndRunsTheClickedCommand)
{
    const POINT file = file_item();
    ASSERT_TRUE(xdo_pointer(file, "click 1"));
    HWND menu = wait_popup();
    ASSERT_NE(menu, nullptr) << "no popup after a click on File";
    RECT r;
    GetWindowRect(menu, &r);
    EXPECT_GT(r.top, file.y);
    EXPECT_LE(r.left, file.x);
    EXPECT_LT(r.top - file.y, 40);

    const ScreenShot shot = popup_pixels(menu);
    ASSERT_GT(shot.width, 0);
    u32 dark = 0;
    for (u32 c : shot.pixels) dark += luma(c & 0xFFFFFF) < 40;
    EXPECT_LT(dark, shot.pixels.size() / 10) << "the popup is black";
    const auto bands = ink_bands(shot, 4);
    // The File menu holds more than ten commands.
    ASSERT_GE(bands.size(), 10u) << "the popup shows no item texts";

    // The pointer on the last item's text highlights that row.
    const i32 row = (bands.back().first + bands.back().second) / 2;
    const RECT quit_row = {r.left + 4, r.top + row, r.right - 4, r.top + row + 1};
    const ScreenShot before = screen_shot(quit_row);
    const POINT quit = {r.left + (r.right - r.left) / 3, r.top + row};
    ASSERT_TRUE(xdo_pointer(quit));
    EXPECT_TRUE(wait_until([&] { return screen_shot(quit_row).pixels != before.pixels; }))
        << "the item under the pointer is not highlighted";
    EXPECT_EQ(count_prefix(lines(), "command "), 0u);

    ASSERT_TRUE(xdo_run("click 1"));
    EXPECT_EQ(program.wait_exit(30000), 0) << "Quit did not end the program";
    const std::vector<std::string> l = lines();
    EXPECT_TRUE(has_line(l, "command File_Quit"));
    EXPECT_TRUE(has_line(l, "main window closed"));
}

namespace {

// The program's visible top-level window with the caption, or null.
HWND captioned_window_of(DWORD pid, const wchar_t* caption)
{
    return window_of(pid, [caption](HWND w) {
        wchar_t text[128] = L"";
        GetWindowTextW(w, text, 128);
        return IsWindowVisible(w) && wcscmp(text, caption) == 0;
    });
}

} // namespace

// Window > Separate floats the tools and the tool parameters; after the
// program is closed and started again, which starts with both floating, the
// X server stacks both frames over the main window (a user sees them and
// clicks them), as the frames stood before the close. They are docked again
// at the end, so that later starts of the prefix's program start docked.
TEST_F(ProgramMenus, AfterARestartTheFloatingToolFramesStandOverTheMainWindow)
{
    constexpr u32 k_separate_tools = 0x201C4, k_separate_parameters = 0x201C5;
    const DWORD first = program.pi.dwProcessId;
    SendMessageW(main, WM_COMMAND, k_separate_tools, 0);
    SendMessageW(main, WM_COMMAND, k_separate_parameters, 0);
    ASSERT_TRUE(wait_until([&] {
        return captioned_window_of(first, L"Tool") && captioned_window_of(first, L"Tool Parameters");
    })) << "the Separate commands made no frames";
    ASSERT_GE(close_asking(program, main), 0) << "the program did not close";
    program.close();

    ASSERT_TRUE(program.start(trace, {}));
    ASSERT_TRUE(program.wait_line("published")) << "the second start did not finish";
    main = main_window_of(program.pi.dwProcessId);
    ASSERT_NE(main, nullptr);
    HWND tools = nullptr, params = nullptr;
    ASSERT_TRUE(wait_until([&] {
        tools = captioned_window_of(program.pi.dwProcessId, L"Tool");
        params = captioned_window_of(program.pi.dwProcessId, L"Tool Parameters");
        return tools && params;
    })) << "the second start did not float the tools and the parameters";
    // The start's last messages handled.
    Sleep(1000);
    const std::wstring listing = dir + L"\\stacking.txt";
    const i32 main_at = x_stacking_place(listing, main);
    ASSERT_GE(main_at, 0) << "the X server lists no main window";
    EXPECT_LT(x_stacking_place(listing, tools), main_at) << "the main window stands over the Tool frame";
    EXPECT_LT(x_stacking_place(listing, params), main_at) << "the main window stands over the Tool Parameters frame";
    DeleteFileW(listing.c_str());

    // Docked again: the parameters into the Tool frame, then the tools.
    SendMessageW(main, WM_COMMAND, k_separate_parameters, 0);
    SendMessageW(main, WM_COMMAND, k_separate_tools, 0);
    EXPECT_TRUE(wait_until([&] { return !captioned_window_of(program.pi.dwProcessId, L"Tool"); }));
}

// Esc closes the open menu and a second Esc leaves the bar, after which keys
// reach the shortcut engine again (F, unmodified, is Layer_Transfer, refused without a canvas). Alt+F
// while the bar still has the keyboard opens the File menu again: the Alt
// press the menu loop took must not leave the engine thinking Alt is up and
// run F's own command. Enter runs the first item.
TEST_F(ProgramMenus, EscapeClosesAndAltLetterOpensWithTheKeyboard)
{
    const POINT file = file_item();
    ASSERT_TRUE(xdo_pointer(file, "click 1"));
    ASSERT_NE(wait_popup(), nullptr) << "no popup after a click on File";
    // The pointer leaves the bar so that it does not reselect an item.
    ASSERT_TRUE(xdo_pointer(POINT{file.x + 300, file.y + 400}));

    ASSERT_TRUE(xdo_run("key Escape"));
    EXPECT_TRUE(wait_no_popup()) << "Esc left the menu open";
    ASSERT_TRUE(xdo_run("key alt+f"));
    HWND menu = wait_popup();
    EXPECT_NE(menu, nullptr) << "Alt+F from the bar opened no menu";
    Sleep(300);
    EXPECT_EQ(count_prefix(lines(), "command Layer_Transfer"), 0u) << "Alt+F ran F's command";
    if (menu) {
        EXPECT_GE(ink_bands(popup_pixels(menu), 4).size(), 10u);
    }

    ASSERT_TRUE(xdo_run("key Escape"));
    EXPECT_TRUE(wait_no_popup());
    ASSERT_TRUE(xdo_run("key Escape"));
    ASSERT_TRUE(xdo_run("key f"));
    EXPECT_TRUE(program.wait_line("command Layer_Transfer refused", 5000))
        << "after two Esc keys the menu loop still has the keyboard";
    EXPECT_EQ(popup(), nullptr);

    // Alt+F from the idle window opens the menu with its first item (New)
    // selected; Enter runs it: the New Canvas dialog asks, and Esc cancels
    // it.
    ASSERT_TRUE(xdo_run("key alt+f"));
    ASSERT_NE(wait_popup(), nullptr);
    ASSERT_TRUE(xdo_run("key Return"));
    EXPECT_TRUE(program.wait_for(
        [](const std::vector<std::string>& l) { return !with_prefix(l, {"command File_New"}).empty(); }, 5000));
    HWND dialog = nullptr;
    wchar_t title[64] = L"";
    wait_until([&] {
        dialog = popup();
        return dialog && GetWindowTextW(dialog, title, 64) && !wcscmp(title, L"New Canvas");
    });
    EXPECT_STREQ(title, L"New Canvas");
    ASSERT_TRUE(xdo_run("key Escape"));
    EXPECT_TRUE(wait_no_popup());
    EXPECT_TRUE(program.wait_line("new canvas cancelled", 5000));
}

// After Esc has closed the open menu the bar still has the keyboard; one
// click on another title opens that title's menu (not only highlights it),
// every time.
TEST_F(ProgramMenus, AClickOnATitleAfterEscOpensItsMenu)
{
    const POINT file = file_item();
    // Edit is the bar's second title, right of File.
    const POINT edit = {file.x + 48, file.y};
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(xdo_pointer(file, "click 1"));
        HWND menu = wait_popup();
        ASSERT_NE(menu, nullptr) << "no popup after a click on File";
        RECT file_rect;
        GetWindowRect(menu, &file_rect);
        ASSERT_TRUE(xdo_pointer(POINT{file.x + 300, file.y + 400}));
        ASSERT_TRUE(xdo_run("key Escape"));
        ASSERT_TRUE(wait_no_popup()) << "Esc left the menu open";
        ASSERT_TRUE(xdo_pointer(edit, "click 1"));
        HWND edit_menu = wait_popup();
        ASSERT_NE(edit_menu, nullptr) << "one click on Edit after Esc opened no menu";
        RECT edit_rect;
        GetWindowRect(edit_menu, &edit_rect);
        EXPECT_GT(edit_rect.left, file_rect.left) << "the menu opened is not Edit's";
        ASSERT_TRUE(xdo_pointer(POINT{file.x + 300, file.y + 400}));
        ASSERT_TRUE(xdo_run("key Escape"));
        ASSERT_TRUE(wait_no_popup());
        ASSERT_TRUE(xdo_run("key Escape"));
        Sleep(200);
    }
}

// After Esc has closed the open menu, a press on the bar away from its
// titles (its empty end) leaves the bar as a press anywhere else does: no
// menu opens, and the next key reaches the shortcut engine (F, unmodified,
// is Layer_Transfer, refused without a canvas). (It opened the menu last
// highlighted.)
TEST_F(ProgramMenus, APressOnTheBarPastItsTitlesAfterEscOpensNothing)
{
    const POINT file = file_item();
    RECT client;
    GetClientRect(main, &client);
    POINT empty = {client.right - 30, -9};
    ClientToScreen(main, &empty);
    ASSERT_GT(empty.x - file.x, 500) << "the window is too narrow to have an empty end of its bar";
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(xdo_pointer(file, "click 1"));
        ASSERT_NE(wait_popup(), nullptr) << "no popup after a click on File";
        ASSERT_TRUE(xdo_pointer(POINT{file.x + 300, file.y + 400}));
        ASSERT_TRUE(xdo_run("key Escape"));
        ASSERT_TRUE(wait_no_popup()) << "Esc left the menu open";
        ASSERT_TRUE(xdo_pointer(empty, "click 1"));
        Sleep(500);
        EXPECT_EQ(popup(), nullptr) << "a press past the titles opened a menu";
        if (popup()) {
            ASSERT_TRUE(xdo_run("key Escape"));
            ASSERT_TRUE(wait_no_popup());
        }
        const size_t refused = count_prefix(lines(), "command Layer_Transfer refused");
        ASSERT_TRUE(xdo_run("key f"));
        EXPECT_TRUE(program.wait_for(
            [&](const std::vector<std::string>& l) { return count_prefix(l, "command Layer_Transfer refused") > refused; },
            5000))
            << "the bar kept the keyboard after the press past its titles";
        ASSERT_TRUE(xdo_run("key Escape"));
        Sleep(200);
    }
}

// New through the keyboard as a user types it: the New Canvas dialog
// suggests the name, the width has the focus and Tab moves to the height
// (their text is replaced by what is typed), on past the unit and the
// resolution to the colour mode list where Down chooses Grayscale, and
// Enter makes the grey canvas of that size. The next New shows Grayscale as
// it was left; Up chooses RGB again (and so the settings the later program
// starts read are as they were).
TEST_F(ProgramMenus, NewCanvasDialogMakesTheCanvasTyped)
{
    auto new_canvas = [&](const wchar_t* suggested, bool grey_shown, std::initializer_list<const char*> keys) {
        ASSERT_TRUE(xdo_run("key alt+f"));
        ASSERT_NE(wait_popup(), nullptr);
        ASSERT_TRUE(xdo_run("key Return"));
        HWND dialog = nullptr;
        wchar_t title[64] = L"";
        ASSERT_TRUE(wait_until([&] {
            dialog = popup();
            return dialog && GetWindowTextW(dialog, title, 64) && !wcscmp(title, L"New Canvas");
        })) << "New showed no dialog";
        wchar_t name[64] = L"";
        GetDlgItemTextW(dialog, 200, name, 64);
        EXPECT_STREQ(name, suggested);
        DWORD_PTR grey = 0;
        SendMessageTimeoutW(GetDlgItem(dialog, 204), CB_GETCURSEL, 0, 0, SMTO_ABORTIFHUNG, 1000, &grey);
        EXPECT_EQ(grey == 1, grey_shown) << "the colour mode list does not show the last choice";
        // The keys go to the dialog once it has the activation.
        ASSERT_TRUE(wait_until([&] { return GetForegroundWindow() == dialog; }, 10000)) << "the dialog is not active";
        // Keys one by one, each taken before the next: a Tab has moved the
        // focus, a digit has changed a field's text, a Space the box's tick.
        const DWORD ui_thread = GetWindowThreadProcessId(dialog, nullptr);
        auto focus_and_texts = [&] {
            GUITHREADINFO gi = {};
            gi.cbSize = sizeof gi;
            GetGUIThreadInfo(ui_thread, &gi);
            std::wstring texts;
            EnumChildWindows(
                dialog,
                [](HWND w, LPARAM p) -> BOOL {
                    // Asked of the window itself: GetWindowText gives only the
                    // creation caption of another process's window.
                    wchar_t t[64] = L"";
                    DWORD_PTR got = 0, checked = 0;
                    SendMessageTimeoutW(w, WM_GETTEXT, 64, (LPARAM)t, SMTO_ABORTIFHUNG, 1000, &got);
                    SendMessageTimeoutW(w, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 1000, &checked);
                    *(std::wstring*)p += std::wstring(t) + (checked == BST_CHECKED ? L"[v]" : L"") + L"|";
                    return TRUE;
                },
                (LPARAM)&texts);
            return std::make_pair(gi.hwndFocus, texts);
        };
        for (const char* k : keys) {
            const auto before = focus_and_texts();
            ASSERT_TRUE(xdo_run((std::string("key ") + k).c_str()));
            ASSERT_TRUE(wait_until([&] { return focus_and_texts() != before; }, 10000)) << "key " << k << " was not taken";
        }
        ASSERT_TRUE(xdo_run("key Return"));
        EXPECT_TRUE(wait_no_popup()) << "the dialog stayed open";
    };
    // The width has the focus; Tab goes on to the height, the size unit,
    // the resolution, its unit and the colour mode, whose Down is Grayscale.
    new_canvas(L"NewCanvas1", false, {"3", "2", "1", "Tab", "1", "2", "3", "Tab", "Tab", "Tab", "Tab", "Down"});
    EXPECT_TRUE(program.wait_line("new canvas NewCanvas1 321x123 made", 10000)) << "no canvas of the typed size";
    EXPECT_TRUE(program.wait_line("new canvas mode grey", 5000)) << "the Grayscale box was not taken";
    ASSERT_TRUE(main_has_input());
    new_canvas(L"NewCanvas2", true, {"Tab", "Tab", "Tab", "Tab", "Tab", "Up"});
    EXPECT_TRUE(program.wait_line("new canvas NewCanvas2 321x123 made", 10000)) << "the size was not kept";
    EXPECT_TRUE(program.wait_line("new canvas mode rgb", 5000)) << "the cleared box was not taken";
}

// The program's dialogs open centred over the main window, wherever that
// is, not in the middle of the screen: the main window is made smaller than
// the screen and put at its top left corner, and each dialog, opened with
// its shortcut key or from its menu, must have its middle at the main
// window's middle. New Canvas makes the canvas the Canvas menu's dialogs then
// work on.
TEST_F(ProgramMenus, DialogsOpenCentredOverTheMainWindow)
{
    const i32 screen_w = GetSystemMetrics(SM_CXSCREEN), screen_h = GetSystemMetrics(SM_CYSCREEN);
    ASSERT_GE(screen_w, 1000);
    ASSERT_GE(screen_h, 700);
    // The program keeps its window's place for the next start: the tests
    // after this one in the same prefix get it back as they found it
    // (SetWindowPlacement on another process's window fails under Wine;
    // moving it works).
    struct PlacementKept {
        HWND w;
        RECT r;
        bool maximised;
        ~PlacementKept()
        {
            SetWindowPos(w, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER);
            if (maximised) ShowWindow(w, SW_MAXIMIZE);
            EXPECT_TRUE(wait_until([&] {
                RECT now;
                return maximised ? IsZoomed(w) != 0 : GetWindowRect(w, &now) && EqualRect(&now, &r) != 0;
            })) << "the main window did not get its place back";
        }
    };
    WINDOWPLACEMENT was = {};
    was.length = sizeof was;
    ASSERT_TRUE(GetWindowPlacement(main, &was));
    const PlacementKept kept = {main, was.rcNormalPosition, was.showCmd == SW_SHOWMAXIMIZED};
    ASSERT_TRUE(SetWindowPos(main, nullptr, 0, 0, 760, 560, SWP_NOZORDER));
    RECT m;
    ASSERT_TRUE(wait_until([&] { return GetWindowRect(main, &m) && m.left == 0 && m.right == 760; }));
    const POINT middle = {(m.left + m.right) / 2, (m.top + m.bottom) / 2};
    struct Case {
        const char* menu; // the menu opened first with its Alt key, or none
        const char* keys;
        const wchar_t* title;
        const char* answer;
        const char* made; // the trace line that follows the answer, if any
    } cases[] = {
        {nullptr, "ctrl+n", L"New Canvas", "Return", "canvas view "},
        {"alt+c", "Return", L"Change Canvas Resolution", "Escape", nullptr},
        {"alt+c", "Down Return", L"Change Canvas Size", "Escape", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.title));
        ASSERT_TRUE(main_has_input());
        if (c.menu) {
            // Right after a dialog closed, a loaded machine has been seen to
            // lose the Alt key on its way (the window had the input back, no
            // menu opened, twice): the user clicks the window's caption and
            // presses it once more.
            HWND menu = nullptr;
            for (int tries = 0; tries < 3 && !menu; tries++) {
                if (tries) {
                    ASSERT_TRUE(xdo_click_caption(main));
                }
                ASSERT_TRUE(main_has_input());
                ASSERT_TRUE(xdo_run((std::string("key ") + c.menu).c_str()));
                menu = wait_popup();
            }
            ASSERT_NE(menu, nullptr);
        }
        ASSERT_TRUE(xdo_run((std::string("key ") + c.keys).c_str()));
        HWND dialog = nullptr;
        ASSERT_TRUE(wait_until([&] {
            dialog = window_of(program.pi.dwProcessId, [&](HWND w) {
                wchar_t title[64] = L"";
                return IsWindowVisible(w) && GetWindowTextW(w, title, 64) && !wcscmp(title, c.title);
            });
            return dialog != nullptr;
        }, 10000)) << "no dialog came up";
        // Read once it is where it is shown.
        ASSERT_TRUE(wait_until([&] { return GetForegroundWindow() == dialog; }, 10000));
        RECT d;
        GetWindowRect(dialog, &d);
        const POINT at = {(d.left + d.right) / 2, (d.top + d.bottom) / 2};
        EXPECT_LE(std::abs(at.x - middle.x), 1) << "dialog middle x " << at.x << ", main window's " << middle.x
                                                << ", screen's " << screen_w / 2;
        EXPECT_LE(std::abs(at.y - middle.y), 1) << "dialog middle y " << at.y << ", main window's " << middle.y
                                                << ", screen's " << screen_h / 2;
        ASSERT_TRUE(xdo_run((std::string("key ") + c.answer).c_str()));
        EXPECT_TRUE(wait_until([&] { return !IsWindow(dialog); }, 10000)) << "the dialog stayed open";
        // The next keys wait for the canvas New Canvas made.
        if (c.made) {
            ASSERT_TRUE(program.wait_for([&](const std::vector<std::string>& l) {
                return !with_prefix(l, {c.made}).empty();
            }, 10000)) << "no " << c.made;
        }
    }
}

namespace {

// Every visible popup of the process other than the main window, widest
// right edge last: a submenu opens to the right of its parent.
std::vector<HWND> popups_of(DWORD pid, HWND main)
{
    std::vector<HWND> out;
    window_of(pid, [&](HWND w) {
        RECT r;
        GetWindowRect(w, &r);
        if (w != main && IsWindowVisible(w) && (GetWindowLongW(w, GWL_STYLE) & WS_POPUP) && r.right - r.left >= 20 &&
            r.bottom - r.top >= 20)
            out.push_back(w);
        return false;
    });
    std::sort(out.begin(), out.end(), [](HWND a, HWND b) {
        RECT ra, rb;
        GetWindowRect(a, &ra);
        GetWindowRect(b, &rb);
        return ra.right < rb.right;
    });
    return out;
}

} // namespace

namespace {

// What a popup shows of its items, from its pixels: per label band whether
// the label is drawn enabled (dark ink; a greyed label is much lighter) and
// whether a mark (tick) is drawn in the column left of the labels. The first
// item is highlighted when a menu is opened with the keyboard, so its mark
// column is read against the highlight rather than the paper.
struct ItemLook {
    bool enabled;
    bool ticked;
};

std::vector<ItemLook> item_looks(const ScreenShot& s)
{
    std::vector<ItemLook> out;
    for (const auto& b : ink_bands(s, 4)) {
        u32 label = 255, mark = 255;
        for (i32 y = b.first; y <= b.second; y++)
            for (i32 x = 4; x < s.width - 4; x++) (x < 24 ? mark : label) = std::min(x < 24 ? mark : label, luma(s.at(x, y)));
        out.push_back({label < 90, mark < 90});
    }
    return out;
}

std::string pattern(const std::vector<ItemLook>& looks, bool ticks)
{
    std::string p;
    for (const ItemLook& l : looks) p += ticks ? (l.ticked ? 'v' : '.') : (l.enabled ? 'E' : '-');
    return p;
}

// Opens a menu with its Alt key (and, with `right`, the submenu of its
// first item), reads the innermost popup and closes everything again.
struct MenuRead {
    RECT rect;
    std::vector<ItemLook> items;
    ScreenShot shot;
    std::vector<std::pair<i32, i32>> bands; // the rows of each item's text, as item_looks reads them
};

// The runs of columns that hold ink in a band of rows, inside a margin:
// first and last column of each.
std::vector<std::pair<i32, i32>> ink_runs(const ScreenShot& s, std::pair<i32, i32> band, i32 margin = 4)
{
    std::vector<std::pair<i32, i32>> runs;
    bool in = false;
    for (i32 x = margin; x < s.width - margin; x++) {
        bool ink = false;
        for (i32 y = band.first; y <= band.second && !ink; y++) ink = luma(s.at(x, y)) < 170;
        if (ink && !in) runs.push_back({x, x});
        if (ink) runs.back().second = x;
        in = ink;
    }
    return runs;
}

// The runs joined where less than `gap` columns of paper part them: the
// words of a label join, its shortcut column stands apart.
std::vector<std::pair<i32, i32>> ink_groups(const std::vector<std::pair<i32, i32>>& runs, i32 gap)
{
    std::vector<std::pair<i32, i32>> groups;
    for (const auto& r : runs) {
        if (!groups.empty() && r.first - groups.back().second <= gap) groups.back().second = r.second;
        else groups.push_back(r);
    }
    return groups;
}

class ProgramMenuState : public ProgramMenus {
protected:
    // `before_right` are keys pressed in the menu before Right (Up keys to
    // reach a submenu near its end).
    // `then` are keys pressed in the popup read before it is read (Down,
    // so that the first item is not highlighted and its tick shows on paper).
    MenuRead read(const char* alt_key, bool right = false, const char* before_right = nullptr,
                  const char* then = nullptr)
    {
        MenuRead out = {};
        EXPECT_TRUE(main_has_input()) << alt_key;
        EXPECT_TRUE(xdo_run((std::string("key ") + alt_key).c_str()));
        HWND menu = wait_popup();
        EXPECT_NE(menu, nullptr) << alt_key;
        if (!menu) return out;
        if (right) {
            if (before_right) {
                EXPECT_TRUE(xdo_run((std::string("key ") + before_right).c_str()));
            }
            EXPECT_TRUE(xdo_run("key Right"));
            wait_until([&] { return popups_of(program.pi.dwProcessId, main).size() >= 2; });
            const std::vector<HWND> all = popups_of(program.pi.dwProcessId, main);
            EXPECT_GE(all.size(), 2u) << alt_key << " opened no submenu";
            menu = all.back();
        }
        if (then) {
            EXPECT_TRUE(xdo_run((std::string("key ") + then).c_str()));
            Sleep(300);
        }
        GetWindowRect(menu, &out.rect);
        out.shot = popup_pixels(menu);
        out.items = item_looks(out.shot);
        out.bands = ink_bands(out.shot, 4);
        for (int i = 0; i < (right ? 3 : 2); i++) xdo_run("key Escape");
        EXPECT_TRUE(wait_no_popup());
        return out;
    }
    // The states of Edit > Undo and Redo (E or - each) from the Edit menu
    // opened with Alt+E, its 8 items all drawn.
    std::string undo_redo()
    {
        const MenuRead edit = read("alt+e");
        EXPECT_EQ(edit.items.size(), 8u);
        return pattern(edit.items, false).substr(0, 2);
    }
    // A new canvas through File > New and the dialog's Enter.
    void new_canvas(const char* name = "NewCanvas1")
    {
        ASSERT_TRUE(xdo_run("key alt+f"));
        ASSERT_NE(wait_popup(), nullptr);
        ASSERT_TRUE(xdo_run("key Return"));
        ASSERT_TRUE(wait_until([&] {
            HWND d = popup();
            wchar_t title[64] = L"";
            return d && GetWindowTextW(d, title, 64) && !wcscmp(title, L"New Canvas");
        }));
        ASSERT_TRUE(xdo_run("key Return"));
        ASSERT_TRUE(wait_no_popup());
        const std::string made = std::string("new canvas ") + name;
        ASSERT_TRUE(program.wait_for(
            [&](const std::vector<std::string>& l) { return !with_prefix(l, {made}).empty(); }, 10000));
    }
    // A stroke of the current tool (the Pencil) dragged with the pointer
    // across the middle of the canvas's view (the window captioned with the
    // canvas's name holds it), `dy` pixels below the middle; returns once
    // the screen shows it.
    void stroke(const wchar_t* canvas, i32 dy)
    {
        const CanvasWindows windows = canvas_windows_of(main, canvas);
        ASSERT_NE(windows.frame, nullptr) << "no window of the canvas";
        HWND view = windows.view;
        ASSERT_NE(view, nullptr);
        RECT rc;
        GetClientRect(view, &rc);
        ASSERT_GT(rc.right, 140);
        ASSERT_GT(rc.bottom, 2 * std::abs(dy) + 20);
        POINT a = {rc.right / 2 - 60, rc.bottom / 2 + dy};
        ClientToScreen(view, &a);
        ASSERT_EQ(WindowFromPoint(a), view);
        // A press while the input is elsewhere (a dialog just closed) only
        // activates the window and paints nothing.
        ASSERT_TRUE(main_has_input());
        const RECT line = {a.x, a.y - 4, a.x + 121, a.y + 5};
        const ScreenShot before = screen_shot(line);
        ASSERT_NO_FATAL_FAILURE(drag_right(a, 6));
        EXPECT_TRUE(wait_until([&] { return screen_shot(line).pixels != before.pixels; })) << "the stroke painted nothing";
        Sleep(200);
    }
    // Opens the submenu of the menu's first item and chooses its first item.
    void choose_first_of_first_submenu(const char* alt_key)
    {
        ASSERT_TRUE(xdo_run((std::string("key ") + alt_key).c_str()));
        ASSERT_NE(wait_popup(), nullptr);
        ASSERT_TRUE(xdo_run("key Right"));
        ASSERT_TRUE(wait_until([&] { return popups_of(program.pi.dwProcessId, main).size() >= 2; }));
        ASSERT_TRUE(xdo_run("key Return"));
        ASSERT_TRUE(wait_no_popup());
    }
};

} // namespace

// Each menu as its items stand with no canvas open: the items of commands
// that need a canvas (or a selection, an undo step, an image to paste) are
// greyed, the ones that do not are enabled, and the choices of a setting sit
// in submenus, which keeps every menu inside the 1000-row screen. E is an
// enabled label, - a greyed one, one per drawn item in order.
TEST_F(ProgramMenuState, WithoutACanvasOnlyWhatCanRunIsEnabled)
{
    const struct {
        const char* key;
        bool right;
        const char* items;
    } cases[] = {
        {"alt+e", false, "--------"},                                  // Edit: Undo .. Select All
        {"alt+c", false, "-------EEE"},                                // Canvas: 7 commands, 3 submenus
        {"alt+l", false, "---------------------------------------"},   // Layer: 39 commands
        {"alt+s", false, "---------------"},                           // Selection
        {"alt+r", false, "-------"},                                   // Ruler
        {"alt+t", false, "EEEE"},                                      // Filter: its four submenus
        {"alt+t", true, "----"},                                       // Filter > Color Adjustments
        {"alt+w", false, "EEEEEEEEEEEEEE"},                            // Window: 2 submenus, 8 toggles, 4 submenus
        {"alt+w", true, "EEEEEEEEEEEEEEE"},                            // Window > Show User Interface Panel
        {"alt+o", false, "EEE"},                                       // Other: Asset Manager, Shortcut Keys, Options
    };
    const LONG screen = GetSystemMetrics(SM_CYSCREEN);
    for (const auto& c : cases) {
        const MenuRead m = read(c.key, c.right);
        EXPECT_EQ(pattern(m.items, false), c.items) << c.key << (c.right ? " submenu" : "");
        EXPECT_LE(m.rect.bottom, screen) << c.key << " runs past the screen";
    }
}

// Ticks follow the settings and the canvas: Show Navigator Panel changes its
// tick when chosen, the other panels keep theirs;
// with a canvas, its colour mode (RGB) is ticked, the canvas commands are
// enabled and Undo stays grey while there is nothing to undo.
TEST_F(ProgramMenuState, TicksAndCanvasStates)
{
    // Up wraps the highlight to the last item, off the four panel rows.
    MenuRead show = read("alt+w", true, nullptr, "Up");
    ASSERT_EQ(show.items.size(), 15u);
    const std::string at_start = pattern(show.items, true).substr(0, 4);
    EXPECT_EQ(at_start.substr(2), "vv") << "the colour and tool panels are shown at start";
    choose_first_of_first_submenu("alt+w");
    EXPECT_TRUE(program.wait_line("command Window_ShowNavigator", 5000));
    show = read("alt+w", true, nullptr, "Up");
    ASSERT_EQ(show.items.size(), 15u);
    const std::string toggled = pattern(show.items, true).substr(0, 4);
    EXPECT_NE(toggled[0], at_start[0]) << "the navigator's tick did not follow it";
    EXPECT_EQ(toggled.substr(1), at_start.substr(1));

    new_canvas();
    if (HasFatalFailure()) return;

    const MenuRead edit = read("alt+e");
    // Undo, Redo grey; Cut, Copy enabled; Select All enabled.
    ASSERT_EQ(edit.items.size(), 8u);
    EXPECT_EQ(pattern(edit.items, false).substr(0, 4), "--EE");
    EXPECT_TRUE(edit.items[7].enabled);
    const MenuRead canvas = read("alt+c");
    EXPECT_EQ(pattern(canvas.items, false), "EE-EEEEEEE") << "Trim alone needs a selection";
    // Canvas > Color Mode, three items up from the first (wrapping).
    const MenuRead mode = read("alt+c", true, "Up Up Up", "Down");
    ASSERT_EQ(mode.items.size(), 2u);
    EXPECT_EQ(mode.items[0].enabled, true);
    EXPECT_EQ(mode.items[0].ticked, true) << "RGB Color is not ticked on an RGB canvas";
}


// The Edit menu follows the history as strokes and history steps change it:
// a stroke can be undone, an undone one redone, and a new stroke after an
// undo leaves nothing to redo. U is Undo's state, R Redo's (E or -).
TEST_F(ProgramMenuState, UndoAndRedoFollowStrokesAndSteps)
{
    new_canvas();
    if (HasFatalFailure()) return;
    EXPECT_EQ(undo_redo(), "--") << "a new canvas has nothing to undo";
    stroke(L"NewCanvas1", -20);
    if (HasFatalFailure()) return;
    EXPECT_EQ(undo_redo(), "E-") << "after the first stroke";
    ASSERT_TRUE(xdo_run("key ctrl+z"));
    ASSERT_TRUE(program.wait_line("command Edit_Undo", 5000));
    Sleep(300);
    EXPECT_EQ(undo_redo(), "-E") << "after the stroke was undone";
    ASSERT_TRUE(xdo_run("key ctrl+y"));
    ASSERT_TRUE(program.wait_line("command Edit_Redo", 5000));
    Sleep(300);
    EXPECT_EQ(undo_redo(), "E-") << "after it was redone";
    ASSERT_TRUE(xdo_run("key ctrl+z"));
    ASSERT_TRUE(program.wait_for(
        [](const std::vector<std::string>& l) { return count_prefix(l, "command Edit_Undo") >= 2; }, 5000));
    Sleep(300);
    EXPECT_EQ(undo_redo(), "-E");
    stroke(L"NewCanvas1", 20);
    if (HasFatalFailure()) return;
    EXPECT_EQ(undo_redo(), "E-") << "a new stroke after an undo leaves nothing to redo";
}

// Undo and Redo show the current canvas's history, whichever way it became
// current: Ctrl+Tab to a canvas with a stroke enables its Undo, Ctrl+Tab back
// to a fresh canvas greys it, and closing a canvas's view with Ctrl+W hands
// the menu to the canvas left, stroke and all. (The menu kept the state of
// the canvas last made or changed: Undo stayed grey over the canvas that had
// the stroke, until its next command.)
TEST_F(ProgramMenuState, UndoAndRedoFollowTheCurrentCanvas)
{
    auto title = [&] {
        wchar_t t[256] = L"";
        GetWindowTextW(main, t, 256);
        return std::wstring(t);
    };
    // A key whose command switches or closes the view, then the main window
    // names the canvas that is current after it.
    auto key_then_current = [&](const char* keys, const char* command, size_t count, const wchar_t* canvas) {
        EXPECT_TRUE(main_has_input()) << keys;
        EXPECT_TRUE(xdo_run((std::string("key ") + keys).c_str()));
        EXPECT_TRUE(program.wait_for(
            [&](const std::vector<std::string>& l) { return count_prefix(l, command) >= count; }, 5000))
            << keys;
        EXPECT_TRUE(wait_until([&] { return title().find(canvas) != std::wstring::npos; }))
            << keys << ": the title does not name the canvas";
        Sleep(300);
    };
    new_canvas("NewCanvas1");
    if (HasFatalFailure()) return;
    stroke(L"NewCanvas1", -20);
    if (HasFatalFailure()) return;
    ASSERT_EQ(undo_redo(), "E-");
    new_canvas("NewCanvas2");
    if (HasFatalFailure()) return;
    EXPECT_EQ(undo_redo(), "--") << "the new canvas has nothing to undo";

    key_then_current("ctrl+Tab", "command View_Next", 1, L"NewCanvas1");
    EXPECT_EQ(undo_redo(), "E-") << "back on the canvas with the stroke";
    key_then_current("ctrl+Tab", "command View_Next", 2, L"NewCanvas2");
    EXPECT_EQ(undo_redo(), "--") << "back on the new canvas";
    // The second canvas is unchanged: its view closes without a question.
    key_then_current("ctrl+w", "command View_Close", 1, L"NewCanvas1");
    EXPECT_EQ(undo_redo(), "E-") << "the canvas left after the close";
    ASSERT_TRUE(xdo_run("key ctrl+z"));
    ASSERT_TRUE(program.wait_line("command Edit_Undo", 5000));
    Sleep(300);
    EXPECT_EQ(undo_redo(), "-E") << "its stroke undone";
}

// The scratch pad keeps its own history, shown by its own buttons: a stroke
// on the pad and its undo from the pad's Undo button leave the Edit menu on
// the current canvas's (the menu took the pad's state: Undo went grey over
// a canvas with a stroke).
TEST_F(ProgramMenuState, TheScratchPadLeavesTheCanvasUndoAlone)
{
    // The pad's buttons are children of its panel, the pad's view the
    // panel's child below them.
    struct Find {
        HWND undo, erase;
    } find = {};
    EnumChildWindows(
        main,
        [](HWND w, LPARAM p) -> BOOL {
            auto* f = (Find*)p;
            wchar_t t[16] = L"";
            GetWindowTextW(w, t, 16);
            if (!wcscmp(t, L"Erase")) f->erase = w;
            if (!wcscmp(t, L"Undo")) f->undo = w;
            return TRUE;
        },
        (LPARAM)&find);
    ASSERT_NE(find.erase, nullptr) << "no scratch pad panel";
    ASSERT_NE(find.undo, nullptr);
    ASSERT_EQ(GetParent(find.undo), GetParent(find.erase));
    HWND panel = GetParent(find.erase);
    // Window > Show User Interface Panel > Show Scratch Pad, the second item
    // from its end, shows the pad and at the end hides it again, as a later
    // start expects it.
    auto toggle_pad = [&] {
        EXPECT_TRUE(main_has_input());
        EXPECT_TRUE(xdo_run("key alt+w"));
        EXPECT_NE(wait_popup(), nullptr);
        EXPECT_TRUE(xdo_run("key Right"));
        EXPECT_TRUE(wait_until([&] { return popups_of(program.pi.dwProcessId, main).size() >= 2; }));
        EXPECT_TRUE(xdo_run("key Up Up Return"));
        EXPECT_TRUE(wait_no_popup());
    };
    const bool shown_at_start = IsWindowVisible(panel) != 0;
    if (!shown_at_start) toggle_pad();
    ASSERT_TRUE(wait_until([&] { return IsWindowVisible(panel) != 0; })) << "Show Scratch Pad did not show it";
    struct HideAgain {
        std::function<void()> f;
        ~HideAgain() { f(); }
    } hide_again = {[&] {
        if (!shown_at_start && IsWindowVisible(panel)) toggle_pad();
    }};
    Sleep(300);
    RECT buttons;
    GetWindowRect(find.erase, &buttons);
    RECT pr;
    GetWindowRect(panel, &pr);
    ASSERT_GT(pr.bottom - buttons.bottom, 80) << "the pad's view is too small to paint";

    new_canvas();
    if (HasFatalFailure()) return;
    stroke(L"NewCanvas1", -20);
    if (HasFatalFailure()) return;
    ASSERT_EQ(undo_redo(), "E-");

    const POINT a = {pr.left + 20, buttons.bottom + 40};
    HWND pad = WindowFromPoint(a);
    ASSERT_NE(pad, nullptr);
    ASSERT_EQ(GetParent(pad), panel) << "no pad view under the buttons";
    const RECT line = {a.x, a.y - 4, a.x + 101, a.y + 5};
    const ScreenShot before = screen_shot(line);
    ASSERT_NO_FATAL_FAILURE(drag_right(a, 5));
    ASSERT_TRUE(wait_until([&] { return screen_shot(line).pixels != before.pixels; })) << "the pad shows no stroke";
    ASSERT_TRUE(wait_until([&] { return IsWindowEnabled(find.undo) != 0; })) << "the pad's Undo did not come on";
    EXPECT_EQ(undo_redo(), "E-") << "after a stroke on the pad";

    RECT ur;
    GetWindowRect(find.undo, &ur);
    ASSERT_TRUE(xdo_pointer(POINT{(ur.left + ur.right) / 2, (ur.top + ur.bottom) / 2}, "click 1"));
    ASSERT_TRUE(wait_until([&] { return screen_shot(line).pixels == before.pixels; })) << "the pad's Undo took nothing back";
    Sleep(300);
    EXPECT_EQ(undo_redo(), "E-") << "after the pad's undo";

    // Painted again and wiped with the pad's Erase button.
    ASSERT_NO_FATAL_FAILURE(drag_right(a, 5));
    ASSERT_TRUE(wait_until([&] { return screen_shot(line).pixels != before.pixels; })) << "the pad shows no stroke";
    RECT er;
    GetWindowRect(find.erase, &er);
    ASSERT_TRUE(xdo_pointer(POINT{(er.left + er.right) / 2, (er.top + er.bottom) / 2}, "click 1"));
    ASSERT_TRUE(wait_until([&] { return screen_shot(line).pixels == before.pixels; })) << "Erase left the stroke";
    Sleep(300);
    EXPECT_EQ(undo_redo(), "E-") << "after the pad was erased";
}

// Commands that have nothing behind them yet are greyed, never offered as
// if they worked: the filters not built. The built filters and the Other
// menu's three commands stay enabled.
TEST_F(ProgramMenuState, CommandsWithoutAnActionAreGreyed)
{
    new_canvas();
    if (HasFatalFailure()) return;
    const struct {
        const char* before_right;
        const char* items;
    } filters[] = {
        {nullptr, "EE--"},  // Color Adjustments: Hue/Saturation, Brightness/Contrast, Levels, Curves
        {"Down", "E-"},     // Blur: Gaussian, Lens
        {"Down Down", "--"}, // Sharpen: Sharpen, Unsharp Mask
        {"Up", "--"},       // Noise: Add Noise, Median
    };
    for (const auto& f : filters) {
        const MenuRead m = read("alt+t", true, f.before_right);
        EXPECT_EQ(pattern(m.items, false), f.items) << (f.before_right ? f.before_right : "first");
    }
    EXPECT_EQ(pattern(read("alt+o").items, false), "EEE");
}

// Items show the keys that run their commands in a column of their own
// after the labels: the rows of New, Open and New from Clipboard (Ctrl+N,
// Ctrl+O, Ctrl+B), Save and Save As, and Undo and Redo, have a second group
// of text, all starting at one column; Close and Quit, which have no key,
// show their label alone.
TEST_F(ProgramMenuState, ItemsShowTheirShortcutKeys)
{
    const struct {
        const char* key;
        std::vector<size_t> keyed, bare;
    } menus[] = {
        {"alt+f", {0, 1, 2, 4, 5}, {7, 12, 13}},
        {"alt+e", {0, 1, 2, 3, 4, 7}, {}},
    };
    for (const auto& m : menus) {
        const MenuRead r = read(m.key, false, nullptr, "Down");
        ASSERT_GT(r.bands.size(), m.keyed.back()) << m.key;
        i32 column = -1;
        for (size_t i : m.keyed) {
            const auto groups = ink_groups(ink_runs(r.shot, r.bands[i]), 12);
            ASSERT_EQ(groups.size(), 2u) << m.key << " item " << i << " shows no key";
            if (column < 0) column = groups[1].first;
            EXPECT_NEAR(groups[1].first, column, 2) << m.key << " item " << i << ": the keys are not one column";
        }
        for (size_t i : m.bare) {
            ASSERT_LT(i, r.bands.size());
            EXPECT_EQ(ink_groups(ink_runs(r.shot, r.bands[i]), 12).size(), 1u) << m.key << " item " << i;
        }
    }
}

// Labels are shown whole: "Gaussian Blur ...", the widest label of its
// submenu, ends in its three dots (its last one was cut).
TEST_F(ProgramMenuState, LabelsAreNotCut)
{
    const MenuRead blur = read("alt+t", true, "Down", "Down");
    ASSERT_GE(blur.bands.size(), 1u);
    // A dot is a run of ink at most 2 pixels wide and high.
    const auto band = blur.bands[0];
    const auto runs = ink_runs(blur.shot, band);
    auto height = [&](std::pair<i32, i32> run) {
        i32 top = band.second + 1, bottom = band.first - 1;
        for (i32 x = run.first; x <= run.second; x++)
            for (i32 y = band.first; y <= band.second; y++)
                if (luma(blur.shot.at(x, y)) < 170) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        return bottom - top + 1;
    };
    size_t dots = 0;
    for (size_t i = runs.size(); i-- > 0 && runs[i].second - runs[i].first <= 1 && height(runs[i]) <= 2;) dots++;
    EXPECT_EQ(dots, 3u) << "\"Gaussian Blur ...\" does not end in three dots";
}
