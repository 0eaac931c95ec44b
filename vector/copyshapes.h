// Copies of shapes between a layer and a free-standing shape list (the copy
// buffer's items), and freeing such a list.
#pragma once

struct Path;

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
// Lends both to the copy buffer (fileio/copybuf.h).
void vector_copybuf_services_install();
