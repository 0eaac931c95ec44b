// Popup menus: Win32 menu handles shown in the toolkit's own skinned popup
// windows and run by a menu loop that captures the mouse in an invisible
// child of the owner, forwards mouse input to the popups, routes keys to the
// menu being navigated and opens submenus after a delay. The owner gets the
// Win32 menu messages (WM_ENTERMENULOOP, WM_INITMENU, WM_INITMENUPOPUP,
// WM_UNINITMENUPOPUP, WM_EXITMENULOOP) and the chosen command. User-interface
// thread only.
#pragma once

#include "foundation/base.h"
#include "toolkit/menu.h"
#include "toolkit/winutil.h"

#include <windows.h>

struct SkinPart;

// Window properties: the menu record of a popup window, and the loop of a
// context menu on its owner.
#define MENU_PROPERTY L"BRANTOVE-MENU"
#define MENU_CONTEXT_PROPERTY L"BRANTOVE-MENUCTX"

// The submenu delay timer of a popup window.
#define MENU_SUBMENU_TIMER 0xFFFF0003u
#define MENU_SUBMENU_DELAY 400

// menu_context_run flags.
#define MENU_NO_POST 0x80u     // the command is not posted to the window
#define MENU_RETURN_ID 0x100u  // the command id is returned
// Placement: right of the anchor (alone), or its right edge (with LEFT);
// left of the anchor (alone). Top-aligned (alone), or above (with ABOVE);
// above the anchor's bottom (alone). Neither: below, left-aligned.
#define MENU_PLACE_RIGHT 0x1000000u
#define MENU_PLACE_LEFT 0x2000000u
#define MENU_PLACE_TOP 0x4000000u
#define MENU_PLACE_ABOVE 0x8000000u
#define MENU_PLACE_MASK 0xF000000u

// Extra information of mouse messages Windows makes from pen and touch
// input.
#define MENU_PEN_EXTRA_FIRST 0xFF515700u
#define MENU_PEN_EXTRA_LAST 0xFF5157FFu

struct MenuLoop {
    HWND owner;           // gets the menu messages and the command
    HWND top_popup;       // first popup of a context menu
    HWND menu_bar_window; // window whose bar is tracked (null for context menus)
    HWND hot_menu_window; // popup whose item the mouse highlights
    RECT anchor;          // a press inside it does not end the loop
    WinPoint last_cursor;
    u32 result_message, result_id; // 0: no command
    u8 anchor_pressed;
    u8 ending;
    u8 ignore_same_point; // a move to last_cursor is no move
};

struct MenuRecord {
    const SkinPart* part;
    MenuItemList items;
    HWND owner;
    HWND window;
    HWND parent_window; // the popup this one opened from; null for a top-level popup
    FontObject* font;
    HMENU menu;
    MenuLoop* loop;
    u32 message; // WM_COMMAND or WM_SYSCOMMAND
    i32 depth;   // 1 for a top-level popup
    i32 first_position;
    i32 label_width, accel_width, total_height;
    MenuItemRecord* selected;
    HMENU open_submenu;
    HWND open_window;
    Rect bar_rect; // the menu bar's record: the bar in window coordinates
};

// A popup menu at the cursor (or the screen point); the command id, or 0.
int menu_track_popup(HWND window, HMENU menu, const POINT* point, u32 flags);
// A context menu beside the anchor (screen rectangle; null: the cursor). The
// command is posted to the window unless MENU_NO_POST; the id is returned
// with MENU_RETURN_ID, else 0. The window menu sends WM_SYSCOMMAND.
int menu_context_run(HWND window, HMENU menu, const RECT* anchor, u32 flags, bool window_menu);
// The window's system menu as a context menu, below the caption's system
// button or at a screen point; the chosen command is posted as WM_SYSCOMMAND.
void menu_window_menu_run(HWND window, const POINT* at);
// A popup window for the menu's items from first_position on (not shown);
// null for a menu without items or without a popup skin part.
HWND menu_popup_create(HWND owner, MenuLoop* loop, u32 message, i32 depth, const RECT* anchor, u32 placement,
                       HMENU menu, i32 first_position);
// Runs the loop until a command is chosen, a press lands outside the menus,
// or the loop is broken (WMX_NCLOOP_BREAK to the owner or to no window;
// breaks for other windows wait for their own loops).
void menu_popup_loop(HWND owner, HWND key_target, MenuLoop* loop, bool ignore_first_move);
// Where a popup of the size goes against the anchor within the work area.
POINT menu_popup_position(const RECT* anchor, i32 width, i32 height, const RECT* work, u32 placement);
// A peeked mouse message as the menu loop counts it: false for mouse input
// Windows made from pen or touch (the extra information), else true with
// non-client, pointer and framework button presses turned into client
// button presses at client coordinates.
bool win_normalize_click(MSG* msg, LPARAM extra_info);
// The button press a popup loop sees in a peeked message (normalised with
// the thread's last message extra information): WM_LBUTTONDOWN,
// WM_RBUTTONDOWN or WM_MBUTTONDOWN (a double click counts as its press) with
// its screen point, else 0.
UINT win_press_point(const MSG& msg, POINT* at);
