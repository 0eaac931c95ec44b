// The Layer Property dialog of a layer: its values read on the session
// thread, edited in the form, and what changed applied as one step
// ("layprop*") recording the state before and after.
#include "app/layerprop.h"

#include "app/app.h"
#include "app/cmdframe.h"
#include "app/keys.h"
#include "app/notice.h"
#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/layer.h"
#include "document/layername.h"
#include "document/ruler_guide.h"
#include "document/session.h"
#include "foundation/err.h"
#include "foundation/wsb.h"
#include "history/history_api.h"
#include "history/layerprops.h"
#include "rulers/ruler_history.h"
#include "rulers/ruler_layer.h"
#include "ui/layerprop.h"

#include <cstring>

namespace {

// History session type of a property change.
enum : u32 { HIST_LAYER_PROPERTY = 29 };

Canvas* canvas_of(Session* s) { return static_cast<Canvas*>(s->object); }

// Fills the record that layer_property_dialog zeroed. Just the groups that belong to the layer's
// type are written, so the fields of the other types stay 0. The record holds values and the layer
// id, no layer pointer, because the form runs after this session has ended.
void read_session(Session* s)
{
    auto* r = static_cast<LayerPropertyRecord*>(s->data);
    Layer* l = canvas_find_layer(canvas_of(s), r->layer_id);
    if (!l) return; // gone: an empty record, the name row alone
    r->type = (i32)l->type;
    layer_format_name(l, r->name);
    const RulerRecord* g = l->ruler;
    if (!g) return;
    if (l->type == LAYER_TYPE_NGRD) {
        // The lengths come from the record's arrays, so these and the guide's arrays must keep the
        // same element types, and the guide's must be at least as long.
        memcpy(r->margins, g->margins, sizeof r->margins);
        memcpy(r->intervals, g->cell_size, sizeof r->intervals);
        memcpy(r->bold, g->bold_every, sizeof r->bold);
        memcpy(r->extra_bold, g->extra_bold_every, sizeof r->extra_bold);
        r->margin_unit = g->margin_unit;
        r->grid_unit = g->grid_unit;
    } else if (l->type == LAYER_TYPE_GRID) {
        r->vanishing_points = (i32)g->vanishing_points;
        memcpy(r->divisions, g->grid_divisions, sizeof r->divisions);
    } else if (l->type == LAYER_TYPE_SYMM) {
        r->symmetry_divisions = g->divisions;
        r->line_symmetry = g->line_symmetry;
        r->pixel_bound = g->pixel_boundary;
    }
}

// Looks the layer up again by id: the form was open between the two sessions and the layer may be
// gone, in which case no step is opened.
void apply_session(Session* s)
{
    Canvas* c = canvas_of(s);
    const auto* r = static_cast<const LayerPropertyRecord*>(s->data);
    Layer* l = canvas_find_layer(c, r->layer_id);
    if (!l) return;
    history_begin_session(c, HIST_LAYER_PROPERTY, 0);
    // Must come before the first edit below. The call after the edits passes the same change mask,
    // so both recorded states cover the same properties.
    layerop_record_property(c, l, r->changes, false);
    if (r->changes & LAYER_PROP_NAME) {
        wchar_t base[LAYER_NAME_MAX];
        u32 number = 0;
        // The reverse of layer_format_name in read_session: the edited text is split into a base
        // name and a number, which the layer stores separately.
        layer_parse_name(r->name, l->type, base, &number);
        if (layer_set_name(l, base, number)) err_abort();
    }
    RulerRecord* g = l->ruler;
    // The views' overlay requests of the guide changed: the paper grid's
    // lines, the perspective grid's, the symmetric ruler's.
    u32 redraw = 0;
    // The three type tests exclude one another, so redraw receives one value at most. A change bit
    // that does not fit the layer's type has no effect here.
    if (g && l->type == LAYER_TYPE_NGRD && (r->changes & LAYER_PROP_PAPER_GRID)) {
        paper_grid_set(g, r->margins, r->margin_unit, r->intervals, r->grid_unit, r->bold, r->extra_bold);
        paper_grid_update(c, g);
        l->flags |= LAYER_FLAG_NGRD;
        redraw = 1u << 16;
    }
    if (g && l->type == LAYER_TYPE_GRID && (r->changes & LAYER_PROP_PERSPECTIVE_GRID)) {
        perspective_grid_set(g, r->divisions[0], r->divisions[1], r->divisions[2]);
        perspective_grid_update(c, g);
        l->flags |= LAYER_FLAG_GRID;
        redraw = 512;
    }
    if (g && l->type == LAYER_TYPE_SYMM && (r->changes & LAYER_PROP_SYMMETRY)) {
        symmetric_ruler_set(g, r->symmetry_divisions, r->line_symmetry != 0, r->pixel_bound != 0);
        symmetric_ruler_update(c, g);
        l->flags |= LAYER_FLAG_SYMM;
        redraw = 1024;
    }
    // A change of the name alone leaves redraw at 0 and skips the ruler work; the views are still
    // refreshed at the end.
    if (redraw) {
        canvas_ruler_rebuild(c);
        canvas_note_change(c, redraw);
    }
    layerop_record_property(c, l, r->changes, true);
    history_end_session(c);
    if (canvas_hooks.refresh_views) canvas_hooks.refresh_views(c);
}

} // namespace

// Returns 2 as well when there is no canvas or the reading session fails, before a form is shown.
int layer_property_dialog(HWND owner, u32 layer_id)
{
    // Taken once and used for both sessions, so the edits go to the canvas the values were read
    // from even if another one has become current meanwhile.
    Canvas* c = app_current_canvas;
    if (!c || keys_hold_active()) return 2;
    LayerPropertyRecord r = {};
    r.layer_id = layer_id;
    if (cmd_run_session(read_session, c, &r) != 0) return 2;
    if (layer_property_form(owner, app_text(L"LayProp_Title", L"Layer Property"), &r) != 1) return 2;
    // OK with nothing changed opens no history step but still returns 1.
    if (r.changes) cmd_run_session(apply_session, c, &r);
    return 1;
}
