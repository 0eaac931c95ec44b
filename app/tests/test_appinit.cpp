// The start's steps on a scratch disk: the installation check, the user data
// folders with their markers, the settings archive's opening, and the store
// location with its moves.
#include <gtest/gtest.h>

#include "app/appinit.h"
#include "app/notice.h"
#include "foundation/err.h"
#include "foundation/fileos.h"
#include "foundation/mem.h"
#include "foundation/procenv.h"
#include "foundation/tests/file_fixture.h"
#include "history/store.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Texts of the message boxes raised since the last clear. The fixture's SetUp swaps
// err_message_box for record_box and empties this list; a test that runs several starts empties it
// again between them, so that each size check counts the boxes of one start alone.
std::vector<std::wstring> boxes;
// Takes the place of err_message_box: keeps the text, drops window, caption and flags, and answers
// IDOK at once, so that a failing start runs on to its return value instead of waiting for
// somebody to press a button.
int __stdcall record_box(HWND__*, const wchar_t* text, const wchar_t*, u32)
{
    boxes.push_back(text);
    return IDOK;
}

// True for a file and for a folder alike; whatever makes the attribute query fail counts as
// absent.
bool exists(const std::wstring& p) { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }
// The parent folder must already be there, as CreateFileW makes none. An existing file is
// replaced, and with no bytes given the file stays empty, which is enough where only its presence
// matters.
void make_file(const std::wstring& p, const std::string& bytes = "")
{
    HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD done;
    if (!bytes.empty()) WriteFile(h, bytes.data(), (DWORD)bytes.size(), &done, nullptr);
    CloseHandle(h);
}

// Points the process-wide proc_env paths and the message box hook at this test's scratch folder.
// Only the program folder is created; the data folder is merely named, so a test that needs it
// makes it first, and the user folder test can see what a start does without it.
class AppStartSteps : public ::testing::Test {
protected:
    ScratchDir dir;
    std::wstring data, program;
    ErrMessageBoxFn saved_box = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        data = dir.file(L"data");
        program = dir.file(L"program");
        CreateDirectoryW(program.c_str(), nullptr);
        wcscpy(proc_env.user_data_folder, data.c_str());
        wcscpy(proc_env.skin_settings_folder, (data + L"\\settings\\skin").c_str());
        wcscpy(proc_env.program_folder, program.c_str());
        wcscpy(proc_env.program_ini, (program + L"\\nev2.ini").c_str());
        // A folder that is not expected to exist, so nothing is logged into a real place.
        // user_folders_prepare later puts the data folder's "error" path here.
        wcscpy(proc_env.error_log_folder, L"C:\\nev-test-no-log\\none");
        saved_box = err_message_box;
        err_message_box = record_box;
        boxes.clear();
    }
    void TearDown() override
    {
        err_message_box = saved_box;
        // A test that stops at a failed ASSERT can leave the archive open. It is closed here,
        // before the member dir is destroyed, and the global is ready for the next test.
        if (settings_archive) vfs_close(&settings_archive);
        // user_folders_prepare may have left a path inside this test's scratch folder here; a
        // later test must not inherit it.
        wcscpy(proc_env.error_log_folder, L"C:\\nev-test-no-log\\none");
    }
};

TEST_F(AppStartSteps, InstallCheckListsWhatIsMissing)
{
    // The program folder is still empty, so the ini file and all six folders are missing, and all
    // of them have to be told in a single box.
    EXPECT_EQ(install_check(), -1);
    ASSERT_EQ(boxes.size(), 1u);
    std::wstring all = boxes[0];
    // Compared as a prefix (found at position 0): this fixes the wording, the Files part before
    // the Folders part and the first two folders. The loop below covers the complete folder list.
    EXPECT_EQ(all.find(L"The following files and folders that constitutes NEV not exist.\nPlease extract all files "
                       L"and folders in the Zip archive of the software distribution.\n\nFiles:\n " +
                       program + L"\\nev2.ini\n\nFolders:\n " + program + L"\\init\\papertex\n " + program +
                       L"\\init\\blotmap\n"),
              0u)
        << all;
    const wchar_t* order[] = {L"papertex", L"blotmap", L"bristle", L"brshape", L"scatter", L"brushtex"};
    size_t last = 0;
    for (const wchar_t* name : order) {
        // The newline after the name makes the match end at the whole entry. Each position must be
        // greater than the one before, so a folder listed out of turn fails even though it is
        // present.
        size_t at = all.find(std::wstring(L"\\init\\") + name + L"\n");
        ASSERT_NE(at, std::wstring::npos) << name;
        EXPECT_GT(at, last);
        last = at;
    }
    // Everything but one folder present: only the folder is listed.
    make_file(program + L"\\nev2.ini");
    CreateDirectoryW((program + L"\\init").c_str(), nullptr);
    for (const wchar_t* name : order)
        if (wcscmp(name, L"scatter") != 0) CreateDirectoryW((program + L"\\init\\" + name).c_str(), nullptr);
    boxes.clear();
    EXPECT_EQ(install_check(), -1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].find(L"Files:"), std::wstring::npos);
    EXPECT_NE(boxes[0].find(L"\n\nFolders:\n " + program + L"\\init\\scatter\n"), std::wstring::npos) << boxes[0];
    CreateDirectoryW((program + L"\\init\\scatter").c_str(), nullptr);
    boxes.clear();
    EXPECT_EQ(install_check(), 0);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(AppStartSteps, UserFoldersWithTheirMarkers)
{
    // Success is 1 here, not 0; the failure case further down gets -1.
    ASSERT_EQ(user_folders_prepare(), 1);
    EXPECT_TRUE(boxes.empty());
    // Missing before the start (its parent too: path not found).
    EXPECT_EQ(user_folder_states[UF_SETTINGS], (u32)ERROR_PATH_NOT_FOUND);
    // Paths are relative to the data folder; marker tells whether an "underinit" file is expected
    // inside. The "bak" folders get none, while a parent such as "custool" and its children "nrm",
    // "ink" and "shp2" each carry their own.
    struct Row {
        const wchar_t* path;
        bool marker;
    } rows[] = {
        {L"error", false},
        {L"settings", true},
        {L"settings\\bak", false},
        {L"settings\\skin", false},
        {L"settings\\swatch", true},
        {L"settings\\swatch\\bak", false},
        {L"settings\\scratchpad", true},
        {L"settings\\scratchpad\\bak", false},
        {L"settings\\custool", true},
        {L"settings\\custool\\nrm", true},
        {L"settings\\custool\\nrm\\bak", false},
        {L"settings\\custool\\ink", true},
        {L"settings\\custool\\ink\\bak", false},
        {L"settings\\custool\\shp2", true},
        {L"settings\\custool\\shp2\\bak", false},
        {L"settings\\papertex", true},
        {L"settings\\papertex\\bak", false},
        {L"settings\\brushfom", true},
        {L"settings\\brushfom\\bak", false},
        {L"settings\\brushfom\\blotmap", false},
        {L"settings\\brushfom\\bristle", false},
        {L"settings\\brushfom\\brshape", false},
        {L"settings\\scatter", true},
        {L"settings\\scatter\\bak", false},
        {L"settings\\brushtex", true},
        {L"settings\\brushtex\\bak", false},
    };
    for (const Row& r : rows) {
        std::wstring p = data + L"\\" + r.path;
        EXPECT_EQ(GetFileAttributesW(p.c_str()) & FILE_ATTRIBUTE_DIRECTORY, (DWORD)FILE_ATTRIBUTE_DIRECTORY)
            << std::string(r.path, r.path + wcslen(r.path));
        // Read for rows without a marker too, where the result must be empty as well. Where the
        // marker exists it has no content: its presence alone carries the meaning.
        std::vector<u8> marker = read_whole_file(p + L"\\underinit");
        EXPECT_EQ(exists(p + L"\\underinit"), r.marker) << std::string(r.path, r.path + wcslen(r.path));
        EXPECT_TRUE(marker.empty());
    }
    EXPECT_STREQ(proc_env.error_log_folder, (data + L"\\error").c_str());
    // 13 is the state read while the marker stands in the folder; after user_folder_finish the
    // marker is gone and the state is 0.
    EXPECT_EQ(user_folder_state(user_folders[UF_SETTINGS]), 13u);
    // The settings folder's owner finishes it; a later start finds it ready
    // and makes no marker again.
    ASSERT_EQ(user_folder_finish(user_folders[UF_SETTINGS]), 0);
    EXPECT_EQ(user_folder_state(user_folders[UF_SETTINGS]), 0u);
    ASSERT_EQ(user_folders_prepare(), 1);
    EXPECT_EQ(user_folder_states[UF_SETTINGS], 0u);
    // Nobody finished the swatch folder, so its marker outlived the first call and the second
    // start reports it as unfinished again.
    EXPECT_EQ(user_folder_states[UF_SWATCH], 13u);
    EXPECT_FALSE(exists(data + L"\\settings\\underinit"));
}

// A file where a folder belongs stops the creation there, after the folders
// before it in the order, with the folder's error box.
TEST_F(AppStartSteps, AFolderThatCannotBeMadeStopsTheStart)
{
    CreateDirectoryW(data.c_str(), nullptr);
    CreateDirectoryW((data + L"\\settings").c_str(), nullptr);
    // The settings folder is made beforehand and a plain file takes the scratchpad's name, so
    // creation gets through the swatch folders, fails at the scratchpad and never comes to
    // custool.
    make_file(data + L"\\settings\\scratchpad");
    EXPECT_EQ(user_folders_prepare(), -1);
    ASSERT_EQ(boxes.size(), 1u);
    // The text is checked only up to the error's bullet, because the system's own message follows
    // it.
    EXPECT_EQ(boxes[0].find(L"Initial creation of the following data folder failed.\n\nFailed path:\n- " + data +
                            L"\\settings\\scratchpad\n\nReturned System Error:\n- "),
              0u)
        << boxes[0];
    EXPECT_TRUE(exists(data + L"\\settings\\swatch\\bak"));
    EXPECT_FALSE(exists(data + L"\\settings\\custool"));
    // The settings folder existed, so it got no marker.
    EXPECT_FALSE(exists(data + L"\\settings\\underinit"));
}

TEST_F(AppStartSteps, TheArchiveIsCreatedWhenMissingAndABrokenOneIsKept)
{
    CreateDirectoryW(data.c_str(), nullptr);
    ASSERT_EQ(settings_archive_open(data.c_str()), 0);
    ASSERT_NE(settings_archive, nullptr);
    u32 generation = 0, sector = 0;
    vfs_info(settings_archive, &generation, &sector);
    EXPECT_EQ(generation, 4u);
    EXPECT_EQ(sector, 128u);
    AppSettings s;
    app_settings_defaults(&s, 4);
    // A fresh archive has no "/nev" record: the read gives nullptr and leaves the defaults in s
    // untouched, as tstime shows.
    EXPECT_EQ(settings_record_read(app_settings_schema, &s, "/nev"), nullptr);
    EXPECT_EQ(s.tstime, 250);
    vfs_close(&settings_archive);
    // A broken archive: the start stops with the box and the file stays as it was.
    std::string junk(5000, '\0');
    // A fixed, uneven pattern: the low bytes run 7, 138, 13 and so on, and 131 being odd, all 256
    // values come up before it repeats. Any rewrite of the file would show in the comparison at
    // the end.
    for (size_t i = 0; i < junk.size(); i++) junk[i] = (char)(i * 131 + 7);
    std::wstring path = data + L"\\settings2.vmq";
    make_file(path, junk);
    EXPECT_EQ(settings_archive_open(data.c_str()), -1);
    EXPECT_EQ(settings_archive, nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].find(L"Cannot load the setting file.\n\nSubject: " + path + L"\nError: "), 0u) << boxes[0];
    std::vector<u8> after = read_whole_file(path);
    EXPECT_EQ(std::string(after.begin(), after.end()), junk);
}

// A fresh archive whose creation fails at any write (a full disk, a failing
// write, power lost) stops that start with the box, but leaves nothing behind
// that would refuse every later start: the next start creates it anew.
TEST_F(AppStartSteps, AnArchiveWhoseCreationFailsDoesNotBlockTheNextStart)
{
    CreateDirectoryW(data.c_str(), nullptr);
    std::wstring path = data + L"\\settings2.vmq";
    u32 writes = 0;
    {
        // A counting run: the fault is set for write 1000000, far beyond what is expected, so it
        // only counts the writes to files matching "settings2". The close is inside the counted
        // span, hence the total may exceed what the opening alone writes.
        FileOsFault count = {FILEOS_FAULT_FAIL, 1000000, 5, 0, L"settings2", FILEOS_FAULT_ON_WRITE};
        fileos_fault_arm(&count);
        ASSERT_EQ(settings_archive_open(data.c_str()), 0);
        vfs_close(&settings_archive);
        writes = fileos_fault_writes();
        fileos_fault_disarm();
        DeleteFileW(path.c_str());
    }
    ASSERT_GT(writes, 0u);
    for (FileOsFaultKind kind : {FILEOS_FAULT_FAIL, FILEOS_FAULT_POWER_LOSS, FILEOS_FAULT_DISK_FULL}) {
        // Each kind of fault is tried at each counted write; 3 writes would give 9 runs. Every run
        // has to begin without an archive, which is why the file is deleted at the end of the
        // body.
        for (u32 nth = 1; nth <= writes; nth++) {
            SCOPED_TRACE(std::to_string(kind) + " at " + std::to_string(nth));
            boxes.clear();
            FileOsFault fault = {kind, nth, ERROR_WRITE_FAULT, 100, L"settings2", FILEOS_FAULT_ON_WRITE};
            fileos_fault_arm(&fault);
            int first = settings_archive_open(data.c_str());
            // Asked before the disarming, which comes ahead of the second opening so that the next
            // start works on a healthy disk.
            bool acted = fileos_fault_triggered() != 0;
            fileos_fault_disarm();
            if (first == 0) {
                // The fault hit nothing the creation needed.
                vfs_close(&settings_archive);
            } else {
                // An opening that fails without the fault having struck would be a failure of its
                // own, so the two must go together.
                EXPECT_TRUE(acted);
                EXPECT_EQ(boxes.size(), 1u);
                EXPECT_EQ(settings_archive, nullptr);
            }
            // The next start opens or creates a working archive.
            boxes.clear();
            ASSERT_EQ(settings_archive_open(data.c_str()), 0);
            EXPECT_TRUE(boxes.empty());
            AppSettings s;
            app_settings_defaults(&s, 4);
            // Opening alone would not prove the archive usable. A value is written, committed and
            // read back after a close and a reopen; the defaults set in between overwrite the 9 in
            // memory, so it can only come from the file.
            s.keepper = 9;
            PropertySet* set = settings_record_write(app_settings_schema, &s, nullptr, "/nev");
            propset_free(&set);
            ASSERT_EQ(vfs_commit(settings_archive), 0u);
            vfs_close(&settings_archive);
            ASSERT_EQ(settings_archive_open(data.c_str()), 0);
            app_settings_defaults(&s, 4);
            set = settings_record_read(app_settings_schema, &s, "/nev");
            EXPECT_NE(set, nullptr);
            propset_free(&set);
            EXPECT_EQ(s.keepper, 9);
            vfs_close(&settings_archive);
            DeleteFileW(path.c_str());
        }
    }
}

// ---- the store location ----

std::vector<std::wstring> moves;
// Replaces store_location_move where a test wants the request and not the move. The sources are
// strings laid end to end, closed by an empty one; "A", "B" and target "C" are kept as "A|B|->C".
// It returns 0 without touching the disk, so the old folders stay filled.
int record_move(const wchar_t* from, const wchar_t* to)
{
    std::wstring list;
    for (const wchar_t* p = from; *p; p += wcslen(p) + 1) list += std::wstring(p) + L"|";
    moves.push_back(list + L"->" + to);
    return 0;
}

// Adds an open archive and an old location whose two store folders each hold a file. The new
// location is only named, and each test decides what stands there.
class StoreLocation : public AppStartSteps {
protected:
    std::wstring old_loc, new_loc;
    void SetUp() override
    {
        AppStartSteps::SetUp();
        CreateDirectoryW(data.c_str(), nullptr);
        ASSERT_EQ(settings_archive_open(data.c_str()), 0);
        old_loc = dir.file(L"old");
        new_loc = dir.file(L"new");
        CreateDirectoryW(old_loc.c_str(), nullptr);
        CreateDirectoryW((old_loc + L"\\hisdata").c_str(), nullptr);
        make_file(old_loc + L"\\hisdata\\run.dat", "x");
        CreateDirectoryW((old_loc + L"\\thumbcache").c_str(), nullptr);
        make_file(old_loc + L"\\thumbcache\\t.vdi", "y");
        moves.clear();
    }
    void TearDown() override
    {
        // The real move goes back first, so a test that put record_move in place does not affect
        // the next one.
        store_location_move = saved_move;
        AppStartSteps::TearDown();
    }
    // Leaves the pair of locations in the archive as an earlier run would, then spoils the copies
    // in memory with "-", so that store_location_prepare must take them from the archive.
    void store(const std::wstring& cur, const std::wstring& next)
    {
        wcscpy(app_usrloc.curusrloc, cur.c_str());
        wcscpy(app_usrloc.newusrloc, next.c_str());
        usrloc_write(true);
        wcscpy(app_usrloc.curusrloc, L"-");
        wcscpy(app_usrloc.newusrloc, L"-");
    }
    // Initialised when the fixture is constructed, before any test body can replace the function.
    StoreMoveFn saved_move = store_location_move;
};

TEST_F(StoreLocation, ANewEmptyLocationReceivesTheFolders)
{
    CreateDirectoryW(new_loc.c_str(), nullptr);
    store(old_loc, new_loc);
    ASSERT_EQ(store_location_prepare(), 0);
    // The shell moved both folders; the new place is in use and stored.
    EXPECT_TRUE(exists(new_loc + L"\\hisdata\\run.dat"));
    EXPECT_TRUE(exists(new_loc + L"\\thumbcache\\t.vdi"));
    EXPECT_FALSE(exists(old_loc + L"\\hisdata"));
    EXPECT_EQ(std::wstring(store_hisdata_folder), new_loc + L"\\hisdata");
    EXPECT_EQ(std::wstring(store_thumbcache_folder), new_loc + L"\\thumbcache");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].find(L"The store location of history data and image thumbnails are changed to the following "
                            L"path."),
              0u);
    EXPECT_NE(boxes[0].find(L"\n\n" + new_loc), std::wstring::npos);
    // Reads the record again, so the next check sees what was stored and not what was left in
    // memory.
    usrloc_read();
    EXPECT_EQ(std::wstring(app_usrloc.curusrloc), new_loc);
    app_settings_apply();
    std::wstring root = history_store_root();
    EXPECT_EQ(root.substr(root.size() - 8), L"\\hisdata");
}

TEST_F(StoreLocation, MovesOnlyWhatIsMissingOrEmptyThere)
{
    store_location_move = record_move;
    // An empty next stands for the old location in capitals, the same folder to Windows. Of the
    // other two, one finds both folders filled and moves nothing; the other finds hisdata empty
    // and thumbcache filled, so only hisdata moves. It uses new_loc with "2" added because the
    // case before has already filled new_loc.
    struct Case {
        const char* what;
        std::wstring next;
        void (*prepare)(const std::wstring& new_loc);
        std::wstring expected_move; // empty: nothing moved
    } cases[] = {
        {"case only", L"", nullptr, L""},
        {"full hisdata there", new_loc,
         [](const std::wstring& n) {
             CreateDirectoryW(n.c_str(), nullptr);
             CreateDirectoryW((n + L"\\hisdata").c_str(), nullptr);
             make_file(n + L"\\hisdata\\other.dat", "z");
             CreateDirectoryW((n + L"\\thumbcache").c_str(), nullptr);
             make_file(n + L"\\thumbcache\\other", "z");
         },
         L""},
        {"empty hisdata there", new_loc + L"2",
         [](const std::wstring& n) {
             CreateDirectoryW(n.c_str(), nullptr);
             CreateDirectoryW((n + L"\\hisdata").c_str(), nullptr);
             CreateDirectoryW((n + L"\\thumbcache").c_str(), nullptr);
             make_file(n + L"\\thumbcache\\other", "z");
         },
         L"hisdata"},
    };
    for (Case& c : cases) {
        moves.clear();
        boxes.clear();
        std::wstring next = c.next;
        if (next.empty()) {
            next = old_loc;
            for (auto& ch : next) ch = (wchar_t)towupper(ch);
        }
        if (c.prepare) c.prepare(next);
        store(old_loc, next);
        ASSERT_EQ(store_location_prepare(), 0) << c.what;
        if (c.expected_move.empty()) {
            EXPECT_TRUE(moves.empty()) << c.what;
            EXPECT_TRUE(boxes.empty()) << c.what;
        } else {
            ASSERT_EQ(moves.size(), 1u) << c.what;
            // The source is the folder itself but the target is the location above it. The exact
            // match also proves that thumbcache was not in the request.
            EXPECT_EQ(moves[0], old_loc + L"\\" + c.expected_move + L"|->" + next) << c.what;
        }
        // Either way the requested place (or the same in other case) is used.
        EXPECT_EQ(_wcsicmp(store_hisdata_folder, (next + L"\\hisdata").c_str()), 0) << c.what;
    }
}

TEST_F(StoreLocation, ANewLocationThatCannotBeMadeFallsBackToTheCurrentOne)
{
    // With a file in the parent's place, the "inner" folder below it cannot be created.
    make_file(new_loc); // a file where the folder should be
    store(old_loc, new_loc + L"\\inner");
    store_location_move = record_move;
    ASSERT_EQ(store_location_prepare(), 0);
    EXPECT_TRUE(moves.empty());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].find(L"The store location of history data and image thumbnails are changed, but cannot create "
                            L"the store folder into the new location."),
              0u);
    EXPECT_NE(boxes[0].find(L"Original path:\n- " + old_loc + L"\n"), std::wstring::npos) << boxes[0];
    EXPECT_EQ(std::wstring(store_hisdata_folder), old_loc + L"\\hisdata");
}

// A location so long that its store folders would not fit a path is never
// used cut short: the history store's cleanup deletes whatever is old in its
// root, so a root cut back to the location itself would take the user's files.
TEST_F(StoreLocation, ALocationTooLongForItsFoldersIsNotUsedCutShort)
{
    store_location_move = record_move;
    // MAX_PATH leaves 259 characters before the terminator; "\hisdata" takes 8 and "\thumbcache"
    // 11. At 246 both fit (254 and 257), at 250 only hisdata does (258 against 261), and from 252
    // on neither.
    for (size_t length : {246u, 250u, 252u, 255u, 258u}) {
        SCOPED_TRACE(length);
        std::wstring base = dir.file(L"long");
        // Fills up with q to the exact length: a base of 40 characters and a length of 246 need
        // 205. The base must stay shorter than the length, or the unsigned subtraction wraps.
        std::wstring next = base + L"\\" + std::wstring(length - base.size() - 1, L'q');
        ASSERT_EQ(next.size(), length);
        boxes.clear();
        store(old_loc, next);
        ASSERT_EQ(store_location_prepare(), 0);
        std::wstring his = store_hisdata_folder, thumb = store_thumbcache_folder;
        // Guards the substr calls below, whose unsigned start would wrap on a shorter string.
        ASSERT_GT(his.size(), 8u);
        ASSERT_GT(thumb.size(), 11u);
        EXPECT_EQ(his.substr(his.size() - 8), L"\\hisdata");
        EXPECT_EQ(thumb.substr(thumb.size() - 11), L"\\thumbcache");
        // Both in the same location, which is the new one or the old one.
        std::wstring used = his.substr(0, his.size() - 8);
        // Catches a split store, such as hisdata in the new location and thumbcache in the old
        // one, which length 250 could provoke.
        EXPECT_EQ(thumb.substr(0, thumb.size() - 11), used);
        EXPECT_TRUE(used == next || used == old_loc) << std::string(used.begin(), used.end());
        // Either location is accepted, but falling back to the old one must be told in exactly one
        // box.
        if (used == old_loc) {
            EXPECT_EQ(boxes.size(), 1u) << "the refusal is told";
        }
        ScratchDir::remove_tree(base);
    }
}

} // namespace
