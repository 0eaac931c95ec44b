// The export composite and the save dialog's previews.
#include "fileio/exportcomp.h"

#include "document/canvaslevels.h"
#include "document/canvasupdate.h"
#include "document/integrate.h"
#include "foundation/mem.h"
#include "pixel/misc.h"
#include "pixel/pixel_format.h"

#include <cmath>
#include <cstring>

namespace {

// Flattens a canvas into 8-bit images for the writers and the save dialog's previews. Each entry
// point first decides whether alpha survives, then either retains the canvas's finished display
// levels or creates images and has canvas_integrate fill them. Row-wise export keeps one reusable
// band in the FileJob: export_composite_prepare_rows must succeed before export_composite_band
// composes into it. The images stay in the job until a release function or the next prepare call
// gives them back. Start pixels and checker colours are built as four 16-bit channels where 0x4000
// is full scale, then converted for grey canvases.
u64 colour(u64 b, u64 g, u64 r, u64 a) { return b | g << 16 | r << 32 | a << 48; }

// The canvas format's form of a colour pixel (two channels for grey).
u64 in_canvas_format(const Canvas* canvas, u64 pixel)
{
    // A grey pixel fills just the low 32 bits of the result; the upper half stays zero.
    if (canvas->format.color_mode != 1) return pixel;
    u32 grey = 0;
    pf_dual16x2.from_color16x4(&grey, &pixel, 1);
    return grey;
}

// Tests the low three bits only, so 0x30 and 0x40 count as transparent although they share a
// background colour with the opaque codes 0x11 and 0x21.
bool transparent(const Canvas* c) { return (c->format.background_mode & 7) == 0; }

// Writers of level 0 and of levels 1 to 10, and the tile start pixel.
struct CompositeRule {
    DisplayWriter level0;
    DisplayWriter levels;
    u64 start;
};

CompositeRule export_rule(u32 file_type, const u8* options, const Canvas* canvas)
{
    // A flattened export starts from an opaque pixel; the rules that keep alpha start from 0, so
    // uncovered areas stay empty.
    if (!export_keeps_alpha(file_type, options, canvas))
        return {pxconv_color16x4_to_bgra8, pxconv_color16x4_to_bgra8, export_background_pixel(canvas)};
    if (file_type == FILE_TYPE_PSD || file_type == FILE_TYPE_PSB)
        return {pxconv_color16x4_to_bgra8_white, pxconv_color16x4_to_bgra8_white, 0};
    // Level 0 and the smaller levels get different writers here, unlike in the other two rules.
    return {pxconv_color16x4_to_bgra8_straight, pxconv_color16x4_to_bgra8_white, 0};
}

void release_levels(Image32** levels)
{
    for (u32 i = 0; i < FILE_JOB_LEVELS; i++)
        if (levels[i] && canvas_hooks.image_release) canvas_hooks.image_release(&levels[i]);
    // Clears the slots even when no release hook is installed, so a later prepare never meets
    // stale pointers.
    memset(levels, 0, sizeof(Image32*) * FILE_JOB_LEVELS);
}

// New images of the sizes and fill of the canvas's levels (0 .. count - 1); 14 when
// one cannot be made (those made stay for the caller to release).
ErrorCode create_levels(Image32** levels, const Canvas* canvas, u32 count)
{
    if (!canvas_hooks.image_create) return 14;
    for (u32 L = 0; L < count; L++) {
        const MipLevel* m = canvas->levels[L];
        levels[L] = canvas_hooks.image_create(m->full_width, m->full_height, display_fill);
        if (!levels[L]) return 14;
    }
    return 0;
}

i64 level_tiles(const Canvas* canvas, u32 level)
{
    const MipLevel* m = canvas->levels[level];
    // Counts whole tiles of 32 x 32 pixels, edge tiles included; the cast makes the product 64
    // bits wide.
    return (i64)m->tiles_x * m->tiles_y * 1024;
}

// Shares the canvas's display levels after finishing their composition.
void take_display_levels(Image32** levels, Canvas* canvas, ProgressRecord* progress)
{
    // The total grows before the work starts, so that progress is measured against the full
    // amount.
    if (progress) progress->total += level_tiles(canvas, 0) + level_tiles(canvas, 5);
    canvas_compose_all(canvas, progress);
    // Takes a reference to each level, which release_levels gives back later. The callers have
    // checked that image_retain is set.
    for (u32 i = 0; i < FILE_JOB_LEVELS; i++) levels[i] = canvas_hooks.image_retain(canvas->display_images[i]);
}

void integrate(Canvas* canvas, Image32** levels, bool all, const CompositeRule& rule, const u16* table,
               const void* backdrop, ProgressRecord* progress)
{
    if (progress) progress->total += level_tiles(canvas, 0) + (all ? level_tiles(canvas, 5) : 0);
    IntegrationJob ij = {};
    ij.canvas = canvas;
    ij.color_table = table;
    ij.progress = progress;
    ij.tile_writer = rule.level0;
    ij.level_writer = rule.levels;
    ij.background_pixel = rule.start;
    ij.background_tile = backdrop;
    ij.background_kind = backdrop ? INTEGRATE_BG_GIVEN : 0;
    ij.build_levels = all ? 1 : 0;
    // Slots the caller did not create are null; with all false only target 0 is set.
    for (u32 i = 0; i < FILE_JOB_LEVELS; i++) ij.targets[i] = levels[i];
    canvas_integrate(&ij);
}

} // namespace

bool export_keeps_alpha(u32 file_type, const u8* options, const Canvas* canvas)
{
    const bool grey = canvas->format.color_mode == 1;
    // The options hold two bytes per file type: the colour choice at 2 x type and the grey choice
    // right after it.
    auto colour_option = [&](u32 t) { return options[2 * t]; };
    auto grey_option = [&](u32 t) { return options[2 * t + 1]; };
    switch (file_type) {
    case FILE_TYPE_NEV2:
    case FILE_TYPE_PSD:
    case FILE_TYPE_PSB: return transparent(canvas);
    // For BMP, PNG and TGA the option alone decides: an opaque canvas saved with such an option
    // still takes the alpha path and does not share the display levels.
    case FILE_TYPE_BMP: return !grey && colour_option(FILE_TYPE_BMP) == 3;
    case FILE_TYPE_PNG: return grey ? grey_option(FILE_TYPE_PNG) == 5 : colour_option(FILE_TYPE_PNG) == 3;
    case FILE_TYPE_TGA: return !grey && colour_option(FILE_TYPE_TGA) == 3;
    default: return false;
    }
}

u64 export_background_pixel(const Canvas* canvas)
{
    u64 px;
    switch (canvas->format.background_mode) {
    case 0x11:
    case 0x30: px = colour(0, 0, 0, 0x4000); break;
    case 0x21:
    case 0x40: {
        // floor(c x 16384 / 255) per byte of the user colour (blue, green, red).
        const u32 bgr = canvas->background_color;
        // For example, 128 becomes 8224 and 255 becomes exactly 16384.
        auto widen = [](u32 c) { return (u64)((c & 0xFF) * 16384u / 255u); };
        px = colour(widen(bgr), widen(bgr >> 8), widen(bgr >> 16), 0x4000);
        break;
    }
    default: px = colour(0x4000, 0x4000, 0x4000, 0x4000); break;
    }
    return in_canvas_format(canvas, px);
}

bool export_display_reusable(const Canvas* canvas)
{
    if (canvas->color_lut || transparent(canvas)) return false;
    // A selection layer rules out sharing only when it is visible and drawn as more than an
    // outline.
    return !canvas->selection_layer || canvas->selection_outline_only || !canvas->selection_visible;
}

void export_composite_release(FileJob* job)
{
    release_levels(job->levels);
    job->intg_image = nullptr;
    job->intg_band_top = 0;
    job->intg_band_rows = 0;
    job->intg_band_counted = 0;
    // intg_band_uniform points into this same block, so it is set to null and not freed.
    mem_free_clear(&job->intg_band_value);
    job->intg_band_uniform = nullptr;
}

// What the readers of the composite take from the job: its image and size,
// blocks, and whether alpha is kept.
static void composite_fields_set(FileJob* job, const Canvas* c, bool keep)
{
    job->intg_image = job->levels[0];
    job->intg_width = (u32)c->width;
    job->intg_height = (u32)c->height;
    // Rounds up to blocks of 256: a width of 256 gives 1 column, 257 gives 2. The sizes are the
    // canvas's even when the image is only one band high.
    job->intg_block_columns = (u32)(c->width + 255) >> 8;
    job->intg_block_rows = (u32)(c->height + 255) >> 8;
    job->intg_alpha = keep ? 1 : 0;
    job->intg_channels = keep ? 4 : 3;
}

ErrorCode export_composite_prepare(FileJob* job, bool all_levels)
{
    // Must come first: it empties the level slots, so that a level 0 composite leaves the other
    // targets null.
    export_composite_release(job);
    Canvas* c = job->canvas;
    const bool keep = export_keeps_alpha(job->file_type, job->file_options, c);
    // The shared path fills all eleven levels even when only level 0 was asked for.
    if (!keep && export_display_reusable(c) && canvas_hooks.image_retain) {
        take_display_levels(job->levels, c, &job->progress);
    } else {
        // On failure the images already made stay in the job until the next release, and
        // intg_image remains null.
        if (ErrorCode e = create_levels(job->levels, c, all_levels ? FILE_JOB_LEVELS : 1)) return e;
        integrate(c, job->levels, all_levels, export_rule(job->file_type, job->file_options, c), nullptr, nullptr,
                  &job->progress);
    }
    composite_fields_set(job, c, keep);
    return 0;
}

namespace {

// Rows of a band: one tile row, in the first rows of the image's blocks (a
// few megabytes at the largest widths, which stay in the caches between
// being composed and read).
constexpr i32 kBandRows = 32;

// Fewer than half of the display level's tiles wait for composing: sharing
// the display levels composes only those.
bool display_mostly_composed(const Canvas* c)
{
    const MipLevel* m = c->levels[0];
    i64 dirty = 0;
    for (i32 row = 0; row < m->tiles_y; row++) {
        const u8* flags = m->tile_flags[row];
        for (i32 col = 0; col < m->tiles_x; col++) dirty += (flags[col] & LEVEL_TILE_DIRTY) ? 1 : 0;
    }
    // With 100 tiles, 49 dirty ones still allow sharing and 50 do not.
    return dirty * 2 < (i64)m->tiles_x * m->tiles_y;
}

} // namespace

ErrorCode export_composite_prepare_rows(FileJob* job)
{
    Canvas* c = job->canvas;
    const bool keep = export_keeps_alpha(job->file_type, job->file_options, c);
    // export_composite_prepare repeats the first three tests and so takes its sharing branch; its
    // release leaves intg_band_rows at 0, which marks the composite as not banded.
    if (!keep && export_display_reusable(c) && canvas_hooks.image_retain && display_mostly_composed(c))
        return export_composite_prepare(job, false);
    export_composite_release(job);
    if (!canvas_hooks.image_create) return 14;
    job->levels[0] = canvas_hooks.image_create(c->levels[0]->full_width, kBandRows, display_fill);
    if (!job->levels[0]) return 14;
    // Tiles of one pixel throughout (most of a large canvas's background)
    // are kept as that pixel: neither written into the band nor read back.
    const size_t tiles = (size_t)c->levels[0]->tiles_x * (kBandRows / 32);
    // One block holds a 4-byte value per tile followed by a 1-byte flag per tile. The values come
    // first to stay aligned: with 100 tiles the flags begin at byte 400 of 500.
    job->intg_band_value = (u32*)mem_alloc_zero(tiles * 5);
    if (!job->intg_band_value) return export_composite_release(job), 14;
    job->intg_band_uniform = (u8*)(job->intg_band_value + tiles);
    // Announces the whole level once, while the bands report their share as they are composed.
    job->progress.total += level_tiles(c, 0);
    composite_fields_set(job, c, keep);
    // No band is loaded yet; real band tops are multiples of 32, so -1 matches none.
    job->intg_band_top = -1;
    job->intg_band_rows = kBandRows;
    job->intg_band_counted = 0;
    return 0;
}

ErrorCode export_composite_band(FileJob* job, i32 y)
{
    Canvas* c = job->canvas;
    const i32 rows = job->intg_band_rows;
    // Also refuses a job whose composite is not banded, where intg_band_rows is 0.
    if (!c || rows <= 0 || !job->levels[0]) return 14;
    // Row 70 gives top 64, hence tile row 2 up to but not including 3.
    const i32 top = y - y % rows;
    const CompositeRule rule = export_rule(job->file_type, job->file_options, c);
    IntegrationJob ij = {};
    ij.canvas = c;
    // A band read again (a second pass over the rows) is not counted twice.
    ij.progress = top + rows > job->intg_band_counted ? &job->progress : nullptr;
    ij.tile_writer = rule.level0;
    ij.level_writer = rule.levels;
    ij.background_pixel = rule.start;
    ij.targets[0] = job->levels[0];
    ij.row_first = top / 32;
    ij.row_end = (top + rows) / 32;
    ij.target_top = top;
    ij.tile_uniform = job->intg_band_uniform;
    ij.tile_value = job->intg_band_value;
    canvas_integrate(&ij);
    job->intg_band_top = top;
    // A high-water mark: after bands 0 and 32 it is 64, and a second pass reports nothing until it
    // goes beyond that. The first pass has to run from the top, as bands skipped over would never
    // be counted.
    if (top + rows > job->intg_band_counted) job->intg_band_counted = top + rows;
    return 0;
}

ErrorCode preview_composite_prepare(FileJob* job)
{
    release_levels(job->preview_levels);
    Canvas* c = job->canvas;
    // JPEG gets neither the colour table nor the checker; a transparent canvas is previewed on its
    // background pixel, as the export would flatten it.
    const u16* table = job->file_type == FILE_TYPE_JPEG ? nullptr : job->display_transform;
    if (job->file_type != FILE_TYPE_JPEG && transparent(c)) {
        if (ErrorCode e = create_levels(job->preview_levels, c, FILE_JOB_LEVELS)) return e;
        alignas(16) u8 checker[LEVEL_BACKGROUND_BYTES];
        preview_checker_fill(checker, c);
        const CompositeRule flat = {pxconv_color16x4_to_bgra8, pxconv_color16x4_to_bgra8, 0};
        // The checker lives on this function's stack, so canvas_integrate must not keep the
        // pointer after it returns.
        integrate(c, job->preview_levels, true, flat, table, checker, &job->progress);
        return 0;
    }
    // A conversion the display levels do not carry rules out sharing them.
    if (!table && export_display_reusable(c) && canvas_hooks.image_retain) {
        take_display_levels(job->preview_levels, c, &job->progress);
        return 0;
    }
    if (ErrorCode e = create_levels(job->preview_levels, c, FILE_JOB_LEVELS)) return e;
    const CompositeRule flat = {pxconv_color16x4_to_bgra8, pxconv_color16x4_to_bgra8, export_background_pixel(c)};
    integrate(c, job->preview_levels, true, flat, table, nullptr, &job->progress);
    return 0;
}

ErrorCode preview_composite_build(PreviewCompositeRecord* record)
{
    Canvas* c = record->canvas;
    // The caller owns these images and must supply all eleven, because the smaller levels are
    // built too.
    for (u32 L = 0; L < FILE_JOB_LEVELS; L++)
        if (!record->levels[L]) return 14;
    integrate(c, record->levels, true, export_rule(record->file_type, record->file_options, c),
              record->color_table, nullptr, record->progress);
    return 0;
}

void preview_checker_fill(void* tile, const Canvas* canvas)
{
    const u8 code = canvas->format.background_mode;
    // Without a stored pattern these codes fall through to the white and light grey default below.
    if ((code == 0x00 || code == 0x10) && canvas->levels[0] && canvas->levels[0]->background) {
        memcpy(tile, canvas->levels[0]->background, LEVEL_BACKGROUND_BYTES);
        return;
    }
    u64 first, second;
    switch (code) {
    case 0x11:
    case 0x30:
        first = colour(0x0800, 0x0800, 0x0800, 0x4000);
        second = colour(0, 0, 0, 0x4000);
        break;
    case 0x21:
    case 0x40: {
        // Two colours 1024 either side of the user colour, pulled inside
        // [1024, 15360] so that both stay visible.
        const u32 bgr = canvas->background_color;
        double ch[3];
        for (int i = 0; i < 3; i++) {
            const u32 v = (bgr >> (8 * i)) & 0xFF;
            // Maps a byte to 0..16384 in integers: 255 gives 16320 + 63 + 1 = 16384, and 128 gives
            // 8224. Index 0 is blue.
            ch[i] = (double)(v * 64 + (v >> 2) + ((v + 1) >> 8));
        }
        double top = std::fmax(ch[0], std::fmax(ch[1], ch[2]));
        if (top > 15360) {
            // Scales all channels by one factor to keep their proportions. White drops to 15360,
            // which gives squares of 16384 and 14336.
            for (double& v : ch) v = std::nearbyint(v * 15360 / top);
            top = std::fmax(ch[0], std::fmax(ch[1], ch[2]));
        }
        if (top < 1024)
            for (double& v : ch) v = std::nearbyint(16384 - (16384 - v) * 15360 / (16384 - top));
        u64 a[3], b[3];
        for (int i = 0; i < 3; i++) {
            a[i] = (u64)std::fmin(ch[i] + 1024, 0x4000);
            // Only the brightest channel is sure to reach 1024, so weaker ones are clamped: a
            // negative double has no defined conversion to u64. Pure red keeps blue and green at
            // 1024 and 0.
            b[i] = (u64)std::fmax(ch[i] - 1024, 0);
        }
        first = colour(a[0], a[1], a[2], 0x4000);
        second = colour(b[0], b[1], b[2], 0x4000);
        break;
    }
    default:
        first = colour(0x4000, 0x4000, 0x4000, 0x4000);
        second = colour(0x3800, 0x3800, 0x3800, 0x4000);
        break;
    }
    const bool grey = canvas->format.color_mode == 1;
    first = in_canvas_format(canvas, first);
    second = in_canvas_format(canvas, second);
    // Squares of 16 pixels, as the canvas's own checker at level 0.
    for (i32 y = 0; y < 32; y++)
        for (i32 x = 0; x < 32; x++) {
            // Pixel (0, 0) gets first, (16, 0) second and (16, 16) first again; the pattern
            // repeats every 32 pixels, so adjoining tiles match.
            const u64 v = (((x >> 4) ^ (y >> 4)) & 1) ? second : first;
            // Grey tiles are packed at 4 bytes a pixel, colour tiles at 8, so the element type
            // also sets the row stride.
            if (grey)
                static_cast<u32*>(tile)[y * 32 + x] = (u32)v;
            else
                static_cast<u64*>(tile)[y * 32 + x] = v;
        }
}
