// The layer panel docked in the main window: the properties of the current
// layer (blend mode, opacity, the four locks, clipping group) above the list
// of the current canvas's layers. The list shows a row per layer whose
// folders are open, from the top of the stack: visibility eye, thumbnail,
// name and attribute line, folders with their expander, indented by depth.
// The panel changes layers only through the shell's commands and drags
// (layer_panel_shell); what it shows it copies from the canvas whenever the
// canvas's layer state is refreshed, so painting never reads live layers.
// User-interface thread.
#pragma once

#include "foundation/base.h"

#include <windows.h>

struct Canvas;
struct Session;
struct Surface;
struct UiContext;

// What the panel asks of the shell (set before the panel is made).
struct LayerPanelShell {
    // A row dropped on the view selector's cell of another canvas's view:
    // the layer is copied into that canvas, whose view becomes current.
    void (*drop_on_view)(struct ViewRecord* view, Canvas* source, u32 layer_id);
    // Runs a command with the panel's layer argument (layer id, two words).
    void (*command)(u32 id, u32 layer_id, u32 word0, u32 word1);
    // Slider drags of one attribute: begin (the first value), push, and
    // the end through session_drag_end; 0 or -1.
    int (*attribute_drag_begin)(Session** slot, Canvas* canvas, u16 kind, i32 value);
    int (*attribute_drag_push)(Session* drag, i32 value);
    // The eye column's drag: the pressed layer's visibility is switched and
    // every layer passed over takes the same; ended by session_drag_end.
    int (*visibility_drag_begin)(Session** slot, Canvas* canvas, u32 layer_id);
    int (*visibility_drag_push)(Session* drag, u32 layer_id);
    // Moves the dragged layer (with the selection when it is selected)
    // before (0) or after (1) the target, or into the target folder (2).
    void (*move_layers)(u32 layer_id, u32 target_id, u32 relation);
    // A command on a row's layer in that command's own argument: the
    // context menu's (new ruler layers and folders at its place, copy,
    // delete, protect, property) and the selection from the layer's pixels.
    void (*row_command)(u32 id, u32 layer_id);
    // The blend mode list: preview (0), choose (1), abandon (2).
    int (*blend_mode)(Canvas* canvas, u32 how, i32 value);
    // A modal operation runs: the panel takes no input.
    bool (*modal_running)();
    // The settings: the other style of blend mode names, and whether the
    // "[TS]" modes are offered.
    bool (*other_blend_names)();
    bool (*ts_blend_modes)();
    // A double click on a row does not open the Layer Property dialog.
    bool (*no_double_click)();
};
extern LayerPanelShell layer_panel_shell;

// The commands the panel sends (the command table's ids).
enum : u32 {
    LAYER_PANEL_CMD_SELECT = 0x20134,     // words: click mode (0 plain, 1 Shift, 2 Ctrl) | part bits
    LAYER_PANEL_CMD_VISIBILITY = 0x2013F, // Layer_ChangeVis
    LAYER_PANEL_CMD_OPEN_FOLDER = 0x20138,
    LAYER_PANEL_CMD_PROPERTY = 0x2011D,   // Layer_Prop, on the current layer
    LAYER_PANEL_CMD_LOCK_FIRST = 0x2012E, // Layer_LockPxo .. Layer_LockAll
    LAYER_PANEL_CMD_CLIP_GROUP = 0x20132,
    LAYER_PANEL_CMD_SELECTION_SOURCE = 0x20133,
    LAYER_PANEL_CMD_NEW_NORMAL = 0x20107,
    LAYER_PANEL_CMD_NEW_LINEWORK = 0x20108,
    LAYER_PANEL_CMD_NEW_FOLDER = 0x2010B,
    LAYER_PANEL_CMD_COPY = 0x2010C,
    LAYER_PANEL_CMD_DELETE = 0x2010D,
    LAYER_PANEL_CMD_ERASE = 0x2010E,
    LAYER_PANEL_CMD_MERGE = 0x2010F,
    LAYER_PANEL_CMD_TRANSFER = 0x20112,
    LAYER_PANEL_CMD_NEW_MASK = 0x20148,
    LAYER_PANEL_CMD_APPLY_MASK = 0x2014A,
    LAYER_PANEL_CMD_NEW_RULER_FIRST = 0x2011F, // paper grid .. symmetric ruler, seven
    LAYER_PANEL_CMD_MARKING = 0x20141,
    LAYER_PANEL_CMD_SHOW_ALONE = 0x20140,
    LAYER_PANEL_CMD_MOVE = 0x20147,      // move layers in the stack
    LAYER_PANEL_CMD_PXO_FIRST = 0x20158, // selection from pixel opacity: set, add, delete, cull
};

// The button bar under the properties, in its order.
enum : u32 {
    LAYER_BUTTON_NEW_NORMAL,
    LAYER_BUTTON_NEW_LINEWORK,
    LAYER_BUTTON_NEW_FOLDER,
    LAYER_BUTTON_NEW_RULER, // a menu of the new ruler layers
    LAYER_BUTTON_DELETE,
    LAYER_BUTTON_TRANSFER,
    LAYER_BUTTON_MERGE,
    LAYER_BUTTON_ERASE,
    LAYER_BUTTON_NEW_MASK,
    LAYER_BUTTON_APPLY_MASK,
    LAYER_BUTTON_COUNT,
};

// One row as the panel shows it, copied from the canvas.
struct LayerPanelRow {
    u32 layer_id;
    u32 type;
    u8 depth;
    u8 visible;           // own visibility
    u8 effective_visible; // and every enclosing folder's
    u8 open;              // folders
    u8 selected;          // among several selected layers
    u8 current;
    u8 clipped;
    u8 locked;
    u8 locks;          // own lock bits (bit i = lock i)
    u8 all_locks;      // own and those of the enclosing folders
    u8 has_mask;       // a layer mask
    u8 selection_source; // the layer the area fill and selection read
    u8 subtree_height; // levels of folders below
    u8 solo_content;   // inside a folder the show-alone walk met
    i32 blend;
    i32 opacity;
    wchar_t name[64];
    // The layer's thumbnail (straight BGRA), when the canvas made one.
    u32* thumbnail;
    i32 thumbnail_width, thumbnail_height;
};

// Made at start (hidden unless visible), registered in the main window's
// layout; 0 or -1.
int layer_panel_create(HWND owner, const wchar_t* title, bool visible);
void layer_panel_destroy();
HWND layer_panel_window();
HWND layer_panel_list();
HWND layer_panel_opacity_control();
HWND layer_panel_blend_control();
HWND layer_panel_lock_button(u32 lock);
HWND layer_panel_clip_control();
HWND layer_panel_source_control();
HWND layer_panel_button(u32 which);

// The canvas's layer state was refreshed: when it is the current canvas (or
// null: none is open) the panel takes its rows and properties again.
void layer_panel_canvas_refreshed(Canvas* canvas);
// Scrolls the list so that the layer's row shows (when the canvas is the
// one shown and the layer has a row).
void layer_panel_scroll_to(Canvas* canvas, u32 layer_id);
// A thumbnail of a layer arrived (the pixels are the panel's from here).
void layer_panel_thumbnail(Canvas* canvas, u32 layer_id, u32* pixels, i32 width, i32 height);

// The rows shown now, top first; and where row i's name line stands on the
// screen (false past the last row).
u32 layer_panel_row_count();
const LayerPanelRow* layer_panel_row(u32 index);
bool layer_panel_row_rect(u32 index, RECT* row, RECT* eye, RECT* name);
// Row i's thumbnail box on the screen (false for rows without one).
bool layer_panel_thumbnail_rect(u32 index, RECT* out);
// What the properties area shows, from every layer of the canvas (shown
// in the list or not): the current layer's type and locks, and over the
// current layer or, with several selected, the selected ones: the blend
// mode when all share one (else -1), the largest opacity (-1 when none of
// them has a blend mode and opacity: rulers), the locks that apply to any
// of them and the clipping state (0 off, 1 on, 2 mixed). A layer protected
// from modifying leaves only that lock to switch (frozen); with a hidden
// one among them the blend mode and opacity are not offered. Then what the
// buttons may do: delete (unless the current layer is all the canvas has),
// erase (visible raster layers), merge and transfer into the layer below,
// a new mask (one layer without one) and applying it.
struct LayerPanelProperties {
    bool any, frozen, all_visible;
    u32 type;
    i32 blend;
    i32 opacity;
    u8 locks, applicable;
    u32 clip;
    bool can_delete, can_erase, can_merge, can_transfer, can_new_mask, can_apply_mask;
    // The current layer is (may be made) the selection source.
    bool source, can_source;
};
LayerPanelProperties layer_panel_properties(const LayerPanelRow* layers, u32 count);

// Where a row dragged in the list would go with the pointer at offset y of
// row `over` (of height h; over = the row count past the last row): the
// row that shows the mark and how (0 a line at its top, 1 at its bottom,
// 2 a frame), and the move's target and relation; false where the drop
// would change nothing or is not allowed.
struct LayerPanelDrop {
    u32 mark_row, mark;
    u32 target_id, relation;
};
bool layer_panel_drop_at(const LayerPanelRow* rows, u32 count, u32 dragged, u32 over, i32 y, i32 h,
                         LayerPanelDrop* out);
// Paints one row as the list does, on a surface of the row's size.
void layer_panel_paint_row(Surface* s, const UiContext* context, const LayerPanelRow* row, u32 list_state, i32 width,
                           i32 height);
// The blend mode's text in the style the settings choose, null past the last.
const wchar_t* layer_panel_blend_name(i32 mode);
