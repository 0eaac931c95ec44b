// The list control ('list'): a sequence of owner records shown as cells,
// either a grid of equal cells filled row by row or one column of rows of
// their own heights. The owner keeps and draws the items; the control lays
// them out, scrolls, hit-tests, keeps the hot, pressed, current and range
// places and the selection marks in the records, and moves marked items when
// they are dragged inside the list. The popup menu list is built on it.
// User-interface thread only.
#pragma once

#include <windows.h>

#include "foundation/base.h"
#include "foundation/list.h"
#include "foundation/sarray.h"
#include "toolkit/control.h"
#include "toolkit/wininfo.h"

struct Surface;

#define CONTROL_KIND_LIST control_tag('l', 'i', 's', 't')

// ListItem::flags. Any of 0x04, 0x08 and 0x20 makes an item unselectable;
// a fixed item is never marked and never moved by a drop.
#define LIST_ITEM_TEXTID 0x02
#define LIST_ITEM_SEPARATOR 0x04
#define LIST_ITEM_DISABLED 0x08
#define LIST_ITEM_NOSELECT 0x20
#define LIST_ITEM_FIXED 0x80
#define LIST_ITEM_UNSELECTABLE (LIST_ITEM_SEPARATOR | LIST_ITEM_DISABLED | LIST_ITEM_NOSELECT)

// The head of every record given to a list; the owner's fields follow.
struct ListItem {
    i32 top, bottom; // content pixels, written by the layout pass
    i32 index;       // written by the layout pass
    i32 height_spec; // variable height: -1 the row height, else a size request
    u8 span;         // variable height: item-width cells covered (0 and 1 one)
    u8 flags;
    u8 selected; // the selection mark
    ListItem* next;
    ListItem* prev;
    void* owner; // the counted list the item sits in
};

// A counted list of ListItem records (linked by their own next and prev).
typedef CountedListHead ListItemList;
void list_items_append(ListItemList* list, ListItem* item);
void list_items_remove(ListItemList* list, ListItem* item);

// ListPosition::flags: the index is not that of an existing item.
#define LIST_POS_NO_ITEM 0x800

struct ListPosition {
    ListItem* item; // null for none and for a counted source
    i32 event;      // the mouse notification that produced it, else 0
    i32 flags;
    i32 index; // -1 none
    i32 column, row;
    i32 x, y;               // content point
    i32 offset_x, offset_y; // inside the item
    i32 item_width, item_height;
    i32 drop_state; // 0 none, 1 over the list without change, 2 a drop moves items
    i32 key_flags;  // MK_SHIFT, MK_CONTROL
};

// ListDrawItem::state.
#define LIST_DRAW_HOT 0x1
#define LIST_DRAW_PRESSED 0x2
#define LIST_DRAW_CURRENT 0x4
#define LIST_DRAW_MULTIPLE 0x400
#define LIST_DRAW_NO_ITEM 0x800
#define LIST_DRAW_FOCUSED 0x2000
#define LIST_DRAW_ENABLED 0x4000
#define LIST_DRAW_ACTIVE 0x8000

struct ListDrawItem {
    ListItem* item; // null for empty cells and counted sources
    u32 state;
    i32 reserved;
    i32 index; // -1 beyond the free slot
    i32 column, row;
    i32 width, height;
    i32 drop_hot, drop_pressed, drop_current;
};

enum ListMode : i32 { LIST_MODE_ITEMS = 0, LIST_MODE_BLANK = 1, LIST_MODE_MESSAGE = 2 };

// Control flags (ControlRecord::flags).
#define LIST_FLAG_OWNERPAINT 0x1
#define LIST_FLAG_HOVERNOTIFY 0x2
#define LIST_FLAG_VARHEIGHT 0x4

// Notifications.
#define CTLN_LISTRESIZED 1322
#define CTLN_LISTPAINT 1323
#define CTLN_DRAWITEM 1324
#define CTLN_SCROLLED 1325
#define CTLN_SCROLLEND 1326
#define CTLN_WHEEL 1327
#define CTLN_HITPOINT 1328
#define CTLN_HITFILTER 1329
#define CTLN_HOTCHANGED 1330
#define CTLN_HOTMOVED 1331
#define CTLN_ITEMCLICK 1332
#define CTLN_ITEMRELEASE 1333
#define CTLN_ITEMRCLICK 1334
#define CTLN_ITEMRRELEASE 1335
#define CTLN_CAPTURELOST 1336
#define CTLN_SELCHANGED 1337
#define CTLN_ITEMKEY 1338
#define CTLN_MESSAGEKEY 1339
#define CTLN_TOOLTIPID 1340
#define CTLN_TOOLTIPTEXTID 1341
#define CTLN_TOOLTIPTEXT 1342
#define CTLN_MENUHOVER 1346

// The automatic scroll timer.
#define LIST_AUTOSCROLL_TIMER 0xFFFF0005u

struct ListControl {
    ControlRecord head;
    WindowHandler mode_handler;
    ListItemList* list;
    SparseArray* array;
    ListItem** pointers;
    SparseArray rows;
    ErrorCode rows_error;
    Surface* surface; // null: the shared UI strip
    void* hover_note;
    HWND hbar_window, vbar_window; // null: the list's own bars
    i32 mode;
    i32 item_width_spec, row_height_spec, min_column_spec;
    i32 line_step_h, line_step_v;
    i32 margin_h, margin_v;
    i32 autoscroll_x, autoscroll_y;
    i32 columns;
    i32 stored_count;
    i32 clamp_to_last;
    i32 shade_colour;
    u8 keep_scroll, has_hbar, has_vbar;
    i32 content_width, content_height;
    i32 row_pitch;
    i32 extent_width, extent_height;
    i32 scroll_x, scroll_y, view_right, view_bottom;
    i32 selected_count;
    u8 multiple;
    ListPosition hot, pressed, current, range_end;
};

// ---- creation, sources, layout (items, layout and scrolling) ----

HWND listctl_create(HWND parent, ControlCallback callback, void* data, u32 style, u32 ex_style, u32 options, i32 x,
                    i32 y, i32 width, i32 height, i32 id);
// The list's record, null for any other window.
ListControl* listctl_get(HWND window);
ListItemList* listctl_set_item_list(HWND window, ListItemList* list);
SparseArray* listctl_set_item_array(HWND window, SparseArray* array);
ListItem** listctl_set_item_pointers(HWND window, ListItem** pointers, i32 count);
void listctl_set_count(HWND window, i32 count);
ListItemList* listctl_item_list(HWND window);
SparseArray* listctl_item_array(HWND window);
SparseArray* listctl_rows(HWND window);
i32 listctl_count(HWND window);
void listctl_set_columns(HWND window, i32 count);
i32 listctl_columns(HWND window);
void listctl_set_cell_size(HWND window, i32 item_width, i32 row_height);
void listctl_cell_size(HWND window, i32* width, i32* height);
void listctl_set_min_column_width(HWND window, i32 spec);
void listctl_set_margins(HWND window, i32 horizontal, i32 vertical);
void listctl_set_shade_colour(HWND window, i32 index);
void listctl_set_clamp_to_last(HWND window, bool on);
void listctl_set_keep_scroll(HWND window, bool on);
void listctl_relayout(HWND window);
void listctl_relayout_at(HWND window, i32 right, i32 bottom);
void listctl_scroll_extent(HWND window, i32* width, i32* height);
double listctl_scroll_info(HWND window, i32 axis);
i32 listctl_set_scroll_pos(HWND window, i32 axis, double position);
void listctl_visible_range(HWND window, i32 out[2]);
void listctl_invalidate_item(HWND window, i32 index, u32 redraw_flags);
void listctl_ensure_visible(HWND window, i32 index, i32 margin_percent);
void listctl_set_autoscroll(HWND window, i32 speed_x, i32 speed_y);
void listctl_autoscroll_from_cursor(HWND window);
void listctl_set_mode(HWND window, i32 mode, const wchar_t* text);
i32 listctl_mode(HWND window);
void listctl_set_surface(HWND window, Surface* surface);
// 0 when x is outside [left, right) or y inside [top, bottom); y - top
// above; y - bottom + 1 below.
i32 rect_band_distance(const Rect* r, i64 packed_point);

// ---- selection, input, drawing and item drag ----

void listctl_update_hover(HWND window);
i32 listctl_hit_test(HWND window, i32 x, i32 y, ListItem** item);
void listctl_select(HWND window, i32 index, bool notify, i32 margin_percent);
i32 listctl_current(HWND window);
void listctl_current_position(HWND window, ListPosition* out);
void listctl_range(HWND window, i32* current, i32* range_end);
i32 listctl_step(HWND window, ListPosition* place, u32 key);
void listctl_fire_item(HWND window, i32 index, u32 key_flags, u32 code);
void listctl_move_selection(HWND window, u32 key);
i32 listctl_selection(HWND window, ListPosition* first);
i32 listctl_drag_check(HWND window, DragDetector* detector, bool no_shift, POINT* point, const ListPosition* pressed);
void listctl_drop_feedback(HWND window, DragDetector* detector, bool keep_holes, ListPosition* hit,
                           const ListPosition* pressed);
ErrorCode listctl_drop_move(HWND window, DragDetector* detector, bool keep_holes, const ListPosition* hit,
                            const ListPosition* pressed, i32 max_count);

// ---- popup menu list ----

struct MenuListItem {
    ListItem head;
    i32 value;
    StringId text_id; // with LIST_ITEM_TEXTID
    i32 tab;          // 1 + the position of the first TAB, 0 none
    u16 label_width, accel_width;
    const wchar_t* text; // null shows "<No Name>"
};

#define MENU_POPUP_BY_INDEX 0x1
#define MENU_POPUP_ACCEL_AFTER_LABEL 0x2

MenuListItem* listctl_popup_menu(HWND owner, ListItemList* items, const RECT* anchor, i32 value, u32 flags);
bool listctl_menu_step(HWND window, u32 key, i32* index, MenuListItem** item);

// The popup rectangle for an anchor in a monitor: right-aligned with the
// anchor, below it unless the room there is short and under a sixteenth of
// the room above, kept inside the monitor.
void listctl_popup_place(const RECT* anchor, const RECT* monitor, i32 width, i32 height, RECT* out);

// The skin part of the history list (cell size, item margins, then the
// model's connector inset, line width and thumbnail gap).
#define SKIN_PART_HISTORY_LIST 0x20017u

