// Settings files with their "bak" copies: the size limit and zero pad of a
// read, the end conventions of a settings text, and the rotation of saves
// (also failing: a locked backup, a failing write, a removed "bak" folder).
#include <gtest/gtest.h>

#include "foundation/fileos.h"
#include "foundation/mem.h"
#include "foundation/propset.h"
#include "foundation/setfile.h"
#include "foundation/tests/file_fixture.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::string text_of(const std::wstring& path)
{
    std::vector<u8> b = read_whole_file(path);
    return std::string(b.begin(), b.end());
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

class SettingsFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        bak = dir.path() + L"\\bak";
        ASSERT_TRUE(CreateDirectoryW(bak.c_str(), nullptr));
        main_path = dir.file(L"_0.nevaset");
        bak_path = bak + L"\\_0.nevaset";
        buffer.assign(SETTINGS_TEXT_CAPACITY, 'x');
    }
    void TearDown() override { fileos_fault_disarm(); }
    // Writes to the settings file fail from the first one on (FAIL), or the
    // disk is full after budget bytes (DISK_FULL).
    static void arm_write_fault(FileOsFaultKind kind, u64 budget)
    {
        FileOsFault f = {};
        f.kind = kind;
        f.nth_write = 1;
        f.error = ERROR_WRITE_FAULT;
        f.byte_budget = budget;
        f.path_filter = L"_0.nevaset";
        fileos_fault_arm(&f);
    }
    ErrorCode save(const std::string& text, bool keep)
    {
        return settings_file_write(text.data(), (u32)text.size(), main_path.c_str(), bak_path.c_str(), keep);
    }
    ScratchDir dir;
    std::wstring bak, main_path, bak_path;
    std::vector<char> buffer;
};

TEST_F(SettingsFiles, ReadsUpToTheLimitAndPadsWithZeros)
{
    u32 length = 7;
    // Exactly the limit: read whole, 16 zeros behind it, inside the buffer.
    write_whole_file(main_path, std::vector<u8>(SETTINGS_FILE_MAX, 'a'));
    ASSERT_EQ(settings_file_read(buffer.data(), main_path.c_str(), &length), 0u);
    EXPECT_EQ(length, SETTINGS_FILE_MAX);
    EXPECT_EQ(buffer[SETTINGS_FILE_MAX - 1], 'a');
    for (u32 i = 0; i < SETTINGS_FILE_PAD; i++) ASSERT_EQ(buffer[SETTINGS_FILE_MAX + i], 0) << i;
    EXPECT_EQ(buffer[SETTINGS_FILE_MAX + SETTINGS_FILE_PAD], 'x') << "nothing written past the pad";
    // One byte more is refused with 14 and reports no length.
    write_whole_file(main_path, std::vector<u8>(SETTINGS_FILE_MAX + 1, 'a'));
    EXPECT_EQ(settings_file_read(buffer.data(), main_path.c_str(), &length), 14u);
    EXPECT_EQ(length, 0u);
    // Far bigger, too, and an empty file is an empty text.
    write_whole_file(main_path, std::vector<u8>(1u << 20, 'a'));
    EXPECT_EQ(settings_file_read(buffer.data(), main_path.c_str(), &length), 14u);
    write_whole_file(main_path, {});
    ASSERT_EQ(settings_file_read(buffer.data(), main_path.c_str(), &length), 0u);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(buffer[0], 0);
    // A missing file is 2.
    EXPECT_EQ(settings_file_read(buffer.data(), dir.file(L"none").c_str(), &length), 2u);
}

TEST_F(SettingsFiles, AFailingReadIsReturned)
{
    write_whole_file(main_path, std::vector<u8>(100, 'a'));
    FileOsFault f = {};
    f.kind = FILEOS_FAULT_FAIL;
    f.nth_write = 1;
    f.error = ERROR_CRC;
    f.call = FILEOS_FAULT_ON_READ;
    fileos_fault_arm(&f);
    u32 length = 0;
    EXPECT_EQ(settings_file_read(buffer.data(), main_path.c_str(), &length), (u32)ERROR_CRC);
    EXPECT_EQ(length, 0u);
}

TEST(SettingsText, EndOfTextConventions)
{
    struct Case {
        const char* text; // the whole file; the check starts at 2
        ErrorCode want;
    } cases[] = {
        {".\n--EOF--\n", 0},
        {".\n--EOF--\n\n", ERR_SETTINGS_EOS},  // an empty line after the end
        {".\n--EOF--\nx", ERR_SETTINGS_EOS},   // any byte after it
        {".\n--EOF--", ERR_SETTINGS_EOS},      // no line feed
        {".\n--EOF-\n", ERR_SETTINGS_EOS},
        {".\n", ERR_SETTINGS_EOS},             // no end line
        {".\n--eof--\n", ERR_SETTINGS_EOS},
    };
    for (const Case& c : cases) {
        std::string padded = std::string(c.text) + std::string(16, '\0');
        EXPECT_EQ(settings_text_check_eof(padded.data(), 2, L"t", 3), c.want) << c.text;
    }

    // A set end: ".\n" steps over the line; anything else changes nothing.
    u32 pos = 0, line = 4;
    EXPECT_EQ(settings_text_expect_set_end(".\nrest", &pos, &line), 0u);
    EXPECT_EQ(pos, 2u);
    EXPECT_EQ(line, 5u);
    for (const char* t : {"..\n", ". \n", ".", "x\n", ""}) {
        pos = 0, line = 4;
        EXPECT_EQ(settings_text_expect_set_end(t, &pos, &line), 234u) << t;
        EXPECT_EQ(pos, 0u);
        EXPECT_EQ(line, 4u);
    }

    // A zero byte within the length read breaks the text wherever it stands;
    // the pad behind the length is no part of it.
    const std::string zero(1, '\0');
    for (const std::string& t : {zero, ".\n--EOF--\n" + zero, ".\n--EOF--\n" + zero + "x", "a" + zero + "\n"})
        EXPECT_EQ(settings_text_check_zeros(t.data(), (u32)t.size(), L"t"), ERR_SETTINGS_SYNTAX) << t.size();
    const std::string clean = ".\n--EOF--\n" + std::string(16, '\0');
    EXPECT_EQ(settings_text_check_zeros(clean.data(), 10, L"t"), 0u);
    EXPECT_EQ(settings_text_check_zeros(clean.data(), 0, L"t"), 0u);

    // The end line is appended only when it fits with its zero.
    char b[12] = "abc";
    pos = 3;
    EXPECT_TRUE(settings_text_append_eof(b, sizeof b, &pos));
    EXPECT_EQ(pos, 11u);
    EXPECT_STREQ(b, "abc--EOF--\n");
    pos = 4;
    EXPECT_FALSE(settings_text_append_eof(b, sizeof b, &pos));
    EXPECT_EQ(pos, 4u);
}

// Sections of a settings text: a property set up to its "." line, and
// "N=M" lines up to theirs (LF, CR or CR LF line ends); malformed lines and a
// missing "." line are syntax errors at their line.
TEST(SettingsText, SetsAndNumberPairs)
{
    u32 pos = 0, line = 0;
    PropertySet* set = nullptr;
    const char* text = "a=I:5\nb=S:x\n.\n0=3\r\n 1 = 7\r2=65536\n.\nrest";
    ASSERT_EQ(settings_text_read_set(text, &pos, &line, L"t", &set), 0u);
    i32 a = 0;
    EXPECT_EQ(propset_get_int32(set, "a", &a), 0u);
    EXPECT_EQ(a, 5);
    propset_free(&set);
    EXPECT_EQ(line, 3u);
    std::vector<std::pair<u32, u32>> pairs;
    auto collect = [](void* user, u32 x, u32 y) { ((std::vector<std::pair<u32, u32>>*)user)->push_back({x, y}); };
    ASSERT_EQ(settings_text_read_pairs(text, &pos, &line, L"t", collect, &pairs), 0u);
    EXPECT_EQ(pairs, (std::vector<std::pair<u32, u32>>{{0, 3}, {1, 7}, {2, 65536}}));
    EXPECT_EQ(std::string(text + pos), "rest");
    EXPECT_EQ(line, 7u);

    for (const char* bad : {"0=\n.\n", "=1\n.\n", "0=1 x\n.\n", "0=1\n", "0=1", "0:1\n.\n", ".x\n", "-1=2\n.\n"}) {
        pos = 0, line = 0;
        pairs.clear();
        EXPECT_EQ(settings_text_read_pairs(bad, &pos, &line, L"t", collect, &pairs), ERR_SETTINGS_SYNTAX) << bad;
    }
    for (const char* bad : {"a=I:1\n", "a=I:1\nnot a line\n.\n"}) {
        pos = 0, line = 0;
        set = nullptr;
        EXPECT_EQ(settings_text_read_set(bad, &pos, &line, L"t", &set), ERR_SETTINGS_SYNTAX) << bad;
        EXPECT_EQ(set, nullptr);
    }
}

TEST_F(SettingsFiles, TwoSavesLeaveTheFirstInBakAndTheSecondInTheFolder)
{
    ASSERT_EQ(save("first\n", false), 0u);
    EXPECT_EQ(text_of(main_path), "first\n");
    EXPECT_FALSE(exists(bak_path)) << "nothing to rotate at the first save";
    ASSERT_EQ(save("second\n", false), 0u);
    EXPECT_EQ(text_of(main_path), "second\n");
    EXPECT_EQ(text_of(bak_path), "first\n");
    ASSERT_EQ(save("third\n", false), 0u);
    EXPECT_EQ(text_of(bak_path), "second\n");
}

TEST_F(SettingsFiles, KeepingTheBackupOverwritesTheMainFileOnly)
{
    write_whole_file(main_path, {'b', 'r', 'o', 'k', 'e', 'n'});
    write_whole_file(bak_path, {'g', 'o', 'o', 'd'});
    ASSERT_EQ(save("restored\n", true), 0u);
    EXPECT_EQ(text_of(main_path), "restored\n");
    EXPECT_EQ(text_of(bak_path), "good");
    // The save after that rotates again.
    ASSERT_EQ(save("next\n", false), 0u);
    EXPECT_EQ(text_of(bak_path), "restored\n");
    EXPECT_EQ(text_of(main_path), "next\n");
}

TEST_F(SettingsFiles, AFailingRotationLeavesTheFileUntouched)
{
    ASSERT_EQ(save("one\n", false), 0u);
    ASSERT_EQ(save("two\n", false), 0u);
    // The old backup is held open without delete sharing: it cannot go.
    HANDLE h = CreateFileW(bak_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_NE(save("three\n", false), 0u);
    CloseHandle(h);
    EXPECT_EQ(text_of(main_path), "two\n");
    EXPECT_EQ(text_of(bak_path), "one\n");
    // A path that is a folder is no file to rotate.
    EXPECT_EQ(settings_file_rotate_backup(bak.c_str(), dir.file(L"elsewhere").c_str(), false), 0u);
    EXPECT_TRUE(exists(bak));
    EXPECT_EQ(settings_file_rotate_backup(dir.file(L"none").c_str(), bak_path.c_str(), false), 0u);
}

TEST_F(SettingsFiles, AFailingWriteIsReturnedAndThePreviousTextSurvives)
{
    ASSERT_EQ(save("good\n", false), 0u);
    for (FileOsFaultKind kind : {FILEOS_FAULT_FAIL, FILEOS_FAULT_DISK_FULL}) {
        arm_write_fault(kind, 2);
        EXPECT_NE(save("longer text\n", false), 0u) << kind;
        EXPECT_EQ(fileos_fault_triggered(), 1);
        fileos_fault_disarm();
        EXPECT_EQ(text_of(main_path), "good\n") << kind;
        EXPECT_FALSE(exists(bak_path)) << "nothing was rotated";
        EXPECT_FALSE(exists(main_path + L".new")) << "the half-written text is gone";
    }
}

// A save that fails (a full disk, a write error) and the save after it that
// fails again must not cost the file or its backup: both stay readable as
// they were before the first failing save.
TEST_F(SettingsFiles, FailingSavesInARowKeepTheFileAndItsBackup)
{
    ASSERT_EQ(save("one\n", false), 0u);
    ASSERT_EQ(save("two\n", false), 0u);
    for (FileOsFaultKind kind : {FILEOS_FAULT_FAIL, FILEOS_FAULT_DISK_FULL}) {
        for (int attempt = 0; attempt < 2; attempt++) {
            arm_write_fault(kind, 3);
            EXPECT_NE(save("three, longer\n", false), 0u) << kind;
            EXPECT_EQ(fileos_fault_triggered(), 1);
            fileos_fault_disarm();
            EXPECT_EQ(text_of(main_path), "two\n") << kind << " attempt " << attempt;
            EXPECT_EQ(text_of(bak_path), "one\n") << kind << " attempt " << attempt;
        }
    }
    // Nothing is left behind but the two files, and the next save rotates.
    WIN32_FIND_DATAW d;
    HANDLE h = FindFirstFileW((dir.path() + L"\\*").c_str(), &d);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<std::wstring> seen;
    do
        seen.push_back(d.cFileName);
    while (FindNextFileW(h, &d));
    FindClose(h);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::wstring>{L".", L"..", L"_0.nevaset", L"bak"}));
    ASSERT_EQ(save("three\n", false), 0u);
    EXPECT_EQ(text_of(main_path), "three\n");
    EXPECT_EQ(text_of(bak_path), "two\n");
}

// A file marked read-only (copied from a disc, or marked by the user) is
// still the program's own settings file: its copy in "bak" must not stop
// every later save, and keeping the backup must still overwrite it.
TEST_F(SettingsFiles, ReadOnlyFilesDoNotStopTheSaves)
{
    ASSERT_EQ(save("one\n", false), 0u);
    ASSERT_TRUE(SetFileAttributesW(main_path.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_EQ(save("two\n", false), 0u);
    ASSERT_EQ(save("three\n", false), 0u) << "the read-only copy in bak is replaced";
    EXPECT_EQ(text_of(main_path), "three\n");
    EXPECT_EQ(text_of(bak_path), "two\n");
    ASSERT_TRUE(SetFileAttributesW(main_path.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_EQ(save("four\n", true), 0u) << "a read-only file loaded from its copy is overwritten";
    EXPECT_EQ(text_of(main_path), "four\n");
    EXPECT_EQ(text_of(bak_path), "two\n");
}

TEST_F(SettingsFiles, ARemovedBakFolderIsMadeAgain)
{
    ASSERT_EQ(save("one\n", false), 0u);
    ASSERT_TRUE(RemoveDirectoryW(bak.c_str()));
    ASSERT_EQ(save("two\n", false), 0u);
    EXPECT_EQ(text_of(bak_path), "one\n");
    EXPECT_EQ(text_of(main_path), "two\n");
}

// A folder spelled as the file calls by path take it (a doubled or trailing
// separator, a trailing dot, a ".." part) saves as well as one spelled
// canonically: the file and its copy land where a read by path finds them.
TEST_F(SettingsFiles, LooselySpelledFoldersSaveAndRotate)
{
    const struct {
        const wchar_t* spelling; // added to the scratch folder
        const wchar_t* real;     // the folder it names
    } cases[] = {
        {L"\\\\a", L"\\a"},
        {L"\\b\\", L"\\b"},
        {L"\\c.", L"\\c"},
        {L"\\x\\..\\d", L"\\d"},
    };
    for (const auto& c : cases) {
        const std::wstring folder = dir.path() + c.spelling, real = dir.path() + c.real;
        SCOPED_TRACE(testing::Message() << "folder " << testing::PrintToString(folder));
        ASSERT_TRUE(CreateDirectoryW(real.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW((real + L"\\bak").c_str(), nullptr));
        const std::wstring path = folder + L"\\_0.nevaset", backup = folder + L"\\bak\\_0.nevaset";
        for (const char* text : {"one\n", "two\n"})
            ASSERT_EQ(settings_file_write(text, 4, path.c_str(), backup.c_str(), false), 0u) << text;
        EXPECT_EQ(text_of(real + L"\\_0.nevaset"), "two\n");
        EXPECT_EQ(text_of(real + L"\\bak\\_0.nevaset"), "one\n");
        EXPECT_FALSE(exists(real + L"\\_0.nevaset.new"));
    }
}

TEST(SettingsCodes, MissingAndBrokenFallBackToTheCopy)
{
    EXPECT_TRUE(settings_code_is_recoverable(2));
    EXPECT_TRUE(settings_code_is_recoverable(0xE0030005u));
    EXPECT_TRUE(settings_code_is_recoverable(0xE0030006u));
    EXPECT_FALSE(settings_code_is_recoverable(14));
    EXPECT_FALSE(settings_code_is_recoverable(5));
    EXPECT_FALSE(settings_code_is_recoverable(3));
}

} // namespace
