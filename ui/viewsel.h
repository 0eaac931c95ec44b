// The view selector: the strip of cells under the canvas area, one a canvas
// window in the window list's order, each with its file's icon, its title,
// its zoom and its colour mode. A click makes the cell's window current (the
// current one's is minimised), a right click offers closing its canvas or
// the view, and a drag moves a window in the list. The main window's layout
// places it while canvas windows are open. User-interface thread.
#pragma once

#include <windows.h>

#include "foundation/base.h"

// The selector in the owner (the main window); 0 or -1.
int view_selector_create(HWND owner);
void view_selector_destroy();
// The selector's window (the main window's layout places it) and the list
// control of the cells in it.
HWND view_selector_window();
HWND view_selector_list();
// The height it takes at a width: as many rows of cells as the windows
// need, at most four (it scrolls beyond them); 0 without canvas windows.
i32 view_selector_height(i32 width);
// A canvas window opened, closed, became current or changed its title:
// the cells are drawn again, and the main window laid out again when the
// count of windows differs from the one it was laid out for.
void view_selector_changed();
// The cell of the position in the list, in the list control's client
// coordinates; false when it has none.
bool view_selector_cell_rect(u32 index, RECT* out);
// A layer row of the source canvas dragged over the screen point: the
// position of the cell under it when that cell's window is a canvas view of
// another canvas (a drop there copies the layer into it), else -1.
i32 view_selector_drop_target(POINT screen, const struct Canvas* source);
// The cell marked as the drop target while a layer row hovers over it
// (-1: none).
void view_selector_mark(i32 index);
