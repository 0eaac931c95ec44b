/*
 * Prepares what the shell needs before its main window: start settings with default swatch and
 * scratch pad names, the history store's root, the memory stream, then the session, thumbnail
 * service and job pool, with any failure shown in one box and returned as -1.
 */
#include "app/app_init_settings.h"

#include "app/app.h"
#include "app/apptrace.h"
#include "app/keys.h"
#include "app/uitext.h"
#include "document/session.h"
#include "fileviewer/fileviewer.h"
#include "foundation/err.h"
#include "foundation/job.h"
#include "foundation/memstream.h"
#include "foundation/wsb.h"
#include "history/store.h"

AppStartSettings app_start_settings;
SectorMemoryStream* app_memstream;

static int app_init_failed()
{
    err_message_box(nullptr, L"Error: Initialize application.", proc_env.app_title, MB_ICONHAND | MB_OK);
    return -1;
}

int app_init_settings()
{
    // The flag is set before any work, so a second call returns 0 even when the first one failed.
    if (app_state.modules_started) return 0;
    app_state.modules_started = 1;
    app_trace("init settings");
    AppStartSettings& s = app_start_settings;
    s = {};
    wsb_format(s.swatname, NEV_COUNTOF(s.swatname), L"%s1", ui_text(L"BasNam_Swatches"));
    wsb_format(s.spadname, NEV_COUNTOF(s.spadname), L"%s1", ui_text(L"BasNam_ScratchPad"));
    // The store location of the history data: the local data folder.
    wchar_t root[MAX_PATH];
    wsb_format(root, MAX_PATH, L"%s\\hisdata", proc_env.local_data_folder);
    history_store_set_root(root);
    app_memstream = memstream_create(262144, true);
    if (!app_memstream) return app_init_failed();
    session_set_keys_release(keys_release_update);
    // The chain stops at the first failure, and the services after it are not started.
    if (session_system_start() != 0 || thumb_service_init() != 0 || job_pool_start(nullptr, JOB_AFFINITY_IDEAL) != 0)
        return app_init_failed();
    return 0;
}
