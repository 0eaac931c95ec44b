// The settings archive's records: "/nev" through its schema, the raw records
// and the save at exit.
#include "app/settings.h"

#include "app/app.h"
#include "app/apptrace.h"
#include "app/notice.h"

#include "foundation/err.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/thread.h"
#include "foundation/wsb.h"
#include "ui/resolution.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

// Moves the program's settings between plain structures and named records in one archive. Text
// records pass through a property set and a schema table, raw records are copied byte for byte,
// and both kinds end in the same few file helpers. The archive handle is shared by these calls,
// which do nothing or return an error while it is null. Defaults have to be in a structure before
// its record is read, because a failed read leaves the structure as it was. At exit one function
// writes the records, runs the save hooks of other modules, then commits and closes the archive.
#define F(kind, name) {kind, (u16)sizeof(AppSettings::name), (u32)offsetof(AppSettings, name), #name}
#define FL(name) F(SCHEMA_FLOAT, name)
#define DB(name) F(SCHEMA_DOUBLE, name)
#define B1(name) F(SCHEMA_FLAG, name)
#define U8(name) F(SCHEMA_U8, name)
#define I4(name) F(SCHEMA_I32, name)
// The size field counts wide characters here, while F stores bytes: swatname gives 256, not 512.
// In both macros the field's own name becomes the key text, so renaming a field changes the key in
// stored records.
#define WS(name) {SCHEMA_WSTR, (u16)NEV_COUNTOF(AppSettings::name), (u32)offsetof(AppSettings, name), #name}

// The entries stand in record order and end with SCHEMA_END. A new field needs an entry here as
// well as in AppSettings, otherwise it is neither loaded nor saved.
const RecordSchema app_settings_schema[] = {
    FL(freqwd_panelA), FL(freqht_navi), FL(freqht_colcircle), FL(freqht_swatch), FL(freqht_spad),
    FL(freqht_custools), FL(freqht_brszlist), FL(freqwd_fvtab), FL(freqwd_keycfg), FL(freqwd_optcat),
    FL(freqwd_rcvtar), DB(dvsbpos_embcontB), DB(dvsbpos_flocontT), DB(dvsbpos_flocontP), B1(usertsf),
    B1(v1wintabf), B1(v1relmodef), I4(v1relspeed), I4(v1minprs), B1(tsenablef), B1(gsenablef), B1(forcetsf),
    I4(tstime), B1(tcyclicf), B1(gcyclicf), B1(ttenablef), B1(gtenablef), I4(igvkftime), B1(evachisf),
    B1(keephisf), B1(recovhisf), I4(keepper), U8(cpuassign), U8(priority), U8(numcores), I4(savendwait),
    B1(altspcf), B1(nodblclkf), B1(fsyspathf), B1(donthidspf), B1(selfwinposf), B1(usefsapif), B1(savoppathf),
    B1(savexpathf), B1(psblnamef), B1(tslblmodef), B1(allowinvisprof), B1(mrgclipnxtf), B1(viewfitwinf),
    B1(invwheelf), B1(wheelvcenf), B1(v1vmrgnf), I4(viewminmrgn), B1(navihideindf), B1(v1hsvf), B1(v1tabfltf),
    B1(delaybcf), B1(truszbcf), B1(relbrszf), B1(disconnf), B1(disrsthvf), I4(cusdpi), I4(rcvsortmode),
    I4(tabflt), I4(marqdist), I4(lseldist), I4(zoomdist), I4(papgid), I4(spadbrsz), FL(fghsl_a), FL(fghsl_h),
    FL(fghsl_s), FL(fghsl_l), FL(bghsl_a), FL(bghsl_h), FL(bghsl_s), FL(bghsl_l), B1(colsw_circle),
    B1(colsw_rgb), B1(colsw_hsv), B1(colsw_mixer), B1(colsw_swatch), B1(colsw_spad), U8(hsvmode), WS(swatname),
    WS(spadname), U8(fsmode), B1(immcutf), B1(immself), B1(selmovf), B1(keepinkwidf), U8(zmode), U8(zdrag),
    B1(enrectzif), B1(enrectzof), B1(scrubcurposf), B1(scrubvertf), U8(syrmode), B1(syrdragf), B1(floviewf),
    B1(usefvf), B1(rcvredof), B1(navigatorv), B1(layerv), B1(colorv), B1(toolv), B1(quickbarv), B1(docbarv),
    B1(statusbarv), B1(brpvv), B1(sepnavi), B1(seplayer), B1(sepcolor), B1(septool), B1(sepparam),
    B1(sepbrszl), B1(panelsv), B1(navilayrf), B1(coltoolrf), B1(showf_layeff), B1(viewsbf), B1(bszcurf),
    B1(dotcurf), B1(brszlminf), B1(brszluprf), B1(maximizef), U8(jpeg_quality), B1(jpeg_dshorzf),
    B1(jpeg_dsvertf), U8(cvsize_tabno), U8(cvsize_su), U8(cvsize_eu), U8(cvsize_acn), U8(cvsize_arn),
    U8(cvreso_smplmode), U8(cvreso_su), U8(cvreso_ru), B1(cvreso_fixratf), B1(cvreso_fixpixf),
    U8(savreso_smplmode), U8(savreso_su), U8(savreso_ru), B1(savreso_fixratf), B1(savreso_fixpixf),
    B1(keycfg_closeuaf), B1(fshift_viewhrev), B1(fshift_shownavi), B1(fshift_showlayer), B1(fshift_showcolor),
    B1(fshift_showtool), B1(fshift_showpanels), B1(fshift_exchgfgbg), B1(fshift_swchtrcol), B1(fshift_linemode),
    B1(fshift_ignruler), B1(fshift_ignsymmt), B1(fshift_detonlyvg), B1(fshift_detonlyvb), B1(fshift_detonlyvr),
    B1(fshift_ignsnap), {SCHEMA_END, 0, 0, nullptr},
};
// The extra 1 is the SCHEMA_END entry: 160 keys make 161 elements. Adding or removing a key means
// changing APP_SETTINGS_KEY_COUNT too, or the build stops here.
static_assert(NEV_COUNTOF(app_settings_schema) == APP_SETTINGS_KEY_COUNT + 1, "every key once");

// Values older versions kept in "/nev"; read once at start and dropped.
struct LegacySettings {
    u8 fschgcolf, fsenablef;
    wchar_t curusrloc[260];
    wchar_t newusrloc[260];
};
const RecordSchema app_settings_legacy_schema[] = {
    {SCHEMA_FLAG, 1, (u32)offsetof(LegacySettings, fschgcolf), "fschgcolf"},
    {SCHEMA_FLAG, 1, (u32)offsetof(LegacySettings, fsenablef), "fsenablef"},
    {SCHEMA_WSTR, 260, (u32)offsetof(LegacySettings, curusrloc), "curusrloc"},
    {SCHEMA_WSTR, 260, (u32)offsetof(LegacySettings, newusrloc), "newusrloc"},
    {SCHEMA_END, 0, 0, nullptr},
};

void app_settings_legacy_read()
{
    // The target is a local structure and the set is freed below, so neither app_settings nor
    // app_settings_set is touched by this read.
    LegacySettings legacy = {};
    PropertySet* set = settings_record_read(app_settings_legacy_schema, &legacy, "/nev");
    propset_free(&set);
}

// Two of the legacy "/nev" keys have the same names, but these belong to the separate record
// "/usrloc". The 260 counts wide characters and must match the arrays in StoreLocationRecord.
const RecordSchema usrloc_schema[] = {
    {SCHEMA_WSTR, 260, (u32)offsetof(StoreLocationRecord, curusrloc), "curusrloc"},
    {SCHEMA_WSTR, 260, (u32)offsetof(StoreLocationRecord, newusrloc), "newusrloc"},
    {SCHEMA_END, 0, 0, nullptr},
};

AppSettings app_settings;
// Owned here between the read of "/nev" and the exit save. Each write may free or replace the set,
// so the pointer has to be overwritten with what settings_record_write returns.
PropertySet* app_settings_set;
VfsContainer* settings_archive;
WINDOWPLACEMENT app_placements[PLACE_COUNT];
NewCanvasSettings app_new_canvas;
u8 app_colmixer[128];
StoreLocationRecord app_usrloc;
// Zeroed as a global, so a slot stays null, and is skipped at exit, until its owner fills it in.
SettingsSaveHooks settings_save_hooks;

// Indexed by AppPlacement, so the order must follow that enum: PLACE_CVPSCFG is 8 and picks
// "/place_cvpscfg". Swapping two entries would load one window's stored position into another.
const char* const app_placement_names[PLACE_COUNT] = {
    "/place_frame",         "/place_flopanelN",      "/place_flopanelL",        "/place_flopanelC",
    "/place_flopanelT",     "/place_flopanelP",      "/place_flopanelBrszlist", "/place_flopanelPrscurv",
    "/place_cvpscfg",       "/place_savimg",         "/place_fileviewer",       "/place_recover",
    "/place_asreg_toollib", "/place_asreg_image",    "/place_asman",            "/place_keycfg",
    "/place_option",
};

void app_settings_defaults(AppSettings* s, u32 processors)
{
    // Clearing first gives the fields not named below their default of 0 or an empty text, so only
    // the other defaults are listed.
    memset(s, 0, sizeof *s);
    s->freqht_navi = 150.0f;
    s->freqht_colcircle = 166.0f;
    s->freqht_swatch = 89.0f;
    s->freqht_spad = 112.0f;
    s->freqht_custools = 67.0f;
    s->freqwd_keycfg = 400.0f;
    s->freqwd_optcat = 200.0f;
    s->freqwd_rcvtar = 400.0f;
    s->tabflt = 4;
    s->marqdist = s->lseldist = s->zoomdist = 16;
    s->spadbrsz = 500;
    s->fghsl_a = 1.0f;
    s->bghsl_a = 1.0f;
    s->bghsl_l = 1.0f;
    s->colsw_circle = 1;
    // The names of the first swatch set and scratch pad: the base names with the number 1.
    wsb_format(s->swatname, NEV_COUNTOF(s->swatname), L"%s1", app_text(L"BasNam_Swatches", L"Swatches"));
    wsb_format(s->spadname, NEV_COUNTOF(s->spadname), L"%s1", app_text(L"BasNam_ScratchPad", L"ScratchPad"));
    s->usefvf = s->navigatorv = s->layerv = s->colorv = s->toolv = s->quickbarv = s->docbarv = s->statusbarv = 1;
    s->brpvv = s->panelsv = s->viewsbf = s->bszcurf = s->maximizef = 1;
    s->immcutf = 1;
    s->zmode = s->zdrag = 1;
    s->enrectzif = 1;
    s->scrubcurposf = 1;
    s->rcvredof = 1;
    s->keycfg_closeuaf = 1;
    s->usertsf = 1;
    s->v1relspeed = 100;
    s->tstime = 250;
    s->igvkftime = 300;
    s->evachisf = s->keephisf = s->recovhisf = 1;
    s->keepper = 72;
    s->cpuassign = 1;
    // Three quarters of the processors, rounded down and held to 1..255 because numcores is one
    // byte. 8 processors give 6; 1 gives 3 / 4 = 0, raised to 1; 400 give 300, lowered to 255.
    u32 cores = 3 * processors / 4;
    s->numcores = (u8)(cores < 1 ? 1 : cores > 255 ? 255 : cores);
    s->savendwait = 200;
    s->viewminmrgn = 4;
    s->jpeg_quality = 90;
    s->cvsize_su = s->cvsize_eu = 4;
    s->cvreso_smplmode = 2;
    s->cvreso_su = 4;
    s->cvreso_fixratf = 1;
    s->savreso_smplmode = 2;
    s->savreso_su = 4;
    s->savreso_fixratf = 1;
}

void new_canvas_defaults(NewCanvasSettings* s)
{
    // The whole structure is stored raw in "/cmbgc", so the bytes not assigned below must have a
    // defined value as well.
    memset(s, 0, sizeof *s);
    s->format.color_mode = 0;
    s->format.background_mode = 1;
    s->format.width = 512;
    s->format.height = 512;
    s->format.resolution = res_to_fixed(RES_UNIT_INCH, 72.0);
    s->background_color = 0xFF808080u;
}

namespace {

bool record_name(char* out, const char* format, va_list args)
{
    // vsnprintf returns the length the full name would need, so a result of VFS_PATH_MAX or more
    // means the name was cut off. It is refused, since a shortened name could denote a different
    // record. An empty name and a format error are refused too.
    int n = vsnprintf(out, VFS_PATH_MAX, format, args);
    return n > 0 && n < (int)VFS_PATH_MAX;
}

// The thread's 256 KB scratch buffer, or one of its own for a thread without.
struct ScratchBuffer {
    char* data;
    bool owned;
    ScratchBuffer()
    {
        // The thread's buffer is borrowed, not reserved: two ScratchBuffers alive on such a thread
        // would share the same bytes. If the thread has none and the allocation fails, data stays
        // null, which is why users test it first.
        data = (char*)tls_context()->tls_scratch;
        owned = !data;
        if (owned) data = (char*)mem_alloc(JOB_SCRATCH_SIZE);
    }
    ~ScratchBuffer()
    {
        if (owned) mem_free(data);
    }
    // A copy would free an owned buffer twice.
    ScratchBuffer(const ScratchBuffer&) = delete;
    ScratchBuffer& operator=(const ScratchBuffer&) = delete;
};

// Creates or truncates the record and writes the bytes.
ErrorCode record_put(const char* name, const void* data, u32 size)
{
    Fcb* f = nullptr;
    ErrorCode r = vfs_file_open(settings_archive, &f, CREATE_ALWAYS, 1, name);
    if (r) return r;
    r = vfs_file_write(f, data, (i32)size);
    ErrorCode c = vfs_file_close(&f);
    // The file is closed even after a failed write. The write's error takes precedence, and the
    // close's error is reported only when the write succeeded.
    return r ? r : c;
}

// Opens a record for reading and tells its size.
ErrorCode record_open(const char* name, Fcb** f)
{
    return vfs_file_open(settings_archive, f, OPEN_EXISTING, 0, name);
}

} // namespace

ErrorCode settings_text_read(const char* name, char* buffer, u32 capacity, u32* size)
{
    *size = 0;
    if (!settings_archive) return ERROR_INVALID_HANDLE;
    Fcb* f = nullptr;
    ErrorCode r = record_open(name, &f);
    if (r) return r;
    u32 got = 0;
    // Requiring the size to be below capacity leaves room for the closing zero: a buffer of 100
    // takes at most 99 bytes. It also refuses a capacity of 0 before capacity - 1 is computed.
    if (f->size >= SETTINGS_RECORD_LIMIT || f->size >= capacity) r = ERROR_FILE_TOO_LARGE;
    else r = vfs_file_read_some(f, buffer, (i32)capacity - 1, &got);
    // Closed before the result is tested, so the error path does not leave the record open. On an
    // error *size remains 0 and the buffer gets no closing zero.
    vfs_file_close(&f);
    if (r) return r;
    buffer[got] = 0;
    *size = got;
    return 0;
}

ErrorCode settings_text_write(const char* name, const char* text, u32 size)
{
    if (!settings_archive) return ERROR_INVALID_HANDLE;
    return record_put(name, text, size);
}

PropertySet* settings_record_read(const RecordSchema* schema, void* structure, const char* format, ...)
{
    if (!settings_archive) return nullptr;
    char name[VFS_PATH_MAX];
    va_list args;
    va_start(args, format);
    bool named = record_name(name, format, args);
    // va_end comes before the test of named, so the early return cannot skip it.
    va_end(args);
    if (!named) return nullptr;
    Fcb* f = nullptr;
    if (record_open(name, &f)) return nullptr;
    ScratchBuffer scratch;
    PropertySet* set = nullptr;
    u32 got = 0;
    // The size is checked before reading and the count again afterwards. With got at most 262127,
    // the zero stored at scratch.data[got] falls within the first 262128 bytes of the buffer.
    if (scratch.data && f->size < SETTINGS_RECORD_LIMIT &&
        vfs_file_read_some(f, scratch.data, (i32)SETTINGS_RECORD_LIMIT, &got) == 0 && got < SETTINGS_RECORD_LIMIT) {
        scratch.data[got] = 0;
        wchar_t source[VFS_PATH_MAX];
        // In a wide format on Windows, %S takes an 8-bit string. This makes the wide copy of the
        // record name that the parser is given as its source.
        swprintf(source, VFS_PATH_MAX, L"%S", name);
        u32 pos = 0, line = 0;
        if (propset_read_text(&set, scratch.data, got, source, &pos, &line) == 0)
            propset_to_struct(set, schema, structure);
        else
            set = nullptr;
    }
    vfs_file_close(&f);
    return set;
}

PropertySet* settings_record_write(const RecordSchema* schema, const void* structure, PropertySet* kept,
                                   const char* format, ...)
{
    if (!settings_archive) return kept;
    // The structure's values are merged into the kept set, so keys outside the schema stay in it.
    // Passing null for kept starts from no set, as usrloc_write does. After a failure the caller's
    // old pointer is no longer valid, and the null returned here must replace it.
    if (propset_from_struct(&kept, schema, structure)) return nullptr; // the set was freed
    char name[VFS_PATH_MAX];
    va_list args;
    va_start(args, format);
    bool named = record_name(name, format, args);
    va_end(args);
    ScratchBuffer scratch;
    u32 pos = 0;
    // The text is built completely in the scratch buffer before the record is opened, so a bad
    // name or a failed conversion leaves the stored record untouched. The result does not tell the
    // caller whether anything was written.
    if (named && scratch.data && propset_write_text(scratch.data, JOB_SCRATCH_SIZE, false, &pos, kept) == 0) {
        // pos is one past the text's zero: the record holds the text alone.
        record_put(name, scratch.data, pos ? pos - 1 : 0);
    }
    return kept;
}

static ErrorCode blob_read_v(void* buffer, u32 size, const char* format, va_list args)
{
    if (!settings_archive) return ERROR_INVALID_HANDLE;
    char name[VFS_PATH_MAX];
    if (!record_name(name, format, args)) return ERROR_INVALID_NAME;
    Fcb* f = nullptr;
    ErrorCode r = record_open(name, &f);
    if (r) return r;
    // Read into a copy so that a short record leaves the caller's bytes alone.
    u8 local[256];
    // The stack copy covers the raw records of this file (44, 20 and 128 bytes); only sizes above
    // 256 allocate.
    u8* tmp = size <= sizeof local ? local : (u8*)mem_alloc(size);
    if (!tmp) r = ERR_NOMEM;
    else if (f->size != size) r = ERROR_INVALID_DATA;
    else r = vfs_file_read(f, tmp, (i32)size);
    if (!r) memcpy(buffer, tmp, size);
    if (tmp && tmp != local) mem_free(tmp);
    vfs_file_close(&f);
    return r;
}

static ErrorCode blob_write_v(const void* data, u32 size, const char* format, va_list args)
{
    if (!settings_archive) return ERROR_INVALID_HANDLE;
    char name[VFS_PATH_MAX];
    if (!record_name(name, format, args)) return ERROR_INVALID_NAME;
    return record_put(name, data, size);
}

ErrorCode settings_blob_read(void* buffer, u32 size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The va_list is passed on to a shared body because a variadic function cannot forward its
    // arguments to another one directly; the placement calls use the same body.
    ErrorCode r = blob_read_v(buffer, size, format, args);
    va_end(args);
    return r;
}

ErrorCode settings_blob_write(const void* data, u32 size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ErrorCode r = blob_write_v(data, size, format, args);
    va_end(args);
    return r;
}

// Three 32-bit words, two points of 8 bytes and a rectangle of 16: 12 + 16 + 16 = 44.
static_assert(sizeof(WINDOWPLACEMENT) == 44, "stored raw");

ErrorCode placement_read(WINDOWPLACEMENT* placement, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ErrorCode r = blob_read_v(placement, sizeof *placement, format, args);
    va_end(args);
    return r;
}

ErrorCode placement_write(const WINDOWPLACEMENT* placement, const char* format, ...)
{
    // Counts as success, and a record stored by an earlier run stays in the archive instead of
    // being replaced by zeros.
    if (placement->length == 0) return 0;
    va_list args;
    va_start(args, format);
    ErrorCode r = blob_write_v(placement, sizeof *placement, format, args);
    va_end(args);
    return r;
}

void usrloc_read()
{
    PropertySet* set = settings_record_read(usrloc_schema, &app_usrloc, "/usrloc");
    // Unlike the "/nev" set, this one is not kept, so names outside the schema do not survive the
    // next write of "/usrloc".
    propset_free(&set);
}

void usrloc_write(bool commit)
{
    PropertySet* set = settings_record_write(usrloc_schema, &app_usrloc, nullptr, "/usrloc");
    propset_free(&set);
    // The exit save passes false because it commits once itself after the remaining records. The
    // archive is tested again because the write above returns quietly without one.
    if (commit && settings_archive) vfs_commit(settings_archive);
}

void app_settings_save()
{
    if (!settings_archive) return;
    // Without this test, an exit before the settings came into use would write over the stored
    // records with whatever the structures then hold.
    if (app_state.settings_loaded) {
        app_settings_set = settings_record_write(app_settings_schema, &app_settings, app_settings_set, "/nev");
        settings_blob_write(app_colmixer, sizeof app_colmixer, "/colmixer");
        settings_blob_write(&app_new_canvas, sizeof app_new_canvas, "/cmbgc");
        // The name goes in as an argument of "%s", so it is not itself read as a format.
        for (u32 i = 0; i < PLACE_COUNT; i++) placement_write(&app_placements[i], "%s", app_placement_names[i]);
        usrloc_write(false);
        // The hooks run while the archive is still open and before the commit; a settings write
        // made after vfs_close would be refused.
        if (settings_save_hooks.keyassign_write) settings_save_hooks.keyassign_write();
        if (settings_save_hooks.recent_write) settings_save_hooks.recent_write();
        if (settings_save_hooks.file_viewer_save) settings_save_hooks.file_viewer_save();
        if (settings_save_hooks.material_registry_save) settings_save_hooks.material_registry_save();
        if (settings_save_hooks.toolbox_ids_save) settings_save_hooks.toolbox_ids_save();
        if (settings_save_hooks.cvpreset_write) settings_save_hooks.cvpreset_write();
        for (auto save : settings_save_hooks.filter_saves)
            if (save) save();
        // Cleared so that a repeated call does not write the records again.
        app_state.settings_loaded = 0;
        app_trace("settings saved");
    }
    // Outside the settings_loaded block, so records written earlier in the run are committed even
    // when the settings themselves are not saved.
    vfs_commit(settings_archive);
    vfs_close(&settings_archive);
    propset_free(&app_settings_set);
    // Comes last, after the other hooks have run. settings_import_close, which an import installs
    // here, also empties this slot, so it is not called twice.
    if (settings_save_hooks.import_close) settings_save_hooks.import_close();
}
