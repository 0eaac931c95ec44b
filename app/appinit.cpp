// The start of the application before the main window exists.
#include "app/appinit.h"

#include "app/app.h"
#include "app/apptrace.h"
#include "app/keys.h"
#include "app/notice.h"
#include "app/settingsimport.h"
#include "fileviewer/fileviewer.h"
#include "foundation/vfs.h"
#include "filters/filter.h"
#include "filters/modules.h"
#include "ui/panels.h"
#include "document/display.h"
#include "document/locks.h"
#include "document/session.h"
#include "foundation/err.h"
#include "foundation/fileos.h"
#include "foundation/filepath.h"
#include "foundation/fs.h"
#include "foundation/job.h"
#include "foundation/procenv.h"
#include "foundation/workerscratch.h"
#include "foundation/wsb.h"
#include "history/docstore.h"
#include "history/rcvlist.h"
#include "history/store.h"
#include "toolkit/stylus.h"
#include "toolkit/tablet.h"
#include "toolkit/win.h"
#include "toolkit/winutil.h"
#include "app/toolhooks.h"
#include "toolkit/dropdown.h"
#include "tools/toolkeys.h"

#include <cmath>
#include <cwctype>

// Full paths indexed by the UF_ numbers, filled by user_folders_prepare. Each holds at most 259
// units and the closing 0.
wchar_t user_folders[UF_COUNT][260];
// The state each folder was found in, before this start made anything: 0, 13 or an error code, as
// user_folder_state returns them. Folders that user_folders_prepare does not check keep 0.
u32 user_folder_states[UF_COUNT];
// In the order of NAMES in install_check, which fills them.
wchar_t material_source_folders[6][260];
HCURSOR handle_cursors[HANDLE_CURSOR_COUNT];
UINT clipboard_format_image;
UINT clipboard_format_png;
PenSwitches pen_switches;
AppStartSettings app_start_settings;
SectorMemoryStream* app_memstream;
// The first-start question and the import it chose.
AppInitHooks app_init_hooks = {settings_import_choose, settings_import_run};

// ---- cursors and clipboard formats ----

namespace {

// The program's cursor numbers. They are resources of the program; where a
// resource is missing a system cursor of the same kind stands in.
const u16 CURSOR_NUMBERS[] = {
    301, 302, 303, 310, 311, 312, 313, 314, 315, 316, 317, 318, 319, 320, 350, 351, 352, 400, 401, 402, 403, 404,
    405, 406, 440, 450, 500, 501, 502, 503, 504, 505, 506, 507, 508, 509, 510, 511, 512, 513, 514, 515, 520, 521,
    522, 523, 524, 525, 526, 527, 600, 601, 602, 603, 604, 605, 606, 607, 608, 609, 610, 611, 612, 613, 614, 615,
    616, 617, 618,
};
// Runs parallel to CURSOR_NUMBERS: app_cursor finds the number there and takes the cursor at the
// same index.
HCURSOR g_cursors[NEV_COUNTOF(CURSOR_NUMBERS)];

// Pairs the numbers of the sizing cursors with the system's four sizing shapes; a number without a
// case gets the arrow.
LPCWSTR stand_in_cursor(u32 n)
{
    switch (n) {
    case 302: return (LPCWSTR)IDC_SIZEALL;
    case 303: return (LPCWSTR)IDC_CROSS;
    case 600: case 601: case 604: case 605: return (LPCWSTR)IDC_SIZENWSE;
    case 602: case 603: case 606: case 607: return (LPCWSTR)IDC_SIZENESW;
    case 608: case 609: return (LPCWSTR)IDC_SIZEWE;
    case 610: case 611: return (LPCWSTR)IDC_SIZENS;
    default: return (LPCWSTR)IDC_ARROW;
    }
}

// Fills g_cursors first, because the handle table is then resolved through app_cursor, which reads
// it. Handle 10, for example, maps to number 600; if that resource is missing, the handle gets the
// system's IDC_SIZENWSE.
void cursors_load()
{
    for (u32 i = 0; i < NEV_COUNTOF(CURSOR_NUMBERS); i++) {
        HCURSOR c = LoadCursorW(proc_env.instance, MAKEINTRESOURCEW(CURSOR_NUMBERS[i]));
        g_cursors[i] = c ? c : LoadCursorW(nullptr, stand_in_cursor(CURSOR_NUMBERS[i]));
    }
    // Handle number -> cursor number (0: the standard arrow).
    static const u16 HANDLE_TABLE[HANDLE_CURSOR_COUNT] = {
        0,   302, 302, 302, 302, 303, 0,   0,   0,   0,   600, 601, 602, 603, 604, 605, 606, 615, 615, 616,
        617, 617, 607, 609, 608, 610, 0,   612, 613, 614, 611, 611, 611, 614, 350, 0,   0,   0,   0,
    };
    // A 0 in the table skips the lookup and leaves null, which users of handle_cursors must take
    // as the standard arrow.
    for (u32 i = 0; i < HANDLE_CURSOR_COUNT; i++) handle_cursors[i] = HANDLE_TABLE[i] ? app_cursor(HANDLE_TABLE[i]) : nullptr;
}

} // namespace

// Returns null for a number that is not in the list, and for every number before cursors_load has
// run.
HCURSOR app_cursor(u32 number)
{
    for (u32 i = 0; i < NEV_COUNTOF(CURSOR_NUMBERS); i++)
        if (CURSOR_NUMBERS[i] == number) return g_cursors[i];
    return nullptr;
}

// ---- installation check ----

int install_check()
{
    // The position in this list is the index shared by material_source_folders and folder_missing.
    static const wchar_t* const NAMES[6] = {L"papertex", L"blotmap", L"bristle", L"brshape", L"scatter", L"brushtex"};
    for (u32 i = 0; i < 6; i++)
        wsb_format(material_source_folders[i], 260, L"%s\\init\\%s", proc_env.program_folder, NAMES[i]);
    // Only the answer 1 counts as present; an error while asking is reported as a missing file
    // too.
    bool ini_missing = file_is_file(proc_env.program_ini) != 1;
    bool folder_missing[6];
    bool any_folder = false;
    for (u32 i = 0; i < 6; i++) {
        // All six are checked without stopping at the first gap, so that one message can name
        // everything that is missing.
        folder_missing[i] = folder_check(material_source_folders[i]) != 0;
        any_folder |= folder_missing[i];
    }
    if (!ini_missing && !any_folder) return 0;
    wchar_t text[4096];
    WStrBuilder sb;
    wsb_init(&sb, text, NEV_COUNTOF(text));
    wsb_append(&sb, app_text(L"Error_ExtractZip",
                             L"The following files and folders that constitutes NEV not exist.\nPlease extract all "
                             L"files and folders in the Zip archive of the software distribution.\n"));
    wsb_append(&sb, L"\n");
    if (ini_missing) {
        wsb_append(&sb, app_text(L"Error_ExtractFile", L"Files:"));
        wsb_append(&sb, L"\n ");
        wsb_append(&sb, proc_env.program_ini);
        wsb_append(&sb, L"\n");
    }
    if (any_folder) {
        if (ini_missing) wsb_append(&sb, L"\n");
        wsb_append(&sb, app_text(L"Error_ExtractDir", L"Folders:"));
        wsb_append(&sb, L"\n");
        for (u32 i = 0; i < 6; i++) {
            if (!folder_missing[i]) continue;
            wsb_append(&sb, L" ");
            wsb_append(&sb, material_source_folders[i]);
            wsb_append(&sb, L"\n");
        }
    }
    err_message_box(nullptr, text, proc_env.app_title, MB_ICONHAND | MB_OK);
    return -1;
}

// ---- user data folders ----

ErrorCode folder_check(const wchar_t* path)
{
    // Turns the three-way answer into an error code: 1 (a folder) becomes 0, 0 (not a folder)
    // becomes ERROR_DIRECTORY, and an error code passes through.
    ErrorCode e = file_is_directory(path);
    return e == 1 ? 0 : e == 0 ? ERROR_DIRECTORY : e;
}

// Returns 0 for a folder ready for use, 13 for one that exists but still holds the "underinit"
// marker, so its first filling was never finished, and otherwise the error of folder_check.
u32 user_folder_state(const wchar_t* path)
{
    ErrorCode e = folder_check(path);
    if (e) return e;
    // Room for the longest folder path and the marker name: 259 + 10 units and the closing 0 make
    // 270.
    wchar_t marker[300];
    wsb_format(marker, NEV_COUNTOF(marker), L"%s\\underinit", path);
    return file_attributes(marker) != INVALID_FILE_ATTRIBUTES ? 13u : 0u;
}

// An empty file made through the file layer's calls.
static ErrorCode empty_file_create(const wchar_t* path)
{
    HANDLE h = fileos_create(path, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    if (h == INVALID_HANDLE_VALUE) {
        // A failure without an error code must not come back as 0, which callers read as success.
        ErrorCode e = GetLastError();
        return e ? e : ERROR_GEN_FAILURE;
    }
    return fileos_close(h) ? 0 : ERROR_GEN_FAILURE;
}

// Makes the folder parent, or parent\name when a name is given, and with marker set puts an
// "underinit" file into a newly made one. Returns 0, or -1 after its own error box.
int user_folder_make(wchar_t* out, const wchar_t* parent, const wchar_t* name, bool marker)
{
    wchar_t path[260];
    // A path that does not fit is refused, never made cut short.
    u32 length = name ? wsb_format(path, NEV_COUNTOF(path), L"%s\\%s", parent, name)
                      : wsb_copy(path, NEV_COUNTOF(path), parent);
    // The caller gets the path before the length check, so on failure out may hold a path that was
    // cut short.
    if (out) wsb_copy(out, 260, path);
    // Compares the length written with the length wanted. A parent of 256 units with "bak" wants
    // 256 + 1 + 3 = 260, but path holds only 259 and the closing 0, so the lengths differ and no
    // folder is made.
    bool fits = length == wcslen(parent) + (name ? 1 + wcslen(name) : 0);
    ErrorCode e = fits ? file_make_dirs(path) : ERROR_FILENAME_EXCED_RANGE;
    // 183 is ERROR_ALREADY_EXISTS. An existing folder counts as success and returns before the
    // marker step, so a folder filled in an earlier run is not marked as unfinished again.
    if (e == 183) return 0;
    const wchar_t* failed = app_text(L"ErrboxTxt_FailedPath", L"Failed path");
    if (e) {
        error_box_detail(app_text(L"Error_MkAppDir", L"Initial creation of the following data folder failed."), e,
                         failed, path, nullptr, nullptr);
        return -1;
    }
    if (!marker) return 0;
    wchar_t marker_path[300];
    wsb_format(marker_path, NEV_COUNTOF(marker_path), L"%s\\underinit", path);
    // The marker stays until user_folder_finish deletes it. If the program ends in between, the
    // next start finds it and user_folder_state returns 13.
    if ((e = empty_file_create(marker_path)) != 0) {
        error_box_detail(app_text(L"Error_InitUsrdirStart", L"Cannot start user data folder initialization."), e,
                         failed, marker_path, nullptr, nullptr);
        return -1;
    }
    return 0;
}

// Ends the initialisation that user_folder_make began. A marker that is already gone is fine, so
// the call can be repeated and also suits folders that never had one.
int user_folder_finish(const wchar_t* path)
{
    wchar_t marker[300];
    wsb_format(marker, NEV_COUNTOF(marker), L"%s\\underinit", path);
    ErrorCode e = file_delete(marker);
    if (e == 0 || e == ERROR_FILE_NOT_FOUND) return 0;
    error_box_detail(app_text(L"Error_InitUsrdirEnd", L"Cannot complete user data folder initialization."), e,
                     app_text(L"ErrboxTxt_FailedPath", L"Failed path"), marker, nullptr, nullptr);
    return -1;
}

// Names all user folders, records their state, asks the first-start question if needed and makes
// the folders. Returns 1 when done, 0 when the question was answered with 2, and -1 when a folder
// could not be made.
int user_folders_prepare()
{
    const wchar_t* base = proc_env.user_data_folder;
    wchar_t(&f)[UF_COUNT][260] = user_folders;
    // The settings path comes first because the table below builds its paths on it.
    wsb_format(f[UF_SETTINGS], 260, L"%s\\settings", base);
    wsb_copy(f[UF_SKIN], 260, proc_env.skin_settings_folder);
    static const struct {
        u32 index;
        const wchar_t* name;
    } BELOW_SETTINGS[] = {
        {UF_SWATCH, L"swatch"},
        {UF_SCRATCHPAD, L"scratchpad"},
        {UF_CUSTOOL, L"custool"},
        {UF_CUSTOOL_NRM, L"custool\\nrm"},
        {UF_CUSTOOL_INK, L"custool\\ink"},
        {UF_CUSTOOL_SHP2, L"custool\\shp2"},
        {UF_PAPERTEX, L"papertex"},
        {UF_BRUSHFOM, L"brushfom"},
        {UF_BRUSHFOM_BLOTMAP, L"brushfom\\blotmap"},
        {UF_BRUSHFOM_BRISTLE, L"brushfom\\bristle"},
        {UF_BRUSHFOM_BRSHAPE, L"brushfom\\brshape"},
        {UF_SCATTER, L"scatter"},
        {UF_BRUSHTEX, L"brushtex"},
        {UF_FONTSET, L"fontset"},
        {UF_SHAPE, L"shape"},
    };
    for (const auto& b : BELOW_SETTINGS) wsb_format(f[b.index], 260, L"%s\\%s", f[UF_SETTINGS], b.name);
    wsb_format(f[UF_ERROR], 260, L"%s\\error", base);
    // The states are taken before any folder is made; afterwards a missing folder could no longer
    // be told from a finished one.
    static const u32 CHECKED[] = {UF_SETTINGS,    UF_SKIN,        UF_SWATCH,       UF_SCRATCHPAD,
                                  UF_CUSTOOL,     UF_CUSTOOL_NRM, UF_CUSTOOL_INK,  UF_CUSTOOL_SHP2,
                                  UF_PAPERTEX,    UF_BRUSHFOM,    UF_SCATTER,      UF_BRUSHTEX};
    for (u32 i : CHECKED) user_folder_states[i] = user_folder_state(f[i]);
    // The question comes up when the settings folder is missing, unreadable or still marked
    // unfinished. Answer 2 leaves before anything is created; a null hook skips the question.
    if (user_folder_states[UF_SETTINGS] != 0 && app_init_hooks.import_dialog && app_init_hooks.import_dialog() == 2)
        return 0;
    // In this order; "bak" beside the settings of each filled folder.
    static const struct {
        // Parents stand before their subfolders. The error folder comes first, so error_log_folder
        // is set while the rest are made. UF_FONTSET and UF_SHAPE only get their paths here and
        // are not created.
        u32 index;
        bool marker;
        bool bak;
    } MAKE[] = {
        {UF_ERROR, false, false},         {UF_SETTINGS, true, true},        {UF_SKIN, false, false},
        {UF_SWATCH, true, true},          {UF_SCRATCHPAD, true, true},      {UF_CUSTOOL, true, false},
        {UF_CUSTOOL_NRM, true, true},     {UF_CUSTOOL_INK, true, true},     {UF_CUSTOOL_SHP2, true, true},
        {UF_PAPERTEX, true, true},        {UF_BRUSHFOM, true, true},        {UF_BRUSHFOM_BLOTMAP, false, false},
        {UF_BRUSHFOM_BRISTLE, false, false}, {UF_BRUSHFOM_BRSHAPE, false, false}, {UF_SCATTER, true, true},
        {UF_BRUSHTEX, true, true},
    };
    for (const auto& m : MAKE) {
        if (user_folder_make(nullptr, f[m.index], nullptr, m.marker) != 0) return -1;
        if (m.index == UF_ERROR) wsb_copy(proc_env.error_log_folder, PROC_PATH_MAX, f[UF_ERROR]);
        // Asked for on every start, so a deleted "bak" comes back even when its parent folder
        // already existed.
        if (m.bak && user_folder_make(nullptr, f[m.index], L"bak", false) != 0) return -1;
    }
    return 1;
}

// ---- clamps, worker assignment, pen switches ----

static float clamp_unit(float v, float lo, float hi)
{
    // NaN fails both comparisons below and would pass through unchanged, so it is caught first. It
    // becomes 0, not lo.
    if (std::isnan(v)) return 0.0f;
    return v < lo ? lo : v > hi ? hi : v;
}

// Brings values read from the archive into the ranges the program works with, in place. Only the
// upper end of the three times is limited here.
void app_settings_clamp(AppSettings* s)
{
    for (i32* t : {&s->tstime, &s->igvkftime, &s->savendwait})
        if (*t > 5000) *t = 5000;
    if (s->tabflt >= 128)
        s->tabflt = s->tabflt < 129 ? 129 : s->tabflt > 135 ? 135 : s->tabflt;
    else
        s->tabflt = s->tabflt < 1 ? 1 : s->tabflt > 16 ? 16 : s->tabflt;
    for (float* a : {&s->fghsl_a, &s->bghsl_a}) *a = *a == 0.0f ? 0.0f : 1.0f; // NaN compares unequal: 1
    // The hue runs from 0 to 6, unlike the 0..1 of saturation and lightness.
    for (float* h : {&s->fghsl_h, &s->bghsl_h}) *h = clamp_unit(*h, 0.0f, 6.0f);
    for (float* v : {&s->fghsl_s, &s->fghsl_l, &s->bghsl_s, &s->bghsl_l}) *v = clamp_unit(*v, 0.0f, 1.0f);
}

// Returns the assignment mode for the session and the job pool. Mode 2 also sets the worker count
// from numcores; 0 stays, and any other value, such as 7, becomes 1 and is written back to the
// settings.
u32 app_worker_assignment(AppSettings* s)
{
    if (s->cpuassign == 2) {
        job_set_worker_count(2, s->numcores);
        return 2;
    }
    if (s->cpuassign != 0) s->cpuassign = 1;
    return s->cpuassign;
}

static bool ini_yes(const wchar_t* ini_path, const wchar_t* key)
{
    // Holds 16 characters and the closing 0. A longer value is cut, which cannot turn it into "y"
    // or "yes".
    wchar_t v[17];
    GetPrivateProfileStringW(L"PenTablet", key, L"no", v, NEV_COUNTOF(v), ini_path);
    return _wcsicmp(v, L"y") == 0 || _wcsicmp(v, L"yes") == 0;
}

// Derives the pen switches from the settings, the stylus support found at start and two keys of
// the program's ini file.
void pen_switches_set(const AppSettings* s, bool stylus_class, const wchar_t* ini_path)
{
    PenSwitches& p = pen_switches;
    p.use_tablet_pc = s->usertsf;
    p.v1_wintab = s->v1wintabf;
    p.use_fs_api = s->usefsapif;
    p.stylus_class = stylus_class;
    p.always_tablet_pc = 0;
    p.no_anti_distortion = 0;
    // Without the stylus class the Tablet PC switch is forced off and the ini keys are not read,
    // so both of their switches stay 0.
    if (!stylus_class) {
        p.use_tablet_pc = 0;
    } else {
        p.always_tablet_pc = ini_yes(ini_path, L"AlwaysUseTabletPcApi");
        p.no_anti_distortion = ini_yes(ini_path, L"DisableAntiStrokeDistortion");
    }
    // Must come last, as it needs the final Tablet PC switches. With usertsf and v1wintabf both
    // set, v1_wintab ends as 0 when the stylus class exists, but stays set when it does not.
    if (p.use_tablet_pc || p.always_tablet_pc) p.v1_wintab = 0;
}


// Hands the current settings to the modules that keep their own copy or switch. The display is
// told only while the session system runs.
void app_settings_apply()
{
    history_store_set_root(store_hisdata_folder);
    HistorySettings h = {app_settings.evachisf, app_settings.keephisf, app_settings.keepper};
    history_set_settings(&h);
    recovery_sort_mode = app_settings.rcvsortmode;
    allow_invisible_processing = app_settings.allowinvisprof;
    layer_notice_post = notice_post_key;
    if (session_system_running()) display_settings_changed();
}

// ---- the start ----

// What the start and the main window read of the settings.
static void start_settings_fill()
{
    // These are copies: a later change in app_settings or app_placements does not show here until
    // this runs again.
    AppStartSettings& s = app_start_settings;
    s.priority = app_settings.priority;
    s.cusdpi = app_settings.cusdpi;
    s.hsvmode = app_settings.hsvmode;
    s.fsmode = app_settings.fsmode;
    s.place_frame = app_placements[PLACE_FRAME];
    wsb_copy(s.swatname, NEV_COUNTOF(s.swatname), app_settings.swatname);
    wsb_copy(s.spadname, NEV_COUNTOF(s.spadname), app_settings.spadname);
}

static void init_error()
{
    err_message_box(nullptr, app_text(L"Error_InitApp", L"Error: Initialize application."), proc_env.app_title,
                    MB_ICONHAND | MB_OK);
}

// Opens settings2.vmq in the folder, or creates it when there is none, and leaves it in
// settings_archive. Returns 0, or -1 after an error box.
int settings_archive_open(const wchar_t* folder)
{
    wchar_t path[260];
    wsb_format(path, NEV_COUNTOF(path), L"%s\\settings2.vmq", folder);
    // Only ERROR_FILE_NOT_FOUND leads to a new archive. Any other failure, such as a file in use,
    // is reported, so existing settings are not replaced by an empty archive.
    ErrorCode e = vfs_open(&settings_archive, OPEN_EXISTING, 0, VFS_WRITABLE | VFS_LOG, 0, 0, path);
    if (e == ERROR_FILE_NOT_FOUND) {
        // A new archive: generation 4 on 128-byte sectors, with the write log.
        e = vfs_open(&settings_archive, CREATE_NEW, 0, VFS_WRITABLE | VFS_LOG, 4, 128, path);
        // What a failed creation left is no archive: removed, so that the
        // next start creates it again instead of refusing it for ever.
        if (e && e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) file_delete(path);
    } else if (e) {
        err_clear_summary();
    }
    if (!e) return 0;
    // A null archive is what later code tests for, as folder_make in app_init_settings does.
    settings_archive = nullptr;
    error_box_show_text(nullptr, app_text(L"Error_MountSettings", L"Cannot load the setting file."), e, path);
    return -1;
}

// Runs the whole start in a fixed order: installation check, folders, import, archive, settings,
// hooks, services, then the stored placements and blobs. Any -1 makes app_run return without
// opening the main window, and its guard still runs the shutdown.
int app_init_settings()
{
    if (app_state.modules_started) return 0;
    app_state.modules_started = 1;
    app_trace("init settings");
    cursors_load();
    clipboard_format_image = RegisterClipboardFormatW(L"3F08C2D7-61AB-4D29-B7E3-0C95E41A6D82");
    clipboard_format_png = RegisterClipboardFormatW(L"PNG");
    wsb_copy(app_usrloc.curusrloc, 260, USRLOC_DEFAULT);
    wsb_copy(app_usrloc.newusrloc, 260, USRLOC_DEFAULT);
    bool stylus = stylus_available();
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    // The defaults go in before the stored record is read into the same structure further down.
    app_settings_defaults(&app_settings, si.dwNumberOfProcessors);
    new_canvas_defaults(&app_new_canvas);
    // Comes before the user folders, so an incomplete installation creates nothing in the user's
    // data. It has shown its own message.
    if (install_check() != 0) return -1;
    int folders = user_folders_prepare();
    // A negative result adds the general box; 0, the user's own choice to stop, ends the start
    // without one.
    if (folders < 0) init_error();
    if (folders <= 0) return -1;
    if (app_init_hooks.import_run && app_init_hooks.import_run() < 0) {
        init_error();
        return -1;
    }
    if (settings_archive_open(user_folders[UF_SETTINGS]) != 0) return -1;
    if (store_location_prepare() != 0) return -1;
    app_settings_set = settings_record_read(app_settings_schema, &app_settings, "/nev");
    app_settings_legacy_read();
    // Clamped after both the record and the older settings are read, so values from either source
    // are limited before anything uses them.
    app_settings_clamp(&app_settings);
    u32 affinity = app_worker_assignment(&app_settings);
    app_memstream = memstream_create(262144, true);
    if (!app_memstream || worker_scratch_init() != 0) {
        init_error();
        return -1;
    }
    // This and the hooks below are set before session_system_start, so they are in place when the
    // session begins to work.
    session_worker_affinity = affinity;
    session_set_keys_release(keys_release_update);
    settings_save_hooks.keyassign_write = keyassign_write;
    // The filters keep one record each in the settings archive.
    settings_save_hooks.filter_saves[0] = morphology_settings_save;
    settings_save_hooks.filter_saves[1] = filters_settings_save;
    filter_host.record_read = settings_text_read;
    filter_host.record_write = settings_text_write;
    file_viewer_host.record_read = settings_record_read;
    file_viewer_host.record_write = settings_record_write;
    file_viewer_host.bytes_read = settings_text_read;
    file_viewer_host.bytes_write = settings_text_write;
    // Looks at settings_archive on each call, so a request without an open archive gets an error
    // instead of reaching vfs_mkdir.
    file_viewer_host.folder_make = [](const char* name) -> ErrorCode {
        return settings_archive ? vfs_mkdir(settings_archive, name) : ERROR_INVALID_HANDLE;
    };
    // The viewer gets addresses, not copies: what it writes through them lands in the live
    // placement and settings.
    file_viewer_host.placement = &app_placements[PLACE_FILEVIEWER];
    file_viewer_host.savoppathf = &app_settings.savoppathf;
    file_viewer_host.savexpathf = &app_settings.savexpathf;
    settings_save_hooks.file_viewer_save = file_viewer_save_settings;
    toolkey_hooks.key_table = key_table;
    toolkey_hooks.modal_running = [] { return app_state.modal_op_active != 0; };
    // Tools and groups take the keys the key capture control takes.
    toolkey_assignable = keycap_key_allowed;
    tool_hooks_install();
    // The session's modal wait shows the window system's busy state and
    // drops pen input left in the queue.
    static const SessionUiHooks session_ui = {win_set_busy, win_refresh_cursor, win_mouse_buttons, tablet_drop_message};
    session_set_ui_hooks(&session_ui);
    // The first failure ends the chain. The pool gets the same affinity as the session.
    if (session_system_start() != 0 || thumb_service_init() != 0 || job_pool_start(nullptr, affinity) != 0) {
        init_error();
        return -1;
    }
    // Every framework message loop runs the session's replies after each
    // message it reads.
    win_set_reply_hook(session_drain_replies);
    // The name goes in as an argument of "%s", so a percent sign in it would not be read as a
    // format.
    for (u32 i = 0; i < PLACE_COUNT; i++) placement_read(&app_placements[i], "%s", app_placement_names[i]);
    settings_blob_read(&app_new_canvas, sizeof app_new_canvas, "/cmbgc");
    settings_blob_read(app_colmixer, sizeof app_colmixer, "/colmixer");
    pen_switches_set(&app_settings, stylus, proc_env.program_ini);
    // Has to follow the placement loop, as it copies the main window's placement.
    start_settings_fill();
    placements_set_targets(&app_placements[PLACE_FRAME], &app_placements[PLACE_FLOPANEL_N]);
    // Comes last, once every setting has its final value and the session has started.
    app_settings_apply();
    return 0;
}
