// The walk of a stored skin block before it is decoded. The decoder turns
// offsets into addresses and the drawing code follows them, so a block that
// does not hold together is refused as a whole here: every record it names
// lies inside it, aligned, with its counts fitting, and its stored flags are
// clear. Entries that would be addresses of ready bitmaps and masks outside
// the block (data kinds 3, 4, 5, 6, 11 and 13) cannot be checked and are
// refused.
#include <cstring>
#include <vector>

#include "toolkit/skin_int.h"

namespace {

constexpr int expr_depth_limit = 16; // as the evaluator's
constexpr int piece_depth_limit = 7;  // as the decoder's
constexpr u8 height_walking = 0xFF;
constexpr u32 palette_count_max = 0xFFFF;
constexpr u32 bitmap_side_max = 4096;

// What a stretch of the block was taken as. Decoding writes into headers,
// value lists, expressions, parts, pieces and image records, and preparation
// parses bitmaps, palettes, program headers and region data: no two of
// these may share a byte, or a write through one would change what was
// checked of the other.
enum Claim : u8 { C_FREE, C_HEADER, C_VALUES, C_EXPR, C_PART, C_PIECE, C_IMAGE, C_BITMAP, C_PALETTE, C_PROGRAM, C_REGION };

struct Walk {
    const u8* b;
    u32 size;
    std::vector<u32> start;     // per word: 1 + the first word of the record that owns it, 0 free
    std::vector<u8> type;       // per word: its Claim
    std::vector<u8> expr_depth; // per word: 1 + the smallest depth an expression there was walked at
    std::vector<u8> height;     // per word: 1 + how deep pieces nest below the piece there, or height_walking
};

template <class T> T rd(const Walk* w, u64 off)
{
    T v;
    memcpy(&v, w->b + off, sizeof v);
    return v;
}

bool fits(const Walk* w, u64 off, u64 n) { return off <= w->size && n <= w->size - off; }
bool aligned(const Walk* w, u64 off, u64 n) { return off != 0 && off % 8 == 0 && fits(w, off, n); }

// Claims the bytes [off, off + n) for the record starting at `at`: 1 when
// the record's first word was free, 0 when that record was claimed before,
// -1 when a word belongs to something else.
int claim(Walk* w, Claim c, u64 at, u64 off, u64 n)
{
    const u32 id = (u32)(at / 4) + 1;
    const bool again = w->start[at / 4] == id && w->type[at / 4] == c;
    for (u64 i = off / 4; i < (off + n + 3) / 4; i++) {
        if (w->start[i] == 0) {
            w->start[i] = id;
            w->type[i] = c;
        } else if (w->start[i] != id || w->type[i] != c) {
            return -1;
        }
    }
    return again ? 0 : 1;
}

u32 kind_of(u32 word) { return word >> 24 & 0xF; }

// The evaluator reads the first two words of every expression it is pointed
// at (a cached result), and walks one only below the depth limit.
bool expr(Walk* w, u32 off, int depth)
{
    if (off % 4 != 0 || !fits(w, off, 8) || claim(w, C_EXPR, off, off, 8) < 0) return false;
    if (depth >= expr_depth_limit) return true;
    u8& d = w->expr_depth[off / 4];
    if (d && d <= depth + 1) return true;
    d = (u8)(depth + 1);
    for (u32 i = 0; i < SKIN_EXPR_MAX_WORDS; i++) {
        const u64 at = off + 4ull * i;
        if (!fits(w, at, 4) || claim(w, C_EXPR, off, at, 4) < 0) return false;
        const u32 word = rd<u32>(w, at);
        if (word == SKIN_EXPR_END) break;
        if (word == SKIN_EXPR_CACHED) {
            if (i + 1 < SKIN_EXPR_MAX_WORDS && (!fits(w, at + 4, 4) || claim(w, C_EXPR, off, at + 4, 4) < 0))
                return false;
            break;
        }
        if (kind_of(word) == SKIN_VALUE_EXPRESSION && !expr(w, word & 0xFFFFFF, depth + 1)) return false;
    }
    return true;
}

bool value_word(Walk* w, u32 word)
{
    return kind_of(word) != SKIN_VALUE_EXPRESSION || expr(w, word & 0xFFFFFF, 0);
}

bool values(Walk* w, u64 off)
{
    if (!aligned(w, off, 8)) return false;
    const u32 count = rd<u32>(w, off);
    if (!fits(w, off, 8 + 4ull * count)) return false;
    const int c = claim(w, C_VALUES, off, off, 8 + 4ull * count);
    if (c <= 0) return c == 0;
    if (rd<u8>(w, off + 4) != 0) return false;
    for (u32 i = 0; i < count; i++)
        if (!value_word(w, rd<u32>(w, off + 8 + 4ull * i))) return false;
    return true;
}

bool bitmap(Walk* w, u32 a)
{
    if (a % 8 != 0 || !fits(w, a, 2)) return false;
    if (w->b[a] != 'B' || w->b[a + 1] != 'M') return claim(w, C_BITMAP, a, a, 2) >= 0; // refused at preparation
    if (!fits(w, a, 14 + 56) || claim(w, C_BITMAP, a, a, 14 + 56) < 0) return false;
    const u32 pixels = rd<u32>(w, a + 10);
    const i32 width = rd<i32>(w, a + 18), height = rd<i32>(w, a + 22);
    // Preparation refuses other depths with a message, but the info of an
    // icon not yet prepared describes the pixels whatever their depth.
    const u16 bits = rd<u16>(w, a + 28);
    if (width <= 0 || height == 0 || height == INT32_MIN) return false;
    const u32 h = height < 0 ? (u32)-height : (u32)height;
    if ((u32)width > bitmap_side_max || h > bitmap_side_max || pixels % 4 != 0) return false;
    const u64 n = ((((u64)width * bits + 7) / 8 + 3) & ~3ull) * h; // rows as a view of it steps them
    return fits(w, (u64)a + pixels, n) && claim(w, C_BITMAP, a, (u64)a + pixels, n) >= 0;
}

bool image(Walk* w, u64 off)
{
    if (!aligned(w, off, sizeof(SkinImageRecord))) return false;
    const int c = claim(w, C_IMAGE, off, off, sizeof(SkinImageRecord));
    if (c <= 0) return c == 0;
    SkinImageRecord r;
    memcpy(&r, w->b + off, sizeof r);
    // Whatever its tag, a record flagged prepared would be taken to hold the
    // address of an image.
    if (r.prepared != 0) return false;
    const bool bimg = memcmp(r.tag, "BIMG", 4) == 0, vimg = memcmp(r.tag, "VIMG", 4) == 0;
    if (!bimg && !vimg) return true; // refused with a message at preparation
    if (!aligned(w, r.b, 4)) return false;
    const u32 n = rd<u32>(w, r.b);
    if (n > palette_count_max || !fits(w, r.b, 4 + 8ull * n) || claim(w, C_PALETTE, r.b, r.b, 4 + 8ull * n) < 0)
        return false;
    if (bimg) return bitmap(w, r.a);
    if (r.a % 4 != 0 || !fits(w, r.a, sizeof(SkinProgramHeader)) ||
        claim(w, C_PROGRAM, r.a, r.a, sizeof(SkinProgramHeader)) < 0)
        return false;
    SkinProgramHeader h;
    memcpy(&h, w->b + r.a, sizeof h);
    return value_word(w, h.width) && value_word(w, h.height);
}

// Win32 region data: a 32-byte header of size 32, then its rectangles.
bool region(Walk* w, u64 off)
{
    if (!aligned(w, off, sizeof(RGNDATAHEADER))) return false;
    const RGNDATAHEADER h = rd<RGNDATAHEADER>(w, off);
    const u64 n = 32 + 16ull * h.nCount;
    return h.dwSize == sizeof(RGNDATAHEADER) && h.nCount <= 0xFFFFF && fits(w, off, n) &&
           claim(w, C_REGION, off, off, n) >= 0;
}

bool refused_kind(u8 kind)
{
    return kind == DT_TILED || kind == DT_TILED_FRAME || kind == DT_PATDAT || kind == DT_IMAGE ||
           kind == DT_RENDERED || kind == DT_PATIDX;
}

// How deep pieces nest below the piece (0 for one without children), or -1
// when the piece is not sound. Drawing follows children recursively: a piece
// reached at depth d must not have more than 7 - d levels below it, however
// the walk reached it first, and no piece may be its own descendant.
int piece(Walk* w, u64 off, int depth)
{
    if (depth > piece_depth_limit || !aligned(w, off, sizeof(SkinPiece))) return -1;
    SkinPiece p;
    memcpy(&p, w->b + off, sizeof p);
    const u32 n = p.data_count + p.extra_count + (p.has_source ? 2u : 0u);
    if (!fits(w, off, sizeof p + 8ull * n)) return -1;
    const int c = claim(w, C_PIECE, off, off, sizeof p + 8ull * n);
    if (c < 0) return -1;
    u8& known = w->height[off / 4];
    if (c == 0) {
        if (known == height_walking) return -1; // its own descendant
        const int h = known - 1;
        return depth + h <= piece_depth_limit ? h : -1;
    }
    known = height_walking;
    if (p.flags != 0 || refused_kind(p.data_kind)) return -1;
    for (u32 word : p.coords)
        if (kind_of(word) == 3 && !expr(w, word & 0xFFFFFF, 0)) return -1;
    const u64 at = off + sizeof p;
    auto entry = [&](u32 k) { return rd<u64>(w, at + 8ull * k); };
    if (p.data_kind == DT_TILEDSRC || p.data_kind == DT_IMAGESRC || p.data_kind == DT_VECTOR)
        for (u32 k = 0; k < p.data_count; k++)
            if (entry(k) && !image(w, entry(k))) return -1;
    const bool parent = p.kind >= PIECE_FRAME && p.kind <= PIECE_ADAPTIVE;
    int height = 0;
    for (u32 k = p.data_count; k < p.data_count + p.extra_count; k++) {
        const u64 e = entry(k);
        if (parent) {
            const int h = piece(w, e, depth + 1);
            if (h < 0) return -1;
            if (h + 1 > height) height = h + 1;
        } else if (e && !(p.data_kind == DT_PATVEC ? image(w, e) : region(w, e))) {
            return -1;
        }
    }
    if (depth + height > piece_depth_limit) return -1;
    known = (u8)(height + 1);
    return height;
}

} // namespace

bool skin_block_valid(const u8* block, u32 size)
{
    if (!block || size < sizeof(SkinDataHeader) || size > SKIN_BLOCK_MAX) return false;
    SkinDataHeader h;
    memcpy(&h, block, sizeof h);
    if (memcmp(h.magic, SKIN_MAGIC, 8) != 0 || h.size != size || h.flags != 0) return false;
    const u32 words = size / 4 + 1;
    Walk w = {block, size, std::vector<u32>(words), std::vector<u8>(words), std::vector<u8>(words),
              std::vector<u8>(words)};
    const u64 head = sizeof h + 8ull * h.part_count;
    if (!fits(&w, 0, head) || claim(&w, C_HEADER, 0, 0, head) < 0 || !values(&w, h.values)) return false;
    for (u32 i = 0; i < h.part_count; i++) {
        const u64 p = rd<u64>(&w, sizeof h + 8ull * i);
        if (!aligned(&w, p, sizeof(SkinPart))) return false;
        const SkinPart part = rd<SkinPart>(&w, p);
        if (!fits(&w, p, sizeof part + 8ull * part.piece_count)) return false;
        const int c = claim(&w, C_PART, p, p, sizeof part + 8ull * part.piece_count);
        if (c < 0) return false;
        if (c == 0) continue; // a record shared by two part indices
        if (part.flags != 0 || (part.values && !values(&w, part.values))) return false;
        for (u32 k = 0; k < part.piece_count; k++)
            if (piece(&w, rd<u64>(&w, p + sizeof part + 8ull * k), 0) < 0) return false;
    }
    return true;
}
