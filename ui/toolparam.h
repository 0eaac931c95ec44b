// The tool parameter panel, docked under the tool panel in the colour and
// tool column: one option page per tool class, of which only the page of
// the current tool's class shows. A page shows the current tool's
// parameters in its controls and writes every change back into the tool at
// once, so the next stroke or click uses it. User-interface thread only.
//
// Pages. The panel's layout holds, in one vertical list, a page element (a
// vertical list with a fixed id) for every tool class 1 to 17; slot 0 stays
// empty. Each slot of tool_param_pages names the page's element id, its
// builder and its refresh function:
//   - build (the list of pages, the element id) adds the page's vertical
//     list with that id and the page's controls, with the page's own control
//     callbacks, and returns the list (null: the slot stays empty, which
//     showing and hiding pass over). Null: the page is an empty list.
//   - refresh () reads the current tool and, when its class is the page's,
//     sets every control of the page from its parameters. Null: nothing to
//     set (an empty page, a page of fixed content).
// Adding a class's page is one builder and one refresh function in its slot.
//
// Write-back, the same for every control callback of every page: ignore
// other notification kinds; take the tool from tool_param_target (null when
// the current tool is of another class, e.g. a slider released after the
// tool changed); tool_mark_modified it before writing a value of the tool
// (not for the main settings' options); write; then the page's side effect
// (brush preview, a section shown or hidden and tool_param_panel_relayout).
#pragma once

#include "foundation/base.h"

#include <windows.h>

struct LayoutContext;
struct LayoutElement;
struct ToolRecord;
struct ToolSlot;
struct UiContext;

// The page table's size: tool classes 0 to 17.
#define TOOL_PARAM_SLOTS 18u

struct ToolParamPage {
    i32 element_id;
    LayoutElement* (*build)(LayoutElement* pages, i32 element_id);
    void (*refresh)();
};
extern const ToolParamPage tool_param_pages[TOOL_PARAM_SLOTS];

// The element ids of the pages by class.
#define TOOL_PARAM_PAGE_BRUSH 131805
#define TOOL_PARAM_PAGE_GRADATION 132008
#define TOOL_PARAM_PAGE_PATHEDIT 132021
#define TOOL_PARAM_PAGE_SHAPECOL 132059
#define TOOL_PARAM_PAGE_INKPRS 132061
#define TOOL_PARAM_PAGE_SHAPEPATH 132064
#define TOOL_PARAM_PAGE_BEVEL 132096
#define TOOL_PARAM_PAGE_MARQUEE 132106
#define TOOL_PARAM_PAGE_LASSO 132157
#define TOOL_PARAM_PAGE_FILL 132198
#define TOOL_PARAM_PAGE_NEWSHAPE 132228
#define TOOL_PARAM_PAGE_TEXT 132230
#define TOOL_PARAM_PAGE_MOVE 132291
#define TOOL_PARAM_PAGE_ZOOM 132300
#define TOOL_PARAM_PAGE_ROTATE 132320
#define TOOL_PARAM_PAGE_HAND 132321
#define TOOL_PARAM_PAGE_SYRINGE 132322

// Creates the panel (hidden unless visible), builds its pages, shows the
// current tool's page and registers it with the main window's layout as
// the stretching panel of the colour and tool column; 0 or -1.
int tool_param_panel_create(HWND owner, const wchar_t* title, bool visible);
void tool_param_panel_destroy();
HWND tool_param_panel_window();
// The panel window's handler: WM_SIZE arranges the layout, destruction
// frees it.
LRESULT tool_param_panel_proc(HWND window, UINT message, WPARAM wp, LPARAM lp, UiContext* ui, void* data);
// The panel's layout with every page built into it, all pages hidden, and
// every tool of the tool boxes pointed at its class's page; null on failure.
LayoutContext* tool_param_panel_build(HWND window);
// Shows the page of the tool's class (all others hidden) and refreshes it.
// Installed as the tool model's option page step of tool_make_current.
void tool_param_page_show(ToolRecord* tool, ToolSlot* old_slot, bool force);
// Arranges the panel again after a page showed or hid one of its sections.
void tool_param_panel_relayout();
// Measures the pages again at the UI scale the panel has now and arranges
// the panel: a scale changed while the program runs.
void tool_param_panel_rescale();

// The scroll position of the panel's page in logical units, and set.
double tool_param_panel_scroll();
void tool_param_panel_scroll_set(double logical);

// The page element of a class, or null (class 0, a page that failed).
LayoutElement* tool_param_page(u32 tool_class);
// The class whose page shows, 0 when none does.
u32 tool_param_page_shown();
// Write-back step 2: the current tool when it is of the class, else null.
ToolRecord* tool_param_target(u32 tool_class);
// The window of the panel's control or element with the id, or null.
HWND tool_param_control(i32 id);
LayoutElement* tool_param_element(i32 id);
