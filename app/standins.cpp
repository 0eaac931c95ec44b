#include "app/standins.h"

#include "app/app.h"
#include "app/apptrace.h"
#include "app/uitext.h"
#include "foundation/err.h"
#include "foundation/msgtab.h"

void keycfg_read() { app_trace("keys read"); }
void keys_passthrough_init() {}
void keys_table_normalise() {}

void command_run(u32 id)
{
    MessageEntry* e = msgtab_entry(id);
    app_trace("command %S", e && e->key ? e->key : L"?");
    // Quit closes the main window as its close box does.
    if (e && e->key && wcscmp(e->key, L"File_Quit") == 0 && app_main_window)
        PostMessageW(app_main_window, WM_CLOSE, 0, 0);
}

void recent_read() {}
void recent_free() {}
int material_registry_init() { return 0; }
void material_registry_term() {}

// The canvas file readers are not reached from here yet: a path that names a
// readable file counts as opened.
int canvas_open_path(const wchar_t* path)
{
    DWORD a = GetFileAttributesW(path);
    bool ok = a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
    app_trace("open %S %s", path, ok ? "ok" : "failed");
    return ok ? 1 : 0;
}

void recover_work_run() { app_trace("recover work"); }
void canvases_close_at_exit() { app_trace("canvases closed"); }
