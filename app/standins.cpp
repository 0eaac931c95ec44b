#include "app/standins.h"

#include "app/app.h"
#include "app/apptrace.h"
#include "app/uitext.h"
#include "foundation/err.h"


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
