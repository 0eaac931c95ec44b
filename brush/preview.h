// The brush preview: a fixed wavy stroke with a pressure swell, painted with
// the real engine into a small private canvas whenever a brush setting, the
// current colour or the preview's size changes. Requests are asynchronous
// sessions under one key, so a newer request replaces one still waiting.
#pragma once

#include "brush/engine.h"
#include "brush/stroke.h"

struct Session;
struct ToolRecord;

#define SESSION_KIND_BRUSH_PREVIEW 102
#define BRUSH_PREVIEW_POINTS 11
#define BRUSH_PREVIEW_BACKGROUND 0xff808080u

// What the preview panel and the colour panel tell the preview; the panels
// write it on the user-interface thread.
struct BrushPreviewUiState {
    i32 width, height; // preview size in pixels
    i32 scale;         // the preview window's scale, 256 = 100 %
    u8 shown;
    u8 background;     // 0 none, 1 two hues, 2 black and grey
    u8 pixel_grid;     // the pixel-grid display setting
    u32 colours[3];    // the colour panel's main, sub and transparent flag
    float hue;         // the current colour's hue, 0 .. 6
    // Shows the finished preview: the preview canvas's display pixels (a
    // 32-bit image read through the display services) of width x height.
    // Null: no preview window.
    void (*present)(Canvas* canvas, i32 width, i32 height);
};
extern BrushPreviewUiState brush_preview_ui_state;
// The tool the option pages show; null when there is none. Installed by the
// tool system.
extern const ToolRecord* (*brush_preview_current_tool)();
// Preview requests queued since the start (user-interface thread): a setting
// change, or a tool becoming current, is meant to ask for one.
extern u32 brush_preview_requests;

struct BrushPreviewRequest {
    u8 reload_form, reload_texture, shown, background;
    u8 pixel_grid;
    i32 width, height, scale;
    u32 colours[3];
    float hue;
    BrushToolRuntime* runtime;
    BrushStroke stroke;
};

// One point of the fixed stroke: x, y in -1 .. 1, pressure 0 .. 1.
struct BrushPreviewPoint {
    double x, y, pressure;
};
extern const BrushPreviewPoint brush_preview_points[BRUSH_PREVIEW_POINTS];

// The size (tenths of a pixel) a tool of size cursize is previewed with in a
// window of the scale: at most 400 x scale / 256.
u32 brush_preview_size(u32 cursize, i32 scale);
// The raster kind a tool kind is previewed as (linework tools as the raster
// pens they resemble; others as themselves).
u32 brush_preview_kind(u32 kind);
// Where point i of the fixed stroke lands in a preview of the size and scale.
void brush_preview_place(i32 width, i32 height, i32 scale, const BrushPreviewPoint* p, double* x, double* y);

// User-interface thread: queues a preview of the current tool; 0, or -1 when
// there is no brush tool or the session is refused.
int brush_preview_render(u8 reload_form, u8 reload_texture);
int brush_preview_refresh();
// Session functions (the reply runs on the user-interface thread).
void brush_preview_work(Session* session);
void brush_preview_end(Session* session);
void brush_preview_reply(Session* record, u32 flags);
// Destroys the preview canvas (the panel closed); runs synchronously.
int brush_preview_free();
// The preview canvas, null before the first preview (session thread).
Canvas* brush_preview_canvas();
