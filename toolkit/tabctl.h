// The tab control ('tabc'): up to 16 pages, one shown at a time under a
// strip of tabs. The pages are windows the owner creates as children of the
// control and registers; the control sizes them, shows the current one and
// carries the keyboard focus between pages (each page remembers the window
// that last had it). The strip is a child window of its own so it can take
// the focus and follow Left and Right. User-interface thread only.
#pragma once

#include "foundation/base.h"
#include "toolkit/control.h"

#define CONTROL_KIND_TAB control_tag('t', 'a', 'b', 'c')
#define TABCTL_MAX_PAGES 16
#define TABCTL_TITLE_MAX 31

// Skin part of the control. Values: 0 side and bottom inset, 1 page top, 2
// strip height, 3 width of the strip's left end, 4 gap between tabs, 5
// width of the right end.
constexpr u32 CTL_PART_TAB = 0x30019;
enum TabPiece {
    TAB_PIECE_LEFT_END = 0,
    TAB_PIECE_GAP = 1,
    TAB_PIECE_GAP_AFTER_CURRENT = 2,
    TAB_PIECE_GAP_BEFORE_CURRENT = 3,
    TAB_PIECE_END_AFTER_LAST = 4,
    TAB_PIECE_TAB = 5,
    TAB_PIECE_STRIP_FILL = 6,
    TAB_PIECE_RIGHT_END = 7,
    TAB_PIECE_TEXT = 8,
    TAB_PIECE_CURRENT_TEXT = 9,
    TAB_PIECE_PAGE_FRAME = 10,
};

// wParam: the new index; lParam: the TabPageInfo of the new page.
#define CTLN_TABCHANGING 1352 // before the page is shown
#define CTLN_TABCHANGED 1353  // after it is shown

struct TabPageInfo {
    i32 index;
    HWND page;
    void* value;
};

HWND tabctl_create(HWND parent, ControlCallback callback, void* data, u32 style, u32 ex_style, u32 options, i32 x,
                   i32 y, i32 width, i32 height, i32 id);
// Appends a page (titles are cut to 31 characters); -1 at 16 pages or when
// memory is short. The page keeps its place and visibility until it becomes
// current or the control is resized.
int tabctl_add_page(HWND tab, HWND page, void* value, const wchar_t* title);
// -1 before the owner selects a page; 0 for windows of another kind.
i32 tabctl_current(HWND tab);
bool tabctl_page_info(HWND tab, i32 index, TabPageInfo* out);
void tabctl_set_page_focus(HWND tab, i32 index, HWND window);
// Indexes at or beyond the count are ignored, as is the current one.
void tabctl_select(HWND tab, i32 index, bool notify);
// The strip window (the tabs), null for windows of another kind.
HWND tabctl_strip(HWND tab);
