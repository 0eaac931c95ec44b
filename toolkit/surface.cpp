// Drawing surfaces: creation and release, the DC wrappers and the scratch
// strips. Pixel work lives in surface_fill.cpp, surface_blit.cpp,
// surface_image.cpp and surface_text.cpp.
#include "toolkit/surface.h"

#include <cstring>

#include "foundation/mem.h"
#include "foundation/memaligned.h"
#include "raster/gradient.h"
#include "raster/vraster_cover.h"
#include "toolkit/gdi.h"

namespace {

// Creates and frees the surfaces that drawing code paints on, and holds three process-wide ones in
// the variables here. surface_create zeroes the struct and then fills it step by step, so a
// failure at any step can go through surface_destroy, which copes with parts still null. A
// SURFACE_WINDOW_DC surface starts without a DC; one is attached later, with dc_setup run on
// attaching and dc_restore on letting go. A scratch strip is replaced when it is too small, so its
// pointer must be fetched again after surface_scratch_ensure.
Surface* scratch_h;
Surface* scratch_v;
Surface* window_dc_surface;

// A new DC draws text on a transparent background in the default UI font.
void dc_setup(Surface* s)
{
    SurfaceDc* d = s->dc;
    SetBkMode(d->dc, TRANSPARENT);
    // Without a default font the DC keeps its own, and old_font stays null, so dc_restore has no
    // font to put back.
    if (gdi_terminal_font) {
        d->old_font = SelectObject(d->dc, gdi_terminal_font->font);
        // The counted reference is held for as long as the font is selected here; dc_restore gives
        // it back.
        d->font = font_retain(gdi_terminal_font);
    }
}

// Puts back the DC's previous bitmap and font and drops the font reference.
void dc_restore(SurfaceDc* d)
{
    // GDI objects must not be deleted while selected into a DC, so the earlier ones go back before
    // the bitmap and the font reference are given up.
    if (d->old_bitmap) SelectObject(d->dc, d->old_bitmap);
    if (d->old_font) SelectObject(d->dc, d->old_font);
    d->old_bitmap = d->old_font = nullptr;
    font_release(&d->font);
}

// BI_RGB header (and a grey palette for 8 bits, which GDI reads after the
// header), or the version-5 header with the channel masks.
BITMAPINFO* info_create(u32 kind, int bits, int width, int height)
{
    const bool v5 = (kind & SURFACE_V5_HEADER) != 0;
    const size_t palette = bits <= 8 ? 256 * sizeof(RGBQUAD) : 0;
    const size_t size = v5 ? sizeof(BITMAPV5HEADER) + 3 * sizeof(u32) : sizeof(BITMAPINFOHEADER) + palette;
    auto* info = (BITMAPINFO*)mem_alloc_zero(size);
    if (!info) return nullptr;
    BITMAPINFOHEADER* h = &info->bmiHeader;
    h->biSize = v5 ? sizeof(BITMAPV5HEADER) : sizeof(BITMAPINFOHEADER);
    h->biWidth = width;
    // A negative height tells GDI that the first row in memory is the top one.
    h->biHeight = -height;
    h->biPlanes = 1;
    h->biBitCount = (WORD)bits;
    h->biCompression = BI_RGB;
    if (v5) {
        auto* h5 = (BITMAPV5HEADER*)h;
        h5->bV5Compression = BI_BITFIELDS;
        h5->bV5RedMask = 0xFF0000;
        h5->bV5GreenMask = 0xFF00;
        h5->bV5BlueMask = 0xFF;
        h5->bV5AlphaMask = 0xFF000000;
        h5->bV5CSType = 0;
        h5->bV5Intent = LCS_GM_IMAGES;
        const u32 masks[3] = {0xFF0000, 0xFF00, 0xFF};
        memcpy((u8*)info + sizeof(BITMAPV5HEADER), masks, sizeof masks);
    } else if (palette) {
        // Written past the header's one declared entry, where GDI reads them.
        u8* colours = (u8*)info + sizeof(BITMAPINFOHEADER);
        for (int i = 0; i < 256; i++) {
            const RGBQUAD grey = {(BYTE)i, (BYTE)i, (BYTE)i, 0};
            memcpy(colours + i * sizeof grey, &grey, sizeof grey);
        }
    }
    return info;
}

bool dc_create(Surface* s)
{
    s->dc = (SurfaceDc*)mem_alloc_zero(sizeof(SurfaceDc));
    if (!s->dc) return false;
    s->dc->dc = CreateCompatibleDC(nullptr);
    return s->dc->dc != nullptr;
}

Surface* scratch_make(Surface** var, int width, int height)
{
    if (*var && (*var)->width >= width && (*var)->height >= height) return *var;
    if (*var) {
        // Neither side ever shrinks: a 1952 x 128 strip asked for 1600 x 160 becomes 1952 x 160.
        width = width > (*var)->width ? width : (*var)->width;
        height = height > (*var)->height ? height : (*var)->height;
    }
    // The new strip is made before the old one goes, so a failure leaves the old one usable. It
    // also gives the two different addresses, which surface_scratch_ensure relies on.
    Surface* s = surface_create(SURFACE_DIB, 32, width, height);
    if (!s) return nullptr;
    surface_destroy(var);
    *var = s;
    return s;
}

} // namespace

Surface* surface_create(u32 kind, int bits, int width, int height)
{
    // Drops SURFACE_V5_HEADER, which only info_create reads: 0x1003 becomes kind 3.
    const u32 k = kind & 0xFFF;
    if (k < SURFACE_DIB || k > SURFACE_WINDOW_DC) return nullptr;
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    // A row of bytes beyond 32 bits would wrap the stride into a small one.
    const i64 stride = ((i64)width * (bits / 8) + 3) & ~(i64)3;
    if (stride > INT32_MAX) return nullptr;
    auto* s = (Surface*)mem_alloc_zero(sizeof(Surface));
    if (!s) return nullptr;
    s->kind = (u16)k;
    s->bits = (u8)bits;
    s->width = width;
    s->height = height;
    // Rows are padded to four bytes, as GDI expects: width 5 at 24 bits is 15 bytes, and (15 + 3)
    // & ~3 gives 16.
    s->stride = (i32)stride;
    bool ok = true;
    if (k == SURFACE_DIB || k == SURFACE_MEMORY || k == SURFACE_HIDDEN) {
        s->info = info_create(kind, bits, width, height);
        ok = s->info != nullptr;
    }
    if (ok && k == SURFACE_DIB) {
        ok = dc_create(s);
        void* bits_out = nullptr;
        // The section's pixel memory belongs to the bitmap, so surface_destroy frees it by
        // deleting the bitmap and not through the pixels pointer.
        if (ok) s->dc->bitmap = CreateDIBSection(s->dc->dc, s->info, DIB_RGB_COLORS, &bits_out, nullptr, 0);
        ok = ok && s->dc->bitmap != nullptr;
        if (ok) {
            s->pixels = (u8*)bits_out;
            s->dc->old_bitmap = SelectObject(s->dc->dc, s->dc->bitmap);
            dc_setup(s);
        }
    } else if (ok && k == SURFACE_COMPATIBLE) {
        ok = dc_create(s);
        // Compatible with the screen (a memory DC would give a monochrome bitmap).
        HDC screen = ok ? GetDC(nullptr) : nullptr;
        if (screen) {
            s->dc->bitmap = CreateCompatibleBitmap(screen, width, height);
            ReleaseDC(nullptr, screen);
        }
        ok = ok && s->dc->bitmap != nullptr;
        if (ok) {
            s->dc->old_bitmap = SelectObject(s->dc->dc, s->dc->bitmap);
            dc_setup(s);
        }
    } else if (ok && (k == SURFACE_MEMORY || k == SURFACE_HIDDEN)) {
        // The pool blocks stop at 2 MB; full-screen buffers come from the aligned heap.
        s->pixels = (u8*)mem_aligned_alloc_zero((size_t)s->stride * height);
        ok = s->pixels != nullptr;
        // The public size becomes zero so that clipping leaves nothing to draw, while stride, info
        // and own_width and own_height still describe the real buffer.
        if (k == SURFACE_HIDDEN) {
            s->own_width = width;
            s->own_height = height;
            s->width = s->height = 0;
        }
    }
    // surface_destroy also sets s to null, so the caller gets null on failure.
    if (!ok) surface_destroy(&s);
    return s;
}

void surface_destroy(Surface** var)
{
    Surface* s = *var;
    if (!s) return;
    if (SurfaceDc* d = s->dc) {
        if (d->dc) {
            dc_restore(d);
            if (s->kind == SURFACE_WINDOW_DC) {
                // Only a DC obtained by surface_get_window_dc has its window recorded. One handed
                // in through surface_set_dc stays with its owner.
                if (d->window) ReleaseDC(d->window, d->dc);
            } else {
                DeleteDC(d->dc);
            }
        }
        if (d->bitmap) DeleteObject(d->bitmap);
        mem_free(d);
    }
    mem_free_opt(s->info);
    if ((s->kind == SURFACE_MEMORY || s->kind == SURFACE_HIDDEN) && s->pixels) mem_aligned_free(s->pixels);
    if (s->gradients) {
        for (u32 i = 0; i < s->gradients->count; i++) gradient_free(&s->gradients->list[i]);
        mem_free(s->gradients);
    }
    vraster_destroy(&s->raster);
    vraster_coverage_destroy(&s->coverage);
    mem_free_opt(s->curve);
    mem_free(s);
    *var = nullptr;
}

// Detaches the DC but keeps the zeroed SurfaceDc block, so the next attach needs no allocation and
// a second release finds nothing to do.
void surface_release_window_dc(Surface* s)
{
    if (!s || s->kind != SURFACE_WINDOW_DC || !s->dc) return;
    SurfaceDc* d = s->dc;
    if (d->dc) {
        dc_restore(d);
        if (d->window) ReleaseDC(d->window, d->dc);
    }
    memset(d, 0, sizeof *d);
}

void surface_set_dc(Surface* s, HDC dc)
{
    if (!s || s->kind != SURFACE_WINDOW_DC) return;
    // The previous DC must be restored and released before its handle is overwritten. A null dc
    // therefore just detaches.
    surface_release_window_dc(s);
    if (!s->dc && !(s->dc = (SurfaceDc*)mem_alloc_zero(sizeof(SurfaceDc)))) return;
    if (!dc) return;
    s->dc->dc = dc;
    dc_setup(s);
}

HDC surface_get_window_dc(Surface* s, HWND window)
{
    if (!s || s->kind != SURFACE_WINDOW_DC) return nullptr;
    surface_release_window_dc(s);
    if (!s->dc && !(s->dc = (SurfaceDc*)mem_alloc_zero(sizeof(SurfaceDc)))) return nullptr;
    // On failure the wrapper is left empty, since the earlier DC has already been released.
    HDC dc = GetWindowDC(window);
    if (!dc) return nullptr;
    s->dc->dc = dc;
    s->dc->window = window;
    dc_setup(s);
    return dc;
}

int surface_scratch_ensure(int dpi)
{
    // Rounds up to a multiple of 32 and adds 32 more: a 1920 x 1080 screen gives 1952 across and
    // 1120 down. At 96 DPI the band is 96 * 4 / 3 = 128 pixels thick.
    const int across = ((GetSystemMetrics(SM_CXVIRTUALSCREEN) + 31) & ~31) + 32;
    const int down = ((GetSystemMetrics(SM_CYVIRTUALSCREEN) + 31) & ~31) + 32;
    const int band = dpi * 4 / 3;
    Surface* h = scratch_h;
    Surface* v = scratch_v;
    if (!scratch_make(&scratch_h, across, band) || !scratch_make(&scratch_v, band, down)) return -1;
    // Comparing addresses is enough, because a replacement is allocated while the old strip still
    // exists.
    return scratch_h != h || scratch_v != v ? 1 : 0;
}

Surface* surface_scratch_horizontal() { return scratch_h; }
Surface* surface_scratch_vertical() { return scratch_v; }

void surface_scratch_release()
{
    surface_destroy(&scratch_h);
    surface_destroy(&scratch_v);
}

int surface_window_dc_create()
{
    // A repeated call keeps the existing surface. The 1 x 1 size is nominal, as this kind has no
    // pixels of its own.
    if (!window_dc_surface) window_dc_surface = surface_create(SURFACE_WINDOW_DC, 32, 1, 1);
    return window_dc_surface ? 0 : -1;
}

void surface_window_dc_destroy() { surface_destroy(&window_dc_surface); }

Surface* surface_window_dc_surface() { return window_dc_surface; }
