// Display resampling: fills a band of a view window (16 rows, 16 * count
// pixels) from the display image, 8 x 8 window pixels at a time. Each
// sub-block either lies outside the source (fill colour), inside one 256 x 256
// display block (sampled in place), or is gathered into the worker's scratch
// buffer first.
#include "pixel/disp.h"

#include <cmath>
#include <cstring>

namespace {

inline const u32* grid_block(const ViewResampleParams* p, int bx, int by) { return p->grid[by][bx]; }

inline void store_row(u8* d, const u32* px)
{
    memcpy(d, px, 32);
}

void fill_subblock(const ViewResampleParams* p, u8* dst, u8* mask, bool sel)
{
    u32 row[8];
    for (int i = 0; i < 8; i++) row[i] = p->fill_colour;
    u8* d = dst + p->dst_subblock_offset;
    u8* m = mask + p->mask_subblock_offset;
    for (int r = 0; r < 8; r++) {
        store_row(d, row);
        d += 32 + p->dst_row_advance;
        if (sel) {
            *m = 0;
            m += p->mask_row_advance;
        }
    }
}

// --- area filter ----------------------------------------------------------------
//
// out = (sum over taps of weight * channel) >> 8, per channel, in 16-bit sums
// (the weights sum to 256, so a sum stays below 65536).
template <int ENTRY, bool SEL>
void area_block(const ViewResampleParams* p, const u32* src, const double s[2], u8* dst, u8* mask)
{
    const u8* table = p->footprints;
    i32 sx = (i32)(s[0] * 65536.0), sy = (i32)(s[1] * 65536.0);
    u8* d = dst + p->dst_subblock_offset;
    u8* m = mask + p->mask_subblock_offset;
    for (int r = 0; r < 8; r++) {
        u32 row[8];
        u8 bits = 0;
        for (int c = 0; c < 8; c++) {
            const u8* entry = table + (((sy >> 12) & 15) * 16 + ((sx >> 12) & 15)) * ENTRY;
            int taps = entry[0];
            const u32* base = src + (sy >> 16) * 256 + (sx >> 16);
            u16 b = 0, g = 0, rr = 0;
            u32 fourth = 0;
            for (int t = 0; t < taps; t++) {
                u16 w = *(const u16*)(entry + 2 + 4 * t);
                i16 off = *(const i16*)(entry + 4 + 4 * t);
                u32 px = base[off];
                b = (u16)(b + w * (px & 0xFF));
                g = (u16)(g + w * ((px >> 8) & 0xFF));
                rr = (u16)(rr + w * ((px >> 16) & 0xFF));
                if (SEL) fourth |= px >> 24;
            }
            row[c] = (u32)(b >> 8) | (u32)(g >> 8) << 8 | (u32)(rr >> 8) << 16 | (SEL ? fourth << 24 : 0);
            if (SEL && (fourth & 0x80)) bits |= (u8)(1 << c);
            sx += p->pixel_step_fx[0];
            sy += p->pixel_step_fx[1];
        }
        store_row(d, row);
        d += 32 + p->dst_row_advance;
        if (SEL) {
            *m = bits;
            m += p->mask_row_advance;
        }
        sx += p->next_row_step_fx[0];
        sy += p->next_row_step_fx[1];
    }
}

// --- magnifying filter ------------------------------------------------------------
//
// Each source pixel stays flat and is blended with its neighbour only across
// the transition band: w = round((clamp(f, lo, hi) - lo) * scale), 0..16;
//   top = p00 * 16 + (p01 - p00) * wx, bottom likewise,
//   out = (top * 16 + (bottom - top) * wy + 127) >> 8
inline int frac_weight(const ViewResampleParams* p, double f, int axis)
{
    double c = f < p->frac_lower[axis] ? p->frac_lower[axis] : f > p->frac_upper[axis] ? p->frac_upper[axis] : f;
    return (int)std::nearbyint((c - p->frac_lower[axis]) * p->frac_scale[axis]);
}

template <bool SEL>
void magnify_block(const ViewResampleParams* p, const u32* src, const double s[2], u8* dst, u8* mask)
{
    double x = s[0] - 0.5, y = s[1] - 0.5;
    u8* d = dst + p->dst_subblock_offset;
    u8* m = mask + p->mask_subblock_offset;
    for (int r = 0; r < 8; r++) {
        u32 row[8];
        u8 bits = 0;
        for (int c = 0; c < 8; c++) {
            double fx = std::floor(x), fy = std::floor(y);
            int ix = (int)fx, iy = (int)fy;
            int wx = frac_weight(p, x - fx, 0), wy = frac_weight(p, y - fy, 1);
            const u32* q = src + iy * 256 + ix;
            u32 p00 = q[0], p01 = q[1], p10 = q[256], p11 = q[257];
            u32 out = 0;
            for (int sh = 0; sh < 24; sh += 8) {
                int a = (p00 >> sh) & 0xFF, b = (p01 >> sh) & 0xFF, cc = (p10 >> sh) & 0xFF, dd = (p11 >> sh) & 0xFF;
                int top = a * 16 + (b - a) * wx, bottom = cc * 16 + (dd - cc) * wx;
                int v = (top * 16 + (bottom - top) * wy + 127) >> 8;
                out |= (u32)(v & 0xFF) << sh;
            }
            if (SEL) {
                u32 f = 0;
                if (wy != 16) f |= (wx != 16 ? p00 : 0) | (wx != 0 ? p01 : 0);
                if (wy != 0) f |= (wx != 16 ? p10 : 0) | (wx != 0 ? p11 : 0);
                f >>= 24;
                out |= f << 24;
                if (f & 0x80) bits |= (u8)(1 << c);
            }
            row[c] = out;
            x += p->pixel_step[0];
            y += p->pixel_step[1];
        }
        store_row(d, row);
        d += 32 + p->dst_row_advance;
        if (SEL) {
            *m = bits;
            m += p->mask_row_advance;
        }
        x += p->next_row_step[0];
        y += p->next_row_step[1];
    }
}

// --- the band walk ----------------------------------------------------------------

template <bool SEL>
void resample_band(const ViewResampleParams* p, i32 count, double x, double y, u32* scratch, u8* dst, u8* mask,
                   DispBlockFn block)
{
    double px = x + p->band_start[0], py = y + p->band_start[1];
    dst += p->dst_band_offset;
    mask += p->mask_band_offset;
    for (int half = 0; half < 2; half++) {
        double qx = px, qy = py;
        for (i32 b = 0; b < count; b++) {
            for (int side = 0; side < 2; side++) {
                double lo_x = qx + p->footprint_min[0], lo_y = qy + p->footprint_min[1];
                double hi_x = qx + p->footprint_max[0], hi_y = qy + p->footprint_max[1];
                bool outside = hi_x <= 0 || hi_y <= 0 || lo_x >= p->source_size[0] || lo_y >= p->source_size[1];
                bool outside_ext = hi_x <= -1 || hi_y <= -1 || lo_x >= p->source_size_ext[0] || lo_y >= p->source_size_ext[1];
                if (outside && (!SEL || outside_ext)) {
                    fill_subblock(p, dst, mask, SEL);
                } else {
                    i32 lx = (i32)std::floor(lo_x), ly = (i32)std::floor(lo_y);
                    i32 ux = (i32)std::ceil(hi_x), uy = (i32)std::ceil(hi_y);
                    const u32* src;
                    double ox, oy;
                    if (!outside && ((u32)lx >> 8) == ((u32)ux >> 8) && ((u32)ly >> 8) == ((u32)uy >> 8)) {
                        int bx = (int)((u32)lx >> 8), by = (int)((u32)ly >> 8);
                        src = grid_block(p, bx, by);
                        ox = bx << 8;
                        oy = by << 8;
                    } else {
                        // A footprint wider than the scratch cannot come from the
                        // renderer's tap limit; clip rather than overrun.
                        if (ux - lx > 256) ux = lx + 256;
                        if (uy - ly > 256) uy = ly + 256;
                        if (SEL) disp_gather_clamp(p, scratch, lx, ly, ux, uy);
                        else disp_gather_fill(p, scratch, lx, ly, ux, uy);
                        src = scratch;
                        ox = lx;
                        oy = ly;
                    }
                    double s[2] = {qx - ox + p->pixel_centre[0], qy - oy + p->pixel_centre[1]};
                    block(p, src, s, dst, mask);
                }
                qx += p->subblock_step[0];
                qy += p->subblock_step[1];
                dst += 32;
                mask += side == 0 ? 1 : 31;
            }
        }
        px += p->half_band_step[0];
        py += p->half_band_step[1];
        dst += p->dst_half_offset;
        mask += p->mask_half_offset;
    }
}

} // namespace

void disp_area_block_16(const ViewResampleParams* p, const u32* src, const double s[2], u8* dst, u8* mask) { area_block<32, false>(p, src, s, dst, mask); }
void disp_area_block_32(const ViewResampleParams* p, const u32* src, const double s[2], u8* dst, u8* mask) { area_block<64, false>(p, src, s, dst, mask); }
void disp_area_block_64(const ViewResampleParams* p, const u32* src, const double s[2], u8* dst, u8* mask) { area_block<128, false>(p, src, s, dst, mask); }
void disp_area_block_sel_16(const ViewResampleParams* p, const u32* src, const double s[2], u8* dst, u8* mask) { area_block<32, true>(p, src, s, dst, mask); }
void disp_area_block_sel_32(const ViewResampleParams* p, const u32* src, const double s[2], u8* dst, u8* mask) { area_block<64, true>(p, src, s, dst, mask); }
void disp_area_block_sel_64(const ViewResampleParams* p, const u32* src, const double s[2], u8* dst, u8* mask) { area_block<128, true>(p, src, s, dst, mask); }
void disp_magnify_block(const ViewResampleParams* p, const u32* src, const double s[2], u8* dst, u8* mask) { magnify_block<false>(p, src, s, dst, mask); }
void disp_magnify_block_sel(const ViewResampleParams* p, const u32* src, const double s[2], u8* dst, u8* mask) { magnify_block<true>(p, src, s, dst, mask); }

void disp_area_resample_16(const ViewResampleParams* p, i32 n, double x, double y, u32* s, u8* d, u8* m) { resample_band<false>(p, n, x, y, s, d, m, disp_area_block_16); }
void disp_area_resample_32(const ViewResampleParams* p, i32 n, double x, double y, u32* s, u8* d, u8* m) { resample_band<false>(p, n, x, y, s, d, m, disp_area_block_32); }
void disp_area_resample_64(const ViewResampleParams* p, i32 n, double x, double y, u32* s, u8* d, u8* m) { resample_band<false>(p, n, x, y, s, d, m, disp_area_block_64); }
void disp_area_resample_sel_16(const ViewResampleParams* p, i32 n, double x, double y, u32* s, u8* d, u8* m) { resample_band<true>(p, n, x, y, s, d, m, disp_area_block_sel_16); }
void disp_area_resample_sel_32(const ViewResampleParams* p, i32 n, double x, double y, u32* s, u8* d, u8* m) { resample_band<true>(p, n, x, y, s, d, m, disp_area_block_sel_32); }
void disp_area_resample_sel_64(const ViewResampleParams* p, i32 n, double x, double y, u32* s, u8* d, u8* m) { resample_band<true>(p, n, x, y, s, d, m, disp_area_block_sel_64); }
void disp_magnify_resample(const ViewResampleParams* p, i32 n, double x, double y, u32* s, u8* d, u8* m) { resample_band<false>(p, n, x, y, s, d, m, disp_magnify_block); }
void disp_magnify_resample_sel(const ViewResampleParams* p, i32 n, double x, double y, u32* s, u8* d, u8* m) { resample_band<true>(p, n, x, y, s, d, m, disp_magnify_block_sel); }

// --- gathers ---------------------------------------------------------------------

namespace {

template <bool CLAMP>
void gather(const ViewResampleParams* p, u32* scratch, i32 x0, i32 y0, i32 x1, i32 y1)
{
    const i32 w = (i32)p->source_size[0], h = (i32)p->source_size[1];
    for (i32 y = y0; y < y1; y++) {
        u32* out = scratch + (y - y0) * 256;
        const bool above = y < 0, below = y >= h;
        for (i32 x = x0; x < x1; x++) {
            const bool left = x < 0, right = x >= w;
            u32 v;
            if (!above && !below && !left && !right) {
                v = grid_block(p, x >> 8, y >> 8)[(y & 255) * 256 + (x & 255)];
            } else if (!CLAMP || ((above || below) && (left || right))) {
                v = p->fill_colour;
            } else if (above) {
                v = p->edge_lines[0][x >> 8][x & 255];
            } else if (below) {
                v = p->edge_lines[2][x >> 8][x & 255];
            } else if (right) {
                v = p->edge_lines[1][y >> 8][y & 255];
            } else {
                v = p->edge_lines[3][y >> 8][y & 255];
            }
            out[x - x0] = v;
        }
    }
}

} // namespace

void disp_gather_fill(const ViewResampleParams* p, u32* scratch, i32 x0, i32 y0, i32 x1, i32 y1)
{
    gather<false>(p, scratch, x0, y0, x1, y1);
}

void disp_gather_clamp(const ViewResampleParams* p, u32* scratch, i32 x0, i32 y0, i32 x1, i32 y1)
{
    gather<true>(p, scratch, x0, y0, x1, y1);
}
