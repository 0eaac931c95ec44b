// The lasso outline of a view is overlay list 7 of its displayed set: line
// items and cubic pieces (a polyline item of three segments: start, two
// control points, end). The canvas engine reads the outline of the active
// view through its hook, under the render lock.
#pragma once

#include "foundation/base.h"
#include "document/lassoseg.h"

struct ListHead;

#define LASSO_OVERLAY_LIST 7

// Hands the outline held in the overlay list to the callback one segment at
// a time, in list order; polylines of other segment counts give one line per
// segment, other kinds are skipped.
void lasso_list_segments(const ListHead* list, void (*segment)(void* user, const LassoSegment* s), void* user);
// Installs the canvas hook that reads the active view's list.
void lasso_view_install();
