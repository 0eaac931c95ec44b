// The filter framework and the filter mode. The preview never touches the
// target's pixels: the target's tile source is swapped for one that asks the
// filter's tile hook, so the views compose the filtered tiles while the
// dialog is open, and Cancel only has to put the source back. OK writes the
// same hooked tiles into the target through copy-on-write access, recorded
// in the history step that the begin opened.
#include "filters/filter.h"

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/compose.h"
#include "document/display.h"
#include "document/layer.h"
#include "document/locks.h"
#include "document/render.h"
#include "document/session.h"
#include "document/tilegrid.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/pixtile.h"
#include "history/selection.h"
#include "history/undo.h"
#include "pixel/convert.h"
#include "pixel/pixel_format.h"
#include "toolkit/dlgtemplate.h"
#include "toolkit/winutil.h"

#include <commctrl.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

FilterHost filter_host;

namespace {

enum : WORD { ID_PREVIEW = 150 };

FilterInstance* current;

const u8* params_of(const FilterInstance* f) { return f->params + 1; }

u32 kernel_tile(FilterInstance* f, Layer* layer, u32 level, i32 column, i32 row, const void* base, void* out);

// The selection's coverage of a tile at a level: false where it has none;
// *block null for a uniform *value (0x4000 everywhere without a selection).
bool selection_cover(FilterInstance* f, u32 level, i32 column, i32 row, const u16** block, u16* value)
{
    *block = nullptr;
    *value = 0x4000;
    if (!f->has_selection) return true;
    const Layer* sel = f->canvas->selection_layer;
    u64 word = 0;
    const u32 state = sel ? pixtile_read(sel->levels[level], column, row, &word) : 0;
    if (state == 1) *block = static_cast<const u16*>(pixtile_block(word));
    else *value = state == 2 ? (u16)word : 0;
    return *block || *value;
}

// The filter's tile of a target: its tile hook, or for kind 3 the kernel;
// kinds 1 and 3 only inside the selection, blended through it:
// out = base + (out - base) x m, m the selection 0..0x4000, channel by
// channel of the layer's format.
u32 hooked_tile(FilterInstance* f, Layer* layer, u32 level, i32 column, i32 row, const void* base, void* out,
                u64* value)
{
    const u16* mask = nullptr;
    u16 uniform = 0x4000;
    const bool masked = f->d.target_kind == 1 || f->d.target_kind == 3;
    if (masked && !selection_cover(f, level, column, row, &mask, &uniform)) return 0;
    u32 kind;
    if (f->d.target_kind == 3) kind = kernel_tile(f, layer, level, column, row, base, out);
    else kind = f->d.tile_hook ? f->d.tile_hook(f->state, layer, level, column, row, base, out, value) : 0;
    if (!masked || kind == 0 || (!mask && uniform == 0x4000)) return kind;
    const PixelFormat* pf = layer->levels[0]->format;
    const i32 channels = pf->bytes_per_pixel / 2;
    if (kind == 2) {
        pf->fill_tile(out, *value);
        kind = 1;
    }
    auto* o = static_cast<u16*>(out);
    const auto* b = static_cast<const u16*>(base);
    for (i32 i = 0; i < 1024; i++) {
        const i64 m = mask ? mask[i] : uniform;
        for (i32 ch = 0; ch < channels; ch++) {
            const i64 was = b ? b[i * channels + ch] : 0, now = o[i * channels + ch];
            o[i * channels + ch] = (u16)(was + (((now - was) * m + 0x2000) >> 14));
        }
    }
    return kind;
}

bool is_target(const FilterInstance* f, const Layer* l)
{
    for (const Layer* t : f->targets)
        if (t == l) return true;
    return false;
}

void* filter_tile_source(void* out, Layer* layer, RenderContext* rc, u32 mask)
{
    const LayerTileSource own = layer->own_tile_source ? layer->own_tile_source : layer_tile_source_none;
    const void* base = own(out, layer, rc, mask);
    FilterInstance* f = current;
    if (!f || !f->preview_on || !f->begun || !is_target(f, layer)) return (void*)base;
    // A tile of one value comes back filled into out itself: the filter
    // writes out, and the blend through the selection still needs the tile
    // as it was.
    alignas(16) u8 kept[8 * 1024];
    const void* from = base;
    if (base && base == out) {
        std::memcpy(kept, base, layer->levels[0]->format->bytes_per_tile);
        from = kept;
    }
    u64 value = 0;
    const u32 kind = hooked_tile(f, layer, rc->level, rc->column, rc->row, from, out, &value);
    if (kind == 0) {
        // A hook may have used out before it declined the tile.
        if (from == kept) std::memcpy(out, kept, layer->levels[0]->format->bytes_per_tile);
        return (void*)base;
    }
    if (kind == 2) {
        if (!value) return nullptr;
        layer->levels[0]->format->fill_tile(out, value);
    }
    return out;
}

bool hooked(const Layer* l) { return l && l->tile_source == filter_tile_source; }

void install(FilterInstance* f)
{
    for (Layer* l : f->targets) {
        if (hooked(l)) continue;
        if (!l->own_tile_source) l->own_tile_source = l->tile_source;
        l->tile_source = filter_tile_source;
    }
}

// Back to the source the layer's render set-up gives it: with a float still
// attached, the one that composes the float over the layer.
void uninstall(FilterInstance* f)
{
    for (Layer* l : f->targets)
        if (hooked(l)) l->tile_source = layer_resting_tile_source(l);
}

// Kind 3: the kernel on the tile's colour pixels (other formats converted
// to colour and back); 0 where the tile has no pixels.
u32 kernel_tile(FilterInstance* f, Layer* layer, u32, i32, i32, const void* base, void* out)
{
    if (!base || !f->d.kernel_color) return 0;
    const PixelFormat* pf = layer->levels[0]->format;
    const bool colour = pf->bytes_per_pixel == 8;
    alignas(16) u64 before[1024], after[1024];
    if (colour) std::memcpy(before, base, sizeof before);
    else pf_color16x4_from_dual16(before, base, 1024);
    f->d.kernel_color(f->state, 1024, after, before);
    if (colour) std::memcpy(out, after, sizeof after);
    else pf_dual16_from_color16x4(out, after, 1024);
    return 1;
}

void redraw(FilterInstance* f, const Rect* area)
{
    if (area && area->right > area->left && area->bottom > area->top) canvas_invalidate_rect(f->canvas, area);
    canvas_refresh_views(f->canvas);
}

// Session thread: asks the filter for the preview of the current snapshot
// and repaints what it changed and what the last one covered.
void preview_update(FilterInstance* f)
{
    Rect r = f->target_rect;
    const bool on = f->params[0] != 0;
    if (!f->d.update_preview(f->state, on, params_of(f), &r)) {
        if (!on && f->last_valid) {
            f->last_valid = 0;
            redraw(f, &f->last_preview);
        }
        return;
    }
    Rect area = r;
    if (f->last_valid) rect_union(&area, &area, &f->last_preview);
    f->last_preview = r;
    f->last_valid = 1;
    // The rest of the preview is the idle pass's.
    if (f->canvas->filter_preview) canvas_mark_dirty(f->canvas, CANVAS_UPDATE_FILTER_PREVIEW);
    redraw(f, &area);
}

// ---------------------------------------------------------------------------
// Sessions

Layer* paint_target(Canvas* c)
{
    Layer* l = c->current_layer;
    if (l && (c->edit_target & CANVAS_EDIT_MASKS) && !(c->edit_target & CANVAS_EDIT_LAYERS) && l->layer_mask)
        return l->layer_mask;
    return l;
}

bool admitted(const FilterInstance* f, const Layer* t)
{
    return (f->d.layer_type_mask & (1u << t->type)) && (f->d.depth_mask & (1u << t->depth));
}

void refuse(Session* s, Canvas* c, const wchar_t* notice)
{
    if (notice && layer_notice_post) layer_notice_post(c, notice);
    s->state |= SESSION_STATE_FAILED;
}

// Kind 3: the current layer, or every selected raster layer (a selected
// folder's raster layers among them); the rectangle is their content
// within the selection's.
void target_check_colour(Session* s, FilterInstance* f)
{
    Canvas* c = f->canvas;
    if (c->selected_count < 2) {
        if (Layer* l = paint_target(c)) f->targets.push_back(l);
    } else {
        for (Layer* l = c->layers.first; l; l = l->next)
            if (l->folder_select_state && l->type == LAYER_TYPE_NORM) f->targets.push_back(l);
    }
    if (f->targets.empty()) return refuse(s, c, nullptr);
    Rect rect = {0, 0, 0, 0};
    for (Layer* t : f->targets) {
        if (!admitted(f, t)) return refuse(s, c, L"Notice_FobidPaint");
        if (layer_check_processable(c, t)) return refuse(s, c, nullptr); // it posted its notice
        // A float is merged into its layer when the filter begins, so its
        // content is the target's too.
        for (const Layer* g : {(const Layer*)t, (const Layer*)t->float_layer}) {
            Rect b;
            if (g && g->levels[0] && tilegrid_bounds(g->levels[0], &b)) {
                if (rect.right <= rect.left) rect = b;
                else rect_union(&rect, &rect, &b);
            }
        }
    }
    f->has_selection = c->selection_has_content && c->selection_layer && c->selection_layer->levels[0] &&
                       tilegrid_bounds(c->selection_layer->levels[0], &f->selection_bounds);
    if (f->has_selection && !rect_intersect(&rect, &rect, &f->selection_bounds)) rect = {0, 0, 0, 0};
    if (!rect_intersect(&rect, &rect, &c->rect)) return refuse(s, c, L"Notice_NoTarPix");
    f->target_rect = rect;
    f->target_resolved = 1;
}

void target_check(Session* s)
{
    auto* f = static_cast<FilterInstance*>(s->data);
    Canvas* c = f->canvas;
    canvas_flush_dirty(c);
    f->targets.clear();
    if (f->d.target_kind == 3) return target_check_colour(s, f);
    Layer* t;
    if (f->d.layer_type_mask == 1u << LAYER_TYPE_MASK) {
        t = c->selection_layer;
    } else {
        if (c->selected_count > 1) return refuse(s, c, L"Notice_FobidMulSel");
        t = paint_target(c);
        if (t && !admitted(f, t)) return refuse(s, c, L"Notice_FobidPaint");
        if (t && layer_check_processable(c, t)) t = nullptr; // it posted its notice
    }
    if (!t) return refuse(s, c, nullptr);
    f->target = t;
    f->targets.push_back(t);
    f->target_rect = c->rect;
    f->has_selection = 0;
    if (f->d.target_kind == 1 && c->selection_has_content && c->selection_layer &&
        c->selection_layer->levels[0]) {
        // Inside the selection: its bounds limit the work.
        if (!tilegrid_bounds(c->selection_layer->levels[0], &f->selection_bounds) ||
            !rect_intersect(&f->target_rect, &f->target_rect, &f->selection_bounds))
            return refuse(s, c, L"Notice_NoTarPix");
        f->has_selection = 1;
    }
    f->target_resolved = 1;
}

void begin_worker(Session* s)
{
    auto* f = static_cast<FilterInstance*>(s->data);
    Canvas* c = f->canvas;
    // What floats (a transformed selection's content) is merged into its
    // layer in the filter's own step first: the filter then works on the
    // pixels the views show, and Cancel or Undo floats them again. The
    // selection's own filters leave the floats alone.
    const bool on_pixels = f->target != c->selection_layer;
    if (!(history_begin_session(c, f->d.history_type, on_pixels ? 1 : 0) & HISTORY_BEGIN_OPENED)) {
        s->state |= SESSION_STATE_FAILED;
        return;
    }
    if (!f->d.begin(f->state, c, f->target, params_of(f))) {
        history_cancel_session(c);
        s->state |= SESSION_STATE_FAILED;
        return;
    }
    install(f);
    f->begun = 1;
    // The views then tell the filter what they are about to render, and the
    // idle pass gives it time for the rest.
    if (f->d.level_hook) c->filter_preview = 1;
    preview_update(f);
}

} // namespace

bool filter_preview_step()
{
    FilterInstance* f = current;
    if (!f || !f->begun || !f->d.idle_step) return true;
    return f->d.idle_step(f->state);
}

void filter_preview_widen(u32 level, Rect* rect)
{
    FilterInstance* f = current;
    if (!f || !f->begun || !f->d.preview_margin) return;
    const i32 m = (i32)f->d.preview_margin(f->state, level);
    rect->left -= m;
    rect->top -= m;
    rect->right += m;
    rect->bottom += m;
}

void filter_preview_level(u32 level, const Rect* rect)
{
    FilterInstance* f = current;
    if (f && f->begun && f->preview_on && f->d.level_hook) f->d.level_hook(f->state, level, rect);
}

namespace {

void preview_worker(Session* s) { preview_update(static_cast<FilterInstance*>(s->data)); }

// Writes the hooked level-0 tiles of rect into the layer.
void write_result(FilterInstance* f, Layer* l, const Rect& rect, HistoryAction* a)
{
    Canvas* c = f->canvas;
    TileGrid* g = l->levels[0];
    const PixelFormat* pf = g->format;
    const size_t bytes = (size_t)pf->bytes_per_pixel * 1024;
    alignas(16) u8 base[8 * 1024], out[8 * 1024];
    for (i32 r = rect.top >> 5; r << 5 < rect.bottom; r++)
        for (i32 col = rect.left >> 5; col << 5 < rect.right; col++) {
            u64 word = 0;
            const u32 state = pixtile_read(g, col, r, &word);
            const void* from = nullptr;
            if (state == 1) from = pixtile_block(word);
            else if (state == 2) {
                pf->fill_tile(base, word);
                from = base;
            }
            u64 value = 0;
            const u32 kind = hooked_tile(f, l, 0, col, r, from, out, &value);
            if (kind == 2) {
                if (state == 2 && word == value) continue;
                if (state == 0 && value == 0) continue;
                pixtile_write(g, col, r, false, value, 0, true);
            } else if (kind == 1) {
                void* block = pixtile_write(g, col, r, true, 0, 0, true);
                if (!block) continue;
                std::memcpy(block, out, bytes);
                pixtile_collapse(g, col, r, 0);
            }
        }
    history_action_add_rect(a, c, l, &rect);
    history_action_finish_pixels(a, c, l);
}

// Kind 3: each target within its content and the selection's bounds.
bool apply_colour(FilterInstance* f)
{
    Canvas* c = f->canvas;
    bool any = false;
    for (Layer* l : f->targets) {
        Rect r;
        if (!l->levels[0] || !tilegrid_bounds(l->levels[0], &r)) continue;
        if (f->has_selection && !rect_intersect(&r, &r, &f->selection_bounds)) continue;
        if (!rect_intersect(&r, &r, &c->rect) || !f->d.finish(f->state, params_of(f), &r)) continue;
        write_result(f, l, r, history_add_action(c, l, HAT_PAINT));
        any = true;
    }
    return any;
}

struct FinishRun {
    FilterInstance* f;
    bool commit;
};

void finish_worker(Session* s)
{
    auto* run = static_cast<FinishRun*>(s->data);
    FilterInstance* f = run->f;
    Canvas* c = f->canvas;
    if (!f->begun) {
        if (history_open_session(c)) history_cancel_session(c);
        return;
    }
    f->begun = 0;
    uninstall(f);
    c->filter_preview = 0;
    Rect r = f->target_rect;
    bool apply;
    if (f->d.target_kind == 3) {
        apply = run->commit && apply_colour(f);
        if (apply) history_close_session(c, c->current_layer ? c->current_layer->id : 0);
        else history_cancel_session(c);
    } else if ((apply = run->commit && f->d.finish(f->state, params_of(f), &r)) &&
               layer_fit_grid(c, f->target, &r) == 0) {
        HistoryAction* a = history_add_action(c, f->target, HAT_PAINT);
        write_result(f, f->target, r, a);
        if (f->target == c->selection_layer) {
            selection_update_content(c);
            c->selection_visible = 1;
            if (canvas_hooks.update_selection_state) canvas_hooks.update_selection_state(c);
        }
        history_close_session(c, c->current_layer ? c->current_layer->id : 0);
    } else {
        history_cancel_session(c);
    }
    f->d.end(f->state);
    Rect area = f->target_rect;
    redraw(f, f->last_valid ? &f->last_preview : &area);
    if (apply) redraw(f, &r);
    f->last_valid = 0;
}

// ---------------------------------------------------------------------------
// Dialog

void snapshot(FilterInstance* f)
{
    f->params[0] = f->preview_on;
    f->d.make_params(f->state, f->params + 1);
}

void preview_once(FilterInstance* f)
{
    if (current != f || !f->begun) return;
    snapshot(f);
    session_run_sync_modal_default(preview_worker, nullptr, nullptr, f->canvas, f);
}

void leave(u32 code)
{
    if (filter_host.leave) filter_host.leave(code);
    else filter_mode_finish(code == IDOK);
}

// Where the dialog was last left, or over the window it was opened from the
// first time; a stored place off every screen (another monitor since) is
// pulled back onto the work area. The dialog keeps its own size: its
// controls may have changed since the place was stored.
void place_dialog(const FilterInstance* f, HWND dialog)
{
    const FilterPlacement& p = f->placement;
    if (p.place != 0 && p.ex > p.sx && p.ey > p.sy) {
        RECT own;
        GetWindowRect(dialog, &own);
        const RECT at = {p.sx, p.sy, p.sx + (own.right - own.left), p.sy + (own.bottom - own.top)};
        win_place_near(dialog, nullptr, &at, 0);
    } else if (HWND owner = GetWindow(dialog, GW_OWNER)) {
        win_place_near(dialog, owner, nullptr, WIN_PLACE_HCENTRE | WIN_PLACE_VCENTRE);
    }
}

void keep_placement(FilterInstance* f, HWND dialog)
{
    WINDOWPLACEMENT wp = {};
    wp.length = sizeof wp;
    if (!GetWindowPlacement(dialog, &wp)) return;
    const RECT& r = wp.rcNormalPosition;
    f->placement = {(i32)wp.length, (i32)r.left, (i32)r.top, (i32)r.right, (i32)r.bottom};
}

INT_PTR CALLBACK dialog_proc(HWND dialog, UINT message, WPARAM wp, LPARAM lp)
{
    auto* f = reinterpret_cast<FilterInstance*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG:
        SetWindowLongPtrW(dialog, DWLP_USER, lp);
        f = reinterpret_cast<FilterInstance*>(lp);
        CheckDlgButton(dialog, ID_PREVIEW, f->preview_on ? BST_CHECKED : BST_UNCHECKED);
        if (f->d.init_controls) f->d.init_controls(f->state, dialog);
        place_dialog(f, dialog);
        return TRUE;
    case WM_DESTROY:
        if (f) keep_placement(f, dialog);
        return FALSE;
    case WM_CLOSE:
        leave(IDCANCEL);
        return TRUE;
    case WM_COMMAND:
    case WM_HSCROLL: {
        if (!f) return FALSE;
        if (message == WM_COMMAND && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)) {
            leave(LOWORD(wp));
            return TRUE;
        }
        if (message == WM_COMMAND && LOWORD(wp) == ID_PREVIEW && HIWORD(wp) == BN_CLICKED) {
            f->preview_on = IsDlgButtonChecked(dialog, ID_PREVIEW) == BST_CHECKED;
            preview_once(f);
            return TRUE;
        }
        if (f->d.control_event && f->d.control_event(f->state, dialog, message, wp, lp) == FILTER_PREVIEW_ONCE)
            preview_once(f);
        return TRUE;
    }
    }
    return FALSE;
}

HWND make_dialog(FilterInstance* f, HWND owner)
{
    const short width = 230;
    DialogTemplate t(text_or(f->d.title_id, f->d.title), width, 10);
    FilterControls controls = {&t, 8, 8, (short)(width - 16)};
    f->d.build_controls(f->state, &controls);
    short y = (short)(controls.y + 6);
    t.add(L"STATIC", L"", 0xFFFF, SS_ETCHEDHORZ, 4, y, (short)(width - 8), 1);
    y += 6;
    t.add(L"BUTTON", text_or(0, L"Preview"), ID_PREVIEW, BS_AUTOCHECKBOX | WS_TABSTOP, 8, (short)(y + 2), 60, 10);
    t.add(L"BUTTON", L"OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, (short)(width - 112), y, 50, 14);
    t.add(L"BUTTON", L"Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, (short)(width - 58), y, 50, 14);
    auto* dt = const_cast<DLGTEMPLATE*>(t.get());
    dt->cy = (short)(y + 20);
    // Modeless, over the owner (placed at its creation); the canvas stays
    // usable to look at.
    dt->style = dt->style & ~(DWORD)(DS_MODALFRAME | DS_CENTER);
    return CreateDialogIndirectParamW(GetModuleHandleW(nullptr), dt, owner, dialog_proc, (LPARAM)f);
}

} // namespace

namespace {

const RecordSchema k_placement_keys[] = {
    {SCHEMA_I32, 4, offsetof(FilterPlacement, place), "place"}, {SCHEMA_I32, 4, offsetof(FilterPlacement, sx), "sx"},
    {SCHEMA_I32, 4, offsetof(FilterPlacement, sy), "sy"},       {SCHEMA_I32, 4, offsetof(FilterPlacement, ex), "ex"},
    {SCHEMA_I32, 4, offsetof(FilterPlacement, ey), "ey"},       {SCHEMA_END, 0, 0, nullptr},
};

constexpr u32 kRecordBuffer = 262144, kRecordLimit = 262128;

// Reads "/name": false only for a record too large to take; a missing or
// unreadable one leaves the defaults.
bool settings_read(FilterInstance* f)
{
    if (!filter_host.record_read) return true;
    char name[40];
    snprintf(name, sizeof name, "/%s", f->d.name);
    std::vector<char> text(kRecordBuffer + 2);
    u32 size = 0;
    const ErrorCode r = filter_host.record_read(name, text.data(), kRecordBuffer, &size);
    if (r == ERROR_FILE_TOO_LARGE || size >= kRecordLimit) return false;
    if (r) return true;
    text[size] = text[size + 1] = 0;
    u32 pos = 0, line = 0;
    PropertySet* placement = nullptr;
    if (propset_read_text(&placement, text.data(), size, nullptr, &pos, &line) != 0) return true;
    propset_to_struct(placement, k_placement_keys, &f->placement);
    propset_free(&placement);
    PropertySet* settings = nullptr;
    if (f->d.settings_keys && propset_read_text(&settings, text.data(), size, nullptr, &pos, &line) == 0) {
        propset_to_struct(settings, f->d.settings_keys, f->d.settings_of(f->state));
        propset_free(&settings);
    }
    return true;
}

} // namespace

FilterInstance* filter_create(const FilterDescriptor* descriptor, void* state)
{
    auto* f = new (std::nothrow) FilterInstance();
    if (!f) return nullptr;
    f->params = new (std::nothrow) u8[1 + descriptor->params_size]();
    if (!f->params) {
        delete f;
        return nullptr;
    }
    f->d = *descriptor;
    f->state = state;
    f->preview_on = 1;
    if (!settings_read(f)) {
        // The state stays the caller's to free.
        delete[] f->params;
        delete f;
        return nullptr;
    }
    return f;
}

void filter_settings_write(const FilterInstance* f)
{
    if (!f || !filter_host.record_write) return;
    PropertySet* placement = nullptr;
    PropertySet* settings = nullptr;
    std::vector<char> text(kRecordBuffer);
    u32 pos = 0;
    bool ok = propset_from_struct(&placement, k_placement_keys, &f->placement) == 0 &&
              propset_write_text(text.data(), kRecordBuffer, true, &pos, placement) == 0;
    if (ok && f->d.settings_keys) {
        ok = propset_from_struct(&settings, f->d.settings_keys, f->d.settings_of(f->state)) == 0 &&
             propset_write_text(text.data(), kRecordBuffer, true, &pos, settings) == 0;
    }
    propset_free(&placement);
    propset_free(&settings);
    if (!ok) return;
    char name[40];
    snprintf(name, sizeof name, "/%s", f->d.name);
    filter_host.record_write(name, text.data(), pos);
}

void filter_destroy(FilterInstance** var)
{
    FilterInstance* f = *var;
    if (!f) return;
    *var = nullptr;
    if (current == f) current = nullptr;
    if (f->dialog) DestroyWindow(f->dialog);
    if (f->d.free_state) f->d.free_state(f->state);
    delete[] f->params;
    delete f;
}

int filter_dialog_create(FilterInstance* f, Canvas* canvas)
{
    if (!f || !canvas || current) return -1;
    f->canvas = canvas;
    f->target = nullptr;
    f->target_resolved = 0;
    f->begun = 0;
    f->last_valid = 0;
    f->preview_on = 1; // every opening starts with the preview on
    if (session_run_sync_modal_default(target_check, nullptr, nullptr, canvas, f) < 0 || !f->target_resolved)
        return -1;
    if (filter_host.enter && !filter_host.enter()) return -1;
    f->dialog = make_dialog(f, filter_host.owner ? filter_host.owner() : nullptr);
    if (!f->dialog) {
        if (filter_host.leave) filter_host.leave(IDCANCEL);
        return -1;
    }
    snapshot(f);
    current = f;
    if (session_run_sync_modal_default(begin_worker, nullptr, nullptr, canvas, f) < 0 || !f->begun) {
        // The mode ends as cancelled: the finish closes the dialog.
        leave(IDCANCEL);
        return -1;
    }
    ShowWindow(f->dialog, SW_SHOW);
    return 0;
}

void filter_mode_finish(bool commit)
{
    FilterInstance* f = current;
    if (!f) return;
    FinishRun run = {f, commit};
    session_run_sync_modal_default(finish_worker, nullptr, filter_host.finished, f->canvas, &run);
    if (f->dialog) DestroyWindow(f->dialog);
    f->dialog = nullptr;
    current = nullptr;
}

FilterInstance* filter_current() { return current; }

HWND filter_dialog_window() { return current ? current->dialog : nullptr; }

void filter_colour_changed()
{
    FilterInstance* f = current;
    if (f && f->d.follow_colour_change) preview_once(f);
}

void filter_planes_reduce(std::vector<u16>* planes, u32 levels, i32 w, i32 h, i32 n, bool clamp_edges)
{
    for (u32 l = 1; l < levels; l++) {
        const i32 pw = filter_level_size(w, l - 1), ph = filter_level_size(h, l - 1);
        const i32 lw = filter_level_size(w, l), lh = filter_level_size(h, l);
        const std::vector<u16>& below = planes[l - 1];
        std::vector<u16>& p = planes[l];
        p.assign((size_t)lw * lh * n, 0);
        for (i32 y = 0; y < lh; y++)
            for (i32 x = 0; x < lw; x++)
                for (i32 ch = 0; ch < n; ch++) {
                    u32 sum = 0;
                    for (i32 dy = 0; dy < 2; dy++)
                        for (i32 dx = 0; dx < 2; dx++) {
                            i32 sx = 2 * x + dx, sy = 2 * y + dy;
                            if (clamp_edges) {
                                if (sx >= pw) sx = pw - 1;
                                if (sy >= ph) sy = ph - 1;
                            } else if (sx >= pw || sy >= ph) {
                                continue;
                            }
                            sum += below[((size_t)sy * pw + sx) * n + ch];
                        }
                    p[((size_t)y * lw + x) * n + ch] = (u16)((sum + 2) >> 2);
                }
    }
}
