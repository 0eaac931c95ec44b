// The export composite: one flattened 8-bit image of a canvas (B, G, R, A in
// 256 x 256 blocks, levels 0 to 10) that every writer except the layer parts
// of PSD starts from. Per file type and option it keeps alpha or is flattened
// onto the canvas background; when nothing differs from what the views show,
// the canvas's own display levels are shared instead of composed again. The
// save dialog's previews are built the same way, with a checkerboard behind
// transparent areas.
#pragma once

#include "fileio/filejob.h"

// The other preview of the save dialog: composed into the caller's eleven
// images with the keep-alpha rule of the export, never from the display levels.
struct PreviewCompositeRecord {
    Canvas* canvas;
    Image32* levels[FILE_JOB_LEVELS];
    ProgressRecord* progress; // or null
    u32 file_type;
    u8 file_options[FILE_JOB_OPTIONS_BYTES];
    const u16* color_table; // colour conversion of the preview, or null
};

// Whether an export of the type with the options keeps alpha for the canvas.
bool export_keeps_alpha(u32 file_type, const u8* file_options, const Canvas* canvas);
// The pixel a flattened export starts every tile from, in the canvas format.
u64 export_background_pixel(const Canvas* canvas);
// The display levels hold exactly the flattened export: no display colour
// table, an opaque background, and no selection tint.
bool export_display_reusable(const Canvas* canvas);

// Builds job->levels (level 0, or all eleven) for job->canvas and records
// level 0 as the job's integrated-image source. 0, or 14 when an image cannot
// be made.
ErrorCode export_composite_prepare(FileJob* job, bool all_levels);
// Level 0 for a writer that reads it by rows from the top (composite_read_row):
// the canvas's display levels when those are shared and mostly composed,
// otherwise composed a band of rows at a time into an image of the band's
// height, so that no image of the whole canvas is made and every pixel is
// written and read while its band is still in the caches.
ErrorCode export_composite_prepare_rows(FileJob* job);
// Composes the band holding canvas row y (composite_read_row calls it).
ErrorCode export_composite_band(FileJob* job, i32 y);
void export_composite_release(FileJob* job);
// The save dialog's preview into job->preview_levels (all eleven levels).
ErrorCode preview_composite_prepare(FileJob* job);
ErrorCode preview_composite_build(PreviewCompositeRecord* record);
// A 32 x 32 checker tile (LEVEL_BACKGROUND_BYTES) of the canvas's format for
// the preview's backdrop, by background code.
void preview_checker_fill(void* tile, const Canvas* canvas);
