// Copies of shapes between a layer and a free-standing shape list (the copy
// buffer's items), and freeing such a list.
#pragma once

struct Path;
struct Shape;

#include "foundation/base.h"
#include "foundation/list.h"

struct Canvas;
struct Layer;

// Adds a copy of every shape of the list on top of the layer's shapes, with
// its paths, without history: path origins, symmetry centres and the shapes'
// last drawn bounds move by minus (dx, dy). With renew_ids the copies get
// new shape and path ids of the layer, else the sources' ids. Running out of
// memory aborts (err_abort); so does running out of ids, before anything
// is added.
void vector_copy_shapes(Canvas* canvas, Layer* layer, ListHead* list, bool renew_ids, i32 dx, i32 dy);
// A copy of the path (its points, pressure points, outline and bevels, not
// its symmetry copies) under the source's id, in no shape or layer; running
// out of memory aborts.
Path* path_clone(const Path* src);
// Unlinks and frees every shape (Shape through next / prev) of the list.
void shape_list_free(ListHead* list);
// Appends to a free-standing list a copy of the shape (its block and last
// drawn bounds, id 0) with a clone of every path under the path's own id;
// running out of memory aborts.
void shape_list_add_copy(ListHead* list, const Shape* shape);

// Copy and Cut of a vector layer without a pixel selection (session thread,
// inside the command's history session). The shapes that hold a selected
// control point or curve go whole, with all their paths, into the canvas's
// copy buffer, which replaces the old one over the bounds of all the
// layer's shapes; false (no buffer made) when nothing is selected. The
// caller finishes the buffer.
bool vector_copy_selection(Canvas* canvas, Layer* layer);
// The above on the current layer; false unless it is a linework or shape
// layer with something selected.
bool vector_copy_to_buffer(Canvas* canvas);
// As vector_copy_to_buffer, then the copied shapes leave the layer with
// history; false when the layer's locks refuse (their notice went up) or
// nothing is selected.
bool vector_cut_selected(Canvas* canvas);
// Lends both to the copy buffer (fileio/copybuf.h).
void vector_copybuf_services_install();
