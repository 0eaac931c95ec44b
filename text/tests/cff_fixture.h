// Fixtures of the CFF reader's tests: the URW OpenType fonts read by a small
// sfnt directory walk of their own (table, cmap format 4, hmtx, head), and
// a builder of small CFF and CFF2 tables around crafted charstrings.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/base.h"

namespace cfftest {

typedef std::vector<u8> Bytes;

inline const char* urw_path(const char* file)
{
    static std::string path;
    path = std::string("Z:\\usr\\share\\fonts\\opentype\\urw-base35\\") + file;
    return path.c_str();
}

inline Bytes read_file(const char* path)
{
    Bytes v;
    FILE* f = fopen(path, "rb");
    if (!f) return v;
    u8 buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) v.insert(v.end(), buf, buf + n);
    fclose(f);
    return v;
}

inline u32 rd16(const Bytes& b, size_t at) { return at + 2 <= b.size() ? (u32)b[at] << 8 | b[at + 1] : 0; }
inline u32 rd32(const Bytes& b, size_t at) { return at + 4 <= b.size() ? rd16(b, at) << 16 | rd16(b, at + 2) : 0; }

// The table's offset and length from the sfnt table directory; false when
// the file has no such table.
inline bool sfnt_table(const Bytes& file, const char* tag, u32* offset, u32* length)
{
    const u32 n = rd16(file, 4);
    for (u32 i = 0; i < n; i++) {
        const size_t rec = 12 + 16 * (size_t)i;
        if (rec + 16 > file.size()) return false;
        if (memcmp(&file[rec], tag, 4) == 0) {
            *offset = rd32(file, rec + 8);
            *length = rd32(file, rec + 12);
            return (u64)*offset + *length <= file.size();
        }
    }
    return false;
}

inline Bytes sfnt_table_bytes(const Bytes& file, const char* tag)
{
    u32 off, len;
    if (!sfnt_table(file, tag, &off, &len)) return Bytes();
    return Bytes(file.begin() + off, file.begin() + off + len);
}

// The glyph of a BMP code point through the Windows Unicode cmap (format 4).
inline u32 cmap_glyph(const Bytes& file, u32 cp)
{
    u32 off, len;
    if (!sfnt_table(file, "cmap", &off, &len)) return 0;
    const u32 n = rd16(file, off + 2);
    for (u32 i = 0; i < n; i++) {
        const u32 rec = off + 4 + 8 * i;
        if (rd16(file, rec) != 3 || rd16(file, rec + 2) != 1) continue;
        const u32 sub = off + rd32(file, rec + 4);
        if (rd16(file, sub) != 4) continue;
        const u32 segs = rd16(file, sub + 6) / 2;
        const u32 ends = sub + 14, starts = ends + 2 * segs + 2, deltas = starts + 2 * segs, ranges = deltas + 2 * segs;
        for (u32 s = 0; s < segs; s++) {
            const u32 end = rd16(file, ends + 2 * s), start = rd16(file, starts + 2 * s);
            if (cp < start || cp > end) continue;
            const u32 delta = rd16(file, deltas + 2 * s), ro = rd16(file, ranges + 2 * s);
            if (ro == 0) return (cp + delta) & 0xFFFF;
            const u32 g = rd16(file, ranges + 2 * s + ro + 2 * (cp - start));
            return g ? (g + delta) & 0xFFFF : 0;
        }
    }
    return 0;
}

// Advance width and left side bearing of a glyph from hhea and hmtx.
inline void hmtx_of(const Bytes& file, u32 glyph, i32* advance, i32* lsb)
{
    u32 hoff, hlen, moff, mlen;
    *advance = *lsb = 0;
    if (!sfnt_table(file, "hhea", &hoff, &hlen) || !sfnt_table(file, "hmtx", &moff, &mlen)) return;
    const u32 long_metrics = rd16(file, hoff + 34);
    if (glyph < long_metrics) {
        *advance = (i32)rd16(file, moff + 4 * glyph);
        *lsb = (i16)rd16(file, moff + 4 * glyph + 2);
    } else {
        *advance = (i32)rd16(file, moff + 4 * (long_metrics - 1));
        *lsb = (i16)rd16(file, moff + 4 * long_metrics + 2 * (glyph - long_metrics));
    }
}

// head's xMin, yMin, xMax, yMax.
inline void head_bbox(const Bytes& file, i32 box[4])
{
    u32 off, len;
    box[0] = box[1] = box[2] = box[3] = 0;
    if (!sfnt_table(file, "head", &off, &len)) return;
    for (int i = 0; i < 4; i++) box[i] = (i16)rd16(file, off + 36 + 2 * i);
}

// Charstring text: numbers in the encoding their size calls for, operators
// (two-byte ones as 0x0C00 + n), 16.16 numbers and raw bytes.
struct Cs {
    Bytes b;
    Cs& n(i32 v)
    {
        if (v >= -107 && v <= 107) {
            b.push_back((u8)(v + 139));
        } else if (v >= 108 && v <= 1131) {
            b.push_back((u8)((v - 108) / 256 + 247));
            b.push_back((u8)((v - 108) % 256));
        } else if (v >= -1131 && v <= -108) {
            b.push_back((u8)((-v - 108) / 256 + 251));
            b.push_back((u8)((-v - 108) % 256));
        } else {
            b.push_back(28);
            b.push_back((u8)((u32)v >> 8));
            b.push_back((u8)v);
        }
        return *this;
    }
    Cs& fixed(double v)
    {
        const u32 raw = (u32)(i32)(v * 65536.0);
        b.push_back(255);
        for (int s = 24; s >= 0; s -= 8) b.push_back((u8)(raw >> s));
        return *this;
    }
    Cs& op(u32 code)
    {
        if (code >= 0x0C00) {
            b.push_back(12);
            b.push_back((u8)(code - 0x0C00));
        } else {
            b.push_back((u8)code);
        }
        return *this;
    }
    Cs& raw(std::initializer_list<u8> bytes)
    {
        b.insert(b.end(), bytes);
        return *this;
    }
    Cs& then(const Cs& more)
    {
        b.insert(b.end(), more.b.begin(), more.b.end());
        return *this;
    }
};

// An INDEX of the entries (cff2: 32-bit count), offsets 4 bytes wide.
inline Bytes index_of(const std::vector<Bytes>& entries, bool cff2)
{
    Bytes v;
    const u32 n = (u32)entries.size();
    if (cff2) v.push_back((u8)(n >> 24)), v.push_back((u8)(n >> 16));
    v.push_back((u8)(n >> 8));
    v.push_back((u8)n);
    if (n == 0) return v;
    v.push_back(4);
    u32 off = 1;
    auto put32 = [&](u32 x) {
        for (int s = 24; s >= 0; s -= 8) v.push_back((u8)(x >> s));
    };
    put32(off);
    for (const Bytes& e : entries) put32(off += (u32)e.size());
    for (const Bytes& e : entries) v.insert(v.end(), e.begin(), e.end());
    return v;
}

// A DICT integer in the 5-byte form, so that sizes are known before offsets.
inline void dict_int5(Bytes& d, i32 v)
{
    d.push_back(29);
    for (int s = 24; s >= 0; s -= 8) d.push_back((u8)((u32)v >> s));
}

inline void dict_op(Bytes& d, u32 code)
{
    if (code >= 0x0C00) d.push_back(12), d.push_back((u8)(code - 0x0C00));
    else d.push_back((u8)code);
}

struct CffSpec {
    bool cff2 = false;
    std::vector<Bytes> charstrings;
    std::vector<Bytes> gsubrs;
    std::vector<Bytes> lsubrs;
    bool with_private = true;
    Bytes top_extra;     // DICT bytes put first in the Top DICT
    Bytes private_extra; // DICT bytes put first in the Private DICT
    bool subrs_entry = true; // false: private_extra names the Subrs itself
    // CFF2: region counts of the ItemVariationData records of a variation
    // store (none: no store).
    std::vector<u16> vstore_regions;
};

// A CFF table: header, Name, Top DICT, String and Global Subr INDEXes,
// CharStrings, Private DICT and local Subrs; or a CFF2 table: header, Top
// DICT, Global Subrs, CharStrings, variation store, FDArray of one font
// DICT, Private DICT and local Subrs.
inline Bytes cff_table(const CffSpec& s)
{
    Bytes priv = s.private_extra;
    if (!s.lsubrs.empty() && s.subrs_entry) {
        // Subrs follow the Private DICT: their offset is its size.
        dict_int5(priv, (i32)(priv.size() + 6));
        dict_op(priv, 19);
    }
    const Bytes gsub = index_of(s.gsubrs, s.cff2), chars = index_of(s.charstrings, s.cff2);
    const Bytes lsub = s.lsubrs.empty() ? Bytes() : index_of(s.lsubrs, s.cff2);
    Bytes vstore;
    if (!s.vstore_regions.empty()) {
        // format, region list offset, data count, data offsets, then the
        // data records (item count, word delta count, region index count,
        // region indexes); the region list itself is never read to draw.
        Bytes st;
        const u32 n = (u32)s.vstore_regions.size();
        auto p16 = [&](u32 x) { st.push_back((u8)(x >> 8)), st.push_back((u8)x); };
        auto p32 = [&](u32 x) { p16(x >> 16), p16(x & 0xFFFF); };
        p16(1);
        p32(0);
        p16(n);
        u32 at = 8 + 4 * n;
        for (u16 r : s.vstore_regions) p32(at), at += 6 + 2u * r;
        for (u16 r : s.vstore_regions) {
            p16(0), p16(0), p16(r);
            for (u32 k = 0; k < r; k++) p16(k);
        }
        vstore.push_back((u8)(st.size() >> 8));
        vstore.push_back((u8)st.size());
        vstore.insert(vstore.end(), st.begin(), st.end());
    }
    Bytes out;
    if (!s.cff2) {
        const Bytes names = index_of({Bytes{'A'}}, false), strings = index_of({}, false);
        const u32 top_len = (u32)s.top_extra.size() + 6 + (s.with_private ? 11 : 0);
        const u32 chars_at = 4 + (u32)names.size() + (2 + 1 + 8 + top_len) + (u32)strings.size() + (u32)gsub.size();
        const u32 priv_at = chars_at + (u32)chars.size();
        Bytes top = s.top_extra;
        dict_int5(top, (i32)chars_at);
        dict_op(top, 17);
        if (s.with_private) {
            dict_int5(top, (i32)priv.size());
            dict_int5(top, (i32)priv_at);
            dict_op(top, 18);
        }
        out = {1, 0, 4, 4};
        const Bytes tops = index_of({top}, false);
        for (const Bytes* part :
             std::initializer_list<const Bytes*>{&names, &tops, &strings, &gsub, &chars, &priv, &lsub})
            out.insert(out.end(), part->begin(), part->end());
        return out;
    }
    const u32 top_len = (u32)s.top_extra.size() + 6 + 7 + (vstore.empty() ? 0 : 6);
    const u32 chars_at = 5 + top_len + (u32)gsub.size();
    const u32 vstore_at = chars_at + (u32)chars.size();
    const u32 fdarray_at = vstore_at + (u32)vstore.size();
    Bytes fdict;
    dict_int5(fdict, (i32)priv.size());
    dict_int5(fdict, 0); // patched once the FDArray's size is known
    dict_op(fdict, 18);
    const u32 fdarray_size = (u32)index_of({fdict}, true).size();
    const u32 priv_at = fdarray_at + fdarray_size;
    for (int k = 0; k < 4; k++) fdict[6 + (size_t)k] = (u8)(priv_at >> (24 - 8 * k));
    Bytes top = s.top_extra;
    dict_int5(top, (i32)chars_at);
    dict_op(top, 17);
    dict_int5(top, (i32)fdarray_at);
    dict_op(top, 0x0C00 + 36);
    if (!vstore.empty()) {
        dict_int5(top, (i32)vstore_at);
        dict_op(top, 24);
    }
    out = {2, 0, 5, (u8)(top.size() >> 8), (u8)top.size()};
    const Bytes fdarray = index_of({fdict}, true);
    for (const Bytes* part : std::initializer_list<const Bytes*>{&top, &gsub, &chars, &vstore, &fdarray, &priv, &lsub})
        out.insert(out.end(), part->begin(), part->end());
    return out;
}

} // namespace cfftest
