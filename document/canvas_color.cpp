// A canvas's working profile and display table, and the canvas engine's
// colour-management hooks.
#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/cms.h"

#include "foundation/blob.h"
#include "foundation/err.h"
#include "foundation/mem.h"

wchar_t cms_monitor_profile_path[260];

// Replaces the canvas's profile by the working profile of mode.
static int working_profile_for(Canvas* canvas, u32 mode)
{
    Blob* p = cms_working_profile_create(mode);
    if (!p) return -1;
    blob_release(&canvas->profile);
    canvas->profile = p;
    return 0;
}

int canvas_create_working_profile(Canvas* canvas)
{
    return working_profile_for(canvas, canvas->format.color_mode);
}

void canvas_load_monitor_profile(Canvas* canvas, const wchar_t* path)
{
    Blob* monitor = nullptr;
    if (path && path[0]) {
        ErrorCode e = blob_read_file(&monitor, path);
        if (e != 0) err_app(ERRCAT_INCOHERENT, L"Cannot load monitor profile. (err=%d path=%s)", (int)e, path);
    }
    u16* table = cms_build_lut(canvas->format.color_mode, canvas->profile, monitor);
    // A file that is not a usable profile (reported by the build) shows the
    // canvas as on an sRGB monitor rather than keeping a table for another.
    if (!table && monitor) table = cms_build_lut(canvas->format.color_mode, canvas->profile, nullptr);
    if (table) {
        mem_free_opt(canvas->color_lut);
        canvas->color_lut = table;
    }
    blob_release(&monitor);
}

void canvas_free_color_lut(Canvas* canvas) { mem_free_clear(&canvas->color_lut); }

// After a colour mode switch the old table has the other mode's layout:
// it is never kept, even when no new one can be built.
static void monitor_profile_refresh(Canvas* canvas)
{
    canvas_free_color_lut(canvas);
    canvas_load_monitor_profile(canvas, cms_monitor_profile_path);
}

void cms_init()
{
    canvas_hooks.working_profile_create = working_profile_for;
    canvas_hooks.monitor_profile_refresh = monitor_profile_refresh;
}
