// Label, separator, splitter and size grip. Each paints into one of the two
// shared UI strips (the wide one, as wide as the virtual screen but only so
// high; the tall one the other way round) and copies the result to its DC.
#include "toolkit/smallctl.h"

#include <cstdarg>

#include "foundation/wmx.h"
#include "foundation/wsb.h"
#include "toolkit/ctlparts.h"
#include "toolkit/layout.h"
#include "toolkit/ncpart.h"
#include "toolkit/skin.h"
#include "toolkit/surface.h"
#include "toolkit/uictx.h"
#include "toolkit/wininfo.h"
#include "toolkit/winutil.h"

#include <imm.h>

namespace {

constexpr u32 label_text_max = 4096;

struct LabelRecord {
    ControlRecord head;
    u32 format;
};

struct SeparatorRecord {
    ControlRecord head;
};

struct SplitterRecord {
    ControlRecord head;
    HCURSOR cursor;
    i32 dragging;
    i32 press; // screen x with option 1, screen y otherwise
};

struct SizeGripRecord {
    ControlRecord head;
    u8 hidden;
};


template <class Record> Record* create_record(HWND w, LPARAM lp, u32 kind)
{
    auto* t = (const Record*)((const CREATESTRUCTW*)lp)->lpCreateParams;
    auto* r = (Record*)control_create(w, kind, sizeof(Record), &t->head);
    return r;
}

// Copies rows [top, top + height) of the client area, drawn on the strip at
// its top, to the window.
void strip_to_dc(HDC dc, Surface* strip, i32 left, i32 top, i32 right, i32 bottom, i32 strip_y)
{
    Rect r{left, top, right, bottom};
    surface_blit_to_dc(dc, &r, strip, left, strip_y);
}

FontObject* control_font(const ControlRecord* r, const UiContext* ui)
{
    return ui->fonts[(r->flags & CONTROL_FLAG_CAPTION_FONT) ? 4 : 0];
}

// ---- label ----

u32 label_text_colour(const ControlRecord* r, const UiContext* ui)
{
    if (r->variant && r->variant < 306 && ui->colour_table) return ui->colour_table[r->variant];
    bool enabled = control_visual_state(r) & VISUAL_ENABLED;
    return skin_colour(ui, CTL_PART_TEXT, 3, enabled ? 0 : 8);
}

u32 label_draw_format(const LabelRecord* r)
{
    return r->format | (r->head.wininfo->mnemonic ? SURFACE_TEXT_PREFIX : 0);
}

// Paper a label of lines keeps after its text, as a single-line label keeps
// the wide unit after its own: a line's last glyph may ink a pixel or two
// past its advance ("k", "t", "W"), which the label's edge cut, and a line
// that then touched the edge was broken anew when painted. 0 for
// single-line labels.
i32 label_glyph_room(const LabelRecord* r, const UiContext* ui)
{
    return (r->format & DT_SINGLELINE) ? 0 : ui->caption_gap;
}

// The update area is painted in bands as high as the wide strip: each band
// gets the background over the update area's width and the whole text drawn
// shifted up by the band's top, then goes to the window.
void label_paint(HWND w, LabelRecord* r, UiContext* ui)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w, &ps);
    Surface* strip = surface_scratch_horizontal();
    if (dc && strip) {
        static wchar_t text[label_text_max + 1];
        GetWindowTextW(w, text, label_text_max + 1);
        surface_select_font(strip, control_font(&r->head, ui));
        const u32 colour = label_text_colour(&r->head, ui);
        const Rect client = r->head.client_rect;
        const i32 room = label_glyph_room(r, ui);
        // The text is laid out short of the paper kept after it and drawn
        // unclipped, so the last glyph's ink reaches into that paper.
        const u32 format = label_draw_format(r) | (room ? (u32)DT_NOCLIP : 0u);
        // Centred lines keep half the paper on either side, so that they
        // stay in the middle of the label.
        const i32 before = (format & DT_CENTER) ? room / 2 : 0;
        i32 text_left = client.left + before, text_right = client.right - room + before;
        if (text_right <= text_left) text_left = client.left, text_right = client.left + 1;
        for (i32 top = client.top; top < ps.rcPaint.bottom; top += strip->height) {
            const i32 bottom = top + strip->height;
            if (bottom <= ps.rcPaint.top) continue;
            surface_fill_ltrb(strip, ps.rcPaint.left, 0, ps.rcPaint.right, strip->height, ui->background_colour);
            Rect shifted{text_left, client.top - top, text_right, client.bottom - top};
            surface_draw_string(strip, &shifted, colour, format, text);
            strip_to_dc(dc, strip, ps.rcPaint.left, top, ps.rcPaint.right, bottom < ps.rcPaint.bottom ? bottom : ps.rcPaint.bottom, 0);
        }
    }
    EndPaint(w, &ps);
}

void label_measure(HWND w, LabelRecord* r, UiContext* ui, MeasureRequest* req)
{
    Surface* strip = surface_scratch_horizontal();
    if (!strip || !req) return;
    static wchar_t text[label_text_max + 1];
    GetWindowTextW(w, text, label_text_max + 1);
    UiContext* c = req->context ? req->context : ui;
    surface_select_font(strip, control_font(&r->head, c));
    // Lines are broken short of the room kept after them, as they are
    // when painted.
    const i32 room = label_glyph_room(r, c);
    i32 wrap = req->width;
    if (wrap > 0) wrap = wrap - room > 1 ? wrap - room : 1;
    Rect rc{0, 0, wrap, 0};
    surface_measure_text(strip, text, label_draw_format(r) | DT_CALCRECT, &rc);
    req->width = rc.right - rc.left + room;
    if (r->format & DT_SINGLELINE) {
        req->width += c->caption_gap;
        req->height = skin_size(c, CTL_METRIC_CONTROL_HEIGHT);
    } else {
        req->height = rc.bottom - rc.top;
    }
}

LRESULT label_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* ui, void* data)
{
    auto* r = (LabelRecord*)data;
    switch (m) {
    case WM_CREATE: {
        LabelRecord* made = create_record<LabelRecord>(w, lp, CONTROL_KIND_LABEL);
        if (!made) return -1;
        made->format = ((const LabelRecord*)((const CREATESTRUCTW*)lp)->lpCreateParams)->format;
        ImmAssociateContext(w, nullptr);
        return 0;
    }
    case WM_LBUTTONDOWN: return 0;
    case WM_PAINT: label_paint(w, r, ui); return 0;
    case UIM_MEASURE: label_measure(w, r, ui, (MeasureRequest*)lp); return 0;
    }
    return control_default_proc(w, m, wp, lp, ui, r ? &r->head : nullptr);
}

// ---- separator ----

LRESULT separator_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* ui, void* data)
{
    auto* r = (ControlRecord*)data;
    switch (m) {
    case WM_CREATE: return create_record<SeparatorRecord>(w, lp, CONTROL_KIND_SEPARATOR) ? 0 : -1;
    case WM_DESTROY: return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, &ps);
        if (r->flags & 1) {
            Surface* strip = surface_scratch_vertical();
            if (dc && strip) {
                skin_draw(strip, &r->client_rect, ui, CTL_PART_SEPARATOR, 2, 0);
                strip_to_dc(dc, strip, 0, 0, r->client_rect.right, r->client_rect.bottom, 0);
            }
        } else if (dc) {
            Rect u{ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom};
            dc_fill_rect(dc, &u, skin_colour(ui, CTL_PART_SEPARATOR, 0, 0));
        }
        EndPaint(w, &ps);
        return 0;
    }
    }
    return control_default_proc(w, m, wp, lp, ui, r);
}

// ---- splitter ----

i32 splitter_coordinate(const SplitterRecord* r)
{
    POINT p;
    GetCursorPos(&p);
    return (r->head.flags & 1) ? p.x : p.y;
}

LRESULT splitter_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* ui, void* data)
{
    auto* r = (SplitterRecord*)data;
    switch (m) {
    case WM_CREATE: {
        SplitterRecord* made = create_record<SplitterRecord>(w, lp, CONTROL_KIND_SPLITTER);
        if (!made) return -1;
        ImmAssociateContext(w, nullptr);
        made->cursor = LoadCursorW(nullptr, (made->head.flags & 1) ? IDC_SIZEWE : IDC_SIZENS);
        if (!made->cursor) return -1;
        return control_notify(&made->head, CTLN_CREATE, 0, 0, ui) ? -1 : 0;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, &ps);
        const bool vertical_piece = r->head.flags & 1;
        Surface* strip = vertical_piece ? surface_scratch_vertical() : surface_scratch_horizontal();
        if (dc && strip) {
            const u32 v = control_visual_state(&r->head);
            const u32 state = control_skin_state(v) + ((v & VISUAL_ENABLED) && r->dragging ? 2 : 0);
            skin_draw(strip, &r->head.client_rect, ui, CTL_PART_SPLITTER, vertical_piece ? 1 : 0, state);
            strip_to_dc(dc, strip, 0, 0, r->head.client_rect.right, r->head.client_rect.bottom, 0);
        }
        EndPaint(w, &ps);
        return 0;
    }
    case WM_SETCURSOR:
        if (control_visual_state(&r->head) & VISUAL_ACTIVE) {
            SetCursor(r->cursor);
            return 1;
        }
        break;
    case WM_LBUTTONDOWN:
        control_press_capture(w);
        r->dragging = 1;
        win_redraw(w, RDW_UPDATENOW);
        r->press = splitter_coordinate(r);
        control_notify(&r->head, CTLN_DRAGBEGIN, 0, 0, ui);
        return 0;
    case WM_LBUTTONUP: control_press_release(w); return 0;
    case WM_MOUSEMOVE:
        if (r->dragging) control_notify(&r->head, CTLN_DRAGMOVE, 0, splitter_coordinate(r) - r->press, ui);
        return 0;
    case WM_CAPTURECHANGED:
        if (r->dragging) {
            r->dragging = 0;
            win_redraw(w, RDW_UPDATENOW);
            control_notify(&r->head, CTLN_DRAGEND, 0, 0, ui);
        }
        return 0;
    }
    return control_default_proc(w, m, wp, lp, ui, r ? &r->head : nullptr);
}

// ---- size grip ----

bool parent_maximised(HWND w) { return GetWindowLongW(GetParent(w), GWL_STYLE) & WS_MAXIMIZE; }

LRESULT sizegrip_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* ui, void* data)
{
    auto* r = (SizeGripRecord*)data;
    switch (m) {
    case WM_CREATE: {
        SizeGripRecord* made = create_record<SizeGripRecord>(w, lp, CONTROL_KIND_SIZEGRIP);
        if (!made) return -1;
        made->hidden = parent_maximised(w) ? 1 : 0;
        return 0;
    }
    case WM_DESTROY: return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, &ps);
        Surface* strip = surface_scratch_horizontal();
        if (dc && r->hidden) {
            Rect u{ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom};
            dc_fill_rect(dc, &u, ui->background_colour);
        } else if (dc && strip) {
            skin_draw(strip, &r->head.client_rect, ui, CTL_PART_SIZE_GRIP, 2, 0);
            strip_to_dc(dc, strip, 0, 0, r->head.client_rect.right, r->head.client_rect.bottom, 0);
        }
        EndPaint(w, &ps);
        return 0;
    }
    case WM_NCHITTEST: return r->hidden ? HTNOWHERE : HTBOTTOMRIGHT;
    case UIM_MEASURE:
        if (auto* req = (MeasureRequest*)lp) {
            UiContext* c = req->context ? req->context : ui;
            req->width = req->height = skin_part_value_by_id(c, CTL_PART_SIZE_GRIP, 0);
        }
        return 0;
    }
    return control_default_proc(w, m, wp, lp, ui, r ? &r->head : nullptr);
}

} // namespace

HWND label_create(HWND parent, ControlCallback callback, void* data, u32 style, u32 ex_style, u32 options, i32 x,
                  i32 y, i32 width, i32 height, i32 id, const wchar_t* title, u32 format)
{
    LabelRecord t{};
    t.format = (format & (DT_VCENTER | DT_BOTTOM)) ? format | DT_SINGLELINE : format;
    return control_window_create(parent, label_proc, &t.head, callback, data, style & ~CTL_STYLE_DROPPED, ex_style,
                                 options, x, y, width, height, id, title);
}

void label_printf(HWND window, const wchar_t* format, ...)
{
    if (!format) return;
    static wchar_t text[label_text_max + 1];
    va_list args;
    va_start(args, format);
    wsb_vformat(text, label_text_max + 1, format, args);
    va_end(args);
    if (!control_get(window, CONTROL_KIND_LABEL)) return;
    SetWindowTextW(window, text);
    win_redraw(window, 0);
}

HWND separator_create(HWND parent, ControlCallback callback, void* data, u32 style, u32 ex_style, u32 options,
                      i32 x, i32 y, i32 width, i32 height, i32 id)
{
    SeparatorRecord t{};
    return control_window_create(parent, separator_proc, &t.head, callback, data, (style & ~CTL_STYLE_DROPPED) | 0x8u,
                                 ex_style, options, x, y, width, height, id, nullptr);
}

HWND splitter_create(HWND parent, ControlCallback callback, void* data, u32 style, u32 ex_style, u32 options, i32 x,
                     i32 y, i32 width, i32 height, i32 id)
{
    SplitterRecord t{};
    return control_window_create(parent, splitter_proc, &t.head, callback, data, (style & ~CTL_STYLE_DROPPED) | 0x8u,
                                 ex_style, options, x, y, width, height, id, nullptr);
}

HWND sizegrip_create(HWND parent, ControlCallback callback, void* data, u32 style, u32 ex_style, u32 options, i32 x,
                     i32 y, i32 width, i32 height, i32 id)
{
    SizeGripRecord t{};
    return control_window_create(parent, sizegrip_proc, &t.head, callback, data, (style & ~CTL_STYLE_DROPPED) | 0x8u,
                                 ex_style, options, x, y, width, height, id, nullptr);
}

void sizegrip_update(HWND window)
{
    auto* r = (SizeGripRecord*)control_get(window, CONTROL_KIND_SIZEGRIP);
    if (!r) return;
    const u8 hidden = parent_maximised(window) ? 1 : 0;
    if (hidden == r->hidden) return;
    r->hidden = hidden;
    win_redraw(window, 0);
}

void control_press_capture(HWND window)
{
    if (GetCapture() != window) SetCapture(window);
}

void control_press_release(HWND window)
{
    if (GetCapture() == window) ReleaseCapture();
}

void control_paint_strip(HWND window, const Rect* client, void (*draw)(Surface* strip, void* arg), void* arg)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    Surface* strip = surface_scratch_horizontal();
    if (dc && strip) {
        // The strip is shared by every control: a control whose skin leaves
        // part of it unpainted (the track's back is only its channel line)
        // showed what the control painted before had left there, the
        // navigator's "Angle" over "Scale".
        if (const UiContext* ui = win_ui_context(window))
            surface_fill_ltrb(strip, client->left, client->top, client->right, client->bottom,
                              ui->colours[UI_COLOUR_CONTROL_BACKGROUND]);
        draw(strip, arg);
        surface_blit_to_dc(dc, client, strip, 0, 0);
    }
    EndPaint(window, &ps);
}
