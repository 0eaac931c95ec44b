// The vector state of linework and shape layers as the document engine sees
// it: the per-tile fragment grid sized to the layer's level-0 grid, the
// segment index (half the columns and half the rows of that grid), and the
// lists of shapes and paths. The shape model itself fills these lists.
#pragma once

#include "document/layer.h"
#include "foundation/base.h"

struct Layer;
struct Shape;

struct VectorLayerState {
    i32 index_columns;
    i32 index_rows;
    void** segment_index;  // index_columns x index_rows entry lists
    void* shapes_first;
    void* shapes_last;
    void* paths_first;
    void* paths_last;
    u32 plot_path_id; // the path being plotted, 0 when none
    // No shape of the layer has a larger id; 0 when not known. Whatever adds
    // a shape raises it (vector_layer_shape_added); taking one away leaves
    // it a bound. The record reader finds ids above it new without a walk.
    u32 shape_id_bound;
    // The shapes as they were before the turn under way (their object
    // records), put back when an interrupted turn is rolled back; owned.
    struct SectorMemoryStream* turn_saved;
};

// Per-tile fragment lists of a grid of columns x rows tiles, or null.
void* fragment_grid_alloc(i32 columns, i32 rows);
// Frees the layer's fragment grid (the entries of every tile, then the grid).
void fragment_grid_free(Layer* layer, i32 columns, i32 rows);
// Prepares the layer's vector state for its level-0 grid; 0 or -1.
int segment_index_create(Layer* layer);
void segment_index_destroy(Layer* layer);
void vector_layer_free_shapes(Layer* layer);
// The largest shape and path ids of a layer's vector state (0 when none).
void vector_layer_largest_ids(const VectorLayerState* state, u32* shape_id, u32* path_id);
// A new shape or path id of the layer, one above its largest; 0 when that
// would pass VECTOR_ID_LIMIT (reported; the caller makes nothing).
u32 vector_layer_new_shape_id(Layer* layer);
u32 vector_layer_new_path_id(Layer* layer);
// Keeps the state's shape id bound true for a shape just put into its list
// (anywhere in it; the first shape of an empty list makes it known).
void vector_layer_shape_added(VectorLayerState* state, const Shape* shape);
// Puts the shape on top of the layer's shapes (the next z-order) and its
// paths after the layer's paths.
void vector_layer_append_shape(Layer* layer, Shape* shape);
// Everything the vector state of a layer owns, and the state itself.
void vector_layer_free(Layer* layer);

// Makes these the services through which the document engine creates and
// frees the type data of linework and shape layers. The linework renderer
// turns shapes back into brush strokes and belongs to the brush engine, a
// layer above this one, so its caller hands it in (vector_render_hook of
// brush/lwrender.h; null leaves linework unrendered).
void vector_layer_services_install(LayerVectorDrawHook linework_draw);
