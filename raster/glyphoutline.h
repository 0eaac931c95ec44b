// The glyph outline record the font engine hands to the rasteriser
// (vraster_glyph): elements (groups of contours), contour ends and packed
// point records in font units with y up, with the glyph's metrics and bounds.
// The font engine (text/ttlib.h) fills it.
#pragma once

#include "foundation/base.h"

// first_contour..last_contour (inclusive) of an element; its first contour
// starts at first_point.
struct GlyphElement {
    u16 reserved;
    u16 first_contour;
    u16 last_contour;
    u16 first_point;
};

#pragma pack(push, 1)
// Quadratic outlines: a non-zero flag byte marks an off-curve control point.
struct GlyphPointQuad {
    u8 flags;
    i16 x, y;
};
// Cubic outlines: bit 0 of the flags marks the first of the three records
// (two control points and the end) of a curve.
struct GlyphPointCubic {
    u8 flags;
    float x, y;
};
#pragma pack(pop)

struct GlyphOutline {
    i32 cubic; // non-zero: points are GlyphPointCubic records, else GlyphPointQuad
    const GlyphElement* elements;
    const u16* contour_ends; // index of the last point of each contour
    const void* points;
    // Array sizes, so that indices read from a font are checked before use.
    i32 element_count, contour_count, point_count;
    // Metrics of the glyph (font units) and the face's typographic ascender
    // and descender (the descender negative); vorg_y is the vertical origin.
    i16 advance_width, advance_height, lsb, tsb, vorg_y, ascender, descender;
    // The glyph's bounds as its header gives them.
    i16 x_min, y_min, x_max, y_max;
};
