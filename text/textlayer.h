// Text layers on the canvas: the laid-out text rendered into the layer's
// tiles on the worker pool, the canvas corners of text rectangles, and the
// point tests of layer picking.
#pragma once

#include "foundation/base.h"

struct Canvas;
struct Layer;
struct TextObject;

// Renders the layer's text into its tiles (nothing for other layer types):
// the old content is cleared (its area marked dirty), the text's glyph
// outlines are filled through the canvas's rasteriser over the ink box's
// pixels, the reduced levels are rebuilt over old and new area. A box that
// would leave the canvas's working area moves the text's origin to (0, 0).
// Out of memory or a rasteriser that cannot be set up raises err_abort.
// Session thread.
void textlayer_rasterize(Canvas* canvas, Layer* layer);

// The canvas points of the text rectangle (x0, y0, x1, y1) in text units:
// (x0, y0), (x1, y0), (x1, y1), (x0, y1).
void text_layout_corners(const TextObject* text, const double box[4], double out[4][2]);
// The canvas point lies in the layer's layout box (0 <= u <= hlen,
// 0 <= v <= vlen in text units); false for a layer without text.
bool textlayer_point_in_box(Canvas* canvas, Layer* layer, double x, double y);
// The canvas point lies on the text's block box grown by 12 screen pixels
// (canvas_per_screen canvas pixels each): 0 outside, 1 or 2 inside (the
// winding of the box's corners).
u32 textlayer_hit_test(double canvas_per_screen, TextObject* text, double x, double y);

// The marks of the text being edited in the view's canvas, into overlay
// list 5 of the set: the origin marker, the frame around the block box and
// one mark over each line's selected glyphs. The list bit, or 0 when the
// canvas edits no text. Session thread, render lock held.
struct OverlaySet;
struct ToolPointerState;
struct ViewRecord;
u32 textlayer_overlay_draw(ViewRecord* view, OverlaySet* set, const ToolPointerState* state);

// The service table of laying out and rendering (the history's text
// services take these).
int textlayer_relayout_service(TextObject* text);
