// Drawing surfaces: the user interface's off-screen 32-bit pixel buffers
// (with or without a GDI device context) and thin wrappers of a window's DC,
// the 'BM' and 'PD' images drawn onto them, texts in GDI fonts, and the two
// process-wide scratch strips.
//
// Pixels are 32 bits, bytes blue, green, red, alpha in memory; a colour
// argument is 0x00RRGGBB (alpha in the top byte where it matters), which
// lands in memory as those four bytes. Colours are swapped to COLORREF only
// at GDI calls. Rectangles are {left, top, right, bottom}, right and bottom
// exclusive. Drawing on a surface that lacks what an operation needs (pixels,
// the depth, a DC), or on an empty or wholly clipped rectangle, does nothing.
#pragma once

#include "foundation/sys.h"
#include "raster/rect.h"

struct VectorRasteriser;
struct CoverageContext;
struct Gradient;

// Surface kinds.
#define SURFACE_DIB 1        // top-down DIB section, memory DC
#define SURFACE_COMPATIBLE 2 // screen-compatible bitmap in a memory DC, no pixels
#define SURFACE_MEMORY 3     // top-down buffer, no DC
#define SURFACE_HIDDEN 4     // buffer of kind 3 whose size every drawing operation clips away
#define SURFACE_WINDOW_DC 5  // wrapper of a window's or a handed-in DC
// With kinds 1, 3 and 4: describe the pixels by a version-5 header with
// BI_BITFIELDS and an alpha mask instead of a plain BI_RGB header.
#define SURFACE_V5_HEADER 0x1000

// Flags of surface_draw_bitmap, surface_draw_mask and surface_draw_image:
// placement in the rectangle (left and top otherwise). Bits 28 and 29 add one
// pixel of rounding when centring horizontally and vertically.
#define SURFACE_ALIGN_HCENTRE 0x1
#define SURFACE_ALIGN_RIGHT 0x2
#define SURFACE_ALIGN_VCENTRE 0x4
#define SURFACE_ALIGN_BOTTOM 0x8
#define SURFACE_ALIGN_ROUND_X 0x10000000
#define SURFACE_ALIGN_ROUND_Y 0x20000000

// Blend modes of surface_blend_blit: the low byte, opacity 0..256 above it.
#define SURFACE_BLEND_STRAIGHT 1  // blue, green, red towards the source by its alpha; alpha 0
#define SURFACE_BLEND_ALL 2       // the same on all four bytes
#define SURFACE_BLEND_PREMUL 3    // premultiplied source over
#define SURFACE_MASK_INVERT 4     // surface_draw_mask: invert by coverage
#define SURFACE_OPACITY(o) ((u32)(o) << 8)

// Text flag of the toolkit's own: keep the mnemonic ampersands (without it
// DT_NOPREFIX is added).
#define SURFACE_TEXT_PREFIX 0x40000000u

struct SurfaceDc {
    HDC dc;
    HWND window;        // kind 5 after surface_get_window_dc
    HBITMAP bitmap;     // made for the DC
    HGDIOBJ old_bitmap; // put back before the DC is deleted
    HGDIOBJ old_font;
    FontObject* font;   // counted reference to the selected font
};

// The painter's gradients: count, then at most 7 pointers.
#define PAINTER_MAX_GRADIENTS 7
struct PainterGradients {
    u32 count;
    Gradient* list[PAINTER_MAX_GRADIENTS];
};

struct Surface {
    u16 kind;
    u8 bits;
    u8 bottom_up; // rows stored bottom first (views of bottom-up 'BM' images only)
    i32 width, height;
    i32 stride; // bytes
    u8* pixels; // null for kinds without bits
    SurfaceDc* dc;
    BITMAPINFO* info; // kinds 1, 3, 4 and views of 'BM' images
    // Painter state, made on first use.
    VectorRasteriser* raster;
    CoverageContext* coverage;
    u16* curve; // 1,024 entries
    PainterGradients* gradients;
    i32 own_width, own_height; // kind 4: the buffer's real size
};

// 'PD' coverage mask: 8-byte header, then rows of (width x bits + 7) / 8
// bytes, not padded (1-bit rows most significant bit first).
#define MASK_DATA_ELSEWHERE 0x4 // bytes 8-15 hold the address of the rows
struct MaskImage {
    char tag[2]; // "PD"
    u8 bits;     // 1 or 8
    u8 flags;
    u16 width, height;
};

struct ImageInfo {
    u32 zero;
    i32 width, height;
    i32 stride;
    u16 planes;
    u16 bits;
    const void* data;
};
static_assert(sizeof(ImageInfo) == 32, "ImageInfo is 32 bytes");

// ---- lifetime ----

// Null on exhausted memory or a failed GDI call; width and height below 1
// are raised to 1.
Surface* surface_create(u32 kind, int bits, int width, int height);
void surface_destroy(Surface** var);
// Kind 5 only.
void surface_set_dc(Surface* s, HDC dc);
HDC surface_get_window_dc(Surface* s, HWND window);
void surface_release_window_dc(Surface* s);
// Remakes a scratch strip smaller than DPI and the virtual screen require:
// 1 remade, 0 none had to be, -1 a strip cannot be made.
int surface_scratch_ensure(int dpi);
Surface* surface_scratch_horizontal();
Surface* surface_scratch_vertical();
void surface_scratch_release();
// The process-wide kind-5 surface through which non-client parts are drawn
// into a window's DC: made and destroyed by the window system's start and
// stop; null outside them. Create returns 0 or -1.
int surface_window_dc_create();
void surface_window_dc_destroy();
Surface* surface_window_dc_surface();

// ---- fills and outlines ----

void surface_fill(Surface* s, const Rect* r, u32 colour);
void surface_fill_ltrb(Surface* s, i32 left, i32 top, i32 right, i32 bottom, u32 colour);
void surface_fill_xywh(Surface* s, i32 x, i32 y, i32 w, i32 h, u32 colour);
void dc_fill_rect(HDC dc, const Rect* r, u32 colour);
void dc_fill_xywh(HDC dc, i32 x, i32 y, i32 w, i32 h, u32 colour);
void surface_frame_rect(Surface* s, const Rect* r, u32 colour);
void surface_frame_ltrb(Surface* s, i32 left, i32 top, i32 right, i32 bottom, u32 colour);
void surface_frame_xywh(Surface* s, i32 x, i32 y, i32 w, i32 h, u32 colour);
void surface_frame_rect_thick(Surface* s, const Rect* r, u32 colour, i32 tx, i32 ty);
void surface_frame_thick_ltrb(Surface* s, i32 left, i32 top, i32 right, i32 bottom, u32 colour, i32 tx, i32 ty);
// Squares of side 2^n from (0, 0): colour b where bit 2^n of (x xor y) is set.
void surface_fill_checker(Surface* s, int n, u32 a, u32 b);
void surface_invert_rect(Surface* s, i32 x, i32 y, i32 w, i32 h);
// Blue, green, red become (colour (256 - weight) + pixel weight) >> 8; alpha
// becomes the colour's.
void surface_blend_rect(Surface* s, const Rect* r, u32 colour, u32 weight);
void surface_blend_xywh(Surface* s, i32 x, i32 y, i32 w, i32 h, u32 colour, u32 weight);
void surface_fill_disc(Surface* s, double cx, double cy, double radius, u32 colour);

// ---- copies ----

void surface_blit(Surface* dst, i32 x, i32 y, i32 w, i32 h, const Surface* src, i32 sx, i32 sy);
void surface_blend_blit(Surface* dst, i32 x, i32 y, i32 w, i32 h, const Surface* src, i32 sx, i32 sy, u32 mode);
void surface_blit_rect(Surface* dst, const Rect* r, const Surface* src, i32 sx, i32 sy);
void surface_blit_to_dc(HDC dc, const Rect* r, const Surface* src, i32 sx, i32 sy);
void surface_blit_to_dc_ltrb(HDC dc, i32 left, i32 top, i32 right, i32 bottom, const Surface* src, i32 sx, i32 sy);
// A top-down 32-bit buffer to a DC; the stride counts pixels.
void dc_put_bits(HDC dc, i32 x, i32 y, i32 w, i32 h, const u32* pixels, i32 stride, i32 src_height, i32 sx, i32 sy);
void surface_put_pixels(Surface* s, const Rect* r, const u32* pixels, i32 stride);
void surface_put_pixels_xywh(Surface* s, i32 x, i32 y, i32 w, i32 h, const u32* pixels, i32 stride);

// ---- images ----

// A view surface over a 'BM' image's pixels; false when it is none.
bool surface_view_bitmap(Surface* out, const void* image);
void surface_draw_bitmap(Surface* s, const Rect* r, const void* image, u32 flags, u32 mode);
void surface_blend_bitmap(Surface* s, i32 x, i32 y, i32 w, i32 h, const void* image, i32 sx, i32 sy, u32 mode);
void surface_tile_bitmap(Surface* s, const Rect* r, const void* image, const Rect* source);
void surface_draw_mask(Surface* s, const Rect* r, const void* mask, u32 flags, u32 mode, u32 colour);
void surface_draw_image(Surface* s, const Rect* r, const void* image, u32 flags, u32 mode, u32 colour);
void image_info(const void* image, ImageInfo* out);

// ---- text (DrawTextW format flags) ----

void surface_select_font(Surface* s, FontObject* font);
void surface_draw_text(Surface* s, const Rect* r, u32 colour, u32 flags, wchar_t* text, int length);
void surface_draw_string(Surface* s, const Rect* r, u32 colour, u32 flags, const wchar_t* text);
void surface_draw_textf(Surface* s, const Rect* r, u32 colour, u32 flags, const wchar_t* format, ...);
int surface_calc_text(Surface* s, const wchar_t* text, int length, u32 flags, Rect* r);
int surface_measure_text(Surface* s, const wchar_t* text, u32 flags, Rect* r);
int surface_fit_text(Surface* s, const wchar_t* text, int max_width);
void surface_measure_font(Surface* s, FontObject* font);
