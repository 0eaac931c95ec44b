// The settings archive "settings2.vmq": one container file in the settings
// folder holding a named record per group of settings. Records of the
// property-set kind map a plain structure through a RecordSchema; the set
// read for a record is kept and handed back to its write, so names this
// program does not know survive a read and a write. Raw records (window
// placements, the colour mixer, the new-canvas settings) are fixed-size bytes.
//
// Everything read from the archive is outside data: a record that cannot be
// opened, holds 262128 bytes or more, or does not parse leaves its structure
// as it was (the defaults), and the start clamps what it reads.
#pragma once

#include "document/canvas.h"
#include "foundation/propset.h"
#include "foundation/schema.h"
#include "foundation/vfs.h"

#include <windows.h>

// The main settings record "/nev": the settings part of the application state.
struct AppSettings {
    float freqwd_panelA, freqht_navi, freqht_colcircle, freqht_swatch, freqht_spad, freqht_custools, freqht_brszlist,
        freqwd_fvtab, freqwd_keycfg, freqwd_optcat, freqwd_rcvtar;
    double dvsbpos_embcontB, dvsbpos_flocontT, dvsbpos_flocontP;
    u8 usertsf, v1wintabf, v1relmodef;
    i32 v1relspeed, v1minprs;
    u8 tsenablef, gsenablef, forcetsf;
    i32 tstime;
    u8 tcyclicf, gcyclicf, ttenablef, gtenablef;
    i32 igvkftime;
    u8 evachisf, keephisf, recovhisf;
    i32 keepper;
    u8 cpuassign, priority, numcores;
    i32 savendwait;
    u8 altspcf, nodblclkf, fsyspathf, donthidspf, selfwinposf, usefsapif, savoppathf, savexpathf, psblnamef,
        tslblmodef, allowinvisprof, mrgclipnxtf, viewfitwinf, invwheelf, wheelvcenf, v1vmrgnf;
    i32 viewminmrgn;
    u8 navihideindf, v1hsvf, v1tabfltf, delaybcf, truszbcf, relbrszf, disconnf, disrsthvf;
    i32 cusdpi, rcvsortmode, tabflt, marqdist, lseldist, zoomdist, papgid, spadbrsz;
    float fghsl_a, fghsl_h, fghsl_s, fghsl_l, bghsl_a, bghsl_h, bghsl_s, bghsl_l;
    u8 colsw_circle, colsw_rgb, colsw_hsv, colsw_mixer, colsw_swatch, colsw_spad, hsvmode;
    wchar_t swatname[256];
    wchar_t spadname[256];
    u8 fsmode, immcutf, immself, selmovf, keepinkwidf, zmode, zdrag, enrectzif, enrectzof, scrubcurposf, scrubvertf,
        syrmode, syrdragf, floviewf, usefvf, rcvredof, navigatorv, layerv, colorv, toolv, quickbarv, docbarv,
        statusbarv, brpvv, sepnavi, seplayer, sepcolor, septool, sepparam, sepbrszl, panelsv, navilayrf, coltoolrf,
        showf_layeff, viewsbf, bszcurf, dotcurf, brszlminf, brszluprf, maximizef, jpeg_quality, jpeg_dshorzf,
        jpeg_dsvertf, cvsize_tabno, cvsize_su, cvsize_eu, cvsize_acn, cvsize_arn, cvreso_smplmode, cvreso_su,
        cvreso_ru, cvreso_fixratf, cvreso_fixpixf, savreso_smplmode, savreso_su, savreso_ru, savreso_fixratf,
        savreso_fixpixf, keycfg_closeuaf, fshift_viewhrev, fshift_shownavi, fshift_showlayer, fshift_showcolor,
        fshift_showtool, fshift_showpanels, fshift_exchgfgbg, fshift_swchtrcol, fshift_linemode, fshift_ignruler,
        fshift_ignsymmt, fshift_detonlyvg, fshift_detonlyvb, fshift_detonlyvr, fshift_ignsnap;
};

// The schema of "/nev" (160 keys in record order) and the small schema of
// values older versions kept there (fschgcolf, fsenablef, curusrloc, newusrloc).
extern const RecordSchema app_settings_schema[];
extern const RecordSchema app_settings_legacy_schema[];
// Reads those values once and drops them.
void app_settings_legacy_read();
#define APP_SETTINGS_KEY_COUNT 160

extern AppSettings app_settings;
// The property set read for "/nev", given back to its write at exit.
extern PropertySet* app_settings_set;

// The defaults of every "/nev" key (keys not named are 0, texts empty);
// processors gives numcores its default max(1, 3 x processors / 4).
void app_settings_defaults(AppSettings* s, u32 processors);

// The archive, null while it is not open (every record call then does nothing).
extern VfsContainer* settings_archive;

// Record calls. Names are printf formats (8-bit) of at most 259 characters.
// The read gives the new set (to keep) or null: no archive, no record, a
// record of 262128 bytes or more, or text that does not parse; the structure
// then keeps its contents. The write returns the set to keep (kept unchanged
// without an archive; null when the structure could not be stored).
PropertySet* settings_record_read(const RecordSchema* schema, void* structure, const char* format, ...);
PropertySet* settings_record_write(const RecordSchema* schema, const void* structure, PropertySet* kept,
                                   const char* format, ...);
// Text records read whole: at most capacity - 1 bytes and a zero after
// them; *size the bytes read. A record of SETTINGS_RECORD_LIMIT bytes or
// more is refused (ERROR_FILE_TOO_LARGE), so is one longer than the buffer.
ErrorCode settings_text_read(const char* name, char* buffer, u32 capacity, u32* size);
ErrorCode settings_text_write(const char* name, const char* text, u32 size);
// Raw records of exactly size bytes; the read fails on a shorter record and
// then leaves the buffer unchanged. 0 or the error (ERROR_INVALID_HANDLE
// without an archive).
ErrorCode settings_blob_read(void* buffer, u32 size, const char* format, ...);
ErrorCode settings_blob_write(const void* data, u32 size, const char* format, ...);
// WINDOWPLACEMENT records of 44 bytes; a placement whose length word is 0 has
// never been stored and is not written.
ErrorCode placement_read(WINDOWPLACEMENT* placement, const char* format, ...);
ErrorCode placement_write(const WINDOWPLACEMENT* placement, const char* format, ...);

// Records bigger than this are refused on reading.
#define SETTINGS_RECORD_LIMIT 262128u

// The window placements, in the order they are written.
enum AppPlacement : u32 {
    PLACE_FRAME,
    PLACE_FLOPANEL_N,
    PLACE_FLOPANEL_L,
    PLACE_FLOPANEL_C,
    PLACE_FLOPANEL_T,
    PLACE_FLOPANEL_P,
    PLACE_FLOPANEL_BRSZLIST,
    PLACE_FLOPANEL_PRSCURV,
    PLACE_CVPSCFG,
    PLACE_SAVIMG,
    PLACE_FILEVIEWER,
    PLACE_RECOVER,
    PLACE_ASREG_TOOLLIB,
    PLACE_ASREG_IMAGE,
    PLACE_ASMAN,
    PLACE_KEYCFG,
    PLACE_OPTION,
    PLACE_COUNT
};
extern WINDOWPLACEMENT app_placements[PLACE_COUNT];
extern const char* const app_placement_names[PLACE_COUNT];

// "/cmbgc": the settings of a new canvas.
struct NewCanvasSettings {
    CanvasFormat format;
    u32 background_color; // 0xAARRGGBB
};
static_assert(sizeof(NewCanvasSettings) == 20, "stored raw");
extern NewCanvasSettings app_new_canvas;
void new_canvas_defaults(NewCanvasSettings* s);
// "/colmixer": the colour panel's mixer state, stored as it is.
extern u8 app_colmixer[128];

// "/usrloc": the store location in use and the one asked for the next start.
struct StoreLocationRecord {
    wchar_t curusrloc[260];
    wchar_t newusrloc[260];
};
extern const RecordSchema usrloc_schema[];
extern StoreLocationRecord app_usrloc;
#define USRLOC_DEFAULT L":L\\BRANTOVE Software Development\\NEVv2"
void usrloc_read();
void usrloc_write(bool commit);

// Chooses and prepares the store location (after the archive is open): a
// requested new location is created and the history and thumbnail folders
// moved there when it is new or empty; a location that cannot be made falls
// back to the current one, then the default. 0, or -1 after an error box.
int store_location_prepare();
// The chosen location's "hisdata" and "thumbcache" folders.
extern wchar_t store_hisdata_folder[260];
extern wchar_t store_thumbcache_folder[260];

// The move of the old location's folders ("from" holds the sources as a
// double-zero list, "to" the new folder): the shell's FO_MOVE, swappable for
// tests. 0 on success.
typedef int (*StoreMoveFn)(const wchar_t* from, const wchar_t* to);
extern StoreMoveFn store_location_move;

// Writes every record at exit (while app_state.settings_loaded is set, which
// the main window sets once the settings are in use), then always commits and
// closes the archive.
void app_settings_save();

// What app_settings_save calls of the owners of other records, in this
// order; a null slot is skipped. Set by those owners (the shortcut keys, the
// recent files, the file viewer, the material store, the tool boxes and two
// filter modules) when they start.
struct SettingsSaveHooks {
    void (*keyassign_write)();
    void (*recent_write)();
    void (*file_viewer_save)();
    void (*material_registry_save)();
    void (*toolbox_ids_save)();
    void (*cvpreset_write)();
    void (*filter_saves[2])();
    void (*import_close)(); // the first-generation import source and the dialog's handle
};
extern SettingsSaveHooks settings_save_hooks;
