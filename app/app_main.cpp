// The application's entry: the single instance and the hand-over of a second
// start's file, the first instance's preparation and cleanup, the run between
// initialisation and the ordered shutdown.
#include "app/app.h"

#include "app/app_init_settings.h"
#include "app/apptrace.h"
#include "app/keys.h"
#include "app/mainwnd.h"
#include "app/modules.h"
#include "app/pen.h"
#include "app/canvasfile.h"
#include "app/cmdframe.h"
#include "app/datafilebox.h"
#include "app/filtercmds.h"
#include "app/progress.h"
#include "app/standins.h"
#include "app/uitext.h"
#include "document/session.h"
#include "fileio/filejob.h"
#include "fileviewer/fileviewer.h"
#include "foundation/err.h"
#include "foundation/file.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "foundation/thread.h"
#include "foundation/workerscratch.h"
#include "foundation/wsb.h"
#include "history/history.h"
#include "rulers/ruler_edit.h"
#include "brush/asset.h"
#include "text/engines.h"
#include "toolkit/uictx.h"
#include "toolkit/wininfo.h"
#include "toolkit/winutil.h"

#include <shlwapi.h>

#include <string>
#include <vector>

HWND app_main_window;
Canvas* app_current_canvas;
AppState app_state;
volatile u64* app_shared_window;

#define APP_MUTEX_NAME L"MarbliqueNEV-{7D3A1C64-B2F0-4e51-8C6B-13A7D05E92F4}"
#define APP_SCRATCH_BYTES 262144u

// Natural-order comparison of names: StrCmpLogicalW when the system has it.
typedef int(WINAPI* NameCompareFn)(const wchar_t*, const wchar_t*);
static int WINAPI app_compare_ascii_nocase(const wchar_t* a, const wchar_t* b)
{
    for (;; a++, b++) {
        wchar_t x = *a >= L'A' && *a <= L'Z' ? (wchar_t)(*a + 32) : *a;
        wchar_t y = *b >= L'A' && *b <= L'Z' ? (wchar_t)(*b + 32) : *b;
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
}
NameCompareFn app_name_compare = app_compare_ascii_nocase;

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
    }
    return app_pen_message(m);
}

static void app_box(const wchar_t* text) { err_message_box(nullptr, text, proc_env.app_title, MB_ICONHAND | MB_OK); }

void app_title_init()
{
    // The text table is not installed yet: the title is copied as it stands.
    wsb_copy(proc_env.app_title, NEV_COUNTOF(proc_env.app_title), L"Marblique NEV Ver.2 (64bit) Alpha.2026.11.29b");
    proc_env.app_title_id = 131634; // App_Title
}

// The error box of a user data file that a file job could not read or write.
static void app_data_file_error_box(const wchar_t* subject, ErrorCode code)
{
    wchar_t reason[256], text[600];
    if (!file_error_text(code, reason, NEV_COUNTOF(reason))) wsb_format(reason, NEV_COUNTOF(reason), L"0x%08X", code);
    wsb_format(text, NEV_COUNTOF(text), L"%s\n%s", subject ? subject : L"", reason);
    err_message_box(app_main_window, text, proc_env.app_title, MB_ICONERROR | MB_OK);
}

// ---------------------------------------------------------------------------
// Second start

const wchar_t* app_copydata_path(const COPYDATASTRUCT* data)
{
    if (!data || data->cbData < 4 || data->cbData > 521 || !data->lpData) return nullptr;
    const wchar_t* text = (const wchar_t*)data->lpData;
    return text[data->cbData / 2 - 1] == 0 ? text : nullptr;
}

// Files handed over while the program could not open them at once, in the
// order they came: a box or dialog of its own was waiting for its answer (a
// canvas opened under it would nest its questions in that box's), sessions
// were queued or a held key was tracked. They open once all of that is over.
static std::vector<std::wstring> app_handed_paths;
static bool app_handed_opening;

// Whether a handed file may open now: nothing waits for the user or runs.
static bool main_handover_idle(HWND window)
{
    return !app_handed_opening && IsWindowEnabled(window) && !session_pending() && !keys_hold_active();
}

static void main_handover_keep(HWND window, const wchar_t* path)
{
    app_handed_paths.emplace_back(path);
    app_trace("copydata kept");
    SetTimer(window, MAIN_TIMER_HANDOVER, MAIN_HANDOVER_MS, nullptr);
}

void main_handover_tick(HWND window)
{
    if (!main_handover_idle(window)) return;
    KillTimer(window, MAIN_TIMER_HANDOVER);
    app_handed_opening = true;
    while (!app_handed_paths.empty()) {
        // A modal operation began meanwhile: the files meet its notice, as
        // a second start during it does.
        if (app_state.modal_op_active) {
            app_trace("copydata kept files refused: modal operation");
            app_handed_paths.clear();
            notice_show(window, ui_text_id(L"Notice_InFilter"));
            break;
        }
        const std::wstring path = app_handed_paths.front();
        app_handed_paths.erase(app_handed_paths.begin());
        canvas_open_path(path.c_str());
    }
    app_handed_opening = false;
}

LRESULT main_on_copydata(HWND window, const COPYDATASTRUCT* data)
{
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    // While a box or dialog of ours waits for its answer, it is the one
    // brought forward: the main window is disabled under it, and raised over
    // it would hide the only window that takes input.
    HWND front = window;
    if (!IsWindowEnabled(window)) {
        HWND popup = win_active_dialog();
        if (!popup || !IsWindowVisible(popup)) popup = GetLastActivePopup(window);
        if (popup && popup != window && IsWindowVisible(popup) && IsWindowEnabled(popup)) front = popup;
    }
    SetForegroundWindow(front);
    const wchar_t* path = app_copydata_path(data);
    if (session_pending() || keys_hold_active()) {
        app_trace("copydata refused: busy");
        // Not opened now (its work would run among the queued sessions),
        // but not lost: it opens once they are done. A modal operation's
        // own work refuses it with the operation's notice.
        if (app_state.modal_op_active) notice_show(window, ui_text_id(L"Notice_InFilter"));
        else if (path) main_handover_keep(window, path);
        return 0;
    }
    if (app_state.modal_op_active) {
        notice_show(window, ui_text_id(L"Notice_InFilter"));
        return 0;
    }
    app_trace("copydata %u bytes %s", data ? (u32)data->cbData : 0, path ? "accepted" : "ignored");
    // The sender may end before the file opens, and the message's data is
    // the system's only until the reply: the path is copied first.
    const std::wstring own = path ? path : L"";
    ReplyMessage(1);
    if (!path) return 0;
    path = own.c_str();
    // Files kept earlier open first.
    if (!app_handed_paths.empty() || !main_handover_idle(window)) {
        main_handover_keep(window, path);
        return 0;
    }
    // Opened by the queue's own walk, which also takes the files handed over
    // while this one opens.
    app_handed_paths.emplace_back(own);
    main_handover_tick(window);
    return 0;
}

void second_instance_forward(int argc, wchar_t** argv)
{
    static const wchar_t empty[1] = {0};
    COPYDATASTRUCT data;
    data.dwData = 1;
    // The running instance has a working folder of its own: a relative name
    // goes over as the full path it means here. A name that cannot be made
    // full goes as the empty text, which opens nothing.
    std::vector<wchar_t> full;
    const wchar_t* text = empty;
    if (argc == 2) {
        const DWORD need = GetFullPathNameW(argv[1], 0, nullptr, nullptr);
        if (need) full.assign(need, 0);
        if (need && GetFullPathNameW(argv[1], need, full.data(), nullptr) == need - 1) text = full.data();
    }
    data.cbData = (DWORD)(2 * (wcslen(text) + 1));
    data.lpData = (void*)text;
    HWND target = app_shared_window ? (HWND)(uintptr_t)*app_shared_window : nullptr;
    if (!target) {
        app_trace("second start: nothing sent");
        return;
    }
    app_trace("second start: send %u bytes", (u32)data.cbData);
    LRESULT answer = SendMessageW(target, WM_COPYDATA, 0, (LPARAM)&data);
    app_trace("second start: answer %d", (int)answer);
}

// ---------------------------------------------------------------------------
// Shutdown

static void app_close_handle(HANDLE* handle)
{
    if (*handle) CloseHandle(*handle);
    *handle = nullptr;
}

// The ordered shutdown, each step traced after it ran.
static const AppModuleTermStep app_shutdown_steps[] = {
    {"session_system_shutdown", session_system_shutdown},
    {"canvases_close_at_exit", canvases_close_at_exit},
    // The kept lines of unknown shortcut commands were written with the settings.
    {"app_settings_save", [] { app_settings_save(); keycfg_free(); }},
    {"thumb_service_shutdown", thumb_service_shutdown},
    {"app_modules_term", app_modules_term},
    // The message loops stop running the replies of a stopped session.
    {"session_system_stop",
     [] {
         win_set_reply_hook(nullptr);
         session_system_stop();
     }},
    {"instance mutex closed", [] { app_close_handle(&app_instance_mutex); }},
    {"history_shutdown", history_tables_term},
    {"tablet_term", app_pen_exit},
    {"job_pool_stop", job_pool_stop},
};

static void app_shutdown()
{
    for (const AppModuleTermStep& step : app_shutdown_steps) {
        step.term();
        app_trace("shutdown %s", step.name);
    }
}

int app_run(int argc, wchar_t** argv)
{
    if (HMODULE user = GetModuleHandleW(L"user32.dll"))
        app_shutdown_reason_create = (ShutdownReasonFn)(void*)GetProcAddress(user, "ShutdownBlockReasonCreate");
    if (HMODULE shl = LoadLibraryW(L"shlwapi.dll"))
        if (auto f = (NameCompareFn)(void*)GetProcAddress(shl, "StrCmpLogicalW")) app_name_compare = f;
    // The shutdown also runs when an abort unwinds out of the start.
    struct ShutdownGuard {
        ~ShutdownGuard() { app_shutdown(); }
    } guard;
    if (app_init_settings() < 0) return 0;
    if (app_start_settings.priority == 1) SetPriorityClass(GetCurrentProcess(), ABOVE_NORMAL_PRIORITY_CLASS);
    else if (app_start_settings.priority == 2) SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);
    if (app_pen_init() != 0) {
        app_box(L"Error: Initialize pen tablet input.");
        return 0;
    }
    file_job_hooks.data_file_error_box = app_data_file_error_box;
    // Asset lists sort their default arrangement in the shell's name order;
    // progress goes to the popup through the reply queue; the small data
    // files report through the data-file box.
    asset_name_compare = app_name_compare;
    progress_module_init();
    cmd_frame_hooks.progress_popup_close = progress_popup_close;
    // A ruler command changes the canvas like any other: its titles and
    // panels show the new state once the step is through.
    ruler_command_reply = cmd_reply_refresh;
    data_file_error_box_hook = data_file_error_box;
    filter_commands_install();
    // The UI scale the user picked in an earlier run, before the main window
    // is made (none: every window at its monitor's DPI).
    if (app_start_settings.cusdpi) win_rescale_all(app_start_settings.cusdpi);
    main_window_run(argc, argv);
    filter_commands_uninstall();
    data_file_error_box_hook = nullptr;
    ruler_command_reply = nullptr;
    cmd_frame_hooks.progress_popup_close = nullptr;
    progress_module_exit();
    file_job_hooks.data_file_error_box = nullptr;
    return 0;
}

// ---------------------------------------------------------------------------
// First instance

// The first instance's scratch buffer, freed by its cleanup.
static void* app_scratch;

// The first instance's cleanup after its run, each step traced after it ran.
static const AppModuleTermStep app_cleanup_steps[] = {
    {"textedit_shutdown", textedit_shutdown},
    {"ttlib_shutdown", ttlib_shutdown},
    {"ui_string_table_term", ui_string_table_term},
    {"scratch buffer",
     [] {
         if (!app_scratch) return;
         tls_context()->tls_scratch = nullptr;
         mem_free_clear(&app_scratch);
     }},
    {"memory stream",
     [] {
         if (app_memstream) memstream_destroy(&app_memstream);
     }},
    {"per-worker buffers", worker_scratch_exit},
    {"cleanup mutex", [] { app_close_handle(&app_cleanup_mutex); }},
};

int app_first_instance(int argc, wchar_t** argv)
{
    app_cleanup_mutex = CreateMutexW(nullptr, TRUE, APP_MUTEX_NAME L"-Cleanup");
    if (!app_cleanup_mutex) {
        app_box(L"Exclusive cleanup mutex creation error.");
    } else if ((app_scratch = mem_alloc(APP_SCRATCH_BYTES)) != nullptr) {
        tls_context()->tls_scratch = app_scratch;
        if (ui_string_table_init() != 0) app_box(L"User interface language initialization error.");
        else app_run(argc, argv);
    }
    for (const AppModuleTermStep& step : app_cleanup_steps) {
        step.term();
        app_trace("cleanup %s", step.name);
    }
    return 0;
}

int app_main(int argc, wchar_t** argv)
{
    app_title_init();
    HANDLE shared = nullptr;
    struct Closer {
        HANDLE* shared;
        ~Closer()
        {
            app_close_handle(&app_instance_mutex);
            if (app_shared_window) UnmapViewOfFile((void*)app_shared_window);
            app_shared_window = nullptr;
            app_close_handle(shared);
        }
    } closer{&shared};
    app_instance_mutex = CreateMutexW(nullptr, FALSE, APP_MUTEX_NAME);
    if (!app_instance_mutex) {
        app_box(L"Error: Create mutex for exclusive execution.");
        return 0;
    }
    DWORD created = GetLastError();
    shared = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8, APP_MUTEX_NAME L"-SharedMemory");
    if (shared) app_shared_window = (volatile u64*)MapViewOfFile(shared, FILE_MAP_WRITE, 0, 0, 8);
    if (!app_shared_window && GetLastError() != ERROR_ALREADY_EXISTS) app_box(L"Error: Create shared memory.");
    if (created == 0) {
        app_trace("first instance");
        app_first_instance(argc, argv);
    } else if (created == ERROR_ALREADY_EXISTS) {
        second_instance_forward(argc, argv);
    } else {
        app_box(L"Error: Create mutex for exclusive execution.");
    }
    return 0;
}
