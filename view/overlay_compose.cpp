// Composing a display tile: the saved base picture comes back, then the
// selection outline and the overlay planes are drawn over it.
#include "view/overlay.h"

#include <cstring>

#include "pixel/disp.h"
#include "pixel/misc.h"
#include "view/viewrender.h"

namespace {

// Greys of the outline dashes (blue, green and red equal, fourth byte 0).
constexpr u32 grey(u32 v) { return v | v << 8 | v << 16; }
const u32 k_dashes[16] = {grey(160), grey(208), grey(255), grey(255), grey(255), grey(255), grey(208), grey(160),
                          grey(96),  grey(48),  grey(0),   grey(0),   grey(0),   grey(0),   grey(48),  grey(96)};

// The plane compositing modes by number: 0 darkened where the overlay would
// not stand out, 1 blended over, 2 a contrast colour of the display.
const OverlayCompositeFn k_plane_modes[3] = {overlay_comp_visible, overlay_comp_over, overlay_comp_contrast};

void copy_block(u8* dst, i32 dst_stride, const u8* src, i32 src_stride)
{
    for (i32 y = 0; y < VIEW_TILE; y++) std::memcpy(dst + y * dst_stride, src + y * src_stride, VIEW_TILE * 4);
}

} // namespace

const u32* overlay_dash_table() { return k_dashes; }

void display_tile_compose(const ViewRender* r, DisplayTile* tile, i32 tx, i32 ty, u8* pixels, i32 stride, u8 flags)
{
    if (!tile || !pixels) return;
    if (!(flags & (DTILE_CHANGED | DTILE_SAMPLE)) && tile->base_saved)
        copy_block(pixels, stride, (const u8*)tile->base, VIEW_TILE * 4);
    if (!(flags & (DTILE_PLANES | DTILE_OUTLINE))) return;
    copy_block((u8*)tile->base, VIEW_TILE * 4, pixels, stride);
    tile->base_saved = 1;
    if ((flags & DTILE_OUTLINE) && (tile->planes & 0x8000u) && r->sampler) {
        ViewResampleParams p = *r->sampler;
        p.window_stride = stride;
        p.canvas_pixel_step[0] = r->unit_fx[0];
        p.canvas_pixel_step[1] = r->unit_fx[1];
        p.canvas_row_step[0] = r->unit_fx[2];
        p.canvas_row_step[1] = r->unit_fx[3];
        // The dashes are fixed to the canvas: the phase of the tile's corner.
        const i32 px = (i32)((u32)r->pattern_phase[0] + (u32)tx * (u32)r->unit_fx16[0] + (u32)ty * (u32)r->unit_fx16[2]);
        const i32 py = (i32)((u32)r->pattern_phase[1] + (u32)tx * (u32)r->unit_fx16[1] + (u32)ty * (u32)r->unit_fx16[3]);
        outline_ants16(pixels, &p, px, py, (const u16*)tile->outline_mask, k_dashes, (u32)r->outline_phase,
                       (u32)r->dpi_scale, (u32)r->dpi_inverse);
    }
    if (!(flags & DTILE_PLANES)) return;
    for (i32 n = 0; n < VIEW_PLANES; n++) {
        if (!(tile->planes & (1u << n)) || !tile->plane[n]) continue;
        const u8 mode = r->plane_mode[n] <= 2 ? r->plane_mode[n] : 1;
        k_plane_modes[mode](pixels, stride - VIEW_TILE * 4, (const u16*)tile->plane_mask[n], tile->plane[n]);
    }
}
