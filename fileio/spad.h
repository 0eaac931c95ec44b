// The scratch pad file ".nevspad": the canvas file's container with its own
// magic ("NEV-SPAD---TYPE0"; readers also take the TYPE-digit and REV forms
// of revision 0) and two entries, the "layr" record and the "lpix" tiles of
// the pad's one four-channel raster layer.
#pragma once

#include "foundation/base.h"

struct Canvas;
struct FileJob;
struct Stream;

#define SPAD_MAGIC "NEV-SPAD---TYPE0"
#define Error_FioSpadSignature 0xE002005Bu // "The contents of this file is not Scratch Pad."
#define Error_FioSpadNewVer 0xE002005Cu    // "Cannot open this scratch pad file in this older version of NEV Ver.2."

// Writes the job's canvas (its current layer is the pad's) to path; a
// nonzero creation_time (FILETIME as u64) is given to the file.
ErrorCode spad_write(FileJob* job, const wchar_t* path, u64 creation_time);
// Reads the pad's layer into job->canvas (made by the caller, no layers).
// A failed read leaves the canvas without a layer.
ErrorCode spad_read(FileJob* job, const wchar_t* path);
// A pad file from an image of 8-byte pixels (the four-channel tile format),
// tile_columns x 32 by tile_rows x 32 pixels, rows row_stride pixels apart.
ErrorCode spad_create_from_image(const u64* pixels, i32 row_stride, i32 tile_columns, i32 tile_rows,
                                 const wchar_t* path);
// Renders a pad file from a stream into job->thumb_image (made by the caller
// with the pad's size, 4 bytes per pixel): every tile over white into its
// 32 x 32 square, clipped to the image.
ErrorCode spad_thumb_read(FileJob* job, i32 worker, Stream* stream);
// The same from the tiles of an open pad's current layer.
ErrorCode spad_thumb_from_canvas(FileJob* job, i32 worker, Canvas* canvas);

// The scratch pad folder (no trailing backslash), set by the shell at start.
void spad_set_folder(const wchar_t* folder);
const wchar_t* spad_folder();

// ---- scratch pads as assets ----
// Each pad is an asset item whose data is the pad's canvas once loaded,
// kept as "<folder>\<name>.nevspad" with a safety copy in "<folder>\bak".

struct AssetItem;
struct Session;

// Description id of the failures of making a pad.
#define Errdsc_AddAssetSpad 0x20700u // "Cannot create the scratch pad."

// What the pads reach of the shell and the scratch pad view; null slots are
// skipped.
struct SpadHooks {
    void (*name_changed)(const wchar_t* name); // the current pad's name ("" for none)
    i32 (*view_width)();                       // the scratch pad view's width (default 512)
    void (*view_set_canvas)(Canvas* canvas);   // the view shows the pad (null: none)
    void (*refresh_ui)(Canvas* canvas);
    void (*error_box)(u32 description, ErrorCode code, const wchar_t* path);
};
extern SpadHooks spad_hooks;

// The current pad's canvas (null: none) and its item's group and own id.
extern Canvas* spad_current_canvas;
extern u32 spad_current_group;
extern u32 spad_current_id;

// The format of a new pad's canvas into the job: colour, opaque white, the
// view's width by the virtual screen's height, 72 pixels per inch.
void spad_job_format(FileJob* job, const wchar_t* name);
// Session thread: 0 or -1.
int spad_load(FileJob* job, const wchar_t* name);
int spad_save(FileJob* job, const wchar_t* name);
// One empty raster layer appended and made current: 0 or Error_Memory.
ErrorCode spad_add_empty_layer(Canvas* canvas);
// True when the pad changed since it was saved, or came from its safety copy.
bool spad_needs_save(const Canvas* canvas);
void spad_canvas_free(Canvas* canvas);

// User-interface thread.
void spad_select(AssetItem* item);
void spad_save_if_modified(AssetItem* item);
// The asset kind's free function of a pad's canvas.
void spad_free(void* canvas);
