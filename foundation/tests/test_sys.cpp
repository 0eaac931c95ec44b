/*
 * Tests the Windows-facing helpers for time, processor features, DPI, registry, fonts and regions,
 * together with the arena allocator. Each test builds its own objects and releases them at the
 * end. The registry and file time tests also work on real user state, a key under
 * HKEY_CURRENT_USER and a temporary file, and remove it as their last steps.
 */
#include <gtest/gtest.h>

#include "foundation/mem.h"
#include "foundation/sys.h"

#include <string>

// Builds a time value from calendar fields, leaving the weekday zero. A failed conversion is
// recorded with EXPECT and the caller still gets a value, because ASSERT cannot be used in a
// function that returns one.
static u64 time_of(int y, int mo, int d, int h, int mi, int s, int ms)
{
    SYSTEMTIME st{};
    st.wYear = (WORD)y;
    st.wMonth = (WORD)mo;
    st.wDay = (WORD)d;
    st.wHour = (WORD)h;
    st.wMinute = (WORD)mi;
    st.wSecond = (WORD)s;
    st.wMilliseconds = (WORD)ms;
    u64 t = 0;
    EXPECT_EQ(sys_systemtime_to_time(&st, &t), 0);
    return t;
}

TEST(SysTime, FormatPatterns)
{
    const u64 t = time_of(2007, 3, 4, 5, 6, 7, 89);
    // Letter case matters: M is the month and m the minute. One or two Y give a two-digit year,
    // three or four the full one. Both mmm and l print the 89 milliseconds, with four and three
    // digits.
    const struct {
        const wchar_t* pattern;
        const wchar_t* text;
    } cases[] = {
        {L"YYYYMMDD.hhmmss", L"20070304.050607"},
        {L"Y-M-D", L"07-3-4"},
        {L"YY/MM/DD h:m:s", L"07/03/04 5:6:7"},
        {L"hh:mm:ss.lll", L"05:06:07.089"},
        {L"mmm", L"0089"},
        {L"l", L"089"},
        {L"YYY", L"2007"},
        {L"[x] Y", L"[x] 07"},
        {L"", L""},
    };
    for (auto& c : cases) {
        wchar_t buf[64];
        EXPECT_EQ(sys_time_format(buf, 64, c.pattern, (i64)t), 0);
        EXPECT_EQ(std::wstring(buf), c.text) << c.pattern;
    }
    // Room for five characters and the terminator, so "20070304" becomes "20070" and the call
    // still returns 0.
    wchar_t small[6];
    EXPECT_EQ(sys_time_format(small, 6, L"YYYYMMDD", (i64)t), 0);
    EXPECT_EQ(std::wstring(small), L"20070"); // cut silently
}

TEST(SysTime, LimitAndNow)
{
    wchar_t buf[64];
    EXPECT_EQ(sys_time_format(buf, 64, L"YYYY-MM-DD hh:mm:ss.lll", (i64)SYS_TIME_MAX), 0);
    EXPECT_EQ(std::wstring(buf), L"9999-12-31 23:59:59.999");
    // One step past the limit fails and replaces the earlier text with a placeholder, so no stale
    // date remains in the buffer.
    EXPECT_EQ(sys_time_format(buf, 64, L"YYYY", (i64)SYS_TIME_MAX + 1), -1);
    EXPECT_EQ(std::wstring(buf), L"XXXX-XX-XX xx:xx:xx");
    // A negative time is the local time now.
    SYSTEMTIME now;
    sys_time_local_now(&now);
    EXPECT_EQ(sys_time_format(buf, 64, L"YYYY", -1), 0);
    // Only the year is compared, since the two clock readings are taken at different moments.
    EXPECT_EQ(_wtoi(buf), now.wYear);
    SYSTEMTIME back;
    ASSERT_EQ(sys_time_to_systemtime(time_of(2020, 2, 29, 23, 59, 58, 1), &back), 0);
    EXPECT_EQ(back.wDay, 29);
    EXPECT_EQ(back.wSecond, 58);
}

TEST(SysInfo, SimdLevelFromFeatureBits)
{
    // The bits are those of CPUID leaf 1, and the highest feature present decides: ecx bit 19
    // (SSE4.1) gives 65 whether or not edx reports SSE2. Rows with ecx 0 fall back to the edx
    // bits.
    const struct {
        u32 ecx, edx, level;
    } cases[] = {
        {1u << 20 | 1u << 19, 0, 66}, {1u << 19, 1u << 26, 65}, {1u << 9 | 1, 0, 49}, {1, 1u << 26, 48},
        {0, 1u << 26 | 1u << 25, 32}, {0, 1u << 25, 16},          {0, 1u << 23, 1},     {0, 0, 0},
    };
    for (auto& c : cases) EXPECT_EQ(sys_simd_level_of(c.ecx, c.edx), c.level) << c.ecx << " " << c.edx;
}

TEST(SysInfo, InitFillsRecord)
{
    ASSERT_EQ(sysinfo_init(), 0);
    EXPECT_EQ(sys_info.page_size, 4096u);
    // The mask is the page size less one, 4096 - 1.
    EXPECT_EQ(sys_info.page_mask, 4095u);
    EXPECT_EQ(sys_info.winnt, 1);
    EXPECT_GE(sys_info.sys_version_word, 0x600u);
    EXPECT_EQ(windows_version(), sys_info.sys_version_word);
    EXPECT_GE(sys_info.simd_level, (u32)SIMD_SSE41); // the tests are built with SSE4.1
    EXPECT_LE(sys_info.uac, 2);
}

TEST(SysDpi, ClampedTo96To192)
{
    EXPECT_EQ(sys_dpi_clamp(72), 96);
    EXPECT_EQ(sys_dpi_clamp(240), 192);
    EXPECT_EQ(sys_dpi_clamp(120), 120);
    int dpi = sys_screen_dpi();
    EXPECT_GE(dpi, 96);
    EXPECT_LE(dpi, 192);
}

TEST(SysReg, StringsDwordsAndWrongTypes)
{
    const wchar_t* sub = L"Software\\NevTest\\SysReg";
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, sub, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
    DWORD dw = 77;
    RegSetValueExW(key, L"dw", 0, REG_DWORD, (BYTE*)&dw, sizeof dw);
    const wchar_t text[] = L"hello";
    // sizeof counts the terminator too: six wide characters, 12 bytes.
    RegSetValueExW(key, L"sz", 0, REG_SZ, (BYTE*)text, sizeof text);
    RegCloseKey(key);

    wchar_t buf[32] = L"junk";
    EXPECT_EQ(sys_reg_read_string(HKEY_CURRENT_USER, sub, L"sz", buf, sizeof buf), 0u);
    EXPECT_EQ(std::wstring(buf), L"hello");
    wcscpy(buf, L"junk");
    // A value of the wrong type has its own error, distinct from the 2 for a missing value, and
    // the buffer is emptied in both cases.
    EXPECT_EQ(sys_reg_read_string(HKEY_CURRENT_USER, sub, L"dw", buf, sizeof buf), 1804u);
    EXPECT_EQ(buf[0], 0);
    wcscpy(buf, L"junk");
    EXPECT_EQ(sys_reg_read_string(HKEY_CURRENT_USER, sub, L"missing", buf, sizeof buf), 2u);
    EXPECT_EQ(buf[0], 0);
    // The size is in bytes, and one byte cannot hold even the terminator.
    EXPECT_EQ(sys_reg_read_string(HKEY_CURRENT_USER, sub, L"sz", buf, 1), 122u);
    EXPECT_EQ(sys_reg_read_string(nullptr, sub, L"sz", buf, sizeof buf), 87u);
    EXPECT_EQ(sys_reg_read_string(HKEY_CURRENT_USER, L"Software\\NevTest\\Absent", L"sz", buf, sizeof buf), 2u);
    // A short buffer cuts the text and stays terminated.
    wchar_t four[4];
    sys_reg_read_string(HKEY_CURRENT_USER, sub, L"sz", four, sizeof four);
    // wcsnlen looks at four characters at most, so a result below 4 proves that a terminator lies
    // inside the buffer.
    EXPECT_LT(wcsnlen(four, 4), 4u);

    EXPECT_EQ(sys_reg_read_dword(HKEY_CURRENT_USER, sub, L"dw", 5), 77u);
    // A wrong type, a missing value and a null key path all give the caller's default, 5.
    EXPECT_EQ(sys_reg_read_dword(HKEY_CURRENT_USER, sub, L"sz", 5), 5u);
    EXPECT_EQ(sys_reg_read_dword(HKEY_CURRENT_USER, sub, L"missing", 5), 5u);
    EXPECT_EQ(sys_reg_read_dword(HKEY_CURRENT_USER, nullptr, L"dw", 5), 5u);
    HKEY k = nullptr;
    EXPECT_EQ(sys_reg_open(&k, HKEY_CURRENT_USER, nullptr, KEY_READ), 87u);
    // Closing must succeed for the null key that the failed open leaves behind.
    EXPECT_EQ(sys_reg_close(&k), 0u);
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\NevTest");
}

TEST(SysFont, CreateMeasureRetainRelease)
{
    FontObject* f = font_create(6, -13, L"Terminal", FONT_FIXED_PITCH | FONT_BOLD | FONT_UNDERLINE, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->refs, 1);
    EXPECT_EQ(f->logfont.lfHeight, -13);
    EXPECT_EQ(f->logfont.lfPitchAndFamily, FIXED_PITCH);
    EXPECT_EQ(f->logfont.lfWeight, FW_BOLD);
    EXPECT_EQ(f->logfont.lfUnderline, 1);
    EXPECT_EQ(f->logfont.lfCharSet, DEFAULT_CHARSET);
    EXPECT_GT(f->metrics.tmHeight, 0);
    // The last argument, 1 here and 0 above, puts the @ before the face name, which is how Windows
    // names a font's vertical variant.
    FontObject* v = font_create(0, -12, L"Arial", 0, 1);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::wstring(v->logfont.lfFaceName), L"@Arial");
    // Retaining returns the same object with one more reference. A release takes the pointer's
    // address and sets it to null, so g and f each have to be released once.
    FontObject* g = font_retain(f);
    EXPECT_EQ(g, f);
    EXPECT_EQ(f->refs, 2);
    font_release(&g);
    EXPECT_EQ(g, nullptr);
    EXPECT_EQ(f->refs, 1);
    font_release(&f);
    font_release(&v);
    EXPECT_EQ(font_retain(nullptr), nullptr);
    EXPECT_NE(sys_thread_dc(), nullptr);
    sys_thread_dc_delete();
}

TEST(SysRgn, CombineAndTranslate)
{
    RECT a{0, 0, 10, 10}, b{5, 5, 20, 20};
    // The combine call writes into an existing region, so out is created empty first.
    HRGN ra = sys_rgn_rect(&a), rb = sys_rgn_rect(&b), out = sys_rgn_empty();
    EXPECT_EQ(sys_rgn_combine(out, ra, rb, RGN_AND), SIMPLEREGION);
    RECT box;
    GetRgnBox(out, &box);
    EXPECT_EQ(box.left, 5);
    EXPECT_EQ(box.right, 10);
    // The first call only asks for the size in bytes; the second fills the buffer.
    DWORD n = GetRegionData(out, 0, nullptr);
    std::string data(n, 0);
    GetRegionData(out, n, (RGNDATA*)data.data());
    // The overlap starts at (5, 5), so moving it by 100 and 7 gives a left edge of 105 and a top
    // of 12.
    HRGN moved = sys_rgn_from_data((RGNDATA*)data.data(), 100, 7);
    ASSERT_NE(moved, nullptr);
    GetRgnBox(moved, &box);
    EXPECT_EQ(box.left, 105);
    EXPECT_EQ(box.top, 12);
    for (HRGN r : {ra, rb, out, moved}) sys_rgn_delete(r);
    sys_rgn_delete(nullptr);
}

TEST(Arena, BestFitOverOneMegabyteBlocks)
{
    ASSERT_EQ(mem_init(), 0);
    MemArena* a = arena_create(0);
    ASSERT_NE(a, nullptr);
    u8* p1 = (u8*)arena_alloc(a, 600 * 1024);
    u8* p2 = (u8*)arena_alloc(a, 600 * 1024);
    // Both blocks have 1024 - 600 = 424 KB left at this point, and the tie goes to the first,
    // leaving 124 KB there.
    u8* p3 = (u8*)arena_alloc(a, 300 * 1024);
    ASSERT_TRUE(p1 && p2 && p3);
    // The second request does not fit beside the first: a second block.
    EXPECT_EQ(p3, p1 + 600 * 1024); // the first block's remaining 424 KB
    int blocks = 0;
    for (MemArenaBlock* b = a->first; b; b = b->next) blocks++;
    EXPECT_EQ(blocks, 2);
    EXPECT_EQ(a->first->remaining, 124u * 1024);
    EXPECT_EQ(a->last->remaining, 424u * 1024);
    // Best fit takes the fuller block that still holds the request.
    u8* p4 = (u8*)arena_alloc(a, 100 * 1024);
    EXPECT_EQ(p4, p3 + 300 * 1024);
    // Above 1 MB a dedicated block of its own; later small requests skip it.
    u8* big = (u8*)arena_alloc(a, 3 * 1024 * 1024);
    ASSERT_NE(big, nullptr);
    // Writing the last byte shows that the block really spans the full 3 MB.
    big[3 * 1024 * 1024 - 1] = 1;
    EXPECT_TRUE(a->last->dedicated);
    EXPECT_EQ(a->last->remaining, 0u);
    u8* p5 = (u8*)arena_alloc(a, 10);
    EXPECT_EQ(p5, p4 + 100 * 1024); // 24 KB left there, 424 KB in the second
    // 30 KB no longer fits in the first block's remainder, so the second block serves it.
    u8* p6 = (u8*)arena_alloc(a, 30 * 1024);
    EXPECT_EQ(p6, p2 + 600 * 1024);
    EXPECT_EQ(arena_alloc(a, 0), nullptr);
    memset(p1, 0xAB, 600 * 1024);
    arena_destroy(&a);
    EXPECT_EQ(a, nullptr);
    // The first call set a to null, and destroying a null arena has to be harmless.
    arena_destroy(&a);
}

TEST(SysTime, FileModificationTime)
{
    wchar_t dir[MAX_PATH], path[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    // The temporary path already ends in a backslash, and the process id keeps parallel runs from
    // sharing one file.
    wsprintfW(path, L"%snev_mtime_%u.txt", dir, GetCurrentProcessId());
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    u64 set = time_of(2011, 5, 6, 7, 8, 9, 0);
    // A time value has the layout of a FILETIME, low half first.
    FILETIME ft{(DWORD)set, (DWORD)(set >> 32)};
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
    // Opened with share mode 0, the file has to be closed before it is looked up by path.
    CloseHandle(h);
    u64 t = 0;
    ASSERT_EQ(sys_file_mtime(&t, path), 0u);
    EXPECT_EQ(t, set);
    u64 local = 0;
    ASSERT_EQ(sys_file_mtime_local(&local, path), 0u);
    EXPECT_EQ(local, sys_time_to_local(set));
    // Folders have one too; a missing path gives the Windows error.
    dir[wcslen(dir) - 1] = 0; // no trailing backslash
    EXPECT_EQ(sys_file_mtime(&t, dir), 0u);
    DeleteFileW(path);
    EXPECT_EQ(sys_file_mtime(&t, path), 2u);
}
