// The skinned frame: framework windows with a caption frame (style 0x8000)
// or a menu-window frame (0x2000) draw their whole non-client area from the
// skin (frame, caption, buttons, menu bar, inner border, edges, scroll bars);
// Windows sees them as borderless popups. Here: the frame layout with its
// cache in the record, painting, hit testing, hot parts, button presses and
// system commands, the own move and size loops, maximised and full-screen
// geometry, the window region, group activation and outer sizes.
// User-interface thread only.
#pragma once

#include "foundation/base.h"
#include "raster/rect.h"

#include <windows.h>

struct WININFO;
struct UiContext;

// Frame entry values (framework parts 0-2).
#define FRAME_VALUE_MIN_WIDTH 2
#define FRAME_VALUE_MIN_HEIGHT 3
#define FRAME_VALUE_SIZING 4
#define FRAME_VALUE_LEFT 6
#define FRAME_VALUE_TOP 7
#define FRAME_VALUE_RIGHT 8
#define FRAME_VALUE_BOTTOM 9

// Frame entry pieces.
#define FRAME_PIECE_FRAME 0
#define FRAME_PIECE_INNER_BORDER 1
#define FRAME_PIECE_THIN_BORDER 2
#define FRAME_PIECE_EDGE 3
#define FRAME_PIECE_CAPTION_TEXT 4
#define FRAME_PIECE_ICON 5
#define FRAME_PIECE_ICON_MAXIMISED 6
#define FRAME_PIECE_MINIMISE 7
#define FRAME_PIECE_UNMINIMISE 8
#define FRAME_PIECE_MAXIMISE 9
#define FRAME_PIECE_RESTORE 10
#define FRAME_PIECE_CLOSE 11
#define FRAME_PIECE_MINIMISE_MAXIMISED 12
#define FRAME_PIECE_RESTORE_MAXIMISED 13
#define FRAME_PIECE_CLOSE_MAXIMISED 14

// The caption text keeps this gap to the leftmost button.
#define FRAME_CAPTION_BUTTON_GAP 4

// The non-client messages win_default_proc routes here; true when handled
// (the answer in *result).
bool win_frame_message(WININFO* info, HWND window, UINT message, WPARAM wp, LPARAM lp, LRESULT* result);

// The frame layout (WM_NCCALCSIZE): fills the record's layout cache for a
// window of the rectangle's size and turns the proposed rectangle into the
// client rectangle.
void win_frame_layout(WININFO* info, HWND window, RECT* proposed);
// WM_NCPAINT: region 1 or an update region (screen coordinates).
void win_frame_paint(WININFO* info, HWND window, HRGN region);
// WM_NCHITTEST at a point in window coordinates.
LRESULT win_frame_hit_test(WININFO* info, HWND window, i32 x, i32 y);

// The sizing zones of a sizable frame: corner lengths cx = 4b, or
// max(width / 4, b) below 16b (cy likewise); the HT code of a point in the
// outer band, or HTNOWHERE inside it.
LRESULT win_frame_border_hit(i32 width, i32 height, i32 b, i32 x, i32 y);
// Where a maximised skinned root goes: the monitor rectangle in a full-screen
// state, else the work area grown by the left, top and right borders with
// the bottom one pixel above the work area's bottom.
Rect win_frame_maximised_rect(const RECT* monitor, const RECT* work, i32 left, i32 top, i32 right, bool full_screen);

// Gives Windows the wanted region (a copy; none when there is none) unless
// it is the applied one already.
void win_frame_apply_region(WININFO* info, HWND window, bool redraw);

// SC_MOVE and SC_SIZE run the framework's own loops when on.
void win_set_own_move_loops(bool on);

// Outer sizes: grows a client rectangle to the window rectangle for the
// styles (context null: the default one).
void win_frame_rect(RECT* r, u32 style, u32 ex_style, bool menu, const UiContext* context);
void win_calc_window_size(SIZE* size, u32 style, u32 ex_style, bool menu, const UiContext* context);
void win_calc_window_size_of(SIZE* size, HWND window, const UiContext* context);
// Resizes (without moving) to a client size; -1 keeps that side.
void win_set_client_size(HWND window, i32 width, i32 height);

// Full-screen states of roots: (flags & 0x80) | frame_state, else 0.
u32 win_frame_state(HWND window);
u32 win_set_frame_state(HWND window, u32 state, bool apply);
// Gives the window back its caption and sizing frame at its normal placement.
void win_restore_frame(HWND window, u32 add_style, u32 clear_style, UINT swp_flags, HWND insert_after);
// A maximised document window shown inside the root's menu bar row.
void win_dock_in_menu_bar(HWND root, HWND docked, u32 add_style, u32 clear_style);
void win_undock_from_menu_bar(HWND root, HWND docked, u32 add_style, u32 clear_style);
// Replaces the menu bar's menu and refreshes the frames of the window and its
// descendants.
void win_set_menu(HWND window, HMENU menu);
// The bar shows the window's buttons (null none) without touching its style.
void win_set_menu_bar_window(HWND root, HWND window);
