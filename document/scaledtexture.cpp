// Scaled textures: sizes per scale and level, the reductions rendered once,
// and wrapped sampling.
//
// Level 0 at p percent of a w x h image: m = max(w, h) p / 100 and
// g = 2^max(0, ceil(log2 m) - 9); each side is w p / 100 rounded up to a
// multiple of g, so a texture larger than 512 pixels halves evenly through the
// levels. Every level samples its image at canvas (x, y) from the image
// position ((x - origin x) step x, (y - origin y) step y), wrapped around the
// image's size.
#include "document/scaledtexture.h"

#include <cmath>

#include "document/tilegrid.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "raster/pattern.h"

namespace {

constexpr double k_range8 = 255;
constexpr double k_range15 = 32767;

ScaledTexture* texture_new(ImageBuffer* source, i32 percent, i32 level)
{
    ScaledTexture* t = (ScaledTexture*)mem_alloc_zero(sizeof(ScaledTexture));
    if (!t) return nullptr;
    t->source = imgbuf_retain(source);
    t->percent = percent;
    t->level = level;
    return t;
}

void setup(const ImageBuffer* img, double step_x, double step_y, double in_range, double out_range,
           ResampleParams* out)
{
    imgbuf_resample_setup(img, IMGBUF_SAMPLE_WRAP, Vec2{step_x, 0}, Vec2{0, step_y}, in_range, out_range, out);
}

// Samples the source itself with scaling: direct copies at its own size,
// bilinear otherwise.
void sample_source(ScaledTexture* t, double step_x, double step_y, bool out16)
{
    t->image = imgbuf_retain(t->source);
    const bool same = t->width == t->source->width && t->height == t->source->height;
    setup(t->image, step_x, step_y, k_range8, out16 ? k_range15 : k_range8, &t->sample);
    ResampleKernel op8 = same ? pattern_copy8 : pattern_bilinear_grey8;
    ResampleKernel op15 = same ? pattern_copy_grey8_to15 : pattern_bilinear_grey8_to15;
    t->sample_op = out16 ? op15 : op8;
    t->sample_op_alt = op15;
}

// A reduced image of the texture's size, sampled 1:1.
bool sample_reduced(ScaledTexture* t, i32 pixel_bytes, bool out16)
{
    t->image = imgbuf_create(t->width, t->height, pixel_bytes);
    if (!t->image) return false;
    setup(t->image, 1, 1, pixel_bytes == 1 ? k_range8 : k_range15, out16 ? k_range15 : k_range8, &t->sample);
    if (pixel_bytes == 2) t->sample_op = t->sample_op_alt = pattern_copy16;
    else {
        t->sample_op = out16 ? pattern_copy_grey8_to15 : pattern_copy8;
        t->sample_op_alt = pattern_copy_grey8_to15;
    }
    return true;
}

// Size of one side at a percent, rounded up to a multiple of g (at least 1).
i32 side_at(i32 side, i32 percent, i32 g)
{
    i64 s = ((i64)side * percent / 100 + g - 1) / g * g;
    return s < 1 ? 1 : (s > IMGBUF_MAX_SIDE ? IMGBUF_MAX_SIDE : (i32)s);
}

// Levels halve exactly while even; an odd side is kept.
inline i32 next_side(i32 s) { return (s & 1) ? s : s / 2; }

struct RenderJob {
    TileGrid** set;
    volatile i32 barrier;
};

void render_job(i32 count, i32 index, void* data, void*)
{
    RenderJob* job = (RenderJob*)data;
    for (u32 l = 0; l < TILEGRID_LEVELS; l++) {
        ScaledTexture* t = job->set[l] ? job->set[l]->texture : nullptr;
        const bool render = t && t->row_renderer;
        if (render)
            for (i32 r = job_stripe_first(count, index, 0); r < t->height; r += count)
                scaled_texture_render_rows(t, r, r + 1);
        job_barrier(count, &job->barrier);
        if (render && index == 0) imgbuf_fill_margins(t->image, IMGBUF_MARGIN_WRAP);
        job_barrier(count, &job->barrier);
    }
}

} // namespace

ScaledTexture* scaled_texture_create(ImageBuffer* image, i32 percent, double origin_x, double origin_y, bool out16)
{
    if (!image || image->pixel_bytes != 1 || percent <= 0) return nullptr;
    const i32 w = image->width, h = image->height;
    const i64 m = (i64)(w > h ? w : h) * percent / 100;
    i32 k = 0;
    while (k < 30 && ((i64)1 << k) < m) k++; // ceil(log2 m)
    k = k > 9 ? k - 9 : 0;
    const i32 g = 1 << k;
    ScaledTexture* t = texture_new(image, percent, 0);
    if (!t) return nullptr;
    t->width = side_at(w, percent, g);
    t->height = side_at(h, percent, g);
    t->origin_x = origin_x;
    t->origin_y = origin_y;
    const double sx = (double)t->width / w, sy = (double)t->height / h;
    // The source's margins must wrap for the pattern kernels' wide reads.
    imgbuf_fill_margins(image, IMGBUF_MARGIN_WRAP);
    if (sx < 1 || sy < 1) {
        if (!sample_reduced(t, 1, out16)) {
            scaled_texture_free(&t);
            return nullptr;
        }
        setup(t->source, 1 / sx, 1 / sy, k_range8, k_range8, &t->render);
        t->row_renderer = pattern_area_grey8;
    } else {
        sample_source(t, 1 / sx, 1 / sy, out16);
    }
    return t;
}

ScaledTexture* scaled_texture_create_level(i32 level, i32 width, i32 height, const ScaledTexture* l0,
                                           const ScaledTexture* prev)
{
    ScaledTexture* t = texture_new(l0->source, l0->percent, level);
    if (!t) return nullptr;
    t->width = width;
    t->height = height;
    const ImageBuffer* src = l0->source;
    const double scale = (double)(1 << level);
    // Source pixels per level pixel, so features keep their place on the
    // canvas whatever sides were kept odd.
    const double step_x = src->width * scale / l0->width, step_y = src->height * scale / l0->height;
    bool ok = true;
    if (l0->width / scale >= src->width && l0->height / scale >= src->height) {
        // Still an enlargement: sample the source itself.
        sample_source(t, step_x, step_y, true);
        t->origin_x = prev->origin_x / 2;
        t->origin_y = prev->origin_y / 2;
    } else if (!prev->row_renderer && prev->image == prev->source) {
        ok = sample_reduced(t, 1, true);
        if (ok) {
            setup(src, step_x, step_y, k_range8, k_range8, &t->render);
            t->row_renderer = pattern_area_grey8;
            t->render_x = prev->origin_x / 2;
            t->render_y = prev->origin_y / 2;
        }
    } else {
        ok = sample_reduced(t, 2, true);
        if (ok) {
            const bool from8 = prev->image->pixel_bytes == 1;
            setup(prev->image, 2, 2, from8 ? k_range8 : k_range15, k_range15, &t->render);
            t->row_renderer = from8 ? pattern_half_grey8_to15 : pattern_half16;
            if (prev->level == 0) {
                t->render_x = prev->origin_x / 2;
                t->render_y = prev->origin_y / 2;
            }
        }
    }
    if (!ok) scaled_texture_free(&t);
    return t;
}

void scaled_texture_free(ScaledTexture** var)
{
    if (!var || !*var) return;
    ScaledTexture* t = *var;
    *var = nullptr;
    imgbuf_release(&t->image);
    imgbuf_release(&t->source);
    mem_free(t);
}

void scaled_texture_render_rows(ScaledTexture* t, i32 first, i32 end)
{
    if (!t->row_renderer) return;
    const double step_x = t->render.u.x, step_y = t->render.v.y;
    for (i32 r = first; r < end && r < t->height; r++)
        t->row_renderer(imgbuf_row(t->image, r), t->width, t->width, 1, &t->render,
                        Vec2{(0 - t->render_x) * step_x, (r - t->render_y) * step_y});
}

int tilegrid_set_build_texture_levels(TileGrid** set)
{
    const ScaledTexture* l0 = set[0] ? set[0]->texture : nullptr;
    if (!l0) return -1;
    const ScaledTexture* prev = l0;
    i32 w = l0->width, h = l0->height;
    for (i32 l = 1; l < TILEGRID_LEVELS; l++) {
        if (!set[l]) break;
        scaled_texture_free(&set[l]->texture);
        w = next_side(w);
        h = next_side(h);
        set[l]->texture = scaled_texture_create_level(l, w, h, l0, prev);
        if (!set[l]->texture) {
            // Later levels keep none.
            for (i32 k = l + 1; k < TILEGRID_LEVELS; k++)
                if (set[k]) scaled_texture_free(&set[k]->texture);
            break;
        }
        prev = set[l]->texture;
    }
    return 0;
}

void texture_levels_render(TileGrid** set)
{
    RenderJob job = {set, 0};
    job_run(render_job, &job, nullptr);
    job_wait();
}

void tilegrid_set_release_textures(TileGrid** set)
{
    for (u32 l = 0; l < TILEGRID_LEVELS; l++)
        if (set[l]) scaled_texture_free(&set[l]->texture);
}

int scaled_texture_get(ScaledTexture** out, ImageBuffer* image, i32 percent)
{
    ScaledTexture* t = scaled_texture_create(image, percent, 0, 0, false);
    if (!t) return 14;
    if (t->row_renderer) {
        TileGrid holder{};
        holder.texture = t;
        TileGrid* set[TILEGRID_LEVELS] = {&holder};
        texture_levels_render(set);
    }
    t->refs = 1;
    *out = t;
    return 0;
}

void scaled_texture_put(ScaledTexture** var)
{
    if (!var || !*var) return;
    ScaledTexture* t = *var;
    *var = nullptr;
    if (__atomic_sub_fetch(&t->refs, 1, __ATOMIC_ACQ_REL) <= 0) scaled_texture_free(&t);
}

void scaled_texture_sample(const ScaledTexture* t, i32 x, i32 y, i32 width, i32 rows, void* dst, i32 stride)
{
    t->sample_op(dst, stride, width, rows, &t->sample,
                 Vec2{(x - t->origin_x) * t->sample.u.x, (y - t->origin_y) * t->sample.v.y});
}

void scaled_texture_sample_alt(const ScaledTexture* t, i32 x, i32 y, i32 width, i32 rows, void* dst, i32 stride)
{
    t->sample_op_alt(dst, stride, width, rows, &t->sample,
                     Vec2{(x - t->origin_x) * t->sample.u.x, (y - t->origin_y) * t->sample.v.y});
}

ScaledTexture* scaled_texture_share8(const ScaledTexture* s)
{
    if (!s || !s->image || s->image->pixel_bytes != 1) return nullptr;
    // The byte kernel of each widening one: the same positions and weights.
    auto bytes = [](ResampleKernel k) -> ResampleKernel {
        if (k == pattern_copy_grey8_to15 || k == pattern_copy8) return pattern_copy8;
        if (k == pattern_bilinear_grey8_to15 || k == pattern_bilinear_grey8) return pattern_bilinear_grey8;
        return nullptr;
    };
    const ResampleKernel op = bytes(s->sample_op);
    if (!op) return nullptr;
    ScaledTexture* t = (ScaledTexture*)mem_alloc(sizeof(ScaledTexture));
    if (!t) return nullptr;
    *t = *s;
    t->image = imgbuf_retain(s->image);
    t->source = imgbuf_retain(s->source);
    t->refs = 1;
    t->row_renderer = nullptr; // the shared image is rendered already
    t->sample_op = t->sample_op_alt = op;
    return t;
}

int tilegrid_copy_texture_shifted(TileGrid* target, const TileGrid* source, double dx, double dy)
{
    const ScaledTexture* s = source ? source->texture : nullptr;
    if (!s) return -1;
    ScaledTexture* t = (ScaledTexture*)mem_alloc(sizeof(ScaledTexture));
    if (!t) return -1;
    *t = *s;
    t->image = imgbuf_retain(s->image);
    t->source = imgbuf_retain(s->source);
    t->refs = 0;
    t->row_renderer = nullptr; // the shared images are rendered already
    t->origin_x += dx;
    t->origin_y += dy;
    scaled_texture_free(&target->texture);
    target->texture = t;
    return 0;
}
