// The PSD and PSB reader and the thumbnails of their merged image. Files come
// from anywhere: every section, resource, record, block and channel is read
// only inside the length its container gives, and every channel's data only
// inside its stored length.
#include "fileio/psd.h"

#include "document/canvas.h"
#include "document/layername.h"
#include "document/layertag.h"
#include "document/render.h"
#include "document/tilegrid.h"
#include "fileio/imgcodec.h"
#include "fileio/imgfile.h"
#include "fileio/nev2.h"
#include "fileio/packbits.h"
#include "fileio/rowband.h"
#include "fileio/thumbrec.h"
#include "fileio/thumbsink.h"
#include "foundation/blob.h"
#include "foundation/err.h"
#include "foundation/file.h"
#include "foundation/mem.h"
#include "foundation/memaligned.h"
#include "foundation/memstream.h"
#include "pixel/blend.h"
#include "pixel/convert.h"

#include <cstring>

#include <zlib.h>

namespace {

// Reading builds a canvas from the header, the resources, the layer records and then the channel
// data, with the shared Reader carrying what one stage learns to the next. Layers are made while
// the records are read and get their pixels in a second pass, because the format stores all
// records before any channel data. A file without layers gets a single layer from the merged image
// instead. A channel travels from the file into a memory stream, is decoded row by row into
// interleaved pixels and goes to the row sink. The thumbnail functions skip to the merged image
// and decode it into the thumbnail sink, from a copied byte range or from the open file.
constexpr wchar_t kMergedImageName[] = L"Merged Image";
// An empty or larger profile is not an error: read_resource passes over it by its length and the
// canvas gets no profile from it. The EXIF limit works the same way.
constexpr u32 kProfileMax = 2u << 20;
constexpr u32 kExifMax = 64u << 10;
// Codec slots of the job this reader uses.
enum : u32 { kSlotGroups = 0, kSlotRow = 1, kSlotCoded = 3 };

u16 be16(const u8* p) { return (u16)(p[0] << 8 | p[1]); }
// The high half is widened to u32 before the shift, since a u16 would be promoted to int and could
// shift into the sign bit. The bytes 00 00 01 02 give 258.
u32 be32(const u8* p) { return (u32)be16(p) << 16 | be16(p + 2); }
u64 be64(const u8* p) { return (u64)be32(p) << 32 | be32(p + 4); }

// Row byte counts of the channels of one record: a layer reaching far past
// the canvas has more rows than a block of the pools holds, so they come
// from the C heap.
struct RowCounts {
    // buffers_for replaces this block for every record, so a pointer taken from it is good only
    // until the next record.
    u32* counts = nullptr;
    ~RowCounts() { mem_aligned_free(counts); }
};

// State of one read. Pass it by reference only: a copy would hold the same row counts and its
// destructor would free them a second time.
struct Reader {
    FileJob* job;
    RowCounts rows;
    Stream* s;
    // The end that seek and skip hold every position to.
    u64 size;
    bool psb;
    bool grey;
    // psd_read presets this to 0xFFFFFFFF, which no record count reaches, so a file without the
    // resource falls through to the top layer in finish.
    u32 current; // record index of resource 1024
    // Points into the job's kSlotGroups buffer and is not freed through this pointer.
    u16* groups;
    u32 group_count;
    bool first_generation;
    // Set once the job's record table exists; finish must not ask for a record before that.
    bool has_records;
    // Records taken so far, which may be fewer than the file announces when the list stops early.
    u32 count;
};

ErrorCode get(Reader& r, void* p, u32 n) { return stream_read(r.s, p, n); }
ErrorCode get8(Reader& r, u8* v) { return get(r, v, 1); }
// A failed read stores 0, so a caller never sees the uninitialised bytes of b. get32 and get64 do
// the same.
ErrorCode get16(Reader& r, u32* v)
{
    u8 b[2];
    ErrorCode e = get(r, b, 2);
    *v = e ? 0 : be16(b);
    return e;
}
ErrorCode get32(Reader& r, u32* v)
{
    u8 b[4];
    ErrorCode e = get(r, b, 4);
    *v = e ? 0 : be32(b);
    return e;
}
ErrorCode get64(Reader& r, u64* v)
{
    u8 b[8];
    ErrorCode e = get(r, b, 8);
    *v = e ? 0 : be64(b);
    return e;
}
// A section length: u32 in PSD, u64 in PSB.
ErrorCode get_length(Reader& r, u64* v)
{
    // The PSD length is read as 32 bits and widened, so callers handle one type for both formats.
    if (r.psb) return get64(r, v);
    u32 v32 = 0;
    ErrorCode e = get32(r, &v32);
    *v = v32;
    return e;
}
ErrorCode tell(Reader& r, u64* at) { return stream_tell(r.s, at); }
// Position r.size itself is accepted, because a section may end exactly where the file does; it is
// the next read that then fails.
ErrorCode seek(Reader& r, u64 at)
{
    // Past the end is where reading stops.
    if (at > r.size) return STREAM_ERR_EOF;
    return stream_seek(r.s, (i64)at, STREAM_ORIGIN_SET);
}
ErrorCode skip(Reader& r, u64 n)
{
    u64 at = 0;
    if (ErrorCode e = tell(r, &at)) return e;
    // Compared as a remainder instead of adding n to the position, because a 64-bit PSB length
    // could wrap the sum. With size 1000 and position 900, a skip of 200 exceeds the 100 bytes
    // left and gives STREAM_ERR_EOF.
    if (n > r.size - at) return STREAM_ERR_EOF;
    return seek(r, at + n);
}

// ---- header and resources ----

// The EXIF block of resource 1058: does its Software tag name the first
// generation of this program?
bool exif_first_generation(const u8* d, u32 n)
{
    // 17 characters and the terminating zero. The zero takes part in the comparison, so a longer
    // name that merely starts the same way does not match.
    static const char kSoftware[18] = "Marblique NEV 1.0";
    if (n < 8 || d[0] != 'I' || d[1] != 'I' || d[2] != 42 || d[3] != 0) return false;
    u32 ifd;
    memcpy(&ifd, d + 4, 4);
    // n is at least 8 here, so n - 2 cannot wrap; the two bytes of the entry count must fit behind
    // the offset.
    if (ifd > n - 2) return false;
    u16 entries;
    memcpy(&entries, d + ifd, 2);
    for (u32 i = 0; i < entries; i++) {
        // Entries are 12 bytes each after the 2-byte count. With the directory at 8, entry 1
        // starts at 8 + 2 + 12 = 22 and needs n to be at least 34. The 64-bit type keeps a huge
        // offset from wrapping.
        const u64 at = (u64)ifd + 2 + 12ull * i;
        if (at + 12 > n) return false;
        u16 tag;
        u32 offset;
        memcpy(&tag, d + at, 2);
        // The last four bytes of an entry hold the offset of its text from the start of the block.
        memcpy(&offset, d + at + 8, 4);
        if (tag != 305) continue;
        if ((u64)offset + 18 > n) return false;
        return !memcmp(d + offset, kSoftware, 18);
    }
    return false;
}

// Reads one resource and leaves the stream at the following one. A case may read less than its
// payload, or nothing, because the closing seek sets the position from the stored size.
ErrorCode read_resource(Reader& r, u64 end)
{
    Canvas* c = r.job->canvas;
    u8 head[6];
    ErrorCode e = get(r, head, 6);
    if (e) return e;
    if (memcmp(head, "8BIM", 4)) {
        seek(r, end);
        return FILE_ERR_BROKEN;
    }
    const u32 id = be16(head + 4);
    u8 name_length = 0;
    if ((e = get8(r, &name_length))) return e;
    // The name and its length byte take an even count.
    if ((e = skip(r, (u32)name_length + ((name_length & 1) ? 0 : 1)))) return e;
    u32 size = 0;
    if ((e = get32(r, &size))) return e;
    u64 data = 0;
    if ((e = tell(r, &data))) return e;
    // Data is padded to an even size too. The check below leaves out the pad byte, and the final
    // seek is held to `end`, so a last resource that lacks its padding is still accepted.
    const u64 next = data + size + (size & 1);
    if (data + size > end) return FILE_ERR_BROKEN;
    switch (id) {
    case 1005:
        if (size >= 16) {
            u8 b[16];
            if ((e = get(r, b, 16))) return e;
            // The field is pixels per inch in 16.16 fixed point, and dividing by 2.54 keeps the
            // scale while turning it into pixels per centimetre. 72 per inch is 4718592, which
            // gives 1857713.4 and is stored as 1857713.
            const double per_cm = (double)be32(b) / 2.54;
            const double fixed = per_cm + 0.5;
            // A stored 0 becomes 0.5 after the rounding term and is raised to 1, so the canvas
            // never gets a zero resolution from here.
            c->format.resolution = fixed < 1.0 ? 1 : fixed > (double)NEV2_RESOLUTION_MAX ? NEV2_RESOLUTION_MAX : (u32)fixed;
            c->format.resolution_unit = be16(b + 4) == 2 ? 1 : 0;
            const u32 unit = be16(b + 6);
            c->format.size_unit = unit == 1 ? 1 : unit == 2 ? 2 : 0;
            // Must follow the changes to the format fields above, as the factors are worked out
            // again for the new resolution.
            canvas_update_resolution_factors(c);
        }
        break;
    case 1024:
        // A resource shorter than two bytes leaves r.current at its preset, meaning no record is
        // named.
        if (size >= 2 && !(e = get16(r, &r.current))) break;
        if (e) return e;
        break;
    case 1026: {
        const u32 n = size / 2;
        if (n > 65535) return Error_FioPsdMaxGrpCount;
        // A second resource 1026 replaces the first. The reader's pointer and count are cleared
        // along with the buffer, so an empty or failed replacement cannot leave them naming freed
        // memory.
        mem_free_clear(&r.job->codec_buffers[kSlotGroups]);
        r.groups = nullptr;
        r.group_count = 0;
        if (!n) break;
        u16* g = (u16*)mem_alloc((size_t)n * 2);
        if (!g) return STREAM_ERR_NOMEM;
        // Stored in the job's slot before the read, so the error return below has nothing to free.
        r.job->codec_buffers[kSlotGroups] = g;
        if ((e = get(r, g, 2 * n))) return e;
        // Swaps in place: be16 has read both bytes of an element before the result overwrites
        // them.
        for (u32 i = 0; i < n; i++) g[i] = be16((const u8*)&g[i]);
        r.groups = g;
        r.group_count = n;
        break;
    }
    case 1039:
        if (size && size <= kProfileMax) {
            Blob* b = blob_create(size, nullptr);
            if (!b) return STREAM_ERR_NOMEM;
            if ((e = get(r, b->data, size))) {
                // The blob has not been handed to the canvas yet, so the error path has to release
                // it here.
                blob_release(&b);
                return e;
            }
            image_canvas_set_profile(c, b);
        }
        break;
    case 1058:
        if (size && size <= kExifMax) {
            u8* b = (u8*)mem_alloc(size);
            if (!b) return STREAM_ERR_NOMEM;
            e = get(r, b, size);
            // Only ever set, never cleared: a later EXIF resource without the name does not undo
            // an earlier match. blend_and_opacity depends on this flag, which works because
            // resources come before the layer records.
            if (!e && exif_first_generation(b, size)) r.first_generation = true;
            mem_free(b);
            if (e) return e;
        }
        break;
    default: break;
    }
    // Clipped to the end of the section because the pad byte may lie beyond it.
    return seek(r, next < end ? next : end);
}

// ---- layer records ----

struct ReadState {
    // Folder level of the record being read. It goes up at a folder's end mark and down at the
    // folder's own record, as records run from the bottom layer to the top.
    i32 depth;
    bool stop; // the records ended early: no channel data is read
};

// A bounds pair made sound: equal ends give 0, reversed ends stop.
bool fix_pair(i32* lo, i32* hi)
{
    // (5, 5) becomes (0, 0) and is accepted; (9, 4) is left as it is and refused.
    if (*lo == *hi) *lo = *hi = 0;
    return *hi >= *lo;
}

// The file order is top, left, bottom, right. Reversed bounds are reported through `ok` and not as
// an error, which lets the caller end the record list and keep the layers it already has.
ErrorCode read_bounds(Reader& r, i32* top, i32* left, i32* bottom, i32* right, bool* ok)
{
    u8 b[16];
    if (ErrorCode e = get(r, b, 16)) return e;
    *top = (i32)be32(b);
    *left = (i32)be32(b + 4);
    *bottom = (i32)be32(b + 8);
    *right = (i32)be32(b + 12);
    *ok = fix_pair(left, right) && fix_pair(top, bottom);
    // An empty rectangle has no place: the other pair, which the placement
    // limits do not look at, must not size anything (its width need not
    // even fit 32 bits).
    if (*ok && (*left == *right || *top == *bottom)) *top = *left = *bottom = *right = 0;
    return 0;
}

// Tests the union of the rectangle and the canvas against the work area. Layers and masks are
// later created over this same union, so the test also bounds their size. An empty rectangle
// passes, as it adds nothing to the canvas.
bool inside_limits(const Canvas* c, i32 left, i32 top, i32 right, i32 bottom)
{
    if (left == right || top == bottom) return true;
    const Rect b = {left, top, right, bottom};
    Rect u;
    rect_union(&u, &b, &c->rect);
    const Rect& w = c->work_area;
    return u.left >= w.left && u.top >= w.top && u.right <= w.right && u.bottom <= w.bottom;
}

// Gives each channel the byte it fills in a pixel, or -1 for a mask and -2 for an id that is not
// decoded, and collects in `presence` which of colour (1, 2, 4) and alpha (8) exist.
ErrorCode read_channels(Reader& r, PsdRecord* p, u32 channels)
{
    // Grey, alpha and mask, or three colours, alpha and mask.
    const u32 limit = r.grey ? 3 : 5;
    if (channels < 1 || channels > limit) return Error_FioCompoCount;
    p->channel_count = 0;
    u32 mask_slots = 0;
    for (u32 i = 0; i < channels; i++) {
        u32 id = 0;
        u64 length = 0;
        if (ErrorCode e = get16(r, &id)) return e;
        if (ErrorCode e = get_length(r, &length)) return e;
        // The stored length includes the 2-byte compression field. Raising it to 2 keeps the later
        // `channel_length - 2` from wrapping.
        p->channel_length[i] = length < 2 ? 2 : length;
        p->channel_id[i] = (i16)id;
        i8 component = -2; // not decoded
        switch ((i16)id) {
        case 0:
            // Pixels are laid out blue, green, red, alpha, so red goes to byte 2. Grey pixels have
            // two bytes, grey and alpha.
            component = r.grey ? 0 : 2;
            p->presence |= 1;
            break;
        case 1:
            if (!r.grey) component = 1, p->presence |= 2;
            break;
        case 2:
            if (!r.grey) component = 0, p->presence |= 4;
            break;
        case -1:
            component = r.grey ? 1 : 3;
            p->presence |= 8;
            break;
        case -2:
            component = -1;
            // The high bit tells a mask in channel 0 from no mask at all, and the low bits hold
            // the index: a mask in the third channel gives 0x82. If there are several, the last
            // one wins.
            p->mask_slot = (u8)(0x80 | i);
            mask_slots++;
            break;
        default: break;
        }
        p->component[i] = component;
    }
    p->channel_count = channels;
    // The components the layer takes; odd sets count their channels.
    const u32 full = r.grey ? 9 : 15, colour = r.grey ? 1 : 7;
    // A set that is neither complete nor complete without alpha is replaced by one chosen from the
    // number of channels other than masks. A colour record with only red and alpha has presence 9
    // and two channels, so it becomes 3; bit 8 is gone and decode_into makes the layer opaque.
    if (p->presence != full && p->presence != colour) {
        const u32 n = channels - mask_slots;
        static const u8 as_grey[3] = {0, 1, 9}, as_colour[5] = {0, 1, 3, 7, 15};
        p->presence = r.grey ? as_grey[n < 2 ? n : 2] : as_colour[n < 4 ? n : 4];
    }
    return 0;
}

// Additional information blocks up to the end of the extra data.
ErrorCode read_blocks(Reader& r, PsdRecord* p, u64 end, wchar_t* luni, bool* has_luni, ReadState& st)
{
    for (;;) {
        u64 at = 0;
        if (ErrorCode e = tell(r, &at)) return e;
        // Twelve bytes are the smallest block header: signature, key and a 4-byte length. Fewer
        // are taken as padding and end the list normally.
        if (at + 12 > end) return 0;
        u8 head[8];
        if (ErrorCode e = get(r, head, 8)) return e;
        u64 length = 0;
        if (!memcmp(head, "8BIM", 4)) {
            u32 v = 0;
            if (ErrorCode e = get32(r, &v)) return e;
            length = v;
        } else if (!memcmp(head, "8B64", 4)) {
            if (ErrorCode e = get64(r, &length)) return e;
        } else {
            // An unknown signature ends the whole record list without an error, so the layers made
            // before it stay.
            st.stop = true;
            return 0;
        }
        u64 data = 0;
        if (ErrorCode e = tell(r, &data)) return e;
        // The 8-byte length of a block that starts less than 16 bytes
        // before the end reaches past it: data lies beyond the end.
        if (data > end || length > end - data) return FILE_ERR_BROKEN;
        const u32 key = tag_from_bytes(head + 4);
        u8 b[12] = {};
        // The first bytes of a block other than luni are fetched in advance, at most 12, and b is
        // zeroed for shorter ones. luni is left out because its branch reads the count and text
        // from the stream itself.
        const u32 n = length < 12 ? (u32)length : 12;
        if (key != make_tag("luni") && n)
            if (ErrorCode e = get(r, b, n)) return e;
        if (key == make_tag("iOpa") && length >= 1) {
            p->fill_opacity = b[0];
            p->has_fill_opacity = 1;
        } else if ((key == make_tag("lsct") || key == make_tag("lsdk")) && length >= 4) {
            p->section = be32(b);
            // A section block long enough to carry its own blend key overrides the key of the
            // record.
            if (length >= 12 && !memcmp(b + 4, "8BIM", 4)) p->blend_key = tag_from_bytes(b + 8);
        } else if (key == make_tag("lspf") && length >= 4) {
            p->lock_bits = be32(b);
        } else if (key == make_tag("luni") && length >= 4) {
            u32 units = 0;
            if (ErrorCode e = get32(r, &units)) return e;
            // 257 units and the terminator exactly fill the caller's 258 elements. A longer name,
            // or one that does not fit its block, is ignored, and the layer then takes the
            // record's single-byte name.
            if (units <= 257 && 4 + 2ull * units <= length) {
                u8 raw[2 * 257];
                if (ErrorCode e = get(r, raw, 2 * units)) return e;
                for (u32 i = 0; i < units; i++) luni[i] = (wchar_t)be16(raw + 2 * i);
                luni[units] = 0;
                *has_luni = true;
            }
        } else if (key == make_tag("tsly") && length == 4 && be32(b) == 0) {
            p->shapes_off = 1;
        }
        // Goes to the end of the block however much of it was read, so a branch may ignore the
        // rest. Every pass moves at least past a header, so the loop ends.
        if (ErrorCode e = seek(r, data + length)) return e;
    }
}

// The blend mode and opacity percent of a record.
void blend_and_opacity(const Reader& r, const PsdRecord& p, u32* mode, i32* opacity)
{
    u32 m = psd_blend_mode(p.blend_key);
    // Becomes a percentage at the end, rounded by the added 128: 128 gives 12928 / 255 = 50, and
    // 255 gives 25628 / 255 = 100.
    u32 byte = p.opacity;
    // The first-generation rule takes precedence: for such a file, shapes_off is not looked at.
    if (r.first_generation) {
        // The first generation wrote its three subtract/add modes through
        // these keys with the fill opacity.
        if (m == BLEND_TS_LINEAR_BURN || m == BLEND_TS_LINEAR_DODGE || m == BLEND_TS_LINEAR_LIGHT) {
            m = m == BLEND_TS_LINEAR_BURN ? BLEND_SHADE : m == BLEND_TS_LINEAR_DODGE ? BLEND_SHINE : BLEND_SHADE_SHINE;
            if (p.has_fill_opacity) byte = p.fill_opacity;
        }
    } else if (p.shapes_off) {
        // `from` and `to` are matched by index, so an entry added to one needs its partner at the
        // same place in the other.
        static const u32 from[8] = {BLEND_TS_COLOR_BURN,  BLEND_TS_LINEAR_BURN,  BLEND_TS_COLOR_DODGE,
                                    BLEND_TS_LINEAR_DODGE, BLEND_TS_VIVID_LIGHT, BLEND_TS_LINEAR_LIGHT,
                                    BLEND_TS_HARD_MIX,     BLEND_TS_DIFFERENCE};
        static const u32 to[8] = {BLEND_BURN,  BLEND_SHADE,      BLEND_DODGE,    BLEND_SHINE,
                                  BLEND_BURN_DODGE, BLEND_SHADE_SHINE, BLEND_HARD_MIX, BLEND_DIFFERENCE};
        for (u32 i = 0; i < 8; i++)
            if (m == from[i]) {
                m = to[i];
                // For these modes the fill opacity stands in for the record's opacity, and a
                // record without one counts as fully opaque.
                byte = p.has_fill_opacity ? p.fill_opacity : 255;
                break;
            }
    }
    *mode = m;
    *opacity = (i32)((byte * 100 + 128) / 255);
}

// Creates the layer of one record, a folder for section 1 or 2 and a pixel layer otherwise,
// without pixels. The channel data comes after all records, so read_record_data fills the layer
// later through p->layer.
ErrorCode make_layer(Reader& r, PsdRecord* p, i32 depth, const wchar_t* luni, bool has_luni, const char* ansi)
{
    Canvas* c = r.job->canvas;
    const bool folder = p->section == 1 || p->section == 2;
    // A negative depth means a folder record came without an end mark below it.
    if (depth < 0) return Error_FioPsdFolderNest;
    // A folder may sit one level less deep than a plain layer, because its contents lie one level
    // below it.
    if (depth >= (folder ? PSD_FOLDER_DEPTH_MAX : PSD_FOLDER_DEPTH_MAX + 1)) return Error_FolderDepth;
    u32 mode;
    i32 opacity;
    blend_and_opacity(r, *p, &mode, &opacity);
    LayerCreateParams lp = {};
    lp.type = folder ? LAYER_TYPE_FOLD : LAYER_TYPE_NORM;
    lp.has_rect = 1;
    // Starts from the canvas and grows to take in the record's bounds, so a layer reaching past
    // the canvas keeps its outer pixels. inside_limits has already held this union to the work
    // area.
    lp.rect = c->rect;
    if (p->right > p->left && p->bottom > p->top) {
        const Rect b = {p->left, p->top, p->right, p->bottom};
        rect_union(&lp.rect, &lp.rect, &b);
    }
    Layer* l = layer_create(c, &lp, 0);
    if (!l) return STREAM_ERR_NOMEM;
    // Records come bottom first and each layer goes in at the head of the list, so the finished
    // list starts with the top layer.
    canvas_layer_insert(c, c->layers.first, l);
    p->layer = l;
    l->folder_depth = (u8)depth;
    // Bit 2 of the flags means hidden, hence the inversion.
    l->visible = (p->flags & 2) ? 0 : 1;
    l->open = p->section == 1 ? 1 : 0;
    i32* a = l->attrs;
    a[LAYER_ATTR_BLND] = (i32)mode;
    a[LAYER_ATTR_OPAC] = opacity;
    a[LAYER_ATTR_MGID] = (i32)p->link_group;
    a[LAYER_ATTR_CGRP] = p->clipping ? 1 : 0;
    // The four locks come from bits 0, 1, 2 and 31: a value of 0x80000001 sets LOC0 and LOC3.
    a[LAYER_ATTR_LOC0] = p->lock_bits & 1;
    a[LAYER_ATTR_LOC1] = p->lock_bits >> 1 & 1;
    a[LAYER_ATTR_LOC2] = p->lock_bits >> 2 & 1;
    a[LAYER_ATTR_LOC3] = p->lock_bits >> 31 & 1;
    wchar_t text[LAYER_NAME_MAX + 2];
    if (has_luni) {
        // wcsncpy writes no terminator when the source fills the count, so the last element is set
        // by hand.
        wcsncpy(text, luni, LAYER_NAME_MAX + 1);
        text[LAYER_NAME_MAX + 1] = 0;
    } else {
        // With a length of -1 the returned count includes the terminator, so the text ends at n -
        // 1. A failed conversion returns 0 and gives an empty name.
        const int n = MultiByteToWideChar(CP_ACP, 0, ansi, -1, text, LAYER_NAME_MAX);
        text[n > 0 ? n - 1 : 0] = 0;
    }
    wchar_t base[LAYER_NAME_MAX];
    u32 number = 0;
    layer_parse_name(text, l->type, base, &number);
    if (layer_set_name(l, base, number) < 0) return STREAM_ERR_NOMEM;
    layer_setup_render(c, l);
    return 0;
}

// Reads one record and makes its layer unless it is a folder's end mark. Damage is reported in two
// ways: an error code ends the read, while st.stop ends only the record list and returns 0, so the
// layers made so far are kept.
ErrorCode read_record(Reader& r, PsdRecord* p, ReadState& st)
{
    bool ok = true;
    if (ErrorCode e = read_bounds(r, &p->top, &p->left, &p->bottom, &p->right, &ok)) return e;
    if (!ok) {
        st.stop = true;
        return 0;
    }
    u32 channels = 0;
    if (ErrorCode e = get16(r, &channels)) return e;
    if (ErrorCode e = read_channels(r, p, channels)) return e;
    u8 head[12];
    if (ErrorCode e = get(r, head, 12)) return e;
    if (memcmp(head, "8BIM", 4)) {
        st.stop = true;
        return 0;
    }
    p->blend_key = tag_from_bytes(head + 4);
    p->opacity = head[8];
    p->clipping = head[9];
    p->flags = head[10];
    u32 extra = 0;
    if (ErrorCode e = get32(r, &extra)) return e;
    u64 at = 0;
    if (ErrorCode e = tell(r, &at)) return e;
    // `extra` has 32 bits and the position is within the file, so the 64-bit sum cannot wrap.
    const u64 end = at + extra;
    if (end > r.size) return STREAM_ERR_EOF;
    u32 mask_length = 0;
    if (extra < 4) return FILE_ERR_BROKEN;
    if (ErrorCode e = get32(r, &mask_length)) return e;
    // `at` is still the start of the extra data and `extra` is at least 4, so this remainder
    // cannot go below zero.
    if (mask_length > end - at - 4) return FILE_ERR_BROKEN;
    // Only the 20-byte form is decoded: 16 bytes of bounds, the default value, the flags and two
    // bytes of padding. A mask of another length is skipped and the layer gets none.
    if (mask_length == 20) {
        if (ErrorCode e = read_bounds(r, &p->mask_top, &p->mask_left, &p->mask_bottom, &p->mask_right, &ok)) return e;
        u8 tail[4];
        if (ErrorCode e = get(r, tail, 4)) return e;
        if (!ok) {
            st.stop = true;
            return 0;
        }
        p->mask_default = tail[0] ? 255 : 0;
        p->mask_flags = tail[1];
        // The bounds alone are not enough; a mask also needs a channel that holds its pixels.
        // read_channels has set mask_slot by now.
        p->has_mask = p->mask_slot ? 1 : 0;
    } else if (ErrorCode e = skip(r, mask_length)) {
        return e;
    }
    u32 ranges = 0;
    if (ErrorCode e = get32(r, &ranges)) return e;
    if (ErrorCode e = tell(r, &at)) return e;
    if (ranges > end - at) return FILE_ERR_BROKEN;
    if (ErrorCode e = skip(r, ranges)) return e;
    u8 name_length = 0;
    if (ErrorCode e = get8(r, &name_length)) return e;
    // Zero-filled and one byte longer than the longest name of 255, so the text is always
    // terminated.
    char ansi[256] = {};
    // The length byte and the name together fill a multiple of four, and the length byte is
    // already read. A name of 5 gives 8 - 1 = 7, that is 5 characters and 2 bytes of padding.
    const u32 padded = (((u32)name_length + 1 + 3) & ~3u) - 1;
    if (ErrorCode e = tell(r, &at)) return e;
    if (padded > end - at) return FILE_ERR_BROKEN;
    if (ErrorCode e = get(r, ansi, name_length)) return e;
    if (ErrorCode e = skip(r, padded - name_length)) return e;
    // A default from the record's flags. It has to come before read_blocks, where an lspf block
    // replaces it.
    p->lock_bits = p->flags & 1;
    wchar_t luni[258];
    bool has_luni = false;
    if (ErrorCode e = read_blocks(r, p, end, luni, &has_luni, st)) return e;
    if (st.stop) return 0;
    if (ErrorCode e = seek(r, end)) return e;
    Canvas* c = r.job->canvas;
    // Checked before the layer is created, since the bounds decide how large a layer or mask is
    // made.
    if (!inside_limits(c, p->left, p->top, p->right, p->bottom) ||
        (p->mask_slot && !inside_limits(c, p->mask_left, p->mask_top, p->mask_right, p->mask_bottom)))
        return Error_LayerPlace;
    // An end mark comes before the contents of its folder and the folder record after them.
    // Starting at level 0, the mark raises the depth to 1, the contents are made at 1, and the
    // folder record lowers it to 0 before its own layer is made there.
    if (p->section == 3) {
        st.depth++;
        return 0;
    }
    if (p->section == 1 || p->section == 2) st.depth--;
    return make_layer(r, p, st.depth, luni, has_luni, ansi);
}

// ---- channel data ----

// One channel's rows: raw rows, or PackBits rows with their byte counts.
struct ChannelRows {
    // Belongs to the job's codec slot. Null means the channel was not loaded, and its bytes in the
    // pixel row then stay zero.
    SectorMemoryStream* stream;
    u32* counts; // null for raw rows
    u32 width;
    u32 compression;
};

// Largest ZIP channel (unpacked) that is decoded; larger ones stay empty
// like unknown compressions.
constexpr u64 kZipMax = 1ull << 30;
// Deflate gives at most 1032 bytes for each byte it reads (a 258-byte match
// in two bits): rows beyond that cannot be in the data the channel holds.
constexpr u64 kDeflateRatio = 1032;
// Size of both the packed and the unpacked buffer.
constexpr u32 kZipPiece = 64u << 10;

// A ZIP channel (2: deflated rows, 3: deflated row deltas) into a stream of
// raw rows. Inflated a piece at a time, so memory follows the rows the data
// really gives and never what the record claims; data that gives fewer or
// more bytes than the rows, or does not end, is broken.
ErrorCode load_zip_channel(Reader& r, u32 slot, u64 available, u32 width, u32 rows, bool deltas, ChannelRows* out)
{
    const u64 raw = (u64)width * rows;
    // The stream in `out` stays null, so the channel counts as not decoded and the read goes on.
    if (raw > kZipMax) return 0;
    // Checked before anything is allocated. A channel with 100 bytes of data can give at most
    // 103200, so bounds that ask for more are refused at once.
    if (raw > available * kDeflateRatio) return FILE_ERR_BROKEN;
    memstream_destroy(&r.job->codec_streams[slot]);
    // Kept in the job's slot as well as in s, so free_streams releases it whichever way this
    // function ends.
    SectorMemoryStream* s = r.job->codec_streams[slot] = memstream_create(4096, true);
    u8* packed = (u8*)mem_alloc(kZipPiece);
    u8* unpacked = (u8*)mem_alloc(kZipPiece);
    z_stream z = {};
    ErrorCode e = s && packed && unpacked ? 0 : STREAM_ERR_NOMEM;
    // Remembered because inflateEnd may only run on a state that inflateInit has set up.
    const bool started = !e && inflateInit(&z) == Z_OK;
    if (!e && !started) e = STREAM_ERR_NOMEM;
    u64 produced = 0, left = available;
    // Column and previous byte live outside the loop, as an inflated piece can end in the middle
    // of a row.
    u32 column = 0;
    u8 previous = 0;
    for (int status = Z_OK; !e && status != Z_STREAM_END;) {
        // New input is read only after zlib has used up the last piece; unread bytes in `packed`
        // would otherwise be overwritten.
        if (!z.avail_in) {
            if (!left) {
                e = FILE_ERR_BROKEN; // the data ends inside the deflate stream
                break;
            }
            const u32 n = left < kZipPiece ? (u32)left : kZipPiece;
            if ((e = get(r, packed, n))) break;
            left -= n;
            z.next_in = packed;
            z.avail_in = n;
        }
        // One byte of room beyond the rows shows data that gives too much.
        const u64 room = raw - produced + 1;
        const u32 piece = room < kZipPiece ? (u32)room : kZipPiece;
        z.next_out = unpacked;
        z.avail_out = piece;
        // Z_BUF_ERROR with no input left is no failure: inflate wants more data, and the next pass
        // either supplies it or finds that none is left.
        status = inflate(&z, Z_NO_FLUSH);
        if (status == Z_MEM_ERROR) e = STREAM_ERR_NOMEM;
        else if (status != Z_OK && status != Z_STREAM_END && !(status == Z_BUF_ERROR && !z.avail_in))
            e = FILE_ERR_BROKEN;
        const u32 n = piece - z.avail_out;
        if (!e && produced + n > raw) e = FILE_ERR_BROKEN;
        if (e) break;
        if (deltas) {
            // Each byte after the first of a row is the difference to the
            // byte before it.
            for (u32 i = 0; i < n; i++) {
                // With a width of 4, the bytes 10, 1, 1, 255 become 10, 11, 12, 11; the sum wraps
                // at 256. Column 0 is taken as it is, so no row depends on the one above.
                if (column) unpacked[i] = (u8)(unpacked[i] + previous);
                previous = unpacked[i];
                if (++column == width) column = 0;
            }
        }
        produced += n;
        if (n) e = memstream_write(s, unpacked, n);
    }
    // A deflate stream may end properly and still hold too few rows.
    if (!e && produced != raw) e = FILE_ERR_BROKEN;
    if (started) inflateEnd(&z);
    mem_free_opt(packed);
    mem_free_opt(unpacked);
    // Rewound so that decode_row starts with the first row.
    if (!e) e = memstream_seek(s, 0, STREAM_ORIGIN_SET);
    if (e) return e;
    out->stream = s;
    // The stream now holds plain rows and counts stay null, so decode_row treats them like an
    // uncompressed channel.
    out->compression = 0;
    return 0;
}

// Copies a channel's rows into a memory stream: the stream and counts are
// left null for a compression that is not decoded.
ErrorCode load_channel(Reader& r, u32 slot, u64 available, u32 width, u32 rows, u32 compression, u32* counts,
                       ChannelRows* out)
{
    out->stream = nullptr;
    out->counts = nullptr;
    out->width = width;
    out->compression = compression;
    u64 bytes = 0;
    if (compression == 0) {
        bytes = (u64)width * rows;
    } else if (compression == 1) {
        const u32 count_size = r.psb ? 4 : 2;
        // The whole table of counts must fit before any of it is read; what it takes is subtracted
        // from `available` below.
        if ((u64)rows * count_size > available) return FILE_ERR_BROKEN;
        for (u32 y = 0; y < rows; y++) {
            u32 v = 0;
            if (ErrorCode e = r.psb ? get32(r, &v) : get16(r, &v)) return e;
            // The coded-row buffer holds 2 * width + 16 bytes, so this limit is what keeps
            // decode_row from reading past its end. A change to either must respect the other.
            if (v > 2 * width + 2) return FILE_ERR_BROKEN;
            counts[y] = v;
            bytes += v;
        }
        available -= (u64)rows * count_size;
        out->counts = counts;
    } else if (compression == 2 || compression == 3) {
        return load_zip_channel(r, slot, available, width, rows, compression == 3, out);
    } else {
        return 0;
    }
    if (bytes > available) return FILE_ERR_BROKEN;
    memstream_destroy(&r.job->codec_streams[slot]);
    if (bytes) {
        if (ErrorCode e = file_read_to_memstream(r.job->file, (i64)bytes, 4096, 1, &r.job->codec_streams[slot])) return e;
        memstream_seek(r.job->codec_streams[slot], 0, STREAM_ORIGIN_SET);
    } else {
        // PackBits counts that are all zero still get an empty stream, because a null one would
        // mark the channel as skipped.
        r.job->codec_streams[slot] = memstream_create(4096, true);
        if (!r.job->codec_streams[slot]) return ERR_NOMEM;
    }
    out->stream = r.job->codec_streams[slot];
    return 0;
}

// Decodes row y of a channel into one byte position of the pixel row.
ErrorCode decode_row(Reader& r, const ChannelRows& ch, u32 y, u8* row, u32 step, u32 offset)
{
    // An absent channel is no error. The row was cleared beforehand, so this component reads as
    // zero.
    if (!ch.stream) return 0;
    u8* coded = (u8*)r.job->codec_buffers[kSlotCoded];
    // Rows are taken from the stream in sequence; y only picks the byte count. They must therefore
    // be decoded from 0 upwards with none left out.
    if (!ch.counts) {
        if (ErrorCode e = memstream_read(ch.stream, coded, ch.width)) return e;
        stride_copy(row, coded, ch.width, step, offset);
        return 0;
    }
    const u32 n = ch.counts[y];
    if (ErrorCode e = memstream_read(ch.stream, coded, n)) return e;
    return packbits_decode(row, coded, ch.width, step, offset, n) ? FILE_ERR_BROKEN : 0;
}

// Fits the two-byte grey converter to the RowConverter signature; the last argument is not needed.
void grey_alpha_rows(void* dst, const void* src, i32 n, i32 rows, i32 ds, i32 ss, const void*)
{
    img_ga8_to_dual16(dst, (const u8*)src, n, rows, ds, ss);
}

// Work buffers for rows of the given width and height and channel count.
ErrorCode buffers_for(Reader& r, u32 width, u32 rows, u32 channels)
{
    FileJob* job = r.job;
    // Runs once per record, so the buffers follow the size of the layer at hand and pointers from
    // the record before are dead.
    mem_free_clear(&job->codec_buffers[kSlotRow]);
    mem_free_clear(&job->codec_buffers[kSlotCoded]);
    job->codec_buffers[kSlotRow] = mem_alloc((size_t)width * 4 + 16);
    // A coded row may be longer than its pixels; the loaders accept up to 2 * width + 2 bytes.
    job->codec_buffers[kSlotCoded] = mem_alloc((size_t)width * 2 + 16);
    mem_aligned_free(r.rows.counts);
    // One count per row and channel. The extra 4 bytes keep the request above zero for a record
    // without rows or channels.
    r.rows.counts = (u32*)mem_aligned_alloc((size_t)rows * channels * 4 + 4);
    if (!job->codec_buffers[kSlotRow] || !job->codec_buffers[kSlotCoded] || !r.rows.counts)
        return STREAM_ERR_NOMEM;
    return 0;
}

void free_streams(FileJob* job)
{
    // The loop variable is a reference, so memstream_destroy works on the job's own slot and not
    // on a copy.
    for (SectorMemoryStream*& s : job->codec_streams) memstream_destroy(&s);
}

// Decodes every row of the given channels into the layer over the rectangle
// (bpp bytes per pixel). `constant` tracks whether all pixels were equal.
ErrorCode decode_into(Reader& r, Layer* layer, const Rect& rect, u32 bpp, RowConverter converter,
                      const ChannelRows* ch, const i8* component, u32 n, bool alpha, u8* constant)
{
    // Callers pass only rectangles that are not empty, and have sized the row buffers for at least
    // this width.
    const u32 width = (u32)(rect.right - rect.left), rows = (u32)(rect.bottom - rect.top);
    u8* row = (u8*)r.job->codec_buffers[kSlotRow];
    ErrorCode e = row_sink_begin(r.job, layer, &rect, bpp, converter);
    for (u32 y = 0; y < rows && !e; y++) {
        // Cleared for every row, so a component without a channel is zero and nothing carries over
        // from the row above.
        memset(row, 0, (size_t)width * bpp);
        for (u32 i = 0; i < n && !e; i++)
            if (component[i] >= 0) e = decode_row(r, ch[i], y, row, bpp, (u32)component[i]);
        if (e) break;
        // Without an alpha channel the last byte of each pixel is set opaque: byte 1 for grey,
        // byte 3 for colour. One-byte mask pixels have no such place.
        if (!alpha && bpp > 1) stride_fill(row, 255, width, bpp, bpp - 1);
        // constant[0] is the flag and the bytes after it hold the very first pixel. Each row is
        // compared with its own first pixel, and that one with the stored pixel, so the first
        // difference clears the flag and ends the comparing.
        if (constant && *constant) {
            for (u32 x = 1; x < width && *constant; x++)
                if (memcmp(row + (size_t)x * bpp, row, bpp)) *constant = 0;
            if (*constant && y == 0) memcpy(constant + 1, row, bpp);
            else if (*constant && memcmp(constant + 1, row, bpp)) *constant = 0;
        }
        e = row_sink_write(r.job, rect.left, rect.right, rect.top + (i32)y, row, bpp * 8, nullptr);
    }
    // Also reached after an error in the loop, so a sink that was begun gets its end call; e keeps
    // the first error.
    row_sink_end(r.job);
    return e;
}

RowConverter layer_converter(bool grey)
{
    return grey ? grey_alpha_rows : img_row_converters_color[IMAGE_LAYOUT_BGRA32];
}

// A solid opaque bottom layer that covers the canvas becomes its background.
void detect_background(Reader& r, PsdRecord& p, const u8* constant)
{
    Canvas* c = r.job->canvas;
    // A layer with alpha is never taken. decode_into has cleared the flag if two pixels differed.
    if (!p.layer || (p.presence & 8) || !constant[0]) return;
    if (p.left != 0 || p.top != 0 || p.right != c->width || p.bottom != c->height) return;
    const u8* v = constant + 1;
    const u8 b = v[0], g = r.grey ? v[0] : v[1], red = r.grey ? v[0] : v[2];
    Layer* l = p.layer;
    // The canvas must let go of the layer before it is destroyed, or its current pointers would
    // refer to freed memory.
    if (c->current_layer == l || c->current_pixel_layer == l) canvas_set_current_layer_raw(c, nullptr);
    canvas_layer_remove(l);
    layer_destroy(c, &l);
    // finish looks up the layer of a named record, so the destroyed one must not be found there.
    p.layer = nullptr;
    // White gets code 1 and black code 17; every other colour keeps 33 and is stored in
    // background_color.
    u8 code = 33;
    if (b == 255 && g == 255 && red == 255) code = 1;
    else if (!b && !g && !red) code = 17;
    else c->background_color = (u32)b | (u32)g << 8 | (u32)red << 16 | 0xFF000000u;
    canvas_set_background(c, code);
}

// Second pass over a record: creates its mask, loads the channels and decodes layer and mask. It
// must run for every record in order, even one without a layer, because channel data has no index
// and is found only by stepping over what comes before it.
ErrorCode read_record_data(Reader& r, PsdRecord& p, bool first)
{
    Canvas* c = r.job->canvas;
    Layer* l = p.layer;
    if (l && p.has_mask) {
        LayerCreateParams mp = {};
        mp.type = LAYER_TYPE_LMSK;
        mp.has_rect = 1;
        mp.rect = c->rect;
        if (p.mask_right > p.mask_left && p.mask_bottom > p.mask_top) {
            const Rect b = {p.mask_left, p.mask_top, p.mask_right, p.mask_bottom};
            rect_union(&mp.rect, &mp.rect, &b);
        }
        mp.option = p.mask_default == 255 ? 0x81 : 0;
        Layer* m = layer_create(c, &mp, 0);
        if (!m) return STREAM_ERR_NOMEM;
        m->attrs[LAYER_ATTR_IVLM] = (i32)mp.option;
        // Both attributes have the opposite sense of the file's bits: a set bit 2 turns use of the
        // mask off, and a set bit 1 turns MVLM off.
        m->attrs[LAYER_ATTR_USLM] = (p.mask_flags & 2) ? 0 : 1;
        m->attrs[LAYER_ATTR_MVLM] = (p.mask_flags & 1) ? 0 : 1;
        canvas_attach_layer_mask(c, l, m);
        layer_setup_render(c, l);
    }
    const u32 width = p.right > p.left ? (u32)(p.right - p.left) : 0;
    const u32 rows = p.bottom > p.top ? (u32)(p.bottom - p.top) : 0;
    // Mask bounds count only for a record with a mask: without a mask
    // channel they were never held to the placement limits.
    const bool masked = l && p.has_mask;
    const u32 mask_width = masked && p.mask_right > p.mask_left ? (u32)(p.mask_right - p.mask_left) : 0;
    const u32 mask_rows = masked && p.mask_bottom > p.mask_top ? (u32)(p.mask_bottom - p.mask_top) : 0;
    // Layer and mask may differ in size but share one set of buffers, so these are made for the
    // larger of the two.
    const u32 widest = width > mask_width ? width : mask_width;
    const u32 tallest = rows > mask_rows ? rows : mask_rows;
    if (ErrorCode e = buffers_for(r, widest, tallest, p.channel_count)) return e;
    u32* counts = r.rows.counts;
    ChannelRows ch[PSD_CHANNELS_MAX] = {};
    for (u32 i = 0; i < p.channel_count; i++) {
        u64 at = 0;
        if (ErrorCode e = tell(r, &at)) return e;
        // A stored length past the end of the file ends the data here (a
        // PSB length near 2^64 would otherwise wrap the next position).
        if (p.channel_length[i] > r.size - at) return STREAM_ERR_EOF;
        const bool is_mask = p.mask_slot == (0x80 | i);
        u32 compression = 0;
        if (ErrorCode e = get16(r, &compression)) return e;
        // Channels of a folder's end mark, of an unknown id or of a mask that was not accepted are
        // not loaded, only stepped over.
        const bool wanted = l && p.component[i] != -2 && (is_mask ? p.has_mask != 0 : true);
        const u32 w = is_mask ? mask_width : width, h = is_mask ? mask_rows : rows;
        // The 2 bytes taken off are the compression field just read. Each channel has its own
        // stretch of `tallest` counts, as all channels are loaded before the first row is decoded.
        if (wanted && w && h)
            if (ErrorCode e = load_channel(r, i, p.channel_length[i] - 2, w, h, compression, counts + (size_t)i * tallest,
                                           &ch[i]))
                return e;
        // The stored length sets the next position, not what the loader consumed, so a skipped
        // channel does not shift the following ones.
        if (ErrorCode e = seek(r, at + p.channel_length[i])) return e;
    }
    ErrorCode e = 0;
    // The flag starts as true and decode_into looks for a reason to clear it; for a layer without
    // area it is cleared below.
    u8 constant[8] = {1};
    if (l && width && rows) {
        const u32 bpp = r.grey ? 2 : 4;
        i8 comps[PSD_CHANNELS_MAX];
        for (u32 i = 0; i < p.channel_count; i++) comps[i] = p.component[i] >= 0 ? p.component[i] : (i8)-1;
        const Rect rect = {p.left, p.top, p.right, p.bottom};
        e = decode_into(r, l, rect, bpp, layer_converter(r.grey), ch, comps, p.channel_count, (p.presence & 8) != 0,
                        first ? constant : nullptr);
    } else {
        constant[0] = 0;
    }
    if (!e && l && p.has_mask && mask_width && mask_rows && l->layer_mask) {
        // Strips the mark bit and leaves the channel index.
        const u32 slot = p.mask_slot & 0x7F;
        const i8 comp = 0;
        const Rect rect = {p.mask_left, p.mask_top, p.mask_right, p.mask_bottom};
        // One byte per pixel without a converter. `alpha` is passed as true because a mask has no
        // opacity byte to fill.
        e = decode_into(r, l->layer_mask, rect, 1, nullptr, &ch[slot], &comp, 1, true, nullptr);
    }
    // Freed after each record, so only one record's channels are in memory at a time. After an
    // early error return, psd_read does this.
    free_streams(r.job);
    // The first record is the bottom layer, the only one that can become the background.
    if (!e && first) detect_background(r, p, constant);
    return e;
}

// ---- the merged image ----

ErrorCode read_merged(Reader& r)
{
    FileJob* job = r.job;
    Canvas* c = job->canvas;
    LayerCreateParams lp = {};
    lp.type = LAYER_TYPE_NORM;
    Layer* l = layer_create(c, &lp, 0);
    if (!l) return STREAM_ERR_NOMEM;
    canvas_layer_insert(c, c->layers.first, l);
    if (layer_set_name(l, kMergedImageName, 0) < 0) return STREAM_ERR_NOMEM;
    l->attrs[LAYER_ATTR_LOC0] = 1;
    l->attrs[LAYER_ATTR_LOC2] = 1;
    layer_setup_render(c, l);
    const u32 width = (u32)c->width, rows = (u32)c->height;
    const u32 header_channels = job->psd_channels;
    const u32 used = r.grey ? 1 : 3;
    // Extra channels are allowed and ignored; too few cannot make a pixel.
    if (header_channels < used) return FILE_ERR_BROKEN;
    progress_add_area(&job->progress.total, width, rows, (i64)header_channels * 2);
    // Row counts are kept for the decoded channels only: the header's
    // channel count (up to 65535) says nothing of what the file holds.
    if (ErrorCode e = buffers_for(r, width, rows, used)) return e;
    u32* counts = r.rows.counts;
    u32 compression = 0;
    if (ErrorCode e = get16(r, &compression)) return e;
    ChannelRows ch[3] = {};
    u64 at = 0;
    if (ErrorCode e = tell(r, &at)) return e;
    if (compression == 0) {
        // Uncompressed planes lie one after another. For 100 by 50 pixels, channel 2 starts 10000
        // bytes after the first plane.
        for (u32 i = 0; i < used; i++) {
            if (ErrorCode e = seek(r, at + (u64)i * width * rows)) return e;
            // The seek before this has shown that the plane's start is within the file, so the
            // subtraction cannot wrap.
            if (ErrorCode e = load_channel(r, i, r.size - (at + (u64)i * width * rows), width, rows, 0, nullptr, &ch[i]))
                return e;
        }
    } else if (compression == 1) {
        // Every channel's counts first, then the rows channel after channel.
        const u32 count_size = r.psb ? 4 : 2;
        // The table covers all channels of the header, also those not decoded: 4 channels of 50
        // rows in a PSD take 400 bytes before the first row.
        if ((u64)header_channels * rows * count_size > r.size - at) return STREAM_ERR_EOF;
        u64 data = at + (u64)header_channels * rows * count_size;
        for (u32 i = 0; i < used; i++) {
            u64 bytes = 0;
            if (ErrorCode e = seek(r, at + (u64)i * rows * count_size)) return e;
            for (u32 y = 0; y < rows; y++) {
                u32 v = 0;
                if (ErrorCode e = r.psb ? get32(r, &v) : get16(r, &v)) return e;
                if (v > 2 * width + 2) return FILE_ERR_BROKEN;
                counts[(size_t)i * rows + y] = v;
                bytes += v;
            }
            if (bytes > r.size - data) return STREAM_ERR_EOF;
            if (ErrorCode e = seek(r, data)) return e;
            memstream_destroy(&job->codec_streams[i]);
            if (ErrorCode e = bytes ? file_read_to_memstream(job->file, (i64)bytes, 4096, 1, &job->codec_streams[i]) : 0)
                return e;
            // With no bytes to read the slot was left empty by memstream_destroy, so an empty
            // stream is made for decode_row.
            if (!job->codec_streams[i] && !(job->codec_streams[i] = memstream_create(4096, true))) return ERR_NOMEM;
            memstream_seek(job->codec_streams[i], 0, STREAM_ORIGIN_SET);
            ch[i] = {job->codec_streams[i], counts + (size_t)i * rows, width, 1};
            // The start of the next channel is known only from the sum of this one's counts, so
            // channels have to be taken in order.
            data += bytes;
        }
    } else {
        // Another compression is no error: the layer stays, without pixels.
        return 0;
    }
    // The planes come as red, green, blue and go to bytes 2, 1, 0 of the pixel.
    static const i8 colour[3] = {2, 1, 0}, grey[1] = {0};
    const Rect rect = c->rect;
    const ErrorCode e =
        decode_into(r, l, rect, r.grey ? 2 : 4, layer_converter(r.grey), ch, r.grey ? grey : colour, used, false, nullptr);
    free_streams(job);
    return e;
}

// ---- the whole file ----

ErrorCode read_layers(Reader& r, u64 section_end, bool* layered)
{
    FileJob* job = r.job;
    Canvas* c = job->canvas;
    u64 info = 0;
    if (ErrorCode e = get_length(r, &info)) return e;
    // `layered` stays false, which sends read_file to the merged image. The same happens below for
    // a count of zero.
    if (!info) return 0;
    u32 raw = 0;
    if (ErrorCode e = get16(r, &raw)) return e;
    const i16 signed_count = (i16)raw;
    if (!signed_count) {
        canvas_set_background(c, 0);
        return 0;
    }
    // The count is signed and its magnitude is the number of records. Negating as i32 makes -32768
    // a valid 32768.
    const u32 count = signed_count < 0 ? (u32)(-(i32)signed_count) : (u32)signed_count;
    *layered = true;
    // Surplus group IDs are reported and dropped; records without an ID get group 0 below.
    if (r.group_count > count) {
        r.group_count = count;
        err_app(ERRCAT_INCOHERENT, L"The number of group IDs exceeded the number of layers.");
    }
    if (ErrorCode e = psd_records_create(job, count)) return e;
    r.has_records = true;
    ReadState st = {};
    for (u32 i = 0; i < count && !st.stop; i++) {
        PsdRecord* p = psd_record(job, i);
        p->link_group = i < r.group_count ? r.groups[i] : 0;
        // Counted before it is read; a record that ends the list is taken back out again.
        r.count = i + 1;
        if (ErrorCode e = read_record(r, p, st)) return e;
        if (st.stop) r.count = i; // the record ends nothing
    }
    job->psd_record_count = r.count;
    // A level still open means an end mark without its folder record. After an early stop that is
    // expected, and close_open_folders puts it right.
    if (st.depth > 0 && !st.stop) return Error_FioPsdFolderNest;
    // Channel data begins after the last record, so when the list stopped early its position is
    // unknown and the layers stay empty.
    if (!c->layers.first || st.stop) return 0;
    // Progress: every layer's components and mask, read and written.
    for (u32 i = 0; i < r.count; i++) {
        const PsdRecord& p = *psd_record(job, i);
        if (!p.layer) continue;
        const u32 components = r.grey ? ((p.presence & 8) ? 2 : 1) : ((p.presence & 8) ? 4 : 3);
        const i64 area = (i64)(p.right - p.left) * (p.bottom - p.top);
        job->progress.total += area * components * 2;
        if (p.has_mask) job->progress.total += (i64)(p.mask_right - p.mask_left) * (p.mask_bottom - p.mask_top) * 2;
    }
    for (u32 i = 0; i < r.count; i++)
        if (ErrorCode e = read_record_data(r, *psd_record(job, i), i == 0)) return e;
    (void)section_end;
    return 0;
}

// Records that ended before the folder records of opened folder ends leave
// layers deeper than any folder above them: they rise to the level the
// folders above them give.
void close_open_folders(Canvas* c)
{
    // The deepest level the next layer may have: 0 for the top one, one more than a folder just
    // above, otherwise the level of the layer just above. A plain top layer at depth 1 is raised
    // to 0, and a following layer at depth 1 then rises to 0 as well.
    u32 allowed = 0;
    for (Layer* l = c->layers.first; l; l = l->next) {
        if (l->folder_depth > allowed) l->folder_depth = (u8)allowed;
        allowed = l->type == LAYER_TYPE_FOLD ? l->folder_depth + 1u : l->folder_depth;
    }
}

// The current layer: that of the record resource 1024 names, else the top.
ErrorCode finish(Reader& r)
{
    Canvas* c = r.job->canvas;
    Layer* cur = nullptr;
    // The record found may have no layer, being a folder's end mark or one turned into the
    // background; the top layer is used then.
    if (r.current < r.count && r.has_records) cur = psd_record(r.job, r.current)->layer;
    if (!cur) cur = c->layers.first;
    if (!cur) return Error_FioCreateCanvas;
    canvas_set_current_layer(c, cur);
    return 0;
}

ErrorCode read_file(Reader& r, const wchar_t* path)
{
    FileJob* job = r.job;
    u8 header[PSD_HEADER_SIZE];
    if (ErrorCode e = get(r, header, PSD_HEADER_SIZE)) return e;
    if (ErrorCode e = psd_check_header(job, header)) return e;
    r.psb = job->psd_version == 2;
    r.grey = job->psd_colour_mode == 1;
    // Needs the size that the header check put into job->format, and must come before the
    // resources, which write into the canvas.
    if (ErrorCode e = image_canvas_create(job, path, CANVAS_CREATE_SELECTION)) return e;
    u32 length = 0;
    if (ErrorCode e = get32(r, &length)) return e;
    // The colour mode data is not used.
    if (ErrorCode e = skip(r, length)) return e;
    if (ErrorCode e = get32(r, &length)) return e;
    u64 at = 0;
    if (ErrorCode e = tell(r, &at)) return e;
    const u64 resources_end = at + length;
    if (resources_end > r.size) return STREAM_ERR_EOF;
    for (;;) {
        if (ErrorCode e = tell(r, &at)) return e;
        if (at >= resources_end) break;
        if (ErrorCode e = read_resource(r, resources_end)) return e;
    }
    u64 section = 0;
    if (ErrorCode e = get_length(r, &section)) return e;
    if (ErrorCode e = tell(r, &at)) return e;
    // A length past the end of the file (a PSB length may even wrap past
    // 2^64 back into the file) ends the file there.
    const u64 section_end = section > r.size - at ? r.size + 1 : at + section;
    bool layered = false;
    if (section)
        if (ErrorCode e = read_layers(r, section_end, &layered)) return e;
    // The merged image is read only when there are no layer records.
    if (!layered) {
        if (ErrorCode e = seek(r, section_end)) return e;
        if (ErrorCode e = read_merged(r)) return e;
    }
    return 0;
}

} // namespace

u32 psd_blend_mode(u32 key)
{
    // The arrays have five elements to hold the literal's terminator.
    static const struct {
        char key[5];
        u8 mode;
    } kModes[] = {
        {"pass", BLEND_PASS},           {"norm", BLEND_NORMAL},          {"mul ", BLEND_MULTIPLY},
        {"scrn", BLEND_SCREEN},         {"over", BLEND_OVERLAY},         {"dark", BLEND_DARKEN},
        {"idiv", BLEND_TS_COLOR_BURN},  {"lbrn", BLEND_TS_LINEAR_BURN},  {"dkCl", BLEND_DARKEN_COLOR},
        {"lite", BLEND_LIGHTEN},        {"div ", BLEND_TS_COLOR_DODGE},  {"lddg", BLEND_TS_LINEAR_DODGE},
        {"lgCl", BLEND_LIGHTEN_COLOR},  {"sLit", BLEND_SOFT_LIGHT},      {"hLit", BLEND_HARD_LIGHT},
        {"vLit", BLEND_TS_VIVID_LIGHT}, {"lLit", BLEND_TS_LINEAR_LIGHT}, {"pLit", BLEND_PIN_LIGHT},
        {"hMix", BLEND_TS_HARD_MIX},    {"diff", BLEND_TS_DIFFERENCE},   {"smud", BLEND_EXCLUDE},
        {"fsub", BLEND_SUBTRACT},       {"fdiv", BLEND_DIVIDE},          {"hue ", BLEND_HUE},
        {"sat ", BLEND_SATURATION},     {"colr", BLEND_COLOR},           {"lum ", BLEND_LUMINOSITY},
    };
    for (const auto& m : kModes)
        if (tag_from_bytes((const u8*)m.key) == key) return m.mode;
    // An unknown key is no error and gives normal blending.
    return BLEND_NORMAL;
}

// Checks a header and fills the job's format from it. Nothing is written to the job until all
// checks have passed. Both psd_read and the thumbnails rely on it for size, version, colour mode
// and channel count.
ErrorCode psd_check_header(FileJob* job, const u8* h)
{
    const bool psb = job->file_type == FILE_TYPE_PSB;
    if (job->file_type != FILE_TYPE_PSD && !psb) return Error_FioUnknownExtension;
    if (memcmp(h, "8BPS", 4)) return psb ? Error_FioPsbSignature : Error_FioPsdSignature;
    const u32 version = be16(h + 4);
    // The version must agree with the file type already set, so a PSB under the PSD type is
    // refused, and the other way round.
    if (version != (psb ? 2u : 1u)) return psb ? Error_FioPsbVersion : Error_FioPsdVersion;
    if (be16(h + 22) != 8) return Error_FioBitsPerChannel;
    const u32 mode = be16(h + 24);
    // Only greyscale (1) and RGB (3) are read.
    if (mode != 1 && mode != 3) return Error_FioColorMode;
    const u32 height = be32(h + 14), width = be32(h + 18);
    if (!width) return Error_CanvasHpxZero;
    if (!height) return Error_CanvasVpxZero;
    if (width > IMAGE_IMPORT_SIZE_MAX) return Error_WidthLimit;
    if (height > IMAGE_IMPORT_SIZE_MAX) return Error_HeightLimit;
    // The import limit above applies to both formats; a PSD has its own limit as well.
    if (!psb && (width > PSD_SIZE_MAX || height > PSD_SIZE_MAX)) return Error_FioPsdHxV;
    CanvasFormat& f = job->format;
    f.color_mode = mode == 1 ? 1 : 0;
    f.background_mode = 0;
    f.size_unit = 0;
    f.resolution_unit = 0;
    f.width = (i32)width;
    f.height = (i32)height;
    // A default of 72 that resource 1005 replaces when the file has one.
    f.resolution = image_resolution_fixed(72.0, 0);
    job->background_colour = IMAGE_BACKGROUND_COLOUR;
    job->psd_version = version;
    job->psd_colour_mode = mode;
    job->psd_channels = be16(h + 12);
    return 0;
}

ErrorCode psd_read(FileJob* job, const wchar_t* path)
{
    // The read creates the canvas itself, so a job that already has one is refused.
    if (job->canvas) return STREAM_ERR_BADARG;
    ErrorCode e = file_open(&job->file, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, path);
    if (e) return e;
    Reader r = {};
    r.job = job;
    r.s = file_stream(job->file);
    r.current = 0xFFFFFFFFu;
    if ((e = file_get_size(job->file, &r.size))) return e;
    // Positions and lengths below 2^48 leave room in 64 bits for the sums and products made with
    // them, such as the deflate ratio.
    if (r.size > 0xFFFFFFFFFFFFull) return Error_FileSize256TB;
    if ((e = file_set_buffered(job->file, 256u << 10))) return e;
    e = read_file(r, path);
    // Done whether or not the read succeeded, because an error return inside a record leaves its
    // streams open.
    free_streams(job);
    file_close(&job->file);
    // The file ending early keeps what was read; one that ends before any
    // layer (a section length that runs past the end of the file) holds
    // nothing to keep and is broken, as a broken section is.
    if (e == STREAM_ERR_EOF && job->canvas) e = job->canvas->layers.first ? 0 : FILE_ERR_BROKEN;
    if (e) return e;
    // Comes before finish, so that the current layer is chosen in a list whose folder levels are
    // already sound.
    close_open_folders(job->canvas);
    e = finish(r);
    progress_update(&job->progress);
    return e;
}

// ---- thumbnails ----

namespace {

// Opens job->path, checks the header and skips to the merged image: its
// offset in *merged.
ErrorCode thumb_locate(FileJob* job, u32 buffer, u64* merged, u64* size)
{
    // The job may still hold the file of an earlier step.
    if (job->file) file_close(&job->file);
    if (ErrorCode e = file_open(&job->file, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, job->path))
        return e;
    if (ErrorCode e = file_get_size(job->file, size)) return e;
    if (ErrorCode e = file_set_buffered(job->file, buffer)) return e;
    // This reader has no canvas, so only the plain reading helpers may be used with it, not
    // read_resource or the layer functions.
    Reader r = {};
    r.job = job;
    r.s = file_stream(job->file);
    r.size = *size;
    u8 header[PSD_HEADER_SIZE];
    if (ErrorCode e = get(r, header, PSD_HEADER_SIZE)) return e;
    if (ErrorCode e = psd_check_header(job, header)) return e;
    r.psb = job->psd_version == 2;
    u32 length = 0;
    // The colour mode data and the resources, each behind a 32-bit length.
    for (int i = 0; i < 2; i++) {
        if (ErrorCode e = get32(r, &length)) return e;
        if (ErrorCode e = skip(r, length)) return e;
    }
    u64 section = 0;
    if (ErrorCode e = get_length(r, &section)) return e;
    if (ErrorCode e = skip(r, section)) return e;
    return tell(r, merged);
}

u32 thumb_channels(const FileJob* job) { return job->psd_channels < 3 ? job->psd_channels : 3; }

// The merged image into the thumbnail sink; decoding errors keep what was
// decoded, only a cancel is reported.
ErrorCode thumb_decode(FileJob* job, Stream* s, u64 end)
{
    const u32 width = (u32)job->format.width, rows = (u32)job->format.height;
    const bool grey = job->psd_colour_mode == 1;
    const bool psb = job->psd_version == 2;
    const u32 channels = job->psd_channels;
    const u32 used = grey ? 1 : 3;
    // The sink takes four-byte pixels for grey images too; the grey value is spread over them
    // below.
    ErrorCode e = thumb_sink_begin(job, 8, (i32)width, (i32)rows, 4, nullptr);
    u8* row = (u8*)mem_alloc((size_t)width * 4 + 16);
    u8* coded = (u8*)mem_alloc((size_t)width * 2 + 16);
    u64* offsets = (u64*)mem_alloc(sizeof(u64) * 3);
    u32* counts = nullptr;
    if (!e && (!row || !coded || !offsets)) e = STREAM_ERR_NOMEM;
    u8 b[4];
    u32 compression = 0;
    u64 at = 0;
    // Two results are kept apart: `decode` ends the decoding, while `e` is what the caller gets. A
    // damaged image therefore still delivers the rows before the damage.
    ErrorCode decode = e ? e : stream_read(s, b, 2);
    if (!decode) {
        compression = be16(b);
        decode = stream_tell(s, &at);
    }
    if (!decode && channels < used) decode = FILE_ERR_BROKEN;
    if (!decode && compression == 1) {
        const u32 cs = psb ? 4 : 2;
        if ((u64)channels * rows * cs > end - at) decode = STREAM_ERR_EOF;
        // Counts are kept for the decoded channels only. Their tables come first in the file, so
        // they can be read straight through without a seek.
        if (!decode) counts = (u32*)mem_alloc((size_t)used * rows * 4 + 4);
        if (!decode && !counts) decode = STREAM_ERR_NOMEM;
        u64 data = at + (u64)channels * rows * cs;
        for (u32 i = 0; i < used && !decode; i++) {
            // `data` starts behind the tables of all channels and grows by every count, so it
            // arrives at the next channel's first row.
            offsets[i] = data;
            for (u32 y = 0; y < rows && !decode; y++) {
                if ((decode = stream_read(s, b, cs))) break;
                const u32 v = psb ? be32(b) : be16(b);
                counts[(size_t)i * rows + y] = v;
                data += v;
            }
        }
    } else if (!decode && compression == 0) {
        for (u32 i = 0; i < used; i++) offsets[i] = at + (u64)i * width * rows;
    } else if (!decode) {
        decode = IMG_ERR_UNSUPPORTED;
    }
    static const u32 colour[3] = {2, 1, 0};
    for (u32 y = 0; y < rows && !decode; y++) {
        memset(row, 0, (size_t)width * 4);
        for (u32 i = 0; i < used && !decode; i++) {
            const u32 n = compression ? counts[(size_t)i * rows + y] : width;
            // Keeps a row within the coded buffer of 2 * width + 16 bytes; the counts were stored
            // above without a check.
            if (n > 2 * width + 2) decode = FILE_ERR_BROKEN;
            // One pixel row needs a piece from every plane, so each channel keeps its own offset,
            // which moves on by the bytes taken.
            if (!decode) decode = stream_seek(s, (i64)offsets[i], STREAM_ORIGIN_SET);
            if (!decode) decode = stream_read(s, coded, n);
            if (decode) break;
            offsets[i] += n;
            const u32 component = grey ? 0 : colour[i];
            if (compression) decode = packbits_decode(row, coded, width, 4, component, n) ? FILE_ERR_BROKEN : 0;
            else stride_copy(row, coded, width, 4, component);
        }
        if (decode) break;
        if (grey) {
            // Component 0 into 1 and 2 of every pixel.
            for (u32 x = 0; x < width; x++) row[4 * x + 1] = row[4 * x + 2] = row[4 * x];
        }
        stride_fill(row, 255, width, 4, 3);
        decode = thumb_sink_row(job, 0, (i32)width, (i32)y, row, 32, nullptr);
        // A cancel is the one decoding result passed on, and it also suppresses the flush and
        // img_thumb_done below.
        if (decode == ERR_CANCELLED) e = decode;
    }
    if (!e) thumb_sink_flush(job);
    thumb_sink_free(job);
    mem_free_opt(row);
    mem_free_opt(coded);
    mem_free_opt(offsets);
    mem_free_opt(counts);
    if (!e) img_thumb_done(job);
    return e;
}

} // namespace

ErrorCode psd_thumb_check(FileJob* job, i32 worker)
{
    (void)worker;
    u64 merged = 0, size = 0;
    if (ErrorCode e = thumb_locate(job, 4096, &merged, &size)) return e;
    // The copy starts at the 4096-byte boundary at or before the merged image. With the image at
    // 10000 it starts at 8192, and thumb_chunk_start is 1808.
    const u64 start = merged & ~4095ull;
    const u64 bytes = size - start;
    // An image over the budget is no error: the file is closed, the state records it and the
    // function returns 0 without copying.
    if (!img_thumb_budget(job, bytes)) {
        file_close(&job->file);
        img_thumb_state(job, THUMB_STAGE_TOO_LARGE);
        return 0;
    }
    job->progress.total += (i64)bytes;
    progress_add_area(&job->progress.total, job->format.width, job->format.height, thumb_channels(job));
    job->thumb_chunk_start = merged - start;
    job->thumb_chunk_end = bytes;
    // thumb_locate left the file at the merged image itself, so it goes back to the aligned start.
    if (ErrorCode e = file_seek(job->file, (i64)start, STREAM_ORIGIN_SET)) return e;
    return img_thumb_copy(job, nullptr, 0, bytes, 0);
}

ErrorCode psd_thumb_read_memory(FileJob* job, i32 worker, SectorMemoryStream* copy)
{
    (void)worker;
    Stream* s = memstream_stream(copy);
    u64 size = 0;
    if (ErrorCode e = stream_get_size(s, &size)) return e;
    // The copy may hold less than psd_thumb_check planned, so the start is checked against its
    // real size.
    if (job->thumb_chunk_start > size) return FILE_ERR_BROKEN;
    // The copy begins at the aligned offset, so the image's own start lies thumb_chunk_start bytes
    // into it.
    if (ErrorCode e = stream_seek(s, (i64)job->thumb_chunk_start, STREAM_ORIGIN_SET)) return e;
    return thumb_decode(job, s, size);
}

ErrorCode psd_thumb_read_file(FileJob* job, i32 worker)
{
    (void)worker;
    u64 merged = 0, size = 0;
    // Finds the merged image afresh with a larger buffer, as the rows are then decoded directly
    // from the file.
    ErrorCode e = thumb_locate(job, 256u << 10, &merged, &size);
    if (!e) {
        progress_add_area(&job->progress.total, job->format.width, job->format.height, thumb_channels(job));
        e = thumb_decode(job, file_stream(job->file), size);
    }
    // Closed after success and failure alike.
    file_close(&job->file);
    return e;
}
