// The JPEG encoder and the marker-less "jssf" stream codec of canvas files.
//
// jpegenc_create / jpegenc_encode / jpegenc_destroy write baseline JFIF files
// (standard Huffman tables, quality 0..100 mapped onto the program's own
// quantisation tables, bands coded in parallel and joined with restart
// markers) and hand every reconstructed block to the caller's sink, so a
// preview shows exactly what a decoder will show.
#pragma once

#include "fileio/jpeg.h"

#include "raster/rect.h"

// ---- forward kernels (jpegenc_simd.cpp); scalar forms are the reference ----

// True T.81 forward DCT of 8-bit samples given as 4 x (sample - 128), rounded,
// natural order. Inputs must lie within -1024 .. 1023 (every sample the
// colour conversion makes does).
void jpeg_fdct8x8(i16* out, i16* scratch, const i16* samples);
void jpeg_fdct8x8_scalar(i16* out, i16* scratch, const i16* samples);

// t = c x reciprocal; t += offset with the sign of t; truncate; saturate.
void jpeg_quantise(const float* reciprocal, const float* offset, const i16* coef, i16* out);
void jpeg_quantise_scalar(const float* reciprocal, const float* offset, const i16* coef, i16* out);

// Pixels (B in bits 0-7, G 8-15, R 16-23) to planes in the 4x scale; count a
// multiple of 4.
void jpeg_rgb_to_ycc(const u32* pixels, i16* y, i16* cb, i16* cr, i32 count);
void jpeg_rgb_to_ycc_scalar(const u32* pixels, i16* y, i16* cb, i16* cr, i32 count);

// 8 rows of 8: the even values of each source row (stride in values).
void jpeg_decimate_even(const i16* src, i16* dst, i32 stride);
// 8 rows of 8: the first 8 values of each source row.
void jpeg_decimate_rows(const i16* src, i16* dst, i32 stride);

// ---- encoder records ----

struct JpegHuffCode {
    u16 code;
    u16 length;
};

// One per worker, in its JpegWorkArea. The byte buffer is drained into the
// band's stream whenever less than one block's worst case is left.
struct JpegBitWriter {
    i16 dc_pred[4];
    u64 acc;
    u32 pending;  // bits in acc not yet emitted
    u32 count;    // bytes in buf
    u8 buf[992];
};

// The encoder's share of a JpegCodec.
struct JpegEncTables {
    float reciprocal[2][64];  // 1 / Q, natural order
    float offset[64];         // rounding offsets, shared by both tables
    JpegHuffCode dc[2][16];
    JpegHuffCode ac[2][256];
    SectorMemoryStream** band_streams;
    i32 band_slots;           // one per 32 image rows, rounded up
    i32 band_height;          // rows
    // Per layout: codes one MCU of the worker's planes.
    void (*mcu_encoder)(JpegCodec* codec, i32 col, i32 row, JpegWorkArea* area);
    volatile LONG stream_failure;  // first band stream error
};

// Quality q (clamped to 0..100) to the luma and chroma tables (natural
// order), their reciprocals and the rounding offsets.
void jpegenc_quant_tables(int q, i16 luma[64], i16 chroma[64], float reciprocal[2][64], float offset[64]);
// {code, length} per symbol from a table in DHT form.
void jpegenc_huff_codes(const u8* dht, JpegHuffCode* codes);

// Bit writer and block coder shared with the jssf stream.
void jpeg_bits_reset(JpegBitWriter* w);
void jpeg_bits_flush(JpegBitWriter* w);
// Forward DCT and quantisation of a block of samples into q (natural order).
void jpegenc_block_quantise(const JpegEncTables* t, i32 tq, const i16* samples, i16* q, i16* scratch);
// Entropy-codes a quantised block (DC through the predictor slot).
void jpegenc_block_code(JpegBitWriter* w, const JpegHuffCode* dc, const JpegHuffCode* ac, i16* pred, const i16* q);

ErrorCode jpegenc_create(JpegEncoder** out, JpegImageInfo* info);
// Without a rectangle: writes the file into info->output (the caller owns
// it) and its size into info->size. With one: reconstructs only that area for
// the preview and writes nothing.
ErrorCode jpegenc_encode(JpegEncoder* encoder, JpegImageInfo* info, const Rect* rect);
ErrorCode jpegenc_destroy(JpegEncoder** var);

// ---- jssf (jssf.cpp) ----

ErrorCode jpegenc_encode_tiles(Stream* out, JpegImageInfo* info);
// Reads from the current position. The stream must map 1.4 KB at a time: a
// buffered file, or a memory stream of 16 KB sectors or more (87 otherwise).
ErrorCode jpegdec_decode_raw(Stream* in, JpegImageInfo* info, i32 worker);
u64 jpegenc_coef_size(const JpegImageInfo* info);
