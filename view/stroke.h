// Brush stroke behaviours (kinds 48 to 53 and 65), the brush size drag (47)
// and the line mode with the Shift connection (54 to 59): the view decides
// when a stroke starts, constrains and projects the samples, queues the
// first ones while the direction along a guide is open, and hands them to
// the brush engine's drag session; it draws the brush circle and the guides.
// User-interface thread.
#pragma once

#include <windows.h>

#include "foundation/base.h"
#include "foundation/list.h"
#include "foundation/pensample.h"
#include "raster/vec2.h"
#include "view/behaviour.h"

struct Canvas;
struct OverlaySet;
struct StrokeConstraint;
struct StrokeInputItem;
struct ToolRecord;
struct ViewRecord;

// Cursors the stroke kinds ask for.
enum : u32 { STROKE_CURSOR_PEN = 0, STROKE_CURSOR_PEN_COLOUR, STROKE_CURSOR_SELPEN, STROKE_CURSOR_SELPEN_COLOUR,
             STROKE_CURSOR_DOT };

// The direction a guide chose for a stroke: kind 4 is the line through the
// guide point and the start point (canvas pixels); 0 none.
struct VanishingGuide {
    u8 kind;
    i32 index; // the vanishing point 0..2
    double guide[2];
    double start[2];
};

// What the stroke behaviours reach of the settings, the tool system and the
// rulers; null slots answer "no" (or do nothing).
struct StrokeShell {
    // Settings of "/nev".
    u8 disconnf;  // no Shift connection to the last stroke
    u8 disrsthvf; // no Shift horizontal or vertical lock
    u8 bszcurf;   // the brush circle is shown
    u8 dotcurf;   // the dot cursor for every stroke kind
    u8 relbrszf;  // the brush size drag keeps the circle's centre
    // The tool system: the line mode switch, the tool's stabilizer flag,
    // its minimum-size option and its pixel alignment.
    bool (*line_mode)();
    bool (*stabilizer_flag)(const ToolRecord* tool);
    bool (*min_size_option)(const ToolRecord* tool);
    bool (*pixel_aligned)(const ToolRecord* tool);
    // The drawing-colour flag of the colour pick behaviours.
    bool (*drawing_colour)();
    HCURSOR (*cursor)(u32 which);
    // The brush parameter popup at the pointer, the size and its list.
    void (*quick_popup_open)(ViewRecord* view);
    void (*quick_popup_close)();
    // The tool's size in tenths of a pixel (unset: the brush block's size).
    void (*size_set)(ToolRecord* tool, u32 tenths);
    void (*size_list_redraw)();
    // The rulers: ruler snapping suspended; a guide's choice of direction
    // from start to point (false: none); the stroke guides through the
    // pointer into overlay list 13.
    bool (*ruler_ignore)(Canvas* canvas);
    bool (*pers_direction)(ViewRecord* view, const Vec2* start, const Vec2* point, VanishingGuide* out);
    bool (*grid_direction)(ViewRecord* view, const Vec2* start, const Vec2* point, VanishingGuide* out);
    u32 (*guide_overlay)(ViewRecord* view, OverlaySet* set, const Vec2* point);
    // The Concentric Ellipse ruler's ellipse becomes the one of its family
    // through the canvas point.
    void (*ruler_concentric)(Canvas* canvas, const Vec2* point);
};
extern StrokeShell stroke_shell;

// Guides of the canvas as a stroke sees them.
struct StrokeGuides {
    bool perspective; // a perspective ruler is the guide
    bool grid;        // a perspective grid or a paper grid is
    bool grid_type2;  // that grid snaps to its knots
};
void stroke_guides(Canvas* canvas, StrokeGuides* out);
// A guide is active (any ruler shown or current); a snapping guide is (all
// but the symmetric ruler).
bool stroke_guide_active(Canvas* canvas);
bool stroke_snapping_guide(Canvas* canvas);
// A symmetric ruler is the guide (strokes paint a copy per sector).
bool stroke_symmetry_guide(Canvas* canvas);
// Shift is held now (not the latched copy).
bool stroke_shift_held();

// The pending queue: at most STROKE_QUEUE_MAX items, the oldest dropped.
#define STROKE_QUEUE_MAX 1000
struct StrokeQueue {
    ListHead items;
    i32 count;
};
extern StrokeQueue stroke_queue;
// Takes the item; false (item freed) when the queue could not take it.
bool stroke_queue_add(StrokeInputItem* item);
StrokeInputItem* stroke_queue_take();
void stroke_queue_clear();

// The stroke globals: the last two pushed points and the last pushed sample.
struct StrokeGlobals {
    Vec2 last, previous;
    PenSample sample;
    double length; // cumulative length of the line mode's last pushed item
    VanishingGuide guide;
};
extern StrokeGlobals stroke_globals;

// Test seam: each item as it is handed to the brush engine's session, by
// how: STROKE_PROBE_BEGIN (the first item), _PUSH, _REPLACE (each item of a
// replacement, the first with first set).
enum : u32 { STROKE_PROBE_BEGIN = 0, STROKE_PROBE_PUSH = 1, STROKE_PROBE_REPLACE = 2 };
extern void (*stroke_item_probe)(const StrokeInputItem* item, u32 how, bool first);

// Slots.
u32 stroke_resolve(ToolRecord* tool, u32 kind, ViewRecord* view);
HCURSOR stroke_cursor_pen(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, u32 kind);
HCURSOR stroke_cursor_eraser(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, u32 kind);
HCURSOR stroke_cursor_selpen(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, u32 kind);
HCURSOR stroke_cursor_selers(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, u32 kind);
RECT* stroke_overlay(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, u32 kind, RECT* out);
void stroke_begin(ViewRecord* view, const ToolBehaviour* record);
void stroke_step(ViewRecord* view);
void stroke_end(ViewRecord* view);

void stroke_shift_constrain(Vec2* out, const Vec2* anchor, const Vec2* point);
i32 stroke_direction(ViewRecord* view, bool perspective, bool grid);
void stroke_flush_tail(ViewRecord* view, u32 direction_mode);

// Brush size (kind 47).
void brush_size_activate(ToolRecord* tool, u32 kind, ViewRecord* view);
RECT* brush_size_overlay(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, u32 kind, RECT* out);
void brush_size_begin(ViewRecord* view, const ToolBehaviour* record);
void brush_size_step(ViewRecord* view);
void brush_size_end(ViewRecord* view);
// The size a drag of d pixels sets: tenths below 10, whole pixels above,
// within [0.1, 5000].
double brush_size_from_distance(double d);

// Line mode (kinds 54 to 59) and the Shift connection.
void line_begin(ViewRecord* view, const ToolBehaviour* record);
void line_step(ViewRecord* view);
void line_end(ViewRecord* view);
double line_distance_limit(const ToolRecord* tool);
i32 line_emit(ViewRecord* view, u8 preview);
i32 line_emit_start_only(ViewRecord* view);
void shift_connect_preview(ViewRecord* view, u32 kind);
// The line list of the line mode.
extern StrokeQueue line_list;

