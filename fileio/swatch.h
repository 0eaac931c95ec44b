// Swatch sets: the user's palettes of the colour panel's swatch grid, each an
// asset item kept in its own ".nevswat" file in the swatch folder with a
// safety copy in the folder's "bak" folder. The set in memory, the file's
// writer and reader, the load with the fall-back to the safety copy and the
// save with the safety copy (on the session thread), the selection from the
// user-interface thread, and the imports of first-generation palettes.
#pragma once

#include "foundation/base.h"

struct AssetItem;
struct FileJob;

#define SWATCH_MAGIC "NEV-SWATCH-TYPE0"
#define SWATCH_NAME_MAX 50
// A file of this size or more is refused by the reader; the writer refuses
// to make one.
#define SWATCH_FILE_LIMIT 262128u
#define SWATCH_READ_MAX (256u << 10)
#define SWATCH_CAPACITY_LIMIT 8000
#define SWATCH_DEFAULT_CAPACITY 72

#define Error_FioSwatSignature 0xE0020059u // "The contents of this file is not Swatches."
#define Error_FioSwatNewVer 0xE002005Au    // "Cannot open this swatches file in this older version of NEV Ver.2."

// Description id of the memory failure of a load.
#define Errdsc_AddAssetSwat 0x20033u // "Cannot create the swaches."

struct SwatchSlot {
    u16 c0, c1, c2; // blue, green, red, 0..65535 (8-bit v as v * 257)
    u16 c3;         // kept as read; 0 in slots the program makes
    u16 kind;       // 1: a colour
    wchar_t name[SWATCH_NAME_MAX + 1];
};

struct SwatchSet {
    SwatchSlot** slots; // null: an empty slot
    i32 capacity;
    i32 mode;    // cell size: 0 large, 1 middle, 2 small (others read as 0)
    u8 restored; // from the safety copy or replaced after both files failed: the next save keeps "bak"
    u8 modified; // set by the swatch grid on every edit
    double scroll;
};

// Grid geometry of a mode: columns and minimum rows (12 x 6 for any mode but 1 and 2).
void swatch_mode_grid(i32 mode, i32* columns, i32* rows);
// Capacity for a stored slot count in a mode: the count rounded up to whole
// double rows, plus two rows while below the limit; at least the minimum grid.
i32 swatch_capacity_for(i32 mode, i32 count);

SwatchSet* swatch_set_create(i32 capacity, i32 mode);
void swatch_set_clear(SwatchSet* set);
// 0 or Error_Memory (the old slot array stays then).
ErrorCode swatch_set_reset(SwatchSet* set, i32 capacity, i32 mode);
void swatch_set_free(SwatchSet** var);
// The slot at index, made empty-named when missing: null when the index is
// outside the set or memory runs out.
SwatchSlot* swatch_slot_put(SwatchSet* set, i32 index, u16 c0, u16 c1, u16 c2, u16 c3, u16 kind);
// An independent copy (null when memory runs out or set is null).
SwatchSet* swatch_set_clone(const SwatchSet* set);

// The file image of a set into buffer (capacity bytes); its size, or 0 when
// it would not fit below SWATCH_FILE_LIMIT or its last used cell lies where
// no file can hold it (nothing past capacity is written). The header names
// the set's capacity only where swatch_capacity_for of its count would give
// another one; the reader then takes it. A set beyond the limit is named
// with the largest capacity the reader takes.
u32 swatch_format(const SwatchSet* set, u8* buffer, u32 capacity);
// Writes the file (a nonzero creation_time, FILETIME as u64, is given to it).
// A null set writes nothing: 0. A set too large for one file:
// ERROR_FILE_TOO_LARGE, nothing is written.
ErrorCode swatch_write(const SwatchSet* set, const wchar_t* path, const u64* creation_time);
// On failure the set holds 72 empty slots in mode 0.
ErrorCode swatch_parse(SwatchSet* set, const void* data, u32 size, bool with_names);
ErrorCode swatch_read(SwatchSet* set, const wchar_t* path);

// The swatch folder (no trailing backslash), set by the shell at start.
void swatch_set_folder(const wchar_t* folder);
const wchar_t* swatch_folder();

// Session thread: job->asset_item is the AssetItem; the loaded set becomes
// job->asset_data. 0 or -1.
int swatch_load(FileJob* job, const wchar_t* name);
int swatch_save(FileJob* job, const wchar_t* name);

// What the selection reaches of the shell and the swatch grid; null slots
// are skipped.
struct SwatchHooks {
    void (*name_changed)(const wchar_t* name); // the setting of the current set's name ("" for none)
    void (*grid_set_size)(i32 mode);
    void (*grid_set_scroll)(double position);
    void (*grid_redraw)();
    void (*error_box)(u32 description, ErrorCode code, const wchar_t* path);
};
extern SwatchHooks swatch_hooks;

// The current set (owned by its item), its item's id and index (-1: none).
extern SwatchSet* swatch_current;
extern u32 swatch_current_id;
extern i32 swatch_current_index;

// User-interface thread, through synchronous sessions.
void swatch_select(AssetItem* item);
void swatch_save_if_modified(AssetItem* item);
// The asset kind's free function of a set.
void swatch_free(void* set);

// First-generation imports: written as "<folder>\<name>.nevswat". 0 or the error.
// The cells a palette of 1024 colour words (in use above 0xFFFFFF) becomes:
// rows of 24 up to the last used colour, one spare row while below 43 rows,
// at least 72.
i32 swatch_palette_capacity(const u32* colours);
ErrorCode swatch_import_palette(const u32* colours, const wchar_t* name);
ErrorCode swatch_import_nev1(const u16* words, u32 word_count, i32 mode, i32 scroll, const wchar_t* name);
