// What the popup menus share with the menu-bar tracking: the record behind a
// menu window, selection, submenus, choosing and ending the loop.
#pragma once

#include "toolkit/menupopup.h"

// The record of a popup menu window, or of a window whose bar is tracked.
MenuRecord* menu_record(HWND window);
// Ends the loop unless it is ending already.
void menu_loop_end(MenuLoop* loop);
// Selects an item of a popup (repainting both) or nothing.
void menu_select(MenuRecord* rec, MenuItemRecord* item);
// Closes the open submenu window, if any.
void menu_submenu_close(MenuRecord* rec);
// Opens the selected item's submenu: right of a popup item, below a bar
// item; the bar's window-menu item opens the system menu.
void menu_submenu_open(MenuRecord* rec, bool select_first);
// The loop's result becomes the selected item unless it cannot be chosen.
void menu_choose(MenuRecord* rec);
// The next (or previous) item after the selected one that can be selected,
// wrapping around; the selected one when there is no other.
MenuItemRecord* menu_step_item(const MenuRecord* rec, bool forward, bool (*selectable)(const MenuItemRecord*));
