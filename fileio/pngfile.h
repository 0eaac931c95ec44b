// The PNG reader's state and steps, shared by import and thumbnails (and
// open to tests); the entry points of the file types are in imgfile.h.
#pragma once

#include "fileio/filejob.h"

struct png_struct_def;
struct png_info_def;

struct PngReadState {
    png_struct_def* png; // libpng's read and info structures, destroyed together
    png_info_def* info;
    Blob* profile; // from iCCP, until handed to the canvas
    u8** rows;
    u32 row_count;
    u32 width, height, interlace;
    double resolution;
    u32 unit; // 1 per centimetre (pHYs per metre), 0 per inch
    u8 keep_grey; // rows of 2-byte grey pixels (grey, alpha or 0xFF)
    u8 has_alpha;
    ErrorCode read_failure; // of the read libpng asked for and did not get
};

// (job, 0, width, row, pixels, 16 or 32 bits per pixel, null)
typedef ErrorCode (*PngRowCallback)(FileJob* job, i32 x0, i32 x1, i32 y, const void* pixels, u32 bits,
                                    const void* codec);

// Signature, header and transformations; fills the job's format and
// background colour. Grey images come as colour rows with expand_grey.
ErrorCode pngfile_read_header(PngReadState* st, Stream* stream, FileJob* job, bool expand_grey);
// Every row from the top into the callback, then the end of the file.
ErrorCode pngfile_read_rows(FileJob* job, PngReadState* st, Stream* stream, PngRowCallback callback);
void pngfile_reader_free(PngReadState* st);
// A PNG from any stream into a new canvas of the job (path: the canvas's
// name), as the file reader does.
ErrorCode pngfile_read_stream(FileJob* job, Stream* stream, const wchar_t* path);
// Whether rows of raw_bytes in all (filter bytes included) can come from a
// PNG of file_size bytes: deflate expands by at most 1032 times, so a
// small file claiming a huge image is refused before anything is allocated.
bool pngfile_rows_fit(u64 raw_bytes, u64 file_size);
