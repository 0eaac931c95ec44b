// Lasso strokes of the views: the outline a lasso tool draws, kept as a list
// of straight and cubic segments under an id until the selection or fill
// that uses it is done. The canvas engine reads a stroke's segments through
// its hook, under the render lock.
#pragma once

#include "foundation/base.h"
#include "document/lassoseg.h"

struct LassoStroke {
    LassoStroke* next;
    u32 id;
    LassoSegment* first;
    LassoSegment* last;
};

struct LassoList {
    LassoStroke* first;
    u32 last_id;
};

// The strokes of the views.
extern LassoList view_lassos;

// A new empty stroke; its id (never 0), or 0 when memory runs out.
u32 lasso_stroke_begin(LassoList* list);
// Appends a segment; 0, or -1 for an unknown id or exhausted memory.
int lasso_stroke_line(LassoList* list, u32 id, const Vec2* start, const Vec2* end);
int lasso_stroke_cubic(LassoList* list, u32 id, const Vec2* start, const Vec2* c1, const Vec2* c2, const Vec2* end);
// Frees the stroke and its segments; nothing for an unknown id.
void lasso_stroke_free(LassoList* list, u32 id);
void lasso_list_free(LassoList* list);
// The first segment of the stroke (segments linked), or null.
const LassoSegment* lasso_stroke_segments(LassoList* list, u32 id);
// Installs the canvas hook that reads view_lassos.
void lasso_view_install();
