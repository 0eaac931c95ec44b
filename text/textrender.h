// Glyph outline rendering of laid-out text lines: each glyph's outline goes
// to the vector rasteriser with its position, its 2 x 2 glyph matrix (size,
// x and y scale, synthesised oblique, the quarter turn of sideways glyphs in
// vertical text), the emboldening width of synthesised bold and its colour.
#pragma once

#include <vector>

#include "foundation/base.h"

struct TextLaidOut;
struct TextLine;
struct TextObject;
struct VectorRasteriser;

// tan 15 degrees: the slant of synthesised oblique.
#define TEXT_OBLIQUE_SLANT 0.2679491924311227

// Where a glyph is drawn, in layout units: an outline point (px, py) (design
// units, y up) lands on x = pos[0] + m[0] px - m[1] py,
// y = pos[1] + m[2] px - m[3] py.
struct TextGlyphPlace {
    double pos[2];
    double m[4];
    float embolden; // design units; 0 draws the plain outline
    bool vertical_metrics; // the outline is fetched with the vertical metrics
};

// The placement of glyph i of the line; false for a glyph that draws nothing.
bool text_glyph_place(const TextLaidOut* lay, const TextLine* line, u32 i, TextGlyphPlace* out);
// The glyph's outline box (widened by the emboldening) placed in layout
// units: left, top, right, bottom; false when it inks nothing.
bool text_glyph_ink(const TextLaidOut* lay, const TextLine* line, u32 i, double box[4]);

// Draws every glyph of the line into the rasteriser, all glyphs joining
// the rasteriser's current path (one colour, one non-zero path); origin and
// the layout matrix (hvec x, vvec x, hvec y, vvec y) map layout units to
// the rasteriser's pixels. The caller holds the font lock. 0 or the first
// error (outline fetch other than a null glyph, rasteriser exhaustion).
ErrorCode text_draw_line_h(VectorRasteriser* r, TextObject* text, const TextLine* line, const void* ruby,
                           const double origin[2], const double matrix[4]);
ErrorCode text_draw_line_v(VectorRasteriser* r, TextObject* text, const TextLine* line, const void* ruby,
                           const double origin[2], const double matrix[4]);
// The same for the glyphs whose style has the colour (0xRRGGBB) only: a
// text of several colours is filled a colour at a time.
ErrorCode text_draw_line_in(VectorRasteriser* r, TextObject* text, const TextLine* line, u32 colour,
                            const double origin[2], const double matrix[4]);
// The colours of the glyphs that draw, in text order of first use; false
// when out of memory.
bool text_ink_colours(const TextLaidOut* lay, std::vector<u32>* out);
