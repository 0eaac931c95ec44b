// Brush-shape stamps: every dab becomes one stamp instance, a stamp image
// chosen in order or at random, placed with a scatter offset, turned,
// mirrored, squashed and scaled, and rendered by affine resampling of the
// best-fitting halved level of the image. The Scatter tool places the same
// instances (and round procedural stamps without images).
#pragma once

#include "brush/stroke.h"
#include "raster/imgbuf.h"

struct ScatterImage;

// The map of one level: level pixel = centre + inv1 dx + inv2 dy for a
// canvas offset (dx, dy) from the instance position.
struct StampLevelMap {
    Vec2 inv1, inv2;
    Vec2 centre;
    Vec2 half; // half extents plus one pixel (no image: half the stamp size)
    const ImageBuffer* image;
    ResampleParams resample;
};

// Sampling kinds.
enum : u32 { STAMP_BILINEAR = 0, STAMP_TWO_LEVELS = 1, STAMP_AREA = 2 };

struct StampInstance {
    StampInstance* next;
    StampInstance* prev;
    StampLevelMap primary, secondary;
    Rect bounds; // right and bottom exclusive
    double x, y;
    double blend_weight; // share of the secondary level
    DabNode* dab;
    double inner, inv_width; // procedural stamps
    u32 opacity, mixing;     // 0x8000 = 1.0
    u32 texture;             // x 256
    u32 kind;
    u8 colour_jitter, each_shape; // the group's flags
    // What the choice gave: read by the Scatter paints and by tests.
    u8 stamp_index;
    u8 primary_level, secondary_level;
    double size, angle, aspect; // h before the level scale, angle A, aspect a
    const ScatterImage* image;
    // Scatter colour.
    u64 colour;
    float hue, saturation, value; // jitter
    u16 amount;                   // coverage scale, 0x8000 = 1.0
};
static_assert(sizeof(StampInstance) <= 1024, "an instance is one node block");

// Stamp bins: a one-channel tile block holding a count and at most 20
// instance pointers.
#define STAMP_BIN_MAX 20
struct StampBin {
    u32 count;
    u32 pad;
    StampInstance* items[STAMP_BIN_MAX];
};

// dab_emit hooks: with the sample's spare value as the angle, and with 0.
void stamp_dab_emit_angled(BrushStroke* stroke, StrokeCopy* copy, DabShapeState* state, DabList* pending,
                           const StrokeSample* sample);
void stamp_dab_emit(BrushStroke* stroke, StrokeCopy* copy, DabShapeState* state, DabList* pending,
                    const StrokeSample* sample);
double stamp_dab_make(BrushStroke* stroke, StrokeCopy* copy, DabShapeState* state, DabList* pending,
                      const StrokeSample* sample, double angle);
// The stamp index 0 .. 14: in order, or at random by the groups' frequencies.
u32 stamp_pick(BrushStroke* stroke, StrokeCopy* copy, DabShapeState* state);

void stamp_batch_bounds(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work);
// Makes and bins one instance and widens the copy's batch rectangle.
StampInstance* stamp_instance_make(BrushStroke* stroke, StrokeCopy* copy, const StampGroup* group,
                                   const ScatterImage* image, DabNode* dab);
// Bounding box of the rectangle's corners mapped by p' = x c1 + y c2.
void quad_bounds(double x0, double y0, double x1, double y1, Vec2 c1, Vec2 c2, double out[4]);

u32 stamp_tile_touch(u32 worker, const Rect* tile, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work,
                     u64* bin_slot);
u32 stamp_tile_paint(u32 worker, const Rect* tile, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work,
                     u32 flags, u8* out_flags, u64* cover_slot, u64* deferred_slot, u64* bin_slot);
void stamp_bin_free(u32 worker, u64* bin_slot);

// Renders the instance over the work rectangle into the coverage buffer;
// false when it does not reach it.
// The rectangle, relative to the instance and mapped into its level space,
// meets the stamp's extent.
bool stamp_reaches(const StampInstance* instance, const Rect& rect);
// One level of the stamp sampled for the work rectangle into a 32 x 32 tile
// buffer, rows from the 8-aligned left column; area filtering when reducing.
// T is u16 for grey stamps and u64 for colour images.
template <typename T>
void stamp_level_sample(T* buffer, const BrushWorkRecord* work, const StampInstance* instance, const StampLevelMap& map,
                        bool area);
bool stamp_render_tile(BrushWorkRecord* work, const StampInstance* instance);
bool stamp_render_ellipse(BrushWorkRecord* work, const StampInstance* instance);

// Scatter: the stroke colour varied by the group's mix and jitters (four draws
// of the copy's colour stream).
u64 stamp_colour_vary(BrushStroke* stroke, StrokeCopy* copy, const StampGroup* group);
// Frees the copy's instances (after each batch).
void stamp_list_free(BrushStroke* stroke, StrokeCopy* copy);
// End or cancel of a stroke: every copy's instances (a batch that aborted
// keeps its instances).
void stamp_stroke_release(BrushStroke* stroke);

void hooks_install_shape(BrushStroke* stroke);
