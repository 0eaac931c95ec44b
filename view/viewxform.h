// View transform: canvas coordinates to render space and back for one view.
// Zoom is 16.16 (0x10000 = 100 %), the angle 1/65536 turns, and either canvas
// axis may be mirrored before rotating. Render space is the plane the display
// tiles live in: scrolling moves the window over it and leaves the
// canvas-to-render mapping alone.
#pragma once

#include "foundation/base.h"
#include "raster/rect.h"

#define VIEW_ZOOM_MIN 512u
#define VIEW_ZOOM_MAX 0x400000u
#define VIEW_NAV_ZOOM_MIN 16u
#define VIEW_NAV_ZOOM_MAX 0x10000u
// How far beyond either canvas edge the centre may go.
#define VIEW_CENTRE_LIMIT 8388608.0

struct ViewTransform {
    i32 canvas_width, canvas_height;
    u32 zoom;
    i32 angle; // 0..65535
    u8 mirror_x, mirror_y;
    Rect visible; // the client area in render pixels
    double centre_x, centre_y;   // requested canvas point at the client's middle
    double snapped_x, snapped_y; // the centre the mapping uses
    i32 origin_x, origin_y;      // render position of the snapped centre
    u32 phase_x, phase_y;        // outline dash phase, 16.16 modulo 16 pixels
    double scale, inv_scale, inv_scale_floor;
    double radians;
    // Matrices in the order (x per x, y per x, x per y, y per y).
    double inv[4]; // render to canvas
    double fwd[4]; // canvas to render
    double level_inv[4];
    double level_fwd[4];
    i32 unit_inv[4]; // inv without the scale, 16.16
    double tool_point[2], tool_snapped[2];
    i32 level; // the display level the view samples
    u8 navigator;
};

// Zoom, angle and mirrors, with the centre clamped and written back; true
// when anything changed (then every derived field is recomputed).
bool view_xform_set(ViewTransform* t, u32 zoom, i32 angle, u8 mirror_x, u8 mirror_y, double centre[2]);
// Zoom about an anchor (null: the centre) that keeps its screen place.
bool view_xform_set_zoom(ViewTransform* t, u32 zoom, const double* anchor);
bool view_xform_set_angle(ViewTransform* t, i32 angle);
// -1 toggles mirror x, 0 or 1 sets it; the angle is negated with it.
bool view_xform_set_flip(ViewTransform* t, i32 value);
// Centre and snapped centre become (x, y) without snapping.
bool view_xform_set_centre(ViewTransform* t, double x, double y);
// Moves the window over render space by (dx, dy); the mapping is unchanged.
bool view_xform_scroll(ViewTransform* t, i32 dx, i32 dy);
// The visible area of a client of width x height whose point (x, y) shows
// the snapped centre.
void view_xform_set_client(ViewTransform* t, i32 x, i32 y, i32 width, i32 height, Rect* out);

// Point and vector mapping (in place allowed).
void view_xform_point(const ViewTransform* t, const double p[2], double out[2]);
void view_xform_point_rel(const ViewTransform* t, const double p[2], double out[2]);
void view_xform_point_inv(const ViewTransform* t, const double p[2], double out[2]);
void view_xform_point_inv_rel(const ViewTransform* t, const double p[2], double out[2]);
void view_xform_to_origin(const ViewTransform* t, const double p[2], double out[2]);
void view_xform_from_origin(const ViewTransform* t, const double p[2], double out[2]);
void view_xform_vector(const ViewTransform* t, const double v[2], double out[2]);
void view_xform_vector_inv(const ViewTransform* t, const double v[2], double out[2]);
// A canvas angle (radians) as seen in the view, in [0, 2 pi) or (-2 pi, 0].
double view_xform_angle_to_view(const ViewTransform* t, double angle);

// Integer bounds (floor of the lows, ceiling of the highs) of a mapped rectangle.
void view_xform_rect_to_view(const ViewTransform* t, const Rect* canvas, Rect* out);
void view_xform_rect_bounds(const ViewTransform* t, const Rect* render, Rect* out);
// Bounds of the canvas centred on (0, 0) under the linear mapping.
void view_xform_canvas_extent(const ViewTransform* t, Rect* out);
void view_xform_canvas_offset(const ViewTransform* t, i32 out[2]);

// The display grid: steps of floor(1 / scale) canvas pixels below 100 %.
double view_xform_snap_down(const ViewTransform* t, double x);
double view_xform_snap_up(const ViewTransform* t, double x);
// Low and high corners of a and b, snapped outward; bit 0 when a.x > b.x,
// bit 1 when a.y > b.y.
u32 view_xform_snap_rect(const ViewTransform* t, const double a[2], const double b[2], double low[2], double high[2]);

// The display level for a zoom: effective zoom in (50 %, 100 %] below 100 %.
i32 view_xform_level_for_zoom(const ViewTransform* t, u32 zoom);
