// CFF and CFF2 table reader: header, INDEXes, the Top DICT, the font DICTs
// of the FDArray (or the Top DICT's one Private DICT), their private DICTs and
// local subroutines, FDSelect and the CFF2 item variation store. Everything
// is read from the font's own copy of the table and every position is
// checked against its length before it is read, so a damaged table fails
// with an error instead of reading past its end.
#include "text/cff.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "foundation/err.h"
#include "foundation/mem.h"
#include "text/cff_font.h"

namespace {

// DICT operators (two-byte ones as 0x0C00 + second byte).
enum : i32 {
    DICT_CHARSTRINGS = 17,
    DICT_PRIVATE = 18,
    DICT_SUBRS = 19,
    DICT_VSINDEX = 22,
    DICT_BLEND = 23,
    DICT_VSTORE = 24,
    DICT_FDARRAY = 0x0C00 + 36,
    DICT_FDSELECT = 0x0C00 + 37,
    DICT_OPERAND = -1, // cff_dict_next pushed an operand
};

enum : u8 { OPERAND_INTEGER = 1, OPERAND_FIXED = 2, OPERAND_REAL = 3 };

// A DICT that pushes a 514th operand fails with CFF_ERR_PARAMETER before anything is written past
// the stack.
const u32 DICT_STACK = 513;
// Differs from the handled formats 0, 3 and 4, so cff_glyph_location falls through to font DICT 0
// for every glyph.
const u8 FDSELECT_NONE = 0xFF;

struct DictOperand {
    u8 type;
    u32 value;
};

// The read position and operand stack of one walk. Operands are kept in the order they were read,
// so an operator's last operand is stack[count - 1].
struct Dict {
    const u8* p;
    const u8* end;
    DictOperand stack[DICT_STACK];
    u32 count;
};

// Table numbers are big-endian. Neither reader checks bounds, so the caller must have passed the
// bytes through inside() or an equivalent length test first.
u32 be16(const u8* p) { return (u32)p[0] << 8 | p[1]; }
u32 be32(const u8* p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }

// Comparing pos first keeps the subtraction from wrapping. With length 100, pos 98 admits n = 2
// but not 3; an empty read at pos 100 passes.
bool inside(const CffFont* f, u64 pos, u64 n) { return pos <= f->length && n <= f->length - pos; }

// Reports the message and hands back the code, so a failed check can be a single return statement.
// The two functions below work the same way.
ErrorCode range_error()
{
    err_app(ERRCAT_FONT, L"The data read range is outside the table range.");
    return CFF_ERR_RANGE;
}

ErrorCode operand_error()
{
    err_app(ERRCAT_FONT, L"Operand error.");
    return CFF_ERR_OPERAND;
}

ErrorCode operand_type_error()
{
    err_app(ERRCAT_FONT, L"Operand type error.");
    return CFF_ERR_TYPE;
}

// One operand or operator of a DICT. Real numbers go through their text, as
// the format defines them by it: nibbles 0-9 digits, a ".", b "E", c "E-",
// e "-", d ends the text and f the number.
ErrorCode cff_dict_next(Dict* d, i32* op)
{
    // The first byte is read unchecked, so p must be before end; dict_walk's loop condition sees
    // to that. d->p moves only on success.
    const u8* p = d->p;
    const u32 left = (u32)(d->end - p);
    const u8 b0 = p[0];
    // Operators carry no operands of their own; those were pushed earlier. Byte 12 starts a
    // two-byte operator: 12 36 gives 0x0C24, which is DICT_FDARRAY.
    if (b0 <= 27 || b0 == 31) {
        if (b0 == 12) {
            if (left < 2) return CFF_ERR_CORRUPT;
            *op = 0x0C00 + p[1];
            d->p = p + 2;
        } else {
            *op = b0;
            d->p = p + 1;
        }
        return 0;
    }
    DictOperand v = {OPERAND_INTEGER, 0};
    u32 n;
    if (b0 >= 32 && b0 <= 246) {
        // One byte covers -107 to 107: 32 gives -107, 139 gives 0 and 246 gives 107.
        v.value = (u32)((i32)b0 - 139);
        n = 1;
    } else if (b0 >= 247 && b0 <= 254) {
        if (left < 2) return CFF_ERR_CORRUPT;
        // These ranges carry on where the one-byte form ends: 247 0 gives 108 and 250 255 gives
        // 1131, while 251 0 gives -108 and 254 255 gives -1131.
        const i32 m = b0 <= 250 ? ((i32)b0 - 247) * 256 + p[1] + 108 : -((i32)b0 - 251) * 256 - p[1] - 108;
        v.value = (u32)m;
        n = 2;
    } else if (b0 == 28) {
        if (left < 3) return CFF_ERR_CORRUPT;
        // The cast through i16 extends the sign: bytes FF FE become 0xFFFE and then -2 rather than
        // 65534.
        v.value = (u32)(i32)(i16)be16(p + 1);
        n = 3;
    } else if (b0 == 29 || b0 == 255) {
        // Both prefixes are followed by four bytes and differ only in type. After 255, the bytes
        // 00 01 80 00 mean 1.5; after 29 they mean 98304.
        if (left < 5) return CFF_ERR_CORRUPT;
        v.value = be32(p + 1);
        if (b0 == 255) v.type = OPERAND_FIXED;
        n = 5;
    } else { // 30: real number
        // Room for 31 characters and the terminator. Further characters are dropped, but their
        // nibbles are still consumed so that n ends just after the number. Example: 30 3A 5F
        // collects "3.5" and leaves n at 3.
        char text[32];
        u32 len = 0;
        bool text_open = true, done = false;
        n = 1;
        while (!done) {
            // Running out of bytes here means the closing f nibble never came, so the number is
            // cut off by the end of the DICT.
            if (n >= left) return CFF_ERR_CORRUPT;
            const u8 byte = p[n++];
            for (int half = 0; half < 2 && !done; half++) {
                const u8 nib = half ? (byte & 15) : (byte >> 4);
                const char* piece = nullptr;
                char digit[2] = {0, 0};
                switch (nib) {
                case 0xA: piece = "."; break;
                case 0xB: piece = "E"; break;
                case 0xC: piece = "E-"; break;
                case 0xD: text_open = false; break;
                case 0xE: piece = "-"; break;
                case 0xF: done = true; break;
                default:
                    digit[0] = (char)('0' + nib);
                    piece = digit;
                    break;
                }
                for (; piece && *piece && text_open && len < 31; piece++) text[len++] = *piece;
            }
        }
        text[len] = 0;
        const float f = (float)strtod(text, nullptr);
        v.type = OPERAND_REAL;
        memcpy(&v.value, &f, 4);
    }
    // Checked before the push, since the count comes from font data and would otherwise index past
    // the array.
    if (d->count >= DICT_STACK) return CFF_ERR_PARAMETER;
    d->stack[d->count++] = v;
    d->p = p + n;
    *op = DICT_OPERAND;
    return 0;
}

// Operand i as an integer: reals are truncated, a 16.16 number or a missing
// operand is an operand error.
ErrorCode dict_int(const Dict* d, u32 i, i64* out)
{
    // Callers pass count - 1 for the last operand. On an empty stack that wraps to 4294967295,
    // which this test turns into an operand error, so they need no check of their own.
    if (i >= d->count) return operand_error();
    const DictOperand& v = d->stack[i];
    if (v.type == OPERAND_INTEGER) {
        *out = (i32)v.value;
        return 0;
    }
    if (v.type == OPERAND_REAL) {
        float f;
        memcpy(&f, &v.value, 4);
        // Clamped first: a float out of the integer range has no integer value.
        const double t = std::isnan(f) ? 0.0 : std::fmax(-2147483648.0, std::fmin(2147483647.0, (double)f));
        *out = (i64)t;
        return 0;
    }
    return operand_error();
}

// A table offset from a DICT operand (offsets are relative to the table
// start); one outside the table makes the reads that follow fail.
u32 table_pos(const CffFont* f, i64 operand)
{
    // Clamping to the length, not failing, leaves the error to the first read: in a table of 1000
    // bytes, -5 and 5000 both become 1000, where inside() refuses even one byte. Zero stays zero,
    // which the rest of the code takes as absent.
    return operand < 0 || operand > (i64)f->length ? f->length : (u32)operand;
}

// An INDEX at *pos (cff2: 32-bit count), or at its stored start when
// at_start; *pos ends after it.
ErrorCode cff_index_read(const CffFont* f, u32* pos, bool at_start, CffIndex* idx)
{
    if (at_start) {
        // Offset 0 holds the table header, so a start of 0 means the DICT never named this INDEX.
        // This is how a font without a CharStrings entry fails to open.
        if (idx->start == 0) return operand_error();
        *pos = idx->start;
    } else {
        idx->start = *pos;
    }
    const u32 count_size = f->cff2 ? 4 : 2;
    u32 at = *pos;
    if (!inside(f, at, count_size)) return range_error();
    idx->count = f->cff2 ? be32(f->data + at) : be16(f->data + at);
    at += count_size;
    // An empty INDEX is its count field alone, with no offset size or offsets after it. Reading on
    // would take the next structure's bytes for an offset size.
    if (idx->count == 0) {
        idx->size = count_size;
        idx->offsets_pos = idx->data_pos = at;
        idx->data_size = 0;
        idx->off_size = 0;
        *pos = at;
        return 0;
    }
    if (!inside(f, at, 1)) return range_error();
    const u32 off_size = f->data[at++];
    if (off_size < 1 || off_size > 4) {
        err_app(ERRCAT_FONT, L"The offset size is invalid. (offSize=%d)", (int)off_size);
        return CFF_ERR_UNSUPPORTED;
    }
    idx->off_size = (u8)off_size;
    idx->offsets_pos = at;
    // There is one more offset than entries, the last marking the end of the data. The sum is
    // 64-bit because a CFF2 count near 2^32 times 4 would wrap in 32 bits and slip through the
    // range check.
    const u64 table_bytes = ((u64)idx->count + 1) * off_size;
    if (!inside(f, at, table_bytes)) return range_error();
    // The last offset gives the data size. With stored one-byte offsets 1 4 9 and count 2, it is
    // 8, and the entries are 3 and 5 bytes long. The offsets in between are not looked at here;
    // index_entry checks them when an entry is fetched.
    const i64 last = cff_offset_at(f->data + at, idx->count, off_size, idx->count);
    if (last < 0) return CFF_ERR_CORRUPT;
    idx->data_pos = (u32)(at + table_bytes);
    idx->data_size = (u32)last;
    if (!inside(f, idx->data_pos, idx->data_size)) return range_error();
    idx->size = idx->data_pos + idx->data_size - idx->start;
    *pos = idx->data_pos + idx->data_size;
    return 0;
}

// Entry i of an INDEX as table offset and length, its offsets in order and
// inside the INDEX data.
bool index_entry(const CffFont* f, const CffIndex* idx, u32 i, u32* offset, u32* length)
{
    if (i >= idx->count) return false;
    const u8* offs = f->data + idx->offsets_pos;
    const i64 a = cff_offset_at(offs, idx->count, idx->off_size, i);
    const i64 b = cff_offset_at(offs, idx->count, idx->off_size, i + 1);
    if (a < 0 || b < a || b > (i64)idx->data_size) return false;
    *offset = idx->data_pos + (u32)a;
    *length = (u32)(b - a);
    return true;
}

// Runs the operators of the DICT at offset, each with its operands on the
// stack; a blend's results stay there for the operator that follows it.
template <class OnOperator>
ErrorCode dict_walk(const CffFont* f, u32 offset, u32 length, OnOperator on_operator)
{
    // With 513 operands of 8 bytes a Dict takes over 4 KB, so it lives on the heap for the length
    // of the walk. Errors end the loop instead of returning, so that the free below is always
    // reached.
    Dict* d = (Dict*)mem_alloc(sizeof(Dict));
    if (!d) return CFF_ERR_MEMORY;
    // The caller must already have checked that offset and length lie inside the table; the walk
    // only guards its own end.
    d->p = f->data + offset;
    d->end = d->p + length;
    d->count = 0;
    ErrorCode rc = 0;
    while (!rc && d->p < d->end) {
        i32 op;
        rc = cff_dict_next(d, &op);
        if (rc || op == DICT_OPERAND) continue;
        rc = on_operator(d, op);
        if (op != DICT_BLEND) d->count = 0;
    }
    mem_free(d);
    return rc;
}

// Private: size and offset, the last two operands.
ErrorCode dict_private(Dict* d, const CffFont* f, u32* size, u32* offset)
{
    // The test keeps count - 2 from wrapping. A negative size is stored as 0, which
    // parse_private_dict treats as an empty Private DICT.
    if (d->count < 2) return operand_error();
    i64 a = 0, b = 0;
    if (ErrorCode rc = dict_int(d, d->count - 2, &a)) return rc;
    if (ErrorCode rc = dict_int(d, d->count - 1, &b)) return rc;
    *size = a < 0 ? 0 : (u32)a;
    *offset = table_pos(f, b);
    return 0;
}

// Only notes down where things are; the structures themselves are read later by cff_open and its
// helpers. Positions that are not mentioned stay 0 from the zeroed CffFont.
ErrorCode parse_top_dict(CffFont* f, u32 offset, u32 length)
{
    return dict_walk(f, offset, length, [f](Dict* d, i32 op) -> ErrorCode {
        ErrorCode rc = 0;
        i64 a = 0;
        switch (op) {
        case DICT_CHARSTRINGS:
            if (!(rc = dict_int(d, d->count - 1, &a))) f->charstrings.start = table_pos(f, a);
            break;
        case DICT_PRIVATE:
            if (!(rc = dict_private(d, f, &f->private_size, &f->private_offset))) f->private_present = true;
            break;
        case DICT_VSTORE:
            // For a plain CFF table the operator is ignored and vstore_offset stays 0, which
            // switches off all the variation handling that follows.
            if (f->cff2 && !(rc = dict_int(d, d->count - 1, &a))) f->vstore_offset = table_pos(f, a);
            break;
        case DICT_FDARRAY:
            if (!(rc = dict_int(d, d->count - 1, &a))) f->fdarray.start = table_pos(f, a);
            break;
        case DICT_FDSELECT:
            if (!(rc = dict_int(d, d->count - 1, &a))) f->fdselect_offset = table_pos(f, a);
            break;
        default: break; // FontBBox, FontMatrix, ROS and the rest are not needed to draw
        }
        return rc;
    });
}

// A font DICT of the FDArray: only its Private entry matters.
ErrorCode parse_font_dict(CffFont* f, u32 offset, u32 length, CffFontDict* fd)
{
    return dict_walk(f, offset, length, [f, fd](Dict* d, i32 op) -> ErrorCode {
        return op == DICT_PRIVATE ? dict_private(d, f, &fd->private_size, &fd->private_offset) : 0;
    });
}

ErrorCode parse_private_dict(CffFont* f, CffFontDict* fd)
{
    // Variation data 0 applies until a vsindex operator picks another, so its region count is set
    // before the walk, where blend needs it. An empty Private DICT gets it too.
    if (f->vstore_offset && !cff_vstore_regions(f, 0, &fd->region_count)) return CFF_ERR_INTERNAL;
    if (fd->private_size == 0) return 0;
    if (!inside(f, fd->private_offset, fd->private_size)) return range_error();
    i64 subrs = 0;
    bool has_subrs = false;
    ErrorCode rc = dict_walk(f, fd->private_offset, fd->private_size, [&](Dict* d, i32 op) -> ErrorCode {
        if (op == DICT_SUBRS) {
            has_subrs = true;
            return dict_int(d, d->count - 1, &subrs);
        }
        if (op == DICT_VSINDEX && f->cff2) {
            if (d->count == 0 || d->stack[d->count - 1].type != OPERAND_INTEGER) return operand_type_error();
            const i32 which = (i32)d->stack[d->count - 1].value;
            u32 regions = 0;
            // The new region count takes effect for the blends after this operator, so the order
            // of operators in the DICT matters.
            if (!f->vstore_offset || which < 0 || !cff_vstore_regions(f, (u32)which, &regions)) return CFF_ERR_INTERNAL;
            fd->vsindex = (u32)which;
            fd->region_count = regions;
        } else if (op == DICT_BLEND && f->cff2) {
            // n defaults, n x regions deltas and n: the deltas and n go.
            if (d->count == 0 || d->stack[d->count - 1].type != OPERAND_INTEGER) return operand_type_error();
            // With n = 2 and 3 regions the stack ends in 2 defaults, 6 deltas and n. drop is 2 * 3
            // + 1 = 7, and the 2 defaults stay for the next operator. A negative n must be
            // refused, as subtracting its drop could raise the count.
            const i64 n = (i32)d->stack[d->count - 1].value;
            const i64 drop = n * fd->region_count + 1;
            if (n < 0 || drop > (i64)d->count) return CFF_ERR_INTERNAL;
            d->count -= (u32)drop;
        }
        return 0;
    });
    if (rc) return rc;
    if (has_subrs) {
        // The Subrs offset counts from the start of the Private DICT, not of the table. The sum is
        // made in 64 bits and then clamped by table_pos.
        const i64 start = (i64)fd->private_offset + subrs;
        fd->subrs.start = table_pos(f, start);
        u32 pos = 0;
        rc = cff_index_read(f, &pos, true, &fd->subrs);
    }
    return rc;
}

// Works out the full size of the FDSelect data and checks it once, so cff_glyph_location can read
// it without further tests. Format 0 has a byte per glyph, so the CharStrings INDEX must have been
// read before.
ErrorCode read_fdselect(CffFont* f)
{
    const u32 at = f->fdselect_offset;
    if (!inside(f, at, 1)) return range_error();
    const u8 format = f->data[at];
    u64 size;
    if (format == 0) {
        size = 1 + (u64)f->charstrings.count;
    } else if (format == 3) {
        if (!inside(f, at + 1, 2)) return range_error();
        f->fdselect_ranges = be16(f->data + at + 1);
        // A 3-byte head, 3 bytes per range and a 2-byte sentinel glyph: 4 ranges take 17 bytes.
        // Format 4 has wider fields, so 2 ranges take 5 + 12 + 4 = 21.
        size = 3 + 3 * (u64)f->fdselect_ranges + 2;
    } else if (format == 4) {
        if (!inside(f, at + 1, 4)) return range_error();
        f->fdselect_ranges = be32(f->data + at + 1);
        size = 5 + 6 * (u64)f->fdselect_ranges + 4;
    } else {
        // An unknown format is not an error: the font still opens and its glyphs use font DICT 0.
        f->fdselect_format = FDSELECT_NONE;
        return 0;
    }
    if (!inside(f, at, size)) return range_error();
    f->fdselect_format = format;
    f->fdselect_size = (u32)size;
    return 0;
}

// The store is preceded by its 16-bit length. vstore_offset is moved past that, since offsets
// inside the store count from there, so this must run exactly once, and before cff_vstore_regions
// is used.
ErrorCode read_vstore(CffFont* f)
{
    if (!inside(f, f->vstore_offset, 2)) return range_error();
    const u32 len = be16(f->data + f->vstore_offset);
    if (!inside(f, f->vstore_offset + 2, len)) return range_error();
    f->vstore_offset += 2;
    f->vstore_length = len;
    return 0;
}

// An FDArray takes precedence over the Top DICT's own Private entry, which otherwise becomes a
// single font DICT. With neither, fd_count stays 0 and cff_glyph_outline reports the missing
// private DICT for any glyph with data.
ErrorCode read_font_dicts(CffFont* f)
{
    if (f->fdarray.start) {
        u32 pos = 0;
        ErrorCode rc = cff_index_read(f, &pos, true, &f->fdarray);
        if (rc) return rc;
        f->fd_count = f->fdarray.count;
        if (f->fd_count) {
            // Zeroed, so a font DICT without a Private entry has size 0 and no subroutines. On a
            // later error the array stays with f, and cff_close frees it.
            f->fds = (CffFontDict*)mem_alloc_zero(sizeof(CffFontDict) * (size_t)f->fd_count);
            if (!f->fds) return CFF_ERR_MEMORY;
        }
        for (u32 i = 0; i < f->fd_count; i++) {
            u32 off, len;
            if (!index_entry(f, &f->fdarray, i, &off, &len)) return CFF_ERR_CORRUPT;
            if ((rc = parse_font_dict(f, off, len, &f->fds[i])) != 0) return rc;
        }
    } else if (f->private_present) {
        f->fds = (CffFontDict*)mem_alloc_zero(sizeof(CffFontDict));
        if (!f->fds) return CFF_ERR_MEMORY;
        f->fd_count = 1;
        f->fds[0].private_offset = f->private_offset;
        f->fds[0].private_size = f->private_size;
    }
    for (u32 i = 0; i < f->fd_count; i++) {
        ErrorCode rc = parse_private_dict(f, &f->fds[i]);
        if (rc) return rc;
    }
    return 0;
}

// The four INDEXes lie back to back, with no offsets naming them, so each read moves pos on to the
// next.
ErrorCode read_cff(CffFont* f)
{
    if (!inside(f, 0, 4)) return range_error();
    memcpy(f->header, f->data, 4);
    u32 pos = f->header[2];
    CffIndex names = {}, top = {}, strings = {};
    ErrorCode rc = cff_index_read(f, &pos, false, &names);
    if (rc) return rc;
    if (names.count != 1) {
        err_app(ERRCAT_FONT, L"The count of Name INDEX is not 1.");
        return CFF_ERR_UNSUPPORTED;
    }
    if ((rc = cff_index_read(f, &pos, false, &top)) != 0) return rc;
    if (top.count != 1) {
        err_app(ERRCAT_FONT, L"The count of Top DICT INDEX is not 1.");
        return CFF_ERR_UNSUPPORTED;
    }
    f->top_dict = top;
    u32 off, len;
    if (!index_entry(f, &top, 0, &off, &len)) return CFF_ERR_CORRUPT;
    if ((rc = parse_top_dict(f, off, len)) != 0) return rc;
    // The strings are not used; this read only carries pos past them to the global subroutines.
    if ((rc = cff_index_read(f, &pos, false, &strings)) != 0) return rc;
    return cff_index_read(f, &pos, false, &f->gsubrs);
}

// CFF2 has no Name, Top DICT or String INDEX. The Top DICT lies bare after the header, its length
// in header bytes 3 and 4, and the global subroutines follow it directly.
ErrorCode read_cff2(CffFont* f)
{
    if (!inside(f, 0, 5)) return range_error();
    memcpy(f->header, f->data, 4);
    const u32 header_size = f->data[2], top_length = be16(f->data + 3);
    if (!inside(f, header_size, top_length)) return range_error();
    f->top_dict.start = f->top_dict.data_pos = header_size;
    f->top_dict.size = f->top_dict.data_size = top_length;
    ErrorCode rc = parse_top_dict(f, header_size, top_length);
    if (rc) return rc;
    u32 pos = header_size + top_length;
    if ((rc = cff_index_read(f, &pos, false, &f->gsubrs)) != 0) return rc;
    return 0;
}

} // namespace

// Stored offsets count from 1, so bytes 01 2C at size 2 are 300 and give 299. i may equal count,
// for the end offset. A result of -1 means a bad argument or a stored 0, and callers must test for
// it.
i64 cff_offset_at(const u8* offsets, u32 count, u32 off_size, u32 i)
{
    if (i > count || off_size < 1 || off_size > 4) return -1;
    const u8* p = offsets + (size_t)i * off_size;
    u32 v = 0;
    for (u32 k = 0; k < off_size; k++) v = v << 8 | p[k];
    return (i64)v - 1;
}

// Subroutine numbers are stored less this bias so that small ones take few bytes: among 100
// subroutines, -107 calls number 0 and -7 calls number 100 - 0 less the bias range, one past the
// last.
i32 cff_subr_bias(u32 count) { return count < 1240 ? 107 : count < 33900 ? 1131 : 32768; }

bool cff_vstore_regions(const CffFont* f, u32 which, u32* regions)
{
    // Needs the offset and length as read_vstore leaves them. The fixed part is 8 bytes, with the
    // number of variation data blocks at byte 6 and their 32-bit offsets from byte 8.
    if (!f->vstore_offset || f->vstore_length < 8) return false;
    const u8* s = f->data + f->vstore_offset;
    const u32 count = be16(s + 6);
    if (which >= count || 8 + 4 * (u64)count > f->vstore_length) return false;
    const u32 at = be32(s + 8 + 4 * which);
    // The region count sits at bytes 4 and 5 of the block, so 6 bytes of it must lie inside the
    // store.
    if ((u64)at + 6 > f->vstore_length) return false;
    *regions = be16(s + at + 4);
    return true;
}

// Takes the number as the charstring gives it, before the bias. The bytes returned point into the
// font's own table copy and last until cff_close.
ErrorCode cff_subr_bytes(const CffFont* f, const CffIndex* idx, i32 number, const u8** bytes, u32* length)
{
    const i64 n = (i64)number + cff_subr_bias(idx->count);
    u32 off, len;
    if (n < 0 || n >= (i64)idx->count || !index_entry(f, idx, (u32)n, &off, &len)) return CFF_ERR_CORRUPT;
    if (len > 65536) return CFF_ERR_TOO_LARGE;
    *bytes = f->data + off;
    *length = len;
    return 0;
}

ErrorCode cff_open(const u8* data, u32 length, bool cff2, CffFont** out)
{
    *out = nullptr;
    // Zeroing matters: a start or offset of 0 is what later code reads as absent.
    CffFont* f = (CffFont*)mem_alloc_zero(sizeof(CffFont));
    if (!f) return CFF_ERR_MEMORY;
    // Its own copy, exactly as long as the table: a read past the end
    // reaches the memory manager's guard page in the checked runs.
    f->data = (u8*)mem_alloc(length ? length : 1);
    if (!f->data) {
        mem_free(f);
        return CFF_ERR_MEMORY;
    }
    if (length) memcpy(f->data, data, length);
    f->length = length;
    f->cff2 = cff2;
    f->fdselect_format = FDSELECT_NONE;
    ErrorCode rc = cff2 ? read_cff2(f) : read_cff(f);
    u32 pos = 0;
    // The order from here on is fixed: CharStrings gives the glyph count that FDSelect format 0
    // needs, and the variation store must be ready before the Private DICTs look up their region
    // counts.
    if (!rc) rc = cff_index_read(f, &pos, true, &f->charstrings);
    if (!rc && f->vstore_offset) rc = read_vstore(f);
    if (!rc && f->fdselect_offset) rc = read_fdselect(f);
    if (!rc) rc = read_font_dicts(f);
    if (rc) {
        cff_close(&f);
        return rc;
    }
    *out = f;
    return 0;
}

void cff_close(CffFont** font)
{
    CffFont* f = *font;
    if (!f) return;
    mem_free(f->fds);
    mem_free(f->data);
    mem_free(f);
    *font = nullptr;
}

u32 cff_glyph_count(const CffFont* font) { return font ? font->charstrings.count : 0; }

u32 cff_font_dict_count(const CffFont* font) { return font->fd_count; }

// ~0u selects the global subroutines, other values a font DICT's local ones. An fd out of range
// returns false and leaves the outputs alone; a missing or empty INDEX returns true with zeros.
bool cff_subr_index(const CffFont* font, u32 fd, u32* data_offset, u32* data_size, u32* count)
{
    const CffIndex* idx;
    if (fd == ~0u)
        idx = &font->gsubrs;
    else if (fd < font->fd_count)
        idx = &font->fds[fd].subrs;
    else
        return false;
    const bool present = idx->start != 0 && idx->count != 0;
    *data_offset = present ? idx->data_pos : 0;
    *data_size = present ? idx->data_size : 0;
    *count = present ? idx->count : 0;
    return true;
}

ErrorCode cff_glyph_location(const CffFont* f, u32 glyph, u32* offset, u32* length, u16* fd_index)
{
    // Also proves that glyph is below the CharStrings count, which the format 0 lookup below
    // relies on for its unchecked read.
    if (!index_entry(f, &f->charstrings, glyph, offset, length)) return CFF_ERR_CORRUPT;
    u32 fd = 0;
    const u8* s = f->data + f->fdselect_offset;
    if (f->fdselect_format == 0) {
        fd = s[1 + glyph];
    } else if (f->fdselect_format == 3 || f->fdselect_format == 4) {
        // The last range whose first glyph is at or before the glyph, which
        // covers it up to the next range's first glyph (or the sentinel).
        const bool wide = f->fdselect_format == 4;
        const u32 head = wide ? 5 : 3, stride = wide ? 6 : 3, n = f->fdselect_ranges;
        auto first_of = [&](u32 r) { return wide ? be32(s + head + r * stride) : be16(s + head + r * stride); };
        // With ranges starting at 0, 10 and 50 and sentinel 80, glyph 20 ends with lo = 2, so
        // range 1 covers it. Glyph 90 ends with lo = 3, fails the sentinel test and keeps font
        // DICT 0.
        u32 lo = 0, hi = n; // ranges [0, lo) start at or before the glyph
        while (lo < hi) {
            const u32 mid = lo + (hi - lo) / 2;
            if (first_of(mid) <= glyph)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo > 0 && glyph < first_of(lo)) { // range n's first glyph is the sentinel
            // A range is its first glyph followed by the font DICT number: 2 + 1 bytes in format
            // 3, 4 + 2 in format 4.
            const u8* r = s + head + (lo - 1) * stride;
            fd = wide ? be16(r + 4) : r[2];
        }
    }
    *fd_index = (u16)fd;
    return 0;
}

ErrorCode cff_glyph_outline(const CffFont* f, u32 glyph, GlyphOutline* out, u8* scratch, u32 scratch_size,
                            CffBounds* bounds)
{
    // The output is emptied before anything can fail, so a caller never sees the previous glyph's
    // pointers or counts after an early return.
    out->cubic = 1;
    out->elements = nullptr;
    out->contour_ends = nullptr;
    out->points = nullptr;
    out->element_count = out->contour_count = out->point_count = 0;
    if (bounds) *bounds = {0, 0, 0, 0};
    u32 offset, length;
    u16 fd;
    ErrorCode rc = cff_glyph_location(f, glyph, &offset, &length, &fd);
    if (rc) return err_sys(rc);
    if (length == 0) return CFF_ERR_NULL_GLYPH;
    if (length > 65535) return err_sys(CFF_ERR_TOO_LARGE);
    // FDSelect values are not checked when the font is opened, so this test guards the use of
    // fds[fd].
    if (fd >= f->fd_count) {
        err_app(ERRCAT_FONT, L"The glyph has no private DICT. (glyph=%u fd=%u)", glyph, (u32)fd);
        return CFF_ERR_CORRUPT;
    }
    rc = t2_run(f, fd, f->data + offset, length, out, scratch, scratch_size, bounds);
    // A charstring that ran but drew no contour gets the same result as an empty one, so blank
    // glyphs look alike to the caller.
    if (rc == 0 && out->contour_count == 0) return CFF_ERR_NULL_GLYPH;
    return rc;
}
