// The PSD and PSB writer.
#include "fileio/psd.h"

#include "document/layername.h"
#include "document/layertag.h"
#include "document/tilegrid.h"
#include "fileio/exportcomp.h"
#include "fileio/imgcodec.h"
#include "fileio/imgfile.h"
#include "fileio/packbits.h"
#include "fileio/rowband.h"
#include "foundation/blob.h"
#include "foundation/file.h"
#include "foundation/mem.h"
#include "foundation/memaligned.h"
#include "foundation/memstream.h"
#include "history/history_api.h"
#include "history/combine.h"
#include "pixel/blend.h"

#include <cstring>

namespace {

// History session type of settling floats before an export.
constexpr u32 kSessionSettleFloats = 11;

// The names the program gives to what has no layer name.
constexpr wchar_t kBackgroundName[] = L"Background";
constexpr wchar_t kAlphaName[] = L"Opacities";
constexpr char kFolderEndName[] = "</Layer group>";

// PSD keys by blend mode number; `fill` marks the modes written through the
// fill opacity with transparency shapes off.
struct BlendKey {
    char key[5];
    bool fill;
};
// Indexed by mode number. Several keys occur twice, such as "idiv" at 8 with fill and at 12
// without, so the key alone does not identify a mode: the fill flag has to be written to the file
// as well.
constexpr BlendKey kBlendKeys[35] = {
    {"norm", false}, {"norm", false}, {"mul ", false}, {"scrn", false}, {"over", false}, {"lbrn", true},
    {"lddg", true},  {"lLit", true},  {"idiv", true},  {"div ", true},  {"vLit", true},  {"dark", false},
    {"idiv", false}, {"lbrn", false}, {"dkCl", false}, {"lite", false}, {"div ", false}, {"lddg", false},
    {"lgCl", false}, {"sLit", false}, {"hLit", false}, {"vLit", false}, {"lLit", false}, {"pLit", false},
    {"hMix", false}, {"diff", false}, {"smud", false}, {"fsub", false}, {"fdiv", false}, {"hue ", false},
    {"sat ", false}, {"colr", false}, {"lum ", false}, {"hMix", true},  {"diff", true},
};

void be16(u8* p, u32 v)
{
    p[0] = (u8)(v >> 8);
    p[1] = (u8)v;
}
// Most significant byte first: 0x12345678 becomes 12 34 56 78. The second be16 call needs no mask
// because its casts drop the upper half.
void be32(u8* p, u32 v)
{
    be16(p, v >> 16);
    be16(p + 2, v);
}
void be64(u8* p, u64 v)
{
    be32(p, (u32)(v >> 32));
    be32(p + 4, (u32)v);
}

// Writing state of one file.
struct Writer {
    FileJob* job;
    // Borrowed from job->file once that is open; the job keeps ownership.
    FileObject* f;
    bool psb;
    bool grey;
    // Decides three things together: no background record, a negative layer count, and an alpha
    // channel in the merged image.
    bool transparent;
    u32 count;
    // Index of the active layer's record in file order, bottom first.
    u32 current;
    u8* pixels;      // one row of the widest record (4 bytes per pixel)
    u8* coded;       // one coded row
    // One flat table: the entry for row y of channel i is at i * rows + y.
    u32* row_counts; // per channel: the byte count of each row
    // Counted in table entries, not bytes.
    u32 row_capacity;
    SectorMemoryStream* streams[PSD_CHANNELS_MAX];
};

// The reference stays valid while further records are added, since the blocks are allocated up
// front and do not move.
PsdRecord& rec(Writer& w, u32 i) { return *psd_record(w.job, i); }

ErrorCode put(Writer& w, const void* p, u32 n) { return file_write(w.f, p, n); }
ErrorCode put16(Writer& w, u32 v)
{
    u8 b[2];
    be16(b, v);
    return put(w, b, 2);
}
ErrorCode put32(Writer& w, u32 v)
{
    u8 b[4];
    be32(b, v);
    return put(w, b, 4);
}
ErrorCode put64(Writer& w, u64 v)
{
    u8 b[8];
    be64(b, v);
    return put(w, b, 8);
}
// A length: u32 in PSD, u64 in PSB. A PSD length past 32 bits (a section or
// channel over 4 GB) needs the large document form: cut to 32 bits it would
// make a file no reader can follow, reported as saved.
ErrorCode put_length(Writer& w, u64 v)
{
    if (w.psb) return put64(w, v);
    return v > 0xFFFFFFFFu ? Error_FioPsdHxV : put32(w, (u32)v);
}
ErrorCode tell(Writer& w, u64* at) { return file_tell(w.f, at); }

// Writes a length placeholder and remembers where it is.
ErrorCode length_begin(Writer& w, bool wide, u64* at)
{
    if (ErrorCode e = tell(w, at)) return e;
    return wide ? put64(w, 0) : put32(w, 0);
}
// Patches the placeholder with the bytes written after it.
ErrorCode length_end(Writer& w, bool wide, u64 at)
{
    u64 end = 0;
    if (ErrorCode e = tell(w, &end)) return e;
    // The placeholder itself is not part of the length: with a 4-byte field at 100 and the file
    // now ending at 150, the value is 46.
    const u64 n = end - at - (wide ? 8 : 4);
    if (!wide && n > 0xFFFFFFFFu) return Error_FioPsdHxV;
    if (ErrorCode e = file_seek(w.f, (i64)at, STREAM_ORIGIN_SET)) return e;
    if (ErrorCode e = wide ? put64(w, n) : put32(w, (u32)n)) return e;
    // Back to the end, so that the next write appends instead of overwriting what follows the
    // placeholder.
    return file_seek(w.f, (i64)end, STREAM_ORIGIN_SET);
}

// Both passes of build_records use this test. If they disagreed, the capacity counted in the first
// would not match the records added in the second.
bool is_kept(const Canvas* c, const Layer* l)
{
    if (l->type < LAYER_TYPE_FOLD || l->type > LAYER_TYPE_TEXT) return false;
    return l != c->selection_layer && l->id < LAYER_ID_LIMIT;
}

// Layer types whose pixels the row reader gives.
bool has_pixels(const Layer* l)
{
    return l->type == LAYER_TYPE_NORM || l->type == LAYER_TYPE_LIWK || l->type == LAYER_TYPE_SHAP ||
           l->type == LAYER_TYPE_TEXT;
}

// Each channel pairs a file id with the byte offset of its component in an interleaved pixel:
// colour is B, G, R, A, so red (id 0) takes byte 2, and grey is value, alpha. Alpha has id -1 and
// comes first; the background has none. has_mask must be set before the call.
void set_channels(PsdRecord* r, bool grey, bool background)
{
    u32 n = 0;
    auto add = [&](i16 id, i8 component) {
        r->channel_id[n] = id;
        r->component[n] = component;
        n++;
    };
    if (background) {
        if (grey) add(0, 0);
        else {
            add(0, 2);
            add(1, 1);
            add(2, 0);
        }
    } else if (grey) {
        add(-1, 1);
        add(0, 0);
    } else {
        add(-1, 3);
        add(0, 2);
        add(1, 1);
        add(2, 0);
    }
    r->channel_count = n;
    // The mask goes in the slot after the others but is not in channel_count, because its rows
    // come from another layer with another rectangle. Code that walks the whole channel list adds
    // one for it.
    if (r->has_mask) {
        r->mask_slot = (u8)(0x80 | n);
        add(-2, -1);
    }
}

// The caller must have reserved room: the count only grows here and is not checked against the
// capacity.
PsdRecord* add_record(Writer& w, Layer* l, i32 depth)
{
    PsdRecord* r = &rec(w, w.count++);
    memset(r, 0, sizeof(*r));
    r->layer = l;
    r->depth = depth;
    r->link_group = l ? (u32)l->attrs[LAYER_ATTR_MGID] : 0;
    return r;
}

// The kept layers of the canvas, top first, each folder followed by its
// contents and a folder-end record, then the background record.
ErrorCode build_records(Writer& w)
{
    Canvas* c = w.job->canvas;
    // One for the background, one for each kept layer and a second for each folder's end record. A
    // transparent canvas leaves the background's place unused.
    u32 capacity = 1;
    for (Layer* l = c->layers.first; l; l = l->next)
        if (is_kept(c, l)) capacity += l->type == LAYER_TYPE_FOLD ? 2 : 1;
    if (ErrorCode e = psd_records_create(w.job, capacity)) return e;
    Layer* open[PSD_FOLDER_DEPTH_MAX + 2];
    i32 open_count = 0;
    i32 current = -1;
    for (Layer* l = c->layers.first; l; l = l->next) {
        if (!is_kept(c, l)) continue;
        const i32 depth = l->folder_depth;
        // A layer at the same depth as an open folder, or above it, lies outside that folder, so
        // the folder ends first. One layer can close several: after folders at depths 0, 1 and 2,
        // a layer at depth 1 closes the last two, innermost first.
        while (open_count > 0 && open[open_count - 1]->folder_depth >= depth)
            add_record(w, nullptr, open[--open_count]->folder_depth)->section = 3;
        // Taken after the folder ends are added and before the layer's own record, so it is
        // exactly the index that record gets.
        if (l == c->current_pixel_layer) current = (i32)w.count;
        PsdRecord* r = add_record(w, l, depth);
        r->has_mask = l->layer_mask ? 1 : 0;
        if (l->type == LAYER_TYPE_FOLD && open_count < PSD_FOLDER_DEPTH_MAX + 2) open[open_count++] = l;
    }
    while (open_count > 0) add_record(w, nullptr, open[--open_count]->folder_depth)->section = 3;
    if (!w.transparent) add_record(w, nullptr, 0)->background = 1;
    // The file holds the bottom record first.
    for (u32 i = 0; i < w.count / 2; i++) {
        PsdRecord t = rec(w, i);
        rec(w, i) = rec(w, w.count - 1 - i);
        rec(w, w.count - 1 - i) = t;
    }
    // Mirrors the index to match the reversal. Folder A holding B, then C, on an opaque canvas
    // gives A, B, end, C, background; B at 1 of 5 moves to 5 - 1 - 1 = 3. With no current pixel
    // layer among the records the topmost one is named.
    w.current = current >= 0 ? w.count - 1 - (u32)current : w.count - 1;
    for (u32 i = 0; i < w.count; i++) {
        PsdRecord* r = &rec(w, i);
        set_channels(r, w.grey, r->background);
        Rect b = {0, 0, 0, 0};
        if (r->background) b = c->rect;
        else if (r->layer && has_pixels(r->layer) && !tilegrid_exact_bounds(r->layer->levels[0], &b)) b = {0, 0, 0, 0};
        r->left = b.left;
        r->top = b.top;
        r->right = b.right;
        r->bottom = b.bottom;
        if (r->has_mask) {
            Layer* m = r->layer->layer_mask;
            Rect mb = {0, 0, 0, 0};
            if (!tilegrid_exact_bounds(m->levels[0], &mb)) mb = {0, 0, 0, 0};
            r->mask_left = mb.left;
            r->mask_top = mb.top;
            r->mask_right = mb.right;
            r->mask_bottom = mb.bottom;
            // The value that holds outside the mask's rectangle, taken from bit 0 of the
            // attribute.
            r->mask_default = (m->attrs[LAYER_ATTR_IVLM] & 1) ? 255 : 0;
            // Both bits are inverted: bit 0 is set when MVLM is zero, bit 1 when USLM is zero.
            r->mask_flags = (u8)((m->attrs[LAYER_ATTR_MVLM] ? 0 : 1) | (m->attrs[LAYER_ATTR_USLM] ? 0 : 2));
        }
    }
    w.job->psd_record_count = w.count;
    w.job->psd_layer_index = (i32)w.current;
    return 0;
}

// Link group numbers: records whose layers share a group id get one number,
// counted from 1 in order of first appearance.
ErrorCode write_link_groups(Writer& w)
{
    // One allocation holds two u32 arrays of w.count entries, the numbers and then the ids. The
    // ids are copied out so that the quadratic search below does not look up a record at each
    // step.
    u32* numbers = (u32*)mem_alloc_zero((size_t)w.count * 8);
    if (!numbers) return STREAM_ERR_NOMEM;
    u32* ids = numbers + w.count;
    for (u32 i = 0; i < w.count; i++) ids[i] = rec(w, i).link_group;
    u32 next = 0;
    for (u32 i = 0; i < w.count; i++) {
        const u32 id = ids[i];
        if (!id) continue;
        // An earlier record with the same id has its number already, so the first match settles
        // it. Ids 7, 0, 9, 7 give 1, 0, 2, 1; a record without a group keeps 0.
        for (u32 j = 0; j < i && !numbers[i]; j++)
            if (ids[j] == id) numbers[i] = numbers[j];
        if (!numbers[i]) numbers[i] = ++next;
    }
    ErrorCode e = put(w, "8BIM", 4);
    if (!e) e = put16(w, 1026);
    if (!e) e = put16(w, 0);
    if (!e) e = put32(w, 2 * w.count);
    for (u32 i = 0; i < w.count && !e; i++) e = put16(w, numbers[i]);
    mem_free(numbers);
    return e;
}

// The second put16 is an empty resource name with its pad byte. The size must cover exactly the
// bytes the caller writes next, since it is not patched afterwards.
ErrorCode resource_head(Writer& w, u32 id, u32 size)
{
    if (ErrorCode e = put(w, "8BIM", 4)) return e;
    if (ErrorCode e = put16(w, id)) return e;
    if (ErrorCode e = put16(w, 0)) return e;
    return put32(w, size);
}

ErrorCode write_resources(Writer& w)
{
    const Canvas* c = w.job->canvas;
    u64 at = 0;
    if (ErrorCode e = length_begin(w, false, &at)) return e;
    // Resolution: pixels per inch in 16.16, unit and display unit, twice.
    const u32 ppi = image_resolution_ppi_fixed(c->format.resolution);
    u8 res[16];
    be32(res, ppi);
    be16(res + 4, c->format.resolution_unit == 1 ? 2 : 1);
    be16(res + 6, c->format.size_unit == 1 ? 1 : 2);
    memcpy(res + 8, res, 8);
    ErrorCode e = resource_head(w, 1005, 16);
    if (!e) e = put(w, res, 16);
    if (!e) e = resource_head(w, 1024, 2);
    if (!e) e = put16(w, w.current);
    if (!e) e = write_link_groups(w);
    if (!e && w.transparent) {
        // The merged image's alpha channel by name: ANSI, UTF-16, and its
        // (empty) identifier list.
        char ansi[64] = {};
        // A length of -1 makes the conversion include the terminator, which the next line takes
        // off again; a failed conversion returns 0 and leaves an empty name.
        int n = WideCharToMultiByte(CP_ACP, 0, kAlphaName, -1, ansi, sizeof(ansi), nullptr, nullptr);
        n = n > 0 ? n - 1 : 0;
        if (n > 31) n = 31;
        u8 counted[34] = {};
        counted[0] = (u8)n;
        memcpy(counted + 1, ansi, (size_t)n);
        // The count byte is included and the total rounded up to even: 9 characters take 10 bytes,
        // and 8 take 9 plus one of padding.
        const u32 size = (u32)(n + 1 + ((n + 1) & 1));
        e = resource_head(w, 1006, size);
        if (!e) e = put(w, counted, size);
        // The terminator is counted and written too: 9 characters give 10 units and a resource of
        // 4 + 20 = 24 bytes.
        const u32 units = (u32)wcslen(kAlphaName) + 1;
        if (!e) e = resource_head(w, 1045, 4 + 2 * units);
        if (!e) e = put32(w, units);
        for (u32 i = 0; i < units && !e; i++) e = put16(w, (u16)kAlphaName[i]);
        if (!e) e = resource_head(w, 1053, 4);
        if (!e) e = put32(w, 0);
    }
    if (!e && c->profile && c->profile->size) {
        const u32 size = c->profile->size;
        // The declared size includes the pad byte of an odd profile, so resources keep starting at
        // even offsets.
        e = resource_head(w, 1039, size + (size & 1));
        if (!e) e = put(w, c->profile->data, size);
        if (!e && (size & 1)) e = put(w, "", 1);
    }
    if (e) return e;
    return length_end(w, false, at);
}

// The display name in the ANSI code page, cut to 31 bytes, as a length-
// prefixed string padded to a multiple of 4.
ErrorCode write_pascal_name(Writer& w, const PsdRecord& r)
{
    char ansi[1024] = {};
    int n = 0;
    if (!r.layer && r.section == 3) {
        n = (int)strlen(kFolderEndName);
        memcpy(ansi, kFolderEndName, (size_t)n);
    } else {
        wchar_t name[LAYER_NAME_MAX];
        if (r.layer) layer_format_name(r.layer, name);
        else wcscpy(name, kBackgroundName);
        n = WideCharToMultiByte(CP_ACP, 0, name, -1, ansi, sizeof(ansi), nullptr, nullptr);
        n = n > 0 ? n - 1 : 0;
    }
    // With the length byte, 31 characters fill the 32-byte buffer exactly, and the rounding below
    // cannot go past it.
    if (n > 31) n = 31;
    u8 b[32] = {};
    b[0] = (u8)n;
    memcpy(b + 1, ansi, (size_t)n);
    // "Background" has 10 bytes: 11 with its length byte, padded to 12.
    const u32 size = ((u32)n + 1 + 3) & ~3u;
    return put(w, b, size);
}

ErrorCode block_head(Writer& w, const char* key, u32 length)
{
    if (ErrorCode e = put(w, "8BIM", 4)) return e;
    if (ErrorCode e = put(w, key, 4)) return e;
    return put32(w, length);
}

// "luni": the name as UTF-16, at most 255 code units with surrogate pairs
// kept whole and lone surrogates replaced.
ErrorCode write_unicode_name(Writer& w, const wchar_t* name)
{
    u16 units[256];
    u32 n = 0;
    for (u32 i = 0; name[i] && n < 255; i++) {
        const u16 u = (u16)name[i];
        if (u >= 0xD800 && u < 0xDC00) {
            // Reading one unit ahead stays inside the string: name[i] is not zero, so the next is
            // at worst the terminator.
            const u16 next = (u16)name[i + 1];
            if (next >= 0xDC00 && next < 0xE000) {
                // A pair that no longer fits ends the name at 254 units; writing only its first
                // half would leave a lone surrogate.
                if (n + 2 > 255) break;
                units[n++] = u;
                units[n++] = next;
                i++;
                continue;
            }
            units[n++] = 0xFFFD;
        } else if (u >= 0xDC00 && u < 0xE000) {
            units[n++] = 0xFFFD;
        } else {
            units[n++] = u;
        }
    }
    const u32 data = 4 + 2 * n;
    // The block length includes the padding while the count in front of the text does not. Three
    // units make 10 bytes, stored as 12 with a count of 3.
    const u32 padded = (data + 3) & ~3u;
    ErrorCode e = block_head(w, "luni", padded);
    if (!e) e = put32(w, n);
    for (u32 i = 0; i < n && !e; i++) e = put16(w, units[i]);
    if (!e && padded > data) e = put(w, "\0\0\0", padded - data);
    return e;
}

// Bit 3 is set in every record and tells readers that bit 4 has a meaning; bit 4 marks records
// whose pixels do not count, which are folders and folder ends. A hidden layer sets bit 1.
u32 record_flags(const PsdRecord& r)
{
    if (r.background) return 8;
    if (!r.layer) return 24;
    const Layer* l = r.layer;
    return 8 | (l->attrs[LAYER_ATTR_LOC0] ? 1 : 0) | (l->visible ? 0 : 2) | (l->type == LAYER_TYPE_FOLD ? 16 : 0);
}

u32 lock_bits(const Layer* l)
{
    return (l->attrs[LAYER_ATTR_LOC0] ? 1u : 0u) | (l->attrs[LAYER_ATTR_LOC1] ? 2u : 0u) |
           (l->attrs[LAYER_ATTR_LOC2] ? 4u : 0u) | (l->attrs[LAYER_ATTR_LOC3] ? 0x80000000u : 0u);
}

// A mode outside the table is written as "norm". The cast to unsigned makes a negative attribute a
// large number, so it takes the same way out.
const BlendKey& key_of(const Layer* l)
{
    const u32 mode = (u32)l->attrs[LAYER_ATTR_BLND];
    return kBlendKeys[mode < 35 ? mode : 1];
}

// Writes everything about a record except its pixels. The rectangles must be final by now, but the
// channel ids and lengths are only reserved here: the lengths are known after coding, when
// patch_channels returns to r.position.
ErrorCode write_record(Writer& w, PsdRecord& r)
{
    ErrorCode e = tell(w, &r.position);
    u8 b[16];
    be32(b, (u32)r.top);
    be32(b + 4, (u32)r.left);
    be32(b + 8, (u32)r.bottom);
    be32(b + 12, (u32)r.right);
    if (!e) e = put(w, b, 16);
    const u32 channels = r.channel_count + (r.has_mask ? 1 : 0);
    if (!e) e = put16(w, channels);
    for (u32 i = 0; i < channels && !e; i++) {
        e = put16(w, 0);
        if (!e) e = put_length(w, 2);
    }
    const Layer* l = r.layer;
    const BlendKey* key = l ? &key_of(l) : &kBlendKeys[1];
    // For these modes the opacity moves out of the record head, which says 255, into the "iOpa"
    // block below. A layer at 50 percent has 255 here and (50 * 255 + 50) / 100 = 128 there.
    const bool fill = l && key->fill;
    u8 opacity = 255;
    if (l && !fill) opacity = (u8)((l->attrs[LAYER_ATTR_OPAC] * 255 + 50) / 100);
    u8 head[12];
    memcpy(head, "8BIM", 4);
    memcpy(head + 4, key->key, 4);
    head[8] = opacity;
    head[9] = l && l->attrs[LAYER_ATTR_CGRP] ? 1 : 0;
    head[10] = (u8)record_flags(r);
    head[11] = 0;
    if (!e) e = put(w, head, 12);
    u64 extra = 0;
    // The extra data length has 32 bits in PSB as well, hence the fixed false here and at the
    // matching length_end.
    if (!e) e = length_begin(w, false, &extra);
    if (!e && r.has_mask) {
        u8 m[24] = {};
        // 20 counts the bytes after this field: a rectangle of 16, the default value, the flags
        // and two of padding.
        be32(m, 20);
        be32(m + 4, (u32)r.mask_top);
        be32(m + 8, (u32)r.mask_left);
        be32(m + 12, (u32)r.mask_bottom);
        be32(m + 16, (u32)r.mask_right);
        m[20] = r.mask_default;
        m[21] = r.mask_flags;
        e = put(w, m, 24);
    } else if (!e) {
        e = put32(w, 0);
    }
    if (!e) e = put32(w, 0); // blending ranges
    if (!e) e = write_pascal_name(w, r);
    // Folder ends have id 0 and therefore get no "lyid" block.
    const u32 id = r.background ? 1 : l ? l->id : 0;
    if (!e && id) {
        e = block_head(w, "lyid", 4);
        if (!e) e = put32(w, id);
    }
    if (!e && (l || r.background)) {
        wchar_t name[LAYER_NAME_MAX];
        if (l) layer_format_name(l, name);
        else wcscpy(name, kBackgroundName);
        e = write_unicode_name(w, name);
    } else if (!e) {
        wchar_t name[32];
        mbstowcs(name, kFolderEndName, 32);
        e = write_unicode_name(w, name);
    }
    if (!e && !l && r.section == 3) {
        e = block_head(w, "lsct", 4);
        if (!e) e = put32(w, 3);
    } else if (!e && l && l->type == LAYER_TYPE_FOLD) {
        // A folder stores its blend key here in addition to the head, because pass-through can
        // only be told in this block.
        e = block_head(w, "lsct", 12);
        if (!e) e = put32(w, l->open ? 1 : 2);
        if (!e) e = put(w, "8BIM", 4);
        if (!e) e = put(w, l->attrs[LAYER_ATTR_BLND] == BLEND_PASS ? "pass" : key->key, 4);
    }
    // 5 is the first and third bits of lock_bits, set for the background whatever the layers hold.
    const u32 locks = r.background ? 5 : l ? lock_bits(l) : 0;
    if (!e && locks) {
        e = block_head(w, "lspf", 4);
        if (!e) e = put32(w, locks);
    }
    if (!e && fill) {
        e = block_head(w, "iOpa", 4);
        const u8 fo[4] = {(u8)((l->attrs[LAYER_ATTR_OPAC] * 255 + 50) / 100), 0, 0, 0};
        if (!e) e = put(w, fo, 4);
        if (!e) e = block_head(w, "tsly", 4);
        if (!e) e = put32(w, 0);
    }
    if (!e) e = length_end(w, false, extra);
    return e;
}

// Call before coding a new set of channels. The streams are replaced by empty ones, and a grown
// table loses its old counts, so the previous set must have gone through flush_channels first.
ErrorCode ensure_rows(Writer& w, u32 channels, u32 rows, u32 width)
{
    // The table is reused when large enough; 4 channels of 1000 rows need 4000 entries.
    const u64 need = (u64)channels * rows;
    if (need > w.row_capacity) {
        // A layer reaching far past the canvas has more rows than a block
        // of the pools holds: the C heap.
        mem_aligned_free(w.row_counts);
        w.row_counts = (u32*)mem_aligned_alloc((size_t)need * 4);
        w.row_capacity = w.row_counts ? (u32)need : 0;
        if (!w.row_counts) return STREAM_ERR_NOMEM;
    }
    for (u32 i = 0; i < channels; i++) {
        memstream_destroy(&w.streams[i]);
        w.streams[i] = memstream_create(4096, true);
        if (!w.streams[i]) return ERR_NOMEM;
    }
    (void)width;
    return 0;
}

// Encodes one row of interleaved pixels (bpp bytes) into the streams of
// channels [first, first + n) taking the given components.
ErrorCode encode_row(Writer& w, u32 row, u32 rows, u32 width, u32 bpp, const i8* components, u32 first, u32 n,
                     const u8* pixels)
{
    for (u32 i = 0; i < n; i++) {
        u32 length = 0;
        packbits_encode(pixels, w.coded, width, bpp, (u32)components[i], &length);
        w.row_counts[(size_t)(first + i) * rows + row] = length;
        if (ErrorCode e = memstream_write(w.streams[first + i], w.coded, length)) return e;
    }
    return 0;
}

// Writes the compression code, the row counts and the coded rows of the
// channels [0, n); the stored length of each goes to lengths.
ErrorCode flush_channels(Writer& w, u32 n, u32 rows, u64* lengths, bool tables_first)
{
    const u32 count_size = w.psb ? 4 : 2;
    auto counts = [&](u32 i) -> ErrorCode {
        for (u32 y = 0; y < rows; y++) {
            const u32 v = w.row_counts[(size_t)i * rows + y];
            // A PSD row count has 16 bits: a longer coded row (a layer far
            // wider than any PSD canvas) needs the large document form.
            if (!w.psb && v > 0xFFFF) return Error_FioPsdHxV;
            if (ErrorCode e = w.psb ? put32(w, v) : put16(w, v)) return e;
        }
        return 0;
    };
    auto data = [&](u32 i, u64* size) -> ErrorCode {
        if (ErrorCode e = memstream_get_size(w.streams[i], size)) return e;
        // Writing left the stream at its end, so it is rewound before being copied out.
        if (ErrorCode e = memstream_seek(w.streams[i], 0, STREAM_ORIGIN_SET)) return e;
        u64 moved = 0;
        if (ErrorCode e = memstream_drain_to_file(w.streams[i], w.f, *size, &moved)) return e;
        // A short copy is an error: the counts already written promise the full size.
        return moved == *size ? 0 : STREAM_ERR_EOF;
    };
    // This form leaves `lengths` alone, so write_merged can pass null.
    if (tables_first) {
        // The merged image: one code, every table, then every channel's rows.
        if (ErrorCode e = put16(w, 1)) return e;
        for (u32 i = 0; i < n; i++)
            if (ErrorCode e = counts(i)) return e;
        for (u32 i = 0; i < n; i++) {
            u64 size = 0;
            if (ErrorCode e = data(i, &size)) return e;
        }
        return 0;
    }
    for (u32 i = 0; i < n; i++) {
        u64 size = 0;
        if (ErrorCode e = put16(w, 1)) return e;
        if (ErrorCode e = counts(i)) return e;
        if (ErrorCode e = data(i, &size)) return e;
        // The code, the table and the data together: 100 rows coded to 3000 bytes give 2 + 200 +
        // 3000 = 3202 in PSD and 3402 in PSB.
        lengths[i] = 2 + (u64)rows * count_size + size;
    }
    return 0;
}

// The background colour of an opaque canvas as B, G, R.
void background_bgr(const Canvas* c, u8 bgr[3])
{
    const u8 mode = c->format.background_mode;
    // The colour keeps blue in its lowest byte. Mode 17 gives black, 33 the canvas's own colour,
    // anything else white.
    u32 v = mode == 17 ? 0 : mode == 33 ? c->background_color : 0xFFFFFF;
    bgr[0] = (u8)v;
    bgr[1] = (u8)(v >> 8);
    bgr[2] = (u8)(v >> 16);
    if (c->format.color_mode == 1) {
        // The grey a grey canvas shows for that colour.
        const u8 g = (u8)((bgr[2] * 299u + bgr[1] * 587u + bgr[0] * 114u + 500u) / 1000u);
        bgr[0] = bgr[1] = bgr[2] = g;
    }
}

// Appends the record's channels in the order of its channel list and stores each byte length in
// r.channel_length, for patch_channels to write back. The colour and alpha channels are flushed
// before the mask starts, since both use stream 0 and the same count table.
ErrorCode write_channel_data(Writer& w, PsdRecord& r)
{
    const u32 channels = r.channel_count + (r.has_mask ? 1 : 0);
    const i32 width = r.right - r.left, height = r.bottom - r.top;
    const bool empty = width <= 0 || height <= 0;
    if (!r.layer && !r.background) {
        // Folder ends: raw channels of no rows.
        for (u32 i = 0; i < channels; i++) {
            if (ErrorCode e = put16(w, 0)) return e;
            r.channel_length[i] = 2;
        }
        return 0;
    }
    if (empty || (r.layer && !has_pixels(r.layer))) {
        for (u32 i = 0; i < r.channel_count; i++) {
            // With no rows there is no count table either, so the compression code is the whole
            // channel, 2 bytes long.
            if (ErrorCode e = put16(w, 1)) return e;
            r.channel_length[i] = 2;
        }
    } else {
        const u32 rows = (u32)height;
        if (ErrorCode e = ensure_rows(w, r.channel_count, rows, (u32)width)) return e;
        if (r.background) {
            u8 bgr[3];
            background_bgr(w.job->canvas, bgr);
            // Four bytes per pixel even for a grey canvas: background_bgr makes the three values
            // equal there, so component 0 is the grey.
            for (i32 x = 0; x < width; x++) memcpy(w.pixels + 4 * x, bgr, 3);
            // Every row of the background is the same: each channel's row
            // is coded once and its bytes repeated (at the largest canvas
            // sizes the coding was a large part of the save).
            const u32 bound = packbits_bound((u32)width);
            u8* coded = (u8*)mem_alloc((size_t)bound * r.channel_count);
            if (!coded) return STREAM_ERR_NOMEM;
            u32 lengths[PSD_CHANNELS_MAX] = {};
            // Each channel has its own `bound` bytes in the buffer, the most a coded row can take,
            // so the results cannot overlap.
            for (u32 i = 0; i < r.channel_count; i++)
                packbits_encode(w.pixels, coded + (size_t)i * bound, (u32)width, 4, (u32)r.component[i], &lengths[i]);
            ErrorCode e = 0;
            for (u32 y = 0; y < rows && !e; y++) {
                for (u32 i = 0; i < r.channel_count && !e; i++) {
                    w.row_counts[(size_t)i * rows + y] = lengths[i];
                    e = memstream_write(w.streams[i], coded + (size_t)i * bound, lengths[i]);
                }
                progress_add(&w.job->progress, (i64)width * r.channel_count);
            }
            mem_free(coded);
            if (e) return e;
        } else {
            // Grey layers are read as value and alpha, which is what the component numbers from
            // set_channels expect.
            const u32 bpp = w.grey ? 2 : 4;
            const Rect rect = {r.left, r.top, r.right, r.bottom};
            ErrorCode e = row_reader_begin(w.job, r.layer, &rect, bpp, nullptr);
            for (u32 y = 0; y < rows && !e; y++) {
                e = row_reader_read(w.job, r.left, r.right, r.top + (i32)y, w.pixels, bpp * 8, nullptr);
                if (!e) e = encode_row(w, y, rows, (u32)width, bpp, r.component, 0, r.channel_count, w.pixels);
            }
            // Reached after a failed begin or read as well, so each begin is paired with an end.
            row_reader_end(w.job);
            if (e) return e;
        }
        if (ErrorCode e = flush_channels(w, r.channel_count, rows, r.channel_length, false)) return e;
    }
    if (!r.has_mask) return 0;
    const i32 mw = r.mask_right - r.mask_left, mh = r.mask_bottom - r.mask_top;
    // The length goes to the slot where set_channels put id -2.
    const u32 slot = r.channel_count;
    if (mw <= 0 || mh <= 0) {
        r.channel_length[slot] = 2;
        return put16(w, 1);
    }
    const u32 rows = (u32)mh;
    if (ErrorCode e = ensure_rows(w, 1, rows, (u32)mw)) return e;
    const Rect rect = {r.mask_left, r.mask_top, r.mask_right, r.mask_bottom};
    // The mask is read at one byte per pixel, so its only component is byte 0. The -1 stored in
    // r.component for it is not used.
    const i8 component = 0;
    ErrorCode e = row_reader_begin(w.job, r.layer->layer_mask, &rect, 1, nullptr);
    for (u32 y = 0; y < rows && !e; y++) {
        e = row_reader_read(w.job, r.mask_left, r.mask_right, r.mask_top + (i32)y, w.pixels, 8, nullptr);
        if (!e) e = encode_row(w, y, rows, (u32)mw, 1, &component, 0, 1, w.pixels);
    }
    row_reader_end(w.job);
    if (e) return e;
    return flush_channels(w, 1, rows, &r.channel_length[slot], false);
}

// Patches the channel list of a record written before.
ErrorCode patch_channels(Writer& w, const PsdRecord& r)
{
    u64 end = 0;
    if (ErrorCode e = tell(w, &end)) return e;
    // 18 skips the 16-byte rectangle and the 2-byte channel count: for a record at 1000 the list
    // starts at 1018.
    if (ErrorCode e = file_seek(w.f, (i64)r.position + 18, STREAM_ORIGIN_SET)) return e;
    const u32 channels = r.channel_count + (r.has_mask ? 1 : 0);
    for (u32 i = 0; i < channels; i++) {
        // Negative ids are stored in two's complement: -1 as 0xFFFF, -2 as 0xFFFE.
        if (ErrorCode e = put16(w, (u16)r.channel_id[i])) return e;
        if (ErrorCode e = put_length(w, r.channel_length[i])) return e;
    }
    return file_seek(w.f, (i64)end, STREAM_ORIGIN_SET);
}

// All records come first and all channel data after them in the same order; readers find a channel
// only by adding up the lengths before it. Each record is patched as soon as its data is written.
ErrorCode write_layers(Writer& w)
{
    u64 section = 0, info = 0;
    ErrorCode e = length_begin(w, w.psb, &section);
    if (!e) e = length_begin(w, w.psb, &info);
    // A negative count tells readers that the first alpha channel of the merged image is its
    // transparency. Three records are stored as 3 or -3.
    if (!e) e = put16(w, (u16)(i16)(w.transparent ? -(i32)w.count : (i32)w.count));
    for (u32 i = 0; i < w.count && !e; i++) e = write_record(w, rec(w, i));
    for (u32 i = 0; i < w.count && !e; i++) {
        e = write_channel_data(w, rec(w, i));
        if (!e) e = patch_channels(w, rec(w, i));
    }
    u64 at = 0;
    if (!e) e = tell(w, &at);
    // What comes before the section has an even size, so an odd offset means an odd layer info
    // length. The pad byte is written before length_end and is therefore counted.
    if (!e && (at & 1)) e = put(w, "", 1);
    if (!e) e = length_end(w, w.psb, info);
    if (!e) e = put32(w, 0); // global layer mask info
    if (!e) e = length_end(w, w.psb, section);
    return e;
}

ErrorCode write_merged(Writer& w)
{
    const Canvas* c = w.job->canvas;
    const u32 n = (w.grey ? 1 : 3) + (w.transparent ? 1 : 0);
    // Red, green, blue, alpha as offsets in a B, G, R, A pixel, which is the channel order of the
    // file. Grey takes byte 0 and the same alpha offset.
    static const i8 colour[4] = {2, 1, 0, 3};
    static const i8 grey[2] = {0, 3};
    const i8* components = w.grey ? grey : colour;
    const u32 rows = (u32)c->height, width = (u32)c->width;
    if (ErrorCode e = ensure_rows(w, n, rows, width)) return e;
    // The row buffer (four bytes a pixel of the widest row) holds a plane of
    // each channel.
    u8* planes[4];
    // Up to four planes of canvas width fit, because the buffer has four bytes for each pixel of a
    // row at least that wide.
    for (u32 i = 0; i < n; i++) planes[i] = w.pixels + (size_t)i * width;
    for (u32 y = 0; y < rows; y++) {
        if (ErrorCode e = composite_read_row_planes(w.job, (i32)width, (i32)y, planes, components, n)) return e;
        for (u32 i = 0; i < n; i++) {
            // A plane holds a single component, so each is coded as one-byte pixels from offset 0
            // into its own stream i.
            static const i8 first = 0;
            if (ErrorCode e = encode_row(w, y, rows, width, 1, &first, i, 1, planes[i])) return e;
        }
        progress_add(&w.job->progress, (i64)width * n);
    }
    return flush_channels(w, n, rows, nullptr, true);
}

// Floats become part of their layers before they are written.
void settle_floats(Canvas* c)
{
    if (!c->float_state) return;
    if (c->history && !history_open_session(c)) {
        history_begin_session(c, kSessionSettleFloats, 2);
        history_end_session(c);
        return;
    }
    for (Layer* l = c->layers.first; l; l = l->next) {
        Rect r;
        if (l->float_layer) pixop_merge_float(c, l, &r);
        if (l->layer_mask && l->layer_mask->float_layer) pixop_merge_float(c, l->layer_mask, &r);
    }
}

// Called after success and failure alike, which lets write_file return from any point without
// freeing. The file is not closed here; it stays in job->file.
void writer_free(Writer& w)
{
    for (SectorMemoryStream*& s : w.streams) memstream_destroy(&s);
    mem_aligned_free(w.row_counts);
    mem_free_opt(w.pixels);
    mem_free_opt(w.coded);
}

// The order matters: records give the bounds, the bounds give the progress total and buffer sizes,
// and only then is the file opened and written front to back.
ErrorCode write_file(Writer& w, const wchar_t* path)
{
    FileJob* job = w.job;
    Canvas* c = job->canvas;
    if (ErrorCode e = build_records(w)) return e;
    // The record count is a signed 16-bit field: more records cannot be
    // told, and a wrapped count would make the file unreadable.
    if (w.count > 32767) return IMG_ERR_UNSUPPORTED;
    // Progress: every layer's channels read and written, the masks, the
    // background record and the merged image.
    i64& total = job->progress.total;
    for (u32 i = 0; i < w.count; i++) {
        const PsdRecord& r = rec(w, i);
        // Widened before multiplying, as a large layer's area can pass 32 bits. Records without
        // pixels have area 0 and add nothing.
        const i64 area = (i64)(r.right - r.left) * (r.bottom - r.top);
        if (area > 0) total += r.background ? area * r.channel_count : area * (w.grey ? 2 : 4) * 2;
        const i64 mask = (i64)(r.mask_right - r.mask_left) * (r.mask_bottom - r.mask_top);
        if (r.has_mask && mask > 0) total += mask * 2;
    }
    const u32 header_channels = (w.grey ? 1 : 3) + (w.transparent ? 1 : 0);
    total += (i64)c->width * c->height * header_channels * 2;
    // The merged image is read once, row by row from the top, after the
    // layers: composed a band at a time.
    if (ErrorCode e = export_composite_prepare_rows(job)) return e;
    // Buffers for the widest row the file has.
    i32 widest = c->width;
    for (u32 i = 0; i < w.count; i++) {
        const PsdRecord& r = rec(w, i);
        if (r.right - r.left > widest) widest = r.right - r.left;
        if (r.mask_right - r.mask_left > widest) widest = r.mask_right - r.mask_left;
    }
    w.pixels = (u8*)mem_alloc_zero((size_t)widest * 4);
    w.coded = (u8*)mem_alloc(packbits_bound((u32)widest) + 16);
    if (!w.pixels || !w.coded) return STREAM_ERR_NOMEM;
    if (job->file) file_close(&job->file);
    // CREATE_ALWAYS empties an existing file, so it waits until the records, the composite and the
    // buffers are ready; a failure before this line leaves the old file as it was.
    if (ErrorCode e = file_open(&job->file, 1, 0, CREATE_ALWAYS, 0, path)) return e;
    w.f = job->file;
    if (ErrorCode e = file_set_buffered(w.f, 256u << 10)) return e;
    u8 h[PSD_HEADER_SIZE] = {};
    memcpy(h, "8BPS", 4);
    // The height goes before the width, and bytes 6 to 11 stay zero as the format reserves them.
    be16(h + 4, w.psb ? 2 : 1);
    be16(h + 12, header_channels);
    be32(h + 14, (u32)c->height);
    be32(h + 18, (u32)c->width);
    be16(h + 22, 8);
    be16(h + 24, w.grey ? 1 : 3);
    ErrorCode e = put(w, h, PSD_HEADER_SIZE);
    if (!e) e = put32(w, 0); // colour mode data
    if (!e) e = write_resources(w);
    if (!e) e = write_layers(w);
    if (!e) e = write_merged(w);
    // Turning buffering off writes out what is still held, so a full disk may show only here. It
    // runs after an error too, but the earlier error is the one returned.
    const ErrorCode flushed = file_set_buffered(w.f, 0);
    progress_update(&job->progress);
    return e ? e : flushed;
}

} // namespace

// `fill` must point to a bool, as it is written for every mode. Numbers outside the table give
// "norm" and false.
u32 psd_blend_key(u32 mode, bool* fill)
{
    const BlendKey& k = kBlendKeys[mode < 35 ? mode : 1];
    *fill = k.fill;
    return tag_from_bytes((const u8*)k.key);
}

// Checks the canvas size against the limit of the chosen format before anything is changed, then
// settles floats, fixes the format flags and writes. The writer's buffers are freed whatever
// write_file returns.
ErrorCode psd_write(FileJob* job, const wchar_t* path)
{
    Canvas* c = job->canvas;
    if (!c) return STREAM_ERR_BADARG;
    Writer w = {};
    w.job = job;
    if (job->file_type == FILE_TYPE_PSD) {
        if (c->width > PSD_SIZE_MAX || c->height > PSD_SIZE_MAX) return Error_FioPsdHxV;
    } else if (job->file_type == FILE_TYPE_PSB) {
        if (c->width > PSB_SIZE_MAX || c->height > PSB_SIZE_MAX) return Error_FioPsbHxV;
        w.psb = true;
    } else {
        return Error_FioUnknownExtension;
    }
    // Has to come before write_file, which measures layer bounds and reads layer pixels: both must
    // include the floats.
    settle_floats(c);
    w.grey = c->format.color_mode == 1;
    // The low three bits decide: 17 and 33 both leave 1 and are opaque.
    w.transparent = (c->format.background_mode & 7) == 0;
    job->psd_version = w.psb ? 2 : 1;
    job->psd_colour_mode = w.grey ? 1 : 3;
    const ErrorCode e = write_file(w, path);
    writer_free(w);
    return e;
}
