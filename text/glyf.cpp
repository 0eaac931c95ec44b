// Outlines of 'glyf' glyphs, unhinted, in font units: the simple glyph's
// contours and points, the component entries of a composite glyph and the
// placement (matrix, offset or point match) of a component's points.
#include "foundation/mem.h"
#include "text/ttint.h"

#include <cmath>

namespace {

GlyphPointQuad* points_of(GlyphOutline* out) { return (GlyphPointQuad*)out->points; }

// Rounded to nearest (ties to even) and kept in 16 bits.
i16 round16(double v)
{
    v = std::nearbyint(v);
    return (i16)(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

} // namespace

// Glyph data: the 10-byte header, endPtsOfContours[n], instructionLength,
// instructions, then flags, x and y. Every read stays inside length.
ErrorCode glyf_simple(const u8* data, u32 length, u16 depth, GlyphOutline* out)
{
    if (length < 10) return TTERR_CORRUPTED;
    const i32 n = be16s(data);
    if (n <= 0) return 0;
    if (10 + 2u * n + 2 > length) return TTERR_CORRUPTED;
    const u8* ends = data + 10;
    const u32 points = (u32)be16(ends + 2 * (n - 1)) + 1;
    if (out->element_count >= GLYF_MAX_ELEMENTS || out->contour_count + n > GLYF_MAX_CONTOURS ||
        out->point_count + points > GLYF_MAX_POINTS)
        return ERR_NOMEM;
    // Contour ends must rise and stay below the point count.
    u32 last = 0;
    for (i32 i = 0; i < n; i++) {
        const u32 e = be16(ends + 2 * i);
        if ((i && e <= last) || e >= points) return TTERR_CORRUPTED;
        last = e;
    }
    const u32 instructions = be16(ends + 2 * n);
    u32 at = 10 + 2 * n + 2 + instructions;
    if (at > length) return TTERR_CORRUPTED;
    GlyphPointQuad* pts = points_of(out) + out->point_count;
    // Flags first (kept in the point records), then x, then y.
    for (u32 k = 0; k < points;) {
        if (at >= length) return TTERR_CORRUPTED;
        const u8 flag = data[at++];
        u32 repeat = 1;
        if (flag & 8) {
            if (at >= length) return TTERR_CORRUPTED;
            repeat += data[at++];
        }
        for (; repeat && k < points; repeat--) pts[k++].flags = flag;
    }
    for (int axis = 0; axis < 2; axis++) {
        const u8 short_bit = axis ? 4 : 2, same_bit = axis ? 32 : 16;
        i16 v = 0;
        for (u32 k = 0; k < points; k++) {
            const u8 flag = pts[k].flags;
            if (flag & short_bit) {
                if (at >= length) return TTERR_CORRUPTED;
                const u8 d = data[at++];
                v = (i16)(flag & same_bit ? v + d : v - d);
            } else if (!(flag & same_bit)) {
                if (at + 2 > length) return TTERR_CORRUPTED;
                v = (i16)(v + be16s(data + at));
                at += 2;
            }
            (axis ? pts[k].y : pts[k].x) = v;
        }
    }
    for (u32 k = 0; k < points; k++) pts[k].flags = (pts[k].flags & 1) ? 0 : 1;
    GlyphElement* el = (GlyphElement*)out->elements + out->element_count;
    el->reserved = depth;
    el->first_contour = (u16)out->contour_count;
    el->last_contour = (u16)(out->contour_count + n - 1);
    el->first_point = (u16)out->point_count;
    u16* ce = (u16*)out->contour_ends + out->contour_count;
    for (i32 i = 0; i < n; i++) ce[i] = (u16)(be16(ends + 2 * i) + out->point_count);
    out->element_count++;
    out->contour_count += n;
    out->point_count += (i32)points;
    return 0;
}

void glyf_parts_free(CompositePart* list)
{
    while (list) {
        CompositePart* next = list->next;
        mem_free(list);
        list = next;
    }
}

ErrorCode glyf_composite_parts(const u8* data, u32 length, CompositePart** list)
{
    *list = nullptr;
    CompositePart** tail = list;
    u32 at = 10;
    for (;;) {
        if (at + 4 > length) {
            glyf_parts_free(*list);
            *list = nullptr;
            return TTERR_CORRUPTED;
        }
        CompositePart* p = (CompositePart*)mem_alloc_zero(sizeof(CompositePart));
        if (!p) {
            glyf_parts_free(*list);
            *list = nullptr;
            return ERR_NOMEM;
        }
        *tail = p;
        tail = &p->next;
        p->flags = be16(data + at);
        p->glyph = be16(data + at + 2);
        at += 4;
        const bool words = p->flags & 1, xy = p->flags & 2;
        const u32 need = (words ? 4 : 2) + (p->flags & 8 ? 2 : p->flags & 0x40 ? 4 : p->flags & 0x80 ? 8 : 0);
        if (at + need > length) {
            glyf_parts_free(*list);
            *list = nullptr;
            return TTERR_CORRUPTED;
        }
        if (words) {
            p->arg1 = xy ? be16s(data + at) : be16(data + at);
            p->arg2 = xy ? be16s(data + at + 2) : be16(data + at + 2);
            at += 4;
        } else {
            p->arg1 = xy ? (i8)data[at] : data[at];
            p->arg2 = xy ? (i8)data[at + 1] : data[at + 1];
            at += 2;
        }
        auto f2dot14 = [&](u32 k) { return (float)be16s(data + at + k) / 16384.0f; };
        p->a = p->d = 1, p->b = p->c = 0;
        if (p->flags & 8) {
            p->a = p->d = f2dot14(0);
            at += 2;
        } else if (p->flags & 0x40) {
            p->a = f2dot14(0), p->d = f2dot14(2);
            at += 4;
        } else if (p->flags & 0x80) {
            p->a = f2dot14(0), p->b = f2dot14(2), p->c = f2dot14(4), p->d = f2dot14(6);
            at += 8;
        }
        if (!(p->flags & 0x20)) return 0;
    }
}

// x' = a x + c y, y' = b x + d y (rounded to nearest, ties to even), then
// the offset: (arg1, arg2), or the matched points' difference.
ErrorCode glyf_place_part(const CompositePart* part, i32 composite_first, i32 part_first, GlyphOutline* out)
{
    GlyphPointQuad* pts = points_of(out);
    const i32 end = out->point_count;
    if (part->flags & (8 | 0x40 | 0x80))
        for (i32 k = part_first; k < end; k++) {
            const float x = pts[k].x, y = pts[k].y;
            pts[k].x = round16(part->a * x + part->c * y);
            pts[k].y = round16(part->b * x + part->d * y);
        }
    i32 dx, dy;
    if (part->flags & 2) {
        dx = part->arg1, dy = part->arg2;
        if (part->flags & 0x800) {
            dx = round16(dx * std::sqrt(part->a * part->a + part->c * part->c));
            dy = round16(dy * std::sqrt(part->b * part->b + part->d * part->d));
        }
    } else {
        const i64 p1 = (i64)composite_first + part->arg1, p2 = (i64)part_first + part->arg2;
        // The matched points must be points made so far: p1 before this part, p2 in it.
        if (p1 >= part_first || p2 >= end) return TTERR_CORRUPTED;
        dx = pts[p1].x - pts[p2].x;
        dy = pts[p1].y - pts[p2].y;
    }
    if (dx || dy)
        for (i32 k = part_first; k < end; k++) {
            pts[k].x = (i16)(pts[k].x + dx);
            pts[k].y = (i16)(pts[k].y + dy);
        }
    return 0;
}
