// What the list control's files share: item access, the layout values, the
// hit test, the places and the scroll bar layer.
#pragma once

#include "toolkit/listctl.h"

struct UiContext;

namespace listctl_detail {

// The context of the list's root, read through the record it keeps (a
// window property lookup costs a server round trip under some systems).
UiContext* ui_of(const ListControl* c);

struct Metrics {
    i32 item_width, row_height, columns;
    bool varheight;
};

i32 count_of(const ListControl* c);
bool has_source(const ListControl* c);
ListItem* item_at(ListControl* c, i32 index);
bool selectable(const ListItem* item);
Metrics metrics(const ListControl* c, const UiContext* ui);
i32 margin_h(const ListControl* c, const UiContext* ui);
i32 margin_v(const ListControl* c, const UiContext* ui);
i32 client_width(const ListControl* c);
i32 client_height(const ListControl* c);

void layout(ListControl* c, const UiContext* ui, bool keep, i32 right, i32 bottom, bool redraw);
// Client point plus an extra offset.
void hit(ListControl* c, const UiContext* ui, i32 x, i32 y, i32 dx, i32 dy, u32 key_flags, ListPosition* out);
// 1 for an existing item, 0 for the free slot and beyond, -1 below 0.
int item_rect(ListControl* c, const UiContext* ui, i32 index, Rect* out);
void rows_in_band(ListControl* c, const UiContext* ui, i32 top, i32 bottom, i32* first, i32* end);
void ensure_visible(ListControl* c, const UiContext* ui, i32 index, i32 margin_percent);
void clear_place(ListPosition* p);
// Item, column and row of the place from its index.
void refresh_place(ListControl* c, const UiContext* ui, ListPosition* p);
void reset(ListControl* c, const UiContext* ui);
void redraw(ListControl* c);

// Scroll bars: the list's own record, or an external bar window.
void bar_set(ListControl* c, i32 axis, i32 max, i32 page, i32 pos, bool redraw_bar);
void bar_get(ListControl* c, i32 axis, SCROLLINFO* out);
// Sets the position (clamped by the bar) and answers the one taken.
i32 bar_set_pos(ListControl* c, i32 axis, i32 pos);
// Moves the view to the bar's position after a change: the window contents
// scroll and update at once.
void scroll_to(ListControl* c, i32 axis, i32 pos);
void autoscroll_tick(ListControl* c, const UiContext* ui);
// Modifier keys as the thread sees them.
bool key_down(int vk);

LRESULT items_handler(HWND window, UINT message, WPARAM wp, LPARAM lp, UiContext* ui, void* data);
// False when the owner closed the list from one of its notifications.
bool hover_update(ListControl* c, UiContext* ui, i32 x, i32 y, u32 key_flags);

} // namespace listctl_detail
