// The font name cache: written at shutdown when the catalogue changed and
// read back by an independent reader of the format below; read at the next
// start, where unchanged files are taken from it without parsing (faces of
// a collection found again by their index); a file whose write time changed
// is parsed again and the cache rewritten; crafted files (an interrupted
// write, foreign magic, cuts, duplicates, overlong strings, misplaced
// records) are refused whole, for the reason they give, and the catalogue
// is built by parsing as without a cache; mutated copies of a real cache
// never crash the engine. And the catalogue's first use with a warm cache
// against a cold one, over every font file of the machine.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cwctype>
#include <random>
#include <string>
#include <vector>

#include "foundation/tests/cpu_time.h"
#include "foundation/tests/fuzz_rounds.h"
#include "text/tests/font_support.h"

using namespace fonttest;

namespace {

// No cache yet: no file, or no folder for it either.
bool missing(ErrorCode e) { return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND; }

std::wstring lower(std::wstring s)
{
    for (wchar_t& c : s) c = (wchar_t)towlower(c);
    return s;
}

bool write_bytes(const std::wstring& path, const Bytes& b)
{
    FILE* f = _wfopen(path.c_str(), L"wb");
    if (!f) return false;
    const bool ok = b.empty() || fwrite(b.data(), 1, b.size(), f) == b.size();
    return fclose(f) == 0 && ok;
}

Bytes read_bytes(const std::wstring& path)
{
    Bytes b;
    if (FILE* f = _wfopen(path.c_str(), L"rb")) {
        u8 buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
        fclose(f);
    }
    return b;
}

// The file identity the system gives, read here apart from the engine.
struct Identity {
    u64 index = 0, time = 0;
};
Identity identity_of(const std::wstring& path)
{
    Identity id;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return id;
    BY_HANDLE_FILE_INFORMATION info = {};
    if (GetFileInformationByHandle(h, &info)) {
        id.index = (u64)info.nFileIndexHigh << 32 | info.nFileIndexLow;
        id.time = (u64)info.ftLastWriteTime.dwHighDateTime << 32 | info.ftLastWriteTime.dwLowDateTime;
    }
    CloseHandle(h);
    return id;
}

// ---- the format, written and read here on its own

struct CacheBytes {
    Bytes b;
    CacheBytes& raw(const void* p, size_t n)
    {
        b.insert(b.end(), (const u8*)p, (const u8*)p + n);
        return *this;
    }
    CacheBytes& magic() { return raw("TTFONTNAMELIST03", 16); }
    CacheBytes& tag(const char* t) { return raw(t, 4); }
    CacheBytes& end() { return u32be(0); }
    CacheBytes& u32be(u32 v)
    {
        put32(b, v);
        return *this;
    }
    CacheBytes& u16le(u16 v) { return raw(&v, 2); }
    CacheBytes& u32le(u32 v) { return raw(&v, 4); }
    CacheBytes& u64le(u64 v) { return raw(&v, 8); }
    CacheBytes& wide(const std::wstring& s)
    {
        u16le((u16)s.size());
        return raw(s.data(), s.size() * 2);
    }
    CacheBytes& text(const std::string& s)
    {
        u16le((u16)s.size());
        return raw(s.data(), s.size());
    }
    // A file block head: kind, index, time, key.
    CacheBytes& file(const char* kind, const Identity& id, const std::wstring& key)
    {
        return tag(kind).u64le(id.index).u64le(id.time).wide(key);
    }
    CacheBytes& face(u32 index, u32 style, const std::wstring& full)
    {
        return tag("font").u32le(index).u32be(style).u16le(0).wide(full);
    }
    CacheBytes& name(const std::wstring& n, u16 language = 1033) { return tag("fami").u16le(language).u16le(0).wide(n); }
};

struct ReadName {
    u16 language, kind;
    std::wstring name;
};
struct ReadFace {
    u32 index, style;
    u16 fixed;
    std::wstring full;
    bool cff = false;
    std::string design, supported;
    std::vector<ReadName> names;
};
struct ReadFile {
    std::string kind;
    u64 index, time;
    std::wstring key;
    std::vector<ReadFace> faces;
};

// Parses a cache as the format says; false with the place it stopped.
struct CacheParse {
    const Bytes& b;
    size_t at = 0;
    bool ok = true;
    std::vector<ReadFile> files;
    bool need(size_t n)
    {
        if (at + n > b.size()) ok = false;
        return ok;
    }
    std::string tag()
    {
        if (!need(4)) return {};
        std::string t(b.begin() + at, b.begin() + at + 4);
        at += 4;
        return t;
    }
    template <class T> T le()
    {
        T v = 0;
        if (need(sizeof v)) memcpy(&v, &b[at], sizeof v), at += sizeof v;
        return v;
    }
    std::wstring wide()
    {
        const u16 n = le<u16>();
        std::wstring s(n, L'\0');
        if (need(2u * n)) memcpy(s.data(), &b[at], 2u * n), at += 2u * n;
        return s;
    }
    std::string text()
    {
        const u16 n = le<u16>();
        std::string s(n, '\0');
        if (need(n)) memcpy(s.data(), &b[at], n), at += n;
        return s;
    }
    explicit CacheParse(const Bytes& bytes) : b(bytes)
    {
        if (!need(16) || memcmp(b.data(), "TTFONTNAMELIST03", 16)) {
            ok = false;
            return;
        }
        at = 16;
        const std::string zero(4, '\0');
        for (std::string k = tag(); ok && k != zero; k = tag()) {
            ReadFile f;
            f.kind = k;
            f.index = le<u64>();
            f.time = le<u64>();
            f.key = wide();
            for (std::string t = tag(); ok && t == "font"; t = tag()) {
                ReadFace face;
                face.index = le<u32>();
                const std::string s = tag();
                face.style = s.size() == 4 ? (u32)(u8)s[0] << 24 | (u32)(u8)s[1] << 16 | (u32)(u8)s[2] << 8 | (u8)s[3] : 99;
                face.fixed = le<u16>();
                face.full = wide();
                for (std::string a = tag(); ok && a != zero; a = tag()) {
                    if (a == "CFF ") face.cff = true;
                    else if (a == "dlng") face.design = text();
                    else if (a == "slng") face.supported = text();
                }
                std::string n = tag();
                for (; ok && n == "fami"; n = tag()) {
                    ReadName r;
                    r.language = le<u16>();
                    r.kind = le<u16>();
                    r.name = wide();
                    face.names.push_back(r);
                }
                if (n != zero) ok = false;
                f.faces.push_back(face);
            }
            files.push_back(f);
        }
        if (ok && at != b.size()) ok = false; // nothing after the end tag
    }
    const ReadFile* find(const std::wstring& key) const
    {
        for (const ReadFile& f : files)
            if (f.key == key) return &f;
        return nullptr;
    }
};

// A collection of two crafted faces: "Crafted One" (1000 units per em) and
// "Crafted Two" (2048), each table offset moved to the face's place.
Bytes crafted_collection()
{
    std::vector<Bytes> fonts;
    for (int k = 0; k < 2; k++) {
        FontSpec s;
        s.glyphs = {simple_glyph({{{0, 0, true}, {100, 0, true}, {0, 100, true}}}),
                    simple_glyph({{{0, 0, true}, {200, 0, true}, {0, 200, true}}})};
        s.units_per_em = k ? 2048 : 1000;
        const char* fam = k ? "Crafted Two" : "Crafted One";
        const std::string full = std::string(fam) + " Regular";
        s.name = name_table({{3, 1, 0x409, 1, utf16be(fam)}, {3, 1, 0x409, 4, utf16be(full.c_str())}});
        fonts.push_back(build_font(s));
    }
    Bytes out;
    put32(out, TT_TAG('t', 't', 'c', 'f')), put32(out, 0x10000), put32(out, 2);
    const u32 first = 12 + 8;
    put32(out, first), put32(out, first + (u32)fonts[0].size());
    for (Bytes& f : fonts) {
        const u32 base = (u32)out.size();
        const u16 n = get16(f, 4);
        for (u16 i = 0; i < n; i++) set32(f, 12 + 16 * i + 8, get32(f, 12 + 16 * i + 8) + base);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

// The engine over a font list of the test's own (a copy of Tahoma whose
// write time the test changes, Tahoma Bold, the crafted collection) with
// its name cache in a folder of the test's own.
struct NameCache : ::testing::Test {
    TestFontList fonts;
    std::wstring folder, tahoma, collection;
    bool running = false;

    std::wstring cache_path() const { return folder + L"\\fontcache\\namelist-v03.dat"; }
    std::wstring key_of(const std::wstring& path) const { return lower(path); }

    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        wchar_t temp[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
        folder = std::wstring(temp) + L"nev-namecache-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(folder.c_str(), nullptr);
        tahoma = folder + L"\\Tahoma-Copy.ttf";
        collection = folder + L"\\Crafted.ttc";
        ASSERT_TRUE(write_bytes(tahoma, read_file(TAHOMA_UNIX)));
        ASSERT_TRUE(write_bytes(collection, crafted_collection()));
        fonts.set(L"Tahoma (TrueType)", tahoma.c_str());
        fonts.set(L"Tahoma Bold (TrueType)", L"Z:\\usr\\share\\wine\\fonts\\tahomabd.ttf");
        fonts.set(L"Crafted One & Crafted Two (TrueType)", collection.c_str());
    }
    void TearDown() override
    {
        stop();
        tt.cache_base = nullptr;
        tt.registry_key = nullptr;
        tt.gdi_scan_off = false;
        DeleteFileW(cache_path().c_str());
        RemoveDirectoryW((folder + L"\\fontcache").c_str());
        DeleteFileW(tahoma.c_str());
        DeleteFileW(collection.c_str());
        RemoveDirectoryW(folder.c_str());
    }
    void start(const wchar_t* list = nullptr)
    {
        tt.registry_key = list ? list : fonts.path;
        tt.gdi_scan_off = true;
        tt.cache_base = folder.c_str();
        ASSERT_EQ(ttlib_init(), 0);
        running = true;
    }
    void stop()
    {
        if (running) ttlib_shutdown();
        running = false;
    }
    // The catalogue's first use: the refresh that reads the cache.
    void first_use()
    {
        FontFamily* f = nullptr;
        EXPECT_EQ(ttlib_family_find(&f, L"Tahoma", false), 0u);
    }
    // Whether the refresh parsed the file: a file taken from the cache has
    // faces without table directories until they load.
    bool parsed(const std::wstring& path)
    {
        ttlib_lock();
        const std::wstring key = key_of(path);
        FontFile* f = (FontFile*)hashlist_find(&tt.files, key.c_str(), (u32)(key.size() * 2));
        bool any = false;
        for (FontFace* face = f ? (FontFace*)f->faces.first : nullptr; face; face = face->next)
            any |= face->d.tables != nullptr;
        ttlib_unlock();
        EXPECT_NE(f, nullptr) << "no record of " << std::string(path.begin(), path.end());
        return any;
    }
    // What the catalogue shows: families with their faces' styles, full
    // names and files.
    std::vector<std::wstring> view()
    {
        std::vector<std::wstring> out;
        auto collect = [](const FontEnumRecord* r, void* user) -> ErrorCode {
            auto* v = (std::vector<std::wstring>*)user;
            std::wstring line = std::to_wstring(r->kind) + L"|" + (r->name ? r->name : L"") + L"|" +
                                std::to_wstring(r->style) + L"|" + std::to_wstring(r->fixed_pitch) + L"|" +
                                (r->path ? lower(r->path) : L"");
            v->push_back(line);
            return 0;
        };
        EXPECT_EQ(ttlib_enum_families(TTENUM_FAMILIES | TTENUM_FAMILY_FACES, collect, &out), 0u);
        return out;
    }
    // A face of the family loads on demand, with its own units per em.
    u32 units_of(const wchar_t* family)
    {
        FontFamily* f = nullptr;
        if (ttlib_family_find(&f, family, false)) return 0;
        ttlib_lock();
        FontFace* face = nullptr;
        u32 style = 0;
        ttlib_face_open(&face, &style, f);
        const u32 upem = face && face != tt.fallback_face ? ttlib_face_units_per_em(face) : 0;
        GlyphOutline o = {};
        if (upem) {
            EXPECT_EQ(ttlib_glyph_outline(face, ttlib_cmap_lookup(face, 'A'), 2, &o), 0u);
        }
        ttlib_unlock();
        return upem;
    }
    // A cold start and stop: the cache it writes, and what the catalogue showed.
    std::vector<std::wstring> cold_run()
    {
        DeleteFileW(cache_path().c_str());
        start();
        first_use();
        EXPECT_TRUE(missing(tt.cache_result)) << tt.cache_result;
        EXPECT_TRUE(parsed(tahoma));
        const std::vector<std::wstring> v = view();
        stop();
        return v;
    }
};

TEST_F(NameCache, RoundTripTakesUnchangedFilesWithoutParsing)
{
    const std::vector<std::wstring> cold = cold_run();
    const Bytes written = read_bytes(cache_path());
    const CacheParse p(written);
    ASSERT_TRUE(p.ok) << "the written cache does not parse, stopped at " << p.at << " of " << written.size();
    ASSERT_EQ(p.files.size(), 3u);
    // Each file with the identity the system reports and its faces' names.
    const ReadFile* t = p.find(key_of(tahoma));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->kind, "usrf") << "the test's list is the user's";
    const Identity id = identity_of(tahoma);
    EXPECT_EQ(t->index, id.index);
    EXPECT_EQ(t->time, id.time);
    ASSERT_EQ(t->faces.size(), 1u);
    EXPECT_EQ(t->faces[0].index, 0u);
    EXPECT_EQ(t->faces[0].style, 0u);
    EXPECT_EQ(t->faces[0].full, L"Tahoma");
    EXPECT_FALSE(t->faces[0].cff);
    ASSERT_FALSE(t->faces[0].names.empty());
    EXPECT_EQ(t->faces[0].names[0].name, L"Tahoma");
    const ReadFile* bold = p.find(L"z:\\usr\\share\\wine\\fonts\\tahomabd.ttf");
    ASSERT_NE(bold, nullptr);
    ASSERT_EQ(bold->faces.size(), 1u);
    EXPECT_EQ(bold->faces[0].style, 1u);
    const ReadFile* c = p.find(key_of(collection));
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->faces.size(), 2u);
    EXPECT_EQ(c->faces[0].index, 0u);
    EXPECT_EQ(c->faces[1].index, 1u);
    EXPECT_EQ(c->faces[1].full, L"Crafted Two Regular");
    ASSERT_EQ(c->faces[1].names.size(), 1u);
    EXPECT_EQ(c->faces[1].names[0].name, L"Crafted Two");
    EXPECT_EQ(c->faces[1].names[0].kind, 0u);

    // The next start takes every file from the cache: the same catalogue,
    // nothing parsed, and the faces load when used, the collection's second
    // face from its own place in the file.
    start();
    first_use();
    EXPECT_EQ(tt.cache_result, 0u);
    EXPECT_FALSE(parsed(tahoma));
    EXPECT_FALSE(parsed(collection));
    EXPECT_EQ(view(), cold);
    EXPECT_EQ(units_of(L"Crafted Two"), 2048u);
    EXPECT_EQ(units_of(L"Crafted One"), 1000u);
    EXPECT_EQ(units_of(L"Tahoma"), 2048u);
    EXPECT_EQ(tt.changed, 0u) << "nothing changed: the cache stays as it is";
    stop();
    EXPECT_EQ(read_bytes(cache_path()), written);
}

TEST_F(NameCache, ChangedAndRemovedFilesAreParsedAgainAndTheCacheRewritten)
{
    const std::vector<std::wstring> cold = cold_run();
    // The copy of Tahoma gets another write time; the collection leaves the list.
    HANDLE h = CreateFileW(tahoma.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME w = {};
    const u64 later = identity_of(tahoma).time + 36000000000ull; // an hour on
    w.dwLowDateTime = (DWORD)later;
    w.dwHighDateTime = (DWORD)(later >> 32);
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &w));
    CloseHandle(h);
    fonts.remove(L"Crafted One & Crafted Two (TrueType)");
    start();
    first_use();
    EXPECT_EQ(tt.cache_result, 0u);
    EXPECT_TRUE(parsed(tahoma)) << "a stale entry is parsed again";
    EXPECT_FALSE(parsed(L"Z:\\usr\\share\\wine\\fonts\\tahomabd.ttf"));
    EXPECT_EQ(units_of(L"Tahoma"), 2048u);
    FontFamily* gone = nullptr;
    EXPECT_EQ(ttlib_family_find(&gone, L"Crafted Two", false), TTERR_NOT_FOUND);
    EXPECT_EQ(tt.changed, 1u);
    stop();
    const Bytes rewritten = read_bytes(cache_path());
    const CacheParse p(rewritten);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.files.size(), 2u);
    EXPECT_EQ(p.find(key_of(collection)), nullptr) << "a file the list no longer has leaves the cache";
    const ReadFile* t = p.find(key_of(tahoma));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->time, later);
    // And that cache is taken whole at the start after.
    start();
    first_use();
    EXPECT_EQ(tt.cache_result, 0u);
    EXPECT_FALSE(parsed(tahoma));
    stop();
}

// Caches made here, each refused whole for the reason it gives (or taken),
// and a catalogue that shows what it shows without a cache.
TEST_F(NameCache, CraftedCachesAreTakenOrRefusedWhole)
{
    const std::vector<std::wstring> cold = cold_run();
    const Identity id = identity_of(tahoma);
    const std::wstring key = key_of(tahoma);
    // A sound cache of the Tahoma copy alone; the cases below change it.
    auto tahoma_only = [&](CacheBytes c) {
        return c.magic().file("usrf", id, key).face(0, 0, L"Tahoma").end().name(L"Tahoma").end().end().end();
    };
    struct Case {
        const char* name;
        Bytes bytes;
        ErrorCode reason; // 0: taken
    };
    auto upper_first = [](std::wstring k) {
        k[0] = (wchar_t)towupper(k[0]);
        return k;
    };
    const std::wstring long_key = L"z:\\" + std::wstring(258, L'a');
    std::vector<Case> cases = {
        {"sound", tahoma_only({}).b, 0},
        {"an interrupted write: zeros for the magic", [&] {
             Bytes b = tahoma_only({}).b;
             memset(b.data(), 0, 16);
             return b;
         }(), ERROR_BAD_FORMAT},
        {"another version's magic", [&] {
             Bytes b = tahoma_only({}).b;
             b[15] = '2';
             return b;
         }(), ERROR_BAD_FORMAT},
        {"empty", {}, ERROR_HANDLE_EOF},
        {"no end tag", CacheBytes().magic().file("usrf", id, key).face(0, 0, L"Tahoma").end().name(L"Tahoma").end().end().b,
         ERROR_HANDLE_EOF},
        {"cut in the key", [&] {
             Bytes b = tahoma_only({}).b;
             b.resize(16 + 4 + 16 + 2 + 10);
             return b;
         }(), ERROR_HANDLE_EOF},
        {"the same path twice",
         CacheBytes().magic().file("usrf", id, key).end().file("sysf", id, key).end().end().b, ERROR_INVALID_DATA},
        {"the same key in another case twice",
         CacheBytes().magic().file("usrf", id, key).end().file("usrf", id, upper_first(key)).end().end().b,
         ERROR_INVALID_DATA},
        {"the same face index twice",
         CacheBytes().magic().file("usrf", id, key).face(0, 0, L"Tahoma").end().end().face(0, 1, L"Tahoma B").end().end()
             .end().end().b,
         ERROR_INVALID_DATA},
        {"a key past 260 characters", CacheBytes().magic().file("usrf", id, long_key + L"xyz").end().end().b, 1743},
        {"a name of 33 characters",
         CacheBytes().magic().file("usrf", id, key).face(0, 0, L"Tahoma").end().name(std::wstring(33, L'N')).end().end()
             .end().b,
         1743},
        {"a full name of 65 characters",
         CacheBytes().magic().file("usrf", id, key).face(0, 0, std::wstring(65, L'F')).end().end().end().end().b, 1743},
        {"languages of 257 bytes",
         CacheBytes().magic().file("usrf", id, key).face(0, 0, L"Tahoma").tag("dlng").text(std::string(257, 'x')).end()
             .end().end().end().b,
         1743},
        {"a face without attributes or names, last of its file",
         CacheBytes().magic().file("usrf", id, key).face(0, 0, L"Tahoma").end().end().end().end().b, 0},
        {"an attribute of another version, without data",
         CacheBytes().magic().file("usrf", id, key).face(0, 0, L"Tahoma").tag("xtra").tag("CFF ").end().name(L"Tahoma")
             .end().end().end().b,
         0},
        {"a file kind of another version", CacheBytes().magic().file("abcd", id, key).end().end().b, ERROR_INVALID_DATA},
        {"a record where a face goes",
         CacheBytes().magic().file("usrf", id, key).tag("fami").end().end().b, ERROR_INVALID_DATA},
        {"a style past bold italic",
         CacheBytes().magic().file("usrf", id, key).face(0, 7, L"Tahoma").end().end().end().end().b, ERROR_INVALID_DATA},
        {"a GDI font with a path key", CacheBytes().magic().file("gdif", id, key).end().end().b, ERROR_INVALID_DATA},
        {"a font file with a GDI key", CacheBytes().magic().file("usrf", id, L":0000").end().end().b, ERROR_INVALID_DATA},
        {"a font file with the built-in face's key",
         CacheBytes().magic().file("sysf", id, L"?://error.ttf").face(0, 0, L"NullFont").end().end().end().end().b,
         ERROR_INVALID_DATA},
        {"a collection index past the limit",
         CacheBytes().magic().file("usrf", id, key).face(70000, 0, L"Tahoma").end().end().end().end().b,
         ERROR_INVALID_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(write_bytes(cache_path(), c.bytes));
        start();
        first_use();
        EXPECT_EQ(tt.cache_result, c.reason);
        EXPECT_EQ(parsed(tahoma), c.reason != 0) << "taken: the file is not parsed; refused: it is";
        EXPECT_TRUE(parsed(collection)) << "a file the cache lacks is parsed";
        if (c.reason) {
            EXPECT_EQ(view(), cold) << "a refused cache leaves the catalogue as without one";
        }
        EXPECT_EQ(units_of(L"Tahoma"), 2048u);
        EXPECT_EQ(units_of(L"Crafted Two"), 2048u);
        stop();
        // The files the cache lacked make the catalogue changed: a sound
        // cache of all three replaces it.
        const Bytes again = read_bytes(cache_path());
        const CacheParse p(again);
        EXPECT_TRUE(p.ok);
        EXPECT_EQ(p.files.size(), 3u);
    }
}

// A cache whose file index and write time match the file but whose faces
// lie: a face the file does not hold (index 3 of a single font, or past the
// collection's faces) and a regular face that claims to be bold. Taken as
// it is; opening and drawing its faces gives errors or the real outlines,
// never a crash, and the fonts the files really hold still draw.
TEST_F(NameCache, CacheThatLiesAboutItsFacesIsSafeToDrawWith)
{
    cold_run();
    const Identity tid = identity_of(tahoma), cid = identity_of(collection);
    ASSERT_TRUE(write_bytes(cache_path(), CacheBytes()
                                               .magic()
                                               .file("usrf", tid, key_of(tahoma))
                                               .face(0, 1, L"Liar Bold")
                                               .end()
                                               .name(L"Liar")
                                               .end()
                                               .face(3, 0, L"Liar")
                                               .end()
                                               .name(L"Liar")
                                               .end()
                                               .end()
                                               .file("usrf", cid, key_of(collection))
                                               .face(9, 0, L"Ghost")
                                               .tag("CFF ")
                                               .end()
                                               .name(L"Ghost")
                                               .end()
                                               .end()
                                               .end()
                                               .b));
    start();
    first_use();
    EXPECT_EQ(tt.cache_result, 0u);
    // The faces the files do not hold fail to load.
    {
        ttlib_lock();
        int failed = 0;
        for (const std::wstring& path : {tahoma, collection}) {
            const std::wstring key = key_of(path);
            FontFile* ff = (FontFile*)hashlist_find(&tt.files, key.c_str(), (u32)(key.size() * 2));
            EXPECT_NE(ff, nullptr);
            for (FontFace* face = ff ? (FontFace*)ff->faces.first : nullptr; face; face = face->next)
                failed += ttlib_face_load(face) != 0;
        }
        ttlib_unlock();
        EXPECT_EQ(failed, 2);
    }
    int real = 0;
    for (const wchar_t* family : {L"Liar", L"Ghost"}) {
        FontFamily* f = nullptr;
        EXPECT_EQ(ttlib_family_find(&f, family, false), 0u) << "the cache's families are shown";
        for (u32 want : {0u, TTSTYLE_BOLD, TTSTYLE_ITALIC, TTSTYLE_BOLD | TTSTYLE_ITALIC}) {
            ttlib_lock();
            FontFace* face = nullptr;
            u32 style = want;
            const ErrorCode e = ttlib_face_open(&face, &style, f);
            // Always a face to draw with: the fallback box for one that
            // does not load.
            EXPECT_EQ(e, 0u);
            EXPECT_NE(face, nullptr);
            if (face && face != tt.fallback_face) {
                const u32 upem = ttlib_face_units_per_em(face);
                GlyphOutline o = {};
                const ErrorCode g = ttlib_glyph_outline(face, ttlib_cmap_lookup(face, 'A'), 2, &o);
                // What loads is the file's real face: Tahoma's own outline.
                EXPECT_EQ(g, 0u);
                EXPECT_EQ(upem, 2048u);
                EXPECT_GT(o.point_count, 0u);
                real++;
            }
            ttlib_unlock();
        }
    }
    // Bold and bold italic of "Liar" are the real face the cache called bold.
    EXPECT_EQ(real, 2);
    stop();
    // Without the cache the next start shows the files' real faces again.
    DeleteFileW(cache_path().c_str());
    start();
    first_use();
    EXPECT_EQ(units_of(L"Tahoma"), 2048u);
    EXPECT_EQ(units_of(L"Crafted Two"), 2048u);
    stop();
}

// A name of exactly 32 characters is not written (names hold 31), but one
// read from a foreign cache is taken, cut to 31.
TEST_F(NameCache, ThirtyTwoCharacterNameIsTakenCut)
{
    cold_run();
    const Identity id = identity_of(tahoma);
    const std::wstring name = L"Tahoma" + std::wstring(26, L'x');
    ASSERT_EQ(name.size(), 32u);
    ASSERT_TRUE(write_bytes(cache_path(), CacheBytes()
                                               .magic()
                                               .file("usrf", id, key_of(tahoma))
                                               .face(0, 0, L"Tahoma")
                                               .end()
                                               .name(L"Tahoma")
                                               .name(name)
                                               .end()
                                               .end()
                                               .end()
                                               .b));
    start();
    first_use();
    EXPECT_EQ(tt.cache_result, 0u);
    FontFamily* f = nullptr;
    EXPECT_EQ(ttlib_family_find(&f, name.substr(0, 31).c_str(), false), 0u) << "the name cut to 31";
    stop();
}

// Random changes to a real cache: whatever is read, the engine neither
// crashes nor loses its fonts' faces, and the read gives one of its reasons.
TEST_F(NameCache, MutatedCachesNeverCrash)
{
    cold_run();
    const Bytes good = read_bytes(cache_path());
    ASSERT_GT(good.size(), 100u);
    std::mt19937 rng(0x7EC4u);
    const u32 rounds = fuzz_rounds(40, 1000);
    for (u32 round = 0; round < rounds; round++) {
        SCOPED_TRACE(round);
        Bytes b = good;
        switch (rng() % 4) {
        case 0: b.resize(rng() % b.size()); break;
        case 1:
            for (u32 k = 1 + rng() % 4; k; k--) b[16 + rng() % (b.size() - 16)] ^= (u8)(1u << (rng() % 8));
            break;
        case 2: b[16 + rng() % (b.size() - 16)] = (u8)rng(); break;
        default: {
            // A length field made large.
            const size_t at = 16 + rng() % (b.size() - 17);
            b[at] = 0xFF;
            b[at + 1] = (u8)rng();
        }
        }
        ASSERT_TRUE(write_bytes(cache_path(), b));
        start();
        FontFamily* f = nullptr;
        const ErrorCode found = ttlib_family_find(&f, L"Tahoma", false);
        const ErrorCode r = tt.cache_result;
        EXPECT_TRUE(r == 0 || r == ERROR_BAD_FORMAT || r == ERROR_HANDLE_EOF || r == 1743 || r == ERROR_INVALID_DATA)
            << "read gave " << r;
        // A flipped bit in a name may rename a face the cache vouches for;
        // every family still opens a face and its glyphs.
        if (!found) units_of(L"Tahoma");
        view();
        units_of(L"Crafted Two");
        stop();
    }
}

// The first use of the catalogue over every font file of the machine, with
// no cache and with the cache the first run wrote: the figures, and that
// the warm start parsed nothing.
TEST_F(NameCache, FirstUseWithAWarmCache)
{
    TestFontList all;
    u32 files = 0;
    // The Unix folders as Wine shows them, walked with the Windows calls.
    std::vector<std::wstring> stack = {L"Z:\\usr\\share\\fonts", L"Z:\\usr\\share\\wine\\fonts"};
    while (!stack.empty()) {
        const std::wstring dir = stack.back();
        stack.pop_back();
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE) continue;
        do {
            const std::wstring n = fd.cFileName;
            if (n == L"." || n == L"..") continue;
            const std::wstring p = dir + L"\\" + n;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) stack.push_back(p);
            else if (n.size() > 4) {
                const std::wstring x = lower(n.substr(n.size() - 4));
                if (x == L".ttf" || x == L".otf" || x == L".ttc") all.set((L"f" + std::to_wstring(files++)).c_str(), p.c_str());
            }
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    ASSERT_GT(files, 20u);
    // Wall time (the file opens go through the wineserver) and this
    // thread's processor time, the least of three runs each.
    struct Took {
        double wall = 1e9, cpu = 1e9;
    };
    auto timed_first_use = [&](Took& took) {
        const auto t0 = std::chrono::steady_clock::now();
        const u64 c0 = cpu_thread_ms();
        first_use();
        const u64 c1 = cpu_thread_ms();
        took.wall = std::min(took.wall, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        took.cpu = std::min(took.cpu, (double)(c1 - c0));
    };
    Took cold, warm;
    u32 families = 0;
    std::vector<std::wstring> cold_view;
    for (int round = 0; round < 3; round++) {
        DeleteFileW(cache_path().c_str());
        start(all.path);
        timed_first_use(cold);
        EXPECT_TRUE(missing(tt.cache_result)) << tt.cache_result;
        families = 0;
        for (FontFamily* f = (FontFamily*)tt.display.first; f; f = (FontFamily*)f->node.next) families++;
        cold_view = view();
        stop();
    }
    u32 parsed_files = 0, cached = 0;
    for (int round = 0; round < 3; round++) {
        start(all.path);
        timed_first_use(warm);
        EXPECT_EQ(tt.cache_result, 0u);
        parsed_files = cached = 0;
        ttlib_lock();
        for (FontFile* f = (FontFile*)tt.files.first; f; f = (FontFile*)f->node.next) {
            cached++;
            for (FontFace* face = (FontFace*)f->faces.first; face; face = face->next)
                if (face->d.tables) {
                    parsed_files++;
                    break;
                }
        }
        ttlib_unlock();
        EXPECT_EQ(parsed_files, 0u) << "a warm start parses no file";
        EXPECT_EQ(view(), cold_view);
        stop();
    }
    printf("catalogue first use: %u font files, %u display families; cold %.1f ms (%.0f ms processor), warm "
           "cache %.1f ms (%.0f ms processor), %u files from the cache\n",
           files, families, cold.wall, cold.cpu, warm.wall, warm.cpu, cached);
    RecordProperty("cold_ms", (int)cold.wall);
    RecordProperty("warm_ms", (int)warm.wall);
}

} // namespace
