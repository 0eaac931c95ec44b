// Times: FILETIME counts (100 ns since 1601, unsigned 64-bit) and patterns.
#include "foundation/sys.h"

#include "foundation/wsb.h"

// Converts between FILETIME, a plain 64-bit count and SYSTEMTIME, formats times as text and reads
// file times. The two static helpers join and split the halves of a FILETIME, so the other
// functions can pass and compare a time as one number. The count carries no mark of being UTC or
// local; callers must keep track of which they hold.
static u64 ft_to_u64(FILETIME ft)
{
    return (u64)ft.dwHighDateTime << 32 | ft.dwLowDateTime;
}

static FILETIME u64_to_ft(u64 t)
{
    return FILETIME{(DWORD)t, (DWORD)(t >> 32)};
}

u64 sys_time_now()
{
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return ft_to_u64(ft);
}

void sys_time_local_now(SYSTEMTIME* out)
{
    GetLocalTime(out);
}

// The shift used is the one in force now, even for a date in the other half of the year. A failed
// conversion gives 0, as out starts zeroed.
u64 sys_time_to_local(u64 time)
{
    FILETIME in = u64_to_ft(time), out{};
    FileTimeToLocalFileTime(&in, &out);
    return ft_to_u64(out);
}

int sys_systemtime_to_time(const SYSTEMTIME* st, u64* out)
{
    FILETIME ft{};
    if (!SystemTimeToFileTime(st, &ft)) return -1;
    *out = ft_to_u64(ft);
    return 0;
}

int sys_time_to_systemtime(u64 time, SYSTEMTIME* out)
{
    FILETIME ft = u64_to_ft(time);
    return FileTimeToSystemTime(&ft, out) ? 0 : -1;
}

// Runs of equal pattern letters: Y year (two digits below three letters, else
// four), M month, D day, h hour, s second ("%02d" from two letters, else
// "%d"), m minute (or milliseconds "%04d" from three letters), l milliseconds
// "%03d"; anything else is copied.
int sys_time_format(wchar_t* buffer, u32 size, const wchar_t* pattern, i64 time)
{
    if (size == 0) return -1;
    u64 t;
    // A negative time asks for the current local time; others are printed as given, with no zone
    // shift.
    if (time < 0)
        t = sys_time_to_local(sys_time_now());
    else
        t = (u64)time;
    if (t > SYS_TIME_MAX) {
        wsb_copy(buffer, size, L"XXXX-XX-XX xx:xx:xx");
        return -1;
    }
    SYSTEMTIME st{};
    sys_time_to_systemtime(t, &st);
    WStrBuilder sb;
    wsb_init(&sb, buffer, size);
    const wchar_t* p = pattern;
    // Each pass takes one run: for March 2026, "YY-M" gives "26", "-" and "3".
    while (*p) {
        wchar_t c = *p;
        u32 n = 1;
        while (p[n] == c) n++;
        auto two = [&](int v) { wsb_appendf(&sb, n >= 2 ? L"%02d" : L"%d", v); };
        switch (c) {
        case L'Y':
            if (n < 3)
                wsb_appendf(&sb, L"%02d", st.wYear % 100);
            else
                wsb_appendf(&sb, L"%04d", st.wYear % 10000);
            break;
        case L'M': two(st.wMonth); break;
        case L'D': two(st.wDay); break;
        case L'h': two(st.wHour); break;
        case L'm':
            if (n >= 3)
                wsb_appendf(&sb, L"%04d", st.wMilliseconds);
            else
                two(st.wMinute);
            break;
        case L's': two(st.wSecond); break;
        case L'l': wsb_appendf(&sb, L"%03d", st.wMilliseconds); break;
        default: wsb_append_n(&sb, p, n); break;
        }
        p += n;
    }
    return 0;
}

ErrorCode sys_file_mtime(u64* out, const wchar_t* path)
{
    WIN32_FIND_DATAW fd;
    // FindExInfoBasic needs Windows 7, version word 0x601; it leaves out the short name, which is
    // not used here.
    FINDEX_INFO_LEVELS level = sys_info.sys_version_word > 0x600 ? FindExInfoBasic : FindExInfoStandard;
    // The time comes from the directory entry, so the file itself is not opened.
    HANDLE h = FindFirstFileExW(path, level, &fd, FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) return (ErrorCode)GetLastError();
    FindClose(h);
    *out = ft_to_u64(fd.ftLastWriteTime);
    return 0;
}

ErrorCode sys_file_mtime_local(u64* out, const wchar_t* path)
{
    ErrorCode r = sys_file_mtime(out, path);
    if (r == 0) *out = sys_time_to_local(*out);
    return r;
}
