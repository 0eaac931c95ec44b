// Thumbnails of the user's assets: swatch sets, scratch pads, layer papers,
// brush textures, brush forms and scattering shapes. The thumbnail service
// runs one render callback per item on its workers, each in a file job, and
// calls it again for an item left in stage 2 (data in memory) or 3 (decoded
// picture to scale). The material callbacks reach each storage kind through
// a table of three readers: header, from memory, from the file.
#pragma once

#include "fileio/filejob.h"

struct AssetItem;
struct ImageBuffer;
struct ImageCodec;
struct ThumbItem;

// A finished thumbnail (ThumbItem::thumb_image) is a ThumbImage of kind 9
// (fileviewer/thumbsvc.h makes and scales them).

struct AssetImageReader {
    ErrorCode (*read_header)(FileJob* job, i32 worker);
    ErrorCode (*read_memory)(FileJob* job, i32 worker, SectorMemoryStream* copy);
    ErrorCode (*read_file)(FileJob* job, i32 worker);
};
// Indexed by storage kind (0 has no entry): brush forms and scattering
// shapes (kinds 1 to 4), layer papers and brush textures (kinds 1 and 2).
extern const AssetImageReader asset_shape_readers[5];
extern const AssetImageReader asset_paper_readers[3];

// Render callbacks (job, direct reading, worker index).
ErrorCode swatch_thumb_job(FileJob* job, bool direct, i32 worker);
ErrorCode spad_thumb_job(FileJob* job, bool direct, i32 worker);
ErrorCode asset_shape_thumb_job(FileJob* job, bool direct, i32 worker);
ErrorCode asset_paper_thumb_job(FileJob* job, bool direct, i32 worker);

// Steps.
// A swatch set the item holds is never read by a worker: the owning thread
// hands a copy in job->asset_data (swatch_thumb_prepare) before the job runs.
void swatch_thumb_prepare(FileJob* job);
ErrorCode swatch_thumb_load(FileJob* job, i32 worker, bool from_safety_copy);
ErrorCode swatch_thumb_draw(FileJob* job);
ErrorCode spad_thumb_load(FileJob* job, i32 worker, bool from_safety_copy);
ErrorCode spad_thumb_draw(FileJob* job, i32 worker);
ErrorCode texture_thumb_read(FileJob* job, i32 worker);
ErrorCode bristle_thumb_read(FileJob* job, i32 worker);
ErrorCode scatter_thumb_check(FileJob* job, i32 worker);
ErrorCode scatter_thumb_read_memory(FileJob* job, i32 worker, SectorMemoryStream* copy);
ErrorCode scatter_thumb_read_file(FileJob* job, i32 worker);
ErrorCode asset_thumb_unsupported(FileJob* job, i32 worker);
ErrorCode asset_thumb_unsupported_memory(FileJob* job, i32 worker, SectorMemoryStream* copy);
// The variant's file of a shape item: "<base>~<v>.bmp", or "<base>.bmp" for
// variant 0; file_is_directory of it (0 for an existing file).
ErrorCode scatter_variant_path(wchar_t* out, const wchar_t* base, const AssetItem* item);

// Row pieces: the part inside a crop window (row data: ThumbCrop), and
// 255 minus each byte (a row converter).
struct ThumbCrop {
    ImageBuffer* picture;
    i32 x0; // first column of the window in the file
};
ErrorCode thumb_crop_row(void* data, i32 x0, i32 x1, i32 row, void* bytes, u32 bits, ImageCodec* codec);
void thumb_invert_row(void* dst, const void* src, i32 count, i32 rows, i32 dst_stride, i32 src_stride,
                      const void* argument);
