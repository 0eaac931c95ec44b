// Halftone screens. The threshold of a pixel is its distance from the centre
// of its dot cell on the rotated lattice (Euclidean for round dots, the sum
// of both offsets for diamonds, the across offset for lines, the larger one
// for squares, the smaller one for crosses), so that dots grow from the
// centre as the tone rises.
#include "filters/halftone.h"

#include <cmath>

#include "document/effects.h"
#include "foundation/mem.h"

namespace {

constexpr double k_pi = 3.14159265358979323846;

inline double clampd(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }
inline i32 clampi(i32 v, i32 lo, i32 hi) { return v < lo ? lo : v > hi ? hi : v; }
inline double floor_exact(double v) { return (double)((i64)(v + 16777216.0) - 16777216); }

const HalftoneServices k_services = {halftone_screen_build, halftone_screen_ref, halftone_screen_release,
                                     halftone_tile_render};

} // namespace

int halftone_screen_build(HalftoneScreen** slot, double resolution, i32 lines, i32 angle, u32 shape, i32 level)
{
    resolution = resolution > 1 ? clampd(resolution, 1, 9999) : 1;
    lines = clampi(lines, 1, 999);
    angle = clampi(angle, -180, 180);
    const i32 d = clampi((i32)std::nearbyint(resolution / lines), 2, 64);
    const double a = angle * 2 * k_pi / 360;
    const i32 h = (i32)std::nearbyint(std::cos(a) * d), m = (i32)std::nearbyint(std::sin(a) * d);
    HalftoneScreen* old = *slot;
    if (old && old->shape == shape && old->h == h && old->m == m) return 0;
    auto* s = static_cast<HalftoneScreen*>(mem_alloc_zero(sizeof(HalftoneScreen)));
    if (!s) return 14;
    s->refs = 1;
    s->shape = shape;
    s->lines = lines;
    s->angle = angle;
    s->level = level;
    s->cell = d;
    s->h = h;
    s->m = m;
    s->len = std::sqrt((double)h * h + (double)m * m);
    const double A = std::atan2((double)m, (double)h);
    s->cs = std::cos(-A);
    s->sn = std::sin(-A);
    halftone_screen_release(slot);
    *slot = s;
    return 0;
}

HalftoneScreen* halftone_screen_ref(HalftoneScreen* screen)
{
    if (screen) screen->refs++;
    return screen;
}

void halftone_screen_release(HalftoneScreen** var)
{
    HalftoneScreen* s = *var;
    if (!s) return;
    *var = nullptr;
    if (--s->refs <= 0) mem_free(s);
}

void halftone_tile_render(i16* out, i32 x_offset, i32 y_offset, i32 width, i32 height, const HalftoneScreen* s,
                          i32 x, i32 y)
{
    for (i32 j = 0; j < height; j++)
        for (i32 i = 0; i < width; i++) {
            const double px = x + i + 0.5, py = y + j + 0.5;
            // Offsets along and across the cell vector, in cells, from the
            // nearest dot centre: -0.5 .. 0.5.
            double along = (px * s->cs - py * s->sn) / s->len, across = (py * s->cs + px * s->sn) / s->len;
            along -= floor_exact(along) + 0.5;
            across -= floor_exact(across) + 0.5;
            const double u = std::fabs(across) * 2, v = std::fabs(along) * 2; // 0 .. 1
            double dist;
            switch (s->shape) {
            case HALFTONE_DIAMOND: dist = (u + v) / 2; break;
            case HALFTONE_ELLIPSE: dist = std::sqrt(1.33333 * 1.33333 * u * u + v * v) / 1.6667; break;
            case HALFTONE_LINE: dist = u; break;
            case HALFTONE_SQUARE: dist = u > v ? u : v; break;
            case HALFTONE_CROSS: dist = u < v ? u : v; break;
            default: dist = std::sqrt(u * u + v * v) / std::sqrt(2.0); break;
            }
            const i32 t = (i32)(clampd(dist, 0, 1) * 0x3FFE) + 1;
            out[(y_offset + j) * 32 + x_offset + i] = (i16)clampi(t, 1, 0x3FFF);
        }
}

void halftone_init() { halftone_services = &k_services; }
