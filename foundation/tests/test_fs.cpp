// File-system operations: mapped files, searches, tests, deleting and making
// folders, and the size text.
#include <gtest/gtest.h>

#include "foundation/filefind.h"
#include "foundation/fs.h"

#include "file_fixture.h"

#include <algorithm>
#include <set>
#include <string>

namespace {

// Checks the file helpers against a real disk: the tests that need files build a small tree in a
// ScratchDir, call a helper and then look at the disk through a second helper or a raw Win32
// search. Most results are compared with Win32 error codes, where 0 is success. The is-file and
// is-directory questions differ: 1 means yes, 0 means the name exists but is the other kind, and 2
// or 3 means it was not found. The size text test touches no files.
TEST(FsSizeText, BinaryUnitsAndThresholds) {
    // A larger unit starts at ten of it, not one: 10239 stays in bytes and 10240 becomes 10.00KB.
    // The byte count decides, not the rounded text, so 10485759, one byte short of 10 MB, still
    // prints as 10240.00KB.
    struct Case {
        u64 bytes;
        const wchar_t* text;
    } cases[] = {
        {0, L"0B"},
        {10239, L"10239B"},
        {10240, L"10.00KB"},
        {10485759, L"10240.00KB"},
        {10485760, L"10.00MB"},
        {10737418240ull, L"10.00GB"},
        {10995116277760ull, L"10.00TB"},
        {1536ull << 40, L"1536.00TB"},
    };
    for (const Case& c : cases) {
        wchar_t buf[32];
        file_size_text(buf, 32, c.bytes);
        EXPECT_STREQ(c.text, buf) << c.bytes;
    }
    wchar_t tiny[4];
    // 123456 / 1024 is 120.5625, so the full text would be 120.56KB; four characters hold three of
    // it and the terminator.
    file_size_text(tiny, 4, 123456);
    EXPECT_STREQ(L"120", tiny); // cut to the buffer
}

TEST(FsMakeDirs, CreatesMissingPartsAndReportsWhatExists) {
    ScratchDir dir;
    std::wstring deep = dir.path() + L"\\one\\two";
    EXPECT_EQ(0u, file_make_dirs(deep.c_str()));
    EXPECT_EQ(1u, file_is_directory(deep.c_str()));
    // 183 is ERROR_ALREADY_EXISTS: an existing folder is told apart from one just made, and a
    // trailing backslash makes no difference.
    EXPECT_EQ(183u, file_make_dirs((deep + L"\\").c_str()));
    EXPECT_EQ(183u, file_make_dirs_f(L"%s\\one", dir.path().c_str()));

    write_whole_file(dir.file(L"blocker"), {1});
    // Here 1 is a failure code, not the yes of the questions below: a file stands where a parent
    // folder is needed, and it must survive the attempt.
    EXPECT_EQ(1u, file_make_dirs((dir.path() + L"\\blocker\\x\\y").c_str()));
    EXPECT_EQ(0u, file_is_directory(dir.file(L"blocker").c_str()));
    EXPECT_EQ(1u, file_is_file(dir.file(L"blocker").c_str()));
    ErrorCode below_file = file_is_file(dir.file(L"blocker\\x").c_str());
    EXPECT_TRUE(below_file == 2u || below_file == 3u) << below_file; // nothing was made below the file

    EXPECT_EQ(87u, file_make_dirs(L""));
    EXPECT_EQ(0u, file_make_dirs(L"Q:"));
    EXPECT_EQ(0u, file_make_dirs(L"barename"));
    // A single name of 300 characters is over the 255 that Windows file systems allow; the failure
    // comes back as 161, ERROR_BAD_PATHNAME.
    EXPECT_EQ(161u, file_make_dirs((dir.path() + L"\\" + std::wstring(300, L'z')).c_str()));

    EXPECT_EQ(3u, file_is_directory(L""));
    EXPECT_EQ(2u, file_is_directory(dir.file(L"missing").c_str()));
    EXPECT_EQ(1u, path_is_folder_f(L"%s\\one\\\\", dir.path().c_str()));
    // Removes only the last folder of the path, so one remains and, with blocker, keeps the
    // scratch folder from being removed below.
    EXPECT_EQ(0u, file_remove_dir_f(L"%s\\one\\two\\", dir.path().c_str()));
    EXPECT_EQ(2u, file_is_directory(deep.c_str()));
    EXPECT_NE(0u, file_remove_dir_f(L"%s", dir.path().c_str())); // not empty
}

TEST(FsFind, NeverYieldsDotsAndMatchesTheFolder) {
    ScratchDir dir;
    write_whole_file(dir.file(L"a.txt"), {1, 2, 3});
    write_whole_file(dir.file(L"b.bin"), {});
    CreateDirectoryW(dir.file(L"sub").c_str(), nullptr);
    FileFind* s = nullptr;
    // Opening the search hands out no entry: all three names below, the first included, come from
    // file_find_next.
    ASSERT_EQ(0u, file_find_first_f(&s, L"%s\\*", dir.path().c_str()));
    std::set<std::wstring> names;
    WIN32_FIND_DATAW d;
    ErrorCode e;
    while (!(e = file_find_next(s, &d))) names.insert(d.cFileName);
    EXPECT_EQ((ErrorCode)ERROR_NO_MORE_FILES, e);
    // The end of the search clears the attributes, so the last entry found cannot be mistaken for
    // another one.
    EXPECT_EQ(0u, d.dwFileAttributes);
    EXPECT_EQ((std::set<std::wstring>{L"a.txt", L"b.bin", L"sub"}), names);
    EXPECT_EQ(0u, file_find_close(&s));
    EXPECT_EQ(nullptr, s);
    // Closing nulls the caller's pointer, which makes a second close a harmless success.
    EXPECT_EQ(0u, file_find_close(&s));
    EXPECT_EQ(6u, file_find_next(nullptr, &d));
    EXPECT_EQ(2u, file_find_first(&s, dir.file(L"*.none").c_str()));
    EXPECT_EQ(nullptr, s);

    EXPECT_EQ(0u, file_find_one(&d, dir.file(L"a.txt").c_str()));
    EXPECT_EQ(3u, d.nFileSizeLow);

    // These two answer as error codes: 0 means something was found and 2 means nothing was, the
    // reverse of the 1 for yes elsewhere.
    EXPECT_EQ(0u, file_dir_has_entries(dir.path().c_str()));
    EXPECT_EQ(0u, file_dir_has_subdirs((dir.path() + L"\\").c_str()));
    EXPECT_EQ(2u, file_dir_has_entries(dir.file(L"sub").c_str()));
    EXPECT_EQ(2u, file_dir_has_subdirs(dir.file(L"sub").c_str()));
    write_whole_file(dir.file(L"sub\\only_file"), {});
    EXPECT_EQ(0u, file_dir_has_entries(dir.file(L"sub").c_str()));
    EXPECT_EQ(2u, file_dir_has_subdirs(dir.file(L"sub").c_str()));
    ErrorCode missing = file_dir_has_entries(dir.file(L"missing").c_str());
    EXPECT_TRUE(missing == 2u || missing == 3u) << missing;
}

TEST(FsDelete, PatternDeletesFilesOnlyAndMissingFoldersAreFine) {
    ScratchDir dir;
    write_whole_file(dir.file(L"x1.tmp"), {1});
    write_whole_file(dir.file(L"x2.tmp"), {1});
    write_whole_file(dir.file(L"keep.dat"), {1});
    // A folder whose name fits the pattern, to show that the delete passes over it without
    // reporting an error.
    CreateDirectoryW(dir.file(L"d.tmp").c_str(), nullptr);
    EXPECT_EQ(0u, file_delete_files_f(L"%s\\*.tmp", dir.path().c_str()));
    EXPECT_EQ(2u, file_is_file(dir.file(L"x1.tmp").c_str()));
    EXPECT_EQ(2u, file_is_file(dir.file(L"x2.tmp").c_str()));
    EXPECT_EQ(1u, file_is_file(dir.file(L"keep.dat").c_str()));
    EXPECT_EQ(1u, file_is_directory(dir.file(L"d.tmp").c_str()));
    EXPECT_EQ(0u, file_delete_files(dir.file(L"nofolder\\*.tmp").c_str()));

    EXPECT_EQ(0u, file_move(dir.file(L"keep.dat").c_str(), dir.file(L"moved.dat").c_str(), 0));
    EXPECT_EQ(1u, file_is_file(dir.file(L"moved.dat").c_str()));
    EXPECT_EQ(0u, file_delete_f(L"%s\\moved.dat", dir.path().c_str()));
    // Unlike a pattern delete in a missing folder, deleting one named file that is gone reports 2.
    EXPECT_EQ(2u, file_delete(dir.file(L"moved.dat").c_str()));
}

TEST(FsMapped, WholeFileMapsAndSizeLimits) {
    ScratchDir dir;
    std::vector<u8> data(2000);
    // The values wrap at 256 (i = 37 gives 259, stored as 3) and repeat only every 256 bytes, so a
    // view shifted by less would not compare equal.
    for (size_t i = 0; i < data.size(); ++i) data[i] = (u8)(i * 7);
    write_whole_file(dir.file(L"m.bin"), data);
    FileObject* f = nullptr;
    void* view = nullptr;
    u32 size = 0;
    // 2000 bytes exceed the limit of 1024: the open fails with 13, ERROR_INVALID_DATA, and leaves
    // no object or view to release.
    EXPECT_EQ(13u, file_open_mapped(&f, &view, &size, 1024, 0, 1, OPEN_EXISTING, 0, dir.file(L"m.bin").c_str()));
    EXPECT_EQ(nullptr, f);
    EXPECT_EQ(nullptr, view);
    ASSERT_EQ(0u, file_open_mapped(&f, &view, &size, 4096, 0, 1, OPEN_EXISTING, 0, dir.file(L"m.bin").c_str()));
    EXPECT_EQ(2000u, size);
    EXPECT_EQ((u32)STREAM_TAG_FMAP, f->head.tag);
    EXPECT_EQ(nullptr, f->head.ops);
    EXPECT_EQ(0, memcmp(view, data.data(), 2000));
    EXPECT_EQ(0u, file_close_mapped(&f));
    EXPECT_EQ(nullptr, f);

    // A new mapped file grows to the maximum size and keeps what is written.
    EXPECT_EQ(13u, file_open_mapped(&f, &view, &size, 0, 1, 0, CREATE_ALWAYS, 0, dir.file(L"n.bin").c_str()));
    // The size pointer may be null. The limit of 8192 becomes the length of the new file, though
    // only six bytes are written.
    ASSERT_EQ(0u, file_open_mapped_f(&f, &view, nullptr, 8192, 1, 0, CREATE_ALWAYS, 0, L"%s\\n.bin",
                                     dir.path().c_str()));
    memcpy((u8*)view + 5000, "mapped", 6);
    EXPECT_EQ(0u, file_flush_view(f, 0, 8192));
    EXPECT_EQ(0u, file_unmap(f));
    // Unmapping drops the view but not the object: a flush now fails with 13, and f must still be
    // closed.
    EXPECT_EQ(13u, file_flush_view(f, 0, 1));
    EXPECT_EQ(0u, file_close_mapped(&f));
    std::vector<u8> bytes = read_whole_file(dir.file(L"n.bin"));
    ASSERT_EQ(8192u, bytes.size());
    EXPECT_EQ(0, memcmp(bytes.data() + 5000, "mapped", 6));
    EXPECT_EQ(6u, file_unmap(nullptr));
    EXPECT_EQ(0u, file_close_mapped(&f));
}

} // namespace

// A move that changes only the case of a name takes on the disk (Wine's own
// move reports such a move done and keeps the old spelling), for a file and
// a folder, the contents kept and no helper name left behind; a move onto
// another file's name still fails and keeps both.
TEST(FsMove, ACaseOnlyMoveTakesTheNewSpelling) {
    ScratchDir dir;
    write_whole_file(dir.file(L"apple.png"), {1, 2, 3});
    write_whole_file(dir.file(L"berry.png"), {4});
    CreateDirectoryW(dir.file(L"inner").c_str(), nullptr);
    write_whole_file(dir.file(L"inner\\in.dat"), {5});
    // Looks a name up without regard to case and returns the spelling stored in the folder, which
    // an existence test could not show.
    auto spelt = [&](const wchar_t* name) {
        WIN32_FIND_DATAW found = {};
        HANDLE h = FindFirstFileW(dir.file(name).c_str(), &found);
        if (h == INVALID_HANDLE_VALUE) return std::wstring(L"(none)");
        FindClose(h);
        return std::wstring(found.cFileName);
    };
    // The order matters: the third move starts from the result of the first and restores the name
    // that the reads below use.
    const struct {
        const wchar_t *from, *to;
    } cases[] = {{L"apple.png", L"Apple.PNG"}, {L"inner", L"INNER"}, {L"Apple.PNG", L"apple.png"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        EXPECT_EQ(0u, file_move(dir.file(c.from).c_str(), dir.file(c.to).c_str(), MOVEFILE_WRITE_THROUGH));
        EXPECT_EQ(spelt(c.to), c.to);
    }
    EXPECT_EQ(read_whole_file(dir.file(L"apple.png")), (std::vector<u8>{1, 2, 3}));
    EXPECT_EQ(read_whole_file(dir.file(L"INNER\\in.dat")), (std::vector<u8>{5}));
    // Berry.png already exists as berry.png, and without a replace flag the move must not
    // overwrite it.
    EXPECT_NE(0u, file_move(dir.file(L"apple.png").c_str(), dir.file(L"Berry.png").c_str(), 0));
    EXPECT_EQ(read_whole_file(dir.file(L"berry.png")), (std::vector<u8>{4}));
    EXPECT_EQ(spelt(L"*.tmp"), L"(none)");
    u32 entries = 0;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(dir.file(L"*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        // Adds 1 for each name other than the two dot entries; apple.png, berry.png and INNER make
        // 3, so a leftover under any name would show.
        do entries += wcscmp(found.cFileName, L".") && wcscmp(found.cFileName, L"..");
        while (FindNextFileW(h, &found));
        FindClose(h);
    }
    EXPECT_EQ(entries, 3u);
}
