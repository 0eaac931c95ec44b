// The skinned menu bar: a non-client element of a caption window (hot part
// 131) that lays out the items of the window's menu from the left margin,
// ends in a "..." chevron holding the items that do not fit, shows the
// caption buttons of a document window docked into it, and draws from
// framework part 6. User-interface thread only.
#pragma once

#include "foundation/base.h"
#include "toolkit/menu.h"
#include "toolkit/ncpart.h"

// Part values and pieces.
#define MENU_BAR_HEIGHT 0
#define MENU_BAR_BUTTONS_WIDTH 1
#define MENU_BAR_LEFT_MARGIN 2
#define MENU_BAR_RIGHT_MARGIN 3
#define MENU_BAR_ITEM_PADDING 4
#define MENU_BAR_CHEVRON_PADDING 5
#define MENU_BAR_PIECE_BACKGROUND 3
#define MENU_BAR_PIECE_ITEM 4 // a bar item's menu opens against this inset
#define MENU_BAR_PIECE_HIGHLIGHT 5
#define MENU_BAR_PIECE_TEXT 6

// Hit codes of the docked window's buttons.
#define MENU_BAR_HIT_MINIMISE 4096
#define MENU_BAR_HIT_RESTORE 4097
#define MENU_BAR_HIT_CLOSE 4098

// The code and type of the hidden record that answers Alt+Space.
#define MENU_BAR_EXTRA_CODE 1
#define MENU_BAR_EXTRA_TYPE 0x2000u

struct MenuBarElement {
    NcElement head;
    MenuItemList items;
    HWND window;
    WININFO* owner;
    FontObject* font; // UiContext font 0
    HMENU menu;
    HWND child;       // the docked document window, or null
    UINT command_message; // WM_COMMAND
    Rect extent;      // of the items, window coordinates
    Rect buttons[3];  // minimise, restore, close; relative to the bar
    struct MenuRecord* track; // the tracking's record while the bar is tracked
};

// Makes the window's bar when it has none (only when the framework table has
// part 6), frees the old items and menu and takes the new menu (or null).
void menu_bar_set(WININFO* info, HMENU menu);
// Frees the bar with its items and menu (the window's end).
void menu_bar_free(WININFO* info);
// The bar's height for the frame: the part's value 0 when its menu has
// items, else 0.
i32 menu_bar_height(const WININFO* info);
// The docked window's button under a point in window coordinates (4096-4098
// when that button is enabled), else 0.
i32 menu_bar_button_hit(WININFO* info, POINT p);
// The document window shown in the window's menu bar, or null.
HWND win_menu_bar_child(HWND window);
// The menu of the window's skinned bar (a window without one: its system
// menu bar's), or null.
HMENU win_menu_bar_menu(HWND window);
// Shows a window's buttons in the bar (null: none) and lays the bar out
// again in its stored rectangle.
void menu_bar_set_child(WININFO* info, HWND child);
// The item record of a code, or null.
MenuItemRecord* menu_bar_item(MenuBarElement* bar, i32 code);
// Menu-bar tracking, started by WM_SYSCOMMAND SC_MOUSEMENU (lParam the
// screen point; with HTSYSMENU in the command the window menu opens) or
// SC_KEYMENU (lParam the character; 0 highlights the first item): the bar's
// menus run in the popup menu loop, the chosen command is posted to the
// window.
void menu_bar_track(WININFO* info, WPARAM command, LPARAM key_or_point);
