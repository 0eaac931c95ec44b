// The glyph record cache of a face (blocks of 128 records filled part by part
// from loca, hmtx, vmtx and VORG) and the outlines of glyf glyphs, following
// composite glyphs. Outlines are built in the scratch buffer, without
// allocation apart from the component list of a composite glyph.
#include "foundation/err.h"
#include "foundation/mem.h"
#include "text/ttint.h"

#include <cstdlib>

// Caches glyph records in blocks and builds glyf outlines from them. The entry points load the
// face when needed, then ttglyph_record finds the glyph's block and fills the missing parts for
// the whole block at once. An outline starts from its record, reads the glyph's bytes and either
// decodes them or walks the components recursively. Loca, metrics and glyph bytes are all read to
// the start of tt.scratch, so raw bytes there do not outlive the next read. The pages belong to a
// FontTable and may hold null blocks.
void ttglyph_pages_free(GlyphRecord** pages)
{
    for (u32 i = 0; i < TT_GLYPH_BLOCKS; i++) mem_free_opt(pages[i]);
    mem_free(pages);
}

namespace {

// Reads n bytes of a table at byte offset at into dst.
ErrorCode table_bytes(FontFace* face, const FontTable* t, u32 at, void* dst, u32 n)
{
    // Written as a subtraction so that nothing can wrap: with length 100 and at 90, 10 bytes are
    // left and a request for 20 fails.
    if (at > t->length || n > t->length - at) {
        err_app(ERRCAT_FONT, L"The data read range is outside the table range.");
        return TTERR_OUTSIDE_TABLE;
    }
    if (ErrorCode e = stream_seek(face->stream, (i64)t->offset + at, STREAM_ORIGIN_SET)) return e;
    return tttable_read(t, face->stream, dst, n);
}

// Fills offset and length for one block. A glyph ends where the next one starts, so count + 1
// entries are read.
ErrorCode fill_loca(FontFace* face, GlyphRecord* block, u32 b, u32 count)
{
    const FontTable* loca = face->d.loca;
    const u32 width = face->d.long_loca ? 4 : 2;
    u8* buf = tt.scratch;
    if (ErrorCode e = table_bytes(face, loca, b * width, buf, (count + 1) * width)) return e;
    const FontTable* glyf = face->d.glyf;
    for (u32 i = 0; i < count; i++) {
        // Short entries hold half the offset: 0x10 and 0x18 give 32 and 48, a glyph of 16 bytes.
        const u32 d = width == 4 ? be32(buf + 4 * i) : be16(buf + 2 * i) * 2u;
        const u32 e = width == 4 ? be32(buf + 4 * i + 4) : be16(buf + 2 * i + 2) * 2u;
        // Equal offsets mean an empty glyph. Reversed ones, those past the end of glyf and lengths
        // that don't fit 16 bits are treated the same way, with length 0.
        if (d < e && e - d < 65536 && glyf && e <= glyf->length) {
            block[i].offset = glyf->offset + d;
            block[i].length = (u16)(e - d);
        } else {
            block[i].offset = 0;
            block[i].length = 0;
        }
    }
    return 0;
}

// Long metrics below the count, then the last advance with the bearing array.
ErrorCode fill_metrics(FontFace* face, GlyphRecord* block, u32 b, u32 count, bool vertical)
{
    // Example with 200 long metrics and the block of glyphs 128 to 255: 72 pairs are read from
    // byte 512, then 56 bearings from byte 800, and those 56 glyphs share the last advance.
    const FontTable* t = vertical ? face->d.vmtx : face->d.hmtx;
    const u32 long_count = vertical ? face->d.vmetric_count : face->d.hmetric_count;
    i16& last = vertical ? face->d.last_advance_height : face->d.last_advance_width;
    u8& have_last = vertical ? face->d.have_last_height : face->d.have_last_width;
    u8* buf = tt.scratch;
    // Without a long metric there is no last advance, and long_count - 1 below would wrap.
    if (!long_count) return TTERR_CORRUPTED;
    // The last advance is read once per face and kept, since later blocks may lie wholly in the
    // bearing array.
    if (!have_last) {
        if (ErrorCode e = table_bytes(face, t, (long_count - 1) * 4, buf, 2)) return e;
        last = be16s(buf);
        have_last = 1;
    }
    const u32 long_end = b + count < long_count ? b + count : long_count;
    if (b < long_end) {
        if (ErrorCode e = table_bytes(face, t, b * 4, buf, (long_end - b) * 4)) return e;
        for (u32 g = b; g < long_end; g++) {
            GlyphRecord& r = block[g - b];
            (vertical ? r.advance_height : r.advance_width) = be16s(buf + 4 * (g - b));
            (vertical ? r.tsb : r.lsb) = be16s(buf + 4 * (g - b) + 2);
        }
    }
    const u32 short_first = b > long_count ? b : long_count;
    if (short_first < b + count) {
        const u32 n = b + count - short_first;
        if (ErrorCode e = table_bytes(face, t, long_count * 4 + (short_first - long_count) * 2, buf, n * 2)) return e;
        for (u32 g = short_first; g < b + count; g++) {
            GlyphRecord& r = block[g - b];
            (vertical ? r.advance_height : r.advance_width) = last;
            (vertical ? r.tsb : r.lsb) = be16s(buf + 2 * (g - short_first));
        }
    }
    // Every record gets the default first and listed glyphs overwrite it. The search finds the
    // first entry at or after b and relies on entries sorted by glyph: for b = 128 and glyphs 5,
    // 130 and 300 it stops at 130, which sets block[2], and 300 ends the loop.
    if (vertical && (face->d.table_flags & TTF_VORG) && face->d.vorg) {
        const VorgCopy* v = (const VorgCopy*)face->d.vorg->parsed;
        for (u32 i = 0; i < count; i++) block[i].vorg_y = v->default_y;
        u32 lo = 0, hi = v->count;
        while (lo < hi) {
            const u32 mid = (lo + hi) / 2;
            if (vorg_entries(v)[mid].glyph < b) lo = mid + 1;
            else hi = mid;
        }
        const VorgEntry* e = vorg_entries(v);
        for (u32 i = lo; i < v->count && e[i].glyph < b + count; i++) block[e[i].glyph - b].vorg_y = e[i].y;
    }
    return 0;
}

} // namespace

// Returns the record with the requested parts filled, reading the font only for parts the block
// lacks. Glyph 300 lies in block 2, which starts at glyph 256, at index 44.
ErrorCode ttglyph_record(FontFace* face, u32 glyph, u32 parts, GlyphRecord** out)
{
    *out = nullptr;
    GlyphRecord** pages = face->d.glyph_pages;
    if (!pages) return TTERR_TABLE_NOT_EXIST;
    if (glyph >= TT_GLYPH_BLOCK * TT_GLYPH_BLOCKS) return ERROR_INVALID_PARAMETER;
    // A reference into the page array, so a newly allocated block is stored there directly.
    GlyphRecord*& block = pages[glyph / TT_GLYPH_BLOCK];
    if (!block && !(block = (GlyphRecord*)mem_alloc_moderated_zero(sizeof(GlyphRecord) * TT_GLYPH_BLOCK)))
        return ERR_NOMEM;
    // Part bits and table flags share their values, so parts the face has no table for drop out
    // without an error. Loca and CFF both write offset and length, so only one of them may fill a
    // block.
    u32 want = parts & face->d.table_flags & (GLYPH_PART_LOCA | GLYPH_PART_HMETRICS | GLYPH_PART_VMETRICS | GLYPH_PART_CFF);
    if (face->d.table_flags & TTF_LOCA) want &= ~GLYPH_PART_CFF; // glyf outlines come first
    // The first record's flags speak for the whole block.
    const u32 filled = block[0].flags;
    if ((filled & want) != want) {
        if (glyph >= face->d.glyph_count) return err_sys(ERROR_INVALID_PARAMETER);
        if (ErrorCode e = ttface_stream(face)) return e;
        const u32 b = glyph / TT_GLYPH_BLOCK * TT_GLYPH_BLOCK;
        // The last block may be partial: with 300 glyphs the block at 256 has 44.
        const u32 count = face->d.glyph_count - b < TT_GLYPH_BLOCK ? face->d.glyph_count - b : TT_GLYPH_BLOCK;
        const u32 todo = want & ~filled;
        if (todo & GLYPH_PART_LOCA)
            if (ErrorCode e = fill_loca(face, block, b, count)) return e;
        if (todo & GLYPH_PART_CFF)
            if (ErrorCode e = ttcff_fill_records(face, block, b, count)) return e;
        if (todo & GLYPH_PART_HMETRICS)
            if (ErrorCode e = fill_metrics(face, block, b, count, false)) return e;
        if (todo & GLYPH_PART_VMETRICS)
            if (ErrorCode e = fill_metrics(face, block, b, count, true)) return e;
        // Set only after all fills succeeded, so a failed part is tried again on the next call.
        block[0].flags = (u16)(filled | todo);
    }
    *out = &block[glyph % TT_GLYPH_BLOCK];
    return 0;
}

ErrorCode ttlib_glyph_lookup(FontFace* face, u32 glyph, u32 parts, GlyphRecord** out)
{
    *out = nullptr;
    if (!face) return ERROR_INVALID_PARAMETER;
    if (glyph >= 0xFFFF) return TTERR_NULL_GLYPH;
    if (!face->d.loaded)
        if (ErrorCode e = ttlib_face_load(face)) return e;
    // Both outline kinds are requested; ttglyph_record keeps the one the face has.
    return ttglyph_record(face, glyph, parts | GLYPH_PART_LOCA | GLYPH_PART_CFF, out);
}

namespace {

// State of one top-level outline, passed by reference so that visits adds up over the whole
// recursion.
struct OutlineWalk {
    FontFace* face;
    GlyphOutline* out;
    u32 parts;
    u32 visits;
};

// Glyphs visited for one outline: composites that share components at every
// level (or components without outline, which add nothing) could otherwise
// multiply the walk beyond any bound while staying inside the depth limit.
#define GLYF_MAX_VISITS 8192

// The whole glyph's metrics, from its record and the face, empty or not.
static void glyf_top_metrics(GlyphOutline* out, const FontFace* face, const GlyphRecord* r)
{
    out->advance_width = r->advance_width;
    out->advance_height = r->advance_height;
    out->lsb = r->lsb;
    out->tsb = r->tsb;
    out->ascender = face->d.typo_ascender;
    // Negative whichever sign the font uses: 200 and -200 both give -200.
    out->descender = (i16)-abs(face->d.typo_descender);
}

// Fills the outline of glyph at depth; composite components recurse.
ErrorCode glyf_outline(OutlineWalk& w, u32 glyph, u16 depth, GlyphRecord* metrics_from)
{
    FontFace* face = w.face;
    GlyphOutline* out = w.out;
    // The depth limit also ends a composite that contains itself, directly or through others.
    if (depth > GLYF_MAX_DEPTH || ++w.visits > GLYF_MAX_VISITS) return TTERR_CORRUPTED;
    GlyphRecord* r = nullptr;
    if (ErrorCode e = ttglyph_record(face, glyph, w.parts | GLYPH_PART_LOCA | GLYPH_PART_CFF, &r)) return e;
    if (metrics_from) *metrics_from = *r;
    const i16 vorg_default = (face->d.table_flags & TTF_VMTX) ? 0 : face->d.typo_ascender;
    // An empty glyph, such as a space, still gives its metrics at the top level. In a component
    // the return value just makes the caller skip it.
    if (!r->length) {
        if (depth == 0) {
            glyf_top_metrics(out, face, r);
            out->vorg_y = r->tsb;
        }
        return TTERR_NULL_GLYPH;
    }
    const u32 length = r->length;
    if (ErrorCode e = ttface_stream(face)) return e;
    if (ErrorCode e = stream_seek(face->stream, r->offset, STREAM_ORIGIN_SET)) return e;
    if (ErrorCode e = tttable_read(face->d.glyf, face->stream, tt.scratch, length)) return e;
    const u8* data = tt.scratch;
    // The header is 10 bytes: the contour count and four bounds.
    if (length < 10) return TTERR_CORRUPTED;
    if (depth == 0) {
        glyf_top_metrics(out, face, r);
        out->x_min = be16s(data + 2);
        out->y_min = be16s(data + 4);
        out->x_max = be16s(data + 6);
        out->y_max = be16s(data + 8);
        // The vertical origin lies the top bearing above the box: y_max 1400 and tsb 100 give
        // 1500.
        out->vorg_y = (face->d.table_flags & TTF_VMTX) ? (i16)(out->y_max + r->tsb) : vorg_default;
    }
    if (be16s(data) >= 0) return glyf_simple(data, length, depth, out);
    // The components are copied to a list because the recursion reads their bytes over data.
    CompositePart* list = nullptr;
    if (ErrorCode e = glyf_composite_parts(data, length, &list)) return e;
    const i32 first = out->point_count;
    ErrorCode result = 0;
    for (CompositePart* p = list; p && !result; p = p->next) {
        // Each component appends its points to out, so the points from part_first on are its own
        // and those from first on belong to this composite. glyf_place_part gets both.
        const i32 part_first = out->point_count;
        GlyphRecord own = {};
        ErrorCode e = glyf_outline(w, p->glyph, (u16)(depth + 1), &own);
        if (e == TTERR_NULL_GLYPH) continue;
        if (e) {
            result = e;
            break;
        }
        // A component flagged 0x200 lends the whole glyph its advance and bearing, unless bit 8,
        // 0x40 or 0x80 is set too. If several qualify, the last one wins.
        if (depth == 0 && (p->flags & 0x200) && !(p->flags & (8 | 0x40 | 0x80))) {
            out->advance_width = own.advance_width;
            out->lsb = own.lsb;
        }
        result = glyf_place_part(p, first, part_first, out);
    }
    glyf_parts_free(list);
    return result;
}

} // namespace

// Builds the outline in tt.scratch and points out at it, so the caller must use or copy it before
// the scratch buffer is used again. Glyph 0xFFFF and above give success with an all-zero outline,
// unlike ttlib_glyph_lookup, which returns TTERR_NULL_GLYPH.
ErrorCode ttlib_glyph_outline(FontFace* face, u32 glyph, u32 parts, GlyphOutline* out)
{
    memset(out, 0, sizeof(*out));
    if (!face) return ERROR_INVALID_PARAMETER;
    if (glyph >= 0xFFFF) return 0;
    if (!face->d.loaded)
        if (ErrorCode e = ttlib_face_load(face)) return e;
    if (!(face->d.table_flags & TTF_LOCA) || !face->d.glyf) {
        if ((face->d.table_flags & TTF_CFF) && face->d.cff) return ttcff_outline(face, glyph, parts, out);
        return TTERR_UNSUPPORTED;
    }
    u8* s = tt.scratch;
    out->elements = (const GlyphElement*)(s + GLYF_AREA_ELEMENTS);
    out->contour_ends = (const u16*)(s + GLYF_AREA_CONTOUR_ENDS);
    out->points = s + GLYF_AREA_POINTS;
    OutlineWalk w = {face, out, parts, 0};
    const ErrorCode e = glyf_outline(w, glyph, 0, nullptr);
    // A real error clears everything, so no half-built outline gets out.
    if (e && e != TTERR_NULL_GLYPH) {
        memset(out, 0, sizeof(*out));
        return e;
    }
    // Also reached when all components were empty. Only the counts are reset; the metrics stay, so
    // the caller can still advance past the glyph.
    if (e == TTERR_NULL_GLYPH || !out->point_count) {
        out->element_count = out->contour_count = out->point_count = 0;
        return TTERR_NULL_GLYPH;
    }
    return 0;
}
