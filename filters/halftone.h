// Halftone screens of the layer tone effect: per level a threshold screen of a
// rotated lattice of dot cells, which the document engine compares the
// layer's values with. Screens are reference counted and shared by grids.
#pragma once

#include "brush/randstream.h" // rng_seed: the random streams live with the brush forms that draw from them
#include "foundation/base.h"

// Dot shapes.
enum HalftoneShape : u32 {
    HALFTONE_ROUND = 0,
    HALFTONE_SAND_GRAIN = 1,
    HALFTONE_DIAMOND = 2,
    HALFTONE_ELLIPSE = 3,
    HALFTONE_LINE = 4,
    HALFTONE_SQUARE = 5,
    HALFTONE_CROSS = 6,
};

struct HalftoneScreen {
    i32 refs;
    u32 shape;
    i32 lines;
    i32 angle;
    i32 level;
    i32 cell;    // d
    i32 h, m;    // cell vector
    double len;  // its length
    double cs, sn; // (cos A, -sin A), A the cell vector's angle
};

// Clamps resolution to 1..9999, lines to 1..999, angle to -180..180; cell =
// rint(resolution / lines) within 2..64; (h, m) = rint(d (cos a, sin a)).
// Keeps the slot's screen when shape and (h, m) are unchanged. 0, or 14 when
// memory runs out (the slot keeps its screen).
int halftone_screen_build(HalftoneScreen** slot, double resolution, i32 lines, i32 angle, u32 shape, i32 level);
HalftoneScreen* halftone_screen_ref(HalftoneScreen* screen);
void halftone_screen_release(HalftoneScreen** var);
// Thresholds (1..0x3FFF) of the width x height block at level pixel (x, y),
// written at (x_offset, y_offset) of a 32 x 32 tile.
void halftone_tile_render(i16* out, i32 x_offset, i32 y_offset, i32 width, i32 height, const HalftoneScreen* screen,
                          i32 x, i32 y);

// Hands the screen functions to the document engine's layer effects.
void halftone_init();
