// Canvases of the first generation of the program (".nev"): a container of
// named files ("/canvas", "/laytbl", "/subtbl", "/layers/%08x",
// "/sublayers/%08x", "/thumbnail") read into a new canvas; never written.
// All integers in the files are little-endian.
#pragma once

#include "fileio/filejob.h"

#define Error_FioNev1Signature 0xE0020048u // "The contents of this file is not NEV Ver.1 canvas."
#define Error_FioNev1BetaVer 0xE0020049u   // "*.nev file that created by Beta versions of NEV Ver.1 is not supported."
#define Error_FioNev1NoThumb 0xE002004Au   // "This *.nev file is not containing thumbnail data."

// The only canvas version read.
#define NEV1_VERSION 16
// Entries of a layer table.
#define NEV1_TABLE_MAX 512
// Bytes of one run-length channel stream.
#define NEV1_STREAM_MAX 2048

// The reader of file type 2: the new canvas in job->canvas.
ErrorCode nev1_read(FileJob* job, const wchar_t* path);
// Thumbnail slots of type 2: slot 0 reads the format and the preview in one
// step (state 3); the others have nothing to do.
ErrorCode nev1_read_info(FileJob* job, i32 worker);
ErrorCode nev1_thumb_read_memory(FileJob* job, i32 worker, SectorMemoryStream* copy);
ErrorCode nev1_thumb_read_file(FileJob* job, i32 worker);

// Copies the opacity of a float into the canvas's selection (what the first
// generation showed as the float's marquee): 0, or -1 when the selection's
// grid cannot grow.
int nev1_float_to_mask(Canvas* canvas, Layer* floating);

// Expands run-length data (0..127: d + 1 literal bytes; -128..-1: the next
// byte 1 - d times) into exactly `count` bytes at `step` apart. False when
// the data ends early, runs past `count`, or is left over.
bool nev1_unpack(const u8* source, u32 length, u8* destination, u32 count, u32 step);
