// Decoding a skin block for one DPI (a copy in the scale's arena with its
// offsets turned into addresses, values resolved and pieces scaled), and the
// check and preparation of its pieces: colour indices looked up, "BIMG"
// bitmaps coloured, "VIMG" programs rendered into bitmaps and masks.
#include <cstring>

#include "foundation/err.h"
#include "toolkit/skin_int.h"

namespace {

// Top-level pieces have depth 0, so eight levels are accepted.
constexpr int piece_depth_limit = 7;
// 14 bytes of file header, 124 of BITMAPV5HEADER and 12 of colour masks make 150; two zero bytes
// follow.
constexpr u32 bm_pixels_at = 152;

// Going through uintptr_t widens a 32-bit pointer with zeros, never with its sign.
u64 address(const void* p) { return (u64)(uintptr_t)p; }

// What the recursion of scale_piece shares. main must already be resolved, because coordinate
// words may refer to its entries.
struct Decode {
    u8* copy;
    SkinValueList* main;
    i32 s;
};

// A piece met again while its children are being scaled is its own
// ancestor: such a block is refused (drawing it would never end).
bool scale_piece(const Decode* d, SkinPiece* p, int depth)
{
    if (depth > piece_depth_limit || (p->flags & SKIN_PIECE_SCALING)) return false;
    // Several parents may share one piece. A second pass would add the base to its entries again
    // and read scaled coordinates as words.
    if (p->flags & SKIN_PIECE_SCALED) return true;
    p->flags |= SKIN_PIECE_SCALING;
    // The piece's quantum affects plain offsets and the source rectangle; expressions in the
    // coordinates still use the DPI scale.
    const i32 ps = skin_quantum_scale(d->s, p->quantum);
    for (u32& c : p->coords) c = skin_coord_scale(d->copy, d->main, c, d->s, ps);
    u64* e = skin_entries(p);
    const u64 base = address(d->copy);
    // Only these kinds keep record offsets in their data entries. The others are left as stored,
    // and 0 stays 0 as the mark for no record.
    if (p->data_kind == DT_TILEDSRC || p->data_kind == DT_IMAGESRC || p->data_kind == DT_VECTOR)
        for (u32 k = 0; k < p->data_count; k++)
            if (e[k]) e[k] += base;
    // The extra entries are child pieces only for these kinds. A normal piece's extras also become
    // addresses, but are not followed as pieces.
    const bool parent = p->kind >= PIECE_FRAME && p->kind <= PIECE_ADAPTIVE;
    for (u32 k = p->data_count; k < (u32)p->data_count + p->extra_count; k++) {
        if (!e[k]) continue;
        e[k] += base;
        // A refusal leaves the ancestors marked as being scaled; skin_table_decode then returns no
        // table.
        if (parent && !scale_piece(d, reinterpret_cast<SkinPiece*>(e[k]), depth + 1)) return false;
    }
    if (p->has_source) {
        // Four 32-bit values in two 64-bit slots, scaled with the piece: 10 at 150 % becomes 15.
        i32 src[4];
        u64* pair = e + p->data_count + p->extra_count;
        memcpy(src, pair, sizeof src);
        for (i32& v : src) v = (i32)(((i64)v * ps) >> 14);
        memcpy(pair, src, sizeof src);
    }
    // Set only now, after the children, so that a piece reached again from below is still seen as
    // being scaled.
    p->flags = (u8)((p->flags & ~SKIN_PIECE_SCALING) | SKIN_PIECE_SCALED);
    return true;
}

// ---- preparation ----

struct Prep {
    SkinScale* scale;
    SkinDataHeader* table;
    // The same memory as table, seen as bytes, to which the offsets a and b of the image records
    // are added.
    u8* block;
    SkinValueList* main;
};

// Returns false so that a check can report and fail in one return statement.
bool report(const wchar_t* text, const void* address)
{
    err_app(ERRCAT_INVALID_DATA, text, address);
    return false;
}

// Copies bytes instead of casting, so neither the alignment nor the declared type at the address
// matters.
template <class T> T rd(const void* p, size_t off = 0)
{
    T v;
    memcpy(&v, static_cast<const u8*>(p) + off, sizeof v);
    return v;
}

// Colour indices of the data entries replaced by the colour table's words;
// every index is checked before any entry changes.
bool lookup_colours(const Prep* pr, SkinPiece* p)
{
    const u32* table = pr->scale->colour_table;
    u64* e = skin_entries(p);
    for (u32 k = 0; k < p->data_count; k++)
        if (!table || e[k] >= table[0]) return false;
    // The entries are colours from here on. The caller must change data_kind straight away, or a
    // later check would look the colours up as indices.
    for (u32 k = 0; k < p->data_count; k++) e[k] = table[e[k]];
    return true;
}

// A new top-down 32-bit 'BM' image with a version-5 header, pixels at 152.
u8* new_bitmap(const Prep* pr, i32 w, i32 h, bool alpha)
{
    // The product relies on the callers having checked the size with strip_holds.
    const u32 image = (u32)w * (u32)h * 4;
    u8* b = static_cast<u8*>(skin_arena_alloc(pr->scale->arena, bm_pixels_at + image));
    if (!b) return nullptr;
    // Only the header is cleared; the pixels are left for the caller to fill completely.
    memset(b, 0, bm_pixels_at);
    // File size, reserved word and pixel offset, stored from byte 2 right behind the letters BM.
    const u32 file[3] = {bm_pixels_at + image, 0, bm_pixels_at};
    b[0] = 'B';
    b[1] = 'M';
    memcpy(b + 2, file, sizeof file);
    BITMAPV5HEADER v5;
    memset(&v5, 0, sizeof v5);
    v5.bV5Size = sizeof v5;
    v5.bV5Width = w;
    // A negative height marks the rows as top-down, which matches the order the callers write them
    // in.
    v5.bV5Height = -h;
    v5.bV5Planes = 1;
    v5.bV5BitCount = 32;
    v5.bV5Compression = BI_BITFIELDS;
    v5.bV5SizeImage = image;
    v5.bV5XPelsPerMeter = v5.bV5YPelsPerMeter = 2835;
    v5.bV5RedMask = 0xFF0000;
    v5.bV5GreenMask = 0xFF00;
    v5.bV5BlueMask = 0xFF;
    v5.bV5AlphaMask = alpha ? 0xFF000000u : 0u;
    v5.bV5CSType = 0x57696E20; // LCS_WINDOWS_COLOR_SPACE
    v5.bV5Intent = 4;          // LCS_GM_IMAGES
    memcpy(b + 14, &v5, sizeof v5);
    // The colour masks stand once more behind the header, at byte 138.
    const u32 masks[3] = {0xFF0000, 0xFF00, 0xFF};
    memcpy(b + 14 + sizeof v5, masks, sizeof masks);
    return b;
}

// An empty size is refused, and so is a negative one, which turns into a huge number when passed
// as u32.
bool strip_holds(const Surface* strip, u32 w, u32 h)
{
    return strip && strip->pixels && strip->bits == 32 && w >= 1 && h >= 1 && w <= (u32)strip->width &&
           h <= (u32)strip->height;
}

// black and white of the grey bitmap become palette colours 0 and 1 (index A).
u8* prepare_bimg(const Prep* pr, const SkinImageRecord* r)
{
    const u8* bm = pr->block + r->a;
    Surface view, *strip = surface_scratch_horizontal();
    if (!surface_view_bitmap(&view, bm) || view.bits != 32 || !strip_holds(strip, view.width, view.height)) {
        report(L"Illegal bitmap data. (addr=%p)", bm);
        return nullptr;
    }
    const i32 w = view.width, h = view.height;
    // The strip is shared scratch space, so leftovers of an earlier image must be cleared before
    // blending onto it.
    surface_fill_xywh(strip, 0, 0, w, h, 0);
    surface_blend_bitmap(strip, 0, 0, w, h, bm, 0, 0, SURFACE_BLEND_ALL | SURFACE_OPACITY(256));
    const u8* pal = pr->block + r->b;
    const u32 count = rd<u32>(pal);
    const u32* table = pr->scale->colour_table;
    // Palette entries are 8 bytes each after a 4-byte count, so entry 1 starts at byte 12. An
    // entry past the count, or a missing colour table, gives black.
    auto colour = [&](u32 k) { return k < count && table ? skin_table_colour(table, rd<u16>(pal, 4 + 8 * k)) : 0u; };
    const u32 c0 = colour(0), c1 = colour(1);
    u8* out = new_bitmap(pr, w, h, true);
    if (!out) return nullptr;
    u8* px = out + bm_pixels_at;
    for (i32 y = 0; y < h; y++) {
        const u8* row = strip->pixels + (intptr_t)y * strip->stride;
        for (i32 x = 0; x < w; x++) {
            u8 p[4];
            memcpy(p, row + 4 * x, 4);
            const i32 a = p[3];
            // v' = a (c0 255 + v (c1 - c0)) / 65025 per channel, toward zero.
            for (int ch = 0; ch < 3 && a > 0; ch++) {
                const i32 k0 = (i32)(c0 >> (8 * ch) & 0xFF), k1 = (i32)(c1 >> (8 * ch) & 0xFF);
                // 65025 is 255 x 255, one factor for the grey value and one for alpha, so the
                // result is premultiplied. With k0 = 0, k1 = 200, v = 255 and a = 128 it is
                // 6528000 / 65025 = 100. Pixels with alpha 0 skip this step.
                p[ch] = (u8)(a * (k0 * 255 + p[ch] * (k1 - k0)) / 65025);
            }
            memcpy(px + ((intptr_t)y * w + x) * 4, p, 4);
        }
    }
    return out;
}

// Runs a "VIMG" record's program on the horizontal strip at its size; false
// when the record is no vector image or its size does not fit the strip.
bool render_vimg(const Prep* pr, const SkinImageRecord* r, i32* w_out, i32* h_out, u8* flags)
{
    const auto* head = reinterpret_cast<const SkinProgramHeader*>(pr->block + r->a);
    const i32 s = pr->scale->s;
    // The main table is completely resolved by now, so a size word may refer to any of its
    // entries.
    const u32 limit = pr->main->count;
    const u32 w = skin_value_resolve(pr->block, pr->main, head->width, s, limit);
    const u32 h = skin_value_resolve(pr->block, pr->main, head->height, s, limit);
    Surface* strip = surface_scratch_horizontal();
    if (!strip_holds(strip, w, h)) return false;
    // Nominal size of a kind-0 word, else the DPI scale.
    auto factor = [&](u32 word, u32 size) {
        // A width word of 16 that resolved to 24 gives a factor of 1.5, so the drawing follows the
        // rounded size and not the raw DPI scale.
        const u32 nominal = word & 0xFFFF;
        return (word >> 24 & 0xF) == 0 && nominal ? (float)size / (float)nominal : (float)s / 16384.0f;
    };
    surface_fill_xywh(strip, 0, 0, (i32)w, (i32)h, 0);
    if (vector_program_run(strip, (i32)w, (i32)h, false, pr->block, pr->main, pr->scale->colour_table,
                           factor(head->width, w), factor(head->height, h), head, pr->block + r->b, nullptr, 0) != 0)
        return false;
    *w_out = (i32)w;
    *h_out = (i32)h;
    *flags = head->flags;
    // The picture exists only on the shared strip; the caller has to copy it before the strip is
    // used again.
    return true;
}

u8* prepare_vimg(const Prep* pr, const SkinImageRecord* r)
{
    i32 w = 0, h = 0;
    u8 flags = 0;
    if (!render_vimg(pr, r, &w, &h, &flags)) return nullptr;
    u8* out = new_bitmap(pr, w, h, flags & VIMG_HAS_ALPHA);
    if (!out) return nullptr;
    const Surface* strip = surface_scratch_horizontal();
    // Copied row by row, because the strip's stride need not equal w x 4.
    for (i32 y = 0; y < h; y++)
        memcpy(out + bm_pixels_at + (intptr_t)y * w * 4, strip->pixels + (intptr_t)y * strip->stride, (size_t)w * 4);
    return out;
}

u8* prepare_mask(const Prep* pr, const SkinImageRecord* r)
{
    i32 w = 0, h = 0;
    u8 flags = 0;
    // The mask header stores its size in 16-bit fields, so larger images are refused.
    if (!render_vimg(pr, r, &w, &h, &flags) || w > 0xFFFF || h > 0xFFFF) return nullptr;
    // Rounds the size up to a multiple of 4: 33 becomes 36.
    const size_t n = (sizeof(MaskImage) + (size_t)w * h + 3) & ~(size_t)3;
    u8* m = static_cast<u8*>(skin_arena_alloc(pr->scale->arena, n));
    if (!m) return nullptr;
    const MaskImage head = {{'P', 'D'}, 8, 0, (u16)w, (u16)h};
    memcpy(m, &head, sizeof head);
    const Surface* strip = surface_scratch_horizontal();
    // Keeps just the fourth byte of each pixel, its alpha, in rows without padding.
    for (i32 y = 0; y < h; y++)
        for (i32 x = 0; x < w; x++)
            m[sizeof head + (size_t)y * w + x] = strip->pixels[(intptr_t)y * strip->stride + x * 4 + 3];
    return m;
}

// The prepared image of an image record, made once per scale; the record
// keeps it in bytes 8-15. A record prepared as the other kind (bitmap or
// mask) has lost its offsets and cannot serve.
u64 prepare_record(const Prep* pr, u64 entry, u32 want)
{
    auto* r = reinterpret_cast<SkinImageRecord*>(entry);
    const bool bimg = memcmp(r->tag, "BIMG", 4) == 0, vimg = memcmp(r->tag, "VIMG", 4) == 0;
    // A mask can only come from a vector program, while a bitmap can come from either record type.
    if ((want == SKIN_IMAGE_MASK ? !vimg : !bimg && !vimg) || (r->prepared && r->prepared != want)) {
        report(L"Illegal vector data. (addr=%p)", r);
        return 0;
    }
    if (r->prepared) return rd<u64>(r, 8);
    u8* image = want == SKIN_IMAGE_MASK ? prepare_mask(pr, r) : bimg ? prepare_bimg(pr, r) : prepare_vimg(pr, r);
    // On failure the record still has its offsets and is not marked, so it can be tried again.
    if (!image) return 0;
    r->prepared = want;
    const u64 a = address(image);
    // The 64-bit address covers both offset fields a and b, which is why prepared has to be set
    // along with it.
    memcpy(reinterpret_cast<u8*>(r) + 8, &a, 8);
    return a;
}

// The entries change only once every image is made: a piece that fails part
// way keeps its record offsets for the next attempt (the records made so
// far keep their images).
bool prepare_images(const Prep* pr, SkinPiece* p)
{
    u64* e = skin_entries(p);
    // data_count is a u8, so 255 slots are enough for any piece. Entries of 0 stay 0.
    u64 images[255] = {};
    for (u32 k = 0; k < p->data_count; k++)
        if (e[k] && !(images[k] = prepare_record(pr, e[k], SKIN_IMAGE_BITMAP))) return false;
    memcpy(e, images, p->data_count * sizeof(u64));
    return true;
}

// Declared ahead because check_piece and check_children call each other down the piece tree.
bool check_piece(const Prep* pr, SkinPiece* p);

bool check_children(const Prep* pr, SkinPiece* p)
{
    for (u32 k = 0; k < p->extra_count; k++)
        if (!check_piece(pr, skin_child(p, k))) return false;
    return true;
}

// data_kind changes together with the entries, before the children are checked. If a child fails,
// a later attempt finds the converted kind and does not convert the entries twice.
bool check_assembly(const Prep* pr, SkinPiece* p)
{
    switch (p->data_kind) {
    case DT_NONE:
    case DT_COLOR:
    case DT_TILED:
    case DT_TILED_FRAME: break;
    case DT_PARENT:
        if (p->data_count != 0) return report(L"Illegal number of data for DT_PARENT. (addr=%p)", p);
        return true; // its children are not checked
    case DT_TILEDSRC:
        if (!prepare_images(pr, p)) return false;
        p->data_kind = DT_TILED;
        break;
    case DT_COLORIDX:
        if (!lookup_colours(pr, p)) return false;
        p->data_kind = DT_COLOR;
        break;
    default: return report(L"Illegal data type in assembly part. (addr=%p)", p);
    }
    return check_children(pr, p);
}

bool check_normal(const Prep* pr, SkinPiece* p)
{
    // This is the message text, not a count; the count is p->extra_count.
    const wchar_t* extra_count = L"Illegal number of extra data for DT_PATDAT. (addr=%p)";
    switch (p->data_kind) {
    case DT_NONE:
    case DT_COLOR:
    case DT_TILED:
    case DT_IMAGE:
    // Vector pieces pass unrendered; skin_table_vector_draw runs their programs on request.
    case DT_VECTOR: return true;
    case DT_PARENT: return p->data_count == 0 || report(L"Illegal number of data for DT_PARENT. (addr=%p)", p);
    case DT_PATDAT: return p->extra_count == 1 || report(extra_count, p);
    case DT_TILEDSRC:
    case DT_IMAGESRC:
        if (!prepare_images(pr, p)) return false;
        // The new kind tells draw_normal that the entries are now finished bitmaps, to be tiled or
        // blended as premultiplied.
        p->data_kind = p->data_kind == DT_TILEDSRC ? DT_TILED : DT_RENDERED;
        return true;
    case DT_PATVEC: {
        if (p->extra_count != 1) return report(extra_count, p);
        // The mask first: colours looked up stay looked up.
        u64* e = skin_entries(p);
        // An entry of 0 means there is no mask and is accepted, so a 0 from prepare_record is a
        // failure only where the entry was set.
        const u64 mask = e[p->data_count] ? prepare_record(pr, e[p->data_count], SKIN_IMAGE_MASK) : 0;
        if (e[p->data_count] && !mask) return false;
        if (!lookup_colours(pr, p)) return false;
        // Stored only after both steps succeeded. Until then the entry names the record, so a
        // failed colour lookup can be retried and finds the mask already made.
        e[p->data_count] = mask;
        p->data_kind = DT_PATDAT;
        return true;
    }
    case DT_COLORIDX:
        if (!lookup_colours(pr, p)) return false;
        p->data_kind = DT_COLOR;
        return true;
    case DT_PATIDX:
        if (p->extra_count != 1) return report(extra_count, p);
        // Here the extra entry needs no conversion; only the colours do.
        if (!lookup_colours(pr, p)) return false;
        p->data_kind = DT_PATDAT;
        return true;
    default: return report(L"Illegal data type in normal part. (addr=%p)", p);
    }
}

bool check_piece(const Prep* pr, SkinPiece* p)
{
    // Shared pieces are met more than once, and this flag makes the later visits cheap.
    if (p->flags & SKIN_PIECE_CHECKED) return true;
    bool ok;
    switch (p->kind) {
    case PIECE_ADAPTIVE:
        ok = p->data_kind == DT_NONE ? check_children(pr, p)
                                     : report(L"Illegal data type in adaptive size part. (addr=%p)", p);
        break;
    case PIECE_FRAME:
        // The frame functions address children by fixed numbers up to 8, so exactly nine are
        // required.
        ok = p->extra_count == 9 ? check_assembly(pr, p) : report(L"Illegal number of part in frame part. (addr=%p)", p);
        break;
    case PIECE_ASSEMBLY: ok = check_assembly(pr, p); break;
    case PIECE_NORMAL: ok = check_normal(pr, p); break;
    default: ok = report(L"Illegal part type. (addr=%p)", p); break;
    }
    // A failed piece stays unmarked and is checked again on the next attempt.
    if (ok) p->flags |= SKIN_PIECE_CHECKED;
    return ok;
}

} // namespace

SkinDataHeader* skin_table_decode(SkinScale* scale, const u8* block)
{
    u32 size;
    // The size follows the 8-byte magic and is copied out as bytes, so the stored block need not
    // be aligned.
    memcpy(&size, block + 8, 4);
    // The steps below follow the block's counts and offsets without testing them again, so this
    // check has to come first.
    if (!skin_block_valid(block, size)) return nullptr;
    u8* copy = static_cast<u8*>(skin_arena_alloc(scale->arena, size));
    if (!copy) return nullptr;
    // The stored block stays unchanged and can be decoded again for another scale.
    memcpy(copy, block, size);
    auto* h = reinterpret_cast<SkinDataHeader*>(copy);
    const u64 base = address(copy);
    u64* parts = reinterpret_cast<u64*>(h + 1);
    h->values += base;
    for (u32 i = 0; i < h->part_count; i++) parts[i] += base;
    Decode d = {copy, skin_main_values(h), scale->s};
    // Must come before the parts: their value lists and the pieces' coordinates read main entries
    // as finished pixels.
    skin_values_resolve(copy, d.main, d.main, d.s);
    h->flags |= 1;
    for (u32 i = 0; i < h->part_count; i++) {
        auto* part = reinterpret_cast<SkinPart*>(parts[i]);
        // The same part may be listed more than once; without the flag the base would be added to
        // its offsets twice.
        if (!(part->flags & SKIN_PART_DECODED)) {
            if (part->values) part->values += base;
            u64* pieces = reinterpret_cast<u64*>(part + 1);
            for (u32 k = 0; k < part->piece_count; k++) pieces[k] += base;
            // A part without a list passes null here, which skin_values_resolve ignores.
            skin_values_resolve(copy, reinterpret_cast<SkinValueList*>(part->values), d.main, d.s);
            part->flags |= SKIN_PART_DECODED;
        }
        const u64* pieces = reinterpret_cast<const u64*>(part + 1);
        for (u32 k = 0; k < part->piece_count; k++)
            if (!scale_piece(&d, reinterpret_cast<SkinPiece*>(pieces[k]), 0)) return nullptr;
    }
    return h;
}

bool skin_table_prepare(SkinScale* scale, SkinDataHeader* table)
{
    // The table must come from skin_table_decode, since its part and piece entries are used as
    // addresses here.
    const Prep pr = {scale, table, reinterpret_cast<u8*>(table), skin_main_values(table)};
    const u64* parts = reinterpret_cast<const u64*>(table + 1);
    for (u32 i = 0; i < table->part_count; i++) {
        auto* part = reinterpret_cast<SkinPart*>(parts[i]);
        // After a failed call, parts already finished are skipped and the work resumes at the one
        // that failed.
        if (part->flags & SKIN_PART_CHECKED) continue;
        const u64* pieces = reinterpret_cast<const u64*>(part + 1);
        for (u32 k = 0; k < part->piece_count; k++)
            if (!check_piece(&pr, reinterpret_cast<SkinPiece*>(pieces[k]))) return false;
        part->flags |= SKIN_PART_CHECKED;
    }
    return true;
}
