// Vector state of linework and shape layers: creation and freeing.
#include "vector/vector_layer.h"

#include "foundation/memstream.h"

#include "document/layer.h"
#include "document/tilegrid.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "document/vecmodel.h"
#include "vector/copyshapes.h"
#include "vector/shape_layer.h"
#include "vector/vecplot.h"

namespace {

i32 half_up(i32 n) { return (n + 1) / 2; }

// A move of the layer carries its shapes along: at its start every path
// origin and symmetry centre is kept relative to the layer's offset, and
// wherever the offset goes (drag, nudge, undo and redo of either) they are
// placed at the same distance from it again, so that drawing the shapes
// anew puts the strokes where the layer's pixels went.
void move_begin(Layer* layer)
{
    auto* s = static_cast<VectorLayerState*>(layer->vector_state);
    if (!s) return;
    for (auto* sh = static_cast<Shape*>(s->shapes_first); sh; sh = sh->next)
        if (sh->props.symm_count) {
            sh->move_base_x = sh->props.symm_x - layer->offset_x;
            sh->move_base_y = sh->props.symm_y - layer->offset_y;
        }
    for (auto* p = static_cast<Path*>(s->paths_first); p; p = p->layer_next) {
        p->move_base_x = p->header.origin_x - layer->offset_x;
        p->move_base_y = p->header.origin_y - layer->offset_y;
    }
}

void move_apply(Layer* layer)
{
    auto* s = static_cast<VectorLayerState*>(layer->vector_state);
    if (!s) return;
    for (auto* sh = static_cast<Shape*>(s->shapes_first); sh; sh = sh->next)
        if (sh->props.symm_count) {
            sh->props.symm_x = layer->offset_x + sh->move_base_x;
            sh->props.symm_y = layer->offset_y + sh->move_base_y;
        }
    for (auto* p = static_cast<Path*>(s->paths_first); p; p = p->layer_next) {
        p->header.origin_x = layer->offset_x + p->move_base_x;
        p->header.origin_y = layer->offset_y + p->move_base_y;
        path_symmetry_copies(p);
    }
}

LayerVectorServices g_services = {
    fragment_grid_alloc,
    fragment_grid_free,
    segment_index_create,
    vector_layer_free,
    move_begin,
    move_apply,
    nullptr, // the linework renderer, handed in at install
    shape_layer_draw,
    vector_plot_end_now,
};

} // namespace

void* fragment_grid_alloc(i32 columns, i32 rows)
{
    if (columns < 0 || rows < 0) return nullptr;
    size_t n = (size_t)columns * (size_t)rows;
    // One slot per tile; an empty grid still gets a block so that null means failure.
    return mem_alloc_moderated_zero((n ? n : 1) * sizeof(void*));
}

void fragment_grid_free(Layer* layer, i32 columns, i32 rows)
{
    auto** grid = static_cast<TileFragment**>(layer->vector_tile_index);
    if (!grid) return;
    // Tile row r's blocks belong to the pool of worker r mod n.
    const i32 n = job_pool() ? (i32)job_worker_count() : 1;
    const i32 top = layer->levels[0] ? layer->levels[0]->top : 0;
    for (i32 r = 0; r < rows; r++)
        for (i32 c = 0; c < columns; c++)
            fragment_tree_free((u32)job_stripe_owner(n, r + top), &grid[(size_t)r * (size_t)columns + (size_t)c]);
    mem_free(grid);
    layer->vector_tile_index = nullptr;
}

int segment_index_create(Layer* layer)
{
    TileGrid* g = layer->levels[0];
    if (!g) return -1;
    auto* s = static_cast<VectorLayerState*>(layer->vector_state);
    if (!s) {
        s = static_cast<VectorLayerState*>(mem_alloc_moderated_zero(sizeof(VectorLayerState)));
        if (!s) return -1;
        layer->vector_state = s;
    }
    segment_index_destroy(layer);
    s->index_columns = half_up(g->width);
    s->index_rows = half_up(g->height);
    size_t n = (size_t)s->index_columns * (size_t)s->index_rows;
    s->segment_index = static_cast<void**>(mem_alloc_moderated_zero((n ? n : 1) * sizeof(void*)));
    return s->segment_index ? 0 : -1;
}

void segment_index_destroy(Layer* layer)
{
    auto* s = static_cast<VectorLayerState*>(layer->vector_state);
    if (!s || !s->segment_index) return;
    size_t n = (size_t)s->index_columns * (size_t)s->index_rows;
    for (size_t i = 0; i < n; i++) mem_free_opt(s->segment_index[i]);
    mem_free(s->segment_index);
    s->segment_index = nullptr;
}

void vector_layer_free_shapes(Layer* layer)
{
    auto* s = static_cast<VectorLayerState*>(layer->vector_state);
    if (!s) return;
    // Every path of the layer belongs to one of its shapes, which frees it.
    ListHead shapes = {s->shapes_first, s->shapes_last};
    shape_list_free(&shapes);
    s->shapes_first = s->shapes_last = nullptr;
    s->paths_first = s->paths_last = nullptr;
    s->shape_id_bound = 0;
}

void vector_layer_free(Layer* layer)
{
    if (!layer->vector_state) return;
    segment_index_destroy(layer);
    vector_layer_free_shapes(layer);
    memstream_destroy(&static_cast<VectorLayerState*>(layer->vector_state)->turn_saved);
    mem_free(layer->vector_state);
    layer->vector_state = nullptr;
}

void vector_layer_services_install(LayerVectorDrawHook linework_draw)
{
    g_services.linework_draw = linework_draw;
    layer_vector_services = &g_services;
}

void vector_layer_largest_ids(const VectorLayerState* s, u32* shape_id, u32* path_id)
{
    *shape_id = *path_id = 0;
    for (auto* sh = static_cast<const Shape*>(s->shapes_first); sh; sh = sh->next)
        if (sh->id > *shape_id) *shape_id = sh->id;
    for (auto* p = static_cast<const Path*>(s->paths_first); p; p = p->layer_next)
        if (p->id > *path_id) *path_id = p->id;
}

u32 vector_layer_new_shape_id(Layer* layer)
{
    u32 shape_id, path_id;
    vector_layer_largest_ids(static_cast<VectorLayerState*>(layer->vector_state), &shape_id, &path_id);
    return vector_id_take(&shape_id, 1, VECTOR_ID_SHAPE);
}

u32 vector_layer_new_path_id(Layer* layer)
{
    u32 shape_id, path_id;
    vector_layer_largest_ids(static_cast<VectorLayerState*>(layer->vector_state), &shape_id, &path_id);
    return vector_id_take(&path_id, 1, VECTOR_ID_PATH);
}

void vector_layer_shape_added(VectorLayerState* st, const Shape* s)
{
    if (st->shapes_first == s && st->shapes_last == s) st->shape_id_bound = s->id;
    else if (st->shape_id_bound && s->id > st->shape_id_bound) st->shape_id_bound = s->id;
}

void vector_layer_append_shape(Layer* layer, Shape* s)
{
    VectorLayerState* st = static_cast<VectorLayerState*>(layer->vector_state);
    Shape* last = static_cast<Shape*>(st->shapes_last);
    s->prev = last;
    s->next = nullptr;
    s->z_order = last ? last->z_order + 1 : 1;
    if (last) last->next = s;
    else st->shapes_first = s;
    st->shapes_last = s;
    vector_layer_shape_added(st, s);
    for (Path* p = static_cast<Path*>(s->paths.first); p; p = p->shape_next) {
        Path* lp = static_cast<Path*>(st->paths_last);
        p->layer_prev = lp;
        p->layer_next = nullptr;
        if (lp) lp->layer_next = p;
        else st->paths_first = p;
        st->paths_last = p;
    }
}
