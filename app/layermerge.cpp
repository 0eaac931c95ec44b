// Merge Layers (down, a clipping group into its base, a folder, the selected
// layers) and Transfer Painting into Next Layer.
#include "app/layercmds.h"

#include "app/app.h"
#include "app/cmdframe.h"
#include "app/commands.h"
#include "app/notice.h"
#include "app/settings.h"
#include "app/uitext.h"
#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/compose.h"
#include "document/layer.h"
#include "document/layertag.h"
#include "document/layertree.h"
#include "document/locks.h"
#include "document/targets.h"
#include "foundation/err.h"
#include "foundation/sarray.h"
#include "history/combine.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/layerlife.h"
#include "raster/rect.h"

#include <vector>

namespace {

enum : u32 {
    SESSION_LAYTRANS = 25,
    SESSION_LAYMERGE = 26,
};

Canvas* session_canvas(Session* s) { return (Canvas*)s->object; }

bool is_vector(u32 t) { return t == LAYER_TYPE_LIWK || t == LAYER_TYPE_SHAP; }

void refuse(Session* s, Canvas* c, const wchar_t* key)
{
    notice_post(c, ui_text_id(key));
    cmd_session_fail(s, c);
}

SparseArray* array_of(Canvas* c, u32 n, const std::vector<Layer*>& layers)
{
    SparseArray* a = layer_cmd_array(c, n);
    for (Layer* l : layers) targets_add(a, l);
    return a;
}

// The rectangle of the canvas united with the layers' painted bounds.
Rect merge_area(Canvas* c, const std::vector<Layer*>& layers)
{
    Rect area = c->rect;
    for (Layer* l : layers) {
        Rect b;
        if (layer_bounds(l, &b)) rect_union(&area, &area, &b);
    }
    return area;
}

// Composites the layers (given top down) into the target as they are shown,
// as one pixel action.
void composite_into(Canvas* c, Layer* target, const Rect& area, const std::vector<Layer*>& top_down, bool own_first)
{
    SparseArray* a = layer_cmd_array(c, 1);
    for (size_t i = top_down.size(); i-- > 0;) targets_add(a, top_down[i]);
    HistoryAction* act = history_add_action(c, target, HAT_PAINT);
    pixop_merge_layers(c, target, act, &area, a, own_first);
    history_action_finish_pixels(act, c, target);
}

// The layer below C at its depth that C may be merged into or transfer to,
// or null: a normal layer, or a linework or shape layer of C's own type
// that is no clipping base (text merges into normal layers only); unless
// the option lets clipped layers merge freely, B may be clipped only when
// C is clipped too.
Layer* merge_partner(Layer* cur, bool option)
{
    Layer* b = layer_next_sibling(cur);
    if (!b) return nullptr;
    bool ok = b->type == LAYER_TYPE_NORM;
    if (!ok && cur->type != LAYER_TYPE_TEXT && is_vector(cur->type) && b->type == cur->type) ok = !layer_is_clip_base(b);
    if (ok && !option && layer_is_clipped(b) && !layer_is_clipped(cur)) ok = false;
    return ok ? b : nullptr;
}

// Grows a normal target's grid to the area, rebuilds the composition and,
// when C is not clipped onto B, gives both layers their plain blend kernels:
// layers clipped onto a base below B would otherwise compose atop B's own
// pixels (C's paint outside B lost) or, for B's own look, atop nothing.
// The kernels come after the rebuild, which sets the clipped ones again.
void prepare_pair(Canvas* c, Layer* cur, Layer* b, const Rect& area)
{
    const bool base = layer_is_clip_base(b);
    if (!base && b->type == LAYER_TYPE_NORM && layer_fit_grid(c, b, &area) != 0) err_abort();
    canvas_rebuild_composition(c);
    if (base) return;
    layer_update_blend_kernel(b);
    layer_update_blend_kernel(cur);
}

// While it lives, the layer composes as a plain layer (its tiles, blend mode
// and opacity): its own look is baked into its pixels without its layer
// mask, which stays on the layer, and without the layers clipped onto it,
// which stay layers of their own.
struct PlainLook {
    Layer* l;
    LayerCompositeHook hook;
    explicit PlainLook(Layer* layer) : l(layer), hook(layer->composite_hook) { l->composite_hook = composite_plain; }
    ~PlainLook() { l->composite_hook = hook; }
    PlainLook(const PlainLook&) = delete;
    PlainLook& operator=(const PlainLook&) = delete;
};

void merge_down(Session* s, Canvas* c, Layer* cur, Layer* b)
{
    std::vector<Layer*> area_of = {b};
    if (!layer_is_clip_base(b)) area_of.push_back(cur);
    const Rect area = merge_area(c, area_of);
    if (layer_check_modifiable_all(c, array_of(c, 2, {cur})) || layer_check_paintable_all(c, array_of(c, 0, {b}))) {
        cmd_session_fail(s, c);
        return;
    }
    history_begin_session(c, SESSION_LAYMERGE, 0);
    prepare_pair(c, cur, b, area);
    canvas_set_current_layer(c, b);
    if (b->type == LAYER_TYPE_NORM) {
        // B's own look (opacity, effect, paper) goes into its pixels first
        // when it has one, and B is shown plainly afterwards.
        const bool bake = !layer_is_clip_base(b) && layer_opacity_is_set(b);
        {
            PlainLook plain(b);
            composite_into(c, b, area, {cur}, bake);
        }
        if (bake) {
            SparseArray* one = array_of(c, 2, {b});
            layer_attr_set_first(c, one, LAYER_ATTR_OPAC, 100);
            layer_attr_set_first(c, array_of(c, 2, {b}), LAYER_ATTR_ESEL, 0);
            layer_texture_clear_recorded(c, b);
        }
    } else {
        layerop_copy_content(c, b, cur);
    }
    layers_delete_recorded(c, array_of(c, 2, {cur}));
    layer_cmd_finish(c, b);
}

void merge_clip_group(Session* s, Canvas* c, Layer* base)
{
    std::vector<Layer*> clipped;
    for (Layer* l = layer_prev_sibling(base); l && l->attrs[LAYER_ATTR_CGRP]; l = layer_prev_sibling(l))
        clipped.insert(clipped.begin(), l);
    if (clipped.empty()) {
        refuse(s, c, L"Notice_NoTarLay");
        return;
    }
    const Rect area = merge_area(c, {base});
    if (layer_check_modifiable_all(c, array_of(c, 2, clipped)) || layer_check_paintable_all(c, array_of(c, 0, {base}))) {
        cmd_session_fail(s, c);
        return;
    }
    history_begin_session(c, SESSION_LAYMERGE, 0);
    canvas_set_current_layer(c, base);
    std::vector<Layer*> shown;
    for (Layer* l : clipped)
        if (l->visible) shown.push_back(l);
    composite_into(c, base, area, shown, false);
    layers_delete_recorded(c, array_of(c, 2, clipped));
    layer_cmd_finish(c, base);
}

void merge_folder(Session* s, Canvas* c, Layer* f)
{
    std::vector<Layer*> gone;
    Layer* end = layer_after_subtree(f);
    for (Layer* l = f; l && l != end; l = l->next) gone.push_back(l);
    const Rect area = merge_area(c, gone);
    if (layer_check_modifiable_all(c, array_of(c, 2, gone)) || layer_check_paintable_all(c, array_of(c, 0, {f}))) {
        cmd_session_fail(s, c);
        return;
    }
    history_begin_session(c, SESSION_LAYMERGE, 0);
    if (f->attrs[LAYER_ATTR_BLND] == 0)
        for (Layer* m = f->visible_children; m; m = m->next_visible) layer_update_blend_kernel(m);
    // The new layer carries the folder's attributes (opacity, blend, mask),
    // so it takes the folder's contents without the folder's own look.
    Layer* n = layerop_new_layer_from(c, f, f, &area, LAYER_TYPE_NORM, 2);
    layerop_move_layer_mask(c, f, n);
    canvas_set_current_layer(c, n);
    canvas_rebuild_composition(c);
    std::vector<Layer*> children;
    for (Layer* m = f->visible_children; m; m = m->next_visible) children.insert(children.begin(), m);
    composite_into(c, n, area, children, false);
    layers_delete_recorded(c, array_of(c, 2, gone));
    layer_cmd_finish(c, n);
}

void merge_selected(Session* s, Canvas* c)
{
    std::vector<Layer*> to_merge, gone;
    for (Layer* l = c->layers.first; l;) {
        if (!l->selected) {
            l = l->next;
            continue;
        }
        if (l->type == LAYER_TYPE_FOLD || (l->type >= LAYER_TYPE_NORM && l->type <= LAYER_TYPE_TEXT)) {
            to_merge.push_back(l);
            l = l->type == LAYER_TYPE_FOLD ? layer_after_subtree(l) : l->next;
        } else {
            gone.push_back(l);
            l = l->next;
        }
    }
    if (to_merge.empty()) {
        refuse(s, c, L"Notice_NoTarLay");
        return;
    }
    for (Layer* m : to_merge) {
        Layer* end = layer_after_subtree(m);
        for (Layer* l = m; l && l != end; l = l->next) gone.push_back(l);
    }
    std::vector<Layer*> bottom_up(to_merge.rbegin(), to_merge.rend());
    Layer* b0 = bottom_up[0];
    Layer* cur = layer_cmd_current(c);
    Layer* place = cur;
    for (Layer* p = cur; p; p = layer_parent_folder(p))
        if (p->selected) place = p;
    if (layer_check_paintable_all(c, array_of(c, 0, {b0})) || layer_check_modifiable_all(c, array_of(c, 2, gone))) {
        cmd_session_fail(s, c);
        return;
    }
    // Clipping chains keep only their selected layers: the others are left
    // out of the compositing.
    bool chain_kept = false;
    std::vector<Layer*> left_out;
    for (Layer* m : to_merge) {
        if (!layer_is_clip_base(m)) continue;
        for (Layer* l = layer_prev_sibling(m); l && l->attrs[LAYER_ATTR_CGRP]; l = layer_prev_sibling(l)) {
            if (l->selected) chain_kept = true;
            else left_out.push_back(l);
        }
    }
    std::vector<Layer*> composited;
    for (Layer* l : to_merge)
        if (l->visible && !layer_is_clipped(l)) composited.push_back(l);
    const Rect area = merge_area(c, gone);
    bool vector_merge = !chain_kept && is_vector(b0->type);
    for (Layer* l : composited) vector_merge &= l->type == b0->type;
    // Nothing to composite (all hidden, or one visible vector layer): the
    // canvas would lose layers for nothing, so nothing is merged.
    if (composited.empty() || (vector_merge && composited.size() < 2)) {
        refuse(s, c, L"Notice_NoTarLay");
        return;
    }
    history_begin_session(c, SESSION_LAYMERGE, 0);
    Layer* n;
    if (vector_merge) {
        n = layerop_new_layer_from(c, place, cur, &area, cur->type, 2);
        canvas_set_current_layer(c, n);
        for (Layer* l : bottom_up)
            if (l->visible && !layer_is_clipped(l)) layerop_copy_content(c, n, l);
    } else {
        n = layerop_new_layer_from(c, place, cur, &area, LAYER_TYPE_NORM, layer_is_clipped(b0) ? 1 : 0);
        canvas_set_current_layer(c, n);
        {
            // Hidden (not unclipped: the selected layers above them must
            // keep their base) and shown again on every way out, an abort of
            // the compositing too.
            struct Hide {
                Canvas* c;
                std::vector<std::pair<Layer*, u8>> shown;
                ~Hide()
                {
                    for (auto& [l, visible] : shown) l->visible = visible;
                    canvas_rebuild_composition(c);
                }
            } hide{c, {}};
            for (Layer* l : left_out) {
                hide.shown.push_back({l, l->visible});
                l->visible = 0;
            }
            canvas_rebuild_composition(c);
            composite_into(c, n, area, composited, false);
        }
    }
    layers_delete_recorded(c, array_of(c, 2, gone));
    layer_cmd_finish(c, n);
}

} // namespace

void layer_merge_down_session(Session* s)
{
    Canvas* c = session_canvas(s);
    canvas_flush_dirty(c);
    if (c->has_selected) {
        merge_selected(s, c);
        return;
    }
    Layer* cur = layer_cmd_current(c);
    if (!cur) {
        cmd_session_fail(s, c);
        return;
    }
    const bool option = app_settings.mrgclipnxtf != 0;
    if (cur->type == LAYER_TYPE_FOLD) {
        merge_folder(s, c, cur);
        return;
    }
    if (cur->type < LAYER_TYPE_NORM || cur->type > LAYER_TYPE_TEXT) {
        refuse(s, c, L"Notice_NoTarLay");
        return;
    }
    if (!option && layer_is_clip_base(cur)) {
        merge_clip_group(s, c, cur);
        return;
    }
    Layer* b = merge_partner(cur, option);
    if (!b) {
        refuse(s, c, L"Notice_NoTarLay");
        return;
    }
    if (!cur->visible || !b->visible) {
        notice_post_key(c, L"Notice_Invisible");
        cmd_session_fail(s, c);
        return;
    }
    merge_down(s, c, cur, b);
}

void layer_transfer_session(Session* s)
{
    Canvas* c = session_canvas(s);
    Layer* cur = layer_cmd_current(c);
    const bool option = app_settings.mrgclipnxtf != 0;
    Layer* b = nullptr;
    if (cur && cur->type >= LAYER_TYPE_NORM && cur->type <= LAYER_TYPE_SHAP && (option || !layer_is_clip_base(cur)))
        b = merge_partner(cur, option);
    if (!b) {
        refuse(s, c, L"Notice_NoTarLay");
        return;
    }
    std::vector<Layer*> area_of = {b};
    if (!layer_is_clip_base(b)) area_of.push_back(cur);
    const Rect area = merge_area(c, area_of);
    // Transfer works on hidden layers too: only the locks may refuse it.
    const bool locked = layer_check_paint_locks_all(c, array_of(c, 0, {cur})) ||
                        layer_check_paint_locks_all(c, array_of(c, 0, {b}));
    if (locked) {
        cmd_session_fail(s, c);
        return;
    }
    canvas_flush_dirty(c);
    canvas_flush_layer(c, cur);
    history_begin_session(c, SESSION_LAYTRANS, 0);
    prepare_pair(c, cur, b, area);
    if (b->type == LAYER_TYPE_NORM) {
        composite_into(c, b, area, {cur}, false);
        if (layer_opacity_not_full(b)) {
            // B's opacity into its pixels, so that it may show at 100.
            PlainLook plain(b);
            composite_into(c, b, area, {}, true);
            layer_attr_set_first(c, array_of(c, 2, {b}), LAYER_ATTR_OPAC, 100);
        }
    } else {
        layerop_copy_content(c, b, cur);
    }
    layerop_clear_layer(c, cur);
    canvas_rebuild_composition(c);
    canvas_invalidate_all(c);
    history_close_session(c, c->current_layer ? c->current_layer->id : 0);
}

int cmd_layer_merge(u32, const CommandState*, void*)
{
    return layer_cmd_run(layer_merge_down_session, nullptr);
}

int cmd_layer_transfer(u32, const CommandState*, void*)
{
    return layer_cmd_run(layer_transfer_session, nullptr);
}
