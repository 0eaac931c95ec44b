// The copy buffer: items, content bounds and pasting the items as layers.
#include "fileio/copybuf.h"

#include "document/canvasupdate.h"
#include "document/layer.h"
#include "document/layertag.h"
#include "document/locks.h"
#include "document/tilegrid.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "history/layerlife.h"
#include "history/transfer.h"
#include "document/vecmodel.h"

// Keeps the copied layers of a canvas as a list of items, each with a pixel grid or vector shapes
// and perhaps a mask, and turns them back into layers. A copy creates the buffer, appends and
// fills items, then finishes it, which sets the bounds that pasting uses as its origin or drops an
// empty buffer. Shapes are copied and freed through the function table here, whose entries are
// tested before use. The canvas's copy_buffer owns the buffer.
CopyBufferVectorServices copybuf_vector_services;

namespace {

void grow(Rect* r, const Rect& b)
{
    if (b.left < r->left) r->left = b.left;
    if (b.top < r->top) r->top = b.top;
    if (b.right > r->right) r->right = b.right;
    if (b.bottom > r->bottom) r->bottom = b.bottom;
}

void grow_by_grid(Rect* r, const TileGrid* grid)
{
    Rect b;
    // A missing grid, or one for which no bounds are found, leaves the rectangle as it is.
    if (grid && tilegrid_exact_bounds(grid, &b)) grow(r, b);
}

void grow_by_shapes(Rect* r, const ListHead& shapes)
{
    // A shape that has drawn nothing has empty bounds, which cover no pixel.
    for (const Shape* s = static_cast<const Shape*>(shapes.first); s; s = s->next)
        if (s->bounds.left < s->bounds.right && s->bounds.top < s->bounds.bottom) grow(r, s->bounds);
}

// A new layer appended at the end of the canvas's list, over the canvas.
Layer* append_layer(Canvas* canvas, u32 type, u64 option)
{
    LayerCreateParams p = {};
    p.type = type;
    p.option = option;
    // A pasted layer is named as a new layer is; a layer mask has no name.
    Layer* l = layer_create(canvas, &p, type == LAYER_TYPE_LMSK ? 0 : LAYER_CREATE_DEFAULT_NAME);
    // A mask stays out of the layer list; the paste code attaches it to its layer instead.
    if (l && type != LAYER_TYPE_LMSK) canvas_layer_insert(canvas, nullptr, l);
    return l;
}

void paste_grid(Canvas* canvas, Layer* layer, const TileGrid* grid, const Rect& bounds)
{
    // Pixels, masks and shapes are all given the same corner of the bounds, which keeps them
    // aligned with each other.
    pixop_paste_grid(canvas, layer, nullptr, 0, 0, canvas->width, canvas->height, grid, bounds.left, bounds.top);
}

void free_canvas_buffer(Canvas* canvas) { copybuf_free(&canvas->copy_buffer); }

} // namespace

CopyBuffer* copybuf_create(Canvas* canvas, const Rect* selection)
{
    // A canvas holds one copy buffer, so the one before is released first.
    copybuf_free(&canvas->copy_buffer);
    auto* b = static_cast<CopyBuffer*>(mem_alloc_moderated_zero(sizeof(CopyBuffer)));
    // The next line writes through b, so this call must not return.
    if (!b) err_abort();
    b->selection = *selection;
    canvas->copy_buffer = b;
    return b;
}

void copybuf_item_append(CopyBuffer* buffer, CopyBufferItem* item) { dlist_append(&buffer->items, item); }

void copybuf_item_unlink(CopyBuffer* buffer, CopyBufferItem* item)
{
    dlist_remove(&buffer->items, item);
    item->next = item->prev = nullptr;
}

CopyBufferItem* copybuf_item_create(CopyBuffer* buffer, Layer* layer)
{
    auto* item = static_cast<CopyBufferItem*>(mem_alloc_moderated_zero(sizeof(CopyBufferItem)));
    if (!item) return nullptr;
    // Only these two layer types keep their own kind; every other layer is stored as raster.
    item->kind = layer->type == LAYER_TYPE_LIWK || layer->type == LAYER_TYPE_SHAP ? layer->type : COPYBUF_KIND_RASTER;
    item->depth = layer->depth;
    // Linked before it has any content, so copybuf_free also releases an item whose filling
    // failed.
    copybuf_item_append(buffer, item);
    return item;
}

// Does not touch the list: an item still linked must go through copybuf_item_unlink first.
void copybuf_item_free(CopyBufferItem* item)
{
    if (!item) return;
    tilegrid_destroy(item->pixels);
    tilegrid_destroy(item->mask);
    if (item->shapes.first && copybuf_vector_services.shape_list_free)
        copybuf_vector_services.shape_list_free(&item->shapes);
    mem_free(item);
}

int copybuf_item_make_pixels(CopyBuffer* buffer, CopyBufferItem* item, Layer* layer)
{
    // A second call replaces the grid. When creation fails, pixels is left null and the item stays
    // in the buffer.
    tilegrid_destroy(item->pixels);
    item->pixels = tilegrid_create(LAYER_TYPE_INTERNAL, layer->depth, &buffer->selection, 0, 0);
    return item->pixels ? 0 : -1;
}

int copybuf_item_make_mask(CopyBuffer* buffer, CopyBufferItem* item, Layer* mask)
{
    tilegrid_destroy(item->mask);
    item->mask = tilegrid_create(LAYER_TYPE_LMSK, 0, &buffer->selection, 0, 0);
    if (!item->mask) return -1;
    // Kept so that pasting can create the new mask with the same option.
    item->mask_option = (u8)mask->attrs[LAYER_ATTR_IVLM];
    return 0;
}

bool copybuf_finish(Canvas* canvas, bool whole_selection)
{
    CopyBuffer* b = canvas->copy_buffer;
    if (!b) return false;
    // Starts inside out, with the largest left and top and the smallest right and bottom. The
    // first bounds added replace it entirely, and if none are added the emptiness test below
    // catches it.
    Rect r = {0x7FFFFFFF, 0x7FFFFFFF, (i32)0x80000000, (i32)0x80000000};
    if (whole_selection) {
        r = b->selection;
    } else {
        for (const CopyBufferItem* it = copybuf_first(b); it; it = it->next) {
            if (it->kind == COPYBUF_KIND_RASTER)
                grow_by_grid(&r, it->pixels);
            else
                grow_by_shapes(&r, it->shapes);
            // Masks count for raster and vector items alike: pixels from x 10 to 50 with a mask
            // from 0 to 30 give 0 to 50.
            grow_by_grid(&r, it->mask);
        }
    }
    if (r.left >= r.right || r.top >= r.bottom) {
        // This also sets the canvas's pointer to null, so b must not be used from here on.
        copybuf_free(&canvas->copy_buffer);
        if (layer_notice_post) layer_notice_post(canvas, LAYEROP_NOTICE_NO_FLOAT_PIXELS);
        return false;
    }
    b->bounds = r;
    b->format = canvas->format;
    // The format is the canvas's except for the size: a left of 20 and a right of 120 give a width
    // of 100.
    b->format.width = r.right - r.left;
    b->format.height = r.bottom - r.top;
    b->background_color = canvas->background_color;
    return true;
}

void copybuf_free(CopyBuffer** var)
{
    CopyBuffer* b = *var;
    if (!b) return;
    *var = nullptr;
    while (CopyBufferItem* it = copybuf_first(b)) {
        // Unlinking moves the head of the list on, which is what ends the loop.
        copybuf_item_unlink(b, it);
        copybuf_item_free(it);
    }
    mem_free(b);
}

// Layers are appended in item order, so their order is kept. On -1 the layers added so far remain
// in the canvas.
int copybuf_paste_layers(Canvas* canvas, CopyBuffer* buffer)
{
    const Rect& at = buffer->bounds;
    for (CopyBufferItem* it = copybuf_first(buffer); it; it = it->next) {
        Layer* l = append_layer(canvas, it->kind, 0);
        if (!l) return -1;
        if (it->kind == COPYBUF_KIND_RASTER) {
            // An item without pixels still yields a layer, just an empty one.
            if (it->pixels) paste_grid(canvas, l, it->pixels, at);
        } else if (copybuf_vector_services.copy_shapes) {
            copybuf_vector_services.copy_shapes(canvas, l, &it->shapes, false, at.left, at.top);
            // Runs after the shapes are in the layer, since it redraws from them.
            if (canvas_hooks.vector_rerender) canvas_hooks.vector_rerender(canvas, l);
        }
        if (!it->mask) continue;
        Layer* m = append_layer(canvas, LAYER_TYPE_LMSK, it->mask_option);
        if (!m) return -1;
        m->attrs[LAYER_ATTR_USLM] = 1;
        m->attrs[LAYER_ATTR_MVLM] = 1;
        canvas_attach_layer_mask(canvas, l, m);
        paste_grid(canvas, m, it->mask, at);
    }
    return 0;
}

// Lets canvas code free the buffer through its hook without calling this module directly.
void copybuf_install() { canvas_hooks.free_copy_buffer = free_canvas_buffer; }
