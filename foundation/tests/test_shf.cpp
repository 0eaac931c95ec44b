// Shell folders: item lists, walks over a real folder tree, shortcuts,
// renaming and deleting through the shell, and the per-thread desktop.
#include <gtest/gtest.h>

#include "foundation/fileos.h"
#include "foundation/filepath.h"
#include "foundation/shf.h"
#include "foundation/thread.h"

#include "file_fixture.h"

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs once around all tests of the program. OLE is started before the shell layer and closed
// after it, because the layer's COM objects need a live apartment on this thread.
class ShellEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        ASSERT_EQ(0, shf_init());
        ASSERT_EQ(0, shf_init()); // a second start does nothing
    }
    void TearDown() override {
        shf_exit();
        OleUninitialize();
    }
};
::testing::Environment* const shell_env = ::testing::AddGlobalTestEnvironment(new ShellEnvironment);

// Filled by collect while it is installed as the report hook. The tests clear it before installing
// the hook, and each access takes shell_reports_lock.
std::vector<std::wstring> shell_reports;
std::mutex shell_reports_lock;
void collect(int, const wchar_t* text) {
    std::lock_guard<std::mutex> g(shell_reports_lock);
    shell_reports.push_back(text);
}

// A list of items with the given payload lengths, each item's bytes set to its index.
ShfIdList* make_list(std::vector<u16> payloads) {
    // An item is a two-byte size that counts itself, followed by its payload, so payloads {1, 2,
    // 3} give 3 + 4 + 5 = 12 bytes. The loop below writes only the items, no closing zero size.
    u32 total = 0;
    for (u16 p : payloads) total += 2u + p;
    ShfIdList* list = pidl_alloc(total);
    u8* at = (u8*)list;
    for (size_t i = 0; i < payloads.size(); ++i) {
        u16 cb = (u16)(2 + payloads[i]);
        // Copied bytewise because an item may start at an odd address, as the second one does
        // after a 3-byte item.
        memcpy(at, &cb, 2);
        // The fill value counts from 1, so the third item holds bytes of 3, which tells items
        // apart after a split.
        memset(at + 2, (int)(i + 1), payloads[i]);
        at += cb;
    }
    return list;
}

TEST(ShfIdLists, SizesSplitsPrefixesAndConcatenationLimit) {
    ShfIdList* one = make_list({5});
    ShfIdList* three = make_list({1, 2, 3});
    EXPECT_EQ(7u, pidl_size(one));
    EXPECT_EQ(12u, pidl_size(three));
    EXPECT_TRUE(pidl_is_empty(nullptr));
    EXPECT_FALSE(pidl_is_empty(one));
    // Points into three rather than to a copy, so it is not freed and must not be used once three
    // is gone.
    ShfIdList* second = pidl_next(three);
    u16 second_cb; // item lists are packed: the second item's size field is not aligned
    memcpy(&second_cb, second, 2);
    EXPECT_EQ(4, second_cb);
    EXPECT_EQ(nullptr, pidl_next(nullptr));

    ShfIdList *parent = nullptr, *child = nullptr;
    // A null position splits off the last item. With a single item that leaves an empty parent,
    // and both halves are still the caller's to free.
    ASSERT_EQ(S_OK, pidl_split(one, nullptr, &parent, &child));
    EXPECT_TRUE(pidl_is_empty(parent));
    EXPECT_EQ(7u, pidl_size(child));
    EXPECT_EQ(0, memcmp(child, one, 7));
    pidl_free(parent);
    pidl_free(child);

    // Splitting at the second item puts only what precedes it in the parent (3 bytes) and only
    // that item in the child (4 bytes); the third item lands in neither.
    ASSERT_EQ(S_OK, pidl_split(three, second, &parent, &child));
    EXPECT_EQ(3u, pidl_size(parent));
    EXPECT_EQ(4u, pidl_size(child));
    pidl_free(parent);
    pidl_free(child);
    // Null again means the last item: 3 + 4 = 7 bytes for the parent and 5 for the child.
    ASSERT_EQ(S_OK, pidl_split(three, nullptr, &parent, &child));
    EXPECT_EQ(7u, pidl_size(parent));
    EXPECT_EQ(5u, pidl_size(child));
    // Byte 2 is the first payload byte after the size field, and 3 marks the third item.
    EXPECT_EQ(3, ((u8*)child)[2]);
    pidl_free(parent);
    pidl_free(child);

    // The end position is exclusive: stopping at the third item keeps 3 + 4 = 7 bytes.
    ShfIdList* prefix = pidl_copy_prefix(three, pidl_next(second));
    EXPECT_EQ(7u, pidl_size(prefix));
    pidl_free(prefix);
    EXPECT_EQ(nullptr, pidl_copy_prefix(three, one)); // not in the list
    // A null end keeps the first item alone, not the whole list.
    ShfIdList* first = pidl_copy_prefix(three, nullptr);
    EXPECT_EQ(3u, pidl_size(first));
    pidl_free(first);

    ShfIdList* joined = pidl_concat2(one, three);
    EXPECT_EQ(19u, pidl_size(joined));
    // The second list starts right at offset 7, so no terminator of the first list is left between
    // them.
    EXPECT_EQ(0, memcmp((u8*)joined + 7, three, 12));
    pidl_free(joined);

    // Holds one pointer more than the limit, so the refused call below still has valid entries and
    // fails for its count alone.
    std::vector<const ShfIdList*> lists(PIDL_CONCAT_MAX + 1, one);
    ShfIdList* most = pidl_concat(lists.data(), PIDL_CONCAT_MAX);
    ASSERT_NE(nullptr, most);
    EXPECT_EQ(7u * PIDL_CONCAT_MAX, pidl_size(most));
    pidl_free(most);
    EXPECT_EQ(nullptr, pidl_concat(lists.data(), PIDL_CONCAT_MAX + 1));
    pidl_free(one);
    pidl_free(three);
}

TEST(ShfNames, DrivesProfileAndParsing) {
    ShfIdList* c = nullptr;
    IShellFolder* desktop = nullptr;
    ASSERT_EQ(S_OK, shf_bind_folder(nullptr, &desktop));
    // A bare drive letter is accepted and comes back as the root path with its backslash.
    ASSERT_EQ(S_OK, shf_parse_name(desktop, L"C:", &c));
    wchar_t path[FILEPATH_MAX];
    EXPECT_TRUE(pidl_to_path(c, path));
    EXPECT_STREQ(L"C:\\", path);
    pidl_free(c);
    desktop->Release();

    wchar_t profile[FILEPATH_MAX], name[FILEPATH_MAX];
    shf_profile(profile, name);
    ASSERT_NE(0, profile[0]);
    // The profile path has no closing backslash, which the prefix comparison further down counts
    // on when it uses the path's full length.
    EXPECT_NE(L'\\', profile[wcslen(profile) - 1]);
    ShfIdList* root = shf_path_to_pidl(profile, SHF_PATH_PROFILE);
    ASSERT_NE(nullptr, root);
    ScratchDir dir; // the temporary folder lies inside the profile
    ASSERT_EQ(0, _wcsnicmp(dir.path().c_str(), profile, wcslen(profile)));
    ShfIdList* inside = shf_path_to_pidl(dir.path().c_str(), SHF_PATH_PROFILE);
    ASSERT_NE(nullptr, inside);
    EXPECT_GT(pidl_size(inside), pidl_size(root));
    // The list of a folder inside the profile begins with the profile's own items, byte for byte.
    // That holds because both lists are made with SHF_PATH_PROFILE.
    EXPECT_EQ(0, memcmp(inside, root, pidl_size(root)));
    wchar_t parsed[FILEPATH_MAX];
    EXPECT_EQ(S_OK, shf_display_name_of(inside, nullptr, SHGDN_FORPARSING, parsed));
    EXPECT_EQ(0, _wcsicmp(dir.path().c_str(), parsed)) << parsed;
    pidl_free(root);
    pidl_free(inside);
    ShfIdList* empty = shf_path_to_pidl(L"", 0);
    EXPECT_TRUE(pidl_is_empty(empty));
    pidl_free(empty);
}

// Makes a shortcut file at link that points to target.
bool make_shortcut(const std::wstring& link, const std::wstring& target) {
    // The link is built in memory through IShellLinkW and written to disk through the same
    // object's IPersistFile side. COM must already be running on the calling thread.
    IShellLinkW* sl = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, (void**)&sl)))
        return false;
    sl->SetPath(target.c_str());
    IPersistFile* pf = nullptr;
    // The && keeps Save from being called when the interface was not obtained; pf is then null and
    // its Release is skipped too.
    bool ok = SUCCEEDED(sl->QueryInterface(IID_IPersistFile, (void**)&pf)) && SUCCEEDED(pf->Save(link.c_str(), TRUE));
    if (pf) pf->Release();
    sl->Release();
    return ok;
}

// What a test keeps of one entry, copied out because the cursor is reused for the next one.
struct Seen {
    i32 kind;
    u64 size;
    bool folder_attr;
};

// Lists one folder level and returns its entries keyed by file name. Failures are recorded with
// EXPECT, since ASSERT cannot be used in a function that returns a value.
std::map<std::wstring, Seen> walk(const std::wstring& folder, u32 enum_flags) {
    std::map<std::wstring, Seen> out;
    ShfIdList* list = shf_path_to_pidl(folder.c_str(), 0);
    EXPECT_NE(nullptr, list);
    ShfCursor c;
    EXPECT_EQ(S_OK, shf_folder_open(&c, list, nullptr, enum_flags, SFGAO_FOLDER | SFGAO_LINK | SFGAO_FILESYSTEM));
    EXPECT_EQ(0, _wcsicmp(folder.c_str(), c.path));
    HRESULT hr;
    while ((hr = shf_next(&c)) == S_OK) {
        wchar_t name[FILEPATH_NAME_MAX];
        // The key is the last part of the path, which can be matched with cFileName; c.name is
        // only checked for not being empty.
        filepath_name(c.path, name);
        // Has to come before c.name and c.size are read below.
        EXPECT_EQ(S_OK, shf_item_details(&c));
        EXPECT_NE(0, c.name[0]);
        out[name] = Seen{c.kind, c.size, (c.attributes & SFGAO_FOLDER) != 0};
    }
    // 1 is S_FALSE, the normal end; a failure would also leave the loop but with another code.
    EXPECT_EQ(1, hr);
    EXPECT_EQ(SHF_KIND_NONE, c.kind);
    shf_cursor_free(&c);
    pidl_free(list);
    return out;
}

// Compares the shell's view of a folder with what FindFirstFileExW reports for it. The folder
// holds a filled file, an empty file, a subfolder and a shortcut to that subfolder.
TEST(ShfWalk, RealFolderTreeMatchesTheFileSystem) {
    ScratchDir dir;
    write_whole_file(dir.file(L"alpha.txt"), std::vector<u8>(1234, 1));
    write_whole_file(dir.file(L"beta.dat"), {});
    CreateDirectoryW(dir.file(L"gamma").c_str(), nullptr);
    write_whole_file(dir.file(L"gamma\\inner.bin"), std::vector<u8>(77, 2));
    ASSERT_TRUE(make_shortcut(dir.file(L"to_gamma.lnk"), dir.file(L"gamma")));

    std::map<std::wstring, WIN32_FIND_DATAW> expected;
    WIN32_FIND_DATAW d;
    HANDLE h = FindFirstFileExW((dir.path() + L"\\*").c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr, 0);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    do {
        if (wcscmp(d.cFileName, L".") && wcscmp(d.cFileName, L"..")) expected[d.cFileName] = d;
    } while (FindNextFileW(h, &d));
    FindClose(h);
    // The four are alpha.txt, beta.dat, gamma and to_gamma.lnk; inner.bin lies one level deeper
    // and must not show up.
    ASSERT_EQ(4u, expected.size());

    std::map<std::wstring, Seen> all = walk(dir.path(), SHCONTF_FOLDERS | SHCONTF_NONFOLDERS);
    ASSERT_EQ(expected.size(), all.size());
    for (auto& [name, fd] : expected) {
        SCOPED_TRACE(name);
        // Stops the test here if the name is absent, because all[name] below would insert a zeroed
        // entry.
        ASSERT_TRUE(all.count(name));
        const Seen& s = all[name];
        bool is_dir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (name == L"to_gamma.lnk") {
            // A shortcut to a folder is a folder when the walk asks for files too.
            EXPECT_EQ(SHF_KIND_FOLDER, s.kind);
            EXPECT_TRUE(s.folder_attr);
        } else {
            EXPECT_EQ(is_dir ? SHF_KIND_FOLDER : SHF_KIND_FILE, s.kind);
        }
        if (!is_dir) {
            // Windows gives the size in two 32-bit halves. The shortcut is compared as well, so
            // its size is that of the .lnk file and not of its target.
            EXPECT_EQ(((u64)fd.nFileSizeHigh << 32) | fd.nFileSizeLow, s.size);
        }
    }

    // Folders only: the files are left out, the shortcut stays a folder.
    std::map<std::wstring, Seen> folders = walk(dir.path(), SHCONTF_FOLDERS);
    EXPECT_EQ(0u, folders.count(L"alpha.txt"));
    ASSERT_EQ(1u, folders.count(L"gamma"));
    EXPECT_EQ(SHF_KIND_FOLDER, folders[L"gamma"].kind);

    wchar_t target[FILEPATH_MAX];
    EXPECT_EQ(S_OK, shf_link_target(dir.file(L"to_gamma.lnk").c_str(), target, nullptr));
    EXPECT_EQ(0, _wcsicmp(dir.file(L"gamma").c_str(), target)) << target;
    // A shortcut that does not exist is no error: the path comes back unchanged.
    EXPECT_EQ(S_OK, shf_link_target(dir.file(L"missing.lnk").c_str(), target, nullptr));
    EXPECT_EQ(dir.file(L"missing.lnk"), target);
    // The link attribute is needed but not enough: file attributes of 0 are refused, and so is a
    // directory that is a reparse point.
    EXPECT_TRUE(shf_is_shortcut_file(SFGAO_LINK, FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_FALSE(shf_is_shortcut_file(SFGAO_LINK, FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_FALSE(shf_is_shortcut_file(SFGAO_LINK, 0));
    EXPECT_FALSE(shf_is_shortcut_file(0, FILE_ATTRIBUTE_ARCHIVE));
}

TEST(ShfLibraries, PlainFoldersAreNoLibraries) {
    ScratchDir dir;
    write_whole_file(dir.file(L"b.txt"), {1});
    write_whole_file(dir.file(L"a.txt"), {1, 2});
    ShfIdList* list = shf_path_to_pidl(dir.path().c_str(), 0);
    ASSERT_NE(nullptr, list);
    ShfCursor c;
    ASSERT_EQ(S_OK, shf_folder_open(&c, list, nullptr, SHCONTF_NONFOLDERS, SFGAO_FILESYSTEM));
    EXPECT_EQ(0u, c.folder_flags & SHF_FOLDER_IS_LIBRARY);
    // Either code will do as the answer for a folder that is no library.
    HRESULT next = shf_library_next(&c);
    EXPECT_TRUE(next == E_INVALIDARG || next == E_NOTIMPL) << std::hex << next;
    // Two entries compare by name in their folder; refreshed attributes keep the rest.
    ASSERT_EQ(S_OK, shf_next(&c));
    // The entry is cloned and its path copied before the next step, after which the cursor
    // describes the second file.
    ShfIdList* first = pidl_clone(c.entry);
    std::wstring first_path = c.path;
    ASSERT_EQ(S_OK, shf_next(&c));
    u32 before = c.attributes;
    EXPECT_EQ(S_OK, shf_item_attributes(&c, SFGAO_FILESYSTEM));
    EXPECT_EQ(before, c.attributes);
    HRESULT order = shf_compare_ids(&c, first, c.entry);
    ASSERT_TRUE(SUCCEEDED(order));
    // The order sits in the low 16 bits as a signed number. The cast to short turns 0xFFFF back
    // into -1; without it "less" would read as 65535.
    int sign = (short)HRESULT_CODE(order);
    int expected = _wcsicmp(first_path.c_str(), c.path);
    // Only the signs are compared, so the test does not depend on which file is listed first.
    EXPECT_EQ(expected < 0, sign < 0);
    EXPECT_EQ(expected > 0, sign > 0);
    pidl_free(first);
    shf_cursor_free(&c);

    // The old text shows that a failed call empties the buffer.
    wchar_t save[FILEPATH_MAX] = L"junk";
    EXPECT_EQ(E_INVALIDARG, shf_library_save_folder(list, save));
    EXPECT_STREQ(L"", save);
    ShfCursor found{};
    EXPECT_EQ(E_INVALIDARG, shf_library_find(list, dir.path().c_str(), &found));
    EXPECT_EQ(nullptr, found.entry);
    pidl_free(list);
}

TEST(ShfChanges, RenameAndDeleteFilesTheTestMade) {
    ScratchDir dir;
    write_whole_file(dir.file(L"old.txt"), {1, 2, 3});
    ShfIdList* list = shf_path_to_pidl(dir.file(L"old.txt").c_str(), 0);
    ASSERT_NE(nullptr, list);
    ShfCursor c{};
    // On success the cursor describes the renamed item and has to be freed, even though no folder
    // was opened with it.
    ASSERT_EQ(S_OK, shf_rename(list, nullptr, SHGDN_INFOLDER | SHGDN_FORPARSING, L"new.txt", nullptr, &c));
    EXPECT_EQ(0, _wcsicmp(dir.file(L"new.txt").c_str(), c.path)) << c.path;
    EXPECT_NE(nullptr, c.entry);
    shf_cursor_free(&c);
    pidl_free(list);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(dir.file(L"old.txt").c_str()));
    EXPECT_EQ(3u, read_whole_file(dir.file(L"new.txt")).size());

    // Keeps the shell from opening a dialog, which would hold up the test.
    const u32 quiet = FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
    // The shell takes a list of strings closed by an empty one. The zeros are appended as single
    // characters, because appending a "\0" literal would stop at its first zero and add nothing.
    std::wstring sources = dir.file(L"new.txt") + L'\0';
    sources += L'\0';
    EXPECT_EQ(0, shf_delete(sources.c_str(), nullptr, quiet));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(dir.file(L"new.txt").c_str()));

    {
        // The inner block releases the lock before the hook is installed. collect takes the same
        // mutex, so a report made while this thread held it would deadlock.
        std::lock_guard<std::mutex> g(shell_reports_lock);
        shell_reports.clear();
    }
    fileos_set_report_hook(collect);
    // A missing file is an answer, not a logged failure; a file held open is both.
    std::wstring missing = dir.file(L"never_there.txt") + L'\0';
    missing += L'\0';
    int r_missing = shf_delete(missing.c_str(), nullptr, quiet);
    write_whole_file(dir.file(L"held.txt"), {1});
    // Share mode 0 denies deletion for as long as the handle is open.
    HANDLE held = CreateFileW(dir.file(L"held.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    std::wstring locked = dir.file(L"held.txt") + L'\0';
    locked += L'\0';
    int r_locked = shf_delete(locked.c_str(), nullptr, quiet);
    CloseHandle(held);
    fileos_set_report_hook(nullptr);
    EXPECT_NE(0, r_missing);
    EXPECT_NE(0, r_locked);
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(dir.file(L"held.txt").c_str()));
    // An overlong name in the list is refused before the shell sees the list.
    std::wstring overlong = dir.path() + L"\\" + std::wstring(300, L'o') + L'\0';
    overlong += L'\0';
    // A name of 300 characters is over the 255 a path component may have. The same code 161 comes
    // back plain here and wrapped in an HRESULT from shf_parse_name below.
    EXPECT_EQ(161, shf_delete(overlong.c_str(), nullptr, quiet));
    ShfIdList* cut = nullptr;
    IShellFolder* desktop = nullptr;
    ASSERT_EQ(S_OK, shf_bind_folder(nullptr, &desktop));
    EXPECT_EQ(HRESULT_FROM_WIN32(161), shf_parse_name(desktop, (dir.path() + L"\\" + std::wstring(300, L'p')).c_str(), &cut));
    EXPECT_EQ(nullptr, cut);
    desktop->Release();
    std::lock_guard<std::mutex> g(shell_reports_lock);
    // Only the held file was reported. The overlong names came after the hook was removed, so they
    // cannot add to the count.
    ASSERT_EQ(1u, shell_reports.size());
    wchar_t expected[32];
    // The report carries the HRESULT form of the returned code: a result of 32, for example, would
    // appear as 0x80070020.
    swprintf(expected, 32, L"ShfError(0x%08X)", (unsigned)HRESULT_FROM_WIN32((u32)r_locked));
    // rfind with position 0 tries only the start of the string, which makes it a prefix test.
    EXPECT_EQ(0u, shell_reports[0].rfind(expected, 0)) << shell_reports[0];
}

TEST(ShfReports, SilentCodesLogNothing) {
    {
        std::lock_guard<std::mutex> g(shell_reports_lock);
        shell_reports.clear();
    }
    fileos_set_report_hook(collect);
    // These are Win32 errors wrapped as HRESULTs, with the error in the low 16 bits: 0x80070002 is
    // 2, file not found, and 0x800704C7 is 1223, cancelled by the user. Each must come back
    // unchanged even though nothing is logged.
    for (u32 code : {0x80070002u, 0x80070003u, 0x80070015u, 0x800704C7u, 0x80071126u})
        EXPECT_EQ((HRESULT)code, shf_error((HRESULT)code));
    // Gives the single report expected below; E_ACCESSDENIED is 0x80070005.
    EXPECT_EQ(E_ACCESSDENIED, shf_error(E_ACCESSDENIED));
    fileos_set_report_hook(nullptr);
    std::lock_guard<std::mutex> g(shell_reports_lock);
    ASSERT_EQ(1u, shell_reports.size());
    EXPECT_EQ(0u, shell_reports[0].rfind(L"ShfError(0x80070005): ", 0));
}

TEST(ShfThreads, WorkerThreadsBringTheirOwnDesktop) {
    ScratchDir dir;
    // Starts as a failure, so a worker that skips the inner block does not pass the test.
    HRESULT seen = E_FAIL;
    std::thread worker([&] {
        // COM is set up per thread, so the main thread's OleInitialize does not serve the worker.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ShfIdList* before = shf_path_to_pidl(dir.path().c_str(), 0); // no desktop yet
        if (before) pidl_free(before);
        // The conversion has to fail before shf_thread_init and work after it, which shows that
        // the desktop belongs to the thread.
        if (before == nullptr && shf_thread_init() == 0) {
            ShfIdList* l = shf_path_to_pidl(dir.path().c_str(), 0);
            wchar_t p[FILEPATH_MAX];
            seen = l && pidl_to_path(l, p) && _wcsicmp(p, dir.path().c_str()) == 0 ? S_OK : E_UNEXPECTED;
            pidl_free(l);
            shf_thread_exit();
        }
        // Runs whether or not the block above was entered. COM is closed last, after the thread's
        // shell state has been given up.
        tls_context_release();
        CoUninitialize();
    });
    // Joining first also makes the worker's write to seen visible here.
    worker.join();
    EXPECT_EQ(S_OK, seen);
}

} // namespace
