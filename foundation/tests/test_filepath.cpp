// Path texts: checks, roots, components, parts, backslashes and the shorthand
// of the special folders.
#include <gtest/gtest.h>

#include "foundation/filepath.h"

#include <windows.h>
#include <shlobj.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The whole-path check lets colons and backslashes through but refuses the forward slash, although
// the root and split functions tested below treat one as a separator. Empty text passes. Refusal
// is 161, ERROR_BAD_PATHNAME, and the length limit is 254 characters.
TEST(FilePathCheck, LengthLimitsAndRefusedCharacters) {
    EXPECT_EQ(0u, filepath_check(L""));
    EXPECT_EQ(0u, filepath_check(std::wstring(254, L'a').c_str()));
    EXPECT_EQ(161u, filepath_check(std::wstring(255, L'a').c_str()));
    EXPECT_EQ(0u, filepath_check(L"C:\\dir\\file.txt"));
    for (const wchar_t* bad : {L"a|b", L"a\"b", L"a*b", L"a/b", L"a<b", L"a>b", L"a?b"})
        EXPECT_EQ(161u, filepath_check(bad)) << bad;

    // For a single name a backslash is refused as well, and a colon passes only as the first
    // character: ":D" is accepted, while "::x" and ":Da:" fail on their second colon.
    EXPECT_EQ(0u, filepath_check_name(L"name.txt"));
    EXPECT_EQ(0u, filepath_check_name(L":D"));
    EXPECT_EQ(161u, filepath_check_name(L"::x"));
    EXPECT_EQ(161u, filepath_check_name(L"a\\b"));
    EXPECT_EQ(161u, filepath_check_name(L"a:b"));
    EXPECT_EQ(161u, filepath_check_name(L":Da:"));
    EXPECT_EQ(161u, filepath_check_name(std::wstring(255, L'n').c_str()));
}

// Names that become files of the folder they are put in, and names that
// reach elsewhere: another folder, a stream, or a device whatever the
// extension after them.
TEST(FilePathCheck, PlainNamesStayInTheirFolder) {
    // These sit just outside the refused set: "COM0", "LPT10" and "CONSOLE" only resemble device
    // names, and "x." still has a character that is neither a dot nor a space.
    for (const wchar_t* good : {L"Swatches1", L"a.b", L"CONSOLE", L"com", L"COM0", L"LPT10", L"nul x", L"...x", L"x.", L" .x", L"\u00e9t\u00e9"})
        EXPECT_TRUE(filepath_is_plain_name(good)) << good;
    // Windows drops trailing dots and spaces, so "...", ". ." and " " would leave no name at all.
    // ":D" fails here although filepath_check_name accepts it, so the two checks are not
    // interchangeable.
    for (const wchar_t* bad : {L"", L".", L"..", L"..\\x", L"../x", L"a\\b", L"a/b", L"a:b", L":D", L"x?", L"tab\tx",
                               L"CON", L"nul", L"Aux.txt", L"prn .x", L"COM1", L"lpt9.y", L"...", L". .", L" "})
        EXPECT_FALSE(filepath_is_plain_name(bad)) << bad;
    EXPECT_FALSE(filepath_is_plain_name(nullptr));
    EXPECT_FALSE(filepath_is_plain_name(std::wstring(255, L'n').c_str()));
}

TEST(FilePathCheck, CanonicalFormRefusesOverlongInput) {
    wchar_t out[FILEPATH_MAX];
    EXPECT_EQ(0u, filepath_canonicalize(out, L"C:\\a\\..\\b\\.\\c"));
    EXPECT_STREQ(L"C:\\b\\c", out);
    // 3 + 257 = 260 characters is one more than fits. The refusal must also clear the output,
    // which still holds "C:\b\c" from the call before.
    EXPECT_EQ(161u, filepath_canonicalize(out, (L"C:\\" + std::wstring(257, L'x')).c_str()));
    EXPECT_STREQ(L"", out);
    EXPECT_EQ(161u, filepath_canonicalize(out, nullptr));
    // 259 characters still fit.
    EXPECT_EQ(0u, filepath_canonicalize(out, (L"C:\\" + std::wstring(256, L'y')).c_str()));
    EXPECT_EQ(259u, wcslen(out));
}

TEST(FilePathRoots, KindsAndRoots) {
    // Kind 1 is a drive, 2 a UNC server and 0 neither. A drive letter counts only when the text
    // ends after the colon or a separator follows, so "C:x" is kind 0. The root leaves out the
    // separator after it and keeps the case and slashes of the input: "//srv/share" gives "//srv".
    struct Case {
        const wchar_t* path;
        int kind;
        const wchar_t* root;
        bool drive_root, unc_server;
    } cases[] = {
        {L"C:", 1, L"C:", true, false},
        {L"c:\\", 1, L"c:", true, false},
        {L"C:/x", 1, L"C:", false, false},
        {L"C:x", 0, nullptr, false, false},
        {L"\\\\srv", 2, L"\\\\srv", false, true},
        {L"\\\\srv\\", 2, L"\\\\srv", false, true},
        {L"//srv/share", 2, L"//srv", false, false},
        {L"\\\\srv\\share\\dir", 2, L"\\\\srv", false, false},
        {L"\\\\", 0, nullptr, false, false},
        {L"\\/x", 0, nullptr, false, false},
        {L"", 0, nullptr, false, false},
        {L"relative\\x", 0, nullptr, false, false},
        {L"1:\\", 0, nullptr, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.kind, filepath_root_kind(c.path));
        EXPECT_EQ(c.drive_root, filepath_is_drive_root(c.path));
        EXPECT_EQ(c.unc_server, filepath_is_unc_server(c.path));
        EXPECT_EQ(c.kind == 2, filepath_is_unc(c.path));
        // The marker text shows that filepath_root leaves its output alone for kind 0, so callers
        // must look at the returned kind before they use the root.
        wchar_t root[FILEPATH_MAX] = L"untouched";
        EXPECT_EQ(c.kind, filepath_root(c.path, root));
        EXPECT_STREQ(c.root ? c.root : L"untouched", root);
    }
    EXPECT_EQ(0, filepath_root_kind(nullptr));
    EXPECT_EQ((u32)DRIVE_FIXED, filepath_drive_type(L"c:\\windows"));
    EXPECT_EQ(0u, filepath_drive_type(L"\\\\srv\\x"));
}

TEST(FilePathComponents, SplitJoinAndParts) {
    wchar_t unc[FILEPATH_MAX] = L"\\\\server\\share\\folder";
    wchar_t* comps[8];
    // The two leading backslashes stay with the server name, so a UNC path starts with "\\server"
    // and not with empty components. The slot after the last component is set to null.
    ASSERT_EQ(3, filepath_split_components(unc, comps, 8));
    EXPECT_STREQ(L"\\\\server", comps[0]);
    EXPECT_STREQ(L"share", comps[1]);
    EXPECT_STREQ(L"folder", comps[2]);
    EXPECT_EQ(nullptr, comps[3]);

    wchar_t p[FILEPATH_MAX] = L"C:\\a/b\\c\\";
    ASSERT_EQ(5, filepath_split_components(p, comps, 8));
    EXPECT_STREQ(L"", comps[4]); // a trailing separator gives an empty last component
    wchar_t joined[FILEPATH_MAX];
    // Joining writes backslashes whatever the input had, so the "a/b" part comes back as "a\b".
    filepath_join(joined, comps, 3);
    EXPECT_STREQ(L"C:\\a\\b", joined);
    // The range is half open: 1 to 4 takes components 1, 2 and 3, and 3 to 3 is empty.
    filepath_join_range(joined, comps, 1, 4);
    EXPECT_STREQ(L"a\\b\\c", joined);
    filepath_join_range(joined, comps, 3, 3);
    EXPECT_STREQ(L"", joined);
    // A count of 0 still yields the first component, unlike the empty range above.
    filepath_join(joined, comps, 0);
    EXPECT_STREQ(L"C:", joined);

    // The capacity bounds the count and leaves room for the null.
    wchar_t q[FILEPATH_MAX] = L"a\\b\\c\\d";
    ASSERT_EQ(2, filepath_split_components(q, comps, 3));
    EXPECT_EQ(nullptr, comps[2]);

    // The extension starts at the last dot of the name, so "file.tar.gz" gives ".gz" and the dot
    // in "dir.d" is ignored. For "C:name.txt" the two functions differ: filepath_split keeps "C:"
    // in the name, while the name offset is 2, just after the colon.
    struct Case {
        const wchar_t *path, *folder, *name, *ext;
        int name_offset;
    } cases[] = {
        {L"single", L"", L"single", L"", 0},
        {L"C:\\dir\\file.tar.gz", L"C:\\dir", L"file.tar.gz", L".gz", 7},
        {L"C:\\dir.d\\noext", L"C:\\dir.d", L"noext", L"", 9},
        {L"C:name.txt", L"", L"C:name.txt", L".txt", 2},
        {L"\\\\srv\\share\\x.y", L"\\\\srv\\share", L"x.y", L".y", 12},
        {L"", L"", L"", L"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        wchar_t folder[FILEPATH_MAX], name[FILEPATH_NAME_MAX], ext[FILEPATH_NAME_MAX];
        filepath_split(c.path, folder, name);
        EXPECT_STREQ(c.folder, folder);
        EXPECT_STREQ(c.name, name);
        filepath_ext(c.path, ext);
        EXPECT_STREQ(c.ext, ext);
        EXPECT_EQ(c.name_offset, filepath_name_offset(c.path));
    }

    // The result is the number of components in the prefix when all of them match, ignoring case:
    // "C:" and "Users" make 2. Components are compared whole, so "Users2" does not match "Users",
    // and a path shorter than the prefix gives 0.
    EXPECT_EQ(2, filepath_prefix_depth(L"C:\\Users\\me\\x", L"c:\\users"));
    EXPECT_EQ(0, filepath_prefix_depth(L"C:\\Users2\\me", L"C:\\Users"));
    EXPECT_EQ(0, filepath_prefix_depth(L"C:", L"C:\\Users"));
    EXPECT_EQ(0, filepath_prefix_depth(L"C:\\x", L""));
}

TEST(FilePathBackslash, AddAndStrip) {
    wchar_t p[FILEPATH_MAX] = L"C:\\dir";
    filepath_add_backslash(p);
    EXPECT_STREQ(L"C:\\dir\\", p);
    filepath_add_backslash(p);
    EXPECT_STREQ(L"C:\\dir\\", p);
    wchar_t e[FILEPATH_MAX] = L"";
    // Empty text stays empty, since a lone backslash would turn it into the root of the current
    // drive.
    filepath_add_backslash(e);
    EXPECT_STREQ(L"", e);
    wchar_t s[FILEPATH_MAX] = L"C:\\dir\\\\\\";
    // Stripping removes the whole run of trailing backslashes, not just one.
    filepath_strip_backslash(s);
    EXPECT_STREQ(L"C:\\dir", s);
    // A full buffer is not overrun.
    std::wstring full(259, L'f');
    wchar_t f[FILEPATH_MAX];
    wcscpy(f, full.c_str());
    filepath_add_backslash(f);
    EXPECT_EQ(259u, wcslen(f));
}

TEST(FilePathSpecial, ContractAndExpandTheDocumentsFolder) {
    wchar_t docs[MAX_PATH];
    // The folder is asked of the shell because users can move it, so no fixed path would hold on
    // every machine.
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, docs, CSIDL_PERSONAL, FALSE));
    std::wstring d = docs;
    wchar_t out[FILEPATH_MAX];
    filepath_contract(d.c_str(), out);
    EXPECT_STREQ(L":D", out);
    filepath_contract((d + L"\\pics\\a.png").c_str(), out);
    EXPECT_STREQ(L":D\\pics\\a.png", out);
    // A folder whose name merely begins with the Documents folder's name.
    filepath_contract((d + L"X\\a.png").c_str(), out);
    // (It may still lie under the profile folder and so use ":H".)
    EXPECT_NE(0, wcsncmp(out, L":D", 2)) << out;

    EXPECT_EQ(0, filepath_expand(L":D", out));
    EXPECT_EQ(d, std::wstring(out));
    EXPECT_EQ(0, filepath_expand(L":D\\pics\\a.png", out));
    EXPECT_EQ(d + L"\\pics\\a.png", std::wstring(out));
    // An unknown letter returns -1 but still copies the text to the output unchanged. A path
    // without shorthand is copied too, and counts as success.
    EXPECT_EQ(-1, filepath_expand(L":X\\a", out));
    EXPECT_STREQ(L":X\\a", out);
    EXPECT_EQ(0, filepath_expand(L"C:\\plain", out));
    EXPECT_STREQ(L"C:\\plain", out);

    // Every shorthand reads back to what it came from.
    for (wchar_t letter : {L'D', L'L', L'R', L'H'}) {
        wchar_t folder[FILEPATH_MAX];
        ASSERT_TRUE(filepath_special_folder(letter, folder)) << (char)letter;
        std::wstring full = std::wstring(folder) + L"\\sub\\f.txt";
        wchar_t shorthand[FILEPATH_MAX], back[FILEPATH_MAX];
        filepath_contract(full.c_str(), shorthand);
        // Only the colon is checked, not the letter, because one special folder may lie inside
        // another and be contracted with a different letter.
        EXPECT_EQ(L':', shorthand[0]);
        EXPECT_EQ(0, filepath_expand(shorthand, back));
        EXPECT_EQ(0, _wcsicmp(full.c_str(), back)) << (char)letter;
    }
}

TEST(FilePathLocality, UncIsRemoteAndTheSystemDiskIsLocal) {
    // The "Q:" check below relies on the machine having no fixed disk under that letter.
    EXPECT_EQ(1, filepath_is_remote(L"\\\\server\\share\\x"));
    wchar_t windir[MAX_PATH];
    GetWindowsDirectoryW(windir, MAX_PATH);
    EXPECT_EQ(0, filepath_is_remote(windir));
    // A drive letter with no drive behind it is not a local fixed disk.
    EXPECT_EQ(1, filepath_is_remote(L"Q:\\nothing"));
    wchar_t target[FILEPATH_MAX];
    EXPECT_NE(0u, filepath_reparse_target(target, nullptr, nullptr, windir)); // not a link
}

// A junction in a scratch folder pointing at the Windows folder. Returns false
// when the file system here cannot hold one.
static bool make_junction(const std::wstring& link, const std::wstring& target) {
    if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
    // Opening a directory needs FILE_FLAG_BACKUP_SEMANTICS, and FILE_FLAG_OPEN_REPARSE_POINT opens
    // the folder itself instead of following a link. A failure from here on leaves the empty
    // folder behind for the caller to remove.
    HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    std::wstring sub = L"\\??\\" + target;
    // An 8-byte header, 8 bytes of offsets and lengths, then both names with their nulls at 2
    // bytes a character. The vector starts zeroed, which supplies the reserved field and the
    // nulls. For "C:\Windows" that is 16 + (15 + 11) * 2 = 68 bytes.
    std::vector<u8> buf(8 + 8 + (sub.size() + 1 + target.size() + 1) * 2);
    u32 tag = 0xA0000003u;
    // The stored length leaves out the 8-byte header: 60 in that example.
    u16 data_len = (u16)(buf.size() - 8);
    memcpy(buf.data(), &tag, 4);
    memcpy(buf.data() + 4, &data_len, 2);
    // Offset and length of the substitute name, then of the print name, in bytes. Offsets count
    // from byte 16, where the names begin, and lengths exclude the nulls: {0, 28, 30, 20} for
    // "C:\Windows".
    u16 f[4] = {0, (u16)(sub.size() * 2), (u16)((sub.size() + 1) * 2), (u16)(target.size() * 2)};
    memcpy(buf.data() + 8, f, 8);
    memcpy(buf.data() + 16, sub.c_str(), sub.size() * 2);
    memcpy(buf.data() + 16 + (sub.size() + 1) * 2, target.c_str(), target.size() * 2);
    DWORD got = 0;
    BOOL ok = DeviceIoControl(h, 0x000900A4 /* FSCTL_SET_REPARSE_POINT */, buf.data(), (DWORD)buf.size(), nullptr, 0,
                              &got, nullptr);
    CloseHandle(h);
    return ok;
}

TEST(FilePathLocality, JunctionTargetsAreRead) {
    wchar_t tmp[MAX_PATH], windir[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    GetWindowsDirectoryW(windir, MAX_PATH);
    // The process id keeps test runs going on at the same time from sharing a link.
    std::wstring link = std::wstring(tmp) + L"nevjunction_" + std::to_wstring(GetCurrentProcessId());
    bool made = make_junction(link, windir);
    if (!made) {
        RemoveDirectoryW(link.c_str());
        GTEST_SKIP() << "this file system does not take junctions";
    }
    wchar_t target[FILEPATH_MAX], print[FILEPATH_MAX];
    u32 tag = 0;
    EXPECT_EQ(0u, filepath_reparse_target(target, print, &tag, link.c_str()));
    EXPECT_EQ(0, _wcsicmp(windir, target)) << target;
    EXPECT_EQ(0, _wcsicmp(windir, print)) << print;
    EXPECT_EQ(0xA0000003u, tag);
    EXPECT_EQ(0, filepath_is_remote((link + L"\\system32").c_str()));
    // This removes the junction, not the Windows folder behind it. The checks above are EXPECTs so
    // that a failed one does not skip this cleanup.
    RemoveDirectoryW(link.c_str());
}

} // namespace
