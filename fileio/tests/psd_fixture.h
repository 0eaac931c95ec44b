// Layered document tests: a parsed view of a PSD or PSB file (to check what
// the writer stored, byte by byte, without our reader), and a maker of
// crafted documents (to feed the reader what other programs may write).
#pragma once

#include "fileio/tests/imgfile_fixture.h"

#include <map>
#include <string>
#include <vector>

#include "document/layername.h"
#include "document/layertag.h"
#include "document/render.h"
#include "fileio/psd.h"

#include <zlib.h>

// ---- reading ----

struct PsdView {
    // One layer record as stored, with its extra data taken apart; the mask fields stay zero
    // unless the mask data has the 20-byte form that psdt_parse reads.
    struct Record {
        i32 top = 0, left = 0, bottom = 0, right = 0;
        std::vector<std::pair<i16, u64>> channels;
        std::string key;
        u32 opacity = 0, clipping = 0, flags = 0;
        u32 mask_length = 0;
        i32 mask_bounds[4] = {};
        u32 mask_default = 0, mask_flags = 0;
        std::string name;
        std::vector<std::pair<std::string, std::vector<u8>>> blocks;
        // Searches in file order and returns the first block with the key, or null when there is
        // none. The pointer refers into `blocks`, so it lasts only as long as this record and its
        // vector stay unchanged.
        const std::vector<u8>* block(const char* k) const
        {
            for (const auto& b : blocks)
                if (b.first == k) return &b.second;
            return nullptr;
        }
    };
    // Set as the last step of psdt_parse, so a view that failed the header check has false here
    // and zeros elsewhere.
    bool ok = false;
    u32 version = 0, channels = 0, height = 0, width = 0, depth = 0, mode = 0;
    // Keyed by resource id; if an id occurs twice, the later data replaces the earlier.
    std::map<u32, std::vector<u8>> resources;
    // Kept with its stored sign; the number of records is its absolute value.
    i32 count = 0;
    std::vector<Record> records;
    u32 merged_compression = 0;
    // Offset of the two-byte compression code itself, so the merged pixel data begins two bytes
    // later.
    u64 merged_offset = 0;
};

// Reads `n` bytes, most significant first: bytes 01 02 with n = 2 give 0x0102, or 258. The result
// holds 32 bits, so `n` is at most 4, and the caller must keep at + n within the vector.
inline u32 psdt_be(const std::vector<u8>& b, size_t at, int n)
{
    u32 v = 0;
    for (int i = 0; i < n; i++) v = v << 8 | b[at + i];
    return v;
}
inline u64 psdt_be64(const std::vector<u8>& b, size_t at)
{
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    return (u64)psdt_be(b, at, 4) << 32 | psdt_be(b, at + 4, 4);
}
inline std::wstring psdt_utf16(const std::vector<u8>& luni)
{
    // The data starts with a four-byte count of UTF-16 units, so unit i sits at 4 + 2 * i. Units
    // are copied one by one, and a surrogate pair stays two elements.
    std::wstring s;
    const u32 n = psdt_be(luni, 0, 4);
    for (u32 i = 0; i < n; i++) s.push_back((wchar_t)psdt_be(luni, 4 + 2 * i, 2));
    return s;
}

// The sections of a file the writer made; channel data is skipped by the
// stored lengths.
inline PsdView psdt_parse(const std::vector<u8>& b)
{
    PsdView v;
    // The fixed header takes 26 bytes; anything shorter or with another signature returns with
    // `ok` still false.
    if (b.size() < 26 || memcmp(b.data(), "8BPS", 4)) return v;
    v.version = psdt_be(b, 4, 2);
    v.channels = psdt_be(b, 12, 2);
    v.height = psdt_be(b, 14, 4);
    v.width = psdt_be(b, 18, 4);
    v.depth = psdt_be(b, 22, 2);
    v.mode = psdt_be(b, 24, 2);
    const bool psb = v.version == 2;
    size_t p = 26;
    // Steps over the colour mode data: its four-byte length plus that many bytes.
    p += 4 + psdt_be(b, p, 4);
    const size_t res_end = p + 4 + psdt_be(b, p, 4);
    p += 4;
    while (p < res_end) {
        const u32 id = psdt_be(b, p + 4, 2);
        const u32 nl = b[p + 6];
        // Signature and id take 6 bytes. The name is padded so that it and its length byte fill an
        // even size: an empty name takes 2 bytes, three characters take 4, four take 6.
        p += 6 + ((nl + 2) & ~1u);
        const u32 size = psdt_be(b, p, 4);
        p += 4;
        v.resources[id].assign(b.begin() + p, b.begin() + p + size);
        // The stored size leaves out the pad byte that follows odd-sized data, so it is added here
        // to reach the next resource.
        p += size + (size & 1);
    }
    // Version 2 widens this length, the layer info length and the channel lengths from 4 to 8
    // bytes; the other lengths read here stay at 4.
    const u64 section = psb ? psdt_be64(b, p) : psdt_be(b, p, 4);
    p += psb ? 8 : 4;
    const size_t section_end = p + section;
    if (section) {
        p += psb ? 8 : 4; // layer info length
        // The cast to i16 restores the sign: 0xFFFE becomes -2, which still means two records.
        v.count = (i16)psdt_be(b, p, 2);
        p += 2;
        const u32 n = (u32)std::abs(v.count);
        for (u32 i = 0; i < n; i++) {
            PsdView::Record r;
            r.top = (i32)psdt_be(b, p, 4);
            r.left = (i32)psdt_be(b, p + 4, 4);
            r.bottom = (i32)psdt_be(b, p + 8, 4);
            r.right = (i32)psdt_be(b, p + 12, 4);
            p += 16;
            const u32 ch = psdt_be(b, p, 2);
            p += 2;
            for (u32 c = 0; c < ch; c++) {
                const i16 id = (i16)psdt_be(b, p, 2);
                const u64 len = psb ? psdt_be64(b, p + 2) : psdt_be(b, p + 2, 4);
                r.channels.push_back({id, len});
                // The two-byte id plus a length of 8 or 4 bytes.
                p += psb ? 10 : 6;
            }
            // `p` stands at the blend signature, so the key is 4 bytes on. Opacity, clipping and
            // flags follow, then a filler byte, 12 bytes together.
            r.key.assign((const char*)&b[p + 4], 4);
            r.opacity = b[p + 8];
            r.clipping = b[p + 9];
            r.flags = b[p + 10];
            p += 12;
            const u32 extra = psdt_be(b, p, 4);
            p += 4;
            const size_t end = p + extra;
            r.mask_length = psdt_be(b, p, 4);
            // In this form the bounds fill 16 bytes after the length, then come the default value
            // and the flags, with two bytes left over. Other lengths are stepped over, and only
            // `mask_length` records them.
            if (r.mask_length == 20) {
                for (int k = 0; k < 4; k++) r.mask_bounds[k] = (i32)psdt_be(b, p + 4 + 4 * k, 4);
                r.mask_default = b[p + 20];
                r.mask_flags = b[p + 21];
            }
            p += 4 + r.mask_length;
            // Steps over the blending ranges by their own length.
            p += 4 + psdt_be(b, p, 4);
            const u32 nl = b[p];
            r.name.assign((const char*)&b[p + 1], nl);
            // The name and its length byte are padded to a multiple of four: five characters take
            // 6 bytes, padded to 8.
            p += (nl + 4) & ~3u;
            // A block header is 12 bytes: signature, key and length. Fewer bytes than that before
            // `end` cannot hold a block and are left alone.
            while (p + 12 <= end) {
                std::string key((const char*)&b[p + 4], 4);
                const u32 len = psdt_be(b, p + 8, 4);
                r.blocks.push_back({key, std::vector<u8>(b.begin() + p + 12, b.begin() + p + 12 + len)});
                p += 12 + len;
            }
            // Continues from the stored extra length, so the next record is found wherever the
            // block loop stopped.
            p = end;
            v.records.push_back(r);
        }
    }
    // Jumping to the end of the section passes the channel data and whatever follows it in one
    // step.
    p = section_end;
    v.merged_compression = psdt_be(b, p, 2);
    v.merged_offset = p;
    v.ok = true;
    return v;
}

// ---- crafting ----

struct PsdBytes {
    std::vector<u8> b;
    void u8_(u32 v) { b.push_back((u8)v); }
    // Each writer passes the high part first and u8_ keeps only the low byte, so 0x0102 goes out
    // as 01 02. The wider writers build on this one.
    void u16_(u32 v) { u8_(v >> 8), u8_(v); }
    void u32_(u32 v) { u16_(v >> 16), u16_(v); }
    void u64_(u64 v) { u32_((u32)(v >> 32)), u32_((u32)v); }
    // The terminating zero is not written, which suits signatures and keys.
    void str(const char* s) { b.insert(b.end(), s, s + strlen(s)); }
    void bytes(const std::vector<u8>& v) { b.insert(b.end(), v.begin(), v.end()); }
    // Overwrites four bytes already written and does not grow the buffer, so at + 4 must not
    // exceed its size.
    void put32_at(size_t at, u32 v)
    {
        for (int i = 0; i < 4; i++) b[at + i] = (u8)(v >> (24 - 8 * i));
    }
};

// A layer record of a crafted file: every channel raw and filled with one
// value (B, G, R, A), the alpha channel left out without `alpha`.
struct CraftRecord {
    // Right and bottom are exclusive: the channel area is (right - left) * (bottom - top).
    i32 top = 0, left = 0, bottom = 0, right = 0;
    const char* key = "norm";
    u8 opacity = 255, clipping = 0, flags = 8;
    std::string name = "Layer";
    bool alpha = true;
    u8 fill[4] = {10, 20, 30, 255};
    std::vector<std::pair<std::string, std::vector<u8>>> blocks;
    // When set, the stored bytes of each channel (compression code first) in
    // place of the raw fill.
    std::vector<std::vector<u8>> channel_bytes;
    // When set, the layer mask data of the extra data (length written before
    // it); a mask channel is not added by it.
    std::vector<u8> mask_data;
};

// A record of the given right and bottom bounds (left and top 0) and name.
inline CraftRecord psdt_layer(i32 right, i32 bottom, const char* name)
{
    CraftRecord c;
    c.right = right, c.bottom = bottom;
    // Built apart and moved in: gcc 12 (checked build) takes an assignment
    // from a pointer for an overlapping copy of 2^63 bytes.
    c.name = std::string(name);
    return c;
}

struct CraftDoc {
    u32 version = 1, channels = 3, width = 8, height = 6, depth = 8, mode = 3;
    std::vector<std::pair<u32, std::vector<u8>>> resources;
    // When false, a zero section length is written and `count` and `records` are ignored.
    bool layer_section = true;
    // A nonzero value is written as it stands, so it may be negative or disagree with `records`;
    // -1 goes out as 0xFFFF.
    i32 count = 0; // 0: the number of records
    std::vector<CraftRecord> records;
    u8 merged[3] = {40, 80, 120}; // R, G, B of the raw merged image
};

inline std::vector<u8> psdt_block_u32(u32 v)
{
    return {(u8)(v >> 24), (u8)(v >> 16), (u8)(v >> 8), (u8)v};
}
// Gives 4 bytes with the type alone, or 12 with a signature and key after it. Four characters are
// read from `key`, so it must have at least that many.
inline std::vector<u8> psdt_section(u32 type, const char* key = nullptr)
{
    PsdBytes v;
    v.u32_(type);
    if (key) {
        v.str("8BIM");
        v.b.insert(v.b.end(), key, key + 4);
    }
    return v.b;
}

inline std::vector<u8> psdt_craft(const CraftDoc& d)
{
    const bool psb = d.version == 2;
    const bool grey = d.mode == 1;
    PsdBytes o;
    o.str("8BPS");
    o.u16_(d.version);
    for (int i = 0; i < 6; i++) o.u8_(0);
    o.u16_(d.channels);
    o.u32_(d.height);
    o.u32_(d.width);
    o.u16_(d.depth);
    o.u16_(d.mode);
    // Zero length: no colour mode data.
    o.u32_(0);
    PsdBytes res;
    for (const auto& r : d.resources) {
        res.str("8BIM");
        res.u16_(r.first);
        // An empty resource name: the zero length byte and its pad byte.
        res.u16_(0);
        res.u32_((u32)r.second.size());
        res.bytes(r.second);
        if (r.second.size() & 1) res.u8_(0);
    }
    o.u32_((u32)res.b.size());
    o.bytes(res.b);
    PsdBytes layers;
    if (d.layer_section) {
        layers.u16_((u16)(i16)(d.count ? d.count : (i32)d.records.size()));
        // Channel data is gathered apart because all records come before the data of the first
        // layer. It is appended in the same order in which the records list their channels.
        PsdBytes data;
        for (const CraftRecord& r : d.records) {
            layers.u32_((u32)r.top), layers.u32_((u32)r.left), layers.u32_((u32)r.bottom), layers.u32_((u32)r.right);
            // The raw fill takes one byte per pixel, whatever `depth` says, so an 8 by 6 layer has
            // 48 bytes per channel.
            const u32 area = (u32)((r.right - r.left) * (r.bottom - r.top));
            std::vector<std::pair<i16, u8>> ch;
            // Alpha (-1) goes first, then red, green and blue as 0, 1, 2. The fill is held as B,
            // G, R, so red comes from fill[2]: by default the three get 30, 20 and 10. A grey
            // document uses fill[0] alone.
            if (r.alpha) ch.push_back({-1, r.fill[3]});
            if (grey) ch.push_back({0, r.fill[0]});
            else ch.insert(ch.end(), {{0, r.fill[2]}, {1, r.fill[1]}, {2, r.fill[0]}});
            layers.u16_((u32)ch.size());
            for (size_t i = 0; i < ch.size(); i++) {
                // Given bytes are matched by position in `ch`, not by channel id: entry 0 is alpha
                // when the record has it, otherwise the first colour. Channels past the end of the
                // list get the raw fill.
                const bool given = i < r.channel_bytes.size();
                // The length includes the two-byte compression code, so 48 raw pixels are stored
                // as 50.
                const u64 length = given ? r.channel_bytes[i].size() : 2 + (u64)area;
                layers.u16_((u16)ch[i].first);
                if (psb) layers.u64_(length);
                else layers.u32_((u32)length);
                if (given) {
                    data.bytes(r.channel_bytes[i]);
                    continue;
                }
                data.u16_(0);
                data.b.insert(data.b.end(), area, ch[i].second);
            }
            layers.str("8BIM");
            layers.str(r.key);
            layers.u8_(r.opacity), layers.u8_(r.clipping), layers.u8_(r.flags), layers.u8_(0);
            PsdBytes extra;
            extra.u32_((u32)r.mask_data.size());
            extra.bytes(r.mask_data);
            // No blending ranges, just their zero length.
            extra.u32_(0);
            extra.u8_((u32)r.name.size());
            // The padding below counts the name and its length byte only; the 8 it subtracts are
            // the two length fields before the name. "Layer" makes 6 bytes and gets 2 zeros.
            extra.str(r.name.c_str());
            while ((extra.b.size() - 8 - r.mask_data.size()) % 4) extra.u8_(0);
            for (const auto& bl : r.blocks) {
                extra.str("8BIM");
                extra.str(bl.first.c_str());
                extra.u32_((u32)bl.second.size());
                extra.bytes(bl.second);
            }
            layers.u32_((u32)extra.b.size());
            layers.bytes(extra.b);
        }
        layers.bytes(data.b);
        // The pad byte is added before the length is taken, so the layer info length includes it.
        if (layers.b.size() & 1) layers.u8_(0);
        PsdBytes info;
        if (psb) info.u64_(layers.b.size());
        else info.u32_((u32)layers.b.size());
        info.bytes(layers.b);
        // An empty global mask, counted in the section length but not in the layer info length.
        info.u32_(0);
        if (psb) o.u64_(info.b.size());
        else o.u32_((u32)info.b.size());
        o.bytes(info.b);
    } else {
        if (psb) o.u64_(0);
        else o.u32_(0);
    }
    o.u16_(0);
    const u32 area = d.width * d.height;
    // The planes follow one another uncompressed. Channels after the third, and every channel of a
    // grey document, use merged[0].
    for (u32 c = 0; c < d.channels; c++) o.b.insert(o.b.end(), area, c < 3 && !grey ? d.merged[c] : d.merged[0]);
    return o.b;
}

// A deflated channel: the compression code, then the rows (as differences to
// the byte before in the row for code 3) deflated.
inline std::vector<u8> psdt_zip_channel(const std::vector<u8>& rows, u32 width, bool deltas)
{
    // Differences are taken from the untouched `rows`, and the first byte of each row is kept:
    // with width 3, the row 5 7 4 becomes 5 2 253, wrapping at 256. With `deltas`, `width` must
    // not be zero.
    std::vector<u8> in = rows;
    if (deltas)
        for (size_t i = in.size(); i-- > 0;)
            if (i % width) in[i] = (u8)(rows[i] - rows[i - 1]);
    // compressBound gives the largest possible size; compress2 then replaces `n` with the real
    // one, and the buffer is cut to it.
    uLongf n = compressBound((uLong)in.size());
    std::vector<u8> out(2 + n);
    out[1] = deltas ? 3 : 2;
    EXPECT_EQ(compress2(out.data() + 2, &n, in.data(), (uLong)in.size(), 9), Z_OK);
    out.resize(2 + n);
    return out;
}

// ---- canvases ----

struct Psd : ImageWorld {
    // A layer of the type filled with `px` at (x, y), inserted before `before`
    // (null: at the end of the list) at the folder depth.
    static Layer* add_layer(Canvas* c, u32 type, Layer* before, u8 depth, const Pixels8* px = nullptr, i32 x = 0,
                            i32 y = 0)
    {
        LayerCreateParams p = {};
        p.type = type;
        Layer* l = layer_create(c, &p, LAYER_CREATE_DEFAULT_NAME);
        EXPECT_NE(l, nullptr);
        l->folder_depth = depth;
        canvas_layer_insert(c, before, l);
        if (px) fill(c, l, *px, x, y);
        layer_setup_render(c, l);
        return l;
    }
    static void fill(Canvas* c, Layer* l, const Pixels8& px, i32 x, i32 y)
    {
        FileJob job;
        file_job_init(&job);
        const bool grey = c->format.color_mode == 1;
        const Rect r = {x, y, x + px.width, y + px.height};
        EXPECT_EQ(row_sink_begin(&job, l, &r, 1, grey ? row_sink_bgra8_to_grey : row_sink_bgra8_to_color), 0u);
        std::vector<u8> row((size_t)px.width * 4);
        for (i32 j = 0; j < px.height; j++) {
            for (i32 i = 0; i < px.width; i++) {
                const u8* s = px.at(i, j);
                // Colours are premultiplied by alpha with rounding: 200 at alpha 128 gives (25600
                // + 127) / 255 = 100. Alpha 255 leaves a value unchanged and alpha 0 gives 0.
                for (int k = 0; k < 3; k++) row[4 * i + k] = (u8)((s[k] * s[3] + 127) / 255);
                row[4 * i + 3] = s[3];
            }
            EXPECT_EQ(row_sink_write(&job, x, x + px.width, y + j, row.data(), 32, nullptr), 0u);
        }
        row_sink_end(&job);
        file_job_release(&job);
        layer_refresh_rect(c, l, nullptr);
    }
    // `values` holds one byte per pixel, row by row, for exactly the rectangle: with top 1 and
    // width 4, row y = 3 starts at index 8.
    static Layer* add_mask(Canvas* c, Layer* l, const std::vector<u8>& values, const Rect& r, bool inverted)
    {
        LayerCreateParams p = {};
        p.type = LAYER_TYPE_LMSK;
        p.option = inverted ? 0x81 : 0;
        Layer* m = layer_create(c, &p, 0);
        m->attrs[LAYER_ATTR_IVLM] = inverted ? 0x81 : 0;
        m->attrs[LAYER_ATTR_USLM] = 1;
        m->attrs[LAYER_ATTR_MVLM] = 1;
        canvas_attach_layer_mask(c, l, m);
        FileJob job;
        file_job_init(&job);
        // No converter is passed, so the rows go in as plain 8-bit values.
        EXPECT_EQ(row_sink_begin(&job, m, &r, 1, nullptr), 0u);
        const i32 w = r.right - r.left;
        for (i32 y = r.top; y < r.bottom; y++)
            EXPECT_EQ(row_sink_write(&job, r.left, r.right, y, &values[(size_t)(y - r.top) * w], 8, nullptr), 0u);
        row_sink_end(&job);
        file_job_release(&job);
        layer_setup_render(c, l);
        return m;
    }
    static void settle(Canvas* c)
    {
        canvas_rebuild_composition(c);
        canvas_update_mip_levels(c, &c->rect);
    }
    // Pixels of any layer (or mask: grey in B, G, R, alpha 255) over a rectangle.
    static Pixels8 pixels_of(Canvas* c, Layer* l, const Rect& r)
    {
        Pixels8 px;
        px.width = r.right - r.left;
        px.height = r.bottom - r.top;
        px.bgra.assign((size_t)px.width * px.height * 4, 0);
        FileJob job;
        file_job_init(&job);
        const bool mask = l->type == LAYER_TYPE_LMSK;
        const bool grey = c->format.color_mode == 1;
        // The converter fixes the row layout: one byte per mask pixel, grey and alpha for a grey
        // layer, four bytes for colour. The bit count given to row_reader_read must agree with it,
        // and the row buffer is sized for the widest.
        EXPECT_EQ(row_reader_begin(&job, l, &r, 1, mask ? nullptr : grey ? row_reader_grey_to_ga8 : row_reader_color_to_bgra8), 0u);
        std::vector<u8> row((size_t)px.width * 4);
        for (i32 y = 0; y < px.height; y++) {
            EXPECT_EQ(row_reader_read(&job, r.left, r.right, r.top + y, row.data(), mask ? 8 : grey ? 16 : 32, nullptr), 0u);
            for (i32 x = 0; x < px.width; x++) {
                u8* d = px.at(x, y);
                if (mask) d[0] = d[1] = d[2] = row[x], d[3] = 255;
                else if (grey) d[0] = d[1] = d[2] = row[2 * x], d[3] = row[2 * x + 1];
                else memcpy(d, &row[4 * x], 4);
            }
        }
        row_reader_end(&job);
        file_job_release(&job);
        return px;
    }
    static std::wstring name_of(const Layer* l)
    {
        wchar_t n[LAYER_NAME_MAX];
        layer_format_name(l, n);
        return n;
    }
    std::vector<u8> write(Canvas* c, const wchar_t* name, ErrorCode* e = nullptr, Pixels8* composite = nullptr)
    {
        // With `e` the caller judges the result and a failure is no test error; without it,
        // success is expected. The file is read back in both cases.
        const ErrorCode r = export_to(c, path(name), 0, 0, composite);
        if (e) *e = r;
        else EXPECT_EQ(r, 0u);
        return imgtest_read_file(path(name));
    }
    // Returns the full path, ready to be handed to the reader.
    std::wstring craft(const wchar_t* name, const CraftDoc& d)
    {
        const std::vector<u8> b = psdt_craft(d);
        EXPECT_TRUE(imgtest_write_file(path(name), b.data(), b.size()));
        return path(name);
    }
};

// The colours are not premultiplied; Psd::fill does that when it writes them to a layer.
inline Pixels8 solid(i32 w, i32 h, u8 b, u8 g, u8 r, u8 a)
{
    Pixels8 px;
    px.width = w;
    px.height = h;
    px.bgra.resize((size_t)w * h * 4);
    for (size_t i = 0; i < px.bgra.size(); i += 4) px.bgra[i] = b, px.bgra[i + 1] = g, px.bgra[i + 2] = r, px.bgra[i + 3] = a;
    return px;
}

