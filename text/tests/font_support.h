// Font test support: a writer of small TrueType files (tables given as
// bytes, the directory made here), glyph and cmap builders, a reader of
// tahoma.ttf's own bytes that does not go through the engine, and a face
// opened straight from bytes in memory.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "foundation/mem.h"
#include "text/ttint.h"

namespace fonttest {

typedef std::vector<u8> Bytes;

inline void put16(Bytes& b, u32 v)
{
    b.push_back((u8)(v >> 8));
    b.push_back((u8)v);
}
inline void put32(Bytes& b, u32 v)
{
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}
inline u16 get16(const Bytes& b, size_t at) { return (u16)(b[at] << 8 | b[at + 1]); }
inline u32 get32(const Bytes& b, size_t at) { return (u32)get16(b, at) << 16 | get16(b, at + 2); }
inline void set16(Bytes& b, size_t at, u32 v)
{
    b[at] = (u8)(v >> 8);
    b[at + 1] = (u8)v;
}
inline void set32(Bytes& b, size_t at, u32 v)
{
    set16(b, at, v >> 16);
    set16(b, at + 2, v & 0xFFFF);
}

inline Bytes read_file(const char* unix_path)
{
    Bytes b;
    if (FILE* f = fopen(unix_path, "rb")) {
        u8 buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
        fclose(f);
    }
    return b;
}

#define TAHOMA_UNIX "/usr/share/wine/fonts/tahoma.ttf"
#define TAHOMA_BOLD_UNIX "/usr/share/wine/fonts/tahomabd.ttf"
#define TAHOMA_PATH L"Z:\\usr\\share\\wine\\fonts\\tahoma.ttf"

// A point of a simple glyph: on-curve or not.
struct Pt {
    i16 x, y;
    bool on;
};

// Simple glyph bytes: contours of points, every coordinate a 16-bit delta;
// flags given raw when `flags` is not empty (then it is written as is).
inline Bytes simple_glyph(const std::vector<std::vector<Pt>>& contours, const Bytes& raw_flags = {})
{
    Bytes g;
    std::vector<Pt> all;
    for (const auto& c : contours) all.insert(all.end(), c.begin(), c.end());
    i16 x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (size_t i = 0; i < all.size(); i++) {
        if (!i || all[i].x < x0) x0 = all[i].x;
        if (!i || all[i].y < y0) y0 = all[i].y;
        if (!i || all[i].x > x1) x1 = all[i].x;
        if (!i || all[i].y > y1) y1 = all[i].y;
    }
    put16(g, (u32)contours.size());
    put16(g, (u16)x0), put16(g, (u16)y0), put16(g, (u16)x1), put16(g, (u16)y1);
    u32 end = 0;
    for (const auto& c : contours) {
        end += (u32)c.size();
        put16(g, end - 1);
    }
    put16(g, 0); // no instructions
    if (!raw_flags.empty()) g.insert(g.end(), raw_flags.begin(), raw_flags.end());
    else
        for (const Pt& p : all) g.push_back(p.on ? 1 : 0);
    i16 prev = 0;
    for (const Pt& p : all) put16(g, (u16)(i16)(p.x - prev)), prev = p.x;
    prev = 0;
    for (const Pt& p : all) put16(g, (u16)(i16)(p.y - prev)), prev = p.y;
    return g;
}

// One component entry of a composite glyph.
struct Component {
    u16 flags; // MORE_COMPONENTS is set by composite_glyph
    u16 glyph;
    i32 arg1, arg2;
    std::vector<i16> matrix; // F2Dot14 values in file order
};

inline Bytes composite_glyph(const std::vector<Component>& parts, i16 x0 = 0, i16 y0 = 0, i16 x1 = 100, i16 y1 = 100)
{
    Bytes g;
    put16(g, 0xFFFF);
    put16(g, (u16)x0), put16(g, (u16)y0), put16(g, (u16)x1), put16(g, (u16)y1);
    for (size_t i = 0; i < parts.size(); i++) {
        const Component& c = parts[i];
        u16 flags = (u16)(c.flags | 1); // words
        if (i + 1 < parts.size()) flags |= 0x20;
        put16(g, flags);
        put16(g, c.glyph);
        put16(g, (u16)c.arg1);
        put16(g, (u16)c.arg2);
        for (i16 m : c.matrix) put16(g, (u16)m);
    }
    return g;
}

// A TrueType file of the given tables (tag order sorted, 4-byte aligned).
inline Bytes sfnt(const std::map<std::string, Bytes>& tables)
{
    Bytes out;
    const u32 n = (u32)tables.size();
    put32(out, 0x00010000);
    put16(out, n), put16(out, 0), put16(out, 0), put16(out, 0);
    u32 offset = 12 + 16 * n;
    Bytes body;
    for (const auto& [tag, data] : tables) {
        for (int i = 0; i < 4; i++) out.push_back(i < (int)tag.size() ? (u8)tag[i] : ' ');
        u32 sum = 0;
        for (size_t i = 0; i < data.size(); i++) sum += (u32)data[i] << (24 - 8 * (i % 4));
        put32(out, sum);
        put32(out, offset + (u32)body.size());
        put32(out, (u32)data.size());
        body.insert(body.end(), data.begin(), data.end());
        while (body.size() % 4) body.push_back(0);
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline Bytes name_table(const std::vector<std::tuple<u16, u16, u16, u16, Bytes>>& records)
{
    // {platform, encoding, language, name id, string bytes}
    Bytes t, strings;
    put16(t, 0), put16(t, (u32)records.size()), put16(t, 6 + 12 * (u32)records.size());
    for (const auto& [p, e, l, id, s] : records) {
        put16(t, p), put16(t, e), put16(t, l), put16(t, id), put16(t, (u32)s.size()), put16(t, (u32)strings.size());
        strings.insert(strings.end(), s.begin(), s.end());
    }
    t.insert(t.end(), strings.begin(), strings.end());
    return t;
}

inline Bytes utf16be(const char* text)
{
    Bytes b;
    for (const char* p = text; *p; p++) put16(b, (u8)*p);
    return b;
}

inline Bytes format4(const std::vector<std::tuple<u16, u16, i16, u16>>& segments, const std::vector<u16>& array = {})
{
    // {start, end, idDelta, idRangeOffset}
    Bytes s;
    const u32 n = (u32)segments.size();
    put16(s, 4), put16(s, 16 + 8 * n + 2 * (u32)array.size()), put16(s, 0);
    put16(s, 2 * n), put16(s, 0), put16(s, 0), put16(s, 0);
    for (const auto& g : segments) put16(s, std::get<1>(g));
    put16(s, 0);
    for (const auto& g : segments) put16(s, std::get<0>(g));
    for (const auto& g : segments) put16(s, (u16)std::get<2>(g));
    for (const auto& g : segments) put16(s, std::get<3>(g));
    for (u16 a : array) put16(s, a);
    return s;
}

inline Bytes format12(const std::vector<std::tuple<u32, u32, u32>>& groups)
{
    Bytes s;
    put16(s, 12), put16(s, 0), put32(s, 16 + 12 * (u32)groups.size()), put32(s, 0), put32(s, (u32)groups.size());
    for (const auto& [a, b, g] : groups) put32(s, a), put32(s, b), put32(s, g);
    return s;
}

inline Bytes format0(u8 glyph_of_each)
{
    Bytes s;
    put16(s, 0), put16(s, 262), put16(s, 0);
    for (int i = 0; i < 256; i++) s.push_back(glyph_of_each);
    return s;
}

// A cmap of subtables {platform, encoding, bytes}.
inline Bytes cmap_table(const std::vector<std::tuple<u16, u16, Bytes>>& subtables)
{
    Bytes t;
    put16(t, 0), put16(t, (u32)subtables.size());
    u32 offset = 4 + 8 * (u32)subtables.size();
    for (const auto& [p, e, b] : subtables) {
        put16(t, p), put16(t, e), put32(t, offset);
        offset += (u32)b.size();
    }
    for (const auto& s : subtables) t.insert(t.end(), std::get<2>(s).begin(), std::get<2>(s).end());
    return t;
}

// A whole font of the given glyphs with (3,1) format 4 mapping 'A' + i to
// glyph i + 1 (glyph 0 first in `glyphs`); advances 500 + i, lsb i.
struct FontSpec {
    std::vector<Bytes> glyphs;
    u16 hmetric_count = 0; // 0: one per glyph
    u16 units_per_em = 1000;
    u16 fs_selection = 0x40;
    Bytes cmap;            // empty: the default above
    Bytes name;            // empty: "Crafted" on platform 3
    std::map<std::string, Bytes> extra;
};

inline Bytes build_font(const FontSpec& spec)
{
    const u32 n = (u32)spec.glyphs.size();
    Bytes glyf, loca;
    for (const Bytes& g : spec.glyphs) {
        put32(loca, (u32)glyf.size());
        glyf.insert(glyf.end(), g.begin(), g.end());
        while (glyf.size() % 4) glyf.push_back(0);
    }
    put32(loca, (u32)glyf.size());
    Bytes head;
    put32(head, 0x10000), put32(head, 0x10000), put32(head, 0), put32(head, 0x5F0F3CF5);
    put16(head, 0), put16(head, spec.units_per_em);
    for (int i = 0; i < 16; i++) head.push_back(0);
    put16(head, 0), put16(head, 0), put16(head, 1000), put16(head, 1000);
    put16(head, 0), put16(head, 8), put16(head, 2), put16(head, 1), put16(head, 0);
    Bytes maxp;
    put32(maxp, 0x5000), put16(maxp, n);
    const u16 hm = spec.hmetric_count ? spec.hmetric_count : (u16)n;
    Bytes hhea;
    put32(hhea, 0x10000);
    put16(hhea, 800), put16(hhea, (u16)-200), put16(hhea, 0), put16(hhea, 1000);
    for (int i = 0; i < 6; i++) put16(hhea, 0);
    for (int i = 0; i < 4; i++) put16(hhea, 0);
    put16(hhea, 0), put16(hhea, hm);
    Bytes hmtx;
    for (u32 i = 0; i < n; i++) {
        if (i < hm) put16(hmtx, 500 + i);
        put16(hmtx, i);
    }
    Bytes os2;
    put16(os2, 1), put16(os2, 500), put16(os2, 400), put16(os2, 5), put16(os2, 0);
    for (int i = 0; i < 11; i++) put16(os2, 0);
    for (int i = 0; i < 10; i++) os2.push_back(0);
    for (int i = 0; i < 4; i++) put32(os2, 0);
    os2.insert(os2.end(), {'T', 'E', 'S', 'T'});
    put16(os2, spec.fs_selection), put16(os2, 0x20), put16(os2, 0x7E);
    put16(os2, 800), put16(os2, (u16)-200), put16(os2, 90), put16(os2, 900), put16(os2, 250);
    put32(os2, 1), put32(os2, 0);
    Bytes cmap = spec.cmap;
    if (cmap.empty()) {
        std::vector<std::tuple<u16, u16, i16, u16>> segments;
        if (n >= 2) segments.push_back({(u16)'A', (u16)('A' + n - 2), (i16)(1 - 'A'), 0});
        segments.push_back({0xFFFF, 0xFFFF, 1, 0});
        cmap = cmap_table({{3, 1, format4(segments)}});
    }
    Bytes name = spec.name;
    if (name.empty()) name = name_table({{3, 1, 0x409, 1, utf16be("Crafted")}, {3, 1, 0x409, 4, utf16be("Crafted Regular")}});
    Bytes post;
    put32(post, 0x30000);
    for (int i = 0; i < 28; i++) post.push_back(0);
    std::map<std::string, Bytes> t = {{"glyf", glyf}, {"loca", loca}, {"head", head}, {"maxp", maxp},
                                      {"hhea", hhea}, {"hmtx", hmtx}, {"OS/2", os2}, {"cmap", cmap},
                                      {"name", name}, {"post", post}};
    for (const auto& [k, v] : spec.extra) t[k] = v;
    return sfnt(t);
}

// A face read from bytes in memory (a built-in kind file of its own), kept
// under the font lock for the test's life.
struct MemoryFace {
    Bytes bytes;
    FontFile* file = nullptr;
    FontFace* face = nullptr;
    ErrorCode open_error = 0, load_error = 0;
    explicit MemoryFace(Bytes b) : bytes(std::move(b)) { open(bytes.data(), (u32)bytes.size()); }
    // Bytes the caller keeps (a guarded buffer).
    MemoryFace(const u8* data, u32 size) { open(data, size); }
    void open(const u8* data, u32 size)
    {
        ttlib_lock();
        file = ttfile_create(0, L"?://test.ttf");
        file->data = data;
        file->data_size = size;
        open_error = ttfile_stream_open(file);
        if (!open_error) ttfile_touch(file);
        if (!open_error) open_error = ttfile_probe(file);
        if (!open_error) open_error = ttfile_load_names(file);
        face = (FontFace*)file->faces.first;
        if (!open_error && face) load_error = ttlib_face_load(face);
    }
    ~MemoryFace()
    {
        ttfile_free(file);
        ttlib_unlock();
    }
    MemoryFace(const MemoryFace&) = delete;
    MemoryFace& operator=(const MemoryFace&) = delete;
    bool ok() const { return !open_error && !load_error && face; }
};

// A font list of the test's own under HKEY_CURRENT_USER, scanned in place of
// the registry's font lists (the machine's list, opened under the same path
// below HKEY_LOCAL_MACHINE, does not exist and is skipped).
struct TestFontList {
    wchar_t path[96];
    TestFontList()
    {
        _snwprintf(path, 95, L"Software\\NEV-tests\\fonts-%lu", GetCurrentProcessId());
        path[95] = 0;
        RegDeleteTreeW(HKEY_CURRENT_USER, path);
        HKEY k = nullptr;
        RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
        if (k) RegCloseKey(k);
    }
    ~TestFontList() { RegDeleteTreeW(HKEY_CURRENT_USER, path); }
    void set(const wchar_t* name, const wchar_t* data)
    {
        RegSetKeyValueW(HKEY_CURRENT_USER, path, name, REG_SZ, data, (DWORD)((wcslen(data) + 1) * sizeof(wchar_t)));
    }
    void remove(const wchar_t* name) { RegDeleteKeyValueW(HKEY_CURRENT_USER, path, name); }
};

// Engine start and stop around each test of a suite; with a font list of
// the test's own when list is given.
struct FontEngineTest : ::testing::Test {
    TestFontList* list = nullptr;
    void start(TestFontList* l, bool gdi = false)
    {
        list = l;
        ASSERT_EQ(mem_init(), 0);
        tt.registry_key = l ? l->path : nullptr;
        // A list of the test's own stands alone: the fonts GDI knows (the
        // machine's, Tahoma among them) would join it otherwise.
        if (l) tt.gdi_scan_off = !gdi;
        ASSERT_EQ(ttlib_init(), 0);
    }
    void SetUp() override { start(nullptr); }
    void TearDown() override
    {
        ttlib_shutdown();
        tt.registry_key = nullptr;
        tt.gdi_scan_off = false;
    }
};

inline const GlyphPointQuad* quad_points(const GlyphOutline& o) { return (const GlyphPointQuad*)o.points; }

} // namespace fonttest
