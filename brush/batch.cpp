/*
 * Cuts a stroke's waiting dabs into batches, and keeps the bookkeeping around the painting of each
 * batch. dab_batch_prepare asks dab_batch_size how many dabs to take, moves them from the copy's
 * pending list to its spine, gives them their amounts and links the lists that the tile tests
 * walk. dab_batch_bounds then turns the batch into the rectangle to work on, and the tile tests
 * tell which tiles its dabs reach. Where several copies share the stroke's planes, deferred
 * coverage is saved to and restored from the copy. At the end the copies' results are gathered in
 * the stroke, and batch_trim lets old dabs go.
 */
#include "brush/batch.h"

#include "brush/batchparams.h"
#include "brush/dabcover.h"
#include "brush/engine.h"
#include "brush/tilepass.h"
#include "document/canvaslevels.h"
#include "document/layer.h"
#include "foundation/err.h"
#include "foundation/job.h"
#include "pixel/tilepool.h"

#include <algorithm>
#include <cmath>

// ---------------------------------------------------------------------------
// Amount tables

const float* mix_amount_shares(const MixAmountTable* t, i32 n, i32 bucket)
{
    // Rows of size n hold MIX_BUCKETS x 2n floats; rows 1 .. n - 1 come first.
    const i32 before = MIX_BUCKETS * (n - 1) * n;
    // The row starts with n shares for now, followed by n deferred shares. For n = 3 and bucket 2
    // the offset is MIX_BUCKETS * 6 + 12. n counts from 1 and bucket must stay below MIX_BUCKETS.
    return t->data + before + bucket * 2 * n;
}

namespace {

// Fixed point with 32768 as one: 0.5 becomes 16384. The clamp keeps the result within 0 to 32768,
// so it fits a u16.
inline u16 amount_of(double a)
{
    double v = std::rint(std::clamp(a, 0.0, 1.0) * 32768.0);
    return (u16)v;
}

bool kind_mixes(u32 kind) { return kind == KIND_BRUSH || kind == KIND_WATER || kind == KIND_BLUR; }
bool kind_edges(u32 kind) { return kind == KIND_MARKER || kind == KIND_EFFECT_PEN; }

// The dabs of the batch starting at p, given their amounts.
void batch_amounts(BrushStroke* stroke, StrokeCopy* copy, DabNode* p, i32 n)
{
    // Amounts follow mixing_kind, whereas the batch size and the parameter step go by
    // effective_kind.
    const u32 kind = stroke->mixing_kind;
    const bool fading = stroke->fade && !stroke->final_pass;
    // The weight w below falls by this step from dab to dab. In the final pass the step is 0, so w
    // stays 1 and nothing is deferred to a batch that will not come.
    const double c = fading ? 1.0 / n : 0.0;
    if (kind_mixes(kind)) {
        const double smooth = stroke->flat ? mix_smoothstep(copy) : 1.0;
        const MixAmountTable* t = stroke->mix_table;
        // Without a table row for this batch size, the dabs get their whole amount at once.
        const bool table = fading && t && n <= t->max_n;
        double largest = 0.0;
        i32 i = 0;
        for (DabNode* d = p; d && i < n; d = d->pending_next, i++) {
            double a = std::clamp((double)d->opacity, 0.0, 1.0);
            largest = std::max(largest, (double)d->mixing_amount);
            if (!table) {
                d->amount_now = d->amount_total = amount_of(a);
                d->amount_deferred = 0;
                continue;
            }
            a *= smooth;
            const i32 pct = (i32)std::floor(a * 100.0);
            // Buckets are 20 percent apart and the shares are interpolated between two of them. An
            // opacity of 0.5 after smoothing gives pct 50, bucket 2 and f 0.5, halfway to bucket 3
            // if there is one. In the top bucket both rows are the same, so f has no effect.
            const i32 b = std::min(pct / 20, MIX_BUCKETS - 1), b1 = std::min(b + 1, MIX_BUCKETS - 1);
            const double f = std::fmod(a * 100.0, 20.0) / 20.0;
            const float* s0 = mix_amount_shares(t, n, b);
            const float* s1 = mix_amount_shares(t, n, b1);
            const double now = s0[i] + (s1[i] - s0[i]) * f;
            const double deferred = s0[n + i] + (s1[n + i] - s0[n + i]) * f;
            d->amount_total = amount_of(a);
            d->amount_now = amount_of(a * now);
            d->amount_deferred = amount_of(a * deferred);
        }
        copy->largest_mix = largest * 32768.0;
        return;
    }
    if (kind_edges(kind)) {
        double w = 1.0, largest = 0.0;
        i32 i = 0;
        for (DabNode* d = p; d && i < n; d = d->pending_next, i++) {
            const double a = std::clamp((double)d->opacity, 0.0, 1.0);
            const double total = a * 32768.0;
            d->amount_now = d->amount_total = amount_of(a);
            // The immediate amount stays whole here, and the deferred one is an addition to it,
            // not its remainder. With n = 4 and full opacity, w runs 1, 0.75, 0.5, 0.25 and the
            // deferred amounts are 0, 4390, 9598 and 16384.
            d->amount_deferred = stroke->fade ? (u16)std::rint((1.0 - std::sqrt(w)) * total) : 0;
            d->edge_amount = amount_of(d->mixing_amount);
            largest = std::max(largest, (double)d->mixing_amount);
            // The floor at 0 keeps rounding in the repeated subtraction from handing sqrt a
            // negative number.
            w = std::max(w - c, 0.0);
        }
        copy->largest_edge = largest * 32768.0;
        // The edge-ring list reaches k dabs back over the spine.
        const i32 profile = (i32)stroke->edge_profile;
        // f is scaled by the adaptive length, counted up to 5. Profile 3 with n = 4 gives f = 9:
        // at length 5 the list reaches 9 dabs back, at length 2 it reaches 4. The result is at
        // most 16, the number of dabs batch_trim keeps in edge mode.
        const double f = profile == 2 ? 12.0 : (profile == 3 || profile == 4) ? std::min(2.0 * n + 1.0, 16.0) : 1.0;
        i32 k = (i32)std::rint(f * std::min(copy->adaptive_length, 5) * 0.2);
        // The batch is already on the spine, so pending_prev leads back into earlier batches; the
        // walk stops early where the spine begins.
        DabNode* first = p;
        while (k-- > 0 && first->pending_prev) first = first->pending_prev;
        copy->ring_first = first;
        DabNode* d = first;
        DabNode* end = p;
        for (i32 j = 1; j < n && end->pending_next; j++) end = end->pending_next;
        for (; d != end; d = d->pending_next) d->ring_next = d->pending_next;
        // Ends the list at the batch's last dab. This has to come before the sort, since the dab
        // is linked only up to here.
        end->ring_next = nullptr;
        dab_list_sort(copy);
        return;
    }
    double w = 1.0, largest = 0.0;
    i32 i = 0;
    for (DabNode* d = p; d && i < n; d = d->pending_next, i++) {
        const double a = std::clamp((double)d->opacity, 0.0, 1.0);
        d->amount_total = amount_of(a);
        if (stroke->fade) {
            // The total is split linearly: with n = 4 and full opacity, 32768, 24576, 16384 and
            // 8192 go now and the rest is deferred. w is at most 1, so the immediate part cannot
            // exceed the total and the subtraction below cannot wrap.
            d->amount_now = (u16)std::rint(a * 32768.0 * w);
            d->amount_deferred = (u16)(d->amount_total - d->amount_now);
        } else {
            d->amount_now = d->amount_total;
            d->amount_deferred = 0;
        }
        largest = std::max(largest, (double)d->mixing_amount);
        w = std::max(w - c, 0.0);
    }
    copy->largest_mix = largest * 32768.0;
}

} // namespace

// Returns false when there is nothing to do yet. In the final pass it can return true with
// batch_first null: no dabs are left, but the previous batch's rectangle still has to be worked
// on.
bool dab_batch_prepare(BrushStroke* stroke, StrokeCopy* copy)
{
    copy->batch_first = nullptr;
    copy->secondary_first = nullptr;
    copy->secondary_in_use = 0;
    i32 held = 0, keep = 0, n = 0;
    if (!dab_batch_size(stroke, copy, &held, &keep, &n)) return stroke->final_pass ? copy->prev_batch_pending : false;
    DabNode* p = nullptr;
    for (i32 i = 0; i < n && copy->pending.first; i++) {
        // pending and spine use the same links, so a dab is unlinked from the one before it joins
        // the other. From here on the spine holds it until batch_trim.
        DabNode* d = dab_list_unlink(&copy->pending, copy->pending.first);
        dab_list_append(&copy->spine, d);
        if (!p) p = d;
    }
    if (!p) return false;
    const u32 kind = stroke->effective_kind;
    if (kind == KIND_BRUSH || kind == KIND_WATER || kind == KIND_MARKER)
        batch_params_mixing(stroke, copy, p);
    else if (kind == KIND_BLUR)
        batch_params_blur(stroke, copy, copy->spine.first);
    batch_amounts(stroke, copy, p, n);
    u8 large = 0;
    DabNode* d = p;
    for (i32 i = 0; i < n && d; i++, d = d->pending_next) {
        // The batch gets its own terminated chain, so later passes need neither n nor the spine.
        d->batch_next = i + 1 < n ? d->pending_next : nullptr;
        large |= d->large;
    }
    copy->batch_first = p;
    if (large) {
        // The secondary list: held dabs before the batch, the batch, then
        // the next kept pending dabs.
        DabNode* first = p;
        for (i32 i = 0; i < held && first->pending_prev; i++) first = first->pending_prev;
        DabNode* prev = nullptr;
        // The batch was appended last, so this walk to the end of the spine covers the held dabs
        // and the batch and nothing more.
        for (DabNode* s = first; s; s = s->pending_next) {
            if (prev) prev->secondary_next = s;
            prev = s;
        }
        // These dabs stay on the pending list and will be part of a later batch; secondary_next
        // bridges the gap between the two lists, which pending_next does not.
        for (DabNode* s = copy->pending.first; s && keep > 0; s = s->pending_next, keep--) {
            if (prev) prev->secondary_next = s;
            prev = s;
        }
        if (prev) prev->secondary_next = nullptr;
        copy->secondary_first = first;
        copy->secondary_in_use = 1;
    }
    return true;
}

// Frees the oldest dabs of the spine, which may include dabs of the batch just painted. It must
// therefore run after all walks over the batch and secondary lists, whose heads are reset only by
// the next dab_batch_prepare.
void batch_trim(BrushStroke* stroke, StrokeCopy* copy)
{
    // The edge-ring list is rebuilt by the next prepare.
    copy->ring_first = nullptr;
    // Three is also the number of dabs that a flat stroke's secondary list reaches back before its
    // batch.
    if (!stroke->edge_mode) {
        while (copy->spine.count > 3) dab_node_free(dab_list_unlink(&copy->spine, copy->spine.first));
        return;
    }
    // Edge mode keeps 16; the edge rings cached for the dabs let go are
    // released over the union of their edge boxes.
    i32 serials[64];
    i32 count = 0;
    // An inverted rectangle to start from: the first union yields exactly the first dab's box.
    Rect r = {0x7fffffff, 0x7fffffff, (i32)0x80000000, (i32)0x80000000};
    const bool cached = stroke->edge_release && stroke->form_category <= FORM_BLOT;
    while (copy->spine.count > 16) {
        DabNode* d = dab_list_unlink(&copy->spine, copy->spine.first);
        if (cached) {
            // Serial and box are taken before the dab is freed. The array is handed over whenever
            // it fills, so 130 dabs go out as 64, 64 and 2, the last two after the loop.
            serials[count++] = d->serial;
            rect_union(&r, &r, &d->edge_bounds);
            if (count == 64) {
                stroke->edge_release(stroke, copy, &r, serials, count);
                count = 0;
                r = {0x7fffffff, 0x7fffffff, (i32)0x80000000, (i32)0x80000000};
            }
        }
        dab_node_free(d);
    }
    if (count) stroke->edge_release(stroke, copy, &r, serials, count);
}

// ---------------------------------------------------------------------------
// Batch size, bounds and tile tests

bool dab_batch_size(BrushStroke* stroke, StrokeCopy* copy, i32* held_back, i32* keep, i32* count)
{
    // The rate is recorded even when no dab waits, so idle steps pull the mean down. The call thus
    // changes the copy even when it returns false, and should be made once per step.
    ravg_push(&copy->dab_rate, std::min(copy->dabs_added, 20));
    if (!copy->pending.first) return false;
    const double m = ravg_mean(&copy->dab_rate, 20);
    i32 L = copy->adaptive_length;
    // The length moves by at most one per call and holds still near the mean, so that it does not
    // flicker. At L = 4 a mean of 5 raises it to 5, a mean of 3 leaves it, and 2.9 lowers it to 3.
    if (m >= L + 1)
        L++;
    else if (L - 1 > m)
        L--;
    L = std::max(L, 1);
    copy->adaptive_length = L;

    double smallest = 5000.0 + 20.0, largest = 0.0;
    i32 seen = 0;
    // Only the first L waiting dabs are looked at, since the batch cannot be longer than L.
    for (const DabNode* d = copy->pending.first; d && seen < L; d = d->pending_next, seen++) {
        smallest = std::min(smallest, (double)d->size);
        largest = std::max(largest, (double)d->size);
    }
    const double B = stroke->base_batch_size;
    double c;
    const u32 kind = stroke->effective_kind;
    if (kind_mixes(kind)) {
        if (stroke->fixed_batch) {
            c = B;
        } else {
            const double s = std::min(5000.0, smallest - 20.0), a = std::min(s, 20.0);
            // Small dabs pull the size from B towards (B + 4) / 2 and, below size 20, further
            // towards 4. With B = 8, size 40 and up gives 8, size 30 gives 7 and size 20 gives 6.
            // The clamp below keeps the result between 1 and B.
            c = std::rint((1.0 - a * 0.05) * ((B + 4.0) * 0.5 - B) + B);
            c = std::min(std::max(c, 1.0), B);
        }
    } else if (kind_edges(kind)) {
        if (stroke->fixed_batch) {
            copy->largest_dab = copy->pending.first->size;
            c = B;
        } else {
            copy->largest_dab = largest;
            const bool deep = stroke->wavno >= 2 && stroke->wavno <= 4;
            const double b = deep ? 6.0 : 4.0, h = deep ? 20.0 : 10.0;
            const double l = std::clamp(largest - h, 0.0, 10.0);
            // Goes from b for small dabs to B for large ones over a span of 10 sizes above h. With
            // B = 2, not deep and a largest size of 15, l is 5 and the batch 3.
            c = std::max(std::rint((1.0 - l * 0.1) * (b - B) + B), 1.0);
        }
    } else if (stroke->fixed_batch) {
        c = B;
    } else {
        copy->largest_dab = largest;
        // Size 1 gives 20 dabs, and from size 9 on the batch is B. With B = 4 and size 5 it is 12.
        c = std::max(std::rint((1.0 - std::min(largest - 1.0, 8.0) * 0.125) * (20.0 - B) + B), 1.0);
    }
    const i32 H = stroke->flat ? 3 : 0;
    const i32 P = copy->pending.count;
    i32 C = std::min(L, (i32)c);
    i32 K;
    // A flat stroke wants H = 3 more dabs waiting behind the batch. With C = 4, eight or seven
    // waiting dabs give a batch of four. With five, the final pass takes all five and keeps none,
    // the first step takes two, and other steps wait for more.
    if (C + H < P) {
        K = H;
    } else if (stroke->final_pass) {
        C = P;
        K = 0;
    } else {
        const i32 Pp = P - H;
        if (Pp >= C || (stroke->first_step && Pp > 0)) {
            C = Pp;
            K = H;
        } else {
            // The three outputs are left unset here, so the caller must not read them after false.
            return false;
        }
    }
    copy->batch_size = C;
    *held_back = H;
    *keep = K;
    *count = C;
    return true;
}

// Worker 0 does the work alone; the others return at once and must not read the copy's rectangles
// until it is through.
void dab_batch_bounds(u32, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord*)
{
    if (worker != 0) return;
    double smallest = 5000.0;
    // The box grows in locals: grown through the copy, each dab's union
    // waited on the stores of the one before.
    bool valid = copy->batch_rect_valid;
    // A rectangle that is still valid on entry is grown, not replaced.
    Rect box = copy->batch_rect;
    i32 dabs = 0;
    i64 area = 0;
    for (const DabNode* d = copy->batch_first; d; d = d->batch_next) {
        dabs++;
        // The cast makes the product 64 bits wide. Inverted boxes count as 0, and overlapping dabs
        // are counted in full, so the sum can exceed the area of the box.
        area += (i64)std::max(d->bounds.right - d->bounds.left, 0) * std::max(d->bounds.bottom - d->bounds.top, 0);
        if (!valid) {
            box = d->bounds;
            valid = true;
        } else {
            rect_union(&box, &box, &d->bounds);
        }
        smallest = std::min(smallest, (double)d->size);
    }
    if (valid) {
        if (!copy->batch_rect_valid) copy->batch_rect_valid = 1;
        copy->batch_rect = box;
    }
    copy->bounds_dabs = dabs;
    copy->bounds_area = area;
    // The quota shrinks as the smallest dab grows: size 50 leaves three quarters of
    // flush_threshold, size 200 and up leaves 0. An empty batch also gives 0, because smallest
    // keeps its start value.
    copy->batch_quota = (i32)((1.0 - std::min(smallest * 0.005, 1.0)) * stroke->flush_threshold);
    brush_batch_dirty_rect(stroke, copy);
}

// The region joins this batch's box with that of the batch before, where coverage was deferred,
// and clips the result to the canvas.
void brush_batch_dirty_rect(BrushStroke* stroke, StrokeCopy* copy)
{
    Rect r = {0x7fffffff, 0x7fffffff, (i32)0x80000000, (i32)0x80000000};
    if (copy->batch_rect_valid) rect_union(&r, &r, &copy->batch_rect);
    if (copy->prev_batch_pending) rect_union(&r, &r, &copy->prev_batch_rect);
    if (stroke->deferred_coverage) {
        // r has already taken in the old box, so it can now be overwritten with this batch's box
        // for the next call. The final pass carries nothing on.
        copy->prev_batch_pending = stroke->final_pass ? 0 : copy->batch_rect_valid;
        copy->prev_batch_rect = copy->batch_rect;
    }
    Rect clipped;
    if (rect_is_empty(&r) || !rect_intersect(&clipped, &r, &stroke->canvas_rect)) {
        copy->mix_count = 0;
        if (stroke->keep_alpha) {
            copy->carried_colour = 0;
            copy->carried_alpha_threshold = 128;
        }
        // work_rect and changed_rect keep their old values on this path, so empty_batch has to be
        // tested before work_rect is used.
        copy->empty_batch = 1;
        return;
    }
    // work_rect belongs to the stroke, so the next copy's call overwrites it; changed_rect belongs
    // to the copy and adds up over its batches.
    stroke->work_rect = clipped;
    if (!copy->changed_valid) {
        copy->changed_rect = clipped;
        copy->changed_valid = 1;
    } else {
        rect_union(&copy->changed_rect, &copy->changed_rect, &clipped);
    }
}

namespace {
// The dab's box met with the tile, into the work area; then the class.
inline bool dab_reaches(const Rect* tile, const DabNode* d, float outer, BrushWorkRecord* work)
{
    Rect r;
    // The box test comes first because it is cheap. A tile in a corner of the box can pass it and
    // still lie outside the circle, which the class call decides.
    if (!rect_intersect(&r, tile, &d->bounds)) return false;
    work->left = r.left;
    work->top = r.top;
    work->right = r.right;
    work->bottom = r.bottom;
    return dab_cover_class(&r, d->centre_x, d->centre_y, 0.0f, outer) != 0;
}
} // namespace

// The first dab that reaches the tile settles the answer, and work then holds that dab's clipped
// box. After 0, work may still hold the box of a dab that missed.
u32 dab_tile_touch(u32, const Rect* tile, BrushStroke*, StrokeCopy* copy, BrushWorkRecord* work, u64*)
{
    for (const DabNode* d = copy->batch_first; d; d = d->batch_next)
        if (dab_reaches(tile, d, d->set_d.outer, work)) return 3;
    return 0;
}

u32 dab_tile_touch_two(u32, const Rect* tile, BrushStroke*, StrokeCopy* copy, BrushWorkRecord* work, u64*)
{
    // Without a secondary list, one test with the set_b radius is enough. With it, a secondary dab
    // must reach the tile by set_a and a batch dab by set_d; they need not be the same dab.
    if (!copy->secondary_in_use) {
        for (const DabNode* d = copy->batch_first; d; d = d->batch_next)
            if (dab_reaches(tile, d, d->set_b.outer, work)) return 3;
        return 0;
    }
    bool any = false;
    for (const DabNode* d = copy->secondary_first; d && !any; d = d->secondary_next) {
        // The secondary reach may exceed the box of the outer radius.
        const float reach = d->set_a.outer;
        // Rounded outwards, so that pixels only partly within reach are included.
        Rect box = {dab_floor(d->centre_x - reach), dab_floor(d->centre_y - reach), dab_ceil(d->centre_x + reach),
                    dab_ceil(d->centre_y + reach)};
        Rect r;
        if (rect_intersect(&r, tile, &box) && dab_cover_class(&r, d->centre_x, d->centre_y, 0.0f, reach) > 0)
            any = true;
    }
    if (!any) return 0;
    for (const DabNode* d = copy->batch_first; d; d = d->batch_next)
        if (dab_reaches(tile, d, d->set_d.outer, work)) return 3;
    return 0;
}

// ---------------------------------------------------------------------------
// Deferred coverage of several copies

namespace {
// Tile span of a rectangle bounded by the planes.
inline void tile_span(const Rect* r, const StrokeWorkPlanes* p, i32* c0, i32* c1, i32* r0, i32* r1)
{
    *c0 = std::max(r->left, 0) >> 5;
    *c1 = std::min((r->right + 31) >> 5, p->tiles_x);
    *r0 = std::max(r->top, 0) >> 5;
    *r1 = std::min((r->bottom + 31) >> 5, p->tiles_y);
}

DeferredChunk* deferred_chunk_new()
{
    // Chunks are borrowed from the pool of colour tiles, so a chunk must fit in one such tile. The
    // header is filled in by hand, and failure aborts, so callers do not test for null.
    DeferredChunk* c = (DeferredChunk*)tilepool_alloc_color16x4(0);
    if (!c) err_abort();
    c->next = c->last = nullptr;
    c->count = 0;
    return c;
}
} // namespace

// Moves the deferred state of the tiles under the batch from the shared planes into the copy's
// chunks, which frees the planes for another copy. copy_deferred_restore brings it back.
void copy_deferred_save(BrushStroke* stroke, StrokeCopy* copy)
{
    if (!stroke->deferred_coverage || !copy->batch_rect_valid) return;
    StrokeWorkPlanes* p = stroke->planes;
    i32 c0, c1, r0, r1;
    // The spans are half-open and count tiles of 32 pixels: x from 40 to 70 gives columns 1 and 2.
    // An empty span skips the loops.
    tile_span(&copy->batch_rect, p, &c0, &c1, &r0, &r1);
    for (i32 row = r0; row < r1; row++)
        for (i32 col = c0; col < c1; col++) {
            u8& flags = p->flags[row][col];
            u64& deferred = p->deferred[row][col];
            const u32 state = flags & STROKE_DEFER_MASK;
            if (!state) continue;
            DeferredChunk* head = copy->deferred_chunks;
            if (!head) {
                head = copy->deferred_chunks = deferred_chunk_new();
                head->last = head;
            }
            // Only the head's last is kept up to date; in later chunks it stays null.
            DeferredChunk* last = head->last;
            if (last->count == DEFERRED_CHUNK_ENTRIES) {
                DeferredChunk* c = deferred_chunk_new();
                last->next = c;
                head->last = last = c;
            }
            last->entries[last->count++] = {(u16)col, (u16)row, (u8)state, deferred};
            // The entry now holds the slot, so the tile gives it up; otherwise two places would
            // refer to the same coverage.
            flags &= ~STROKE_DEFER_MASK;
            deferred = 0;
        }
}

void copy_deferred_restore(BrushStroke* stroke, StrokeCopy* copy)
{
    if (!stroke->deferred_coverage) return;
    StrokeWorkPlanes* p = stroke->planes;
    DeferredChunk* c = copy->deferred_chunks;
    copy->deferred_chunks = nullptr;
    while (c) {
        for (u32 i = 0; i < c->count; i++) {
            const DeferredEntry& e = c->entries[i];
            // The bits are or-ed in, so the tile's defer bits must be clear, as copy_deferred_save
            // leaves them. A state left by another copy would blend with this one.
            p->flags[e.row][e.column] |= e.state;
            p->deferred[e.row][e.column] = e.slot;
        }
        DeferredChunk* next = c->next;
        tilepool_free_color16x4(0, c);
        c = next;
    }
}

// For saved state that will not be restored: it frees the chunks and also the coverage that their
// entries own, without touching the planes.
void stroke_deferred_release(BrushStroke* stroke)
{
    const u32 n = stroke->workers ? stroke->workers : 1;
    for (u32 i = 0; i < stroke->copy_count; i++) {
        StrokeCopy* copy = stroke->copies[i];
        if (!copy) continue;
        DeferredChunk* c = copy->deferred_chunks;
        copy->deferred_chunks = nullptr;
        while (c) {
            for (u32 j = 0; j < c->count; j++) {
                const DeferredEntry& e = c->entries[j];
                // Bits 2 and 3 of the state tell whether the slot is a pointer owned by the entry;
                // other slots are just dropped. The buffer goes back under the worker that owns
                // the tile's row.
                if (((e.state >> 2) & 3) == COVER_OWN && stroke->cover_free)
                    stroke->cover_free((u32)job_stripe_owner((i32)n, e.row), (void*)(uintptr_t)e.slot);
            }
            DeferredChunk* next = c->next;
            tilepool_free_color16x4(0, c);
            c = next;
        }
    }
}

// ---------------------------------------------------------------------------
// After a batch

void brush_batch_collect(BrushStroke* stroke)
{
    Rect r = {0x7fffffff, 0x7fffffff, (i32)0x80000000, (i32)0x80000000};
    i32 done = 0;
    u8 more = 0;
    stroke->batch_changed = 0;
    for (u32 i = 0; i < stroke->copy_count; i++) {
        StrokeCopy* c = stroke->copies[i];
        if (c->changed_valid) {
            stroke->batch_changed = 1;
            rect_union(&r, &r, &c->changed_rect);
        }
        // Progress is the largest count among the copies, not the sum: 4, 6 and 5 add 6 to
        // pending_count.
        done = std::max(done, c->batch_done);
        more |= c->more;
    }
    // If no copy changed, this is still the inverted start rectangle, so batch_changed has to be
    // checked before it is used.
    stroke->batch_rect = r;
    stroke->pending_count += done;
    stroke->more_pending = more;
}

// With effect bits set, all workers must enter, since both barriers wait for the full number.
// Without them worker 0 does everything and no barrier is used.
void brush_batch_finish(u32 workers, u32 worker, BrushStroke* stroke)
{
    const BrushCanvasHooks& h = brush_canvas_hooks;
    if (!stroke->effect_bits) {
        if (worker != 0) return;
        brush_batch_collect(stroke);
        if (stroke->batch_changed && stroke->canvas) {
            // The refresh rebuilt a fringe as far as it reaches beyond the
            // paint: those tiles go to the coarser levels too.
            const i32 g = (i32)stroke->effect_margin;
            const Rect& b = stroke->batch_rect;
            const Rect r = {b.left - g, b.top - g, b.right + g, b.bottom + g};
            canvas_update_mip_levels(stroke->canvas, &r);
        }
        return;
    }
    if (worker == 0) {
        brush_batch_collect(stroke);
        if (stroke->batch_changed) {
            const i32 g = stroke->layer ? stroke->layer->effect_width : 0;
            const Rect& b = stroke->batch_rect;
            stroke->effect_rect = {b.left - g, b.top - g, b.right + g, b.bottom + g};
        }
    }
    // Behind this barrier the workers see the same batch_changed and effect_rect, so they all
    // return below or all go on; a split would leave some waiting at the second barrier.
    job_barrier((i32)workers, &stroke->finish_barrier[0]);
    if (!stroke->batch_changed) return;
    if (h.effect_cache_job) h.effect_cache_job((i32)workers, (i32)worker, stroke->layer, &stroke->effect_rect);
    // The coarser levels are built from the finished result, so worker 0 waits here until all
    // workers are done with the effect cache.
    job_barrier((i32)workers, &stroke->finish_barrier[1]);
    if (worker == 0 && stroke->canvas) canvas_update_mip_levels(stroke->canvas, &stroke->effect_rect);
}

double size_weight_interp(double a, double b, double z)
{
    if (z <= 1.0) return b;
    // Up to z = 10 the result is b, and from z = 200 on it is a. Between them the weight falls
    // with 1 / c, and 0.05 and 0.95 stretch it to the full range from 1 to 0. At z = 20, c is 2
    // and the weight of b about 0.47.
    const double c = std::clamp(z / 10.0, 1.0, 20.0);
    return a + (b - a) * (1.0 / c - 0.05) / 0.95;
}

// ---------------------------------------------------------------------------
// Point chunks and tile bins

PointChunk* point_chunk_next(PointChunkOwner* owner)
{
    PointChunk* head = owner->first;
    // The chunk returned has room for at least one entry, but its count is not raised here. Until
    // the caller raises it, repeated calls return the same chunk.
    if (head && head->last->count < POINT_CHUNK_ENTRIES) return head->last;
    PointChunk* c = (PointChunk*)tilepool_alloc_color16x4(owner->worker);
    if (!c) err_abort();
    c->next = c->last = nullptr;
    c->count = 0;
    if (!head) {
        owner->first = c;
        c->last = c;
    } else {
        head->last->next = c;
        head->last = c;
    }
    return c;
}

// Tile bin entries hold the addresses of these chunks, so the bins must not be read after this.
// The worker must be the one the chunks were allocated for.
void point_chunks_free(PointChunkOwner* owner)
{
    for (PointChunk* c = owner->first; c;) {
        PointChunk* next = c->next;
        tilepool_free_color16x4(owner->worker, c);
        c = next;
    }
    owner->first = nullptr;
}

bool tile_bin_put(BrushStroke* stroke, PointChunk* chunk, u32 j, bool clip, Rect* out)
{
    const PointEntry& e = chunk->entries[j];
    Rect r = {dab_floor(e.x - e.radius), dab_floor(e.y - e.radius), dab_ceil(e.x + e.radius), dab_ceil(e.y + e.radius)};
    if (clip && !rect_intersect(&r, &r, &stroke->canvas_rect)) return false;
    if (rect_is_empty(&r)) return false;
    *out = r;
    // The index is packed into the low bits of the chunk's address. This needs chunks aligned to
    // more than the largest index, or the two could not be separated again.
    tile_bin_append(stroke, &r, (u64)(uintptr_t)chunk | j);
    return true;
}

// Adds the entry to the bins of the tiles its box spans, so one point can appear in several bins.
// No lock is taken: two threads must not append to the same tile at once.
void tile_bin_append(BrushStroke* stroke, const Rect* r, u64 entry)
{
    StrokeWorkPlanes* p = stroke->planes;
    const u32 n = stroke->workers ? stroke->workers : 1;
    i32 c0, c1, r0, r1;
    tile_span(r, p, &c0, &c1, &r0, &r1);
    for (i32 row = r0; row < r1; row++) {
        const u32 owner = (u32)job_stripe_owner((i32)n, row);
        for (i32 col = c0; col < c1; col++) {
            u64* slot = &p->bins[row][col];
            TileBinBlock* head = (TileBinBlock*)(uintptr_t)*slot;
            TileBinBlock* last = head ? head->last : nullptr;
            if (!last || last->count == TILE_BIN_ENTRIES) {
                // Allocated for the worker that owns the tile's row, and that worker's number must
                // be given when the block is freed.
                TileBinBlock* b = (TileBinBlock*)tilepool_alloc_color16x4(owner);
                if (!b) err_abort();
                b->next = b->last = nullptr;
                b->count = 0;
                if (!head) {
                    head = b;
                    *slot = (u64)(uintptr_t)b;
                } else {
                    last->next = b;
                }
                // Only the head knows the last block. A block that becomes the head through
                // tile_bin_free_first has no last, so a bin being drained must be emptied before
                // it is appended to again.
                head->last = last = b;
            }
            last->entries[last->count++] = entry;
        }
    }
}

void tile_bin_free(u32 worker, u64* bin_slot)
{
    while (*bin_slot) tile_bin_free_first(worker, bin_slot);
}

// Drops the head block and returns the new head, null once the bin is empty. The bin must not be
// empty on entry, because the head is read without a test.
TileBinBlock* tile_bin_free_first(u32 worker, u64* bin_slot)
{
    TileBinBlock* b = (TileBinBlock*)(uintptr_t)*bin_slot;
    TileBinBlock* next = b->next;
    tilepool_free_color16x4(worker, b);
    *bin_slot = (u64)(uintptr_t)next;
    return next;
}
