// The font catalogue against what the test prefix really holds: the files
// of the registry's font lists, the fonts only Wine's GDI knows, families
// made from the faces' names, refreshes that retire and revive them,
// placeholder families and the built-in fallback face.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <set>

#include <shlobj.h>

#include "foundation/procenv.h"
#include "foundation/tests/threads_together.h"
#include "foundation/tests/quiet_log.h"
#include "text/tests/font_support.h"

using namespace fonttest;

namespace {

// Folds a path one character at a time, so that paths from the registry and from the engine can be
// compared as equal whatever their case.
std::wstring lower(std::wstring s)
{
    for (wchar_t& c : s) c = (wchar_t)towlower(c);
    return s;
}

// Decides by the last four characters, so a shorter string is turned down before substr could be
// asked to start below zero. "TAHOMA.TTF" gives ".ttf" and passes; "vgasys.fon" gives ".fon" and
// does not.
bool font_data(const std::wstring& d)
{
    if (d.size() < 4) return false;
    const std::wstring x = lower(d.substr(d.size() - 4));
    return x == L".ttf" || x == L".tte" || x == L".ttc" || x == L".otf" || x == L".otc";
}

// The test's own reading of a registry font list: paths of font files that exist.
std::set<std::wstring> registry_files(HKEY root, const wchar_t* folder)
{
    std::set<std::wstring> out;
    HKEY k = nullptr;
    // An absent key yields an empty set, not a failure: a profile without its own font list is an
    // ordinary case.
    if (RegOpenKeyExW(root, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts", 0, KEY_READ, &k)) return out;
    for (DWORD i = 0;; i++) {
        wchar_t name[1025], data[300];
        // Both sizes are reset on each turn because RegEnumValueW overwrites them with what it
        // found. Two bytes of data are held back for the terminator: registry strings need not
        // carry one, and dn is at most 598, so data[dn / 2] is at most data[299].
        DWORD nn = 1025, dn = sizeof(data) - 2, type = 0;
        if (RegEnumValueW(k, i, name, &nn, nullptr, &type, (BYTE*)data, &dn)) break;
        data[dn / 2] = 0;
        std::wstring d = data;
        if (!font_data(d)) continue;
        // Without a drive letter only the part after the last separator counts, placed in the
        // given folder: "somewhere\TAHOMA.TTF" becomes folder\TAHOMA.TTF. For a bare name
        // find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole name.
        if (d.size() < 2 || d[1] != L':') d = std::wstring(folder) + L"\\" + d.substr(d.find_last_of(L"\\/") + 1);
        // Listed files that are missing on disk are dropped, and the set with lowered paths merges
        // values that name the same file twice.
        if (GetFileAttributesW(d.c_str()) != INVALID_FILE_ATTRIBUTES) out.insert(lower(d));
    }
    RegCloseKey(k);
    return out;
}

// What one enumeration reported, with one index serving all three vectors. The records keep the
// engine's own pointers, which FontsOnlyGdiKnows compares by identity; names and paths are copies
// of the text.
struct Walk {
    std::vector<FontEnumRecord> records;
    std::vector<std::wstring> names, paths;
};

// The callback handed to ttlib_enum_families, with the Walk as its user pointer. A null name or
// path is stored as an empty string, so the vectors stay in step and the tests may look at p[0]
// without a check.
ErrorCode collect(const FontEnumRecord* r, void* user)
{
    Walk* w = (Walk*)user;
    w->records.push_back(*r);
    w->names.push_back(r->name ? r->name : L"");
    w->paths.push_back(r->path ? r->path : L"");
    return 0;
}

// Checks that the engine gave back each file it opened. The fallback face's file is asked for
// separately, after the walk of tt.files.
bool all_streams_closed()
{
    for (FontFile* f = (FontFile*)tt.files.first; f; f = (FontFile*)f->node.next)
        if (f->stream) return false;
    return !tt.fallback_file->stream;
}

struct FontCatalogue : FontEngineTest {};

TEST_F(FontCatalogue, FilesAreTheRegistryListsWithTheirFaces)
{
    Walk files;
    ASSERT_EQ(ttlib_enum_families(TTENUM_FILES, collect, &files), 0u);
    std::set<std::wstring> seen, gdi;
    // A path that starts with a colon is a key for font data that came from GDI, not a file on
    // disk. Those go to their own set, since the registry lists cannot account for them.
    for (const std::wstring& p : files.paths) (p[0] == L':' ? gdi : seen).insert(lower(p));
    std::set<std::wstring> want = registry_files(HKEY_LOCAL_MACHINE, tt.fonts_folder);
    // The machine's and the user's lists are merged, because the engine reports them as one list
    // of files.
    for (const std::wstring& p : registry_files(HKEY_CURRENT_USER, tt.user_fonts_folder)) want.insert(p);
    ASSERT_FALSE(want.empty()) << "the test prefix lists no font files";
    EXPECT_EQ(seen, want) << "every listed font file that exists, once; .fon files are left out";
    // The sets swallow repeats, so the two sizes add up to the number of reported paths only if no
    // path came twice, even in another case.
    EXPECT_EQ(seen.size() + gdi.size(), files.paths.size()) << "no file twice";
    // Files are in file name order.
    for (size_t i = 1; i < files.paths.size(); i++) {
        const wchar_t* a = wcsrchr(files.paths[i - 1].c_str(), L'\\');
        const wchar_t* b = wcsrchr(files.paths[i].c_str(), L'\\');
        // GDI keys without a backslash have no file name to compare, so a pair with such a
        // neighbour is skipped.
        if (a && b) {
            // CompareStringW answers 1, 2 or 3 for less, equal and greater, so at most CSTR_EQUAL
            // means the pair is in order.
            EXPECT_LE(CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a + 1, -1, b + 1, -1), CSTR_EQUAL);
        }
    }
    // Display families: proportional before fixed-pitch, then by name.
    Walk families;
    ASSERT_EQ(ttlib_enum_families(TTENUM_FAMILIES, collect, &families), 0u);
    ASSERT_FALSE(families.records.empty());
    bool fixed_seen = false;
    for (size_t i = 0; i < families.records.size(); i++) {
        const FontEnumRecord& r = families.records[i];
        EXPECT_EQ(r.kind, 1u);
        // fixed_seen is tested before it takes in the current family and is never cleared, so the
        // first fixed-pitch family passes and a proportional one after it fails.
        if (fixed_seen) {
            EXPECT_TRUE(r.fixed_pitch) << families.names[i] << " after a fixed-pitch family";
        }
        fixed_seen |= r.fixed_pitch != 0;
        // Names are compared only inside a group: same pitch, and the same answer to whether the
        // language is the user's. With a wlcid of 1033, neighbours of languages 1033 and 1041
        // belong to different groups, and their names may stand in either order.
        if (i && r.fixed_pitch == families.records[i - 1].fixed_pitch &&
            (r.language == proc_env.wlcid) == (families.records[i - 1].language == proc_env.wlcid)) {
            EXPECT_LE(CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE | NORM_IGNOREKANATYPE | NORM_IGNOREWIDTH,
                                     families.names[i - 1].c_str(), -1, families.names[i].c_str(), -1),
                      CSTR_EQUAL);
        }
        FontFamily* f = nullptr;
        // With false as the last argument nothing is made up, so a listed name that the lookup
        // does not know shows as an error here.
        EXPECT_EQ(ttlib_family_find(&f, families.names[i].c_str(), false), 0u) << families.names[i];
    }
    // Every face of every family belongs to a file of the list, with its style.
    Walk faces;
    ASSERT_EQ(ttlib_enum_families(TTENUM_FAMILY_FACES, collect, &faces), 0u);
    for (size_t i = 0; i < faces.records.size(); i++) {
        EXPECT_EQ(faces.records[i].kind, 2u);
        EXPECT_TRUE(seen.count(lower(faces.paths[i])) || gdi.count(lower(faces.paths[i]))) << faces.paths[i];
        // A style is two bits, 1 for bold and 2 for italic, which gives the values 0 to 3.
        EXPECT_LT(faces.records[i].style, 4u);
    }
    EXPECT_TRUE(all_streams_closed());
}

TEST_F(FontCatalogue, FallbackFaceAndPlaceholders)
{
    FontFamily* none = nullptr;
    EXPECT_EQ(ttlib_family_find(&none, L"No Such Family 7", false), TTERR_NOT_FOUND);
    EXPECT_EQ(none, nullptr);
    FontFamily* made = nullptr;
    // Asking with true reports TTERR_NOT_FOUND and still hands back a family: the caller learns
    // that the name is unknown and has a record to go on with. The second request finds that same
    // record and returns 0.
    EXPECT_EQ(ttlib_family_find(&made, L"No Such Family 7", true), TTERR_NOT_FOUND);
    ASSERT_NE(made, nullptr);
    FontFamily* again = nullptr;
    EXPECT_EQ(ttlib_family_find(&again, L"No Such Family 7", true), 0u);
    EXPECT_EQ(again, made);
    wchar_t name[32];
    ttlib_family_name(made, name);
    EXPECT_STREQ(name, L"No Such Family 7");
    // A placeholder and a null family must both end in the fallback face, so the same checks run
    // for each.
    for (FontFamily* family : {made, (FontFamily*)nullptr}) {
        // style goes in as what is wanted and comes back as what the opened face does not supply.
        // Here both bits come back, because the box is neither bold nor italic.
        u32 style = TTSTYLE_BOLD | TTSTYLE_ITALIC;
        FontFace* face = nullptr;
        EXPECT_EQ(ttlib_face_open(&face, &style, family), 0u);
        EXPECT_EQ(style, TTSTYLE_BOLD | TTSTYLE_ITALIC) << "the fallback face leaves every style to synthesise";
        ASSERT_NE(face, nullptr);
        ttlib_lock();
        EXPECT_EQ(ttlib_face_units_per_em(face), 256u);
        // Every character maps to the box.
        for (u32 c : {(u32)'A', 0u, 0xFFu}) EXPECT_EQ(ttlib_cmap_lookup(face, c), 0) << c;
        GlyphOutline o;
        ASSERT_EQ(ttlib_glyph_outline(face, ttlib_cmap_lookup(face, 'A'), 2, &o), 0u);
        EXPECT_EQ(o.advance_width, 256);
        EXPECT_EQ(o.lsb, 8);
        ASSERT_EQ(o.contour_count, 2);
        ASSERT_EQ(o.point_count, 8);
        EXPECT_EQ(o.contour_ends[0], 3);
        // The box is a frame 8 units thick: an outer contour from (16, 0) to (240, 224) and an
        // inner one from (24, 8) to (232, 216). The inner one runs the other way round, so that
        // filling leaves a hole.
        const std::vector<std::pair<i16, i16>> want = {{16, 0},   {16, 224}, {240, 224}, {240, 0},
                                                       {232, 8}, {232, 216}, {24, 216}, {24, 8}};
        for (i32 k = 0; k < 8; k++) {
            const i16 x = quad_points(o)[k].x, y = quad_points(o)[k].y;
            const u8 off = quad_points(o)[k].flags;
            EXPECT_EQ(std::make_pair(x, y), want[k]) << k;
            EXPECT_EQ(off, 0) << k;
        }
        EXPECT_EQ(o.x_min, 16);
        EXPECT_EQ(o.y_max, 224);
        FaceMetrics m;
        EXPECT_EQ(ttlib_face_metrics(face, &m), 0u);
        ttlib_unlock();
    }
    FaceMetrics m;
    EXPECT_EQ(ttlib_face_metrics(nullptr, &m), 87u);
    // A zeroed face stands for one that was never loaded. It gets an error different from that of
    // a null face, and the symbol query answers -1 instead of yes or no.
    FontFace never = {};
    EXPECT_EQ(ttlib_face_metrics(&never, &m), 21u);
    EXPECT_EQ(ttlib_face_is_symbol(&never), -1);
}

// A placeholder is drawn in the family GDI substitutes for its name, when
// the catalogue holds it (Wine here has no Tahoma: the program's default
// text would otherwise be boxes); a family the machine has draws itself.
TEST_F(FontCatalogue, PlaceholdersDrawInTheFamilyGdiSubstitutes)
{
    HDC dc = CreateCompatibleDC(nullptr);
    // Asks GDI which font it really picks for a name: the font is created and selected, and
    // GetTextFaceW then returns the name of the face in use, not the one requested.
    auto gdi_face = [&](const wchar_t* name) {
        LOGFONTW lf = {};
        lf.lfHeight = 12;
        lf.lfCharSet = DEFAULT_CHARSET;
        // At most LF_FACESIZE - 1 characters are copied into a zeroed structure, so the name stays
        // terminated.
        wcsncpy(lf.lfFaceName, name, LF_FACESIZE - 1);
        HFONT f = CreateFontIndirectW(&lf);
        HGDIOBJ old = SelectObject(dc, f);
        wchar_t face[LF_FACESIZE] = {};
        GetTextFaceW(dc, LF_FACESIZE, face);
        // The old font goes back before the new one is deleted, because a GDI object must not be
        // deleted while it is selected in a device context.
        SelectObject(dc, old);
        DeleteObject(f);
        return std::wstring(face);
    };
    for (const wchar_t* missing : {L"Tahoma", L"No Such Family 9"}) {
        SCOPED_TRACE(testing::Message() << std::wstring(missing).c_str());
        FontFamily* asked = nullptr;
        // The return code is not checked, since an unknown name gives an error along with the
        // placeholder; only the pointer matters here.
        ttlib_family_find(&asked, missing, true);
        ASSERT_NE(asked, nullptr);
        // A placeholder is recognised by the fallback face in its first slot.
        if (asked->faces[0] != tt.fallback_face) continue; // the machine has it after all
        const std::wstring chosen = gdi_face(missing);
        FontFamily* listed = nullptr;
        // When GDI's choice is empty or not in the catalogue there is nothing to draw with, and
        // the substitute must be the placeholder itself.
        if (chosen.empty() || ttlib_family_find(&listed, chosen.c_str(), false) != 0) {
            EXPECT_EQ(ttlib_family_substitute(asked, missing), asked) << "GDI names no family of the catalogue";
            continue;
        }
        FontFamily* drawn = ttlib_family_substitute(asked, missing);
        EXPECT_EQ(drawn, listed);
        ASSERT_NE(drawn->faces[0], nullptr);
        EXPECT_NE(drawn->faces[0], tt.fallback_face);
        wchar_t name[32];
        ttlib_family_name(asked, name);
        EXPECT_STREQ(name, missing) << "the placeholder keeps the name asked for";
        // A family of the catalogue is its own.
        EXPECT_EQ(ttlib_family_substitute(listed, chosen.c_str()), listed);
    }
    DeleteDC(dc);
    EXPECT_EQ(ttlib_family_substitute(nullptr, L"Tahoma"), nullptr);
    EXPECT_TRUE(all_streams_closed());
}

// Threads that find, open and outline faces at once, each under the font
// lock, see what one thread alone sees.
TEST_F(FontCatalogue, ThreadsTogether)
{
    Walk families;
    ASSERT_EQ(ttlib_enum_families(TTENUM_FAMILIES, collect, &families), 0u);
    ASSERT_FALSE(families.names.empty());
    // Boils each family down to one number over the outlines of A to Z. x counts three times so
    // that swapped coordinates show: (10, 20) adds 50, while (20, 10) adds 70.
    auto sums = [&](std::vector<i64>& out) {
        for (const std::wstring& name : families.names) {
            FontFamily* family = nullptr;
            ttlib_family_find(&family, name.c_str(), false);
            u32 style = 0;
            FontFace* face = nullptr;
            ttlib_face_open(&face, &style, family);
            // The glyph calls hand out data that belongs to the engine, so the lock is held from
            // the first lookup until the last point has been added.
            ttlib_lock();
            i64 sum = 0;
            GlyphOutline o;
            for (u32 c = 'A'; c <= 'Z'; c++)
                if (!ttlib_glyph_outline(face, ttlib_cmap_lookup(face, c), 2, &o))
                    for (i32 k = 0; k < o.point_count; k++) sum += quad_points(o)[k].x * 3 + quad_points(o)[k].y;
            ttlib_unlock();
            out.push_back(sum);
        }
    };
    std::vector<i64> alone;
    sums(alone);
    // Each thread appends to the vector of its own id, so the results need no lock of the test's
    // own.
    std::vector<i64> each[4];
    threads_together(4, [&](int id) { sums(each[id]); });
    for (const auto& v : each) EXPECT_EQ(v, alone);
    EXPECT_TRUE(all_streams_closed());
}

// A font list of the test's own: bare names in the user's fonts folder, a
// folder part dropped, a file listed twice, a raster font.
struct FontCatalogueList : FontEngineTest {
    TestFontList fonts;
    wchar_t user_folder[MAX_PATH] = {};
    // Prepares the folder only. The engine is started by each test with start(&fonts), after it
    // has filled the list, so that the first reading already sees the test's values.
    void SetUp() override
    {
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        // The process id in the name keeps test runs that overlap from sharing a folder.
        _snwprintf(proc_env.local_appdata_folder, PROC_PATH_MAX - 1, L"%sfontlist-%lu", tmp, GetCurrentProcessId());
        _snwprintf(user_folder, MAX_PATH - 1, L"%s\\Microsoft\\Windows\\Fonts", proc_env.local_appdata_folder);
        SHCreateDirectoryExW(nullptr, user_folder, nullptr);
        wchar_t to[MAX_PATH];
        _snwprintf(to, MAX_PATH - 1, L"%s\\tahoma.ttf", user_folder);
        ASSERT_TRUE(CopyFileW(TAHOMA_PATH, to, FALSE));
    }
    // The base fixture is torn down first and the copied font deleted after it. Emptying the
    // folder in proc_env keeps later tests in this process from looking there.
    void TearDown() override
    {
        FontEngineTest::TearDown();
        wchar_t to[MAX_PATH];
        _snwprintf(to, MAX_PATH - 1, L"%s\\tahoma.ttf", user_folder);
        DeleteFileW(to);
        proc_env.local_appdata_folder[0] = 0;
    }
    // TTENUM_REFRESH makes the engine read the font lists again. Tests that change the list call
    // this for that effect alone and drop the result.
    Walk files()
    {
        Walk w;
        ttlib_enum_families(TTENUM_FILES | TTENUM_REFRESH, collect, &w);
        return w;
    }
};

TEST_F(FontCatalogueList, PathsFromTheValues)
{
    // Five values come down to two files: the first two both resolve to tahoma.ttf in the user's
    // folder, the next two are the same full path, and the raster font is left out.
    fonts.set(L"Tahoma (TrueType)", L"tahoma.ttf");
    fonts.set(L"Tahoma again", L"somewhere\\TAHOMA.TTF");
    fonts.set(L"Tahoma Bold (TrueType)", L"Z:\\usr\\share\\wine\\fonts\\tahomabd.ttf");
    fonts.set(L"Tahoma Bold twice", L"Z:\\usr\\share\\wine\\fonts\\tahomabd.ttf");
    fonts.set(L"Raster", L"Z:\\usr\\share\\wine\\fonts\\vgasys.fon");
    start(&fonts);
    std::set<std::wstring> paths;
    // paths alone could not show a repeat, because a set hides it; listed counts the entries as
    // they were reported.
    size_t listed = 0;
    for (const std::wstring& p : files().paths)
        if (p[0] != L':') paths.insert(lower(p)), listed++;
    EXPECT_EQ(listed, 2u) << "a file listed twice is one file";
    EXPECT_EQ(paths, (std::set<std::wstring>{lower(std::wstring(user_folder) + L"\\tahoma.ttf"),
                                             L"z:\\usr\\share\\wine\\fonts\\tahomabd.ttf"}));
    FontFamily* family = nullptr;
    ASSERT_EQ(ttlib_family_find(&family, L"Tahoma", false), 0u);
    EXPECT_FALSE(family->gdi_only);
    ASSERT_NE(family->faces[0], nullptr);
    // Slot 0 holds the regular face and slot 1 the bold one, so two files with a common family
    // name meet in one family.
    ASSERT_NE(family->faces[1], nullptr);
    EXPECT_EQ(family->faces[0]->file->user_font, 1);
    EXPECT_TRUE(all_streams_closed());
}

// The test's list is the user's alone: the machine has none of that name,
// as a fresh profile has no list of the user's own fonts. A missing list is
// no error to report (the Text tool showed an error box at its first use).
TEST_F(FontCatalogueList, AMissingListIsNoError)
{
    fonts.set(L"Tahoma (TrueType)", L"tahoma.ttf");
    start(&fonts);
    // Taken after the start and compared after the refresh, so only reports made by reading the
    // lists again count.
    const u32 told = err_told();
    const Walk w = files();
    EXPECT_EQ(std::count_if(w.paths.begin(), w.paths.end(),
                            [](const std::wstring& p) { return lower(p).find(L"tahoma.ttf") != std::wstring::npos; }),
              1)
        << "the user's list was not read";
    EXPECT_EQ(err_told(), told) << "the missing machine list was reported";
}

TEST_F(FontCatalogueList, UninstalledFontsComeBackToTheSameRecords)
{
    fonts.set(L"Tahoma (TrueType)", L"tahoma.ttf");
    start(&fonts);
    FontFamily* family = nullptr;
    ASSERT_EQ(ttlib_family_find(&family, L"Tahoma", false), 0u);
    u32 style = 0;
    FontFace* face = nullptr;
    ttlib_face_open(&face, &style, family);
    ASSERT_NE(face, tt.fallback_face);
    ttlib_lock();
    // The glyph of 'A' is kept to show, after the font comes back, that its character map was
    // loaded again with the same result.
    const u16 a = ttlib_cmap_lookup(face, 'A');
    ttlib_unlock();
    ASSERT_NE(a, 0);
    fonts.remove(L"Tahoma (TrueType)");
    files();
    FontFamily* still = nullptr;
    EXPECT_EQ(ttlib_family_find(&still, L"Tahoma", false), 0u) << "a retired family is still found";
    // The retired record stays where it is, so family pointers held by callers remain valid while
    // the font is gone; only opening it changes, and gives the fallback face.
    EXPECT_EQ(still, family);
    EXPECT_TRUE(family->stale);
    FontFace* now = nullptr;
    // ttlib_face_open writes to style, so it is set again before the next request.
    style = 0;
    ttlib_face_open(&now, &style, family);
    EXPECT_EQ(now, tt.fallback_face);
    Walk display;
    ttlib_enum_families(TTENUM_FAMILIES, collect, &display);
    EXPECT_EQ(std::count(display.names.begin(), display.names.end(), L"Tahoma"), 0);
    fonts.set(L"Tahoma (TrueType)", L"tahoma.ttf");
    files();
    EXPECT_FALSE(family->stale);
    ttlib_face_open(&now, &style, family);
    EXPECT_EQ(now, face) << "the same face record comes back";
    ttlib_lock();
    EXPECT_EQ(ttlib_cmap_lookup(now, 'A'), a) << "and loads again";
    ttlib_unlock();
}

TEST_F(FontCatalogueList, AFamilyOfABoldFaceOnly)
{
    fonts.set(L"Tahoma Bold (TrueType)", L"Z:\\usr\\share\\wine\\fonts\\tahomabd.ttf");
    start(&fonts);
    FontFamily* family = nullptr;
    ASSERT_EQ(ttlib_family_find(&family, L"Tahoma", false), 0u);
    ASSERT_NE(family->faces[0], nullptr);
    // The slot is not the style: the only face sits in slot 0 while its own style still says bold.
    EXPECT_EQ(family->faces[0]->d.style, 1u) << "the bold face moves to the regular slot";
    EXPECT_EQ(family->faces[1], nullptr);
    u32 style = TTSTYLE_BOLD;
    FontFace* face = nullptr;
    ttlib_face_open(&face, &style, family);
    EXPECT_EQ(face, family->faces[0]);
    EXPECT_EQ(style, TTSTYLE_BOLD) << "no bold face of its own: bold is left to synthesise";
}

// With an empty list every TrueType font Wine's GDI enumerates is read
// through GetFontData: one file for each distinct font data among its
// four styles.
TEST_F(FontCatalogueList, FontsOnlyGdiKnows)
{
    start(&fonts, true);
    HDC dc = CreateCompatibleDC(nullptr);
    std::vector<std::wstring> names;
    LOGFONTW lf = {};
    lf.lfCharSet = DEFAULT_CHARSET;
    EnumFontFamiliesExW(
        dc, &lf,
        [](const LOGFONTW* l, const TEXTMETRICW*, DWORD type, LPARAM user) -> int {
            auto* v = (std::vector<std::wstring>*)user;
            // Names with a leading @ are the variants for vertical text. The search drops repeats,
            // since with DEFAULT_CHARSET GDI may report one family once for each character set.
            if ((type & TRUETYPE_FONTTYPE) && l->lfFaceName[0] != L'@' &&
                std::find(v->begin(), v->end(), l->lfFaceName) == v->end())
                v->push_back(l->lfFaceName);
            return 1;
        },
        (LPARAM)&names, 0);
    if (names.empty()) {
        DeleteDC(dc);
        GTEST_SKIP() << "Wine's GDI enumerates no TrueType font here";
    }
    Walk all;
    ASSERT_EQ(ttlib_enum_families(TTENUM_FILE_FACES, collect, &all), 0u);
    // Six families at most, to keep the test short.
    for (size_t n = 0; n < names.size() && n < 6; n++) {
        // The test's own signature of each style's data: size and 'head'.
        std::set<std::vector<u8>> distinct;
        for (u32 style = 0; style < 4; style++) {
            LOGFONTW q = {};
            q.lfHeight = 12;
            q.lfCharSet = DEFAULT_CHARSET;
            q.lfWeight = style & 1 ? 700 : 400;
            q.lfItalic = style & 2 ? 1 : 0;
            wcsncpy(q.lfFaceName, names[n].c_str(), LF_FACESIZE - 1);
            HFONT f = CreateFontIndirectW(&q);
            HGDIOBJ old = SelectObject(dc, f);
            // 4 bytes for the size of the whole font and 54 for the 'head' table. Styles that GDI
            // only synthesises share their font data and so give the same signature: with a
            // regular and a bold file, four styles leave two.
            std::vector<u8> sig(58);
            const DWORD size = GetFontData(dc, 0, 0, nullptr, 0);
            memcpy(sig.data(), &size, 4);
            GetFontData(dc, 0x64616568 /* head */, 0, sig.data() + 4, 54);
            distinct.insert(sig);
            SelectObject(dc, old);
            DeleteObject(f);
        }
        FontFamily* family = nullptr;
        ASSERT_EQ(ttlib_family_find(&family, names[n].c_str(), false), 0u) << names[n];
        EXPECT_TRUE(family->gdi_only) << names[n];
        std::set<std::wstring> keys;
        for (size_t i = 0; i < all.records.size(); i++)
            for (FontFace* face : family->faces)
                if (face && face->file->path == all.records[i].path) keys.insert(all.paths[i]);
        for (const std::wstring& k : keys) {
            EXPECT_EQ(k.size(), 65u) << names[n];
            EXPECT_EQ(k[0], L':');
        }
        EXPECT_EQ(keys.size(), distinct.size()) << names[n] << ": one file for each distinct data";
        // No collection: the whole-font selector, found after the collection one failed.
        EXPECT_EQ(family->faces[0]->file->gdi_selector, 0u) << names[n];
        // Outlines are read through GDI.
        u32 style = 0;
        FontFace* face = nullptr;
        ttlib_face_open(&face, &style, family);
        ASSERT_NE(face, tt.fallback_face) << names[n];
        ttlib_lock();
        const u16 g = ttlib_cmap_lookup(face, 'A');
        GlyphOutline o;
        // A font need not have an 'A', and glyph 0 would prove nothing about its outline.
        if (g) {
            const ErrorCode rc = ttlib_glyph_outline(face, g, 2, &o);
            EXPECT_EQ(rc, 0u) << names[n];
            EXPECT_GT(o.point_count, 2) << names[n];
        }
        ttlib_unlock();
        EXPECT_TRUE(all_streams_closed());
    }
    DeleteDC(dc);
    // A refresh keeps the same records with their styles.
    FontFamily* family = nullptr;
    ASSERT_EQ(ttlib_family_find(&family, names[0].c_str(), false), 0u);
    FontFace* before[4];
    u32 styles[4] = {};
    memcpy(before, family->faces, sizeof before);
    // The styles are saved beside the pointers, because a record kept in place could still have
    // been filled anew. 9 marks an empty slot, as no style has that value.
    for (int k = 0; k < 4; k++) styles[k] = before[k] ? before[k]->d.style : 9;
    Walk again;
    ASSERT_EQ(ttlib_enum_families(TTENUM_FILES | TTENUM_REFRESH, collect, &again), 0u);
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(family->faces[k], before[k]) << k;
        if (family->faces[k]) {
            EXPECT_EQ(family->faces[k]->d.style, styles[k]) << k;
        }
    }
    EXPECT_FALSE(family->stale);
}

} // namespace
