// The overlay update of a redraw: the lists staged in set B are rasterised
// and then replace their lists in the displayed set A in one step.
#include "view/overlay.h"

#include "raster/vraster.h"
#include "view/viewrender.h"

namespace {

// Grows out to cover r as well, ignoring an empty r. An empty out is overwritten rather than
// united, so its zero corners never count as covered area.
void widen(Rect* out, const Rect& r)
{
    if (rect_is_empty(&r)) return;
    if (rect_is_empty(out)) *out = r;
    else rect_union(out, out, &r);
}

void pending_drop(OverlaySet* s)
{
    for (i32 k = 0; k < s->pending_count; k++) vraster_destroy(&s->pending[k].rasteriser);
    s->pending_count = 0;
}

} // namespace

int view_rasterize_changes(OverlaySet* staged, const Rect* visible_tiles, const ViewTransform* t)
{
    if (!staged || !visible_tiles || !t) return -1;
    // Results of an earlier pass go first, even when the visible area is empty, so nothing stale
    // stays pending.
    pending_drop(staged);
    if (rect_is_empty(visible_tiles)) return 0;
    // Tiles are 16 pixels wide, so tile columns 2 to 5 clip to pixels 32 to 80.
    const Rect clip = {visible_tiles->left * 16, visible_tiles->top * 16, visible_tiles->right * 16,
                       visible_tiles->bottom * 16};
    for (i32 n = 0; n < OVERLAY_LISTS; n++) {
        if (!(staged->list_bits & (1u << n))) continue;
        VectorRasteriser* r = vraster_create(&clip, 4, false);
        if (!r) return -1;
        // The slot is claimed only once the rasteriser exists, so a failed creation adds no entry.
        OverlayPending& e = staged->pending[staged->pending_count++];
        e = OverlayPending{*visible_tiles, r, n};
        overlay_rasterize_list(r, &staged->lists[n], t);
    }
    return 0;
}

void overlay_set_take_changes(OverlaySet* a, OverlaySet* b, u32 lists)
{
    // With a holding lists 1 and 2, b holding list 0 and lists naming 0 and 1, lists 0 and 1 are
    // affected. List 1 takes b's entry and loses its bit, list 2 stays, and a ends with 0 and 2.
    const u32 affected = (b->list_bits | (a->list_bits & lists)) & 0x7FFFu;
    for (i32 n = 0; n < OVERLAY_LISTS; n++) {
        if (!(affected & (1u << n))) continue;
        overlay_clear(a, n);
        a->lists[n] = b->lists[n];
        a->extent[n] = b->extent[n];
        // The nodes now belong to a alone, so b must let go of them.
        b->lists[n] = ListHead{nullptr, nullptr};
        b->extent[n] = OverlayExtent{};
    }
    a->list_bits = b->list_bits | (a->list_bits & ~lists);
    b->list_bits = 0;
}

void view_render_overlay_changes(ViewRender* r, u32 lists, Rect* out)
{
    *out = Rect{0, 0, 0, 0};
    OverlaySet* a = r->overlays;
    OverlaySet* b = r->overlays_staged;
    if (!a || !b) return;
    // What set B draws now.
    for (i32 k = 0; k < b->pending_count; k++) {
        const OverlayPending& e = b->pending[k];
        Rect drawn = {0, 0, 0, 0};
        if (e.rasteriser) vraster_get_drawn_bounds(e.rasteriser, &drawn);
        OverlayExtent& x = b->extent[e.list];
        // The flag outlives the extent, which is rebuilt from the drawn bounds.
        const u8 dependent = x.view_dependent;
        x = rect_is_empty(&drawn) ? OverlayExtent{0, 0, 0, 0, 0, dependent}
                                  : OverlayExtent{drawn.left, drawn.top, drawn.right, drawn.bottom, 1, dependent};
        widen(out, drawn);
    }
    // What set A drew before, for every list the update replaces.
    const u32 affected = (b->list_bits | (a->list_bits & lists)) & 0x7FFFu;
    const Rect whole = {r->visible_tiles.left * 16, r->visible_tiles.top * 16, r->visible_tiles.right * 16,
                        r->visible_tiles.bottom * 16};
    for (i32 n = 0; n < OVERLAY_LISTS; n++) {
        if (!(affected & (1u << n)) || !(a->list_bits & (1u << n))) continue;
        const OverlayExtent& x = a->extent[n];
        if (!x.unbounded && !a->relayout) continue;
        // After a relayout the stored extents are not used, and the whole visible area counts as
        // old.
        Rect old = a->relayout ? whole : Rect{x.left, x.top, x.right, x.bottom};
        rect_intersect(&old, &old, &whole);
        widen(out, old);
        // A list set B no longer uses loses its planes over the old area.
        if (!(b->list_bits & (1u << n)) && !rect_is_empty(&old)) {
            // Rounds outwards to whole tiles: pixels 5 to 33 become tiles 0 to 3.
            const Rect tiles = {old.left >> 4, old.top >> 4, (old.right + 15) >> 4, (old.bottom + 15) >> 4};
            view_overlay_pending_add(b, &tiles, n);
        }
    }
    a->relayout = 0;
    // Must follow the loop above, which still needs the old bits and extents of a.
    overlay_set_take_changes(a, b, lists);
    if (!rect_is_empty(out)) view_overlay_changes_compose(r, out);
    pending_drop(b);
}
