// The file viewer's model: the type filters' extension sets, a real folder
// listed and sorted in the four sort modes and filtered by type, the listing
// cache merging a new listing of a changed folder, and the stored options and
// last folder of a mode through the settings records, bad stored values
// included.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdarg>
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "fileviewer/fileviewer.h"
#include "fileviewer/fvmodel.h"
#include "foundation/mem.h"
#include "foundation/propset.h"
#include "foundation/tests/file_fixture.h"

namespace {

// Creates the file or empties an existing one, so a second call on the same path replaces both
// text and time. No terminator is written, so the file's size is the length of the text. A failed
// ASSERT here leaves only this helper; the calling test goes on.
void write_file(const std::wstring& path, const char* text, u64 time)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    WriteFile(h, text, (DWORD)strlen(text), &n, nullptr);
    // A FILETIME holds the 64-bit time as two 32-bit halves, low half first.
    FILETIME ft = {(DWORD)time, (DWORD)(time >> 32)};
    // The last-write time is set after the text, because writing would otherwise put the current
    // time over the known one.
    SetFileTime(h, nullptr, nullptr, &ft);
    CloseHandle(h);
}

// Collects the names along the next links, so the result has the list's own order, hidden files
// included.
std::vector<std::wstring> names(const FvFileList& list)
{
    std::vector<std::wstring> out;
    for (FvFileItem* i = list.first; i; i = i->next) out.push_back(i->name);
    return out;
}

// Collects the names of the rows only, which are what the last filter left visible, unlike
// names(), which sees the whole list.
std::vector<std::wstring> shown(const FvFiles* f)
{
    std::vector<std::wstring> out;
    for (u32 r = 0; r < f->row_count; r++) out.push_back(f->rows[r]->name);
    return out;
}

// File times count in units of 100 nanoseconds: 86400 seconds times 10,000,000 gives this value
// for one day.
constexpr u64 kDay = 864000000000ull;
constexpr u64 kBase = 132000000000000000ull;

// A folder of images and others with known times: the newest is b.png.
struct Folder : ::testing::Test {
    ScratchDir dir;
    // Given to each listing made by these tests; it decides an item's ext_supported flag and does
    // not leave files out of the list.
    FvExtSet* readable = nullptr;
    void SetUp() override
    {
        file_viewer_init(); // the system's natural name order
        readable = fv_ext_set_create(fv_readable_exts);
        CreateDirectoryW(dir.file(L"zsub").c_str(), nullptr);
        CreateDirectoryW(dir.file(L"Asub").c_str(), nullptr);
        // The two numbered names tell natural order from plain text order: text order puts
        // img10.png first, natural order puts img2.png first because 2 is less than 10.
        write_file(dir.file(L"img10.png"), "1", kBase + 1 * kDay);
        write_file(dir.file(L"img2.png"), "2", kBase + 2 * kDay);
        write_file(dir.file(L"b.png"), "3", kBase + 9 * kDay);
        write_file(dir.file(L"c.jpg"), "4", kBase + 3 * kDay);
        write_file(dir.file(L"notes.txt"), "5", kBase + 4 * kDay);
        // Counting the dot, this extension has 14 characters, too many for an item to keep.
        write_file(dir.file(L"x.abcdefghijklm"), "6", kBase + 5 * kDay);
    }
    void TearDown() override
    {
        fv_ext_set_release(&readable);
        file_viewer_exit();
    }
};

TEST(FvExtSet, FindsItsExtensionsIgnoringCaseAndAdmitsAllWhenUnrestricted)
{
    FvExtSet* open = fv_ext_set_create(fv_open_types[0].exts);
    FvExtSet* save = fv_ext_set_create(fv_save_types[0].exts);
    // A lone star makes an unrestricted set. It holds no extension to find, so fv_ext_set_find
    // fails on it for .png while fv_ext_set_admits accepts any name, even one without an
    // extension.
    static const wchar_t* const star[] = {L"*", nullptr};
    FvExtSet* all = fv_ext_set_create(star);
    ASSERT_TRUE(open && save && all);
    // The table covers upper and mixed case, a type that can be opened but not saved (.nev), and
    // near misses: .pngx must not match on its first letters, and a bare dot or empty text is no
    // extension.
    const struct {
        FvExtSet* set;
        const wchar_t* ext;
        bool found;
    } cases[] = {
        {open, L".png", true},  {open, L".PNG", true},   {open, L".JpEg", true}, {open, L".nev", true},
        {save, L".nev", false}, {save, L".nev2", true},  {open, L".txt", false}, {open, L".", false},
        {open, L"", false},     {open, L".pngx", false}, {all, L".png", false},
    };
    // The wide extension is narrowed character by character for the failure message, which suits
    // these plain ASCII texts.
    for (const auto& c : cases)
        EXPECT_EQ(fv_ext_set_find(c.set, c.ext) != nullptr, c.found) << std::string(c.ext, c.ext + wcslen(c.ext));
    EXPECT_TRUE(fv_ext_set_admits(all, L".anything"));
    EXPECT_TRUE(fv_ext_set_admits(all, L""));
    // A restricted set turns away a file that has no extension.
    EXPECT_FALSE(fv_ext_set_admits(open, L""));
    // Each bucket's entries are closed by an empty one after entry 0.
    u32 buckets = 0;
    // A bucket holds the index of its first entry, and 0 means the bucket is empty. That is why
    // entry 0 can never belong to a bucket.
    for (u32 b = 0; b < 64; b++)
        if (open->buckets[b]) {
            buckets++;
            u32 i = open->buckets[b];
            while (open->entries[i].ext[0]) {
                // An entry must lie in the bucket its own hash names, or a lookup, which starts
                // from the hash, would miss it.
                EXPECT_EQ(fv_ext_hash(open->entries[i].ext), b) << "entry in the wrong bucket";
                i++;
            }
        }
    // The count is the reserved entry 0, the nine image extensions and one closing entry for each
    // bucket in use. If two extensions share a bucket they share its closing entry, so nine
    // extensions in eight buckets would give 18.
    EXPECT_EQ(open->count, 1 + 9 + buckets);
    EXPECT_EQ(open->entries[0].ext[0], 0);
    // Worked by hand: p 0x70, n 0x6E (no turn), g 0x67 after turning 0x1E by 6.
    EXPECT_EQ(fv_ext_hash(L"png"), 56u);
    fv_ext_set_release(&open);
    fv_ext_set_release(&save);
    fv_ext_set_release(&all);
}

TEST(FvTypes, TablesListTheirExtensionsAndJpegTwice)
{
    wchar_t text[200];
    // The text is the type's name, a tab and the patterns in the order of the table, so moving an
    // entry in the table changes what is expected here.
    fv_type_text(&fv_open_types[0], text, 200);
    EXPECT_STREQ(text, L"Image Files \t(*.nev2, *.nev, *.psd, *.psb, *.bmp, *.jpg, *.jpeg, *.png, *.tga)");
    // The lookup ignores case: .PNG finds the entry whose text is written as .png.
    fv_save_type_text(fv_save_type_by_ext(L".PNG"), text, 200);
    EXPECT_STREQ(text, L".png \t(PNG)");
    // The spellings .jpeg and .jpg have separate save entries with different tags, so the chosen
    // spelling can be told from the tag.
    EXPECT_EQ(fv_save_type_by_ext(L".jpeg")->tag, 0x6A657067u);
    EXPECT_EQ(fv_save_type_by_ext(L".jpg")->tag, fv_tag("jpg"));
    // Wrapping one side in a wstring makes this compare the characters rather than two pointers.
    EXPECT_EQ(fv_save_type_by_tag(FV_TYPE_NEV2)->ext, std::wstring(L".nev2"));
    // The type nev can be opened but has no save entry, and a tag that is not in the table gives
    // null.
    EXPECT_EQ(fv_type_by_tag(fv_save_types, fv_save_type_count, fv_tag("nev")), nullptr);
    // The number is written out because this tag is stored in the settings as extfltsel; another
    // value would no longer match options saved before.
    EXPECT_EQ(FV_TYPE_IMAGE, 6909287u);
}

TEST_F(Folder, SortModesOrderFoldersFirstThenByTheirKeys)
{
    // Names sort ascending and times newest first. By days after kBase the time order is b.png 9,
    // x 5, notes.txt 4, c.jpg 3, img2.png 2, img10.png 1. The extension modes group by none, .jpg,
    // .png, .txt and then order inside the group. The last row has an unknown tag, which falls
    // back to name order.
    const struct {
        u32 tag;
        std::vector<std::wstring> order;
    } cases[] = {
        {FV_SORT_NAME, {L"Asub", L"zsub", L"b.png", L"c.jpg", L"img2.png", L"img10.png", L"notes.txt",
                        L"x.abcdefghijklm"}},
        // The too-long extension is kept empty: it sorts as having none.
        {FV_SORT_EXT, {L"Asub", L"zsub", L"x.abcdefghijklm", L"c.jpg", L"b.png", L"img2.png", L"img10.png",
                       L"notes.txt"}},
        {FV_SORT_TIME, {L"Asub", L"zsub", L"b.png", L"x.abcdefghijklm", L"notes.txt", L"c.jpg", L"img2.png",
                        L"img10.png"}},
        {FV_SORT_EXT_TIME, {L"Asub", L"zsub", L"x.abcdefghijklm", L"c.jpg", L"b.png", L"img2.png", L"img10.png",
                            L"notes.txt"}},
        {0x12345678u, {L"Asub", L"zsub", L"b.png", L"c.jpg", L"img2.png", L"img10.png", L"notes.txt",
                       L"x.abcdefghijklm"}},
    };
    for (const auto& c : cases) {
        FvFileList list = {};
        // A return of 0 means success. The list then owns its items, so each pass clears it before
        // the next one fills a new list.
        ASSERT_EQ(fv_list_folder(dir.path().c_str(), c.tag, readable, &list), 0u);
        EXPECT_EQ(names(list), c.order) << "sort tag " << std::hex << c.tag;
        fv_file_list_clear(&list);
    }
    // Folders sort by their names whatever the time order says.
    FvFileList list = {};
    ASSERT_EQ(fv_list_folder(dir.path().c_str(), FV_SORT_TIME, readable, &list), 0u);
    for (FvFileItem* i = list.first; i; i = i->next) {
        // Among the fixture's names only Asub and zsub begin with these letters, so the first
        // letter is enough to tell a folder.
        const bool folder = i->name[0] == L'A' || i->name[0] == L'z';
        EXPECT_EQ(i->kind, folder ? (u32)FV_KIND_FOLDER : (u32)FV_KIND_FILE) << i->name;
        if (!wcscmp(i->name, L"b.png")) {
            EXPECT_EQ(i->size, 1u);
            EXPECT_EQ(i->time, kBase + 9 * kDay);
            EXPECT_STREQ(i->ext, L".png");
            EXPECT_TRUE(i->ext_supported);
        }
        // A file with an extension outside the readable set stays in the list and merely has its
        // flag off.
        if (!wcscmp(i->name, L"notes.txt")) {
            EXPECT_FALSE(i->ext_supported);
        }
        if (!wcscmp(i->name, L"x.abcdefghijklm")) {
            EXPECT_STREQ(i->ext, L"");
        }
    }
    fv_file_list_clear(&list);
}

TEST_F(Folder, TypeFilterShowsFoldersAndTheAdmittedFilesOnly)
{
    FvFilesCache cache = {};
    FvFileList list = {};
    ASSERT_EQ(fv_list_folder(dir.path().c_str(), FV_SORT_NAME, readable, &list), 0u);
    // The merge takes the items over from list, so from here they are freed through the cache and
    // list needs no clearing.
    FvFiles* f = fv_files_merge(&cache, dir.path().c_str(), &list);
    ASSERT_NE(f, nullptr);
    // The png row drops c.jpg, the image row brings it back, and the tga row matches no file, so
    // only the folders stay.
    const struct {
        const FvTypeEntry* type;
        std::vector<std::wstring> rows;
    } cases[] = {
        {fv_type_by_tag(fv_open_types, fv_open_type_count, fv_tag("png")),
         {L"Asub", L"zsub", L"b.png", L"img2.png", L"img10.png"}},
        {fv_type_by_tag(fv_open_types, fv_open_type_count, FV_TYPE_IMAGE),
         {L"Asub", L"zsub", L"b.png", L"c.jpg", L"img2.png", L"img10.png"}},
        {fv_type_by_tag(fv_open_types, fv_open_type_count, fv_tag("tga")), {L"Asub", L"zsub"}},
    };
    for (const auto& c : cases) {
        ASSERT_NE(c.type, nullptr);
        FvExtSet* filter = fv_ext_set_create(c.type->exts);
        // The same listing is filtered again in each pass, so the rows must be built afresh and
        // keep nothing of the previous filter.
        ASSERT_TRUE(fv_files_filter(f, filter));
        EXPECT_EQ(shown(f), c.rows) << c.type->name;
        // Hidden items stay in the list with a negative display_index. The index and the rows must
        // agree for each item, in both directions.
        for (FvFileItem* i = f->items.first; i; i = i->next)
            EXPECT_EQ(i->display_index >= 0, std::find(c.rows.begin(), c.rows.end(), i->name) != c.rows.end());
        fv_ext_set_release(&filter);
    }
    fv_files_cache_clear(&cache);
    EXPECT_EQ(cache.first, nullptr);
}

TEST_F(Folder, ListingAgainKeepsTheRecordsOfUnchangedFilesAndTakesTheChanges)
{
    // The test lists the folder twice into one cache. Pointers taken after the first merge are
    // compared after the second, which shows that records are updated in place and not replaced.
    FvFilesCache cache = {};
    FvFileList list = {};
    ASSERT_EQ(fv_list_folder(dir.path().c_str(), FV_SORT_NAME, readable, &list), 0u);
    FvFiles* f = fv_files_merge(&cache, dir.path().c_str(), &list);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(list.first, nullptr) << "the new list is taken over";
    // The lookup takes a full path and ignores case: IMG2.PNG finds img2.png.
    FvFileItem* kept = fv_files_find(f, dir.file(L"IMG2.PNG").c_str());
    FvFileItem* touched = fv_files_find(f, dir.file(L"b.png").c_str());
    ASSERT_TRUE(kept && touched);
    // The 5 is only a marker put on both records: it must survive on the unchanged file and go
    // back to 0 on the rewritten one.
    kept->thumb_error = 5;
    touched->thumb_error = 5;
    // b.png is written again, c.jpg deleted and d.png made.
    write_file(dir.file(L"b.png"), "longer", kBase + 20 * kDay);
    DeleteFileW(dir.file(L"c.jpg").c_str());
    write_file(dir.file(L"d.png"), "7", kBase + 6 * kDay);
    // The list can be filled again at once because the first merge left it empty. The sort mode
    // changes from name to time, so the merge must also take the new order.
    ASSERT_EQ(fv_list_folder(dir.path().c_str(), FV_SORT_TIME, readable, &list), 0u);
    FvFiles* again = fv_files_merge(&cache, dir.path().c_str(), &list);
    EXPECT_EQ(again, f) << "one listing a folder";
    EXPECT_EQ(fv_files_find(f, dir.file(L"img2.png").c_str()), kept);
    EXPECT_EQ(kept->thumb_error, 5u) << "an unchanged file keeps its picture's state";
    // The rewritten file keeps its record's address too, so pointers to it stay valid while size
    // and state are renewed.
    EXPECT_EQ(fv_files_find(f, dir.file(L"b.png").c_str()), touched);
    EXPECT_EQ(touched->thumb_error, 0u) << "a changed file is to be drawn again";
    EXPECT_EQ(touched->size, 6u);
    EXPECT_EQ(fv_files_find(f, dir.file(L"c.jpg").c_str()), nullptr);
    ASSERT_NE(fv_files_find(f, dir.file(L"d.png").c_str()), nullptr);
    // The kept records now stand in the new listing's order, newest first: days 20, 6, 5, 4, 2 and
    // 1 after the two folders.
    EXPECT_EQ(names(f->items), (std::vector<std::wstring>{L"Asub", L"zsub", L"b.png", L"d.png", L"x.abcdefghijklm",
                                                           L"notes.txt", L"img2.png", L"img10.png"}));
    // Two folders and six files: c.jpg went and d.png came, so the total is the same as before.
    EXPECT_EQ(f->items.count, 8u);
    fv_files_cache_clear(&cache);
}

TEST_F(Folder, TheCacheKeepsTheFiveNewestListings)
{
    FvFilesCache cache = {};
    std::vector<std::wstring> folders;
    // Six folders are one more than the cache holds, so the sixth merge pushes out f0 and leaves
    // f1 to f5.
    for (int i = 0; i < 6; i++) {
        folders.push_back(dir.file((L"f" + std::to_wstring(i)).c_str()));
        CreateDirectoryW(folders.back().c_str(), nullptr);
        write_file(folders.back() + L"\\a.png", "1", kBase);
        FvFileList list = {};
        ASSERT_EQ(fv_list_folder(folders.back().c_str(), FV_SORT_NAME, readable, &list), 0u);
        ASSERT_NE(fv_files_merge(&cache, folders.back().c_str(), &list), nullptr);
    }
    EXPECT_EQ(fv_files_cache_find(&cache, folders[0].c_str()), nullptr) << "the oldest is dropped";
    for (int i = 1; i < 6; i++) EXPECT_NE(fv_files_cache_find(&cache, folders[i].c_str()), nullptr) << i;
    // The newest listing stands at the head of the cache's list.
    EXPECT_EQ(cache.first, fv_files_cache_find(&cache, folders[5].c_str()));
    fv_files_cache_clear(&cache);
}

TEST_F(Folder, AMissingFolderIsAnErrorAndAnEmptyOneNot)
{
    FvFileList list = {};
    EXPECT_EQ(fv_list_folder(dir.file(L"gone").c_str(), FV_SORT_NAME, readable, &list), (ErrorCode)ERROR_PATH_NOT_FOUND);
    // An empty folder succeeds with no items, so the "." and ".." entries that Windows reports for
    // a folder are not listed.
    EXPECT_EQ(fv_list_folder(dir.file(L"Asub").c_str(), FV_SORT_NAME, readable, &list), 0u);
    EXPECT_EQ(list.count, 0u);
    // An empty path gives the same error as a missing folder and does not list the current
    // directory.
    EXPECT_EQ(fv_list_folder(L"", FV_SORT_NAME, readable, &list), (ErrorCode)ERROR_PATH_NOT_FOUND);
}

// ---------------------------------------------------------------------------
// Locations and the stored records.

TEST(FvLocation, PlainRoutesAndCoveringPaths)
{
    static FvLocation loc;
    // Each step holds the whole path up to its level, not just one name, and the trailing
    // backslash is dropped from the last step and from the path.
    ASSERT_TRUE(fv_location_from_plain_path(&loc, L"C:\\a\\b\\", nullptr));
    ASSERT_EQ(loc.step_count, 3u);
    EXPECT_STREQ(loc.steps[0].text, L"C:");
    EXPECT_STREQ(loc.steps[1].text, L"C:\\a");
    EXPECT_STREQ(loc.steps[2].text, L"C:\\a\\b");
    EXPECT_STREQ(loc.path, L"C:\\a\\b");
    // Inside the home folder the route goes through it.
    ASSERT_TRUE(fv_location_from_plain_path(&loc, L"C:\\users\\me\\pics", L"C:\\Users\\me"));
    ASSERT_EQ(loc.step_count, 2u);
    EXPECT_STREQ(loc.steps[0].text, L"C:\\Users\\me");
    EXPECT_STREQ(loc.steps[1].text, L"C:\\users\\me\\pics");
    // For a network path the first step is the server alone, with both leading backslashes.
    ASSERT_TRUE(fv_location_from_plain_path(&loc, L"\\\\server\\share\\x", nullptr));
    EXPECT_STREQ(loc.steps[0].text, L"\\\\server");
    EXPECT_FALSE(fv_location_from_plain_path(&loc, L"relative\\path", nullptr));
    EXPECT_TRUE(fv_path_covers(L"C:\\Users\\me", L"c:\\users\\ME\\Pictures"));
    // Covering needs a whole folder name: "me" is the beginning of "meow" but not its parent. The
    // next line checks that a folder does not cover its own parent.
    EXPECT_FALSE(fv_path_covers(L"C:\\Users\\me", L"C:\\Users\\meow"));
    EXPECT_FALSE(fv_path_covers(L"C:\\Users\\me\\x", L"C:\\Users\\me"));
}

TEST(FvLocation, StoredRecordsRoundTripAndBadOnesAreRefused)
{
    static FvLocation loc, back;
    ASSERT_TRUE(fv_location_from_plain_path(&loc, L"D:\\works\\Ünïcode 絵", nullptr));
    u8 bytes[8192];
    // The return is the number of bytes written, and 0 means the record could not be written.
    const u32 n = fv_location_write(&loc, bytes, sizeof bytes);
    ASSERT_GT(n, 0u);
    u32 used = 0;
    ASSERT_TRUE(fv_location_read(&back, bytes, n, &used));
    // The reader reports how many bytes it consumed, which must be exactly what the writer
    // produced.
    EXPECT_EQ(used, n);
    EXPECT_EQ(back.kind, loc.kind);
    EXPECT_STREQ(back.path, loc.path);
    ASSERT_EQ(back.step_count, loc.step_count);
    for (u32 i = 0; i < loc.step_count; i++) EXPECT_STREQ(back.steps[i].text, loc.steps[i].text);

    auto put32 = [](std::vector<u8>& b, u32 v) { b.insert(b.end(), (u8*)&v, (u8*)&v + 4); };
    // A text is its length in characters without the terminator, then the characters with the
    // terminator. "C:" takes 4 + 6 = 10 bytes. An empty text is just the zero length with nothing
    // after it.
    auto puttext = [&](std::vector<u8>& b, const wchar_t* s) {
        put32(b, (u32)wcslen(s));
        if (*s) b.insert(b.end(), (const u8*)s, (const u8*)(s + wcslen(s) + 1));
    };
    // Builds a record by hand in the stored layout: kind, path, a zero word, then a kind and text
    // for each step, and a zero where the next step's kind would be. The good case takes 4 + 14 +
    // 4 + 14 + 18 + 4 = 58 bytes.
    auto record = [&](u32 kind, const wchar_t* path, std::vector<std::pair<u32, const wchar_t*>> steps) {
        std::vector<u8> b;
        put32(b, kind);
        puttext(b, path);
        put32(b, 0);
        for (auto& s : steps) put32(b, s.first), puttext(b, s.second);
        put32(b, 0);
        return b;
    };
    // Only the first record may be accepted. The others must be refused whole, since a location is
    // of use only if its route really ends at its path.
    const struct {
        const char* what;
        std::vector<u8> bytes;
        bool ok;
    } cases[] = {
        {"good", record(1, L"C:\\a", {{3, L"C:"}, {3, L"C:\\a"}}), true},
        {"last step differs from the path", record(1, L"C:\\a", {{3, L"C:"}, {3, L"C:\\b"}}), false},
        {"unknown kind", record(44, L"C:\\a", {{3, L"C:\\a"}}), false},
        {"folder kind without a path", record(3, L"", {}), false},
        {"step of kind 4", record(1, L"C:\\a", {{4, L"C:\\a"}}), false},
        {"cut in the middle", [&] {
             auto b = record(1, L"C:\\a", {{3, L"C:"}, {3, L"C:\\a"}});
             // Of the 58 bytes 49 remain: the closing zero is gone and so are 5 bytes of the last
             // step's text, so the reader must check lengths against the bytes it has.
             b.resize(b.size() - 9);
             return b;
         }(), false},
        {"path over 260 characters", [&] {
             std::vector<u8> b;
             put32(b, 1);
             put32(b, 300);
             // 602 bytes are room for 300 characters and a terminator, so this record is not short
             // of data; its stated length is what breaks the limit.
             b.resize(b.size() + 602, 'a');
             put32(b, 0);
             put32(b, 0);
             return b;
         }(), false},
        {"empty", {}, false},
    };
    // The count of used bytes is optional, so null is passed. The empty case has size 0 and
    // perhaps a null pointer, so the size must be checked before any read.
    for (const auto& c : cases) EXPECT_EQ(fv_location_read(&back, c.bytes.data(), (u32)c.bytes.size(), nullptr), c.ok) << c.what;
}

// An archive of records in memory, through the property-set text as the
// shell's settings calls keep it.
std::map<std::string, std::string> records;

// Builds the record name from the printf-style arguments of the host calls. Names longer than 299
// characters would be cut. The caller still has to end the argument list.
std::string name_from(const char* format, va_list args)
{
    char name[300];
    vsnprintf(name, sizeof name, format, args);
    return name;
}

// Stands in for the host's settings read. If the record is absent or its text does not parse it
// returns null and leaves the structure untouched, which is how the defaults survive. Otherwise
// the set goes to the caller.
PropertySet* test_read(const RecordSchema* schema, void* structure, const char* format, ...)
{
    va_list a;
    va_start(a, format);
    const std::string name = name_from(format, a);
    va_end(a);
    auto it = records.find(name);
    if (it == records.end()) return nullptr;
    PropertySet* set = nullptr;
    u32 pos = 0, line = 0;
    if (propset_read_text(&set, it->second.c_str(), (u32)it->second.size(), nullptr, &pos, &line)) return nullptr;
    propset_to_struct(set, schema, structure);
    return set;
}

// Puts the structure's fields into the kept set and stores the whole set as text. The call may
// change the kept pointer, so the caller has to go on with the returned one. If the text cannot be
// written, the earlier record stays.
PropertySet* test_write(const RecordSchema* schema, const void* structure, PropertySet* kept, const char* format, ...)
{
    va_list a;
    va_start(a, format);
    const std::string name = name_from(format, a);
    va_end(a);
    if (propset_from_struct(&kept, schema, structure)) return nullptr;
    std::vector<char> text(65536);
    u32 pos = 0;
    // The last character counted in pos is left out of the record; a pos of 0 stores an empty one
    // without going below zero.
    if (propset_write_text(text.data(), (u32)text.size(), false, &pos, kept) == 0)
        records[name] = std::string(text.data(), pos ? pos - 1 : 0);
    return kept;
}

ErrorCode test_bytes_read(const char* name, char* buffer, u32 capacity, u32* size)
{
    auto it = records.find(name);
    if (it == records.end()) return ERROR_FILE_NOT_FOUND;
    // A record must be smaller than the buffer, not just equal: 8 bytes need a capacity of at
    // least 9. The size is set only on success.
    if (it->second.size() >= capacity) return ERROR_FILE_TOO_LARGE;
    memcpy(buffer, it->second.data(), it->second.size());
    *size = (u32)it->second.size();
    return 0;
}

ErrorCode test_bytes_write(const char* name, const char* data, u32 size)
{
    // The explicit size matters, because a location record contains zero bytes that would end a
    // plain C string.
    records[name] = std::string(data, size);
    return 0;
}

std::vector<std::string> folders_made;
// Only notes the name, so tests can check which folders were asked for. Repeated requests are all
// kept and none fails.
ErrorCode test_mkdir(const char* name)
{
    folders_made.push_back(name);
    return 0;
}

// Gives each test an empty archive and routes the viewer's settings calls to it. The host
// functions are in place before file_viewer_init and are removed only after file_viewer_exit, so
// they cover the viewer's whole run.
struct ModeRecords : ::testing::Test {
    void SetUp() override
    {
        records.clear();
        folders_made.clear();
        file_viewer_host = {test_read, test_write, test_bytes_read, test_bytes_write, test_mkdir};
        ASSERT_EQ(file_viewer_init(), 0);
    }
    void TearDown() override
    {
        file_viewer_exit();
        file_viewer_host = {};
    }
};

TEST_F(ModeRecords, NothingStoredGivesTheDefaults)
{
    // The text is the mode's name, which becomes the middle part of its record names, as in
    // /fileviewer/opensave/opta.
    FvModeSettings m = {"opensave"};
    fv_mode_load(&m);
    // The options are signed fields while the constants are unsigned, hence the casts in these
    // comparisons.
    EXPECT_EQ((u32)m.precedfol, FV_PRECED_HOME);
    EXPECT_EQ((u32)m.viewmode, FV_VIEW_THUMBS);
    EXPECT_EQ((u32)m.sortmode, FV_SORT_NAME);
    EXPECT_EQ((u32)m.extfltsel, FV_TYPE_IMAGE);
    EXPECT_EQ((u32)m.ftypesel, FV_TYPE_NEV2);
    EXPECT_EQ(m.last, nullptr);
    fv_mode_forget(&m);
}

TEST_F(ModeRecords, SavedOptionsAndLastFolderComeBackPerMode)
{
    // The two global modes are used because file_viewer_save_settings takes no argument and saves
    // them. Loading first gives both the defaults, so only the fields changed below differ.
    fv_mode_load(&fv_mode_opensave);
    fv_mode_load(&fv_mode_export);
    fv_mode_opensave.viewmode = (i32)FV_VIEW_DETAILS;
    fv_mode_opensave.sortmode = (i32)FV_SORT_EXT_TIME;
    fv_mode_opensave.extfltsel = (i32)fv_tag("png");
    fv_mode_export.ftypesel = (i32)fv_tag("tga");
    // Nothing was stored, so last is null after the load. The test makes a zeroed location with
    // the program's own allocator and hands it to the mode.
    fv_mode_opensave.last = static_cast<FvLocation*>(mem_alloc_zero(sizeof(FvLocation)));
    ASSERT_TRUE(fv_location_from_plain_path(fv_mode_opensave.last, L"C:\\pics\\new", nullptr));
    file_viewer_save_settings();
    EXPECT_TRUE(records.count("/fileviewer/opensave/lastfrl"));
    EXPECT_NE(std::find(folders_made.begin(), folders_made.end(), "/fileviewer"), folders_made.end());
    EXPECT_NE(std::find(folders_made.begin(), folders_made.end(), "/fileviewer/export"), folders_made.end());
    ASSERT_TRUE(records.count("/fileviewer/opensave/opta"));
    EXPECT_NE(records["/fileviewer/opensave/opta"].find("viewmode"), std::string::npos);
    // Both modes are emptied before loading again, so the values checked below can only have come
    // from the records.
    fv_mode_forget(&fv_mode_opensave);
    fv_mode_forget(&fv_mode_export);
    fv_mode_load(&fv_mode_opensave);
    fv_mode_load(&fv_mode_export);
    EXPECT_EQ((u32)fv_mode_opensave.viewmode, FV_VIEW_DETAILS);
    EXPECT_EQ((u32)fv_mode_opensave.sortmode, FV_SORT_EXT_TIME);
    EXPECT_EQ((u32)fv_mode_opensave.extfltsel, fv_tag("png"));
    // Fields that were not changed must come back as defaults, and a change in one mode must not
    // show in the other: export still has thumbnails although opensave was saved with details.
    EXPECT_EQ((u32)fv_mode_opensave.ftypesel, FV_TYPE_NEV2);
    EXPECT_EQ((u32)fv_mode_export.ftypesel, fv_tag("tga"));
    EXPECT_EQ((u32)fv_mode_export.viewmode, FV_VIEW_THUMBS);
    ASSERT_NE(fv_mode_opensave.last, nullptr);
    EXPECT_STREQ(fv_mode_opensave.last->path, L"C:\\pics\\new");
    EXPECT_EQ(fv_mode_export.last, nullptr);
}

TEST_F(ModeRecords, TheSaveWritesTheLastFolderItsOwnWay)
{
    fv_mode_load(&fv_mode_export);
    fv_mode_export.last = nullptr;
    file_viewer_save_settings();
    EXPECT_FALSE(records.count("/fileviewer/export/lastfrl")) << "no last folder leaves the record alone";
    fv_mode_forget(&fv_mode_export);
}

TEST_F(ModeRecords, BadStoredValuesFallBackToTheDefaults)
{
    // Values this program never writes, stored as it stores its own.
    PropertySet* set = propset_create();
    ASSERT_NE(set, nullptr);
    // 12 and 99 are no valid choices, while the sort mode is. Each option is checked by itself, so
    // one bad value must not reset the others.
    propset_set_int(set, "precedfol", 12);
    propset_set_int(set, "viewmode", 99);
    propset_set_int(set, "sortmode", (i32)FV_SORT_TIME);
    std::vector<char> text(4096);
    u32 pos = 0;
    ASSERT_EQ(propset_write_text(text.data(), (u32)text.size(), false, &pos, set), 0u);
    propset_free(&set);
    // The text is cut exactly as test_write cuts it, so test_read takes it like a record of the
    // program's own.
    records["/fileviewer/opensave/opta"] = std::string(text.data(), pos ? pos - 1 : 0);
    // The first four bytes are kind 1, the next four the length 0x0000FFFF in little-endian order,
    // and no path follows. The size 8 is given because the zeros would otherwise end the string
    // early.
    records["/fileviewer/opensave/lastfrl"] = std::string("\x01\x00\x00\x00\xff\xff\x00\x00", 8);
    FvModeSettings m = {"opensave"};
    fv_mode_load(&m);
    EXPECT_EQ((u32)m.precedfol, FV_PRECED_HOME);
    EXPECT_EQ((u32)m.viewmode, FV_VIEW_THUMBS);
    EXPECT_EQ((u32)m.sortmode, FV_SORT_TIME) << "the good value stays";
    EXPECT_EQ(m.last, nullptr) << "a record with a path of 65535 characters is refused";
    fv_mode_forget(&m);
    // This text does not parse, so test_read returns null and the sort mode returns to name order.
    // The time order loaded before must not linger after fv_mode_forget.
    records["/fileviewer/opensave/opta"] = "this is { not a property set";
    fv_mode_load(&m);
    EXPECT_EQ((u32)m.sortmode, FV_SORT_NAME);
    fv_mode_forget(&m);
}

} // namespace
