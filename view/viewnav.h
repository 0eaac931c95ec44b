// The view navigation behaviours (kinds 1 to 8): zoom by click, by dragged
// rectangle or by scrubbing, rotate, scroll with the hand, reset the view and
// reset the rotation. They change only the view's geometry, through the view
// operations of viewgeom.h, and post no canvas sessions.
#pragma once

#include <windows.h>

#include "foundation/base.h"
#include "view/behaviour.h"

struct ViewRecord;
struct ToolRecord;

// The settings read here (the shell copies them in).
struct ViewNavSettings {
    u8 zmode;        // zoom tool click: 0 none, 1 zoom in, 2 zoom out
    u8 zdrag;        // zoom tool drag: 0 none, 1 rectangle, 2 scrub
    u8 enrectzif;    // rectangle also in zoom-in mode
    u8 enrectzof;    // rectangle also in zoom-out mode
    u8 scrubcurposf; // scrub about the press point, not the view centre
    u8 scrubvertf;   // scrub vertically
    i32 zoomdist;    // drag detection distance of the zoom tool
};
extern ViewNavSettings view_nav_settings;

// Cursors the tool system hands the views (null: the kind's default).
struct ViewNavCursors {
    HCURSOR direction[8];
    HCURSOR rotation[16];
    HCURSOR grab;
};
extern ViewNavCursors view_nav_cursors;

// The zoom drag modes.
enum : u32 { ZOOM_DRAG_CLICK = 0, ZOOM_DRAG_RECT = 1, ZOOM_DRAG_SCRUB = 2 };

// Angles in 1/65536 turns (16 bits).
u16 pointer_angle(const double p[2]);
u16 angle_between(const double a[2], const double b[2]);
u32 rotate_cursor_for(u16 angle);
u32 direction_cursor_for(u16 angle);

// The slots of kinds 1 to 8.
u32 zoom_resolve(ToolRecord* tool, u32 kind, ViewRecord* view);
void nav_hover(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, u32 kind);
HCURSOR zoom_cursor(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, u32 kind);
RECT* zoom_overlay(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, u32 kind, RECT* out);
void zoom_begin(ViewRecord* view, const ToolBehaviour* record);
HCURSOR rotate_cursor(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, u32 kind);
void rotate_begin(ViewRecord* view, const ToolBehaviour* record);
void rotate_step(ViewRecord* view);
void rotate_end(ViewRecord* view);
void hand_begin(ViewRecord* view, const ToolBehaviour* record);
void hand_step(ViewRecord* view);
void view_home_begin(ViewRecord* view, const ToolBehaviour* record);
void rotate_reset_begin(ViewRecord* view, const ToolBehaviour* record);
