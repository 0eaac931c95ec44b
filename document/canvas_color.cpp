// A canvas's working profile and display table.
#include "document/canvas.h"
#include "document/cms.h"

#include "foundation/blob.h"
#include "foundation/err.h"
#include "foundation/mem.h"

wchar_t cms_monitor_profile_path[260];

int canvas_create_working_profile(Canvas* canvas)
{
    Blob* p = cms_working_profile_create(canvas->format.color_mode);
    if (!p) return -1;
    blob_release(&canvas->profile);
    canvas->profile = p;
    return 0;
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
