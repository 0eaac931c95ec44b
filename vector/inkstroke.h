// The end of an ink pen stroke on a linework layer: the recorder that keeps
// the stroke's points while the brush engine paints its preview, and the
// commit that fits them with a path and adds it to the layer as a new shape,
// with history, drawn at once. The brush engine reaches both through its
// linework hooks (brush/linework.h), which vector_ink_hooks_install fills.
#pragma once

#include "document/vecmodel.h"
#include "foundation/base.h"
#include "foundation/list.h"

struct Canvas;
struct Layer;
struct RulerEllipse;

// The fitted path of the samples (see stroke_to_path) added to the layer as
// a new shape of the properties, in the open history step, and drawn. The
// path takes the template's origin, curve type and closed flag. Without
// keep_raw the samples are smoothed first. With an ellipse (a stroke along
// an ellipse ruler, whose samples carry their ellipse angles) the path is
// built on the ellipse instead, centred on it (see vector/ellipse_stroke.h):
// a cubic Bezier path for the template's curve type 1, else a smoothed one.
// True when a path was made (also when the layer's ids were used up and
// nothing was added). The samples stay the caller's (consumed by the
// fitting: merged, trimmed, marked).
bool vector_stroke_commit(Canvas* canvas, Layer* layer, ListHead* samples, const RulerEllipse* ellipse, u8 keep_raw,
                          u8 fit_all_pressure, double tolerance, double trim_length, const ShapeProperties* props,
                          const PathHeader* header);

// Makes the recorder, the commit and the erasers' marking and cutting the
// brush engine's linework hooks.
void vector_ink_hooks_install();
