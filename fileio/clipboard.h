// Clipboard images of the copy buffer: CF_DIBV5 (32-bit bottom-up with
// alpha), CF_DIB (24-bit bottom-up over white) and CF_BITMAP (a device
// bitmap of the same 24-bit rows). They are rendered only when another
// program asks: a temporary canvas of the copied layers is built and
// integrated on the session thread; CF_DIB and CF_BITMAP can also be derived
// from a CF_DIBV5 block already rendered, without a session.
#pragma once

#include <windows.h>

#include "foundation/base.h"

struct Canvas;
struct CopyBuffer;

// Kinds of the session work.
#define CLIPBOARD_KIND_DIBV5 0u
#define CLIPBOARD_KIND_DIB 1u
#define CLIPBOARD_KIND_BITMAP 2u

// User-interface thread: a synchronous session renders the copy buffer
// (the caller starts it only when no other session runs). Null on failure.
HGLOBAL clipboard_render_dibv5_sync(CopyBuffer* buffer);
HGLOBAL clipboard_render_dib_sync(CopyBuffer* buffer);
HBITMAP clipboard_render_bitmap_sync(CopyBuffer* buffer);
// From a CF_DIBV5 block rendered here, on the calling thread's workers.
HGLOBAL clipboard_dib_from_dibv5(HGLOBAL dibv5);
HBITMAP clipboard_bitmap_from_dibv5(HGLOBAL dibv5);

// The steps, on the session thread.
// The copied layers in a canvas of the content size, composed and
// integrated into its level-0 image; null when it cannot be made.
Canvas* copybuf_make_canvas(CopyBuffer* buffer);
HGLOBAL clipboard_render_dibv5(Canvas* canvas);
// From the canvas, or else from the V5 header and the pixels after it.
HGLOBAL clipboard_render_dib(Canvas* canvas, const BITMAPV5HEADER* dibv5);
HBITMAP clipboard_render_bitmap(Canvas* canvas, const BITMAPV5HEADER* dibv5);
// Pixels per metre of a 16.16 pixels-per-centimetre resolution, rounded.
i32 clipboard_pels_per_metre(u32 resolution);

struct DibInfo;
// A DIB block of another program (CF_DIBV5 or CF_DIB data of size bytes):
// the header, the palette and every row are checked against the size before
// anything of them is read. Fills the description (palette and pixel
// offsets from the start of the block), the resolution in 16.16 pixels per
// centimetre (from the larger of the two pixels-per-metre fields, 2835 when
// both are 0) and whether the image is a palette image whose palette is the
// plain grey ramp. 0, or the codec's error (Error_BmpEof for a short block).
ErrorCode dib_info_parse(DibInfo* info, const void* dib, u32 size, u32* resolution, bool* grey);

// The "PNG" format other programs put images on the clipboard in (Wine
// offers an image of the X clipboard only this way), registered on first use.
UINT clipboard_png_format();
// A "PNG" block (straight RGBA, top row first) of a CF_DIBV5 block rendered
// here; null when the block is not one or memory runs out.
HGLOBAL clipboard_png_from_dibv5(HGLOBAL dibv5);
// Whether a block starts with the PNG signature (a DIB never does).
bool clipboard_block_is_png(const void* data, u32 size);
// A "PNG" block of another program as a DIB block for dib_info_parse: a V5
// header with the three masks after it and top-down rows of straight BGRA.
// The PNG's header is checked against the block's size before the rows are
// allocated. 0 and the block (free with mem_free) and its size, or the
// error (logged).
ErrorCode clipboard_dib_from_png(const void* png, u32 size, u8** dib, u32* dib_size);
