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
#include "fileio/psd.h"

// ---- reading ----

struct PsdView {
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
        const std::vector<u8>* block(const char* k) const
        {
            for (const auto& b : blocks)
                if (b.first == k) return &b.second;
            return nullptr;
        }
    };
    bool ok = false;
    u32 version = 0, channels = 0, height = 0, width = 0, depth = 0, mode = 0;
    std::map<u32, std::vector<u8>> resources;
    i32 count = 0;
    std::vector<Record> records;
    u32 merged_compression = 0;
    u64 merged_offset = 0;
};

inline u32 psdt_be(const std::vector<u8>& b, size_t at, int n)
{
    u32 v = 0;
    for (int i = 0; i < n; i++) v = v << 8 | b[at + i];
    return v;
}
inline u64 psdt_be64(const std::vector<u8>& b, size_t at)
{
    return (u64)psdt_be(b, at, 4) << 32 | psdt_be(b, at + 4, 4);
}
inline std::wstring psdt_utf16(const std::vector<u8>& luni)
{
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
    if (b.size() < 26 || memcmp(b.data(), "8BPS", 4)) return v;
    v.version = psdt_be(b, 4, 2);
    v.channels = psdt_be(b, 12, 2);
    v.height = psdt_be(b, 14, 4);
    v.width = psdt_be(b, 18, 4);
    v.depth = psdt_be(b, 22, 2);
    v.mode = psdt_be(b, 24, 2);
    const bool psb = v.version == 2;
    size_t p = 26;
    p += 4 + psdt_be(b, p, 4);
    const size_t res_end = p + 4 + psdt_be(b, p, 4);
    p += 4;
    while (p < res_end) {
        const u32 id = psdt_be(b, p + 4, 2);
        const u32 nl = b[p + 6];
        p += 6 + ((nl + 2) & ~1u);
        const u32 size = psdt_be(b, p, 4);
        p += 4;
        v.resources[id].assign(b.begin() + p, b.begin() + p + size);
        p += size + (size & 1);
    }
    const u64 section = psb ? psdt_be64(b, p) : psdt_be(b, p, 4);
    p += psb ? 8 : 4;
    const size_t section_end = p + section;
    if (section) {
        p += psb ? 8 : 4; // layer info length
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
                p += psb ? 10 : 6;
            }
            r.key.assign((const char*)&b[p + 4], 4);
            r.opacity = b[p + 8];
            r.clipping = b[p + 9];
            r.flags = b[p + 10];
            p += 12;
            const u32 extra = psdt_be(b, p, 4);
            p += 4;
            const size_t end = p + extra;
            r.mask_length = psdt_be(b, p, 4);
            if (r.mask_length == 20) {
                for (int k = 0; k < 4; k++) r.mask_bounds[k] = (i32)psdt_be(b, p + 4 + 4 * k, 4);
                r.mask_default = b[p + 20];
                r.mask_flags = b[p + 21];
            }
            p += 4 + r.mask_length;
            p += 4 + psdt_be(b, p, 4);
            const u32 nl = b[p];
            r.name.assign((const char*)&b[p + 1], nl);
            p += (nl + 4) & ~3u;
            while (p + 12 <= end) {
                std::string key((const char*)&b[p + 4], 4);
                const u32 len = psdt_be(b, p + 8, 4);
                r.blocks.push_back({key, std::vector<u8>(b.begin() + p + 12, b.begin() + p + 12 + len)});
                p += 12 + len;
            }
            p = end;
            v.records.push_back(r);
        }
    }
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
    void u16_(u32 v) { u8_(v >> 8), u8_(v); }
    void u32_(u32 v) { u16_(v >> 16), u16_(v); }
    void u64_(u64 v) { u32_((u32)(v >> 32)), u32_((u32)v); }
    void str(const char* s) { b.insert(b.end(), s, s + strlen(s)); }
    void bytes(const std::vector<u8>& v) { b.insert(b.end(), v.begin(), v.end()); }
    void put32_at(size_t at, u32 v)
    {
        for (int i = 0; i < 4; i++) b[at + i] = (u8)(v >> (24 - 8 * i));
    }
};

// A layer record of a crafted file: every channel raw and filled with one
// value (B, G, R, A), the alpha channel left out without `alpha`.
struct CraftRecord {
    i32 top = 0, left = 0, bottom = 0, right = 0;
    const char* key = "norm";
    u8 opacity = 255, clipping = 0, flags = 8;
    std::string name = "Layer";
    bool alpha = true;
    u8 fill[4] = {10, 20, 30, 255};
    std::vector<std::pair<std::string, std::vector<u8>>> blocks;
};

struct CraftDoc {
    u32 version = 1, channels = 3, width = 8, height = 6, depth = 8, mode = 3;
    std::vector<std::pair<u32, std::vector<u8>>> resources;
    bool layer_section = true;
    i32 count = 0; // 0: the number of records
    std::vector<CraftRecord> records;
    u8 merged[3] = {40, 80, 120}; // R, G, B of the raw merged image
};

inline std::vector<u8> psdt_block_u32(u32 v)
{
    return {(u8)(v >> 24), (u8)(v >> 16), (u8)(v >> 8), (u8)v};
}
inline std::vector<u8> psdt_section(u32 type, const char* key = nullptr)
{
    std::vector<u8> v = psdt_block_u32(type);
    if (key) v.insert(v.end(), {'8', 'B', 'I', 'M', (u8)key[0], (u8)key[1], (u8)key[2], (u8)key[3]});
    return v;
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
    o.u32_(0);
    PsdBytes res;
    for (const auto& r : d.resources) {
        res.str("8BIM");
        res.u16_(r.first);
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
        PsdBytes data;
        for (const CraftRecord& r : d.records) {
            layers.u32_((u32)r.top), layers.u32_((u32)r.left), layers.u32_((u32)r.bottom), layers.u32_((u32)r.right);
            const u32 area = (u32)((r.right - r.left) * (r.bottom - r.top));
            std::vector<std::pair<i16, u8>> ch;
            if (r.alpha) ch.push_back({-1, r.fill[3]});
            if (grey) ch.push_back({0, r.fill[0]});
            else ch.insert(ch.end(), {{0, r.fill[2]}, {1, r.fill[1]}, {2, r.fill[0]}});
            layers.u16_((u32)ch.size());
            for (const auto& c : ch) {
                layers.u16_((u16)c.first);
                if (psb) layers.u64_(2 + area);
                else layers.u32_(2 + area);
                data.u16_(0);
                data.b.insert(data.b.end(), area, c.second);
            }
            layers.str("8BIM");
            layers.str(r.key);
            layers.u8_(r.opacity), layers.u8_(r.clipping), layers.u8_(r.flags), layers.u8_(0);
            PsdBytes extra;
            extra.u32_(0);
            extra.u32_(0);
            extra.u8_((u32)r.name.size());
            extra.str(r.name.c_str());
            while ((extra.b.size() - 8) % 4) extra.u8_(0);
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
        if (layers.b.size() & 1) layers.u8_(0);
        PsdBytes info;
        if (psb) info.u64_(layers.b.size());
        else info.u32_((u32)layers.b.size());
        info.bytes(layers.b);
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
    for (u32 c = 0; c < d.channels; c++) o.b.insert(o.b.end(), area, c < 3 && !grey ? d.merged[c] : d.merged[0]);
    return o.b;
}
