// The copy buffer: what a cut or copy took out of a canvas (pixels, layer
// masks and vector shapes of the copied layers, clipped to the selection)
// with the source canvas's format. Pasting and "Create Canvas from
// Clipboard" take layers straight from it; other programs only see an image
// rendered from it on request (fileio/clipboard.h). Built, finished and
// freed on the session thread.
#pragma once

#include "document/canvas.h"
#include "foundation/base.h"
#include "foundation/list.h"
#include "raster/rect.h"

struct TileGrid;

// Layer kinds of the items.
#define COPYBUF_KIND_RASTER 4u
#define COPYBUF_KIND_LINEWORK 6u
#define COPYBUF_KIND_SHAPE 7u

struct CopyBufferItem {
    CopyBufferItem* next;
    CopyBufferItem* prev;
    ListHead shapes;  // copies of vector shapes (Shape through next / prev)
    TileGrid* pixels; // copied pixels of a raster layer, or null
    TileGrid* mask;   // copied pixels of the layer mask (one channel), or null
    u32 kind;         // COPYBUF_KIND_*
    u32 depth;        // pixel depth of the source layer: 0 four channels, 1 two, 2 one
    u8 mask_option;   // the source mask's option byte, given to the pasted mask
};

struct CopyBuffer {
    Rect selection;
    Rect bounds; // of the content, set by copybuf_finish
    ListHead items; // CopyBufferItem, first to last in copy order
    // The source canvas's format with the content's width and height.
    CanvasFormat format;
    u32 background_color;
};

inline CopyBufferItem* copybuf_first(const CopyBuffer* b) { return static_cast<CopyBufferItem*>(b->items.first); }
inline CopyBufferItem* copybuf_last(const CopyBuffer* b) { return static_cast<CopyBufferItem*>(b->items.last); }

// What the vector layers lend the copy buffer (they sit above the file
// layer); installed by them at start. Null slots leave shapes untouched.
struct CopyBufferVectorServices {
    // Copies the list's shapes onto the layer, every position minus (dx, dy).
    void (*copy_shapes)(Canvas* canvas, Layer* layer, ListHead* list, bool renew_ids, i32 dx, i32 dy);
    // Frees every shape of a free-standing list.
    void (*shape_list_free)(ListHead* list);
};
extern CopyBufferVectorServices copybuf_vector_services;

// Frees the canvas's old buffer and attaches a new zeroed one over the
// selection rectangle. Running out of memory aborts (err_abort).
CopyBuffer* copybuf_create(Canvas* canvas, const Rect* selection);
// A zeroed item of the layer's kind (raster for any type but linework and
// shape) and depth at the end of the list; null when memory runs out.
CopyBufferItem* copybuf_item_create(CopyBuffer* buffer, Layer* layer);
void copybuf_item_append(CopyBuffer* buffer, CopyBufferItem* item);
void copybuf_item_unlink(CopyBuffer* buffer, CopyBufferItem* item);
// Destroys both grids and frees the shape list and the item.
void copybuf_item_free(CopyBufferItem* item);
// An empty pixel grid of the item's depth over the selection; 0 or -1.
int copybuf_item_make_pixels(CopyBuffer* buffer, CopyBufferItem* item, Layer* layer);
// An empty one-channel grid over the selection, keeping the mask's option
// byte; 0 or -1.
int copybuf_item_make_mask(CopyBuffer* buffer, CopyBufferItem* item, Layer* mask);
// Computes the content bounds (the selection itself when whole_selection)
// and the format. Nothing inside: the buffer is freed, the notice "There is
// no image to cut in the selection." goes up and the result is false.
bool copybuf_finish(Canvas* canvas, bool whole_selection);
// Frees every item and the buffer, and clears the variable; null is ignored.
void copybuf_free(CopyBuffer** var);
// Appends one layer per item to the canvas, content moved so that the
// bounds' top-left corner lands at (0, 0); 0, or -1 when a layer or mask
// cannot be made (the caller destroys the half-built canvas).
int copybuf_paste_layers(Canvas* canvas, CopyBuffer* buffer);
// Lets a destroyed canvas free the buffer it still holds.
void copybuf_install();
