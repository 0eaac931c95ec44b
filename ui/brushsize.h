// The brush size list: the 50 sizes a painting tool picks from with one
// click, drawn as a grid of dots of the tool's hardness with the size under
// each, the tool's size marked. The list stands in the brush page (at its
// bottom, or at its top under the mode row) or in the floating "Brush Size
// List" window; the quick size popup is the small size and density panel a
// view shows next to the pointer while its size gesture runs.
// User-interface thread only.
#pragma once

#include "foundation/base.h"

#include <windows.h>

struct LayoutElement;
struct ToolRecord;
struct ViewRecord;

// ---- the sizes ----

#define BRUSH_SIZE_COUNT 50u
// Tenths of a pixel, smallest first (0.7 to 5000 pixels).
extern const u32 brush_size_table[BRUSH_SIZE_COUNT];
// How many of the table's sizes the tool's list shows: the smudge tool's
// stops at 1000 pixels (42), every other tool's shows all 50.
u32 brush_size_entries(u32 tool_type);
// The entry whose size is exactly the size (the list marks it), or -1: a
// size between two entries marks none.
i32 brush_size_marked(u32 entries, u32 size);
// The entry nearest to the size among the first entries (the nearer on the
// pixel scale; a tie goes to the smaller): the list keeps it in view.
i32 brush_size_nearest(u32 entries, u32 size);
// The size a click on the entry gives the tool: the table's size within the
// tool's own limits (a pixel pen's smallest is 1 pixel); 0 for an entry
// beyond the tool's list.
u32 brush_size_of_entry(u32 tool_type, i32 index);
// A size's text: one decimal below a whole pixel step ("0.7", "1.5"),
// whole pixels without ("10", "5000").
void brush_size_text(u32 size, wchar_t* out, u32 capacity);
// The dot set the list draws with: the bristle, brush-shape and scatter
// forms (categories 2 to 4) draw the soft dots of profile 4 whatever the
// hardness; else the tool's hardness profile (0 hardest .. 4, 5 the
// pixel pens' hard dot).
u32 brush_size_dot_profile(u32 fomcat, u32 wavno);
// A dot of the diameter (pixels) and hardness profile centred in a mask of
// width x height coverage bytes (255 full).
void brush_dot_mask(u32 profile, double diameter, i32 width, i32 height, u8* out);

// ---- the list ----

// The list's element ids: in the brush page at the top and at the bottom,
// and the floating window's.
enum BrushSizeListId : i32 {
    BRUSH_ID_SIZE_LIST_UPPER = 0x21201,
    BRUSH_ID_SIZE_LIST_LOWER,
    BRUSH_ID_SIZE_LIST_FLOAT,
    // The top list's box (the list and its splitter) and the splitter.
    BRUSH_ID_SIZE_LIST_UPPER_BOX,
    BRUSH_ID_SIZE_LIST_SPLITTER,
};

// Where the settings put the list (the shell's answer; null: at the bottom
// of the page, with dots).
#define BRUSH_SIZE_LIST_FLOATS 0x1u  // in the floating window
#define BRUSH_SIZE_LIST_UPPER 0x2u   // at the top of the page
#define BRUSH_SIZE_LIST_MINIMAL 0x4u // sizes as numerals only
extern u32 (*brush_size_list_options)();

// The page's list at its top (one row, taller as its splitter leaves it)
// or bottom (three rows).
LayoutElement* brush_size_list_add(LayoutElement* page, bool upper);
// Where the top list's splitter keeps the list's height (pixels at 100 %,
// the shell's settings); null, or 0 stored: one row.
extern float* brush_size_list_height_store;
// The lists scrolled to where the current tool's list was left.
void brush_size_list_scroll_restore();
// The page's list at the place the settings give it (none while it
// floats); true when that changed and the page needs its layout again.
bool brush_size_list_place();
// The floating window's list, a child filling the window.
HWND brush_size_list_create(HWND parent);
// Every list shows the current tool's size again (and keeps it in view).
void brush_size_list_redraw();
// The callback of every list: draws the cells, a click sets the size.
i64 brush_size_list_proc(HWND w, i32 id, UINT code, WPARAM wp, LPARAM lp, struct UiContext* ui, void* data);

// ---- the quick size popup ----

// Opened by a view when its size gesture starts, next to the pointer inside
// the view; closed when it ends.
void quick_size_popup_open(ViewRecord* view);
void quick_size_popup_close();
HWND quick_size_popup_window();
