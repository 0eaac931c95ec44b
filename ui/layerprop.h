// The Layer Property dialog's form: the layer's name and, for the ruler
// layers that carry parameters, the paper grid's intervals, line counts and
// margins, the perspective grid's divisions and the symmetric ruler's
// division count and line symmetry. The caller reads the record from the
// canvas and applies what changed.
#pragma once

#include "foundation/base.h"

#include <windows.h>

struct LayerPropertyRecord {
    u32 layer_id;
    i32 type;     // LayerType; 0 when the layer is gone
    u32 changes;  // set by the form: LAYER_PROP_* of history/layerprops.h
    double margins[4];   // paper grid, pixels: left, top, right, bottom
    double intervals[2]; // paper grid, pixels: horizontal, vertical
    i32 bold[2];         // a bold line every n grid lines
    i32 extra_bold[2];   // an extra-bold line every n bold lines
    u8 margin_unit, grid_unit;
    i32 vanishing_points; // perspective grid
    i32 divisions[3];     // perspective grid: G, B and R axes
    i32 symmetry_divisions;
    u8 line_symmetry;
    u8 pixel_bound; // carried through
    wchar_t name[256];
};

// Runs the form over the record (edited in place on OK, with the change
// flags set against what it held); 1 OK, 2 Cancel.
int layer_property_form(HWND owner, const wchar_t* title, LayerPropertyRecord* record);
