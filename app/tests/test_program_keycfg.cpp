// The Shortcut Key Assignments dialog as a user meets it, in the program in
// this process: opened from the Other menu with the real keyboard, a key
// combination pressed in its key list, a function clicked with the real
// pointer, OK or Cancel; then the key pressed on the canvas and its effect
// read back from the canvas, the key table and the stored record, also after
// the program was started again.
#include "app/tests/canvas_program.h"

#include "app/commands.h"
#include "app/keys.h"
#include "document/layer.h"
#include "foundation/vfs.h"
#include "foundation/msgtab.h"
#include "toolkit/menu.h"
#include "toolkit/menubar.h"
#include "toolkit/menulabel.h"
#include "toolkit/tests/xdo.h"
#include "toolkit/wininfo.h"
#include "tools/toolbox.h"
#include "tools/toolcurrent.h"
#include "tools/toolfiles.h"
#include "tools/toolrecord.h"
#include "foundation/wsb.h"
#include "view/viewrecord.h"

#include <cwctype>
#include <string>
#include <vector>

namespace {

constexpr WORD ID_KEYS = 133185 & 0xFFFF, ID_FUNCTIONS = 133186 & 0xFFFF, ID_RESET = 131247 & 0xFFFF;
const wchar_t TITLE[] = L"Shortcut Key Assignments";

HWND dialog_up()
{
    HWND w = GetActiveWindow();
    if (!w || w == app_main_window || !IsWindowVisible(w)) return nullptr;
    wchar_t t[128] = {};
    GetWindowTextW(w, t, 128);
    return wcscmp(t, TITLE) == 0 && GetDlgItem(w, ID_KEYS) ? w : nullptr;
}

std::wstring list_text(HWND list, i32 row)
{
    const LRESULT n = SendMessageW(list, LB_GETTEXTLEN, (WPARAM)row, 0);
    if (n < 0) return L"";
    std::wstring s((size_t)n + 1, L'\0');
    SendMessageW(list, LB_GETTEXT, (WPARAM)row, (LPARAM)s.data());
    s.resize((size_t)n);
    return s;
}

// The row whose text, without the indentation and the open mark, is the
// text; -1 when none.
i32 row_of(HWND list, const std::wstring& text)
{
    const i32 n = (i32)SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (i32 i = 0; i < n; i++) {
        std::wstring s = list_text(list, i);
        size_t p = 0;
        while (p < s.size() && s[p] == L' ') p++;
        if (s.compare(p, 4, L"[+] ") == 0 || s.compare(p, 4, L"[-] ") == 0) p += 4;
        // A function's shift box stands after a tab; rows of cells are not
        // rows of one text.
        const size_t tab = s.find(L'\t', p);
        if (tab != std::wstring::npos && s.compare(tab, 4, L"\t[S]") != 0 && s.compare(tab, 4, L"\t[ ]") != 0)
            continue;
        if (s.substr(p, tab - p) == text) return i;
    }
    return -1;
}

// The key list's row of the key: its name, the shift box ("[S]" on, "[ ]"
// off, empty when its function has none) and what uses the key, split at
// the tabs.
i32 key_row_index(u32 vk)
{
    // Letters follow the 12 editing keys and the 10 digits.
    return vk >= 'A' && vk <= 'Z' ? 22 + (i32)(vk - 'A') : -1;
}
std::wstring key_row_part(HWND dialog, u32 vk, int part)
{
    std::wstring s = list_text(GetDlgItem(dialog, ID_KEYS), key_row_index(vk));
    const size_t t1 = s.find(L'\t'), t2 = t1 == std::wstring::npos ? t1 : s.find(L'\t', t1 + 1);
    if (t2 == std::wstring::npos) return L"?";
    return part == 0 ? s.substr(0, t1) : part == 1 ? s.substr(t1 + 1, t2 - t1 - 1) : s.substr(t2 + 1);
}
std::wstring key_row_function(HWND dialog, u32 vk) { return key_row_part(dialog, vk, 2); }

// Clicks the middle of a list row with the real pointer (scrolled into view
// first).
bool click_row(HWND list, i32 row)
{
    if (row < 0) return false;
    SendMessageW(list, LB_SETTOPINDEX, (WPARAM)(row > 2 ? row - 2 : 0), 0);
    RECT r;
    if (SendMessageW(list, LB_GETITEMRECT, (WPARAM)row, (LPARAM)&r) == LB_ERR) return false;
    POINT p = {r.left + 30, (r.top + r.bottom) / 2};
    ClientToScreen(list, &p);
    return xdo_pointer(p, "click 1");
}

bool click_control(HWND control)
{
    RECT r;
    GetWindowRect(control, &r);
    return xdo_pointer(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}, "click 1");
}

// The user's steps in the dialog (and the boxes over it), one at a time once
// the input of the last one has been handled: each returns false while it
// waits for its window.
struct Script {
    std::vector<std::function<bool()>> steps;
    size_t next = 0;
    int settled = 0;
    DWORD started = 0;
};
Script script;

void CALLBACK script_tick(HWND, UINT, UINT_PTR, DWORD)
{
    if (script.next >= script.steps.size()) return;
    if (GetTickCount() - script.started > 40000) {
        // A step that never found its window: whatever is up is closed so
        // the test ends and reports it.
        ADD_FAILURE() << "step " << script.next << " never ran";
        script.next = script.steps.size();
        HWND a = GetActiveWindow();
        if (a && a != app_main_window) PostMessageW(a, WM_COMMAND, IDCANCEL, 0);
        xdo_run("key Escape key Escape", false);
        return;
    }
    script.settled = input_settled() ? script.settled + 1 : 0;
    if (script.settled < 3) return;
    script.settled = 0;
    if (script.steps[script.next]()) script.next++;
}

class ProgramKeycfg : public CanvasProgramRun {
protected:
    UINT_PTR timer = 0;
    bool texts_here = false;
    void SetUp() override
    {
        CanvasProgramRun::SetUp();
        if (HasFatalFailure()) return;
        texts_here = msgtab_slot(3) == nullptr;
        ASSERT_EQ(lang_init(L"en"), 0u);
        script = Script();
    }
    void TearDown() override
    {
        if (timer) KillTimer(nullptr, timer);
        xdo_run("keyup shift keyup ctrl keyup alt");
        if (texts_here) lang_exit();
        CanvasProgramRun::TearDown();
    }
    // A canvas whose view has the keyboard.
    Canvas* canvas_for_keys()
    {
        Canvas* c = painted_canvas(64, 48);
        if (!c || !c->views.first || !c->views.first->window) return nullptr;
        focus_view(c);
        return c;
    }
    static void focus_view(Canvas* c)
    {
        SetForegroundWindow(app_main_window);
        RECT frame;
        GetWindowRect(app_main_window, &frame);
        EXPECT_TRUE(xdo_pointer(POINT{(frame.left + frame.right) / 2, frame.top + 8}, "click 1"));
        program_pump_until([] { return GetForegroundWindow() == app_main_window; });
        SetFocus(c->views.first->window);
        program_settle();
    }
    // Opens the dialog from the Other menu with the real pointer and
    // keyboard and plays the steps in it; returns once it has closed. The
    // menu and the dialog run loops of their own, so every step, the menu's
    // too, runs from the timer.
    void dialog_with(std::vector<std::function<bool()>> steps)
    {
        const POINT title = menu_title("Other");
        std::vector<std::function<bool()>> all = {
            // A click on Other opens it; the second item down is Shortcut
            // Keys.
            [title] {
                EXPECT_TRUE(xdo_pointer(title, "click 1"));
                return true;
            },
            [] {
                EXPECT_TRUE(xdo_run("key Down"));
                return true;
            },
            [] {
                EXPECT_TRUE(xdo_run("key Down"));
                return true;
            },
            [] {
                EXPECT_TRUE(xdo_run("key Return"));
                return true;
            },
        };
        for (auto& s : steps) all.push_back(std::move(s));
        script = Script();
        script.steps = std::move(all);
        script.started = GetTickCount();
        if (timer) KillTimer(nullptr, timer);
        timer = SetTimer(nullptr, 0, 10, script_tick);
        program_pump_until([] { return script.next >= script.steps.size() && !dialog_up(); }, 60000);
        program_settle();
        KillTimer(nullptr, timer);
        timer = 0;
        EXPECT_EQ(script.next, script.steps.size()) << "the dialog closed before its steps ran";
    }
    // The middle of a title of the main window's menu bar, on the screen.
    static POINT menu_title(const char* title)
    {
        POINT p = {0, -9};
        ClientToScreen(app_main_window, &p);
        WININFO* info = win_info(app_main_window);
        auto* bar = info ? static_cast<MenuBarElement*>(info->menu_bar) : nullptr;
        RECT frame;
        GetWindowRect(app_main_window, &frame);
        for (MenuItemRecord* item = bar ? bar->items.first : nullptr; item; item = item->next) {
            std::string label;
            for (const wchar_t* c = item->label; c && *c; c++)
                if (*c != L'&') label += (char)*c;
            if (label == title) p.x = frame.left + bar->extent.left + (item->rect.left + item->rect.right) / 2;
        }
        EXPECT_GT(p.x, frame.left) << "no title " << title;
        return p;
    }
    static void type(const char* args)
    {
        ASSERT_TRUE(xdo_run(args));
        program_settle();
    }
    static u32 layers(Canvas* c)
    {
        return (u32)c->layers.count;
    }
};

// Steps: the dialog is up; a key pressed in its key list.
std::function<bool()> press(const char* keys)
{
    return [keys] {
        HWND d = dialog_up();
        if (!d) return false;
        EXPECT_TRUE(xdo_run(keys));
        return true;
    };
}

// Clicks the function (its category opened first with a click when it is
// closed).
std::function<bool()> click_function(const wchar_t* category, const wchar_t* function)
{
    return [category, function] {
        HWND d = dialog_up();
        if (!d) return false;
        HWND list = GetDlgItem(d, ID_FUNCTIONS);
        if (row_of(list, function) < 0) {
            EXPECT_TRUE(click_row(list, row_of(list, category))) << "no category row";
            return false; // the same step again, once the category is open
        }
        EXPECT_TRUE(click_row(list, row_of(list, function)));
        return true;
    };
}

// Clicks the cell of a row of cells whose text (cells split at tabs) holds
// the cell's text: equal cells across the list's width.
std::function<bool()> click_cell(const std::wstring& text)
{
    return [text] {
        HWND d = dialog_up();
        if (!d) return false;
        HWND list = GetDlgItem(d, ID_FUNCTIONS);
        const i32 n = (i32)SendMessageW(list, LB_GETCOUNT, 0, 0);
        for (i32 row = 0; row < n; row++) {
            const std::wstring s = list_text(list, row);
            if (s.find(L'\t') == std::wstring::npos) continue;
            std::vector<std::wstring> cells(1);
            for (wchar_t c : s) {
                if (c == L'\t') cells.emplace_back();
                else cells.back() += c;
            }
            for (size_t c = 0; c < cells.size(); c++) {
                if (cells[c] != text) continue;
                SendMessageW(list, LB_SETTOPINDEX, (WPARAM)(row > 2 ? row - 2 : 0), 0);
                RECT r;
                SendMessageW(list, LB_GETITEMRECT, (WPARAM)row, (LPARAM)&r);
                const i32 w = r.right - r.left;
                POINT p = {r.left + (i32)(w * (2 * c + 1) / (2 * cells.size())), (r.top + r.bottom) / 2};
                ClientToScreen(list, &p);
                EXPECT_TRUE(xdo_pointer(p, "click 1"));
                return true;
            }
        }
        ADD_FAILURE() << "no cell reads " << std::string(text.begin(), text.end());
        return true;
    };
}

// Clicks a row a few pixels from its right end: a function's shift box.
std::function<bool()> click_function_box(const wchar_t* category, const wchar_t* function)
{
    return [category, function] {
        HWND d = dialog_up();
        if (!d) return false;
        HWND list = GetDlgItem(d, ID_FUNCTIONS);
        const i32 row = row_of(list, function);
        if (row < 0) {
            EXPECT_TRUE(click_row(list, row_of(list, category))) << "no category row";
            return false;
        }
        SendMessageW(list, LB_SETTOPINDEX, (WPARAM)(row > 2 ? row - 2 : 0), 0);
        RECT r;
        SendMessageW(list, LB_GETITEMRECT, (WPARAM)row, (LPARAM)&r);
        POINT p = {r.right - 8, (r.top + r.bottom) / 2};
        ClientToScreen(list, &p);
        EXPECT_TRUE(xdo_pointer(p, "click 1"));
        return true;
    };
}

// Clicks a key row: on its name, or on its shift box, which stands after the
// widest key name with all three modifiers, as the user sees it.
std::function<bool()> click_key(u32 vk, bool on_box)
{
    return [vk, on_box] {
        HWND d = dialog_up();
        if (!d) return false;
        HWND keys = GetDlgItem(d, ID_KEYS);
        const i32 row = key_row_index(vk);
        SendMessageW(keys, LB_SETTOPINDEX, (WPARAM)(row > 2 ? row - 2 : 0), 0);
        RECT r;
        SendMessageW(keys, LB_GETITEMRECT, (WPARAM)row, (LPARAM)&r);
        i32 x = r.left + 10;
        if (on_box) {
            HDC dc = GetDC(keys);
            HGDIOBJ old = SelectObject(dc, (HGDIOBJ)SendMessageW(keys, WM_GETFONT, 0, 0));
            LONG widest = 0;
            static const u8 listed[] = {
                VK_BACK, VK_TAB, VK_PRIOR, VK_NEXT, VK_END, VK_HOME, VK_INSERT, VK_DELETE, VK_UP, VK_DOWN, VK_LEFT,
                VK_RIGHT, VK_NUMPAD0, VK_NUMPAD1, VK_NUMPAD2, VK_NUMPAD3, VK_NUMPAD4, VK_NUMPAD5, VK_NUMPAD6,
                VK_NUMPAD7, VK_NUMPAD8, VK_NUMPAD9, VK_DECIMAL, VK_ADD, VK_SUBTRACT, VK_MULTIPLY, VK_DIVIDE, 0xBA,
                0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xDB, 0xDC, 0xDD, 0xDE, 0xE2};
            std::vector<u32> all(listed, listed + sizeof listed);
            for (u32 k = '0'; k <= '9'; k++) all.push_back(k);
            for (u32 k = 'A'; k <= 'Z'; k++) all.push_back(k);
            for (u32 k = VK_F1; k <= VK_F24; k++) all.push_back(k);
            for (u32 k : all) {
                wchar_t buf[96];
                WStrBuilder sb;
                wsb_init(&sb, buf, 96);
                key_name_append(&sb, KEY_NAME_SPACED, 7, k);
                SIZE size = {};
                GetTextExtentPoint32W(dc, buf, (int)wcslen(buf), &size);
                if (size.cx > widest) widest = size.cx;
            }
            SIZE box = {};
            GetTextExtentPoint32W(dc, L"[S]", 3, &box);
            SelectObject(dc, old);
            ReleaseDC(keys, dc);
            RECT u = {0, 0, 4, 8};
            MapDialogRect(d, &u);
            x = r.left + (i32)widest + u.right * 2 + box.cx / 2;
        }
        POINT p = {x, (r.top + r.bottom) / 2};
        ClientToScreen(keys, &p);
        EXPECT_TRUE(xdo_pointer(p, "click 1"));
        return true;
    };
}

std::function<bool()> check(std::function<void(HWND)> what)
{
    return [what] {
        HWND d = dialog_up();
        if (!d) return false;
        what(d);
        return true;
    };
}

std::function<bool()> button(WORD id)
{
    return [id] {
        HWND d = dialog_up();
        if (!d) return false;
        EXPECT_TRUE(click_control(GetDlgItem(d, id)));
        return true;
    };
}

} // namespace

// A new key combination for a function: Shift+K pressed in the key list,
// New Normal Layer clicked, OK; Shift+K on the canvas then adds a layer,
// the menu shows the key, and the record the program stores brings it back
// after the program was started again.
TEST_F(ProgramKeycfg, AssignedKeyWorksAtOnceAndAfterARestart)
{
    const u32 new_layer = id_of(L"Layer_NewNrm");
    run([&] {
        Canvas* c = canvas_for_keys();
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(key_table[KEYS_SHIFT * 256 + 'K'] & KEY_COMMAND_MASK, 0u);
        dialog_with({
            press("key shift+k"),
            check([](HWND d) {
                EXPECT_EQ(IsDlgButtonChecked(d, 133180 & 0xFFFF), BST_CHECKED) << "Shift taken from the key";
                EXPECT_EQ(IsDlgButtonChecked(d, 133181 & 0xFFFF), BST_UNCHECKED);
                EXPECT_EQ(key_row_function(d, 'K'), L"");
            }),
            click_function(L"Layer", L"New Normal Layer"),
            check([](HWND d) { EXPECT_EQ(key_row_function(d, 'K'), L"New Normal Layer"); }),
            button(IDOK),
        });
        EXPECT_EQ(key_table[KEYS_SHIFT * 256 + 'K'] & KEY_COMMAND_MASK, new_layer);
        // The rebuilt menu names the new key after the item's text.
        wchar_t item[128] = {};
        // Menu items carry the low 16 bits of their command.
        GetMenuStringW(win_menu_bar_menu(app_main_window), new_layer & 0xFFFF, item, 128, MF_BYCOMMAND);
        EXPECT_STREQ(item, L"New Normal Layer\tShift+K");
        focus_view(c);
        const u32 before = layers(c);
        type("key shift+k");
        program_pump_until([&] { return layers(c) == before + 1; });
        EXPECT_EQ(layers(c), before + 1) << "Shift+K added a layer";
    });
    run([&] {
        EXPECT_EQ(key_table[KEYS_SHIFT * 256 + 'K'] & KEY_COMMAND_MASK, new_layer) << "read back after the restart";
        EXPECT_EQ(key_table[KEYS_CTRL * 256 + 'S'] & KEY_COMMAND_MASK, id_of(L"File_Save")) << "the rest kept";
        Canvas* c = canvas_for_keys();
        ASSERT_NE(c, nullptr);
        const u32 before = layers(c);
        type("key shift+k");
        program_pump_until([&] { return layers(c) == before + 1; });
        EXPECT_EQ(layers(c), before + 1);
    });
}

// A key that runs a function already: clicking another function replaces
// it on that key (the key's row says so at once), and the function that
// lost the key keeps its other keys; clicking the new function again frees
// the key. Cancel after all of it changes nothing.
TEST_F(ProgramKeycfg, TakenKeyIsReplacedReClickFreesAndCancelKeepsAll)
{
    run([&] {
        ASSERT_NE(canvas_for_keys(), nullptr);
        const std::vector<u32> was(key_table, key_table + KEY_TABLE_SIZE);
        dialog_with({
            press("key ctrl+s"),
            check([](HWND d) {
                EXPECT_EQ(key_row_function(d, 'S'), L"Save ...");
                // The function of the key is shown picked in the function list.
                HWND f = GetDlgItem(d, ID_FUNCTIONS);
                EXPECT_EQ(list_text(f, (i32)SendMessageW(f, LB_GETCURSEL, 0, 0)), std::wstring(4, L' ') + L"Save ...");
            }),
            click_function(L"Layer", L"New Normal Layer"),
            check([](HWND d) { EXPECT_EQ(key_row_function(d, 'S'), L"New Normal Layer"); }),
            click_function(L"Layer", L"New Normal Layer"),
            check([](HWND d) { EXPECT_EQ(key_row_function(d, 'S'), L"") << "re-clicking freed the key"; }),
            button(IDCANCEL),
        });
        EXPECT_EQ(std::vector<u32>(key_table, key_table + KEY_TABLE_SIZE), was) << "Cancel changed keys";
    });
}

// Reset to Defaults asks first; after Yes the dialog shows the defaults, and
// OK makes them the program's (a changed key is back to its default).
TEST_F(ProgramKeycfg, ResetToDefaultsAsksAndRestores)
{
    run([&] {
        ASSERT_NE(canvas_for_keys(), nullptr);
        key_table[KEYS_CTRL * 256 + 'S'] = id_of(L"Layer_NewNrm");
        key_table[KEYS_SHIFT * 256 + 'Q'] = id_of(L"File_Quit");
        dialog_with({
            press("key ctrl+s"),
            check([](HWND d) { EXPECT_EQ(key_row_function(d, 'S'), L"New Normal Layer"); }),
            button(ID_RESET),
            // The question is the framework's box over the dialog: Yes.
            [] {
                HWND w = GetActiveWindow();
                if (!w || dialog_up() || !IsWindowVisible(w)) return false;
                wchar_t t[128] = {};
                GetWindowTextW(w, t, 128);
                EXPECT_STREQ(t, TITLE);
                EXPECT_TRUE(xdo_run("key Return"));
                return true;
            },
            press("key ctrl+s"),
            check([](HWND d) { EXPECT_EQ(key_row_function(d, 'S'), L"Save ..."); }),
            button(IDOK),
        });
        EXPECT_EQ(key_table[KEYS_CTRL * 256 + 'S'] & KEY_COMMAND_MASK, id_of(L"File_Save"));
        EXPECT_EQ(key_table[KEYS_SHIFT * 256 + 'Q'] & KEY_COMMAND_MASK, 0u);
    });
}

// A key record that cannot be read: the start says so, the defaults are in
// use, and the record stays as it was through a run in which the keys are
// left alone. Once the user changes a key, the new record is written and the
// broken one is kept aside, byte for byte.
TEST_F(ProgramKeycfg, BrokenRecordIsReportedAndKeptUntilTheKeysChange)
{
    const std::string broken = "0253=00:File_Save\nthis is no line of a key record\n";
    auto record = [](const char* name) {
        std::string out;
        Fcb* f = nullptr;
        if (vfs_file_open(settings_archive, &f, OPEN_EXISTING, 0, name)) return std::string("(none)");
        out.resize(f->size);
        u32 got = 0;
        if (f->size) vfs_file_read_some(f, out.data(), (i32)f->size, &got);
        vfs_file_close(&f);
        out.resize(got);
        return out;
    };
    run([&] {
        ASSERT_EQ(settings_blob_write(broken.data(), (u32)broken.size(), "/keyassign"), 0u);
        // Read as a start reads it: from now on this run holds the broken
        // record as the one it read.
        keycfg_read();
    });
    auto broken_box = [] {
        for (const Box& b : boxes)
            if (b.text.find(L"Shortcut key settings data is broken.") == 0) return true;
        return false;
    };
    for (int start = 0; start < 2; start++) {
        SCOPED_TRACE(start ? "second start" : "first start");
        boxes.clear();
        run([&] {
            EXPECT_TRUE(broken_box()) << boxes_shown();
            EXPECT_EQ(key_table[KEYS_CTRL * 256 + 'S'] & KEY_COMMAND_MASK, id_of(L"File_Save")) << "the defaults";
            EXPECT_EQ(record("/keyassign"), broken) << "kept as it was";
        });
    }
    boxes.clear();
    run([&] {
        ASSERT_NE(canvas_for_keys(), nullptr);
        dialog_with({press("key shift+k"), click_function(L"Layer", L"New Normal Layer"), button(IDOK)});
        EXPECT_EQ(record("/keyassign_broken"), broken) << "the broken record kept aside";
    });
    boxes.clear();
    run([&] {
        EXPECT_FALSE(broken_box()) << boxes_shown();
        EXPECT_EQ(key_table[KEYS_SHIFT * 256 + 'K'] & KEY_COMMAND_MASK, id_of(L"Layer_NewNrm"));
        EXPECT_EQ(key_table[KEYS_CTRL * 256 + 'S'] & KEY_COMMAND_MASK, id_of(L"File_Save"));
    });
}

// The first tool of the current group that is not the current tool, and a
// shown group of the current box other than the current one.
static ToolRecord* other_tool()
{
    ToolGroup* g = toolbox_current()->current_group;
    for (i32 i = 0; g && i < g->cell_count; i++)
        if (g->cells[i] && g->cells[i]->tool && g->cells[i]->tool != tool_current()) return g->cells[i]->tool;
    return nullptr;
}
static ToolGroup* other_group()
{
    ToolBox* box = toolbox_current();
    for (i32 i = 0; i < box->shown_count; i++)
        if (box->order[i] && box->order[i] != box->current_group) return box->order[i];
    return nullptr;
}
static std::wstring tool_text(const ToolRecord* t)
{
    wchar_t n[32];
    tool_display_name(t, n);
    return n;
}
// A cell's text: the name and, when it has one, its key.
static std::wstring cell_of(const std::wstring& name, u8 key)
{
    return key ? name + L" [" + std::wstring(1, (wchar_t)key) + L"]" : name;
}
static std::wstring group_text(const ToolGroup* g)
{
    return g->id == 0 ? L"[ Unorganized ]" : g->name;
}

// A tool and a tool group given plain keys in the dialog's tool categories:
// J picked in the key list, the tool's cell clicked in its group's category,
// Y picked, the group's cell clicked in the tool box's category; the key
// rows list them at once. After OK, J on the canvas chooses the tool and Y
// the group; after a restart they still do. With Ctrl checked the tool
// categories are not listed.
TEST_F(ProgramKeycfg, KeysGivenToAToolAndAGroupChooseThem)
{
    std::wstring tool_name, group_name;
    u32 tool_slot = 0, group_id = 0;
    run([&] {
        Canvas* c = canvas_for_keys();
        ASSERT_NE(c, nullptr);
        ToolRecord* tool = other_tool();
        ToolGroup* group = other_group();
        ASSERT_NE(tool, nullptr) << "the current group has a second tool";
        ASSERT_NE(group, nullptr) << "the current box has a second group";
        ASSERT_EQ(toolbox_current()->index, 1u);
        tool_name = tool_text(tool);
        group_name = group_text(group);
        tool_slot = tool->slot_id;
        group_id = group->id;
        const std::wstring current_group = group_text(toolbox_current()->current_group);
        ASSERT_NE(tool->vkc, 'J');
        ASSERT_NE(group->vkc, 'Y');
        ASSERT_EQ(key_table['J'] & KEY_ASSIGNED, 0u) << "J is free";
        ASSERT_EQ(key_table['Y'] & KEY_ASSIGNED, 0u) << "Y is free";
        dialog_with({
            check([](HWND d) {
                HWND f = GetDlgItem(d, ID_FUNCTIONS);
                EXPECT_GE(row_of(f, L"Common Tools"), 0);
                EXPECT_GE(row_of(f, L"Normal Layer Tools"), 0);
                EXPECT_GE(row_of(f, L"Linework Layer Tools"), 0);
                EXPECT_GE(row_of(f, L"Shape Layer Tools"), 0);
            }),
            button(133181 & 0xFFFF),
            check([](HWND d) {
                HWND f = GetDlgItem(d, ID_FUNCTIONS);
                EXPECT_LT(row_of(f, L"Common Tools"), 0) << "no tool categories with Ctrl";
                EXPECT_LT(row_of(f, L"Normal Layer Tools"), 0);
                EXPECT_GE(row_of(f, L"File"), 0);
            }),
            button(133181 & 0xFFFF),
            click_key('J', false),
            click_function(L"Normal Layer Tools", current_group.c_str()),
            click_cell(cell_of(tool_name, tool->vkc)),
            check([tool_name](HWND d) {
                EXPECT_EQ(key_row_function(d, 'J'), tool_name) << "the key's row lists the tool";
            }),
            click_key('Y', false),
            click_cell(cell_of(group_name, group->vkc)),
            check([group_name, tool_name](HWND d) {
                EXPECT_EQ(key_row_function(d, 'Y'), group_name);
                EXPECT_EQ(key_row_function(d, 'J'), tool_name);
            }),
            button(IDOK),
        });
        EXPECT_EQ(tool->vkc, 'J');
        EXPECT_EQ(group->vkc, 'Y');
        EXPECT_NE(key_table['J'] & KEY_TOOL, 0u) << "the tool's key is marked in the table";
        focus_view(c);
        type("key j");
        EXPECT_TRUE(program_pump_until([tool] { return tool_current() == tool; }, 5000)) << "J chose the tool";
        type("key y");
        EXPECT_TRUE(program_pump_until([group] { return toolbox_current()->current_group == group; }, 5000))
            << "Y chose the group";
    });
    run([&] {
        Canvas* c = canvas_for_keys();
        ASSERT_NE(c, nullptr);
        ToolGroup* group = nullptr;
        ToolBox* box = toolbox_current();
        for (i32 i = 0; i < box->shown_count; i++)
            if (box->order[i] && box->order[i]->id == group_id) group = box->order[i];
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->vkc, 'Y') << "the group's key was stored";
        ToolRecord* tool = nullptr;
        // The tools of groups not shown yet are read when asked for.
        toolbox_load_all_data(box);
        for (ToolSlot* s = box->slots.first; s; s = s->next)
            if (s->slot_id == tool_slot && s->tool) tool = s->tool;
        ASSERT_NE(tool, nullptr);
        EXPECT_EQ(tool->vkc, 'J') << "the tool's key was stored";
    });
}

// The shift behaviour: the box of a plain key whose function has one turns
// it on for that key (H, Reverse Horizontal, then acts only while held), and
// a function's box changes the default that is stored in the settings.
TEST_F(ProgramKeycfg, ShiftBoxesOfAKeyAndOfAFunction)
{
    run([&] {
        Canvas* c = canvas_for_keys();
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(key_table['H'] & KEY_COMMAND_MASK, id_of(L"View_HRev"));
        ASSERT_EQ(key_table['H'] & KEY_HOLD, 0u);
        const u8 line_mode = app_settings.fshift_linemode;
        dialog_with({
            click_key('H', false),
            check([](HWND d) { EXPECT_EQ(key_row_part(d, 'H', 1), L"[ ]"); }),
            check([](HWND d) { EXPECT_EQ(key_row_part(d, 'S', 1), L"") << "Save has no shift behaviour"; }),
            click_key('H', true),
            check([](HWND d) { EXPECT_EQ(key_row_part(d, 'H', 1), L"[S]") << "the box turned it on"; }),
            click_function_box(L"Ruler Control Etc.", L"Switch to Straight Line Mode"),
            check([line_mode](HWND d) {
                HWND f = GetDlgItem(d, ID_FUNCTIONS);
                const std::wstring s = list_text(f, row_of(f, L"Switch to Straight Line Mode"));
                EXPECT_EQ(s.substr(s.find(L'\t') + 1), line_mode ? L"[ ]" : L"[S]");
                EXPECT_EQ(key_row_part(d, 'H', 2), L"Reverse Horizontal") << "a box click assigns nothing";
            }),
            button(IDOK),
        });
        EXPECT_NE(key_table['H'] & KEY_HOLD, 0u);
        EXPECT_EQ(app_settings.fshift_linemode, line_mode ? 0 : 1);
        // Held, the view is mirrored; released after a long press, it is not.
        focus_view(c);
        auto* v = c->views.first;
        ASSERT_FALSE(v->transform.mirror_x);
        ASSERT_TRUE(xdo_run("keydown h"));
        EXPECT_TRUE(program_pump_until([v] { return v->transform.mirror_x; }, 5000)) << "pressed: mirrored";
        program_pump(800);
        ASSERT_TRUE(xdo_run("keyup h"));
        EXPECT_TRUE(program_pump_until([v] { return !v->transform.mirror_x; }, 5000)) << "released: back";
    });
}

// Placements the settings bring back that no screen shows: far off to the
// left and above, and one whose bottom lies above its top. The dialog opens
// on the screen each time, at least as large as it lets itself be made, and
// OK still works there.
TEST_F(ProgramKeycfg, AnOffScreenOrUpsideDownPlacementStillOpensOnTheScreen)
{
    run([&] {
        ASSERT_NE(canvas_for_keys(), nullptr);
        const RECT bad[] = {{-6000, -6000, -5300, -5500}, {40000, 30000, 40700, 30500}, {100, 400, 800, 100}};
        for (const RECT& r : bad) {
            SCOPED_TRACE(testing::Message() << r.left << "," << r.top << "," << r.right << "," << r.bottom);
            WINDOWPLACEMENT& p = app_placements[PLACE_KEYCFG];
            p = {};
            p.length = sizeof p;
            p.showCmd = SW_SHOWNORMAL;
            p.rcNormalPosition = r;
            RECT seen = {};
            dialog_with({
                check([&seen](HWND d) { GetWindowRect(d, &seen); }),
                button(IDOK),
            });
            RECT work = {};
            SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
            RECT both = {};
            EXPECT_TRUE(IntersectRect(&both, &seen, &work)) << "the dialog opened off the screen";
            EXPECT_GE(seen.left, work.left - 8);
            EXPECT_GE(seen.top, work.top - 8);
            EXPECT_LE(seen.right, work.right + 8);
            EXPECT_GE(seen.bottom - seen.top, 150) << "opened without height";
            EXPECT_GE(seen.right - seen.left, 300);
        }
    });
}

// A tool and a tool group whose stored keys no key capture takes (tool
// files edited by hand, or written by another program): the context menu
// key and Pause. They never become tool keys: those keys on the canvas
// choose neither, whatever tool is chosen meanwhile.
TEST_F(ProgramKeycfg, StoredToolKeysThatNoCaptureTakesChooseNothing)
{
    run([&] {
        Canvas* c = canvas_for_keys();
        ASSERT_NE(c, nullptr);
        ToolRecord* tool = other_tool();
        ToolGroup* group = other_group();
        ASSERT_NE(tool, nullptr);
        ASSERT_NE(group, nullptr);
        tool->vkc = VK_APPS;
        group->vkc = VK_PAUSE;
        // What a tool switch does: the tool keys are marked again.
        toolbox_apply_current(false);
        EXPECT_EQ(key_table[VK_APPS] & KEY_TOOL, 0u) << "the context menu key became a tool key";
        EXPECT_EQ(key_table[VK_PAUSE] & KEY_TOOL, 0u) << "Pause became a tool key";
        ToolRecord* before = tool_current();
        ToolGroup* group_before = toolbox_current()->current_group;
        focus_view(c);
        type("key Menu");
        program_pump(300);
        EXPECT_EQ(tool_current(), before) << "the context menu key chose the tool";
        type("key Pause");
        program_pump(300);
        EXPECT_EQ(toolbox_current()->current_group, group_before) << "Pause chose the group";
    });
}
