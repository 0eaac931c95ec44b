// Radio button and check box: measuring, painting through the wide UI strip,
// the click and Space notifications and the owner's setters.
#include "toolkit/radio.h"

#include <cstring>

#include "foundation/wmx.h"
#include "toolkit/ctlparts.h"
#include "toolkit/layout.h"
#include "toolkit/ncpart.h"
#include "toolkit/skin.h"
#include "toolkit/smallctl.h"
#include "toolkit/surface.h"
#include "toolkit/uictx.h"
#include "toolkit/winframe.h"
#include "toolkit/wininfo.h"
#include "toolkit/winproc.h"
#include "toolkit/winutil.h"

#include <imm.h>

namespace {

// Runs radio buttons and check boxes through one window procedure, choice_proc, which takes a
// ChoiceKind for what differs between them. A create function fills a record on its stack,
// WM_CREATE copies it into the window's own record, and later messages work on that one. The
// setters look the record up by window and kind, change it and ask for a repaint, and drawing
// reads the state afresh. A click on a radio only notifies the owner, who moves the selection with
// radio_select or radio_set_value; a check box with CHECK_TOGGLE changes its own state first.
constexpr u32 style_focus_on_click = 0x4u;
constexpr i32 caption_max = 255;

// The head must stay first, because measuring, drawing and choice_proc cast between the record and
// its head. Everything after it is copied as bytes at creation, so the fields must stay plain
// data. The group belongs to the caller; nothing here frees it.
struct RadioRecord {
    ControlRecord head;
    RadioGroup* group;
    u32 image_part, image_piece;
    i32 box_width, box_height;
    i32 caption_width;
    // The value this button stands for; it is selected when the group's value, or own_value
    // without a group, equals it.
    i32 value;
    // Starts at 0, so a button without a group whose value is 0 shows as selected from the start.
    i32 own_value;
    u8 mixed;
    // Set only by radio_image_create; it switches measuring and drawing from box and caption to a
    // face with an image.
    u8 image_form;
};

struct CheckRecord {
    ControlRecord head;
    u32 image_part, image_state;
    // Filled by check_measure; 0 until then, which check_draw takes as a sign to ask the skin.
    i32 box_width, box_height;
    i32 caption_width;
    u8 state;
};

// What a kind's drawing gets through the UI strip.
struct ChoicePaint {
    HWND w;
    ControlRecord* r;
    UiContext* ui;
};

FontObject* control_font(const ControlRecord* r, const UiContext* ui)
{
    return ui->fonts[(r->flags & CONTROL_FLAG_CAPTION_FONT) ? 4 : 0];
}

i32 max32(i32 a, i32 b) { return a > b ? a : b; }

// Up to 255 characters of the window's caption.
void caption_of(HWND w, wchar_t* text)
{
    // Emptied first, so a failed read counts as no caption. The length passed includes the
    // terminator.
    text[0] = 0;
    GetWindowTextW(w, text, caption_max + 1);
}

i32 caption_width(HWND w, const ControlRecord* r, const UiContext* ui)
{
    wchar_t text[caption_max + 1];
    caption_of(w, text);
    if (!text[0]) return 0;
    Surface* strip = surface_scratch_horizontal();
    // Without a scratch surface the caption measures as 0, and the control is then sized as if it
    // had none.
    if (!strip) return 0;
    surface_select_font(strip, control_font(r, ui));
    Rect rc{0, 0, 0, 0};
    // Must match draw_caption: with a mnemonic the & is not drawn, and measuring it as a character
    // would make the control too wide.
    const u32 prefix = r->wininfo->mnemonic ? SURFACE_TEXT_PREFIX : 0;
    surface_measure_text(strip, text, DT_SINGLELINE | DT_CALCRECT | prefix, &rc);
    return rc.right - rc.left;
}

// Paper kept after a caption, as a single-line label keeps it: the last
// glyph may ink a pixel or two past its advance ("t", "k"), which the
// control's edge cut, and a radio's caption ran into the next radio's box.
i32 caption_room(const UiContext* ui) { return ui->caption_gap; }

// The caption right of the box, on one line and centred vertically; & marks
// the mnemonic only when the window has one.
void draw_caption(Surface* s, HWND w, const ControlRecord* r, const UiContext* ui, i32 left, u32 state)
{
    wchar_t text[caption_max + 1];
    caption_of(w, text);
    if (!text[0]) return;
    surface_select_font(s, control_font(r, ui));
    const Rect rc{left, 0, r->client_rect.right, r->client_rect.bottom};
    const u32 prefix = r->wininfo->mnemonic ? SURFACE_TEXT_PREFIX : 0;
    skin_draw_text_by_id(s, &rc, ui, CTL_PART_TEXT, 3, state, DT_SINGLELINE | DT_VCENTER | prefix, text);
}

// ---- radio button ----

bool radio_selected(const RadioRecord* r)
{
    return (r->group ? r->group->value : r->own_value) == r->value;
}

void radio_notify(RadioRecord* r, UiContext* ui)
{
    // The widening keeps the sign, so -1 arrives as all ones and casts back to -1.
    control_notify(&r->head, CTLN_RADIOSELECTED, (WPARAM)(i64)r->value, (LPARAM)r->group, ui);
}

// The round box's size and the gap from the skin, at the context's DPI.
void radio_box(const UiContext* ui, i32* box, i32* gap)
{
    *box = skin_part_value_by_id(ui, CTL_PART_RADIO, 0);
    *gap = skin_part_value_by_id(ui, CTL_PART_RADIO, 1);
}

void radio_measure(HWND w, ControlRecord* head, UiContext* ui, MeasureRequest* req)
{
    auto* r = (RadioRecord*)head;
    if (!req) return;
    // A context in the request wins over the window's own, so the sizes follow the context the
    // caller is laying out for.
    UiContext* c = req->context ? req->context : ui;
    if (r->image_form) {
        // Without RADIO_OWN_SIZE the request is left as it came, and the size stays the caller's
        // affair.
        if (!(r->head.flags & RADIO_OWN_SIZE)) return;
        ImageInfo info{};
        if (r->image_part) skin_image_info(c, r->image_part, r->image_piece, &info);
        // With a control height of 24, an image 32 high and a spacing unit of 4 the width is 32 +
        // 16 = 48. Without an image, info stays zero and the control height decides.
        req->width = max32(skin_size(c, CTL_METRIC_CONTROL_HEIGHT), info.height) + 4 * c->spacing_unit;
        req->height = 0;
        req->width_allowance = req->height_allowance = 1;
        return;
    }
    i32 box, gap;
    radio_box(c, &box, &gap);
    r->box_width = r->box_height = box;
    r->caption_width = caption_width(w, &r->head, c);
    // A box of 13, a gap of 4, a caption of 50 and a room of 4 give 71; without a caption the gap
    // and room fall away and 13 remains.
    req->width = r->caption_width ? box + gap + r->caption_width + caption_room(c) : box;
    req->height = max32(skin_size(c, CTL_METRIC_CONTROL_HEIGHT), box);
    req->width_allowance = req->height_allowance = 1;
}

void radio_draw_text_form(Surface* s, const ChoicePaint* p)
{
    auto* r = (RadioRecord*)p->r;
    const Rect& client = r->head.client_rect;
    surface_fill(s, &client, p->ui->background_colour);
    i32 box, gap;
    radio_box(p->ui, &box, &gap);
    // A button drawn before any measure takes the box from the skin.
    if (r->box_width) box = r->box_width;
    const u32 state = control_skin_state(control_visual_state(&r->head));
    const Rect box_rect{0, 0, box, client.bottom};
    skin_draw(s, &box_rect, p->ui, CTL_PART_RADIO, 0, state);
    // Selection wins over mixed. The mixed mark uses the same piece in a fixed state, so it does
    // not follow hover or focus.
    if (radio_selected(r)) skin_draw(s, &box_rect, p->ui, CTL_PART_RADIO, 1, state);
    else if (r->mixed) skin_draw(s, &box_rect, p->ui, CTL_PART_RADIO, 1, 8);
    draw_caption(s, p->w, &r->head, p->ui, box + gap, state);
}

void radio_draw_image_form(Surface* s, const ChoicePaint* p)
{
    auto* r = (RadioRecord*)p->r;
    const u32 v = control_visual_state(&r->head);
    u32 state = 255; // disabled: the skin clamps to its last state
    if (v & VISUAL_ENABLED) {
        const bool active = v & VISUAL_ACTIVE;
        // The parts add up without overlapping: 4 selected, 1 hot, 8 focused, so all three give
        // 13. Hot and focused count only while the control is active.
        state = (radio_selected(r) ? 4 : 0) + (active && (v & VISUAL_HOT) ? 1 : 0) +
                (active && (v & VISUAL_FOCUSED) ? 8 : 0);
    }
    skin_draw(s, &r->head.client_rect, p->ui, CTL_PART_RADIO_FACE, 0, state);
    // Drawn over the face; the image knows only enabled and disabled, while hover, focus and
    // selection show on the face alone.
    if (r->image_part)
        skin_draw(s, &r->head.client_rect, p->ui, r->image_part, r->image_piece, (v & VISUAL_ENABLED) ? 0 : 255);
}

void radio_draw(Surface* s, void* arg)
{
    auto* p = (const ChoicePaint*)arg;
    if (((const RadioRecord*)p->r)->image_form) radio_draw_image_form(s, p);
    else radio_draw_text_form(s, p);
}

// Leaves the selection as it is; until the owner answers with a setter the button looks unchanged.
void radio_act(ControlRecord* r, UiContext* ui) { radio_notify((RadioRecord*)r, ui); }

// ---- check box ----

void check_measure(HWND w, ControlRecord* head, UiContext* ui, MeasureRequest* req)
{
    auto* r = (CheckRecord*)head;
    if (!req) return;
    UiContext* c = req->context ? req->context : ui;
    const bool alt = r->head.flags & CHECK_ALT_STYLE;
    const u32 part = alt ? CTL_PART_CHECK_ALT : CTL_PART_CHECK;
    const i32 box = skin_part_value_by_id(c, part, 0), gap = skin_part_value_by_id(c, part, 1);
    r->box_width = r->box_height = box;
    // The alternative style ignores a set image, here as in check_draw.
    if (!alt && r->image_part) {
        // The image sits in a client-edge frame that may need more room.
        ImageInfo info{};
        skin_image_info(c, r->image_part, 0, &info);
        SIZE framed{info.width, info.height};
        win_calc_window_size(&framed, 0, WS_EX_CLIENTEDGE, false, c);
        // Each side grows on its own and never shrinks: a framed image 20 wide turns a box of 13
        // into 20, one 10 wide leaves 13.
        r->box_width = max32(r->box_width, framed.cx);
        r->box_height = max32(r->box_height, framed.cy);
    }
    r->caption_width = caption_width(w, &r->head, c);
    // The alternative style keeps the gap even without a caption: a box of 13 and a gap of 4 give
    // 17, where the ordinary style gives 13.
    req->width = (r->caption_width || alt)
                     ? r->box_width + gap + r->caption_width + (r->caption_width ? caption_room(c) : 0)
                     : r->box_width;
    req->height = max32(skin_size(c, CTL_METRIC_CONTROL_HEIGHT), r->box_height);
    req->width_allowance = req->height_allowance = 1;
}

void check_draw_mark(Surface* s, const CheckRecord* r, const UiContext* ui, const Rect& box, u32 state)
{
    if (r->image_part) {
        const void* image = skin_part_image_by_id(ui, r->image_part, 0, r->image_state);
        if (!image) return;
        const u8* b = (const u8*)image;
        const u32 centred = SURFACE_ALIGN_HCENTRE | SURFACE_ALIGN_VCENTRE;
        // A bitmap file starts with the letters BM and is drawn in its own colours; any other
        // image is taken as a mask and tinted with the caption's text colour for this state.
        if (b[0] == 'B' && b[1] == 'M') surface_draw_bitmap(s, &box, image, centred, state == 8 ? 0x4001 : 0x10001);
        else surface_draw_mask(s, &box, image, centred, 0, skin_colour(ui, CTL_PART_TEXT, 3, state));
        return;
    }
    // The on mark follows the visual state, while the mixed mark stays in state 0.
    skin_draw(s, &box, ui, CTL_PART_CHECK, 1, r->state == CHECK_ON ? state : 0);
}

void check_draw(Surface* s, void* arg)
{
    auto* p = (const ChoicePaint*)arg;
    auto* r = (CheckRecord*)p->r;
    const Rect& client = r->head.client_rect;
    surface_fill(s, &client, p->ui->background_colour);
    const u32 state = control_skin_state(control_visual_state(&r->head));
    const bool alt = r->head.flags & CHECK_ALT_STYLE;
    const u32 part = alt ? CTL_PART_CHECK_ALT : CTL_PART_CHECK;
    const i32 gap = skin_part_value_by_id(p->ui, part, 1);
    // A box drawn before any measure takes its size from the skin.
    const i32 bw = r->box_width ? r->box_width : skin_part_value_by_id(p->ui, part, 0);
    const i32 bh = r->box_height ? r->box_height : bw;
    if (alt) {
        const Rect box{0, 0, bw, client.bottom};
        // On and mixed look alike in this style: both use piece 0, and only off uses piece 1.
        skin_draw(s, &box, p->ui, part, r->state != CHECK_OFF ? 0 : 1, state);
        wchar_t text[caption_max + 1];
        caption_of(p->w, text);
        surface_select_font(s, control_font(&r->head, p->ui));
        const Rect rc{gap + bw, 0, client.right, client.bottom};
        skin_draw_text_by_id(s, &rc, p->ui, part, 2, state, DT_SINGLELINE | DT_VCENTER, text);
        return;
    }
    // A box of 13 in a client height of 24 starts at 11 / 2 = 5; one as high as the client or
    // higher starts at 0 and is cut at the bottom.
    const i32 top = bh < client.bottom ? (client.bottom - bh) / 2 : 0;
    const Rect box{0, top, bw, top + bh};
    skin_draw(s, &box, p->ui, part, 0, state);
    if (r->state != CHECK_OFF) check_draw_mark(s, r, p->ui, box, state);
    draw_caption(s, p->w, &r->head, p->ui, gap + bw, state);
}

void check_click(ControlRecord* head, UiContext* ui)
{
    auto* r = (CheckRecord*)head;
    // Without CHECK_TOGGLE the click reports the unchanged state and the owner decides with
    // checkbox_set.
    if (r->head.flags & CHECK_TOGGLE) {
        // Off and mixed become on, on becomes off.
        r->state = (u8)(~r->state & 1);
        win_redraw(r->head.window, 0);
    }
    control_notify(&r->head, CTLN_CHECKED, 0, r->state, ui);
}

// The two kinds differ in their record, drawing, measure and in what a
// click or Space does; everything else is common.
struct ChoiceKind {
    u32 kind;
    // The full record size, head included; WM_CREATE allocates and copies by it, so it must belong
    // to the same type that the functions below cast to.
    size_t size;
    void (*draw)(Surface* s, void* paint);
    void (*measure)(HWND w, ControlRecord* r, UiContext* ui, MeasureRequest* req);
    void (*act)(ControlRecord* r, UiContext* ui);
};

constexpr ChoiceKind radio_kind = {CONTROL_KIND_RADIO, sizeof(RadioRecord), radio_draw, radio_measure, radio_act};
constexpr ChoiceKind check_kind = {CONTROL_KIND_CHECK, sizeof(CheckRecord), check_draw, check_measure, check_click};

LRESULT choice_proc(const ChoiceKind& k, HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* ui, ControlRecord* r)
{
    switch (m) {
    case WM_CREATE: {
        // The template carries the kind's creation values in its fields.
        auto* t = (const ControlRecord*)((const CREATESTRUCTW*)lp)->lpCreateParams;
        ControlRecord* made = control_create(w, k.kind, k.size, t);
        // An answer of -1 to WM_CREATE makes the window creation fail.
        if (!made) return -1;
        // The head was set up by control_create and must not be overwritten, so only the bytes
        // behind it come from the template. The template lies on the creator's stack, which is
        // still there because WM_CREATE runs inside the creation call.
        memcpy((u8*)made + sizeof(ControlRecord), (const u8*)t + sizeof(ControlRecord), k.size - sizeof(ControlRecord));
        // Without an input method on this window, Space arrives as VK_SPACE and is not taken for
        // text composition.
        ImmAssociateContext(w, nullptr);
        return (LRESULT)control_notify(made, CTLN_CREATE, 0, 0, ui);
    }
    case WM_SETTEXT: {
        // The default handling stores the new text first, so the repaint reads it. The sizes from
        // the last measure stay.
        const LRESULT res = win_default_proc(w, m, wp, lp);
        win_redraw(w, 0);
        return res;
    }
    case WM_PAINT: {
        ChoicePaint p{w, r, ui};
        control_paint_strip(w, &r->client_rect, k.draw, &p);
        return 0;
    }
    case UIM_MEASURE: k.measure(w, r, ui, (MeasureRequest*)lp); return 0;
    case WM_LBUTTONDOWN:
        if (r->style & style_focus_on_click) SetFocus(w);
        // Nothing may use the record after this call, because the owner's callback can close the
        // window.
        k.act(r, ui);
        return 0;
    case WM_KEYDOWN:
        if (wp != VK_SPACE) break;
        k.act(r, ui);
        return 0;
    }
    return control_default_proc(w, m, wp, lp, ui, r);
}

LRESULT radio_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* ui, void* data)
{
    return choice_proc(radio_kind, w, m, wp, lp, ui, (ControlRecord*)data);
}

LRESULT check_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* ui, void* data)
{
    return choice_proc(check_kind, w, m, wp, lp, ui, (ControlRecord*)data);
}

HWND choice_create(HWND parent, WindowHandler handler, ControlRecord* t, ControlCallback callback, void* data,
                   u32 style, u32 ex_style, u32 options, i32 x, i32 y, i32 width, i32 height, i32 id,
                   const wchar_t* caption)
{
    const u32 s = (style & ~CTL_STYLE_DROPPED) | WINSTYLE_AUTO_CAPTURE;
    return control_window_create(parent, handler, t, callback, data, s, ex_style, options, x, y, width, height, id,
                                 caption);
}

// Both lookups name the kind they expect; the setters and queries below treat null as nothing to
// do.
RadioRecord* radio_of(HWND w) { return (RadioRecord*)control_get(w, CONTROL_KIND_RADIO); }
CheckRecord* check_of(HWND w) { return (CheckRecord*)control_get(w, CONTROL_KIND_CHECK); }

} // namespace

HWND radio_create(HWND parent, ControlCallback callback, void* data, u32 style, u32 ex_style, u32 options, i32 x,
                  i32 y, i32 width, i32 height, i32 id, const wchar_t* caption, RadioGroup* group, i32 value)
{
    // Zeroed, so fields not set here start as no image, not mixed and not measured.
    RadioRecord t{};
    t.group = group;
    t.value = value;
    return choice_create(parent, radio_proc, &t.head, callback, data, style, ex_style, options, x, y, width, height, id,
                         caption);
}

HWND radio_image_create(HWND parent, ControlCallback callback, void* data, u32 style, u32 ex_style, u32 options, i32 x,
                        i32 y, i32 width, i32 height, i32 id, u32 image_part, u32 image_piece, RadioGroup* group,
                        i32 value)
{
    RadioRecord t{};
    t.group = group;
    t.value = value;
    t.image_part = image_part;
    t.image_piece = image_piece;
    t.image_form = 1;
    // No caption is passed, as the image form draws none.
    return choice_create(parent, radio_proc, &t.head, callback, data, style, ex_style, options, x, y, width, height, id,
                         nullptr);
}

HWND checkbox_create(HWND parent, ControlCallback callback, void* data, u32 style, u32 ex_style, u32 options, i32 x,
                     i32 y, i32 width, i32 height, i32 id, const wchar_t* caption)
{
    CheckRecord t{};
    return choice_create(parent, check_proc, &t.head, callback, data, style, ex_style, options, x, y, width, height, id,
                         caption);
}

void radio_select(HWND button, bool notify)
{
    RadioRecord* r = radio_of(button);
    if (!r) return;
    if (RadioGroup* g = r->group) {
        // The group is updated before either repaint, so both buttons draw from the new value. The
        // old handle is checked because the group keeps it even after that window is gone.
        const HWND old = g->selected;
        g->selected = button;
        g->value = r->value;
        if (old && old != button && IsWindow(old)) win_redraw(old, 0);
        win_redraw(button, 0);
    }
    // With a group the notice comes after the change, so the owner sees the new selection. Without
    // one, nothing but the notice happens; own_value is set by radio_set_value.
    if (notify) radio_notify(r, win_ui_context(button));
}

void radio_clear_group(HWND button)
{
    RadioRecord* r = radio_of(button);
    if (!r || !r->group) return;
    const HWND old = r->group->selected;
    r->group->selected = nullptr;
    // 0 stands for no selection, so the buttons of a group that is cleared need values other than
    // 0; one with value 0 would count as selected.
    r->group->value = 0;
    if (old && IsWindow(old)) win_redraw(old, 0);
}

void radio_set_value(HWND button, i32 value, bool notify)
{
    RadioRecord* r = radio_of(button);
    // A grouped button takes its selection from the group, so own_value would have no effect
    // there.
    if (!r || r->group) return;
    // Selected only if equal to the button's value: for a button of value 3, passing 3 selects it
    // and passing 0 clears it.
    r->own_value = value;
    win_redraw(button, 0);
    if (notify) radio_notify(r, win_ui_context(button));
}

void radio_set_mixed(HWND button, bool on)
{
    RadioRecord* r = radio_of(button);
    if (!r) return;
    // Shows only in the text form and only while the button is not selected; selecting does not
    // clear it.
    r->mixed = on ? 1 : 0;
    win_redraw(button, 0);
}

void radio_set_image(HWND button, u32 part, u32 piece)
{
    RadioRecord* r = radio_of(button);
    if (!r) return;
    // Read by the image form alone; part 0 leaves just the face.
    r->image_part = part;
    r->image_piece = piece;
    win_redraw(button, 0);
}

bool radio_is_selected(HWND button)
{
    const RadioRecord* r = radio_of(button);
    return r && radio_selected(r);
}

u32 checkbox_get(HWND box)
{
    const CheckRecord* r = check_of(box);
    return r ? r->state : 0;
}

void checkbox_set(HWND box, u32 value, bool notify)
{
    CheckRecord* r = check_of(box);
    if (!r) return;
    // A value above CHECK_MIXED asks for a toggle. Mixed goes to off here, whereas a click turns
    // it on.
    if (value <= CHECK_MIXED) r->state = (u8)value;
    else r->state = r->state == CHECK_OFF ? CHECK_ON : CHECK_OFF;
    win_redraw(box, 0);
    if (notify) control_notify(&r->head, CTLN_CHECKED, 0, r->state, win_ui_context(box));
}

void checkbox_set_images(HWND box, u32 part, u32 state)
{
    CheckRecord* r = check_of(box);
    if (!r) return;
    // Part 0 brings the skin's own mark back. The box keeps its measured size until the next
    // measure, so a larger image needs a new layout.
    r->image_part = part;
    r->image_state = state;
    win_redraw(box, 0);
}
