// The panels and dialogs as the application shell starts and stops them:
// the main window's layout, the panels module, the layer panel, the close
// question of the canvas windows, the window placements and the colour model.
#pragma once

#include "foundation/base.h"

#include <windows.h>

#include "toolkit/wininfo.h"
// The swatch grid's size and cell count, which the shell sets.
#include "ui/swatchgrid.h"

// A panel docked in one of the owner's panel columns beside the workspace (a
// window of its own would stand beside the main window's menus): a bordered
// child with the client size, hidden until shown; null on failure.
HWND docked_panel_create(HWND owner, WindowHandler handler, i32 client_width, i32 client_height, const wchar_t* title);
// A length of a panel at 100 % at the owner's UI scale: a panel made at a
// start at another scale takes its size there.
i32 docked_panel_scaled(HWND owner, i32 length);
// A bar docked across the owner (the quick bar, the status bar): a
// borderless child the given height at 100 % at the owner's UI scale, placed
// by the main window's layout; null on failure.
HWND docked_bar_create(HWND owner, WindowHandler handler, i32 height);
// The docked panels' answer to WM_MOUSEACTIVATE. Left to the main window,
// every press in a panel would be eaten, so the panel answers itself: the
// press activates the main window, except while a window the main window
// owns (a filter dialog, a floating panel) is the active one, which it
// leaves active and above the main window; Wine, without a window manager,
// would otherwise put the activated main window over it.
LRESULT docked_panel_mouse_activate(HWND panel);
// True while the active window is one owned (directly or through its
// owners) by the top-level window that holds the child.
bool owned_window_active(HWND child);
// The main window's two panel columns: the navigator and layer column (the
// panels listed before the colour panel) and the colour and tool column (the
// colour panel and every panel after it), each panel in this order from the
// top of its column. Each column is a container window that holds its
// panels. main_layout_update places every registered panel that is shown,
// gives each column the width of its widest shown panel, and leaves the
// canvas area what the columns do not take. Every panel keeps at least its
// own height; a panel that stretches (the layer panel, the tool parameter panel) also
// takes a share of what its column has over them. A column shorter than its
// panels scrolls: a vertical scroll bar beside them, and the mouse wheel
// over the column (where no list of its own takes it).
enum DockedPanel : u32 {
    DOCKED_NAVIGATOR,
    DOCKED_LAYER,
    DOCKED_COLOUR,
    DOCKED_SCRATCH_PAD,
    DOCKED_TOOL,
    DOCKED_TOOL_PARAM,
    DOCKED_COUNT,
};
// Registers (or with null forgets) the panel's window, at the size it has
// now, and moves it into its column's container; it is shown and hidden by
// the layout from then on.
void docked_panel_register(u32 which, HWND panel, bool stretches);
HWND docked_panel_window(u32 which);
// What the settings say: which panels are shown (a bit per DockedPanel) and
// whether each column stands right of the canvas area. Set by the shell; by
// default every registered panel shows, both columns on the right.
extern u32 (*docked_panels_shown)(bool* navigator_column_right, bool* colour_column_right);
// Where the colour and tool column keeps its scroll position (logical
// units) for the next start: the shell's settings. The column takes it at
// its first layout that scrolls and writes it back after every layout
// that scrolls. Null: the position lasts as long as the column's window.
extern double* colour_column_scroll_store;
// Where the splitters of the navigator and layer column keep what they set
// (pixels at 100 %, the shell's settings): the navigator's client height
// (the splitter under it) and the column's width (the splitter between it
// and the canvas area). Null, or 0 stored: the panels' own sizes.
extern float* navigator_height_store;
extern float* navigator_column_width_store;

// The floating frames: a panel whose separate flag is set lives in a
// top-level frame of its own, owned by the main window, instead of its
// column; the tool parameters go into their own frame, or with only the
// tools floating into the Tool frame under the tools. main_layout_update
// makes and destroys the frames as the flags change and shows them as the
// settings say. The shell says which panels float (a bit per DockedPanel)
// and sets the bits of the panels whose frames show into visible (the
// Tool Parameters frame shows with the Tool frame's bit).
enum FloatingFrame : u32 {
    FLOATING_NAVIGATOR,
    FLOATING_LAYER,
    FLOATING_COLOUR,
    FLOATING_TOOL,
    FLOATING_PARAM,
    FLOATING_COUNT,
};
// Caption, sizing border, clipped children; no system menu, minimise or
// maximise box; rescaled with its monitor's DPI.
#define FLOATING_FRAME_STYLE (WS_CLIPCHILDREN | WS_CAPTION | WS_THICKFRAME | WINSTYLE_FOLLOW_DPI)
extern u32 (*floating_panels_wanted)(u32* visible);
// Where the frames that hold the tool parameters keep the parameters'
// scroll position (logical units) while they do not exist: the Tool
// frame's (only while the parameters have no frame of their own) and the
// Tool Parameters frame's.
extern double* tool_frame_scroll_store;
extern double* param_frame_scroll_store;
int floating_panel_create(FloatingFrame f);
void floating_panel_destroy(FloatingFrame f);
void floating_panels_show(u32 visible);
LRESULT floating_panel_frame_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* ui, void* data);
// The frame, or null while its panel is docked.
HWND floating_panel_frame(FloatingFrame f);
// Maps the shown frames again, in their own order, so that they stand over
// the main window on the screen: a start that makes them leaves the main
// window over them on an X server without a window manager.
void floating_panels_raise();

// The floating "Brush Size List" window: made while the settings float
// the brush size list (brush_size_list_options), shown while the tools
// show and a painting tool is current, at its own kept placement; null
// while the list stays in the brush page.
HWND brush_size_window();
// The "Pressure Sensitivity Curve" window, holding the curve control: shown
// while the current painting tool asks for it; closing it clears the
// tool's request. Null until first shown.
HWND pressure_curve_window();

// Creates the main window's children (the workspace); 0 or -1.
int main_window_children_create(HWND main);
// The workspace window of the main frame (error popups appear over it), or null.
HWND main_workspace_window();
void main_layout_update();
// The bars of the main window: the quick bar over the canvas area (between
// the columns) and the status bar under everything. main_layout_update
// shows the ones the shell's hook says (MAIN_BAR_ bits; null: both) and
// gives the rest of the window to the columns and the canvas area.
#define MAIN_BAR_QUICK 0x1u
#define MAIN_BAR_STATUS 0x2u
// The view selector under the canvas area (and a gap of two spacing units
// above it), shown while canvas windows are open.
#define MAIN_BAR_VIEW_SELECTOR 0x4u
// The heights are at 100 %.
void main_bars_register(HWND quick_bar, i32 quick_height, HWND status_bar, i32 status_height);
extern u32 (*main_bars_shown)();
int panels_init();
void panels_term();
int layer_panel_init();
void layer_panel_term();
// Stores the placements of the main window and the floating panels into the
// placement records the shell keeps (set once at start; null: none).
void placements_capture();
// frame: the main window's; floating: the five floating frames' in
// FloatingFrame order, then the Brush Size List window's and the Pressure
// Sensitivity Curve window's.
void placements_set_targets(WINDOWPLACEMENT* frame, WINDOWPLACEMENT* floating);
// The colour model of the colour panel (0 V-HSV, 1 HSL, 2 HSV).
void colour_model_select(u32 model);
u32 colour_model_current();
// The fine scales of the hue, saturation, value and lightness numbers (hue
// 0..1535, the others 0..255) instead of 0..359 and 0..100.
void colour_fine_steps_set(bool on);
bool colour_fine_steps();
// A colour of the colour panel in the current model's form (value or
// lightness, saturation, hue, alpha) to red, green and blue, which every
// model shares, and back: a model change carries the colours over.
struct FloatColour;
void colour_to_neutral(FloatColour* colour);
void colour_from_neutral(FloatColour* colour);
