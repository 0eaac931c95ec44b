// The records of a brush stroke: the samples that travel through the engine,
// the stroke, and its copies (one per symmetric sector).
#pragma once

#include "brush/dab.h"
#include "brush/formparams.h"
#include "foundation/base.h"
#include "foundation/jobcost.h"
#include "pixel/blend.h"
#include "pixel/boxsum.h"
#include "raster/ravg.h"
#include "raster/rect.h"
#include "raster/vec2.h"
#include "document/ruler_guide.h"
#include "document/vecmodel.h"
#include "foundation/pensample.h"

struct BrushStroke;
struct StrokeCopy;
struct DabShapeState;
struct BrushWorkRecord;
struct Canvas;
struct Layer;
struct PixelFormat;
struct ScaledTexture;
struct StrokeWorkPlanes;
struct DeferredChunk;
struct MixAmountTable;

// A mapped pen sample: canvas position, the three pressure-curve values, the
// pen angles and the spare value the pen sample carries.
struct StrokeSample {
    double x, y;
    double size, density, blend; // pressure-curve factors 0 .. 1
    double azimuth, altitude;
    double spare;
};

// What a dab keeps of its sample: the centre, the pressure factors and the
// pen angles.
inline void dab_take_sample(DabNode* d, const StrokeSample* s)
{
    d->centre_x = (float)s->x;
    d->centre_y = (float)s->y;
    d->size_factor = (float)s->size;
    d->density_factor = (float)s->density;
    d->blend_factor = (float)s->blend;
    d->azimuth = (float)s->azimuth;
    d->altitude = (float)s->altitude;
}

// A pen sample queued as input of a stroke's drag session.
struct StrokeInputItem {
    StrokeInputItem* next;
    StrokeInputItem* prev;
    PenSample sample;
    u8 provisional; // only previews a stroke of the deferred mode
};

// Where a copy sits among the symmetric sectors.
struct CopyTransform {
    double cos, sin;   // of the copy angle
    double scale;      // +1, or -1 for a mirrored copy
    u8 mirror;
    u8 round_x, round_y; // which way the pixel-grid mapping rounds
};

// Per-copy state of the dab shape, the spacing walk and the pixel steppers.
struct DabShapeState {
    double size;     // stroke size in pixels
    double min_size; // size fraction at no pressure
    double spacing_step;      // distance from the last dab to the next
    double spacing_remainder; // distance already covered towards the next dab
    double segment_length;
    CopyTransform xform;
    StrokeSample prev_sample; // the sample of the last dab
    double prev_dab_x, prev_dab_y; // last position seen by the pixel-line boost
    // Pixel-grid stepping.
    double grid_x, grid_y; // last grid point
    u8 has_last;
    i32 countdown; // grid steps until the next emitted point
    u8 turn;       // a bristle brush reversed: the next dab starts afresh
    u8 end_dab;    // the stroke ends with a single dab
};

// Start gate of direction-following brushes.
struct GateMemory {
    double last_x, last_y; // last raw position
    double length;         // path travelled so far
    double last_pressure, max_pressure;
};

// The cubic segment of the curve fit: A, A-out, D-in, D is its control
// polygon; D-out and the newest point prepare the next one.
struct CurveState {
    Vec2 a, a_out, d_in, d, d_out, newest;
};

// Walks the channel values along a curve by travelled length.
struct CurveWalker {
    StrokeSample start, end;
    double total, travelled, inverse;
};

typedef void (*SampleHook)(BrushStroke* stroke, StrokeCopy* copy, StrokeSample* sample);
typedef void (*StepHook)(BrushStroke* stroke, StrokeCopy* copy);
typedef bool (*WalkHook)(BrushStroke* stroke, StrokeCopy* copy, const StrokeSample* from, const StrokeSample* to,
                         const StrokeSample* delta, double length, double extra);
typedef void (*DabEmitHook)(BrushStroke* stroke, StrokeCopy* copy, DabShapeState* state, DabList* pending,
                            const StrokeSample* sample);
typedef int (*RasteriseHook)(BrushStroke* stroke);
typedef bool (*BatchPrepareHook)(BrushStroke* stroke, StrokeCopy* copy);
typedef void (*TilePassHook)(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy,
                             BrushWorkRecord* work);
// The batch's bounds: runs on worker 0 only (the others return at once).
typedef void (*BatchBoundsHook)(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy,
                                BrushWorkRecord* work);
// Whether the batch reaches a tile: 3, or 0.
typedef u32 (*TileTouchHook)(u32 worker, const Rect* tile, BrushStroke* stroke, StrokeCopy* copy,
                             BrushWorkRecord* work, u64* bin_slot);
// Paints the batch into a tile's coverage slots; returns the new stroke tile
// flags (bits 0-1 the coverage state, bits 2-3 the deferred state).
typedef u32 (*TilePaintHook)(u32 worker, const Rect* tile, BrushStroke* stroke, StrokeCopy* copy,
                             BrushWorkRecord* work, u32 flags, u8* out_flags, u64* cover_slot, u64* deferred_slot,
                             u64* bin_slot);
// Gives a solid coverage slot a block of its own; flags are a coverage state
// (0 none, 1 own block, 2 solid) and come back as 1.
typedef u32 (*CoverOwnHook)(BrushStroke* stroke, StrokeCopy* copy, u32 worker, u32 flags, u64* slot);
typedef void (*CoverFreeHook)(u32 worker, void* block);
// Paints one Scatter shape into a tile's work tile; false when nothing of it
// falls there.
typedef bool (*ScatterPaintHook)(BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work,
                                 struct StampInstance* instance, void* work_tile);
typedef void (*BinFreeHook)(u32 worker, u64* bin_slot);
// What a form lets go of after each batch of a copy (spine dabs, points,
// stamp instances).
typedef void (*BatchEndHook)(BrushStroke* stroke, StrokeCopy* copy);
// Releases the edge coverage the edge mode cached for these dabs (serials)
// over a rectangle.
// The edge mode's pass over a tile the batch has just covered: reworks the
// first coverage slot along the dabs' edges and returns its new coverage
// flags (bits 0-1).
typedef u32 (*EdgePassHook)(u32 worker, const Rect* tile, BrushStroke* stroke, StrokeCopy* copy,
                            BrushWorkRecord* work, u32 cover_flags, u32 deferred_flags, u8* out_flags,
                            u64* cover_slot, u64* bin_slot);
typedef void (*EdgeReleaseHook)(BrushStroke* stroke, StrokeCopy* copy, const Rect* rect, const i32* serials,
                                i32 count);
// The colour pixel at the start of the copy is what a masked paint moves
// toward: MaskPaintFn (rect, coverage flags, coverage slot, block, copy, 0).
typedef void (*StrokeMaskPaint)(const Rect* rect, u32 cov_flags, const u64* cov_slot, void* dst, const void* colour,
                                u32 level);

// Effect paint of one layer tile: recomputes the tile rectangle from its
// pre-stroke content and the stroke's effect tile (effectpen.h).
typedef void (*EffectPaintHook)(BrushStroke* stroke, BrushWorkRecord* work, const Rect* rect, void* layer_block,
                                const void* effect_tile, u32 layer_flags, const u64* kept_slot, u32 selection_flags,
                                u64 selection_value);

#define STROKE_COPY_MAX 40
#define STROKE_COPY_WORK_BUFFERS 64
#define STROKE_COPY_WORK_BUFFER_SIZE 1024

// One copy of a stroke. Everything before the work buffers is cloned from
// copy 0 when the set-up builds the other copies.
struct StrokeCopy {
    u64 paint_pixel;
    double mix_values[2];
    Rect batch_rect, prev_batch_rect, changed_rect;
    u8 batch_rect_valid, prev_batch_pending, changed_valid, empty_batch;
    StrokeSample ring[3]; // [0] just mapped, [1] the previous one, [2] the one before
    StrokeSample last_emitted;
    DabList pending, spine;
    DabNode* batch_first;
    DabNode* secondary_first;
    i32 dab_counter; // serial of the next dab
    DabShapeState shape;
    RunningAverage dab_rate;  // dabs emitted per input step
    RunningAverage curvature;
    CurveState curve;
    CurveWalker walker;
    GateMemory gate;
    Vec2 flush_position;
    BrushStroke* stroke;
    u32 index;
    SampleHook sample_hook; // null for copy 0 without symmetry
    StepHook step_hook;
    WalkHook walk_hook;
    i32 dabs_added;
    i32 batch_length;
    i32 batch_quota, batch_done;
    u8 disabled, gate_enabled, first_segment, more, gate_passed, changed;
    // Batch state.
    DabNode* ring_first;     // edge-ring list (edge mode), linked by ring_next
    u8 secondary_in_use;     // the batch has a large two-coverage dab
    u8 levels_rebuilt;       // result of the level rebuild of this batch
    u8 bounds_done;          // the runner already ran the serial batch_bounds
    i32 bounds_dabs;         // dabs in the batch the serial batch_bounds walked
    i64 bounds_area;         // ...and the pixels of their boxes, added up
    // Bristle spine: direction of the last chord and the recent turns.
    double spine_direction;
    u8 spine_has_direction;
    RunningAverage spine_turns;
    i32 batch_size;          // dabs in the current batch
    i32 point_batch;         // bristle Smudge: most points a bristle took into the batch (0: none left)
    i32 adaptive_length;     // L: follows the dabs emitted per input step
    double largest_dab;      // size of the largest pending dab looked at
    double largest_mix;      // largest mixing amount x 0x8000 of the batch
    double largest_edge;     // largest edge amount x 0x8000 (edge mode)
    i32 mix_count;           // colour-mixing dabs since the pick-up began
    u64 carried_colour;
    u32 carried_alpha_threshold;
    volatile i32 new_tiles;  // tiles the batch made appear, counted atomically
    volatile i32 barrier[6]; // one per barrier of the tile pass
    DeferredChunk* deferred_chunks;
    // Per-batch amounts of the colour-mixing kinds (set by the batch
    // preparation from the first dab of the batch).
    u64 base_colour;          // the brush colour the copy picks up from
    double blend_amount, dilution_amount, persist_amount;
    double wet;               // water opacity
    i32 sampling_level;       // 0 .. 3: the layer level the colour is sampled on
    i32 blur_radius[2];       // water blur radii, in pixels of that level
    u8 level_paint_scaled;    // water paint from a reduced level
    // Bristle form: the tip's layout (positions in [-1.4, 1.4]), the copy's
    // stream that seeds each bristle's own, and the runs of spine dabs.
    const double (*bristle_layout)[2];
    u32 bristle_count;
    RandomStream bristle_rng;
    i32 run_counter;
    u8 new_run;     // the next spine dab starts a run
    u8 sharp_turn;  // the last turn test found a sharp turn
    // Brush-shape and Scatter forms: the four random streams (0 choice and
    // geometry, 1 size, 2 colour, 3 spare), the in-order stamp counter and the
    // stamp instances of the batch.
    RandomStream rng[4];
    u32 stamp_counter;
    struct StampInstance* stamps_first;
    struct StampInstance* stamps_last;
    // Colour mixing memory of the last batch: the sample's alpha and
    // premultiplied blue, green, red, then the mixed blue, green, red and
    // alpha (fractions of 1); mix_count counts the batches mixed.
    double mix_prev_alpha, mix_prev_sample[3], mix_prev[4];
    void* work_buffers[STROKE_COPY_WORK_BUFFERS];
};

// The stroke's pressure curves: an on switch, sensitivity s (0 .. 2) and
// exponent k each; the blend curve is always on.
struct PressureCurves {
    u8 size_on, density_on;
    double size_s, size_k;
    double density_s, density_k;
    double blend_s, blend_k;
};

// One brush stroke: pen-down to pen-up in one layer.
struct BrushStroke {
    StrokeSample current_sample; // latest mapped sample
    StrokeSample start_sample;   // first mapped sample
    // Symmetry frame: centre and cos, sin of minus the ruler angle.
    double sym_cx, sym_cy, sym_c0, sym_s0;
    // View factors.
    double display_scale, view_zoom, view_factor2;
    double gate_distance; // screen pixels a direction-following brush travels before it paints
    // Stroke parameters.
    double size;      // pixels
    double min_size;  // fraction of the size at no pressure
    double density, min_density;
    double softness;
    double density_amp; // fraction h_a; density_amp_on says whether it applies
    double pixel_value;
    double threshold; // blur or colouring threshold 0 .. 1
    double smudge_colouring;
    double texture_strength, texture_contrast;
    PressureCurves curves;
    // Spacing and shape constants of the set-up: smoothing a is kept as 1 / a,
    // 2 (a - 1) and 1 / (1 - 1 / a).
    double inv_smoothing, smoothing_span, smoothing_norm;
    double shape_b, edge_value, spacing_min, spacing_factor;
    StrokeCopy** copies;
    u32 copy_count; // 1 .. STROKE_COPY_MAX
    u32 tool_kind;
    u32 effective_kind;
    u32 form_category;
    // Materials: asset ids, the texture category (0 none, 1 the layer's own
    // texture, 2 a brush texture) and the scales in percent.
    u32 form_id, texture_id, texture_category;
    u32 blot_scale, texture_scale;
    u32 edge_profile;
    u32 base_batch_size, flush_threshold;
    u32 bristle_dir; // brsldir
    double bristle_min;    // brslmin fraction: spine size at no pressure
    double bristle_size;   // brslsiz fraction: bristle tip size
    double bristle_random; // brslrnd fraction 0 .. 0.2
    u8 pen_source;   // samples come from a tablet
    u8 mirror_view;
    u8 gate_enabled;
    u8 density_amp_on;
    u8 first_gen_preset;
    u8 first_gen_density;  // v1dnprsf
    u8 flat;               // two-coverage round dabs
    u8 sampling_level;     // Water Color and Blur
    u8 has_texture;
    u8 smudge_texture;
    u8 bristle_turn;       // brslturnf
    u8 continue_from_last, curve_fit, use_canvas_ruler, fixed_batch, snap_pixel_centre, deferred;
    u8 symmetric;
    // Canvas-ruler snapshot.
    u8 ruler_present;
    u8 ruler_snap;
    RulerEllipse ruler_ellipse;
    // Symmetric-ruler snapshot.
    double sym_angle;
    i32 sym_divisions;
    u8 sym_line;
    // Hook slots: a slot the kind does not use stays null and is never called.
    RasteriseHook rasterise;
    DabEmitHook dab_emit;
    BatchPrepareHook batch_prepare;
    TilePassHook tile_pass;
    BatchBoundsHook batch_bounds;
    TileTouchHook tile_touch;
    TilePaintHook tile_paint;
    CoverOwnHook cover_own;
    CoverFreeHook cover_free;
    StrokeMaskPaint masked_paint;
    BinFreeHook bin_free;
    TilePassHook tile_composite;
    EdgeReleaseHook edge_release; // the edge mode's cache, for round and blot forms
    EdgePassHook edge_pass;       // run after round and blot tile paints in the edge mode
    ScatterPaintHook scatter_paint;
    BatchEndHook batch_end;
    Rect stroke_rect, batch_rect, work_rect, effect_rect;
    // What the batches changed since the last flush: all the flush renders.
    Rect flush_rect;
    i32 pending_count;
    u8 multi_thread, final_pass, more_pending, batch_changed, yielded, flushed, flush_valid;
    // A pass that hands its own jobs to the pool (the smudge forms', run once
    // on the session thread with multi_thread cleared): whether it may.
    u8 pass_pool;
    // Batch and tile-pass set-up.
    u8 fade;              // dabs of a batch fade: part of their opacity is deferred
    u8 deferred_coverage; // copies carry deferred coverage between their batches
    u8 first_step;        // the drag session's first step
    u8 edge_mode;
    u8 effect_bits;       // the target layer has effects
    u8 blot_sharp;        // blot maps painted straight, without resampling (blotsharpf)
    u8 blot_invert;       // blotinvf: the blot map's bytes read inverted
    u8 blot_reverse;      // blotivtf: ... and inverted once more while the colour is transparent
    double blot_amount;   // blotval fraction: how much of the blot map's grain shows
    u32 wavno;            // blot level 0 .. 4
    u32 workers;          // worker count of the tile passes (row ownership)
    // What the tile passes measured of this machine, per way of running them
    // (claimed bins, plain jobs): the inline cost of a unit of work, the
    // extra a hand-off to the workers costs and how many runners took part
    // (0: not measured yet), and how often a batch that the estimate keeps
    // inline tries the workers anyway.
    struct PassCosts : JobCosts {
        double last_units;
    } claimed_costs, plain_costs;
    // Batches of several tiles the claimed pass kept inline without timing
    // since it last timed one (it times one in kClaimedReadEvery).
    u32 claimed_untimed;
    // The claimed pass's quick keep: a batch of several tiles whose bound
    // (kQuickTileUnits a tile and its dabs' box pixels) is under this many
    // units stays inline on a pool of claimed_keep_n workers with nothing
    // but its count (job_costs_keep_units, read again whenever anything
    // else touched claimed_costs; 0: the check decides). Code that sets
    // claimed_costs by hand sets it to 0.
    i64 claimed_keep_units;
    u32 claimed_keep_n;
    const MixAmountTable* mix_table; // colour-mixing kinds: now and deferred shares
    // Colour mixing: the mixing kind (0 none) and the curve values of the
    // blend, dilution and persistence settings with their pressure switches.
    u32 mixing_kind;
    double blend_curve, dilution_curve, persist_curve;
    double blur_width;        // Blur: fraction of the dab size, at most 0.5
    u8 blend_pressure;        // blprsf
    u8 dilution_pressure;     // dlprsf
    u8 alpha_locked;          // the target layer's transparency is locked
    Canvas* canvas;
    Layer* layer;             // target layer
    Layer* selection;         // the selection layer when the stroke is clipped by it, else null
    const PixelFormat* pixel_format; // the target layer's
    StrokeWorkPlanes* planes; // per-tile work planes over the canvas
    Rect canvas_rect;
    // Texture byte sources: the paper (or blot map) and the brush texture;
    // an image of null gives bytes of 128.
    struct ByteSource {
        const ScaledTexture* image;
        i32 origin_x, origin_y;
        u8 adjust, low, range; // when adjust: b -> min(max(range - max(b - low, 0), 0) + low, 255)
    } paper, texture;
    DabTexFactors blot_factors; // cone cut of blot maps
    volatile i32 finish_barrier[2];
    // Set from the tool's parameter block.
    u32 history_session_type; // 1, or 64 for the selection pens
    const void* tool_runtime; // the tool's class runtime object
    // The form's data (bristle points, stamp images) the stroke reads, held
    // for the stroke's length, and the callback that lets it go.
    void* form_material;
    void (*form_material_release)(void* data);
    u8 preview;               // a stroke of the brush preview
    u8 keep_alpha;            // keepaf
    u8 texture_invert, texture_reverse; // texinvf, texivtf
    double blend_fraction;    // the blend setting as a fraction
    // The linework recorder of the ink pens (owned by the vector layers), the
    // origin its points are relative to, the extra angle of the last point
    // recorded, and the symmetric-ruler snapshot the path is made with.
    void* linework_recorder;
    double linework_origin_x, linework_origin_y;
    double linework_angle;
    struct LineworkSnapshot {
        double cx, cy, angle;
        i32 divisions;
        u8 line, symmetric;
    } linework_snapshot;
    // What the Pen and Binary Pen make of their recorded path: the new
    // shape's properties (colour left to the vector layers), the path type,
    // whether pressure points are fitted on every segment, the fitting
    // tolerance and the length of a hook cut off the ends, in canvas pixels.
    struct LineworkInk {
        ShapeProperties props;
        u8 path_type, pressure_copy;
        double correction, anti_hook;
    } linework_ink;
    // Colours (blue, green, red, alpha; 1.0 = 0x4000) and what the set-up
    // chose to paint with.
    u16 main_colour[4], sub_colour[4];
    u8 main_opaque;           // the current colour is not the transparent colour
    u64 paint_colour, paint_colour2;
    u64 paint_pixel, paint_pixel_copy;
    // The target and its history (recorded when the first step opens it).
    struct Session* session;
    struct HistoryAction* action; // the layer's pending brush action
    u32 layer_type, layer_depth, layer_attr_flags, effect_margin;
    u32 session_state;  // the drag session's state word at the first step
    u32 extra_threads;  // 1 when the rasterise runs on several workers
    u32 blend_mode;
    u8 target_opened;
    u8 target_is_mask, layer_inverted, selection_clip;
    u8 no_dilution;
    u8 refused_kind;    // the set-up fell back for a kind not built here
    wchar_t tool_name[32];
    StrokeWorkPlanes* bound_planes; // the canvas's planes, bound at the first step
    u32 start_time;     // low 32 bits of the performance counter: seeds the random streams
    u8 fixed_seed;      // the brush preview draws the same bristles every time
    StampSettings stamp; // brush shape and Scatter
    // Effect Pen, Scatter and the colour-mixing kinds.
    EffectPaintHook effect_paint; // recomputes a layer tile from its effect tile
    BlendKernel blend_kernel;     // how the effect tile is blended over the pre-stroke pixels
    StrokeMaskPaint second_paint; // Marker's amount paint, the water paints from a source tile
    BoxSumSlide sample_read, sample_read2; // the water blur's column and row averages
    u8 water;                     // Water Color and Blur: the sampled colour is blurred
    u8 water_carry;               // the carried colour follows the paint colour
    double water_dilution;        // how much a picked-up alpha weakens the blend of the water kinds
    u8 paint_mode;                // colour mixing: 0 Normal, 1 Vivid, 2 Deep, 3 Multiply
    // Linework eraser: extend mode (0 No, 1 Intersections, 2 Entire Stroke),
    // erase target kind and detection kind (0 Current Layer, 1 Sibling
    // Layers, 2 All Layers; detection 3: as the erase target), and the id of
    // the layer that was current when the stroke began.
    u32 erase_extend, erase_target_kind, erase_detect_kind;
    u32 current_layer_id;
    u8 size_taper;  // linework: small dabs are tapered by dab_size_taper
};

// Whether a material (blot map, texture) is read inverted: its invert
// switch, toggled by its reverse switch while the main colour is
// transparent (the stroke erases). Needs the paint colour chosen.
inline bool stroke_material_inverted(const BrushStroke* s, u8 invert, u8 reverse)
{
    return (invert != 0) != (reverse != 0 && !s->main_opaque);
}

// The current colour as picked (not the paint after density or erasing), as
// a canvas pixel: what the colour history records.
inline u64 stroke_main_pixel(const BrushStroke* s)
{
    return (u64)s->main_colour[0] | (u64)s->main_colour[1] << 16 | (u64)s->main_colour[2] << 32 |
           (u64)s->main_colour[3] << 48;
}

// Brush tool kinds (the tool system's tool type numbers).
enum : u32 {
    KIND_SELECTION_PEN = 11,
    KIND_SELECTION_ERASER = 12,
    KIND_PENCIL = 13,
    KIND_AIRBRUSH = 14,
    KIND_ERASER = 15,
    KIND_BRUSH = 16,
    KIND_WATER = 17,
    KIND_MARKER = 18,
    KIND_PIXEL_PEN = 19,
    KIND_EFFECT_PEN = 20,
    KIND_SCATTER = 21,
    KIND_BLUR = 22,
    KIND_SMUDGE = 23,
    KIND_INK_PEN = 34,
    KIND_INK_ERASER = 35,
    KIND_BINARY_SELECTION_PEN = 25,
    KIND_BINARY_SELECTION_ERASER = 26,
    KIND_BINARY_PEN = 27,
    KIND_BINARY_ERASER = 28,
    KIND_INK_BINARY_PEN = 39,
    KIND_INK_BINARY_ERASER = 40,
};

// Form categories.
enum : u32 { FORM_ROUND = 0, FORM_BLOT = 1, FORM_BRISTLE = 2, FORM_SHAPE = 3, FORM_SCATTER = 4 };
