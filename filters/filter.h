// The filter framework: every filter is one FilterDescriptor of callbacks
// that its open function fills; the framework keeps one FilterInstance per
// filter for the run and runs the filter mode: a modeless dialog of the
// filter's controls with Preview, OK and Cancel, a live preview drawn by the
// views through a tile source installed on the target layer, and on OK the
// application to the target as one history step. Canvas work runs in
// sessions; the dialog lives on the user-interface thread.
#pragma once

#include "foundation/base.h"
#include "foundation/msgtab.h"
#include "foundation/schema.h"
#include "raster/rect.h"

#include <windows.h>

#include <vector>

struct Canvas;
struct Layer;
struct Session;
class DialogTemplate;

// A filter's tile of a layer at a display level: 0 the layer's own tile
// stays (out untouched), 1 a block written to out (the layer's pixel
// format), 2 a solid value in *value (0: empty). base is the tile the layer
// shows without the filter (null when empty); out may be written from it.
typedef u32 (*FilterTileHook)(void* state, Layer* layer, u32 level, i32 column, i32 row, const void* base,
                              void* out, u64* value);

// What a control message asks of the preview.
enum : u32 { FILTER_PREVIEW_NONE = 0, FILTER_PREVIEW_ONCE = 1 };

// The dialog area the filter's controls are laid into (dialog units).
struct FilterControls {
    DialogTemplate* dialog;
    short x, y, width; // next row's place; build_controls advances y
};

struct FilterDescriptor {
    void (*free_state)(void* state);
    // The current settings as a parameter block of params_size bytes.
    void (*make_params)(void* state, void* params);
    // Adds the controls (ids from 200) to the dialog template.
    void (*build_controls)(void* state, FilterControls* controls);
    // Sets the controls from the state once the dialog exists.
    void (*init_controls)(void* state, HWND dialog);
    // A WM_COMMAND or WM_HSCROLL of a control: stores the setting, returns
    // what the preview should do.
    u32 (*control_event)(void* state, HWND dialog, UINT message, WPARAM wp, LPARAM lp);
    // Session thread. begin: false cancels the start.
    bool (*begin)(void* state, Canvas* canvas, Layer* target, const void* params);
    void (*end)(void* state);
    // rect in: the target rectangle; out: the area whose pixels changed.
    // False: nothing to redraw (always with the preview off).
    bool (*update_preview)(void* state, bool preview_on, const void* params, Rect* rect);
    // Completes the result for the application; may narrow rect; false
    // cancels the application.
    bool (*finish)(void* state, const void* params, Rect* rect);
    FilterTileHook tile_hook;
    // Session thread, or null. Before a view renders a rectangle (canvas
    // pixels) at a display level: computes the preview there first.
    void (*level_hook)(void* state, u32 level, const Rect* rect);
    // From the idle pass: one slice of background preview work; true when
    // nothing is left.
    bool (*idle_step)(void* state);
    // How far (canvas pixels) a change reaches in the preview at a level.
    u32 (*preview_margin)(void* state, u32 level);
    // Kind 3: the colour kernel over premultiplied colour pixels; other
    // pixel formats are converted to colour and back around it.
    void (*kernel_color)(void* state, u32 count, u64* dst, const u64* src);
    u32 history_type;
    StringId title_id;
    const wchar_t* title; // when the text table has none
    // 2: the whole target (the selection layer when layer_type_mask is 2);
    // 3: a colour adjustment of the current or the selected raster layers,
    // inside the selection.
    u32 target_kind;
    u32 layer_type_mask;  // bit n admits LayerType n
    u32 depth_mask;       // bit n admits pixel format id n
    u32 params_size;
    u8 follow_colour_change; // a colour change runs the preview again
    char name[32];            // also the settings record "/name"
    const RecordSchema* settings_keys; // keys kept in the record; null: none
    void* (*settings_of)(void* state);  // the record the keys describe
};

// The dialog placement kept in the record before the settings (its keys
// "place", "sx", "sy", "ex", "ey"; place 0: none stored).
struct FilterPlacement {
    i32 place, sx, sy, ex, ey;
};

struct FilterInstance {
    FilterDescriptor d;
    HWND dialog;
    void* state;
    u8* params; // the current snapshot: preview flag, then params_size bytes
    u8 preview_on;
    u8 begun;
    u8 last_valid;
    u8 target_resolved;
    Canvas* canvas;
    Layer* target;                // kinds 1 and 2
    std::vector<Layer*> targets;  // every target (kind 3: all of them)
    u8 has_selection;             // kind 3: the selection masks the result
    Rect selection_bounds;
    Rect target_rect;
    Rect last_preview;
    FilterPlacement placement;
};

// The shell's side of the filter mode; a null slot is skipped (the mode
// then runs without the shell: OK and Cancel finish it directly).
struct FilterHost {
    HWND (*owner)();
    // Enters the filter mode of the shell (its finish calls
    // filter_mode_finish); false when refused.
    bool (*enter)();
    // Leaves it with 1 (OK) or 2 (Cancel).
    void (*leave)(u32 code);
    // The settings archive's text records: the read gives the text and a
    // zero after it (0, or an error: none, too large, unreadable).
    ErrorCode (*record_read)(const char* name, char* text, u32 capacity, u32* size);
    ErrorCode (*record_write)(const char* name, const char* text, u32 size);
    // The reply of the session that applies or discards the filter, on the
    // user-interface thread: the shell refreshes the canvas's titles, undo
    // buttons and panels there.
    void (*finished)(Session* session, u32 reply_flags);
};
extern FilterHost filter_host;

// A new instance owning the state, or null. The record "/name" (when the
// host reads records) holds two property-set texts: the placement, then
// the settings, which are applied to the state through settings_keys; a
// record of 262128 bytes or more fails the creation.
FilterInstance* filter_create(const FilterDescriptor* descriptor, void* state);
// Writes both texts back into "/name"; nothing for a null instance or
// without the host's record write.
void filter_settings_write(const FilterInstance* instance);
void filter_destroy(FilterInstance** instance);
// Opens the dialog and the preview on the canvas: 0, or -1 when the target
// is refused (its notice posted) or the dialog cannot be made.
int filter_dialog_create(FilterInstance* instance, Canvas* canvas);
// The finish of the filter mode: applies (commit) or cancels, then closes
// the dialog.
void filter_mode_finish(bool commit);
// The instance whose mode is on, or null; its dialog, or null.
FilterInstance* filter_current();
HWND filter_dialog_window();
// A control changed a setting outside the dialog's messages (the current
// colour): runs the preview again when the filter follows it.
void filter_colour_changed();

// Session thread, for the canvas's filter-preview flag: the idle pass's
// step of the running preview (true when none runs or it is complete); the
// widening of a dirty rectangle by the preview's margin; and the level hook
// before a view renders a rectangle at a display level.
bool filter_preview_step();
void filter_preview_widen(u32 level, Rect* rect);
void filter_preview_level(u32 level, const Rect* rect);

// Filter results are planes of 16-bit values: level 0 and the reduced levels
// the preview shows, each side halved (rounded up) per level.
inline i32 filter_level_size(i32 n, u32 level) { return (n + (1 << level) - 1) >> level; }
// Fills levels 1 .. levels - 1 of planes from level 0 (w x h values of
// `channels` each): each value the rounded mean of the 2 x 2 below it. At an
// odd right or bottom edge the missing values repeat the last column or row
// (clamp_edges) or count as 0.
void filter_planes_reduce(std::vector<u16>* planes, u32 levels, i32 w, i32 h, i32 channels, bool clamp_edges);
