// The stored records of ruler guides, shared by canvas files (the "pers",
// "grid", "symm" and "ngrd" chunks) and the history: a fixed head that starts
// with the record's tag, then a sub-chunk list. Readers rewind the stream
// first, clamp what they store, and give 13 for a record that does not start
// with its tag (38 when the stream ends early).
//
// With `apply` (canvas files, the load form of the history) a reader first
// initialises the layer's record for the layer's id (and the stored number of
// vanishing points) and takes the detection ("vpen") and snap ("snap")
// entries; without it those entries are skipped and the record is updated
// in place. Callers run the kind's update afterwards.
#pragma once

#include "foundation/base.h"

struct Canvas;
struct Layer;
struct RulerKindBlock;
struct RulerRecord;
struct SectorMemoryStream;

#define RULER_RECORD_ERR_TAG 13u

// One 96-byte kind block as a 92-byte entry: words 0 and 1, word 10, words 2
// to 9, bytes 88 and 89, two zero bytes. Readers take entries of exactly 92
// bytes and skip others.
#define RULER_BLOCK_RECORD_SIZE 92u
ErrorCode ruler_block_write(SectorMemoryStream* ms, u32 tag, const RulerKindBlock* block);
ErrorCode ruler_block_read(SectorMemoryStream* ms, RulerKindBlock* block, u32 size);

// The canvas ruler ("rmin", kind, visible, 0, 0, then the kind blocks the
// kind uses: 1 and 3 "srmp", 2, 4 and 5 "ermp", 6 "trmp", any other all
// three; then 0). History only.
ErrorCode canvas_ruler_record_write(SectorMemoryStream* ms, const RulerRecord* ruler, u32 kind);
ErrorCode canvas_ruler_record_read(RulerRecord* ruler, SectorMemoryStream* ms, Canvas* canvas);

ErrorCode persp_ruler_record_write(SectorMemoryStream* ms, const RulerRecord* ruler);
ErrorCode persp_ruler_record_read(Layer* layer, SectorMemoryStream* ms, Canvas* canvas, bool apply);
ErrorCode persp_grid_record_write(SectorMemoryStream* ms, const RulerRecord* ruler);
ErrorCode persp_grid_record_read(Layer* layer, SectorMemoryStream* ms, Canvas* canvas, bool apply);
ErrorCode symm_ruler_record_write(SectorMemoryStream* ms, const RulerRecord* ruler);
ErrorCode symm_ruler_record_read(Layer* layer, SectorMemoryStream* ms, Canvas* canvas, bool apply);
ErrorCode paper_grid_record_write(SectorMemoryStream* ms, const RulerRecord* ruler);
ErrorCode paper_grid_record_read(Layer* layer, SectorMemoryStream* ms, Canvas* canvas, bool apply);

// The record of a ruler layer by its type (9 to 12); 87 for another type.
ErrorCode ruler_layer_record_write(SectorMemoryStream* ms, const RulerRecord* ruler, u32 layer_type);
ErrorCode ruler_layer_record_read(Layer* layer, SectorMemoryStream* ms, Canvas* canvas, bool apply);
