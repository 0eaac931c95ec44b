#include "app/mainwnd.h"

#include "app/app.h"
#include "app/app_init_settings.h"
#include "app/clipowner.h"
#include "app/cmdframe.h"
#include "app/commands.h"
#include "app/editcmds.h"
#include "app/layercmds.h"
#include "app/dropfiles.h"
#include "app/apptrace.h"
#include "app/keys.h"
#include "app/modules.h"
#include "app/pen.h"
#include "filters/filter.h"
#include "app/recent.h"
#include "app/settings.h"
#include "app/canvasfile.h"
#include "app/standins.h"
#include "app/userassets.h"
#include "app/uitext.h"
#include "document/canvasupdate.h"
#include "document/display.h"
#include "document/session.h"
#include "fileio/filejob.h"
#include "fileio/spad.h"
#include "fileio/pendingops.h"
#include "foundation/err.h"
#include "foundation/file.h"
#include "foundation/msgtab.h"
#include "foundation/wsb.h"
#include "history/bgtask.h"
#include "history/history.h"
#include "history/rcvlist.h"
#include "text/engines.h"
#include "toolkit/listctl.h"
#include "toolkit/pen.h"
#include "toolkit/ui.h"
#include "toolkit/wininfo.h"
#include "toolkit/winutil.h"
#include "tools/toolcurrent.h"
#include "ui/cvwin.h"
#include "ui/navpanel.h"
#include "ui/panels.h"
#include "ui/spadpanel.h"
#include "view/spadview.h"

#include <imm.h>
#include <shellapi.h>

volatile u32 app_font_generation;
void app_font_generation_raise() { __atomic_add_fetch(&app_font_generation, 1, __ATOMIC_RELAXED); }

HANDLE app_instance_mutex;
HANDLE app_cleanup_mutex;
ShutdownReasonFn app_shutdown_reason_create;

// ---------------------------------------------------------------------------
// Menu

// The label of a text with its access letter marked: before the letter's
// first occurrence, or as "(&X)" before a closing " ..." or ":" or at the end.
// The text's own ampersands are doubled so that they show as themselves.
static void menu_label(const MessageEntry* e, wchar_t* out, u32 n)
{
    wchar_t escaped[300];
    u32 k = 0;
    for (const wchar_t* p = e->primary ? e->primary : L""; *p && k + 2 < NEV_COUNTOF(escaped); p++) {
        if (*p == L'&') escaped[k++] = L'&';
        escaped[k++] = *p;
    }
    escaped[k] = 0;
    const wchar_t* text = escaped;
    if (!e->extra) {
        wsb_copy(out, n, text);
        return;
    }
    const wchar_t m = (wchar_t)e->extra;
    const wchar_t up = m >= L'a' && m <= L'z' ? (wchar_t)(m - 32) : m;
    for (const wchar_t* p = text; *p; p++)
        if (*p == m || *p == up) {
            wsb_format(out, n, L"%.*s&%s", (int)(p - text), text, p);
            return;
        }
    size_t len = wcslen(text);
    size_t tail = len >= 4 && wcscmp(text + len - 4, L" ...") == 0 ? 4 : len >= 1 && text[len - 1] == L':' ? 1 : 0;
    wsb_format(out, n, L"%.*s(&%c)%s", (int)(len - tail), text, up, text + len - tail);
}

// Menu titles and the key areas of their commands.
static const struct {
    const wchar_t* title;
    const wchar_t* areas[6];
} main_menu_titles[] = {
    {L"FuncCat_File", {L"File_"}},
    {L"FuncCat_Edit", {L"Edit_"}},
    {L"FuncCat_Canvas", {L"Canvas_", L"Cvcom_", L"Bgmode_", L"Bgcol_", L"EffColor_"}},
    {L"FuncCat_Layer", {L"Layer_", L"LayMask_"}},
    {L"FuncCat_Selection", {L"Selection_"}},
    {L"FuncCat_Ruler", {L"Ruler_", L"Pers_"}},
    {L"FuncCat_Filter", {L"Filter_", L"FltColor_", L"FltBlur_", L"FltSharpen_", L"FltNoise_"}},
    {L"FuncCat_View", {L"View_"}},
    {L"FuncCat_Window", {L"Window_", L"UIScale_", L"WinColor_", L"HsvMode_", L"SwatchMode_"}},
    {L"FuncCat_Other", {L"Other_"}},
};

// Submenus inside a menu: the command that names them and the key area of
// their items.
static const struct {
    u32 id;
    const wchar_t* area;
} main_submenus[] = {
    {0x200B4, L"Recent_"}, // File_Recent
    {0x200B7, L"Export_"}, // File_Export
};

// The submenu's id is kept in its menu data (WM_INITMENUPOPUP reads it).
static HMENU menu_popup_new(u32 id)
{
    HMENU popup = CreatePopupMenu();
    if (!popup) return nullptr;
    MENUINFO mi = {};
    mi.cbSize = sizeof mi;
    mi.fMask = MIM_MENUDATA;
    mi.dwMenuData = id;
    SetMenuInfo(popup, &mi);
    return popup;
}

static void menu_fill(HMENU popup, const wchar_t* const* areas, u32 n_areas)
{
    wchar_t label[300];
    // Commands are the texts with ids 0x200AE to 0x20220.
    for (u32 id = 0x200AE; id <= 0x20220; id++) {
        MessageEntry* e = msgtab_entry(id);
        if (!e || !e->key || !e->primary) continue;
        bool ours = false;
        for (u32 i = 0; i < n_areas; i++)
            if (areas[i] && wcsncmp(e->key, areas[i], wcslen(areas[i])) == 0) ours = true;
        if (!ours) continue;
        menu_label(e, label, NEV_COUNTOF(label));
        HMENU sub = nullptr;
        for (const auto& s : main_submenus)
            if (s.id == id && (sub = menu_popup_new(id)) != nullptr) menu_fill(sub, &s.area, 1);
        if (sub)
            AppendMenuW(popup, MF_POPUP | MF_STRING, (UINT_PTR)sub, label);
        else
            AppendMenuW(popup, MF_STRING, id & 0xFFFF, label);
    }
}

HMENU main_menu_build()
{
    HMENU bar = CreateMenu();
    if (!bar) return nullptr;
    wchar_t label[300];
    for (const auto& t : main_menu_titles) {
        MessageEntry* title = ui_text_find_key(t.title);
        HMENU popup = title ? menu_popup_new(title->id) : nullptr;
        if (!popup) continue;
        menu_fill(popup, t.areas, NEV_COUNTOF(t.areas));
        menu_label(title, label, NEV_COUNTOF(label));
        AppendMenuW(bar, MF_POPUP | MF_STRING, (UINT_PTR)popup, label);
    }
    return bar;
}

void menu_update_state(HMENU menu, u32 submenu)
{
    const MessageEntry* e = msgtab_entry(submenu);
    const wchar_t* key = e && e->key ? e->key : L"";
    if (!wcscmp(key, L"File_Recent")) {
        recent_menu_build(menu);
        menu_enable_command_range(menu, 0x200C0, 0x200CC);
    } else if (!wcscmp(key, L"File_Export")) {
        menu_enable_command_range(menu, 0x200CD, 0x200D6);
    } else if (!wcscmp(key, L"FuncCat_View")) {
        menu_enable_command_range(menu, 0x2017D, 0x2019E);
        view_menu_build(menu);
    } else if (!wcscmp(key, L"FuncCat_File")) {
        CheckMenuItem(menu, 0x00B8, MF_BYCOMMAND | (app_settings.floviewf ? MF_CHECKED : MF_UNCHECKED));
        CheckMenuItem(menu, 0x00B9, MF_BYCOMMAND | (app_settings.usefvf ? MF_CHECKED : MF_UNCHECKED));
        menu_enable_command_range(menu, 0x200AE, 0x200CB);
        // Save has work only when the current canvas differs from its file.
        menu_enable_command(menu, 0x200B5, canvas_has_changes(app_current_canvas));
    }
}

static void main_on_init_menu_popup(HMENU menu)
{
    MENUINFO mi = {};
    mi.cbSize = sizeof mi;
    mi.fMask = MIM_MENUDATA;
    if (GetMenuInfo(menu, &mi) && mi.dwMenuData) menu_update_state(menu, (u32)mi.dwMenuData);
}

// ---------------------------------------------------------------------------
// Window

static LRESULT main_on_close(HWND window)
{
    if (session_pending() || keys_hold_active()) {
        app_trace("close refused: busy");
        return 0;
    }
    if (app_state.modal_op_active) {
        notice_show(window, ui_text_id(L"Notice_InFilter"));
        return 0;
    }
    if (!cvwin_close_kind(0)) return 0;
    placements_capture();
    app_trace("main window closed");
    DestroyWindow(window);
    PostQuitMessage(0);
    return 0;
}

static void main_shutdown_reason(HWND window, const wchar_t* key)
{
    if (app_shutdown_reason_create) app_shutdown_reason_create(window, ui_text(key));
}

static LRESULT main_on_query_end_session(HWND window)
{
    if (session_pending() || keys_hold_active()) {
        app_trace("end session refused: busy");
        return 0;
    }
    if (app_state.modal_op_active) {
        app_trace("end session refused: modal");
        err_message_box(nullptr, ui_text(L"Notice_EndsesFilter"), proc_env.app_title, MB_ICONHAND | MB_OK);
        return 0;
    }
    if (!IsWindowEnabled(window)) {
        app_trace("end session refused: dialog");
        return 0;
    }
    main_shutdown_reason(window, L"App_Shutdown1");
    return cvwin_close_kind(0) ? 1 : 0;
}

// The end of session itself. The work that leaves the program unable to go
// on waits for it: another program may still cancel the end after this one
// agreed (WM_ENDSESSION with FALSE), and then the program runs on as before.
static LRESULT main_on_end_session(HWND window, bool ending)
{
    if (!ending) return 0;
    placements_capture();
    session_system_shutdown();
    app_trace("shutdown session_system_shutdown");
    app_settings_save();
    main_shutdown_reason(window, L"App_Shutdown2");
    history_tables_term();
    app_trace("shutdown history_shutdown");
    return 0;
}

LRESULT main_window_proc(HWND window, UINT message, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    switch (message) {
    case WM_CREATE:
        app_main_window = window;
        DragAcceptFiles(window, TRUE);
        // Pen cursor-kind changes come to the main window.
        pen_set_cursor_change_window(window);
        return 0;
    case WM_MOVE:
        err_popup_reposition();
        return 0;
    case WM_ENDSESSION: return main_on_end_session(window, wp != 0);
    case WM_DESTROY:
    case WM_LBUTTONDOWN:
        return 0;
    case WM_SIZE:
        if (wp & 1) return 0;
        if (app_state.main_shown) main_layout_update();
        err_popup_reposition();
        return 0;
    case WM_FONTCHANGE:
        // Counted on the user-interface thread once running canvas work is done.
        session_queue_sync(nullptr, nullptr, [](Session*, u32) { app_font_generation_raise(); }, 0, nullptr, nullptr,
                           0);
        return 0;

    case WM_ACTIVATE:
        app_state.main_minimised = HIWORD(wp) != 0;
        return 0;
    case WM_CLOSE: return main_on_close(window);
    case WM_QUERYENDSESSION: return main_on_query_end_session(window);
    case WM_MOUSEACTIVATE: {
        u32 hit = LOWORD(lp);
        return hit == HTCLIENT || hit == HTHSCROLL || hit == HTVSCROLL ? MA_ACTIVATEANDEAT : MA_ACTIVATE;
    }
    case WM_COPYDATA: return main_on_copydata(window, (const COPYDATASTRUCT*)lp);
    case WM_DROPFILES: return main_on_drop_files(window, (HDROP)wp);
    case WM_NCDESTROY:
        app_clipboard_stop();
        // A later second start must not be sent to a window that is gone.
        if (app_shared_window) {
            u64 mine = (u64)(uintptr_t)window;
            __atomic_compare_exchange_n(app_shared_window, &mine, 0, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
        }
        app_pen_stop(window);
        app_main_window = nullptr;
        return 0;
    case WM_COMMAND:
        if (wp == IDOK || wp == IDCANCEL) {
            modal_op_command(wp);
            return 0;
        }
        command_run((u32)LOWORD(wp) | 0x20000u);
        return 0;
    case WM_INITMENUPOPUP:
        main_on_init_menu_popup((HMENU)wp);
        return 0;
    case WM_SYSCOMMAND:
        switch ((wp >> 4) & 0xFFF) {
        case SC_MINIMIZE >> 4:
        case SC_MAXIMIZE >> 4:
        case SC_CLOSE >> 4:
        case SC_MOUSEMENU >> 4:
        case SC_KEYMENU >> 4:
        case SC_RESTORE >> 4:
            if (keys_hold_active()) {
                app_trace("syscommand swallowed");
                return 0;
            }
        }
        break;
    case WM_TIMER:
        // The meters and the file retries wait while a view or panel drag
        // runs (the drag sets 2): they would stall the stroke for a disk
        // query or a trim; the timers come round again after the drag.
        if ((wp == MAIN_TIMER_MEMORY || wp == MAIN_TIMER_DRIVE || wp == PENDING_OPS_TIMER) &&
            keys_state.pointer_drag >= 2)
            return 0;
        if (wp == MAIN_TIMER_MEMORY) memory_meter_update(true);
        else if (wp == MAIN_TIMER_DRIVE) drive_meter_update();
        else if (wp == PENDING_OPS_TIMER) pending_ops_tick();
        else if (wp == KEYS_GRACE_TIMER) keys_grace_expired();
        return 0;
    case WMX_AUTOCAPTURESTART:
        // A drag started while a hold key is down returns at its release.
        if (app_settings.forcetsf) keys_hold_age();
        return 0;
    case WMX_DPICHANGED:
        // A new DPI or colour scheme rebuilt the skin the display settings come from.
        if (session_system_running()) display_settings_changed();
        break;
    case WMX_EXITMODE:
        // A menu, move or dialog loop took key messages the shortcut engine
        // never saw (Alt ending the menu bar's loop, say): read the keys anew
        // so the next key is not taken without its modifiers.
        keys_reset(true);
        keys_state.pointer_drag = 0;
        return 0;
    case WMX_AUTOCAPTUREEND:
        keys_reset(true);
        return 0;
    case WMX_TABLET_CSRCHANGE:
        // The pen was turned: the tool of its other end (the shortcut
        // engine applies a switch held back by a tool key later).
        tool_switch_for_pointer((u32)wp);
        return (LRESULT)wp;
    case WMX_ACTIVATEGROUP:
        keys_state.pointer_drag = 0;
        keys_reset(wp != 0);
        return 0;
    case WMA_RELEASE_CAPTURE:
        if (GetCapture()) ReleaseCapture();
        return 0;
    case WMA_BGTASK_IDLE:
        // Tile-pool reserve and balancing, on the session thread.
        idle_request_bits(IDLE_REQ_POOLS);
        return 0;
    }
    return win_default_proc(window, message, wp, lp);
}

HWND main_window_create(HMENU menu)
{
    // A framework root: the menu shows in its skinned menu bar, whose menus
    // the toolkit runs (mouse, Alt and the letters, the window menu).
    return win_create(nullptr, main_window_proc, nullptr, menu, MAIN_WINDOW_STYLE, 0, CW_USEDEFAULT, CW_USEDEFAULT,
                      CW_USEDEFAULT, CW_USEDEFAULT, nullptr, MAIN_WINDOW_LEVEL, 0, ui_text(L"App_Title"));
}

int main_window_show_command(const WINDOWPLACEMENT* stored, u32* fsmode)
{
    if (!stored || stored->length == 0) {
        *fsmode = 0;
        return SW_SHOWNORMAL;
    }
    if (*fsmode & 15) return SW_SHOWMAXIMIZED;
    return stored->showCmd == SW_SHOWNORMAL || stored->showCmd == SW_SHOWMAXIMIZED ? (int)stored->showCmd
                                                                                  : SW_SHOWNORMAL;
}

static void main_window_show(HWND window)
{
    app_state.main_shown = 1;
    WINDOWPLACEMENT* p = &app_start_settings.place_frame;
    int command = main_window_show_command(p, &app_start_settings.fsmode);
    if (p->length) {
        WINDOWPLACEMENT w = *p;
        w.length = sizeof w;
        w.showCmd = SW_HIDE;
        SetWindowPlacement(window, &w);
    }
    app_trace("show %d", command);
    ShowWindow(window, command);
    UpdateWindow(window);
}

void app_open_start_files(int argc, wchar_t** argv)
{
    if (recovery_check_at_startup()) {
        recover_work_run();
        return;
    }
    for (int i = 1; i < argc; i++)
        if (canvas_open_path(argv[i]) != 1) break;
}

void main_loop_message(MSG& m)
{
    // Keys typed into a filter's modeless dialog are the dialog's (its
    // fields, Tab, Enter and Esc), not shortcuts of the canvas.
    HWND filter = filter_dialog_window();
    if (filter && (m.hwnd == filter || IsChild(filter, m.hwnd)) && IsDialogMessageW(filter, &m)) {
        session_drain_replies();
        return;
    }
    bool consumed = false;
    if (m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN || m.message == WM_KEYUP || m.message == WM_SYSKEYUP)
        consumed = keys_dispatch(m.message, (u32)m.wParam) == 1;
    else if (m.message == WMX_DOREP)
        consumed = true;
    else if (m.message == WMA_KEYS_RESET && m.hwnd == app_main_window) {
        keys_reset(true);
        consumed = true;
    } else
        consumed = app_main_message(m);
    if (!consumed) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    session_drain_replies();
}

// The scratch pad panel under the navigator; its view shows the current
// scratch pad once the pads are chosen.
static int scratchpad_panel_start(HWND main)
{
    spad_view_shell = {};
    spad_view_shell.panel_width = spad_panel_width;
    spad_view_shell.buttons = spad_panel_buttons;
    spad_view_shell.modal_running = [] { return app_state.modal_op_active != 0; };
    // The pad's undo, redo and erase commands act on the pad shown.
    cmd_frame_hooks.spad_ui_changed = spad_ui_changed;
    edit_hooks.spad_canvas = [] { return spad_current_canvas; };
    layer_cmd_spad_canvas = [] { return spad_current_canvas; };
    return spad_panel_create(main, ui_text(L"Astype_ScratchPad"), app_settings.colsw_spad != 0);
}

// Ends a start that stopped after the window was made.
static int main_window_abandon(HWND window)
{
    app_trace("start stopped");
    if (IsWindow(window)) DestroyWindow(window);
    return 0;
}

int main_window_run(int argc, wchar_t** argv)
{
    keycfg_read();
    HMENU menu = main_menu_build();
    if (!menu) return 0;
    HWND main = main_window_create(menu);
    if (!main) {
        // A window that failed after taking the menu has freed it already.
        if (IsMenu(menu)) DestroyMenu(menu);
        return 0;
    }
    app_trace("main window");
    ImmAssociateContext(main, nullptr);
    main_window_show(main);
    if (ttlib_init() != 0) {
        err_message_box(nullptr, L"TrueType library initialization error.", proc_env.app_title, MB_ICONHAND | MB_OK);
        return main_window_abandon(main);
    }
    if (textedit_init() != 0) {
        err_message_box(nullptr, L"Text edit library initialization error.", proc_env.app_title, MB_ICONHAND | MB_OK);
        return main_window_abandon(main);
    }
    if (app_modules_init() != 0 || main_window_children_create(main) != 0 ||
        navigator_panel_create(main, ui_text(L"Caption_Navi"), app_settings.navigatorv != 0) != 0 ||
        scratchpad_panel_start(main) != 0 ||
        swatch_current_init(app_start_settings.swatname) != 0 ||
        scratchpad_current_init(app_start_settings.spadname) != 0)
        return main_window_abandon(main);
    app_state.settings_loaded = 1;
    main_layout_update();
    memory_meter_update(true);
    drive_meter_update();
    if (app_pen_start(main) != 0) return main_window_abandon(main);
    app_state.wintab_in_use = 1;
    pending_ops_set_window(main);
    err_show_summary(proc_env.app_title);
    err_set_error_window(main_workspace_window());
    SetTimer(main, MAIN_TIMER_MEMORY, 250, nullptr);
    SetTimer(main, MAIN_TIMER_DRIVE, 5000, nullptr);
    session_set_main_window(main);
    // The canvas engine's display fill and thumbnail size come from this window's skin.
    if (session_system_running()) display_settings_changed();
    // Clipboard images are rendered on request while the window owns the clipboard.
    if (app_clipboard_start(main) != 0) return main_window_abandon(main);
    if (app_cleanup_mutex) WaitForSingleObject(app_cleanup_mutex, INFINITE);
    // The text tool's pages read the fonts of this generation.
    app_font_generation_raise();
    app_trace("start files");
    app_open_start_files(argc, argv);
    if (app_shared_window) *app_shared_window = (u64)(uintptr_t)main;
    app_trace("published");
    SetFocus(main);
    MSG m;
    // The read runs the session's replies after each message taken.
    while (win_get_message(&m) > 0) main_loop_message(m);
    app_trace("main loop ended");
    err_set_error_window(nullptr);
    pending_ops_set_window(nullptr);
    pending_ops_free(&file_retry_list);
    return 0;
}
