// Edges sweep: every path of a unit row at once, so that overlapping paths
// compose exactly instead of each being anti-aliased on its own and blended
// over the previous ones (which leaves seams along shared boundaries). The
// pixels are cut into bands as in the mask sweep; each band keeps, per path,
// a node with its winding state, and every stretch between two crossings
// takes one colour:
//   value = sum over bands and stretches of colour * width * band height
// Colour resolution: the covering path with the highest path id gives the
// colour (the paint value, four premultiplied bytes). Layer resolution: per
// object a node counts its fill and stroke windings, a state table turns
// them into slots, and the first non-empty slot in priority order gives the
// layer's fill or stroke colour (four 16-bit channels).
#include <cmath>
#include <cstring>

#include "foundation/dapool.h"
#include "raster/vector_style.h"
#include "raster/vraster_sweep.h"
#include "raster/vtree.h"

namespace {

const i32 ROW_END = 0x10000;

inline void add_colour32(float sums[4], u32 colour, float k)
{
    for (int ch = 0; ch < 4; ch++) sums[ch] += (float)((colour >> (8 * ch)) & 0xFF) * k;
}

inline void add_colour64(float sums[4], u64 colour, float k)
{
    for (int ch = 0; ch < 4; ch++) sums[ch] += (float)((colour >> (16 * ch)) & 0xFFFF) * k;
}

u32 round32(const float sums[4])
{
    u32 v = 0;
    for (int ch = 0; ch < 4; ch++) {
        const long k = std::lrint(std::floor(sums[ch] + 0.5f));
        v |= (u32)(k < 0 ? 0 : (k > 255 ? 255 : k)) << (8 * ch);
    }
    return v;
}

u64 round64(const float sums[4])
{
    u64 v = 0;
    for (int ch = 0; ch < 4; ch++) {
        const long k = std::lrint(std::floor(sums[ch] + 0.5f));
        v |= (u64)(k < 0 ? 0 : (k > 65535 ? 65535 : k)) << (16 * ch);
    }
    return v;
}

inline float stretch(i32 from, i32 to)
{
    from = from < 0 ? 0 : (from > ROW_END ? ROW_END : from);
    to = to < 0 ? 0 : (to > ROW_END ? ROW_END : to);
    return (float)(to - from) / 65536.0f;
}

PathNode* find_or_insert(CoverageContext* c, BandNode* band, u32 key, u32 colour)
{
    PathNode* n = pathnode_tree_find(band, key);
    if (n) return n;
    n = (PathNode*)vraster_take_block(c->piece_pool);
    memset(n, 0, sizeof(*n));
    n->key = key;
    n->colour = colour;
    pathnode_tree_insert(band, n);
    return n;
}

void remove_node(CoverageContext* c, BandNode* band, PathNode* n)
{
    pathnode_tree_remove(band, n->key);
    dapool_free(c->piece_pool, n);
}

bool same_state(const BandNode* a, const BandNode* b)
{
    if (memcmp(a->counters, b->counters, sizeof(a->counters)) != 0) return false;
    const PathNode* p = a->first_path;
    const PathNode* q = b->first_path;
    for (; p && q; p = p->next, q = q->next)
        if (p->key != q->key || memcmp(p->counters, q->counters, sizeof(p->counters)) != 0) return false;
    return !p && !q;
}

// Neighbouring bands with equal path states become one; crossings go.
void merge_bands(CoverageContext* c, RowRecord* row)
{
    for (BandNode* band = row->first_band; band; band = band->next) {
        vraster_band_clear_crossings(c, band);
        while (band->next && same_state(band, band->next)) {
            BandNode* lower = band->next;
            band_tree_remove(row, lower->top);
            fragment_list_unlink(&row->first_band, &row->last_band, lower);
            band_node_free(c, lower);
        }
    }
}

inline u32 top_colour(const BandNode* band) { return band->last_path ? band->last_path->colour : 0; }

void colour_crossing(CoverageContext* c, BandNode* band, const CrossingNode* x)
{
    const RasterEdge* e = x->edge;
    PathNode* n = find_or_insert(c, band, (u32)e->path_id, (u32)e->paint);
    n->counters[0] = (n->counters[0] + x->direction) & (i32)(i8)e->winding;
    if (n->counters[0] == 0) remove_node(c, band, n);
}

// Steps 2 to 5 of a crossing in the layer resolution: the node's counters,
// then its slot contribution taken back and given again under the new class.
void layer_crossing(CoverageContext* c, BandNode* band, const CrossingNode* x, const LayerSlotState* state_row)
{
    const RasterEdge* e = x->edge;
    PathNode* n = find_or_insert(c, band, (u32)e->paint >> 2, 0);
    const int comp = e->paint & 3;
    n->counters[comp] = (n->counters[comp] + x->direction) & (i32)(i8)e->winding;
    i32* S = band->counters;
    if (n->slot != 0) S[n->slot - 1] = (S[n->slot - 1] - n->slot_delta) & (i32)(i8)n->slot_mask;
    const i32* C = n->counters;
    const int i = (C[0] != 0) + 2 * (C[1] != 0 || C[2] != 0 || C[3] != 0);
    const LayerSlotState st = state_row[i];
    if (st.kind == 1) {
        n->slot = 1;
        n->slot_delta = (i8)(C[0] > 0 ? 1 : -1);
    } else if (st.kind == 2) {
        n->slot = (u8)(2 + (C[3] != 0 ? 2 : (C[2] != 0 ? 1 : 0)));
        n->slot_delta = 1;
    } else {
        n->slot = 0;
        n->slot_delta = 0;
    }
    n->slot_mask = (u8)st.mask;
    if (n->slot != 0) S[n->slot - 1] = (S[n->slot - 1] + n->slot_delta) & st.mask;
    if (C[0] == 0 && C[1] == 0 && C[2] == 0 && C[3] == 0) remove_node(c, band, n);
}

} // namespace

BucketEntry* vraster_sweep_edges(const VectorRasteriser* r, CoverageContext* c, i32 y, i32 x0, i32 x1,
                                 BucketEntry* first)
{
    if (y < r->grid_top || y >= r->grid_bottom) return nullptr;
    if (!vraster_begin_run(r, c, x0, x1, true)) return nullptr;
    if (!first) return nullptr;
    if (vraster_entry_is_rect(first)) return first->next;
    return vraster_collect_pieces(r, c, y, x0, first, true, false);
}

// ---- colour resolution ----

u32 vraster_pixel_colour(CoverageContext* c, RowRecord* row, PieceList* list, u32* carry)
{
    vraster_pixel_bands(c, row, list);
    float sums[4] = {0, 0, 0, 0}, carried[4] = {0, 0, 0, 0};
    for (BandNode* band = row->first_band; band; band = band->next) {
        const i32 b = (i32)band->top, f = band->next ? (i32)band->next->top : ROW_END;
        const float weight = (float)(f - b) / 65536.0f;
        i32 p = 0;
        for (const CrossingNode* x = band->first_crossing; x; x = x->next) {
            add_colour32(sums, top_colour(band), stretch(p, x->x) * weight);
            colour_crossing(c, band, x);
            p = x->x;
        }
        const u32 last = top_colour(band);
        add_colour32(sums, last, stretch(p, ROW_END) * weight);
        add_colour32(carried, last, weight);
    }
    merge_bands(c, row);
    *carry = round32(carried);
    return round32(sums);
}

int vraster_cell_colour32(const VectorRasteriser* r, CoverageContext* c, i32 u, u32* out, i32 stride, u32* uniform)
{
    (void)r;
    vraster_require_rows(c);
    u32 value = 0;
    const int result = vraster_cell_walk<u32>(c, u, out, stride, &value, [&](RowRecord* row, PieceList* list, u64* k) {
        u32 carry = 0;
        const u32 v = vraster_pixel_colour(c, row, list, &carry);
        *k = carry;
        return v;
    });
    if (uniform) *uniform = value;
    return result;
}

// ---- layer resolution ----

void vraster_layer_priority(const VectorLayerStyle* style, LayerPriority* out)
{
    u64 fill = 0, stroke = 0;
    for (int ch = 0; ch < 4; ch++) {
        fill |= (u64)style->fill_colour[ch] << (16 * ch);
        stroke |= (u64)style->stroke_colour[ch] << (16 * ch);
    }
    static const u8 fill_first[4] = {1, 4, 3, 2}, stroke_first[4] = {4, 3, 2, 1};
    const bool f = style->fill_over_stroke != 0;
    for (int k = 0; k < 4; k++) {
        out->slots[k] = f ? fill_first[k] : stroke_first[k];
        // Fill first: (fill, stroke, fill, stroke); else (stroke, fill, stroke, fill).
        out->colours[k] = ((k & 1) == 0) == f ? fill : stroke;
    }
}

void vraster_layer_state_row(const VectorRasteriser* r, const VectorLayerStyle* style, LayerSlotState out[4])
{
    // (slot kind, mask) per class: none, fill only, stroke only, both.
    static const LayerSlotState table[3][4] = {
        {{0, 0}, {1, 1}, {2, -1}, {2, -1}},
        {{0, 0}, {1, 1}, {0, -1}, {2, -1}},
        {{0, 0}, {1, 1}, {2, -1}, {1, 1}},
    };
    const i32 mode = style->stroke_mode < 0 ? 0 : (style->stroke_mode > 2 ? 2 : style->stroke_mode);
    for (int i = 0; i < 4; i++) {
        out[i] = table[mode][i];
        if (out[i].kind == 1) out[i].mask = (i32)(i8)r->fill_winding;
    }
}

void vraster_accumulate_slot_colour(float sums[4], const BandNode* band, const u64* colour_table, const u8* slots,
                                    float width, float weight)
{
    for (int k = 0; k < 4; k++) {
        if (band->counters[slots[k] - 1] != 0) {
            add_colour64(sums, colour_table[k], width * weight);
            return;
        }
    }
}

u64 vraster_pixel_layer(CoverageContext* c, RowRecord* row, PieceList* list, const u64* colour_table,
                        const LayerSlotState* state_row, const u8* slots, u64* carry)
{
    vraster_pixel_bands(c, row, list);
    float sums[4] = {0, 0, 0, 0}, carried[4] = {0, 0, 0, 0};
    for (BandNode* band = row->first_band; band; band = band->next) {
        const i32 b = (i32)band->top, f = band->next ? (i32)band->next->top : ROW_END;
        const float weight = (float)(f - b) / 65536.0f;
        i32 p = 0;
        for (const CrossingNode* x = band->first_crossing; x; x = x->next) {
            vraster_accumulate_slot_colour(sums, band, colour_table, slots, stretch(p, x->x), weight);
            layer_crossing(c, band, x, state_row);
            p = x->x;
        }
        vraster_accumulate_slot_colour(sums, band, colour_table, slots, stretch(p, ROW_END), weight);
        vraster_accumulate_slot_colour(carried, band, colour_table, slots, 1.0f, weight);
    }
    merge_bands(c, row);
    *carry = round64(carried);
    return round64(sums);
}

namespace {

template <class T>
int cell_layer(const VectorRasteriser* r, CoverageContext* c, i32 u, const VectorLayerStyle* style, T* out,
               i32 stride, T* uniform)
{
    vraster_require_rows(c);
    LayerPriority pri;
    LayerSlotState state[4];
    vraster_layer_priority(style, &pri);
    vraster_layer_state_row(r, style, state);
    // The 32-bit output (and its carries) keeps channels 0 and 1.
    T value = 0;
    const int result = vraster_cell_walk<T>(c, u, out, stride, &value, [&](RowRecord* row, PieceList* list, u64* k) {
        return vraster_pixel_layer(c, row, list, pri.colours, state, pri.slots, k);
    });
    if (uniform) *uniform = (T)value;
    return result;
}

} // namespace

int vraster_cell_layer64(const VectorRasteriser* r, CoverageContext* c, i32 u, const VectorLayerStyle* style,
                         u64* out, i32 stride, u64* uniform)
{
    return cell_layer<u64>(r, c, u, style, out, stride, uniform);
}

int vraster_cell_layer32(const VectorRasteriser* r, CoverageContext* c, i32 u, const VectorLayerStyle* style,
                         u32* out, i32 stride, u32* uniform)
{
    return cell_layer<u32>(r, c, u, style, out, stride, uniform);
}
