// The window record: lookup, linking, re-parenting, the handler call, style
// mapping and the accessors.
#include "toolkit/wininfo.h"

#include "foundation/err.h"
#include "toolkit/ui.h"
#include "toolkit/uictx.h"

// Looks up the record attached to a window handle and builds the rest on it: tree links, the
// guarded handler call, style translation and small getters and setters. Links follow the window
// tree, so re-parenting changes the tree first, then re-links the window and its descendants from
// the top down. A style lives twice, as the framework value in the record and as a reduced value
// in Windows; writes go through win_set_style_long, and win_style and win_ex_style merge the two
// again. The active dialog handle is the one piece of state kept outside the records.
static HWND win_active_dialog_window;

// A field of the window's record: 0 without a record; setting does nothing.
template <class T> static T win_field(HWND window, T WININFO::*field)
{
    WININFO* info = win_info(window);
    return info ? info->*field : T{};
}
// The cast lets a bool setter store into a u8 field, as 1 or 0.
template <class T, class V> static void win_field_set(HWND window, T WININFO::*field, V value)
{
    if (WININFO* info = win_info(window)) info->*field = (T)value;
}

WININFO* win_info(HWND window)
{
    if (!window) return nullptr;
    // GetPropW gives null when the property is absent, so a window that is not the framework's
    // yields a null record here.
    return (WININFO*)GetPropW(window, WININFO_PROPERTY);
}

// Both lookups come before the writes they guard, so a -1 return leaves the record as it was.
int win_link(WININFO* info, HWND window)
{
    HWND root_window = GetAncestor(window, GA_ROOT);
    WININFO* root = win_info(root_window);
    if (!root) return -1;
    if (root_window == window) {
        info->flags |= WINFLAG_ROOT;
        info->parent = nullptr;
        info->root = info;
        info->frame_owner = info;
        return 0;
    }
    // GetParent of a child is its parent (never an owner).
    WININFO* parent = win_info(GetParent(window));
    if (!parent) return -1;
    info->flags &= ~WINFLAG_ROOT;
    info->parent = parent;
    info->root = root;
    // The walk starts at the window itself, so a child with a caption frame is its own frame
    // owner. It climbs through the records' parent pointers, which means the ancestors must
    // already be linked correctly.
    WININFO* owner = info;
    while (owner && !(owner->flags & WINFLAG_ROOT) && !(owner->style & WINSTYLE_CAPTION_FRAME)) owner = owner->parent;
    info->frame_owner = owner ? owner : root;
    return 0;
}

namespace {
struct RelinkWalk {
    UiContext* context;
};
}

// Returning TRUE keeps the enumeration going. A window without a record is skipped, but its own
// children are still visited.
static BOOL CALLBACK win_relink_descendant(HWND window, LPARAM lp)
{
    WININFO* info = win_info(window);
    if (!info) return TRUE;
    win_link(info, window);
    info->ui_context = ((RelinkWalk*)lp)->context;
    SendMessageW(window, WMX_PARENTCHANGED, 0, 0);
    return TRUE;
}

HWND win_set_parent(HWND window, HWND parent)
{
    WININFO* info = win_info(window);
    if (!info || !win_info(parent)) return nullptr;
    // SetParent can return null without failing, so the last error is cleared first and then tells
    // the two cases apart.
    SetLastError(0);
    HWND old = SetParent(window, parent);
    if (!old && GetLastError() != 0) return nullptr;
    win_link(info, window);
    // Read after win_link, when info->root already points to the new root; before it, this would
    // be the old root's context.
    RelinkWalk walk = {info->root->ui_context};
    info->ui_context = walk.context;
    SendMessageW(window, WMX_PARENTCHANGED, 0, 0);
    // Parents come before their children, so each is linked under an
    // already re-linked parent.
    EnumChildWindows(window, win_relink_descendant, (LPARAM)&walk);
    return old;
}

namespace {
struct HandlerCall {
    WININFO* info;
    HWND window;
    UINT message;
    WPARAM wp;
    LPARAM lp;
    LRESULT result;
};
}

// The result starts at 0 and is used only when the guard caught nothing, so a handler that fails
// midway never passes on a partial answer.
LRESULT win_call_handler(WININFO* info, HWND window, UINT message, WPARAM wp, LPARAM lp)
{
    if (!info) return 0;
    HandlerCall call = {info, window, message, wp, lp, 0};
    // A fault or an exception in one window's code is logged and answered 0;
    // the message loop and the other windows go on.
    int caught = err_guard([&call] {
        WININFO* i = call.info;
        call.result = i->handler ? i->handler(call.window, call.message, call.wp, call.lp, i->ui_context, i->user_data)
                                 : win_default_proc(call.window, call.message, call.wp, call.lp);
    });
    return caught ? 0 : call.result;
}

LRESULT win_send_handler(HWND window, UINT message, WPARAM wp, LPARAM lp)
{
    return win_call_handler(win_info(window), window, message, wp, lp);
}

// ---- styles ----

u32 win_style_framework(u32 style)
{
    // The derived bits are dropped and worked out again, so stale ones can't survive an edit. For
    // example, taking WS_DLGFRAME out of 0x00C08000 leaves 0x00808000; the 0x8000 is stripped
    // here, and the remaining WS_BORDER gives 0x00804000.
    u32 v = style & ~(WINSTYLE_CAPTION_FRAME | WINSTYLE_THIN_BORDER);
    if (v & WS_BORDER) v |= (v & WS_DLGFRAME) ? WINSTYLE_CAPTION_FRAME : WINSTYLE_THIN_BORDER;
    return v;
}

u32 win_style_win32(u32 framework, bool skinned)
{
    u32 v = framework;
    // A thin border is the skin's, not Windows'.
    if (v & WINSTYLE_THIN_BORDER) v &= ~(u32)WS_BORDER;
    if (skinned) {
        // No sizing frame either: Wine gives a window with WS_THICKFRAME an
        // outer band it never draws when no window manager decorates it.
        v &= ~(u32)(WS_CAPTION | WS_THICKFRAME);
        // Without WS_CHILD or WS_POPUP the window would be an overlapped one, to which Windows
        // gives a caption. win_style hides this added bit again.
        if (!(v & WS_CHILD)) v |= WS_POPUP;
    }
    // Scroll bars are always the skin's.
    return v & ~(u32)(WS_HSCROLL | WS_VSCROLL);
}

// The skin draws the edges.
u32 win_ex_style_win32(u32 ex_style)
{
    return ex_style & ~(u32)(WS_EX_CLIENTEDGE | WS_EX_STATICEDGE | WS_EX_WINDOWEDGE);
}

// Returns the old value from the record, not the one from SetWindowLongW, because Windows holds
// only the reduced style.
LONG win_set_style_long(HWND window, int index, LONG value)
{
    WININFO* info = win_info(window);
    if (!info || (index != GWL_STYLE && index != GWL_EXSTYLE)) return SetWindowLongW(window, index, value);
    if (index == GWL_STYLE) {
        u32 old = info->style;
        // The record is updated first because SetWindowLongW sends its style messages before it
        // returns, and code run by them may read the style back.
        info->style = win_style_framework((u32)value);
        SetWindowLongW(window, GWL_STYLE, (LONG)win_style_win32(info->style, info->flags & WINFLAG_SKINNED));
        return (LONG)old;
    }
    u32 old = info->ex_style;
    info->ex_style = (u32)value;
    SetWindowLongW(window, GWL_EXSTYLE, (LONG)win_ex_style_win32(info->ex_style));
    return (LONG)old;
}

u32 win_style(HWND window)
{
    u32 s = (u32)GetWindowLongW(window, GWL_STYLE);
    WININFO* info = win_info(window);
    if (!info) return s;
    // Removes the WS_POPUP that win_style_win32 adds to skinned windows, unless the record itself
    // asks for it.
    if (!(info->style & WS_POPUP)) s &= ~(u32)WS_POPUP;
    u32 kept = WS_DLGFRAME | WS_BORDER | WS_HSCROLL | WS_VSCROLL;
    // Only the skinned mapping withholds WS_THICKFRAME from Windows; otherwise Windows' own bit is
    // already right.
    if (info->flags & WINFLAG_SKINNED) kept |= WS_THICKFRAME;
    return s | (info->style & kept);
}

u32 win_ex_style(HWND window)
{
    u32 s = (u32)GetWindowLongW(window, GWL_EXSTYLE);
    WININFO* info = win_info(window);
    if (!info) return s;
    return s | (info->ex_style & (WS_EX_CLIENTEDGE | WS_EX_STATICEDGE | WS_EX_WINDOWEDGE));
}

u32 win_modify_style(HWND window, u32 set, u32 clear)
{
    // Clearing comes before setting, so a bit given in both masks ends up set.
    u32 v = (win_style(window) & ~clear) | set;
    win_set_style_long(window, GWL_STYLE, (LONG)v);
    WININFO* info = win_info(window);
    // The stored value can differ from v, since the derived border bits are recomputed on the way
    // in.
    return info ? info->style : v;
}

u32 win_modify_ex_style(HWND window, u32 set, u32 clear)
{
    u32 v = (win_ex_style(window) & ~clear) | set;
    win_set_style_long(window, GWL_EXSTYLE, (LONG)v);
    WININFO* info = win_info(window);
    return info ? info->ex_style : v;
}

// ---- accessors ----

u32 win_level(HWND window) { return win_field(window, &WININFO::level); }

void win_set_level(HWND window, u32 level) { win_field_set(window, &WININFO::level, level); }

// A value with bits outside the mask can never match. With mask 0xFF000000 and value 0x02000000,
// it accepts records at dialog level 2 whatever their low 24 bits hold.
WININFO* win_info_if_level(HWND window, u32 mask, u32 value)
{
    WININFO* info = win_info(window);
    return info && (info->level & mask) == value ? info : nullptr;
}

void* win_user_data_if_level(HWND window, u32 mask, u32 value)
{
    WININFO* info = win_info_if_level(window, mask, value);
    return info ? info->user_data : nullptr;
}

void* win_user_data(HWND window) { return win_field(window, &WININFO::user_data); }

void win_set_user_data(HWND window, void* data) { win_field_set(window, &WININFO::user_data, data); }

void* win_user_data2(HWND window) { return win_field(window, &WININFO::user_data2); }

void win_set_user_data2(HWND window, void* data) { win_field_set(window, &WININFO::user_data2, data); }

void* win_layout(HWND window) { return win_field(window, &WININFO::layout); }

void win_set_layout(HWND window, void* layout) { win_field_set(window, &WININFO::layout, layout); }

// Finds the root through the window tree, not the record's root pointer, so the given window needs
// no record of its own.
void* win_root_layout(HWND window) { return window ? win_layout(GetAncestor(window, GA_ROOT)) : nullptr; }

void win_set_tooltip_id(HWND window, StringId id) { win_field_set(window, &WININFO::tooltip_id, id); }

void win_set_tooltip_mode(HWND window, u8 mode) { win_field_set(window, &WININFO::tooltip_mode, mode); }

void win_set_mnemonic(HWND window, u32 virtual_key) { win_field_set(window, &WININFO::mnemonic, virtual_key); }

void win_set_accepts_pen(HWND window, bool on) { win_field_set(window, &WININFO::accepts_pen, on); }

void win_set_leave_on_destroy(HWND window, bool on) { win_field_set(window, &WININFO::leave_on_destroy, on); }

void win_set_keep_root_focus(HWND window, bool on) { win_field_set(window, &WININFO::keep_root_focus, on); }

void win_restore_root_focus(HWND window)
{
    WININFO* info = win_info(window);
    if (!info) return;
    WININFO* root = info->root;
    // The focus is moved only when the root lacks it, which avoids needless focus messages.
    if (root && root->keep_root_focus && GetFocus() != root->hwnd) SetFocus(root->hwnd);
}

void win_set_caption_buttons(HWND window, u32 bits)
{
    WININFO* info = win_info(window);
    if (!info) return;
    const u32 all = WINFLAG_MINIMISE_BUTTON | WINFLAG_MAXIMISE_BUTTON | WINFLAG_CLOSE_BUTTON;
    // Moves bits 0-2 to flag bits 4-6 and leaves the other flags alone: 5 becomes 0x50, the
    // minimise and close buttons.
    info->flags = (info->flags & ~all) | ((bits & 7) << 4);
}

u8 win_set_extra_visual_state(HWND window, u8 state)
{
    WININFO* info = win_info(window);
    if (!info) return 0;
    u8 old = info->extra_visual_state;
    info->extra_visual_state = state;
    // This only marks the window and its frame for painting; without RDW_UPDATENOW the drawing
    // waits for a later paint message.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME);
    return old;
}

TabletState* win_tablet_context(HWND window) { return win_field(window, &WININFO::tablet_context); }

void win_set_tablet_context(HWND window, TabletState* state) { win_field_set(window, &WININFO::tablet_context, state); }

void* win_stylus(HWND window) { return win_field(window, &WININFO::stylus); }

void win_set_stylus(HWND window, void* stylus) { win_field_set(window, &WININFO::stylus, stylus); }

u32 win_next_level(HWND window)
{
    WININFO* info = win_info(window);
    // Without a framework owner the dialog belongs to no dialog group: its
    // level byte is 0, so disabling it reaches no other root.
    if (!info || !info->root) return 2u;
    u32 level = info->root->level;
    // One more step from 255 would overflow the 32-bit word and wrap the dialog level to 0.
    if ((level >> WINLEVEL_DIALOG_SHIFT) >= 255) {
        err_app(ERRCAT_INCOHERENT, L"The dialog next level exceeded the limit.");
        return level;
    }
    // Only the top byte grows: 0x01000002 becomes 0x02000002.
    return level + (1u << WINLEVEL_DIALOG_SHIFT);
}

// The handle is stored unchecked, and null clears it.
void win_set_active_dialog(HWND window) { win_active_dialog_window = window; }

HWND win_active_dialog() { return win_active_dialog_window; }
