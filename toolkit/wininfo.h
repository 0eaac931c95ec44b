// The window record of every framework window (WININFO, held as a window
// property), the framework window classes, window creation, linking to the
// root and parent records, re-parenting, the framework style bits and how
// they map to Win32 styles, and the record's small accessors.
//
// A framework window is a root (a top-level window: main window, dialog,
// popup, menu, tooltip) or a child. A root owns a UiContext; every other
// window shares its root's. User-interface thread only.
#pragma once

#include "foundation/base.h"
#include "raster/rect.h"
#include "foundation/wmx.h"

#include <windows.h>

struct UiContext;
struct MessageEntry;
struct TabletState;
struct WININFO;

// The property that holds a framework window's record.
#define WININFO_PROPERTY L"BRANTOVE-WININFO"

// The classes (all with 32 bytes of window extra memory and no double
// clicks). No-operation windows never get a record.
#define UI_ROOT_CLASS L"ozrRootWindow"
#define UI_CHILD_CLASS L"ozrChildWindow"
#define UI_MENU_CLASS L"ozrMenuWindow"
#define UI_NOOP_CLASS L"ozrNoOperationWindow"

// The application's function of a window; what it does not handle goes to
// win_default_proc (dialog_default_proc in dialogs).
typedef LRESULT (*WindowHandler)(HWND window, UINT message, WPARAM wp, LPARAM lp, UiContext* context,
                                 void* user_data);
// Decides whether and how a message reaches the handler.
typedef LRESULT (*MessageFilter)(WININFO* info, HWND window, UINT message, WPARAM wp, LPARAM lp);

// Framework style bits (WININFO::style). The Win32 WS_ bits keep their
// meaning; the low word and 0x4000 / 0x8000 are the framework's own.
#define WINSTYLE_WHEEL_FROM_CHILDREN 0x00000002u
#define WINSTYLE_AUTO_CAPTURE 0x00000008u
#define WINSTYLE_MOUSE_TRANSPARENT 0x00000010u // roots
#define WINSTYLE_DATA_IS_USER_DATA 0x00000020u
#define WINSTYLE_OWN_CAPTION 0x00000040u       // WMX_CALCICONRECT and WMX_DRAWCAPTION
#define WINSTYLE_NO_CAPTION_ICON 0x00000080u
#define WINSTYLE_FOLLOW_DPI 0x00000100u        // roots
#define WINSTYLE_STATIC_EDGE 0x00000200u
#define WINSTYLE_CLIENT_EDGE 0x00000400u       // wins over the static edge
#define WINSTYLE_SCROLL_MARGIN 0x00000800u
#define WINSTYLE_INNER_BORDER 0x00001000u
#define WINSTYLE_MENU_FRAME 0x00002000u        // and the menu window class
#define WINSTYLE_THIN_BORDER 0x00004000u       // derived: WS_BORDER without WS_DLGFRAME
#define WINSTYLE_CAPTION_FRAME 0x00008000u     // derived: WS_BORDER with WS_DLGFRAME

// WININFO::flags.
#define WINFLAG_SKINNED 0x01u
#define WINFLAG_ROOT 0x02u
#define WINFLAG_MENU_BAR 0x04u
#define WINFLAG_FRAME_FOCUS 0x08u
#define WINFLAG_MINIMISE_BUTTON 0x10u
#define WINFLAG_MAXIMISE_BUTTON 0x20u
#define WINFLAG_CLOSE_BUTTON 0x40u
#define WINFLAG_FULLSCREEN_WAS_MAXIMISED 0x80u

// WININFO::placement.
#define WINPLACE_POSITION_DEFAULT 0x01u
#define WINPLACE_SIZE_DEFAULT 0x02u
#define WINPLACE_RECORD 0x80u

// WININFO::modes (roots).
#define WINMODE_SIZEMOVE 0x01u
#define WINMODE_MENU 0x02u
#define WINMODE_NCLOOP 0x10u
#define WINMODE_DIALOG 0x20u
#define WINMODE_POPUP 0x40u

// The level word: the dialog level sits in bits 24-31.
#define WINLEVEL_DIALOG_MASK 0xFF000000u
#define WINLEVEL_DIALOG_SHIFT 24

// Non-client part codes of the tracking word and the hot-part table.
#define NC_PART_MINIMISE 128
#define NC_PART_MAXIMISE 129
#define NC_PART_CLOSE 130
#define NC_PART_MENU_BAR 131
#define NC_PART_HSCROLL 132
#define NC_PART_VSCROLL 133
#define NC_PART_SIZE_BOX 134
#define NC_PART_FIRST NC_PART_MINIMISE
#define NC_PART_COUNT 7

// One entry of the hot-part table: a SkinPiece (kind byte 0-3) or an
// NcElement (kind byte 15); null when the part is absent.
struct NcHotPart {
    const void* part;
    Rect rect; // window coordinates
};

// The skinned frame's measured layout (filled by the frame layout).
struct WinFrameLayout {
    const void* frame_part;
    const void* inner_border_part;
    const void* edge_part;
    Rect window;
    Rect frame_inner;
    Rect below_menu_bar;
    Rect inside_inner_border;
    Rect inside_edge;
    Rect client;
    Rect client2;
    Rect icon;
    Rect caption_text;
    Rect system_button;
    Rect minimise;
    Rect maximise;
    Rect close;
    Rect size_box;
    NcHotPart hot[NC_PART_COUNT]; // index = part code - 128
};

struct WININFO {
    HWND hwnd;
    WININFO* root;        // the record itself for a root
    WININFO* frame_owner; // itself, or the nearest ancestor that is a root or has a caption frame
    WININFO* parent;      // null for a root
    HMONITOR monitor;     // roots: the monitor at the last position change
    MessageEntry* message_table; // roots: their own texts (StringId slot 0)
    UiContext* ui_context;       // roots: their own; others: the root's
    void* layout;                // LayoutContext
    MessageFilter filter;
    MessageFilter region_filter_save;
    MessageFilter loop_filter_save;
    MessageFilter menu_filter_save;
    WindowHandler handler;
    void* user_data;
    HICON small_icon;
    HWND strip_window;
    HWND focus_target;
    void* menu_bar;
    void* hscroll;
    void* vscroll;
    void* user_data2;
    TabletState* tablet_context;
    u32 frame_part;
    u32 level;
    StringId tooltip_id;
    u32 style;
    u32 ex_style;
    u32 mnemonic;
    i32 min_track_cx, min_track_cy;
    i32 max_track_cx, max_track_cy;
    u32 flags;
    u8 placement;
    u8 tooltip_mode;
    u8 frame_state;
    u8 taskbar_fullscreen;
    u8 accepts_pen;
    u8 keep_root_focus;
    u8 leave_on_destroy;
    u8 extra_visual_state;
    WinFrameLayout frame;
    HRGN wanted_region, applied_region, frame_clip_region;
    HCURSOR cursor;
    HCURSOR capture_cursor;
    i64 nc_hit, nc_point;
    i64 key_state;
    i64 last_point;
    u32 nc_track;
    i32 block_count;
    u8 modes;
    u32 auto_capture_button;
    i32 update_count;
    u32 tooltip_text_id;
    u8 frame_active;
    u8 mouse_inside;
    u8 has_focus;
    u8 nc_repeat;
    void* stylus; // the pen-stylus record of the window (stroke input), null none
};

// lpCreateParams of the CreateWindowExW that win_create makes; read only in
// WM_NCCREATE and WM_CREATE.
struct WindowCreateRecord {
    WindowHandler handler;
    void* data;
    void* menu;     // the menu of a caption root, else null
    u32 level;
    u32 control_id; // 0 for top-level windows
    u32 style;
    u32 ex_style;
    u8 placement;
    u32 skinned;    // bit 0
};

// ---- creation ----

// Position and size are screen pixels for top-level windows and parent client
// pixels for children; CW_USEDEFAULT is accepted. Null on failure (reported).
HWND win_create(HWND parent, WindowHandler handler, void* data, void* menu, u32 style, u32 ex_style, i32 x, i32 y,
                i32 width, i32 height, const WINDOWPLACEMENT* placement, u32 level, u32 control_id,
                const wchar_t* title);
// The initial rectangle of a top-level window; returns the placement bits.
u32 win_place_initial(HWND parent, u32 style, i32 x, i32 y, i32 width, i32 height,
                      const WINDOWPLACEMENT* placement, RECT* out);
// Registers (and unregisters) the four framework classes; 0 or -1 with the
// Windows error reported.
int win_classes_register();
void win_classes_unregister();
// Skin setting `titlebar`: 0 (the start value until the skinned frame is
// painted) lets root windows keep Windows' own caption.
extern u8 win_titlebar_setting;

// The window procedure of the three framework classes. It builds the record
// in WM_NCCREATE and frees it in WM_NCDESTROY; every other message of a
// window with a record goes through the record's filter.
LRESULT CALLBACK win_class_proc(HWND window, UINT message, WPARAM wp, LPARAM lp);
// The default filter: input blocking, hover tracking and automatic capture,
// then the handler.
LRESULT win_input_filter(WININFO* info, HWND window, UINT message, WPARAM wp, LPARAM lp);
// The record's birth and death, for the class procedure.
LRESULT win_nccreate(HWND window, WPARAM wp, LPARAM lp);
LRESULT win_ncdestroy(WININFO* info, HWND window, WPARAM wp, LPARAM lp);

// ---- record and linking ----

// Null for a null window or a window of another class.
WININFO* win_info(HWND window);
// Links the record to its root and parent records; 0, or -1 when the window
// has no framework root or its parent has no record.
int win_link(WININFO* info, HWND window);
// Re-parents when both are framework windows, re-links the window and every
// descendant, gives them the new root's context and sends each
// WMX_PARENTCHANGED. Returns the old parent, or null.
HWND win_set_parent(HWND window, HWND parent);

// Calls the record's handler with its context and user data (a null handler
// means win_default_proc) under an exception guard: an exception is written
// to the error log and answers 0. 0 for a null record.
LRESULT win_call_handler(WININFO* info, HWND window, UINT message, WPARAM wp, LPARAM lp);
// The same by window handle; 0 for windows without a record.
LRESULT win_send_handler(HWND window, UINT message, WPARAM wp, LPARAM lp);

// ---- styles ----

// GWL_STYLE and GWL_EXSTYLE keep the framework value in the record and give
// Windows what the skin leaves to it; returns the old framework value. Other
// indexes and windows without a record: SetWindowLongW.
LONG win_set_style_long(HWND window, int index, LONG value);
// The framework's view: Windows' style with the framework's bits merged back.
u32 win_style(HWND window);
u32 win_ex_style(HWND window);
// (merged & ~clear) | set, stored; returns the new framework value.
u32 win_modify_style(HWND window, u32 set, u32 clear);
u32 win_modify_ex_style(HWND window, u32 set, u32 clear);
// The framework value of a Win32 style: 0x8000 / 0x4000 from WS_BORDER and
// WS_DLGFRAME.
u32 win_style_framework(u32 style);
// What Windows receives for a framework style.
u32 win_style_win32(u32 framework, bool skinned);
u32 win_ex_style_win32(u32 ex_style);

// ---- accessors (no-ops or 0 without a record) ----

u32 win_level(HWND window);
void win_set_level(HWND window, u32 level);
// The record when (level & mask) == value, else null.
WININFO* win_info_if_level(HWND window, u32 mask, u32 value);
void* win_user_data_if_level(HWND window, u32 mask, u32 value);
void* win_user_data(HWND window);
void win_set_user_data(HWND window, void* data);
void* win_user_data2(HWND window);
void win_set_user_data2(HWND window, void* data);
void* win_layout(HWND window);
void win_set_layout(HWND window, void* layout);
// The layout of GetAncestor(GA_ROOT).
void* win_root_layout(HWND window);
void win_set_tooltip_id(HWND window, StringId id);
void win_set_tooltip_mode(HWND window, u8 mode);
void win_set_mnemonic(HWND window, u32 virtual_key);
void win_set_accepts_pen(HWND window, bool on);
void win_set_leave_on_destroy(HWND window, bool on);
void win_set_keep_root_focus(HWND window, bool on);
// When the root keeps the focus and lacks it, gives it back.
void win_restore_root_focus(HWND window);
// Bits 1 minimise, 2 maximise, 4 close.
void win_set_caption_buttons(HWND window, u32 bits);
// Sets the byte and repaints the frame; returns the old byte.
u8 win_set_extra_visual_state(HWND window, u8 state);
TabletState* win_tablet_context(HWND window);
void win_set_tablet_context(HWND window, TabletState* state);
void* win_stylus(HWND window);
void win_set_stylus(HWND window, void* stylus);
// The level word for a dialog owned by the window: the root's dialog level
// plus one (reported, and the level unchanged, at 255); the ungrouped word 2
// without a framework window.
u32 win_next_level(HWND window);
// The process-wide active dialog window.
void win_set_active_dialog(HWND window);
HWND win_active_dialog();
