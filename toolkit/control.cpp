// The control base: record head, notifications, default handler, shared
// setters, and the drag and double-click detectors.
#include "toolkit/control.h"

#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/wmx.h"
#include "toolkit/ncpart.h"
#include "toolkit/ui.h"
#include "toolkit/uictx.h"
#include "toolkit/wininfo.h"
#include "toolkit/winutil.h"

#include <cstdarg>
#include <cstdlib>

// All zero until mouse_settings_init runs. A drag distance of 0 would make a detector start at its
// first check.
MouseSettings mouse_settings;

// The callback of a control whose owner gave none, so control_notify can call without testing for
// null.
static i64 control_answer_zero(HWND, i32, UINT, WPARAM, LPARAM, UiContext*, void*) { return 0; }

// The window owns the new record through its user data, and control_default_proc frees it at
// WM_NCDESTROY. Only the head is filled here; the kind copies its own fields from the template
// afterwards.
ControlRecord* control_create(HWND window, u32 kind, size_t size, const ControlRecord* t)
{
    WININFO* info = win_info(window);
    if (!info || size < sizeof(ControlRecord)) return nullptr;
    auto* r = (ControlRecord*)mem_alloc_zero(size);
    if (!r) return nullptr;
    win_set_user_data(window, r);
    r->magic = CONTROL_MAGIC;
    r->kind = kind;
    r->window = window;
    r->wininfo = info;
    // The styles come from the window itself, not the template, and are not updated later.
    r->style = info->style;
    r->ex_style = info->ex_style;
    r->callback = control_answer_zero;
    if (t) {
        r->flags = t->flags;
        r->id = t->id;
        if (t->callback) r->callback = t->callback;
        r->callback_data = t->callback_data;
    }
    RECT c{};
    GetClientRect(window, &c);
    r->client_rect = Rect{0, 0, c.right - c.left, c.bottom - c.top};
    return r;
}

HWND control_window_create(HWND parent, WindowHandler handler, ControlRecord* t, ControlCallback callback, void* data,
                           u32 style, u32 ex_style, u32 options, i32 x, i32 y, i32 width, i32 height, i32 id,
                           const wchar_t* title)
{
    // Must be filled before win_create, since WM_CREATE runs inside that call and control_create
    // reads these fields from the template.
    t->flags = options;
    t->id = id;
    t->callback = callback;
    t->callback_data = data;
    return win_create(parent, handler, t, nullptr, style, ex_style, x, y, width, height, nullptr, 0, (u32)id, title);
}

ControlRecord* control_get(HWND window, u32 kind)
{
    // The user data is read only for windows that have a framework record; the magic then tells a
    // control's record from other data.
    if (!window || !win_info(window)) return nullptr;
    auto* r = (ControlRecord*)win_user_data(window);
    if (!r || r->magic != CONTROL_MAGIC) return nullptr;
    if (kind && r->kind != kind) return nullptr;
    return r;
}

u32 control_visual_state(const ControlRecord* r) { return wininfo_visual_state(r->wininfo); }

u32 control_skin_state(u32 v)
{
    if (!(v & VISUAL_ENABLED)) return 8;
    if (!(v & VISUAL_ACTIVE)) return 0;
    // A focused and hot control gives 4 + 1 = 5. The tests above come first, so a disabled control
    // gives 8 whatever its other bits are.
    return (v & VISUAL_FOCUSED ? 4u : 0u) + (v & VISUAL_HOT ? 1u : 0u);
}

// The callback may destroy the control, which frees r. A caller that goes on using the record must
// first check that the window still exists, as push_press does.
i64 control_notify(ControlRecord* r, UINT code, WPARAM wp, LPARAM lp, UiContext* context)
{
    i64 result = 0;
    // A fault in the owner's code is logged by the guard and answers 0; the
    // control and the message loop go on.
    if (err_guard([&] { result = r->callback(r->window, r->id, code, wp, lp, context, r->callback_data); }))
        return 0;
    return result;
}

// Messages the default handler turns into a notification of the owner.
struct ControlNotice {
    UINT message;
    UINT code;
    bool wp_twice; // (wParam, wParam) instead of the message's pair
    bool redraw;
};
static constexpr ControlNotice control_notices[] = {
    {WMX_PARENTCHANGED, CTLN_PARENTCHANGED, false, false},
    {WM_SETFOCUS, CTLN_SETFOCUS, false, true},
    {WM_KILLFOCUS, CTLN_KILLFOCUS, false, true},
    {WMX_NCMOUSEENTER, CTLN_NCMOUSEENTER, true, true},
    {WMX_NCMOUSELEAVE, CTLN_NCMOUSELEAVE, true, true},
    {WMX_MOUSEENTER, CTLN_MOUSEENTER, true, false},
    {WMX_MOUSELEAVE, CTLN_MOUSELEAVE, true, false},
};

LRESULT control_default_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* c, ControlRecord* r)
{
    // A window without a record, for instance before its WM_CREATE has made one, gets the plain
    // window behaviour.
    if (!r) return win_default_proc(w, m, wp, lp);
    switch (m) {
    case WM_DESTROY:
        control_notify(r, CTLN_DESTROY, 0, 0, c);
        return 0;
    case WM_SIZE: {
        const i32 cx = (i16)LOWORD(lp), cy = (i16)HIWORD(lp);
        // Only a real change of size updates the rectangle and redraws. Left and top stay 0, so
        // right and bottom are the width and height.
        if (cx != r->client_rect.right || cy != r->client_rect.bottom) {
            r->client_rect.right = cx;
            r->client_rect.bottom = cy;
            win_redraw(w, 0);
        }
        return 0;
    }
    case WM_NCDESTROY:
        // The order matters: the owner is told while the record is still whole, then the window
        // lets go of it, and only then is it freed. Otherwise control_get could return freed
        // memory.
        control_notify(r, CTLN_NCDESTROY, 0, 0, c);
        win_set_user_data(w, nullptr);
        mem_free(r);
        return 0;
    }
    for (const ControlNotice& n : control_notices) {
        if (n.message != m) continue;
        // The parent-changed notice carries nothing.
        const bool bare = m == WMX_PARENTCHANGED;
        control_notify(r, n.code, bare ? 0 : wp, bare ? 0 : n.wp_twice ? (LPARAM)wp : lp, c);
        // Uses the handle and the table entry, not r, which the notification may have freed.
        if (n.redraw) win_redraw(w, 0);
        return 0;
    }
    // Messages from 1280 up reach the owner under their own number, and its answer is returned to
    // the sender. Those below, including WM_USER (1024) to 1279, go to the window default.
    if (m >= CONTROL_OWNER_MESSAGE_FIRST) return (LRESULT)control_notify(r, m, wp, lp, c);
    return win_default_proc(w, m, wp, lp);
}

// ---- setters ----

u32 control_set_flags(HWND window, u32 set, u32 clear)
{
    ControlRecord* r = control_get(window, 0);
    if (!r) return 0;
    const u32 old = r->flags;
    // A bit in both masks ends up set. Old flags 6 with set 1 and clear 2 give 1 | 4 = 5. Nothing
    // is redrawn here.
    r->flags = set | (old & ~clear);
    return old;
}

void control_set_caption_font(HWND window, bool on)
{
    control_set_flags(window, on ? CONTROL_FLAG_CAPTION_FONT : 0, on ? 0 : CONTROL_FLAG_CAPTION_FONT);
}

void control_set_variant(HWND window, u32 colour_index)
{
    ControlRecord* r = control_get(window, 0);
    if (!r) return;
    r->variant = colour_index;
    win_redraw(window, 0);
}

struct ControlPopupSlot {
    u32 kind;
    ControlPopupSetter setter;
};
// Only these kinds open popups of their own.
static ControlPopupSlot control_popup_setters[] = {
    {CONTROL_KIND_BUTTON, nullptr},
    {CONTROL_KIND_DROPDOWN, nullptr},
    {CONTROL_KIND_NUMBER, nullptr},
};

void control_register_popup_setter(u32 kind, ControlPopupSetter setter)
{
    // A kind missing from the table is ignored without notice, so a new kind with a popup needs an
    // entry above.
    for (ControlPopupSlot& s : control_popup_setters)
        if (s.kind == kind) s.setter = setter;
}

u32 control_set_popup_state(HWND window, u32 state)
{
    ControlRecord* r = control_get(window, 0);
    if (!r) return 0;
    // Answers 0 as well while the kind has registered no setter.
    for (const ControlPopupSlot& s : control_popup_setters)
        if (s.kind == r->kind) return s.setter ? s.setter(window, state) : 0;
    return 0;
}

void control_enable(HWND window, bool on)
{
    if (!window) return;
    EnableWindow(window, on);
    win_redraw(window, RDW_FRAME);
}

void control_set_text(HWND window, const wchar_t* text)
{
    if (!window) return;
    // Sends WM_SETTEXT, so the kind's handler decides what is kept; the buttons cut the text to
    // BUTTON_TEXT_MAX characters.
    SetWindowTextW(window, text ? text : L"");
    win_redraw(window, 0);
}

void control_set_textf(HWND window, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool set = win_set_text_vformat(window, format, args);
    va_end(args);
    if (set) win_redraw(window, 0);
}

static BOOL CALLBACK control_enable_one(HWND child, LPARAM on)
{
    // The kind must be checked before the flag, because the same bit means something else in other
    // kinds: for a push button, 0x2 is BUTTON_TOOL_LOOK. A kept check box is skipped when enabling
    // as well as when disabling.
    const ControlRecord* r = control_get(child, CONTROL_KIND_CHECK);
    if (!r || !(r->flags & CONTROL_FLAG_KEEP_ENABLED)) EnableWindow(child, on != 0);
    return TRUE;
}

void control_enable_children(HWND window, bool on)
{
    if (!window) return;
    // EnumChildWindows also visits the children of children, so no recursion is needed.
    EnumChildWindows(window, control_enable_one, on);
    win_redraw(window, RDW_ALLCHILDREN);
}

HWND win_dlg_item(HWND window, int id) { return GetDlgItem(window, id); }

// ---- drag detection ----

static i32 control_scaled(HWND window, i32 pixels96)
{
    const UiContext* c = win_ui_context(window);
    // A scale of 256 stands for 96 DPI and is assumed when the window has no context. At 384, 24
    // pixels become 24 * 384 / 256 = 36; fractions are dropped.
    const i32 scale = c ? c->scale : 256;
    return pixels96 * scale / 256;
}

void drag_detect_begin(DragDetector* d, HWND window, i32 x, i32 y, i32 distance)
{
    *d = DragDetector{};
    d->window = window;
    d->x = x;
    d->y = y;
    // A distance of 0 is kept as given and makes the first check start the drag, even without
    // movement.
    d->distance = distance >= 0 ? distance : control_scaled(window, mouse_settings.drag_distance);
}

void drag_detect_reset(DragDetector* d) { *d = DragDetector{}; }

i32 drag_detect_check(DragDetector* d, i32 x, i32 y)
{
    // Once started, the drag stays on until the detector is begun again or reset, even if the
    // pointer returns to the start.
    if (d->state != DRAG_IDLE) {
        d->state = DRAG_DRAGGING;
        return DRAG_DRAGGING;
    }
    const i32 k = d->distance;
    // With a start at 100 and a distance of 24, x from 77 to 123 stays idle, while 76 or 124
    // starts the drag; y is tested alike.
    if (k != 0 && d->x - k < x && x < d->x + k && d->y - k < y && y < d->y + k) return DRAG_IDLE;
    d->state = DRAG_STARTS;
    return DRAG_STARTS;
}

// ---- double-click detection ----

bool dblclick_detect(DoubleClickDetector* d, HWND window, u32 key1, u32 key2, i32 x, i32 y)
{
    const u32 now = win_tick_count();
    const i32 k = control_scaled(window, mouse_settings.double_click_distance);
    // The unsigned subtraction stays right when the tick counter wraps past zero. A null window
    // never doubles, which also keeps it from matching the null left by a double click.
    const bool twice = window && now - d->time <= mouse_settings.double_click_ms && window == d->window &&
                       key1 == d->key1 && key2 == d->key2 && std::abs(x - d->x) <= k && std::abs(y - d->y) <= k;
    d->window = twice ? nullptr : window;
    d->key1 = key1;
    d->key2 = key2;
    d->time = now;
    d->x = x;
    d->y = y;
    return twice;
}

// ---- mouse settings ----

static u32 mouse_read_double_click_time()
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Mouse", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return 0;
    wchar_t text[32] = {}; // 64 bytes
    // One character is held back from the size, because a registry string may be stored without
    // its terminator; the zeroed last element then ends it. A value that does not fit makes the
    // query fail, and the answer is 0.
    DWORD type = 0, size = sizeof text - sizeof(wchar_t);
    const LONG got = RegQueryValueExW(key, L"DoubleClickSpeed", nullptr, &type, (BYTE*)text, &size);
    RegCloseKey(key);
    if (got != ERROR_SUCCESS || type != REG_SZ) return 0;
    // wcstoul would turn "-5" into a time of 49 days, after which every
    // click doubles the one before; the system itself uses at most 5 s.
    const wchar_t* digits = text;
    while (*digits == L' ' || *digits == L'\t') digits++;
    // No digit at the front, an empty value included, answers 0, which mouse_settings_init turns
    // into the default.
    if (*digits < L'0' || *digits > L'9') return 0;
    const unsigned long ms = wcstoul(digits, nullptr, 10);
    return ms > 5000 ? 5000 : (u32)ms;
}

void mouse_settings_init()
{
    // Repeated calls do nothing until mouse_settings_exit clears the mark, so a changed system
    // setting is not noticed in between.
    if (mouse_settings.started) return;
    const u32 ms = mouse_read_double_click_time();
    mouse_settings.double_click_ms = ms ? ms : 250;
    mouse_settings.double_click_distance = 16;
    mouse_settings.drag_distance = 24;
    mouse_settings.ibeam = LoadCursorW(nullptr, IDC_IBEAM);
    mouse_settings.started = true;
}

// The values stay in place and usable; the next mouse_settings_init reads them afresh.
void mouse_settings_exit() { mouse_settings.started = false; }
