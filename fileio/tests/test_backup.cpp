// Backups before a save: the time-stamped name, numbering past existing
// backups, the failures that stop a save before anything is written, and the
// formatted delete of the "bak" copies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fileio/backup.h"
#include "fileio/filejob.h"
#include "foundation/file.h"
#include "foundation/fileos.h"
#include "foundation/mem.h"
#include "foundation/sys.h"
#include "foundation/tests/file_fixture.h"

namespace {

struct Backup : ::testing::Test {
    ScratchDir dir;
    FileJob job;
    // A failed assertion here keeps the test body from running, so no test works with a job that
    // was not set up.
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        file_job_init(&job);
    }
    // CREATE_ALWAYS replaces an existing file, which lets a test put the target back after it was
    // moved away. A failed assertion leaves only this helper, not the calling test.
    void write(const std::wstring& path, const char* text)
    {
        ASSERT_EQ(file_write_all(text, (u32)strlen(text), 0, CREATE_ALWAYS, 0, path.c_str()), 0u);
    }
    static std::string read(const std::wstring& path)
    {
        std::vector<u8> b = read_whole_file(path);
        return std::string(b.begin(), b.end());
    }
    static bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
    // Sets the file's last write time to a local date and time.
    static void set_local_mtime(const std::wstring& path, WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s)
    {
        SYSTEMTIME local = {}, utc = {};
        local.wYear = y;
        local.wMonth = mo;
        local.wDay = d;
        local.wHour = h;
        local.wMinute = mi;
        local.wSecond = s;
        // File times are stored in UTC while backup names show local time, so the value is
        // converted by the rules of the current time zone (null).
        ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc));
        FILETIME ft;
        ASSERT_TRUE(SystemTimeToFileTime(&utc, &ft));
        // The right to write attributes is all SetFileTime needs; the contents are not opened for
        // writing.
        HANDLE f = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(SetFileTime(f, nullptr, nullptr, &ft));
        CloseHandle(f);
    }
    // Predicts the name of backup `n` from the present write time of the file at job.path. That
    // file must exist, so the name has to be worked out before a backup moves it away, and again
    // after it is rewritten.
    std::wstring backup(u32 n)
    {
        u64 t = 0;
        EXPECT_EQ(sys_file_mtime_local(&t, job.path), 0u);
        wchar_t name[FILE_JOB_PATH_MAX];
        backup_name(name, job.path, t, n);
        return name;
    }
};

TEST_F(Backup, NameCarriesTheLocalWriteTime)
{
    const std::wstring target = dir.file(L"picture.nev2");
    write(target, "old");
    set_local_mtime(target, 2024, 3, 5, 14, 7, 9);
    file_job_set_path(&job, target.c_str());
    wchar_t path[FILE_JOB_PATH_MAX];
    // Starts at a value that is neither 0 nor 1, so the check below shows that the call sets it.
    u8 backed_up = 9;
    WIN32_FIND_DATAW fd;
    ASSERT_EQ(backup_existing_file(&job, path, &backed_up, &fd), 0u);
    EXPECT_EQ(backed_up, 1);
    // 5 March 2024, 14:07:09 becomes 20240305.140709, followed by the number 0 and the original
    // extension.
    EXPECT_EQ(std::wstring(path), dir.file(L"picture~bak.20240305.140709.0.nev2"));
    // The target is moved, not copied: its old name is free and its contents are under the backup
    // name.
    EXPECT_FALSE(exists(target));
    EXPECT_EQ(read(path), "old");
    // The find data still describes the target under its name from before the move.
    EXPECT_STREQ(fd.cFileName, L"picture.nev2");
}

TEST_F(Backup, MissingTargetMakesNoBackup)
{
    file_job_set_path(&job, dir.file(L"new.nev2").c_str());
    wchar_t path[FILE_JOB_PATH_MAX];
    u8 backed_up = 9;
    WIN32_FIND_DATAW fd;
    EXPECT_EQ(backup_existing_file(&job, path, &backed_up, &fd), 0u);
    EXPECT_EQ(backed_up, 0);
    EXPECT_EQ(path[0], 0);
    // A missing folder is an error, not a new file.
    file_job_set_path(&job, dir.file(L"nofolder\\new.nev2").c_str());
    EXPECT_EQ(backup_existing_file(&job, path, &backed_up, &fd), (ErrorCode)ERROR_PATH_NOT_FOUND);
}

TEST_F(Backup, NumberingSkipsTakenNamesAndGivesUpAfterHundred)
{
    const std::wstring target = dir.file(L"page.PNG");
    write(target, "target");
    file_job_set_path(&job, target.c_str());
    // Takes the numbers 0 to 4, so 5 is the first one free.
    for (u32 n = 0; n < 5; n++) write(backup(n), "older");
    const std::wstring fifth = backup(5);
    wchar_t path[FILE_JOB_PATH_MAX];
    u8 backed_up = 0;
    WIN32_FIND_DATAW fd;
    ASSERT_EQ(backup_existing_file(&job, path, &backed_up, &fd), 0u);
    EXPECT_NE(std::wstring(path).find(L".5.PNG"), std::wstring::npos);
    EXPECT_EQ(std::wstring(path), fifth);
    EXPECT_EQ(read(path), "target");

    // All of 0 to 99 taken: the save fails and the target stays as it was.
    write(target, "target");
    // The rewritten target may have a new write time, so the names are computed afresh. If the
    // time is still in the same second, some are already taken and are left as they are.
    for (u32 n = 0; n < 100; n++)
        if (!exists(backup(n))) write(backup(n), "older");
    // A nonzero start shows that the failure resets it to 0.
    backed_up = 7;
    EXPECT_EQ(backup_existing_file(&job, path, &backed_up, &fd), FILE_ERR_BACKUP);
    EXPECT_EQ(backed_up, 0);
    EXPECT_EQ(read(target), "target");

    // A folder under a candidate name stops it with 1.
    ASSERT_TRUE(DeleteFileW(backup(42).c_str()));
    // Numbers 0 to 41 are still taken by files, so the search gets as far as 42 and meets the
    // folder there.
    ASSERT_TRUE(CreateDirectoryW(backup(42).c_str(), nullptr));
    EXPECT_EQ(backup_existing_file(&job, path, &backed_up, &fd), (ErrorCode)ERROR_INVALID_FUNCTION);
    EXPECT_EQ(read(target), "target");
    RemoveDirectoryW(backup(42).c_str());
}

TEST_F(Backup, ReadOnlyTargetAndFolderFailBeforeAnything)
{
    const std::wstring target = dir.file(L"locked.nev2");
    write(target, "keep");
    ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
    file_job_set_path(&job, target.c_str());
    wchar_t path[FILE_JOB_PATH_MAX];
    u8 backed_up = 0;
    WIN32_FIND_DATAW fd;
    EXPECT_EQ(backup_existing_file(&job, path, &backed_up, &fd), (ErrorCode)ERROR_FILE_READ_ONLY);
    EXPECT_EQ(backed_up, 0);
    EXPECT_EQ(read(target), "keep");
    // The refusal comes before the move, so not even the first backup name is in use.
    EXPECT_FALSE(exists(backup(0)));
    // Windows does not delete a read-only file, so the attribute is cleared for the clean-up.
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);

    const std::wstring folder = dir.file(L"folder.nev2");
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    file_job_set_path(&job, folder.c_str());
    // A folder at the target path itself gives the same error as one under a candidate name.
    EXPECT_EQ(backup_existing_file(&job, path, &backed_up, &fd), (ErrorCode)ERROR_INVALID_FUNCTION);
    RemoveDirectoryW(folder.c_str());
}

// A backup name that would not fit in a path is refused before anything
// moves; cut short, it lost its number and extension, so every number gave
// the same name.
TEST_F(Backup, NameThatDoesNotFitIsRefused)
{
    std::wstring folder = dir.path() + L"\\";
    // Pads the folder path to exactly 230 characters, so the lengths below do not depend on where
    // the scratch folder lies. The scratch path must be shorter than that.
    folder += std::wstring(230 - folder.size(), L'f');
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    // The backup adds 22 characters: "~bak", a dot and 8 date digits, a dot and 6 time digits,
    // then ".0".
    const std::wstring target = folder + L"\\page.nev2"; // 240 characters: the backup name needs 262
    write(target, "keep");
    file_job_set_path(&job, target.c_str());
    // Makes sure the job holds the whole path, so the refusal comes from the longer backup name
    // and not from a target cut short.
    ASSERT_EQ(std::wstring(job.path), target);
    wchar_t path[FILE_JOB_PATH_MAX];
    u8 backed_up = 9;
    WIN32_FIND_DATAW fd;
    EXPECT_EQ(backup_existing_file(&job, path, &backed_up, &fd), (ErrorCode)ERROR_FILENAME_EXCED_RANGE) << path;
    EXPECT_EQ(backed_up, 0);
    EXPECT_EQ(read(target), "keep");
    WIN32_FIND_DATAW d;
    // Looks for a backup under any time or number, including a shortened name.
    HANDLE h = FindFirstFileW((folder + L"\\*~bak*").c_str(), &d);
    // The find data is filled only when a match was found, so the message reads it only then.
    EXPECT_EQ(h, INVALID_HANDLE_VALUE) << "left behind: " << (h != INVALID_HANDLE_VALUE ? d.cFileName : L"");
    if (h != INVALID_HANDLE_VALUE) FindClose(h);
    wchar_t name[FILE_JOB_PATH_MAX];
    EXPECT_FALSE(backup_name(name, target.c_str(), 0, 0));

    // A name of exactly the longest path still fits, number and extension intact.
    const std::wstring fits = folder + L"\\p.nev2"; // 237 characters, the backup 259
    write(fits, "fits");
    file_job_set_path(&job, fits.c_str());
    ASSERT_EQ(backup_existing_file(&job, path, &backed_up, &fd), 0u);
    EXPECT_EQ(backed_up, 1);
    // The constant includes the terminating zero, so 259 characters fill the buffer completely.
    EXPECT_EQ(wcslen(path), (size_t)FILE_JOB_PATH_MAX - 1);
    EXPECT_EQ(std::wstring(path).substr(wcslen(path) - 7), L".0.nev2");
}

// At namespace scope because the report hook is a lambda without captures and can reach no local
// variable.
std::vector<std::wstring> reports;

TEST_F(Backup, DeleteIfExists)
{
    const std::wstring bak = dir.file(L"bak");
    ASSERT_TRUE(CreateDirectoryW(bak.c_str(), nullptr));
    write(bak + L"\\set1.nevswat", "x");
    // The path is built from the format and its arguments, as with printf.
    EXPECT_EQ(file_delete_if_exists(L"%s\\%s.nevswat", bak.c_str(), L"set1"), 0u);
    EXPECT_FALSE(exists(bak + L"\\set1.nevswat"));
    // Missing, or a folder: nothing happens.
    EXPECT_EQ(file_delete_if_exists(L"%s\\%s.nevswat", bak.c_str(), L"set1"), 0u);
    ASSERT_TRUE(CreateDirectoryW((bak + L"\\dir.nevswat").c_str(), nullptr));
    EXPECT_EQ(file_delete_if_exists(L"%s\\dir.nevswat", bak.c_str()), 0u);
    EXPECT_TRUE(exists(bak + L"\\dir.nevswat"));
    RemoveDirectoryW((bak + L"\\dir.nevswat").c_str());

    // A file held without delete sharing: the failure is reported with the path.
    write(bak + L"\\held.nevswat", "x");
    // Without FILE_SHARE_DELETE, Windows refuses to delete the file while this handle is open.
    HANDLE h = CreateFileW((bak + L"\\held.nevswat").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    reports.clear();
    fileos_set_report_hook([](int, const wchar_t* text) { reports.push_back(text); });
    EXPECT_NE(file_delete_if_exists(L"%s\\held.nevswat", bak.c_str()), 0u);
    // The hook is removed before the assertions that can end the test, so it does not stay active
    // for later ones.
    fileos_set_report_hook(nullptr);
    // The handle must be closed before the DeleteFileW below can succeed.
    CloseHandle(h);
    ASSERT_EQ(reports.size(), 1u);
    // A search from the back limited to position 0 matches only at the start, so this tests the
    // prefix.
    EXPECT_EQ(reports[0].rfind(L"FileError(", 0), 0u);
    EXPECT_NE(reports[0].find(L"held.nevswat]"), std::wstring::npos);
    // Succeeds only if the file is still there, which also shows that the refused delete left it
    // in place.
    EXPECT_TRUE(DeleteFileW((bak + L"\\held.nevswat").c_str()));
    RemoveDirectoryW(bak.c_str());
}

} // namespace
