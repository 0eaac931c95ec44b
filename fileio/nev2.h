// The ".nev2" canvas file: a 64-byte header, a directory of 16-byte entries
// {tag, layer id, absolute offset}, and the chunks in directory order, each
// padded with zeros to a multiple of 4 bytes (chunk i ends where chunk i + 1
// begins, the last at the end of the file). Numbers are little-endian, tags
// four letters in reading order. The chunks in the order they are written:
//   "iccp"  the canvas's ICC profile, when it has one
//   "hist"  the history link, when the history is kept on disk
//   "thum"  a preview (u32 width, u32 height, a "jssf" stream), when the
//           canvas is at least 512 pixels on its longer side
//   "intg"  the flattened canvas (fileio/imgchunk.h)
//   "layr"  per layer in list order: the layer record and its sub-chunks
//   "mask"  the selection record, when there is a selection
//   "rsel"  the current ruler layers
//   per layer in list order: its data chunk ("lpix", "patt", "liwk",
//           "shap", "text", "ngrd", "pers", "grid", "symm"), then "fpix" of
//           its float, "mpix" of its layer mask, "fpix" of the mask's float
//   "mpix"  the selection's pixels, when there is a selection
#pragma once

#include "document/canvas.h"
#include "foundation/base.h"

struct FileJob;
struct Layer;
struct SectorMemoryStream;
struct Stream;

// The writer's magic; readers also take "NEV-CANVAS-TYPE" and one digit and
// "NEV-CANVAS-REV" and two digits, the digits being the revision (only 0).
#define NEV2_MAGIC "NEV-CANVAS-TYPE0"
#define NEV2_HEADER_SIZE 64u
#define NEV2_DIR_ENTRY_SIZE 16u
#define NEV2_LAYER_RECORD_SIZE 56u

// Codes of the readers of this format.
#define Error_NotNev2 0xE0020045u        // "The contents of this file is not NEV Ver.2 canvas."
#define Error_Nev2Revision 0xE0020046u   // "Cannot open this *.nev2 file in this older version of NEV Ver.2."
#define Error_WidthZero 0xE0020017u      // "The number of horizontal pixels is not larger than 1px."
#define Error_HeightZero 0xE0020018u     // "The number of vertical pixels is not larger than 1px."
#define Error_WidthLimit 0xE0020019u     // "The limit of canvas width is 100000px."
#define Error_HeightLimit 0xE002001Au    // "The limit of canvas height is 100000px."
#define Error_ColorMode 0xE0020041u      // "Unsupported color mode."
#define Error_FileSize256TB 0xE0020015u  // "The file size exceeds the limit of 256TB."
#define Error_LayerPlace 0xE0020020u     // "The layer is not placed in ±100000px from center of canvas."
#define Error_FolderDepth 0xE002001Fu    // "The depth of layer folders exceed the limit 10 level."
#define Error_CanvasBuild 0xE0020043u    // "Canvas construction failed."

#define NEV2_SIZE_MAX 100000
// 72 pixels per inch as 16.16 pixels per centimetre.
#define NEV2_RESOLUTION_DEFAULT 1857713u
#define NEV2_RESOLUTION_MAX 655360000u

#pragma pack(push, 1)
struct Nev2Header {
    char magic[16];
    CanvasFormat format;
    u32 entry_count;
    u32 current_layer;
    u32 perspective_ruler; // current perspective ruler layer (0 none)
    u32 reference_layer;
    u32 perspective_grid;
    u32 symmetric_ruler;
    u8 user_background[4]; // B, G, R, A
    u8 effect_mode[4];     // tag of the effect colour mode
};
struct Nev2DirEntry {
    u8 tag[4];
    u32 layer_id;
    u64 offset;
};
struct Nev2LayerRecord {
    u8 tag[4]; // "layr"
    u32 id;
    u32 move_group; // attribute mgid
    u32 name_number;
    u8 type[4];
    i32 origin_x, origin_y;
    i32 tile_left, tile_top;
    u32 tile_width, tile_height;
    u8 blend[4];
    u32 opacity;
    u8 folder_depth;
    u8 locks;   // bit 0 loc0, 1 loc1, 2 loc2, 7 loc3
    u8 shown;   // bit 0 visible, bit 7 mark flag
    u8 state;   // bit 0 clipping, bit 6 folder open, bit 7 selected
};
#pragma pack(pop)
static_assert(sizeof(Nev2Header) == NEV2_HEADER_SIZE, "stored layout");
static_assert(sizeof(Nev2DirEntry) == NEV2_DIR_ENTRY_SIZE, "stored layout");
static_assert(sizeof(Nev2LayerRecord) == NEV2_LAYER_RECORD_SIZE, "stored layout");

// A magic of the family ("NEV-CANVAS-", "NEV-SPAD---") followed by "TYPE"
// and one digit or "REV" and two: 0 revision 0, 1 not of the family's forms,
// 2 another revision.
int nev2_magic_form(const char magic[16], const char family[12]);
// The header's magic: 0, Error_NotNev2 or Error_Nev2Revision.
ErrorCode nev2_magic_check(const char magic[16]);
// The stored format: the size and colour codes of the table above, then the
// units and the resolution normalised (a size unit of 4 or more and a
// resolution unit of 2 or more read as 0; a resolution of 0 or above the
// limit as 72 per inch with unit 0).
ErrorCode nev2_format_check(CanvasFormat* format);

// Halvings n (at most 8) after which the longer side is below 512; 0: no
// "thum" chunk. The preview is (width >> n) x (height >> n).
u32 nev2_thumbnail_level(i32 width, i32 height);

// Halftone dot shapes 0..6; unknown tags read as 0.
u32 tag_from_halftone_shape(u32 shape);
u32 tag_to_halftone_shape(u32 tag);

// Whether a layer type has a data chunk (types 4 to 12).
inline bool nev2_has_data_chunk(u32 type) { return type >= LAYER_TYPE_NORM && type <= LAYER_TYPE_SYMM; }

// The directory entries a canvas's file holds.
u32 nev2_entry_count(const Canvas* canvas, bool has_profile, bool history_kept);

// The services of subsystems above the file codecs that the writer needs:
// the export composite (the job's levels) and the vector object records of
// linework and shape layers. Set at start; a null slot is an error (87) for
// a canvas that needs it.
struct Nev2Services {
    ErrorCode (*composite_prepare)(FileJob* job, bool all_levels);
    ErrorCode (*vector_object_write)(SectorMemoryStream* ms, Canvas* canvas, Layer* layer, void* shape);
    // The layer's objects bottom to top: the first, then each one's next.
    void* (*vector_first)(Layer* layer);
    void* (*vector_next)(void* shape);
    // The reader's side: one object record (the whole stream) read and
    // appended to the layer's objects, its paths finished; then, after the
    // last, the layer checked and rebuilt (nonzero: errors were corrected).
    ErrorCode (*vector_object_read)(SectorMemoryStream* ms, Canvas* canvas, Layer* layer);
    int (*vector_layer_rebuild)(Canvas* canvas, Layer* layer);
    // The id of the paper texture of that name among the paper materials, or 0.
    u32 (*paper_id_by_name)(const wchar_t* name);
    // First-generation linework built stroke by stroke (vector/v1stroke.h):
    // a new shape or null, its points (0 or -1), then finished or dropped.
    void* (*v1_stroke_new)(Canvas* canvas, Layer* layer, i32 width, i32 density, u32 brush_kind, const u16* colour);
    int (*v1_stroke_add_point)(Canvas* canvas, Layer* layer, void* shape, i32 x, i32 y, i32 width, u8 end_mark,
                               u8 corner);
    void (*v1_stroke_finish)(Canvas* canvas, Layer* layer, void* shape);
    void (*v1_stroke_drop)(Canvas* canvas, Layer* layer, void* shape);
};
extern Nev2Services nev2_services;

// Writes the job's canvas to the path (see nev2_write.cpp).
ErrorCode nev2_write(FileJob* job, const wchar_t* path);

// The writer's steps, for the scratch pad file and the tests.
ErrorCode nev2_dir_add(SectorMemoryStream* dir, FileJob* job, u32 tag, u32 layer_id);
// The layer's tile rectangle for the file (its content for raster layers,
// floats, masks and the selection; kept in the layer's stored_bounds) and the
// bytes its pixel chunk plans.
void pixel_chunk_plan(FileJob* job, Layer* layer);
ErrorCode pixel_chunk_write(FileJob* job, Layer* layer);
// "jssf" from the job's composite level given by the thumbnail level, or
// "dpcm" from level 0.
ErrorCode image_chunk_write(FileJob* job, u32 codec, u32 level);
ErrorCode layer_record_write(FileJob* job, Layer* layer);
ErrorCode selection_record_write(FileJob* job, Layer* selection);
ErrorCode ruler_layers_write(FileJob* job, const u32 ids[4]);
ErrorCode vector_chunk_write(FileJob* job, Canvas* canvas, Layer* layer);
// Reads the canvas of the file at path into job->canvas (made here; on
// failure what was built stays in the job for the caller to destroy). The
// file's history link goes to the job (history_marker 255).
ErrorCode nev2_read(FileJob* job, const wchar_t* path);
// The header's magic and format; on success the job's creation block.
ErrorCode nev2_check_header(FileJob* job, const Nev2Header* header);
// The reader's steps; the file stands at the record and `end` is where its
// chunk ends.
ErrorCode layer_record_read(FileJob* job, Canvas* canvas, u64 end);
ErrorCode selection_record_read(FileJob* job, Canvas* canvas, u64 end);
ErrorCode ruler_layers_read(FileJob* job, u32 ids[4], u64 size);
ErrorCode vector_chunk_read(FileJob* job, Canvas* canvas, Layer* layer, u64 end);
ErrorCode text_chunk_read_file(FileJob* job, Canvas* canvas, Layer* layer, u64 size);
// A pixel chunk of `size` bytes into the layer (its grid grown to the
// layer's stored tile rectangle first).
ErrorCode pixel_chunk_read(FileJob* job, Layer* layer, u64 size);
// Entry i of the directory in job->directory_stream (count entries, of a
// file of file_size bytes): tag, layer id and the chunk's bounds, checked
// against the file (Error_FioBroken).
ErrorCode nev2_entry_read(FileJob* job, u32 count, u64 file_size, u32 i, u32* tag, u32* id, u64* start, u64* end);
// Whether the file is of this format's writer ("NEV-CANVAS-TYPE0") and its
// history chunk, met before "intg", names this history folder, identity and
// step.
bool nev2_match_history(const wchar_t* path, const wchar_t* name, const u8 identity[16], u64 step_id);

// Previews of a file (job->path) for the thumbnail service, from its first
// "thum" or "intg" chunk. The check reads the first 4 KB and copies the file
// up to the chunk's end into job->copy_stream (item stage 2), or leaves the
// item at stage 1 when the copy is over the service's budget; the memory
// step decodes the recorded chunk from that copy, the file step finds and
// decodes it in the file itself; both leave the image in job->thumb_image
// and as the item's result (stage 3).
ErrorCode nev2_thumb_check(FileJob* job, i32 worker);
ErrorCode nev2_thumb_read_memory(FileJob* job, i32 worker, SectorMemoryStream* copy);
ErrorCode nev2_thumb_read_file(FileJob* job, i32 worker);

// The broken tiles of the job and its workers shown through "Error Tiles"
// layers; sets bit 0 of broken_tiles_found when there were any.
ErrorCode broken_tiles_apply(FileJob* job);
