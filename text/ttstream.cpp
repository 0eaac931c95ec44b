// The font engine's two streams (font data read through GDI's GetFontData,
// and the read-only memory stream of the built-in face), the shared read
// buffer and the range-checked table reads every parser goes through.
#include "foundation/err.h"
#include "foundation/mem.h"
#include "text/ttint.h"

namespace {

// Reads font bytes for the parsers from two sources behind one Stream interface: GDI's GetFontData
// and a block already in memory. An open function allocates the stream, sets its operation table
// and returns a pointer to the head, which the operations cast back to the full struct, so the
// head must stay the first member. Table parsers go through tttable_read, which checks the range
// before passing the read on. The tt state is shared: GDI streams take turns on one device
// context, and table loads reuse one scratch buffer.
struct GdiFontStream {
    Stream head;
    HFONT font;
    u64 size;
    u64 position;
    u32 selector;
};

struct FontMemoryStream {
    Stream head;
    const u8* data;
    u64 size;
    u64 position;
    u64 set_size;
};

// GetFontData takes a table tag in the byte order of the file, read as a
// little-endian word.
#define TTSEL_COLLECTION 0x66637474u // "ttcf"

// Turns a seek into a position from 0 to size; an unknown origin counts from the start. With size
// 100 and position 90, moving 20 from the current position gives 110, cut to 100.
u64 clamp_seek(u64 position, u64 size, i64 offset, i32 origin)
{
    i64 base = origin == STREAM_ORIGIN_CUR ? (i64)position : origin == STREAM_ORIGIN_END ? (i64)size : 0;
    i64 to = base + offset;
    if (to < 0) to = 0;
    if ((u64)to > size) to = (i64)size;
    return (u64)to;
}

// Size, seek and tell of both streams: a seek stays within the data.
template <class S> ErrorCode font_stream_get_size(Stream* s, u64* size)
{
    *size = ((S*)s)->size;
    return 0;
}
template <class S> ErrorCode font_stream_seek(Stream* s, i64 offset, i32 origin)
{
    S* f = (S*)s;
    f->position = clamp_seek(f->position, f->size, offset, origin);
    return 0;
}
template <class S> ErrorCode font_stream_tell(Stream* s, u64* position)
{
    *position = ((S*)s)->position;
    return 0;
}

// ---- GdiFontStream

void gff_select(HFONT font)
{
    // The context is shared by the GDI streams, so the selected font is remembered and
    // SelectObject runs only on a change.
    if (tt.dc_selected != font) {
        SelectObject(tt.dc, font);
        tt.dc_selected = font;
    }
}

ErrorCode gff_unsupported(Stream*) { return STREAM_ERR_UNSUPPORTED; }
ErrorCode gff_set_error(Stream*, u32) { return STREAM_ERR_UNSUPPORTED; }
ErrorCode gff_remaining(Stream*, u64*) { return STREAM_ERR_UNSUPPORTED; }
ErrorCode gff_write(Stream*, const void*, u32) { return STREAM_ERR_UNSUPPORTED; }
ErrorCode gff_read_some(Stream* s, void* buffer, u32 n, u32* count)
{
    GdiFontStream* g = (GdiFontStream*)s;
    gff_select(g->font);
    const DWORD got = GetFontData(tt.dc, g->selector, (DWORD)g->position, buffer, n);
    // The position is unchanged on failure. Only a refusal at position 0 under the collection
    // selector reports unsupported; other failures read as the end of the data.
    if (got == GDI_ERROR) return g->position == 0 && g->selector == TTSEL_COLLECTION ? STREAM_ERR_UNSUPPORTED : STREAM_ERR_EOF;
    g->position += got;
    *count = got;
    return 0;
}
ErrorCode gff_read(Stream* s, void* buffer, u32 n)
{
    u32 count = 0;
    if (ErrorCode e = gff_read_some(s, buffer, n, &count)) return e;
    // A short read is an error, yet the position has already moved: if 2 of 4 bytes arrive, the
    // caller gets EOF with the position 2 further on.
    return count == n ? 0 : STREAM_ERR_EOF;
}
ErrorCode gff_zeros(Stream*, u32, i32*) { return STREAM_ERR_UNSUPPORTED; }

const StreamOperationTable gff_table = {
    gff_unsupported, gff_set_error, font_stream_get_size<GdiFontStream>, stream_unsupported_size,
    font_stream_seek<GdiFontStream>, font_stream_tell<GdiFontStream>, gff_remaining,
    stream_unsupported_flush, gff_write, gff_read, gff_read_some, gff_zeros, gff_zeros,
    stream_unsupported_map_write, stream_unsupported_map_read, stream_unsupported_commit,
    stream_unsupported_commit, stream_unsupported_to_memstream, stream_unsupported_from_memstream,
};

// ---- FontMemoryStream

ErrorCode mf_no_error(Stream*) { return 0; }
ErrorCode mf_set_error(Stream*, u32) { return 0; }
ErrorCode mf_set_size(Stream* s, u64 size)
{
    ((FontMemoryStream*)s)->set_size = size;
    return 0;
}
ErrorCode mf_remaining(Stream* s, u64* count)
{
    FontMemoryStream* m = (FontMemoryStream*)s;
    *count = m->size - m->position;
    return 0;
}
ErrorCode mf_flush(Stream* s) { return s ? 0 : STREAM_ERR_NULL; }
ErrorCode mf_write(Stream*, const void*, u32) { return ERROR_ACCESS_DENIED; }
ErrorCode mf_read_some(Stream* s, void* buffer, u32 n, u32* count)
{
    FontMemoryStream* m = (FontMemoryStream*)s;
    const u64 left = m->size - m->position;
    // The count is cut to what is left, so the copy stays inside the block; at the end this
    // succeeds with a count of 0.
    const u32 k = n < left ? n : (u32)left;
    memcpy(buffer, m->data + m->position, k);
    m->position += k;
    *count = k;
    return 0;
}
ErrorCode mf_read(Stream* s, void* buffer, u32 n)
{
    u32 count = 0;
    mf_read_some(s, buffer, n, &count);
    return count == n ? 0 : STREAM_ERR_EOF;
}
ErrorCode mf_write_zeros(Stream*, u32, i32*) { return ERROR_ACCESS_DENIED; }
ErrorCode mf_skip(Stream* s, u32 alignment, i32* count)
{
    FontMemoryStream* m = (FontMemoryStream*)s;
    u32 k = stream_align_count(m->position, alignment);
    // Padding stops at the end of the data: 3 bytes wanted with 2 left moves by 2, and count
    // reports 2.
    if (k > m->size - m->position) k = (u32)(m->size - m->position);
    m->position += k;
    if (count) *count = (i32)k;
    return 0;
}

const StreamOperationTable mf_table = {
    mf_no_error, mf_set_error, font_stream_get_size<FontMemoryStream>, mf_set_size,
    font_stream_seek<FontMemoryStream>, font_stream_tell<FontMemoryStream>, mf_remaining, mf_flush, mf_write,
    mf_read, mf_read_some, mf_write_zeros, mf_skip, stream_unsupported_map_write, stream_unsupported_map_read,
    stream_unsupported_commit, stream_unsupported_commit, stream_unsupported_to_memstream,
    stream_unsupported_from_memstream,
};

} // namespace

ErrorCode gffstream_open(Stream** out, HFONT font, u32* selector)
{
    *out = nullptr;
    GdiFontStream* g = (GdiFontStream*)mem_alloc_zero(sizeof(GdiFontStream));
    if (!g) return ERR_NOMEM;
    g->head.ops = &gff_table;
    g->head.tag = STREAM_TAG_GFF;
    g->font = font;
    gff_select(font);
    // ~0u asks for the selector to be found, trying a collection first and then selector 0. The
    // answer goes back through selector, so a caller can pass it in next time and skip the probe.
    if (*selector == ~0u) {
        // A font that is no collection refuses the collection selector at 0.
        u8 probe[4];
        g->selector = TTSEL_COLLECTION;
        ErrorCode e = gff_read(&g->head, probe, 4);
        if (e) {
            g->selector = 0;
            g->position = 0;
            e = gff_read(&g->head, probe, 4);
        }
        if (e) {
            Stream* s = &g->head;
            gffstream_close(&s);
            return e;
        }
        *selector = g->selector;
    }
    g->selector = *selector;
    const DWORD size = GetFontData(tt.dc, g->selector, 0, nullptr, 0);
    g->size = size == GDI_ERROR ? 0 : size;
    g->position = 0;
    *out = &g->head;
    return 0;
}

void gffstream_close(Stream** var)
{
    GdiFontStream* g = (GdiFontStream*)*var;
    if (!g) return;
    // The font is taken out of the context first, since GDI fonts must not be deleted while
    // selected. The stream does not delete the font itself.
    if (tt.dc_selected == g->font && tt.dc) {
        SelectObject(tt.dc, tt.dc_font);
        tt.dc_selected = tt.dc_font;
    }
    mem_free(g);
    *var = nullptr;
}

// Keeps the data pointer without copying, so the block must outlive the stream; closing frees just
// the stream.
ErrorCode mfstream_open(Stream** out, const void* data, u32 size)
{
    FontMemoryStream* m = (FontMemoryStream*)mem_alloc_zero(sizeof(FontMemoryStream));
    *out = nullptr;
    if (!m) return ERR_NOMEM;
    m->head.ops = &mf_table;
    m->head.tag = STREAM_TAG_MF;
    m->data = (const u8*)data;
    m->size = size;
    *out = &m->head;
    return 0;
}

void mfstream_close(Stream** var)
{
    if (*var) mem_free(*var);
    *var = nullptr;
}

u8* ttlib_scratch(u32 size)
{
    if (size < TT_SCRATCH_SIZE && tt.scratch) return tt.scratch;
    err_sys(ERROR_INSUFFICIENT_BUFFER);
    return nullptr;
}

ErrorCode tttable_read(const FontTable* table, Stream* s, void* destination, u32 n)
{
    u64 at = 0;
    if (ErrorCode e = stream_tell(s, &at)) return e;
    // The sums are made in 64 bits so they cannot wrap. In a table at offset 100 with length 20,
    // reading 4 bytes at 116 ends at 120 and passes; 5 bytes are refused before the stream moves.
    if (at < table->offset || at + n > (u64)table->offset + table->length) {
        err_app(ERRCAT_FONT, L"The data read range is outside the table range.");
        return TTERR_OUTSIDE_TABLE;
    }
    return stream_read(s, destination, n);
}

int tttable_check(const u8* table, u32 length, const u8* p, u32 n)
{
    // With length 10, p at table + 8 passes for an n of 2 and fails for 3. The 64-bit sum keeps a
    // large n from wrapping back into range.
    if (p >= table && (u64)(p - table) + n <= length) return 0;
    err_app(ERRCAT_FONT, L"The data position is beyond the end of table.");
    return -1;
}

ErrorCode ttstream_tell32(Stream* s, u32* out)
{
    u64 at = 0;
    *out = 0;
    if (ErrorCode e = stream_tell(s, &at)) return e;
    if (at >> 32) {
        err_app(ERRCAT_FONT, L"File pointer exceeded 32bit range.");
        return ERROR_INSUFFICIENT_BUFFER;
    }
    *out = (u32)at;
    return 0;
}

// The pointer handed out is the shared scratch buffer: the caller must not free it, and the next
// load overwrites it.
ErrorCode tttable_load(const FontTable* table, Stream* s, u8** out)
{
    *out = nullptr;
    if (table->length >= TT_SCRATCH_SIZE || !tt.scratch) return err_sys(ERROR_INSUFFICIENT_BUFFER);
    // tttable_read checks the current position, so the seek comes first. If the offset lies past
    // the end of the data, the clamped seek stops short of it and the read is refused.
    if (ErrorCode e = stream_seek(s, table->offset, STREAM_ORIGIN_SET)) return e;
    if (ErrorCode e = tttable_read(table, s, tt.scratch, table->length)) return e;
    *out = tt.scratch;
    return 0;
}
