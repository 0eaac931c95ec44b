// The colour panel's swatches: the grid of the current swatch set's cells
// (fileio/swatch.h) under a row of the twelve most recent colours (the
// shell's colour history). A click picks a cell's colour into the main
// colour, Shift+click registers the main colour into a cell, a Ctrl drag (or
// a right drag) moves a swatch and a drag out of the grid deletes it; a
// right click opens the cell's menu. User-interface thread only.
#pragma once

#include "foundation/base.h"

#include <windows.h>

// ---- the cells of the current set ----

// Makes the cell when it is empty (empty-named) and stores the colour
// (0xRRGGBB) as byte x 257 per channel; the set is marked modified, laid out
// again and the grid redrawn.
void swatch_register(i32 index, u32 rgb);
// A filled cell becomes the main colour.
void swatch_pick(i32 index);
// A filled cell becomes the main colour, then is freed.
void swatch_delete(i32 index);
// Takes the swatch out of its cell and inserts it at the target: the cells
// from the target up to the first empty cell at or after it shift one place
// right. Without such an empty cell nothing changes.
void swatch_move(i32 from, i32 to);
// The cell size (0 large, 1 middle, 2 small; larger numbers are 2): a mode
// other than the current set's is stored in it, the set marked modified and
// its cells laid out again (swatch_grid_relayout); the grid takes 12, 14 or
// 16 columns of the mode's cells.
void swatch_grid_set_size(u32 size);
u32 swatch_size_current();
// Columns and cell side (at 100 %) of a mode.
void swatch_grid_geometry(u32 size, i32* columns, i32* cell);
// The swatch grid's cell count (the current set's, 0 without one); setting
// it lays the grid out again.
void swatch_grid_set_count(i32 count);
i32 swatch_grid_count();
// What lays the current set's cells out again after an edit (the shell's
// refit to the used cells with two spare rows); null: nothing.
extern void (*swatch_grid_relayout)();

// ---- the swatch set list ----

// The list above the grid shows the current swatch set's name; a press on
// it drops down the shell's asset popup of the swatch sets (anchor: the
// list), in which one is chosen (and loaded, but not while the program is
// busy with a modal operation or a drag), made or deleted. Null slots: an
// empty list that opens nothing.
struct SwatchSetListShell {
    const wchar_t* (*current_name)(); // null without a current set
    void (*popup)(HWND anchor);
};
extern SwatchSetListShell swatch_set_list_shell;
// The list shows the current set's name again.
void swatch_set_list_refresh();

// ---- the colour history row ----

#define COLOUR_HISTORY_CELLS 12u
// The shell's twelve history entries (three 16-bit channels, blue lowest,
// and a flag on top: 0 empty), or null without a history.
extern const u64* (*colour_history_entries)();
// An index below 12 of a filled entry makes it the main colour.
void colour_history_pick(u32 index);
// Redraws the row (after the history changed).
void colour_history_redraw();

// ---- the windows ----

int swatch_section_create(HWND panel);
// Places the set list, the history row and the grid from y for the width, shown or
// hidden; the height taken.
i32 swatch_section_place(i32 x, i32 y, i32 width, bool shown, i32 scale);
void swatch_grid_redraw();
HWND swatch_grid_window();
HWND colour_history_window();
HWND swatch_set_list_window();
// A cell's rectangle in its window's client area; false when it is not
// shown (outside the scrolled part, or no such cell).
bool swatch_grid_cell_rect(i32 index, RECT* out);
bool colour_history_cell_rect(u32 index, RECT* out);
