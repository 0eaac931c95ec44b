// Skinned scroll bars: the horizontal and vertical bar of a framework window
// drawn from the skin in its non-client area (Windows never sees the
// WS_HSCROLL / WS_VSCROLL bits), with geometry, hit test, drawing, thumb
// dragging and step repeat, and the Win32-like scroll calls.
//
// The position is kept in logical units (pixels at 96 DPI) so that a change
// of the window's DPI keeps the view where it was; the integer position the
// calls answer is rint(clamp(scale x p, minimum, highest)).
// User-interface thread only.
#pragma once

#include "foundation/base.h"
#include "raster/rect.h"
#include "toolkit/ncpart.h"

#include <windows.h>

struct WININFO;

// Framework parts of the bars and their corner.
#define SCROLL_PART_HORZ 0x30003u
#define SCROLL_PART_VERT 0x30004u
#define SCROLL_PART_CORNER 0x30005u

// Part values.
#define SCROLL_VALUE_THICKNESS 0
#define SCROLL_VALUE_MARGIN 1
#define SCROLL_VALUE_ARROW 2
#define SCROLL_VALUE_ARROW_MIN 3
#define SCROLL_VALUE_THUMB_NO_PAGE 4
#define SCROLL_VALUE_THUMB_MIN 5

// Pieces.
#define SCROLL_PIECE_BACKGROUND 0
#define SCROLL_PIECE_ARROW1 1
#define SCROLL_PIECE_ARROW2 2
#define SCROLL_PIECE_PAGE 3
#define SCROLL_PIECE_THUMB 4

// Items of the hit test and of the tracking word.
#define SCROLL_ITEM_NONE 0
#define SCROLL_ITEM_ARROW1 1
#define SCROLL_ITEM_PAGE1 2
#define SCROLL_ITEM_THUMB 3
#define SCROLL_ITEM_PAGE2 4
#define SCROLL_ITEM_ARROW2 5

// The repeat timer of arrows and page areas.
#define SCROLL_REPEAT_TIMER 0xFFFF0002u
#define SCROLL_REPEAT_FIRST_MS 300
#define SCROLL_REPEAT_NEXT_MS 20

struct ScrollBarElement {
    NcElement head;
    // Offsets along the bar from its left or top edge.
    i32 arrow1_start, arrow1_end;
    i32 arrow2_start, arrow2_end;
    i32 track_start, track_end;
    i32 thumb_start, thumb_end;
    double position; // logical units
    WININFO* owner;
    i32 thickness, margin;
    i32 grab_offset, drag_position, drag_start, track_position;
    i32 minimum, maximum, page;
    u8 enabled, dragging;
    u8 bar; // SB_HORZ or SB_VERT
};
static_assert(sizeof(ScrollBarElement) == 128, "ScrollBarElement is 128 bytes");

// Makes the missing bar elements, lays out the bars in the rectangle (window
// coordinates: the horizontal bar takes the bottom strip, the vertical bar the
// right strip), fills hot entries 132-134 and the size-box rectangle; inside
// (may be null) receives what is left, the client area.
void scroll_bars_layout(WININFO* info, const Rect* r, Rect* inside);
// Bar 0 (SB_HORZ) or 1 (SB_VERT); laid out in the inside-edge rectangle when
// no layout made it yet; null for another bar or when it cannot be made.
ScrollBarElement* scroll_bar_get(WININFO* info, int bar);
// Reruns the geometry in the stored rectangle; with redraw, draws the bar.
void scroll_bar_update(WININFO* info, int bar, bool redraw);

// The integer position of a bar (clamped to the range, rounded half to even).
i32 scroll_bar_pos(const ScrollBarElement* e);
// Geometry of a bar of length `length` (the layout callback's arithmetic).
void scroll_bar_measure(ScrollBarElement* e, i32 length);
// The item under offset x along the bar of length `length`; shift makes page
// areas grab the thumb.
i32 scroll_bar_hit(const ScrollBarElement* e, i32 length, i32 x, bool shift);

// Win32-like calls; windows without a record use the Win32 functions.
int win_set_scroll_info(HWND window, int bar, const SCROLLINFO* si, BOOL redraw);
int win_get_scroll_info(HWND window, int bar, SCROLLINFO* si);
int win_set_scroll_range(HWND window, int bar, i32 minimum, i32 maximum, i32 page, BOOL redraw);
i32 win_get_scroll_pos(HWND window, int bar);
// Returns the previous position.
i32 win_set_scroll_pos(HWND window, int bar, i32 position, BOOL redraw);
double win_get_scroll_pos_logical(HWND window, int bar);
void win_set_scroll_pos_logical(HWND window, int bar, double position, BOOL redraw);

// One step of the pressed arrow or page area: WM_HSCROLL / WM_VSCROLL.
void scroll_bar_repeat(WININFO* info);
// The step-repeat timer procedure (id SCROLL_REPEAT_TIMER).
void CALLBACK scroll_repeat_timer(HWND window, UINT message, UINT_PTR id, DWORD time);
// Thumb dragging for WM_LBUTTONDOWN, WM_MOUSEMOVE and WM_LBUTTONUP; point in
// window coordinates, c the offset along the bar.
void scroll_thumb_track(WININFO* info, ScrollBarElement* e, const Rect* bar_rect, UINT message, POINT point,
                        i32 c);
