// Canvas ruler, perspective ruler, colour and brush commands.
#include "app/rulercmds.h"

#include "app/app.h"
#include "app/toolhooks.h"
#include "brush/preview.h"
#include "brush/toolrec.h"
#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/layer.h"
#include "document/ruler_guide.h"
#include "document/session.h"
#include "rulers/ruler_edit.h"
#include "tools/toolcurrent.h"
#include "ui/canvasdialogs.h"
#include "ui/colour.h"
#include "ui/quickbar.h"

namespace {

// The current layer must have the type and also be the one ruler_current_layer picks for it. A
// guide in effect while another layer is current does not pass, so the perspective commands act on
// a ruler layer only while it is the current layer.
bool current_is(Canvas* c, u32 layer_type)
{
    const Layer* l = c ? c->current_layer : nullptr;
    return l && l->type == layer_type && ruler_current_layer(c, layer_type) == l;
}

// The canvas ruler is a vanishing-point ruler that is shown.
bool canvas_vanishing(Canvas* c)
{
    const RulerRecord* r = c ? c->canvas_rulers[CANVAS_RULER_SLOT_ACTIVE] : nullptr;
    return r && r->visible && r->kind == CANVAS_RULER_VANISHING;
}

void refresh_active_view()
{
    if (tool_current_hooks.view_tool_changed) tool_current_hooks.view_tool_changed();
}

} // namespace

int cmd_pers_lock(u32 id, const CommandState*, void*)
{
    Canvas* c = app_current_canvas;
    if (!current_is(c, LAYER_TYPE_PERS)) return 0;
    // The id's distance from 0x201E7 is the index: 0x201E9 gives 2.
    return perspective_ruler_cmd_lock(c, (i32)(id - 0x201E7), -1);
}

int cmd_pers_lock_all(u32, const CommandState*, void*)
{
    Canvas* c = app_current_canvas;
    // The canvas ruler comes first: while a vanishing-point one is shown, the current layer's
    // guide is left alone. One call reaches one ruler at most.
    if (canvas_vanishing(c)) return canvas_ruler_cmd_lock(c, -1);
    if (current_is(c, LAYER_TYPE_GRID)) return perspective_grid_cmd_lock(c, -1);
    if (current_is(c, LAYER_TYPE_PERS)) return perspective_ruler_cmd_lock(c, 3, -1);
    return 0;
}

int cmd_pers_fit(u32 id, const CommandState*, void*)
{
    Canvas* c = app_current_canvas;
    return current_is(c, LAYER_TYPE_GRID) ? perspective_grid_cmd_fit(c, (i32)(id - 0x201EB)) : 0;
}

int cmd_pers_align(u32 id, const CommandState*, void*)
{
    Canvas* c = app_current_canvas;
    return current_is(c, LAYER_TYPE_SYMM) ? symmetric_ruler_cmd_align(c, id == 0x201EF ? 1 : 0) : 0;
}

int cmd_pers_reset(u32, const CommandState*, void*)
{
    Canvas* c = app_current_canvas;
    // The current layer has one type, so at most one of these tests passes and their order does
    // not matter.
    if (current_is(c, LAYER_TYPE_SYMM)) return symmetric_ruler_cmd_reset(c);
    if (current_is(c, LAYER_TYPE_GRID)) return perspective_grid_cmd_reset(c);
    if (current_is(c, LAYER_TYPE_PERS)) return perspective_ruler_cmd_reset(c);
    return 0;
}

int cmd_canvas_ruler(u32 id, const CommandState*, void*)
{
    Canvas* c = app_current_canvas;
    if (!c) return 0;
    if (id == 0x2015D) return canvas_ruler_cmd_show(c);
    // Relies on the kind constants following each other in the order of the commands: 0x20160
    // gives CANVAS_RULER_STRAIGHT + 2.
    if (id >= 0x2015E && id <= 0x20162) return canvas_ruler_cmd_kind(c, id - 0x2015E + CANVAS_RULER_STRAIGHT);
    if (id >= 0x20163 && id <= 0x20165) return canvas_ruler_cmd_pivot(c, (i32)(id - 0x20163));
    if (id == 0x20166) return canvas_ruler_cmd_lock_pivot(c, -1);
    if (id == 0x20167) return canvas_ruler_cmd_reset(c);
    return 0;
}

int cmd_colour_choose(u32 id, const CommandState*, void*)
{
    const bool background = id == 0x201F2;
    // The dialog gets the colour with its top byte set to 0xFF, and that byte is masked off again
    // before the colour is stored: 0x123456 goes in as 0xFF123456. If the dialog returns false,
    // neither the colour nor its listeners are touched.
    u32 colour = (background ? colour_sub_word() : colour_main_word()) | 0xFF000000u;
    if (!color_dialog_open_rgb(app_main_window, background ? 0x20078 : 0x20077, 0, &colour)) return 0;
    colour_choose(background, colour & 0xFFFFFF);
    colour_changed_notify(0);
    return 0;
}

int cmd_colour_exchange(u32, const CommandState*, void*)
{
    colour_exchange();
    colour_changed_notify(1);
    return 0;
}

int cmd_colour_transparency(u32, const CommandState*, void*)
{
    colour_switch_transparency();
    colour_indicator_refresh();
    // The argument tells the changes apart: 0 after a choice, 1 after an exchange, 2 here.
    colour_changed_notify(2);
    return 0;
}

void cmd_ignore_ruler(bool on)
{
    ruler_ignore_flag = on ? 1 : 0;
    // Cleared when the flag is switched off as well as on.
    tool_line_mode = 0;
    // The rulers' overlays show whether they apply.
    if (app_current_canvas) canvas_note_change(app_current_canvas, 0xB10);
    refresh_active_view();
}

int cmd_brush_ignore_ruler(u32, const CommandState*, void*)
{
    cmd_ignore_ruler(!ruler_ignore_flag);
    return 0;
}

int cmd_brush_ignore_symmetry(u32, const CommandState*, void*)
{
    symmetry_ignore_flag = symmetry_ignore_flag ? 0 : 1;
    return 0;
}

namespace {

// The guide the vanishing-point detection belongs to: the current
// perspective grid, else the current perspective ruler.
Layer* perspective_guide(Canvas* c)
{
    if (Layer* g = ruler_current_layer(c, LAYER_TYPE_GRID)) return g;
    return ruler_current_layer(c, LAYER_TYPE_PERS);
}

// The guide strokes snap to: none while a symmetric ruler is current, else
// the perspective grid, else the paper grid.
Layer* snapping_guide(Canvas* c)
{
    if (ruler_current_layer(c, LAYER_TYPE_SYMM)) return nullptr;
    if (Layer* g = ruler_current_layer(c, LAYER_TYPE_GRID)) return g;
    return ruler_current_layer(c, LAYER_TYPE_NGRD);
}

// Carries a layer id instead of a pointer, so the work looks the layer up again on its own thread.
struct GuideCopy {
    u32 layer_id;
    RulerRecord record;
};

// The changed detection and snap settings into the canvas's record, on the
// session thread; by the record's kind only the fields it has.
void guide_copy_work(Session* s)
{
    Canvas* c = (Canvas*)s->object;
    const auto* g = (const GuideCopy*)s->data;
    Layer* l = canvas_find_layer(c, g->layer_id);
    // The layer may be gone or changed by the time this runs; the copy is dropped unless a ruler
    // of the same type is still there.
    if (!l || !l->ruler || l->type != g->record.layer_type) return;
    RulerRecord* r = l->ruler;
    // A perspective ruler has no snapping and a paper grid no detection, so each skips one half; a
    // perspective grid takes both.
    if (l->type != LAYER_TYPE_PERS) {
        r->snap_mode = g->record.snap_mode;
        r->saved_snap_mode = g->record.saved_snap_mode;
    }
    if (l->type != LAYER_TYPE_NGRD) {
        r->detection = g->record.detection;
        r->saved_detection = g->record.saved_detection;
    }
}

// Changes a copy of the chosen guide's record and hands the copy to the
// canvas; nothing without such a guide.
template <typename Change> void edit_guide(Layer* (*pick)(Canvas*), Change change)
{
    Canvas* c = app_current_canvas;
    Layer* l = c ? pick(c) : nullptr;
    if (!l) return;
    GuideCopy g = {l->id, *l->ruler};
    change(g.record);
    // g lives on this stack frame, so the work must be finished when the call returns. The quick
    // bar is synchronised afterwards because it reads the canvas's record, not the copy.
    session_run_sync_modal_default(guide_copy_work, nullptr, nullptr, c, &g);
    ruler_quick_bar_sync();
}

// The mask from before a "detect only" comes back.
void detection_restore(RulerRecord& r)
{
    // cmd_vp_limit saves the mask with bit 0x80 added, so that even an empty mask is saved as
    // nonzero and a limit can be recognised. Masking with 0x7F removes the mark: 0x85 comes back
    // as 0x05.
    r.detection = r.saved_detection & 0x7F;
    r.saved_detection = 0;
}

// The snap mode from before a temporary ignore comes back.
void snap_restore(RulerRecord& r)
{
    r.snap_mode = r.saved_snap_mode;
    r.saved_snap_mode = 0;
}

} // namespace

// While a limit is active, a flip just ends it and changes no bit of the restored mask. Otherwise
// index 1 turns a mask of 7 into 5. An index above 2 flips nothing but still ends a limit.
void cmd_vp_detect(u32 index)
{
    if (index > 3) index = 3;
    edit_guide(perspective_guide, [&](RulerRecord& r) {
        if (r.saved_detection) detection_restore(r);
        else if (index < 3) r.detection ^= (u8)(1u << index);
    });
}

// The mask is saved on the first limit only, so going from one point to another keeps the
// original. From 7, index 0 saves 0x87 and sets 1; index 1 then sets 2; index 1 again restores 7
// and clears the saved value. An index above 2 limits detection to no point.
void cmd_vp_limit(u32 index)
{
    if (index > 3) index = 3;
    const u8 only = index < 3 ? (u8)(1u << index) : 0;
    edit_guide(perspective_guide, [&](RulerRecord& r) {
        if (!r.saved_detection) {
            r.saved_detection = (u8)(r.detection | 0x80);
            r.detection = only;
        } else if (r.detection == only) {
            detection_restore(r);
        } else {
            r.detection = only;
        }
    });
}

void cmd_snap_mode(u32 mode)
{
    edit_guide(snapping_guide, [&](RulerRecord& r) {
        // A temporary ignore ends first.
        if (r.saved_snap_mode) snap_restore(r);
        // Overwrites the mode just restored. What lasts from the restore is the cleared saved
        // mode, so the next cmd_ignore_snap sets this new mode aside and not the older one.
        r.snap_mode = (u8)(mode > 3 ? 3 : mode);
    });
}

// Mode 2 becomes mode 0 with 2 saved, and the next call puts 2 back. With mode 0 the saved value
// is also 0, which means no ignore is active, so the call changes nothing.
void cmd_ignore_snap()
{
    edit_guide(snapping_guide, [](RulerRecord& r) {
        if (r.saved_snap_mode) {
            snap_restore(r);
        } else {
            r.saved_snap_mode = r.snap_mode;
            r.snap_mode = 0;
        }
    });
}

int cmd_brush_detect(u32 id, const CommandState*, void*)
{
    // The two id ranges each map to indexes 0 to 2, so the handling of index 3 is not reached from
    // here.
    if (id >= 0x201FE && id <= 0x20200) cmd_vp_detect(id - 0x201FE);
    else if (id >= 0x20201 && id <= 0x20203) cmd_vp_limit(id - 0x20201);
    return 0;
}

int cmd_brush_snap(u32 id, const CommandState*, void*)
{
    if (id >= 0x20204 && id <= 0x20206) cmd_snap_mode(id - 0x20204);
    else if (id == 0x20207) cmd_ignore_snap();
    return 0;
}

void cmd_set_density(u32 value)
{
    ToolRecord* tool = tool_current();
    if (!tool || tool->tool_class != TOOL_CLASS_BRUSH) return;
    if (value > 100) value = 100;
    switch (tool->tool_type) {
    // The percentage is scaled to 0 to 255 with the fraction dropped: 50 gives 127. The default
    // case below stores the percentage itself.
    case 19: tool->brush.opacity = value * 255 / 100; break; // the dot pen's opacity
    case 26:
    case 28:
    case 35:
    // Returns from the function instead of leaving the switch, so the preview and the view are not
    // refreshed for a tool that did not change.
    case 40: return; // the binary and ink erasers have no density
    default: tool->brush.curdens = value; break;
    }
    brush_preview_refresh();
    refresh_active_view();
}

int cmd_brush_density(u32 id, const CommandState*, void*)
{
    // The first id gives 10 and the last, 0x20214, gives 100; a density of 0 cannot be set through
    // these commands.
    if (id >= 0x2020B && id <= 0x20214) cmd_set_density(10 * (id - 0x2020A));
    return 0;
}

// Builds the whole state anew on each call and passes it on even without a canvas, which clears
// what the bar showed for the previous one. Code that changes a guide's detection or snapping has
// to call it afterwards, as edit_guide does.
void ruler_quick_bar_sync()
{
    QuickBarRulers q = {};
    q.red_enabled = true;
    if (Canvas* c = app_current_canvas) {
        const RulerRecord* own = c->canvas_rulers[CANVAS_RULER_SLOT_OWN];
        const bool ruler_shown = own && own->visible;
        Layer* pers = ruler_current_layer(c, LAYER_TYPE_PERS);
        Layer* grid = ruler_current_layer(c, LAYER_TYPE_GRID);
        Layer* paper = ruler_current_layer(c, LAYER_TYPE_NGRD);
        Layer* symm = ruler_current_layer(c, LAYER_TYPE_SYMM);
        // The groups are bits that add up: a perspective grid alone gives 1 + 2 + 4 = 7, a paper
        // grid alone 1 + 4 = 5.
        if (ruler_shown || pers || grid || paper) q.groups |= 1;
        if (pers || grid) q.groups |= 2;
        if (grid || paper) q.groups |= 4;
        if (symm) q.groups |= 8;
        // The switches belong to the perspective grid, else the ruler.
        if (Layer* g = perspective_guide(c); g && g->ruler) {
            // Keeps the bits of the three vanishing points.
            q.detection = g->ruler->detection & 7;
            // A grid of two vanishing points has no red one.
            q.red_enabled = !(grid && grid->ruler && grid->ruler->vanishing_points <= 2);
        }
        if (Layer* g = snapping_guide(c); g && g->ruler) {
            // A mode of 3 or more shows as 0 in the box, yet counts as snapping in the next line.
            // While a symmetric ruler is current there is no snapping guide, and both fields keep
            // their zero values.
            q.snap_mode = g->ruler->snap_mode < 3 ? g->ruler->snap_mode : 0;
            q.snapping = g->ruler->snap_mode != 0 && !g->ruler->saved_snap_mode;
        }
    }
    quick_bar_rulers_sync(&q);
    quick_bar_modifiers_sync();
}
