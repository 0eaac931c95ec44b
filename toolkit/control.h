// The common part of every control: the record head each kind's record
// starts with, the owner callback and the notifications the common part
// sends, the default handler the kinds fall back to, the setters shared by
// all kinds, and the drag and double-click detectors with the mouse settings
// they read. User-interface thread only.
#pragma once

#include "foundation/base.h"
#include "raster/rect.h"

#include <windows.h>

struct UiContext;
struct WININFO;

// Four characters as a 32-bit constant, the first in the most significant byte.
constexpr u32 control_tag(char a, char b, char c, char d)
{
    return (u32)(u8)a << 24 | (u32)(u8)b << 16 | (u32)(u8)c << 8 | (u32)(u8)d;
}

#define CONTROL_MAGIC control_tag('-', 'u', 'i', '-')
#define CONTROL_KIND_BUTTON control_tag('b', 't', 't', 'n')
#define CONTROL_KIND_CHECK control_tag('c', 'h', 'c', 'k')
#define CONTROL_KIND_DROPDOWN control_tag('d', 'r', 'o', 'p')
#define CONTROL_KIND_NUMBER control_tag('n', 'u', 'm', 'b')

// ControlRecord::flags shared by the kinds.
#define CONTROL_FLAG_CAPTION_FONT 0x40000000u
#define CONTROL_FLAG_KEEP_ENABLED 0x00000002u // check boxes: control_enable_children skips them

// Notifications of the common part; the kinds number theirs above.
#define CTLN_CREATE 1296
#define CTLN_DESTROY 1297
#define CTLN_NCDESTROY 1298 // the last one: the record is freed after it
#define CTLN_PARENTCHANGED 1299
#define CTLN_SETFOCUS 1300
#define CTLN_KILLFOCUS 1301
#define CTLN_NCMOUSEENTER 1302
#define CTLN_NCMOUSELEAVE 1303
#define CTLN_MOUSEENTER 1304
#define CTLN_MOUSELEAVE 1305

// Messages from here up that the common part does not handle go to the
// owner's callback with their own number.
#define CONTROL_OWNER_MESSAGE_FIRST 1280

typedef i64 (*ControlCallback)(HWND control, i32 id, UINT code, WPARAM wp, LPARAM lp, UiContext* context,
                               void* data);

// The head of every control's record (the kind's fields follow). A control
// is created with a template laid out like its kind's record, zeroed, in
// which the creator fills flags, id, callback, callback_data and the kind's
// own fields.
struct ControlRecord {
    u32 magic;
    u32 kind;
    HWND window;
    WININFO* wininfo;
    u32 style;    // framework style at creation
    u32 ex_style; // framework extended style at creation
    u32 flags;
    i32 id;
    ControlCallback callback; // never null
    void* callback_data;
    u32 variant;      // text colour index of the context's colour table, 0 the kind's own
    u32 back_variant; // background colour index, likewise
    Rect client_rect; // (0, 0, width, height), kept current by WM_SIZE
};

// Creates a control window run by the kind's handler: the template (laid
// out like the kind's record, its own fields already set) gets the options,
// id, callback and callback data and is the creation record of the window.
HWND control_window_create(HWND parent, LRESULT (*handler)(HWND, UINT, WPARAM, LPARAM, UiContext*, void*),
                           ControlRecord* t, ControlCallback callback, void* data, u32 style, u32 ex_style, u32 options,
                           i32 x, i32 y, i32 width, i32 height, i32 id, const wchar_t* title);
// Called from the kind's WM_CREATE: allocates `size` zeroed bytes, makes them
// the window's user data and fills the head from the window and the
// template. Null when the window has no record or memory is short (the kind
// then fails its creation).
ControlRecord* control_create(HWND window, u32 kind, size_t size, const ControlRecord* template_record);
// The window's record when it is a control and, unless kind is 0, of that kind.
ControlRecord* control_get(HWND window, u32 kind);
u32 control_visual_state(const ControlRecord* record);
// Skin state index of visual state bits: 8 disabled, 0 inactive, else 4 with
// the focus plus 1 when hot.
u32 control_skin_state(u32 visual);
// The owner's answer; an exception inside it is logged and answers 0.
i64 control_notify(ControlRecord* record, UINT code, WPARAM wp, LPARAM lp, UiContext* context);
// The fallback of every control's handler.
LRESULT control_default_proc(HWND window, UINT message, WPARAM wp, LPARAM lp, UiContext* context,
                             ControlRecord* record);

// Setters: a null window or one that is not a control is left alone.
// New flags = set | (old & ~clear); returns the old flags (0 for no control).
u32 control_set_flags(HWND window, u32 set, u32 clear);
void control_set_caption_font(HWND window, bool on);
void control_set_variant(HWND window, u32 colour_index);
// The kind's own setter for buttons, drop-downs and number inputs (owners of
// a popup set 3 while it is shown and 1 when it closed); returns the old
// state, 0 for the other kinds.
u32 control_set_popup_state(HWND window, u32 state);
// A kind with a popup registers its setter when it is created.
typedef u32 (*ControlPopupSetter)(HWND window, u32 state);
void control_register_popup_setter(u32 kind, ControlPopupSetter setter);
void control_enable(HWND window, bool on);
void control_set_text(HWND window, const wchar_t* text);
// Formats into 1024 characters (at most 1023 kept); a null format does nothing.
void control_set_textf(HWND window, const wchar_t* format, ...);
// Every descendant except check boxes flagged CONTROL_FLAG_KEEP_ENABLED.
void control_enable_children(HWND window, bool on);
HWND win_dlg_item(HWND window, int id);

// ---- drag detection ----

#define DRAG_IDLE 0
#define DRAG_STARTS 1
#define DRAG_DRAGGING 2

struct DragDetector {
    HWND window;
    i32 state;
    i32 x, y; // start, in the caller's coordinates
    i32 distance;
};

// distance < 0: the drag distance scaled to the window's context.
void drag_detect_begin(DragDetector* d, HWND window, i32 x, i32 y, i32 distance);
void drag_detect_reset(DragDetector* d);
// 0 while the point stays strictly inside the square of the distance around
// the start, then 1 once and 2 on every later check.
i32 drag_detect_check(DragDetector* d, i32 x, i32 y);

// ---- double-click detection ----

struct DoubleClickDetector {
    HWND window; // of the last click, null after a double click
    u32 time;    // win_tick_count of the last click
    u32 key1, key2;
    i32 x, y;
};

// True when this click doubles the last one: same window and keys, within the
// double-click time and the scaled double-click distance. The click is then
// remembered either way (a double click remembers no window, so a third
// quick click starts afresh).
bool dblclick_detect(DoubleClickDetector* d, HWND window, u32 key1, u32 key2, i32 x, i32 y);

// ---- mouse settings ----

struct MouseSettings {
    bool started;
    u32 double_click_ms;
    i32 double_click_distance; // pixels at 96 DPI
    i32 drag_distance;         // pixels at 96 DPI
    HCURSOR ibeam;
};
extern MouseSettings mouse_settings;

// Read once at the window system's start: "DoubleClickSpeed" of the user's
// mouse settings, 250 ms when missing, unreadable, negative or 0, at most
// 5000 ms (the system's own limit). The stop only marks them unread.
void mouse_settings_init();
void mouse_settings_exit();
