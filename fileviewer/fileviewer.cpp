/*
 * Starts and stops the file viewer and the thumbnail service, and reads and writes the viewer's
 * settings through the calls in file_viewer_host. Each of the two modules has a running flag, so a
 * second start or stop does nothing. A mode's records are read on demand by fv_mode_load, which
 * marks what it has read, and saving writes only the marked records. file_viewer_save_settings has
 * to come before file_viewer_exit, because the exit forgets both modes, frees the bookmarks and
 * clears the flag that saving checks.
 */
#include "fileviewer/fileviewer.h"

#include <windows.h>

#include "fileviewer/fvbookmark.h"
#include "fileviewer/fvmodel.h"
#include "fileviewer/fvqueue.h"
#include "fileviewer/thumbshare.h"
#include "fileviewer/thumbsvc.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/propset.h"
#include "foundation/schema.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

FileViewerHost file_viewer_host;
FvModeSettings fv_mode_opensave = {"opensave"};
FvModeSettings fv_mode_export = {"export"};

static bool viewer_running;

int file_viewer_init()
{
    if (viewer_running) return 0;
    // The comparison is looked up at run time; without the library or the function,
    // fv_name_compare keeps the value it had. The library is not released here, so the pointer
    // stays valid.
    if (HMODULE shl = LoadLibraryW(L"shlwapi.dll"))
        if (auto f = (FvNameCompare)(void*)GetProcAddress(shl, "StrCmpLogicalW")) fv_name_compare = f;
    // The bookmarks the user made in earlier runs.
    fv_bookmark_root = fv_bookmark_root_create(L"Bookmark");
    if (!fv_bookmark_root) return -1;
    // Reset before the load, since each folder read from the record takes its number from this
    // counter. The root must exist by then too, or the load returns at once.
    fv_bookmark_counter = 0;
    fv_bookmarks_load();
    // Folders are listed on a worker of the viewer's own.
    if (fv_queue_init() != 0) return -1;
    viewer_running = true;
    return 0;
}

void file_viewer_exit()
{
    if (!viewer_running) return;
    fv_mode_forget(&fv_mode_opensave);
    fv_mode_forget(&fv_mode_export);
    // For the root this frees just the items below it, so the root itself is freed on the next
    // line.
    fv_bookmark_free(fv_bookmark_root);
    mem_free(fv_bookmark_root);
    fv_bookmark_root = nullptr;
    fv_queue_exit();
    viewer_running = false;
}

// ---------------------------------------------------------------------------
// The records of a mode.

namespace {

struct OptionsRecord {
    i32 precedfol, viewmode, sortmode;
};
struct FiltersRecord {
    i32 extfltsel, ftypesel;
};

const RecordSchema options_schema[] = {
    {SCHEMA_I32, 4, (u32)offsetof(OptionsRecord, precedfol), "precedfol"},
    {SCHEMA_I32, 4, (u32)offsetof(OptionsRecord, viewmode), "viewmode"},
    {SCHEMA_I32, 4, (u32)offsetof(OptionsRecord, sortmode), "sortmode"},
    {SCHEMA_END, 0, 0, nullptr},
};
const RecordSchema filters_schema[] = {
    {SCHEMA_I32, 4, (u32)offsetof(FiltersRecord, extfltsel), "extfltsel"},
    {SCHEMA_I32, 4, (u32)offsetof(FiltersRecord, ftypesel), "ftypesel"},
    {SCHEMA_END, 0, 0, nullptr},
};

// A location record is at most 4 + 4 + 522 + 4 + 0x8000 + 129 steps.
constexpr u32 k_location_bytes = 4 + 4 + 522 + 4 + 0x8000 + 129 * (8 + 522) + 4 + 1;

// The buffer must hold 128 bytes. Mode "opensave" with record "opta" gives
// "/fileviewer/opensave/opta".
void name_of(char* out, const FvModeSettings* mode, const char* record)
{
    snprintf(out, 128, "/fileviewer/%s/%s", mode->name, record);
}

} // namespace

void fv_mode_load(FvModeSettings* mode)
{
    char name[128];
    const FileViewerHost& h = file_viewer_host;
    if (!mode->options_loaded) {
        // The defaults go in first, so they stand when the host has no record_read.
        OptionsRecord o = {(i32)FV_PRECED_HOME, (i32)FV_VIEW_THUMBS, (i32)FV_SORT_NAME};
        name_of(name, mode, "opta");
        if (h.record_read) mode->options_set = h.record_read(options_schema, &o, "%s", name);
        // Values this program never writes fall back to their defaults.
        const u32 p = (u32)o.precedfol, v = (u32)o.viewmode, s = (u32)o.sortmode;
        // Besides the two named values, 0 is also accepted as it is.
        mode->precedfol = p == FV_PRECED_HOME || p == FV_PRECED_USER || p == 0 ? o.precedfol : (i32)FV_PRECED_HOME;
        mode->viewmode = v == FV_VIEW_DETAILS ? o.viewmode : (i32)FV_VIEW_THUMBS;
        mode->sortmode = s == FV_SORT_EXT || s == FV_SORT_TIME || s == FV_SORT_EXT_TIME ? o.sortmode : (i32)FV_SORT_NAME;
        mode->last = nullptr;
        name_of(name, mode, "lastfrl");
        auto* buffer = static_cast<char*>(mem_alloc(k_location_bytes));
        u32 got = 0;
        if (buffer && h.bytes_read && h.bytes_read(name, buffer, k_location_bytes, &got) == 0) {
            FvLocation* loc = fv_location_create(FV_KIND_FILESYSTEM_ROOT);
            // On success the mode owns the location until fv_mode_forget; one that could not be
            // read is released at once and last stays null.
            if (loc && fv_location_read(loc, reinterpret_cast<const u8*>(buffer), got, nullptr)) mode->last = loc;
            else fv_location_release(&loc);
        }
        mem_free(buffer);
        // Set even when nothing could be read, so the defaults hold for the rest of the run and
        // the host is not asked again until fv_mode_forget.
        mode->options_loaded = 1;
    }
    if (!mode->filters_loaded) {
        FiltersRecord f = {(i32)FV_TYPE_IMAGE, (i32)FV_TYPE_NEV2};
        name_of(name, mode, "optb");
        if (h.record_read) mode->filters_set = h.record_read(filters_schema, &f, "%s", name);
        // Unknown tags fall back to the first rows when the viewer opens.
        mode->extfltsel = f.extfltsel;
        mode->ftypesel = f.ftypesel;
        mode->filters_loaded = 1;
    }
}

// A mode that was not loaded in this run returns early, which leaves its stored records as they
// were instead of overwriting them with unread values.
static void mode_save(FvModeSettings* mode)
{
    const FileViewerHost& h = file_viewer_host;
    char name[128];
    snprintf(name, sizeof name, "/fileviewer/%s", mode->name);
    if (!mode->options_loaded && !mode->filters_loaded) return;
    if (!h.folder_make || !h.record_write) return;
    const ErrorCode made = h.folder_make(name);
    if (made && made != ERROR_ALREADY_EXISTS) return;
    if (mode->options_loaded) {
        const OptionsRecord o = {mode->precedfol, mode->viewmode, mode->sortmode};
        name_of(name, mode, "opta");
        // The property set kept from the load goes back to the host, and the set it returns takes
        // its place for the next save.
        mode->options_set = h.record_write(options_schema, &o, mode->options_set, "%s", name);
        if (mode->last && h.bytes_write) {
            auto* buffer = static_cast<u8*>(mem_alloc(k_location_bytes));
            const u32 n = buffer ? fv_location_write(mode->last, buffer, k_location_bytes) : 0;
            name_of(name, mode, "lastfrl");
            // With no buffer or nothing written, n is 0 and the location stored earlier is left
            // alone.
            if (n) h.bytes_write(name, reinterpret_cast<const char*>(buffer), n);
            mem_free(buffer);
        }
    }
    if (mode->filters_loaded) {
        const FiltersRecord f = {mode->extfltsel, mode->ftypesel};
        name_of(name, mode, "optb");
        mode->filters_set = h.record_write(filters_schema, &f, mode->filters_set, "%s", name);
    }
}

// The top folder is made first because the bookmark record and both mode folders lie below it.
// ERROR_ALREADY_EXISTS counts as success, as it is the usual case after the first run.
void file_viewer_save_settings()
{
    if (!viewer_running || !file_viewer_host.folder_make) return;
    const ErrorCode made = file_viewer_host.folder_make("/fileviewer");
    if (made && made != ERROR_ALREADY_EXISTS) return;
    fv_bookmarks_save();
    mode_save(&fv_mode_opensave);
    mode_save(&fv_mode_export);
}

// Clearing the flags also keeps mode_save from writing this mode until it is loaded again. The
// plain numbers stay in place, but the next load overwrites them.
void fv_mode_forget(FvModeSettings* mode)
{
    propset_free(&mode->options_set);
    propset_free(&mode->filters_set);
    fv_location_release(&mode->last);
    mode->options_loaded = mode->filters_loaded = 0;
}

static bool thumb_running;

int thumb_service_init()
{
    if (thumb_running) return 0;
    // The shared-work queue and the copy budget reach the file readers
    // through their hooks from here on. The render job's workers (the session
    // thread's pool) serve the queue while they wait for the render mutex,
    // so it needs no threads of its own; a quarter of what the allocator may
    // still map is what copies of files may hold.
    if (thumb_share_start(0, 0, thumb_budget_default()) != 0) return -1;
    thumb_share_set_workers(job_worker_count());
    if (thumb_service_start() != 0) {
        // Undoes the first half of the start, so a later call can try again from the beginning.
        thumb_share_stop();
        return -1;
    }
    thumb_running = true;
    return 0;
}

void thumb_service_shutdown()
{
    if (!thumb_running) return;
    // Stops in the reverse order of the start: the service goes first, then the shared queue it
    // was started on top of.
    thumb_service_stop();
    thumb_share_stop();
    thumb_running = false;
}

bool thumb_service_running() { return thumb_running; }
