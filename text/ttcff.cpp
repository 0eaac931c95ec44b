// CFF and CFF2 faces in the font engine: the table read once per FontTable
// into its CffFont, the glyph records' CFF part (charstring location and
// font DICT) and the outlines of CFF glyphs with their metrics.
#include "foundation/err.h"
#include "foundation/mem.h"
#include "text/cff.h"
#include "text/ttint.h"

// Where CFF outlines lie in the scratch buffer (below them, room for what
// the glyf outlines use).
#define CFF_AREA 131072u
static_assert(CFF_AREA + CFF_OUTLINE_SCRATCH <= TT_SCRATCH_SIZE, "the CFF outline's arrays fit the scratch buffer");

ErrorCode ttface_parse_cff(FontFace* face, Stream* s, FontTable* t, bool cff2)
{
    if (!t->cff_font) {
        // Tables of any size: read apart from the 1 MB read buffer.
        u8* bytes = (u8*)mem_alloc_moderated(t->length ? t->length : 1);
        if (!bytes) return ERR_NOMEM;
        ErrorCode e = stream_seek(s, t->offset, STREAM_ORIGIN_SET);
        if (!e) e = tttable_read(t, s, bytes, t->length);
        if (!e) e = cff_open(bytes, t->length, cff2, &t->cff_font);
        mem_free(bytes);
        if (e) return e;
    }
    if (!t->pages && !(t->pages = (GlyphRecord**)mem_alloc_moderated_zero(sizeof(GlyphRecord*) * TT_GLYPH_BLOCKS)))
        return ERR_NOMEM;
    // The first outline table of the face is its own.
    if (!(face->d.table_flags & TTF_CFF) && !face->d.glyph_pages) {
        face->d.table_flags |= TTF_CFF;
        face->d.cff = t;
        face->d.glyph_pages = t->pages;
    }
    return 0;
}

ErrorCode ttcff_fill_records(FontFace* face, GlyphRecord* block, u32 b, u32 count)
{
    const FontTable* t = face->d.cff;
    for (u32 i = 0; i < count; i++) {
        u32 offset, length;
        u16 fd = 0;
        GlyphRecord& r = block[i];
        if (cff_glyph_location(t->cff_font, b + i, &offset, &length, &fd) == 0 && length < 65536) {
            r.offset = t->offset + offset;
            r.length = (u16)length;
        } else {
            r.offset = 0;
            r.length = 0;
        }
        r.fd_index = fd;
    }
    return 0;
}

ErrorCode ttcff_outline(FontFace* face, u32 glyph, u32 parts, GlyphOutline* out)
{
    GlyphRecord* r = nullptr;
    if (ErrorCode e = ttglyph_record(face, glyph, parts | GLYPH_PART_CFF, &r)) return e;
    auto metrics = [&]() {
        out->advance_width = r->advance_width;
        out->advance_height = r->advance_height;
        out->lsb = r->lsb;
        out->tsb = r->tsb;
        out->ascender = face->d.typo_ascender;
        out->descender = face->d.typo_descender;
    };
    metrics();
    CffBounds b = {};
    ErrorCode e = TTERR_NULL_GLYPH;
    if (r->length)
        e = cff_glyph_outline(face->d.cff->cff_font, glyph, out, tt.scratch + CFF_AREA, TT_SCRATCH_SIZE - CFF_AREA, &b);
    if (e == 0) {
        out->x_min = b.x_min, out->y_min = b.y_min, out->x_max = b.x_max, out->y_max = b.y_max;
        if ((face->d.table_flags & TTF_VORG) && (parts & GLYPH_PART_VMETRICS))
            out->vorg_y = r->vorg_y;
        else
            out->vorg_y = (face->d.table_flags & TTF_VMTX) ? (i16)(out->y_max + r->tsb) : face->d.typo_ascender;
        return 0;
    }
    memset(out, 0, sizeof(*out));
    out->cubic = 1;
    if (e != TTERR_NULL_GLYPH) return e;
    metrics();
    return TTERR_NULL_GLYPH;
}
