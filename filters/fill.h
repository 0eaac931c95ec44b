// The area fill engine: the bucket and the magic wand fill or select the
// region around each point the pointer touches; the lasso and the lasso fill
// draw an outline in the view and select or fill it when it closes; the
// reference colour pick samples the colour of the similar-colour modes.
// Entries run on the user-interface thread and hand the canvas work to
// sessions; the region itself is grown on the session thread.
#pragma once

#include <windows.h>

#include <vector>

#include "foundation/base.h"
#include "raster/vec2.h"

struct Canvas;
struct Layer;
struct Session;
struct SectorMemoryStream;
struct ToolPointerState;
struct ToolRecord;
struct ViewRecord;
struct HistoryAction;

// History session types.
enum : u32 {
    FILL_HIST_LASSO = 75,    // "lasso***"
    FILL_HIST_LSSDESEL = 76, // "lssdesel": the lasso's step while it is drawn
    FILL_HIST_WAND = 77,     // "wand****"
    FILL_HIST_LASSOFIL = 78, // "lassofil"
    FILL_HIST_BUCKET = 79,   // "bucket**"
};

// Extraction modes.
enum : u32 {
    FILL_TRANSPARENT = 0, FILL_TRANSPARENT_FUZZY = 1, FILL_SIMILAR = 2, FILL_ALL_SIMILAR = 3,
    FILL_UNTRANSPARENT = 4
};
// Reference sources.
enum : u32 { FILL_SOURCE_CURRENT = 0, FILL_SOURCE_SPECIFIED = 1, FILL_SOURCE_MERGED = 2 };

// The working record of one fill operation.
struct FillConfig {
    i32 seed_x, seed_y;
    Canvas* canvas;
    Layer* target;    // the selection (wand, lasso) or the current layer
    Layer* reference; // the layer classes are read from; null: the merged image
    u32 mode, source;
    i32 threshold;
    u8 selection_target;
    u8 confine; // a selection confines the bucket's region
    u8 anti_alias;
    u8 started;
    i32 dilation;     // pixels the region grows by (0 to 50)
    u32 history_type;
    u64 value;      // the fill value in the target's format
    u32 colour, second; // the bucket's drawing colours (top byte 0: transparent)
    u8 ref[4];      // reference colour: blue, green, red, alpha bytes
    u8 ref_alpha;
    HistoryAction* action;
    ViewRecord* view;
    ToolRecord* tool;
};

// The flow threshold and the class rules (the class of a straight 16-bit
// pixel, channels blue, green, red, alpha with 0x4000 = 1).
#define FILL_FLOW_THRESHOLD 31
u8 fill_alpha8(u32 alpha);
u8 fill_class_of(const FillConfig* config, u64 pixel);
// The flood may move from class c to class n.
bool fill_flows(u8 c, u8 n);

// The flood from one seed pixel (index y x width + x) by the flow rule:
// region values (the class + 1) set for every pixel reached, the caller
// having zeroed them; blocked (may be null) is never entered; the indices
// reached are appended to touched when given. The count reached.
u64 fill_flood(i32 width, i32 height, size_t seed, u8 (*class_at)(void* user, size_t index), void* user,
               const u8* blocked, u16* region, std::vector<size_t>* touched);
// The region around the seed (or, unconnected, every open pixel) as one
// value per canvas pixel (the class + 1 inside, 0 outside; zeroed by the
// caller); classes come from classify(x, y), asked once a pixel. blocked
// (may be null) marks pixels the region must not enter. The count of
// region pixels.
u64 fill_grow_region(i32 width, i32 height, i32 seed_x, i32 seed_y, bool connected,
                     u8 (*classify)(void* user, i32 x, i32 y), void* user, const u8* blocked, u16* region);

// The coverage of a region value (the class + 1, 0 outside): full on open
// ground, on a wall's flank what lies below the crest with anti-aliasing,
// else nothing past the middle.
u16 fill_region_coverage(u16 region, bool anti_alias);
// The region (values as fill_grow_region's) grown by the dilation width in
// pixels with the round element of the dilation filter: a pixel takes the
// lowest class (the fullest coverage) under the element.
void fill_dilate_region(i32 width, i32 height, i32 dilation, u16* region);

// The canvas's coverage planes (the input of pixop_fill_coverage) from a
// coverage of 0..0x4000 per canvas pixel; false when nothing is covered.
// The reset empties them again (every use ends with it).
bool fill_coverage_planes(Canvas* canvas, u16 (*coverage)(void* user, i32 x, i32 y), void* user);
void fill_coverage_planes_reset(Canvas* canvas);

// A colour panel colour (8-bit red, green, blue) as a fill colour word:
// blue in the low byte, top byte 0 for the transparent colour.
u32 fill_colour_word(const u8 rgb[3], bool transparent);

// Copies the tool's parameters into the record (the history type given).
void fill_config_from_tool(FillConfig* config, ViewRecord* view, ToolRecord* tool, u32 history_type);
// Reads the reference pixel (straight, four 16-bit channels); false outside
// the canvas.
bool fill_sample_pixel(const FillConfig* config, i32 x, i32 y, u64* out);

// Bucket and wand.
int fill_tool_begin(Session** slot, ViewRecord* view, ToolRecord* tool);
int fill_session_push(Session* session, ViewRecord* view);
void fill_tool_step(Session* session);
// The reference colour pick.
int fill_refcol_pick_begin(Session** slot, ViewRecord* view, ToolRecord* tool);

// Lasso and lasso fill: the press (0 or -1), the outline, the commit.
int fill_lasso_begin(ViewRecord* view, ToolRecord* tool, u32 operation);
void lasso_set_origin(ViewRecord* view, u32 operation);
void lasso_path_start(ViewRecord* view, const Vec2* point);
void lasso_path_add(ViewRecord* view, u32 skip_close);
void lasso_path_flush(ViewRecord* view);
void lasso_path_vertex(ViewRecord* view, const Vec2* point);
void lasso_path_undo_vertex(ViewRecord* view);
RECT* lasso_overlay(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, RECT* out);
int fill_lasso_commit(ViewRecord* view, u32 closed);
// Pieces of the outline drawn so far (tests: the vertex pieces).
u32 lasso_piece_count(u32* vertex_pieces);
bool lasso_in_progress();

// The canvas's fill units (installed as the canvas core's hooks).
int fill_units_create(Canvas* canvas, SectorMemoryStream* stream);
void fill_units_free(Canvas* canvas);
// Installs the hooks and the views' engine calls.
void fill_engine_install();
void fill_engine_uninstall();
