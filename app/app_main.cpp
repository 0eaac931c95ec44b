// The application shell's main function: the title, the session thread, the
// main window and its message loop. The full shell replaces this.
#include "app/app.h"

#include "app/keys.h"
#include "app/pen.h"
#include "brush/lwrender.h"
#include "document/canvaslevels.h"
#include "document/canvasupdate.h"
#include "document/cms.h"
#include "document/session.h"
#include "fileio/filejob.h"
#include "fileio/pendingops.h"
#include "foundation/file.h"
#include "filters/halftone.h"
#include "foundation/err.h"
#include "foundation/wsb.h"
#include "history/history_api.h"
#include "history/movesession.h"
#include "history/rcvlist.h"
#include "history/rcvpoint.h"
#include "history/turn.h"
#include "rulers/ruler_history.h"
#include "rulers/ruler_layer.h"
#include "text/text_history.h"
#include "text/text_object.h"
#include "toolkit/listctl.h"
#include "toolkit/tablet.h"
#include "toolkit/ui.h"
#include "toolkit/win.h"
#include "vector/vector_layer.h"
#include "vector/vector_record.h"
#include "view/viewcore.h"

HWND app_main_window;
Canvas* app_current_canvas;

bool app_main_message(const MSG& m)
{
    if (m.hwnd != app_main_window || !m.hwnd) return false;
    switch (m.message) {
    case WMA_RELEASE_CAPTURE:
        if (GetCapture()) ReleaseCapture();
        return true;
    case WMA_KEYS_RESET:
        keys_reset(true);
        return true;
    case WM_TIMER:
        // Timer 5 retries the file operations a save could not do at once.
        if (m.wParam != PENDING_OPS_TIMER) return false;
        pending_ops_tick();
        return true;
    }
    return app_pen_message(m);
}

// The error box of a user data file that a file job could not read or write.
static void app_data_file_error_box(const wchar_t* subject, ErrorCode code)
{
    wchar_t reason[256], text[600];
    if (!file_error_text(code, reason, NEV_COUNTOF(reason))) wsb_format(reason, NEV_COUNTOF(reason), L"0x%08X", code);
    wsb_format(text, NEV_COUNTOF(text), L"%s\n%s", subject ? subject : L"", reason);
    err_message_box(app_main_window, text, proc_env.app_title, MB_ICONERROR | MB_OK);
}

int app_main(int argc, wchar_t** argv)
{
    (void)argc;
    (void)argv;
    wsb_copy(proc_env.app_title, NEV_COUNTOF(proc_env.app_title), L"NEV");
    session_set_keys_release(keys_release_update);
    static const SessionUiHooks session_ui = {win_set_busy, win_refresh_cursor, win_mouse_buttons, tablet_drop_message};
    session_set_ui_hooks(&session_ui);
    // Canvas work cannot run without the session thread: no start without it.
    if (session_system_start() != 0) return 0;
    if (app_pen_init() != 0) {
        session_system_stop();
        return 0;
    }
    HWND main = CreateWindowExW(0, UI_ROOT_CLASS, proc_env.app_title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, 1024, 720, nullptr, nullptr, proc_env.instance, nullptr);
    if (!main) {
        err_sys(0);
        session_system_stop();
        app_pen_exit();
        return 0;
    }
    app_main_window = main;
    // Module start: the tile pools, the view renderer (its locks, pools and
    // screen buffers, and the service slots the canvas reaches the views
    // through), then the canvas core, which installs the idle pass of the
    // session thread.
    if (tilepool_init() != 0 || view_module_init() != 0 || canvas_core_init() != 0) {
        canvas_core_term();
        view_module_term();
        tilepool_term();
        DestroyWindow(main);
        session_system_stop();
        app_pen_exit();
        return 0;
    }
    halftone_init();
    canvas_hooks.current_canvas = [] { return app_current_canvas; };
    win_display_profile_path(main, cms_monitor_profile_path);
    history_install_canvas_hooks();
    // The type data of ruler, text and vector layers, their history records
    // and the canvas file's records of them.
    ruler_layer_services_install();
    ruler_history_services_install();
    text_layer_services_install();
    text_history_services_install();
    vector_layer_services_install(vector_render_hook);
    vector_file_services_install();
    movesession_install();
    turn_install();
    recovery_points_install();
    recovery_set_ask([](StringId text, StringId caption, u32 style) {
        return msgbox_show_ids_or(app_main_window, text, caption, style,
                                  L"Aborted Works are detected. Do you open Recovery Work dialog?",
                                  L"Aborted Works") == IDYES;
    });
    static const RecoveryListUi list_ui = {
        [](void* control, HistoryListModel* model) { listctl_set_item_list((ListControl*)control, model); },
        [](void* window) { win_redraw((HWND)window, 0); },
        [](void* control, i32 n) { listctl_set_columns((ListControl*)control, n); },
        [](void* control, i32 h, i32 v) { listctl_set_margins((ListControl*)control, h, v); },
        [](void* control, i32 w, i32 h) { listctl_set_cell_size((ListControl*)control, w, h); },
        [](void* window, u32 part, u32 i) { return skin_part_value_by_id(window, part, i); },
    };
    recovery_set_list_ui(&list_ui);
    session_set_main_window(main);
    // Pen input once the main window and the modules stand; a WinTab library
    // without its entry points ends the start.
    if (app_pen_start(main) == 0) {
        pending_ops_set_window(main);
        file_job_hooks.data_file_error_box = app_data_file_error_box;
        ShowWindow(main, SW_SHOWDEFAULT);
        UpdateWindow(main);
        err_show_summary(proc_env.app_title);
        err_set_error_window(main);
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) {
            if (m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN || m.message == WM_KEYUP ||
                m.message == WM_SYSKEYUP)
                keys_dispatch(m.message, (u32)m.wParam);
            if (!app_main_message(m)) {
                TranslateMessage(&m);
                DispatchMessageW(&m);
            }
            session_drain_replies();
        }
        err_set_error_window(nullptr);
        pending_ops_set_window(nullptr);
        file_job_hooks.data_file_error_box = nullptr;
        pending_ops_free(&file_retry_list);
    } else {
        DestroyWindow(main);
    }
    app_pen_stop(main);
    session_system_shutdown();
    app_main_window = nullptr;
    session_system_stop();
    canvas_core_term();
    view_module_term();
    tilepool_term();
    app_pen_exit();
    return 0;
}
