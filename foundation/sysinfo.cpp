// System information gathered at start: page size, Windows version and
// edition, WOW64, administrator and elevation state, the SIMD level.
#include "foundation/sys.h"

#include "foundation/err.h"

#include <cpuid.h>

// Fills the global sys_info with facts about the machine and the process. sysinfo_init works in
// order: page sizes, Windows version, then on NT the registry strings, WOW64 and token state, and
// last the SIMD level from CPUID. sys_os_name returns at once unless winnt is already set, and the
// token step compares the version word, so these steps cannot be swapped. A return of -1 leaves
// the fields of the later steps unwritten.
SystemInfo sys_info;

// The tests run from the newest set down and the first hit wins, so a processor with several bits
// set gets its highest level. With ecx 0x201, bits 20 and 19 are clear and bit 9 is set: the
// result is SIMD_SSSE3, though bit 0 is set too.
u32 sys_simd_level_of(u32 ecx, u32 edx)
{
    if (ecx & (1u << 20)) return SIMD_SSE42;
    if (ecx & (1u << 19)) return SIMD_SSE41;
    if (ecx & (1u << 9)) return SIMD_SSSE3;
    if (ecx & 1u) return SIMD_SSE3;
    if (edx & (1u << 26)) return SIMD_SSE2;
    if (edx & (1u << 25)) return SIMD_SSE;
    if (edx & (1u << 23)) return SIMD_MMX;
    return 0;
}

// Returns 0 with *out as 1 or 0, or -1 with *out left 0. Group attributes are not looked at, so a
// deny-only Administrators entry counts as membership too; sysinfo_init allows for that.
int sys_token_is_admin(HANDLE token, u8* out)
{
    *out = 0;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                  &admins)) {
        err_sys(0);
        return -1;
    }
    DWORD size = 0;
    // This call is expected to fail: it only asks for the size, and a size still 0 afterwards
    // means the query itself went wrong.
    GetTokenInformation(token, TokenGroups, nullptr, 0, &size);
    // The group list lives on the stack: it is small, and this runs before
    // the memory manager starts.
    alignas(8) u8 buffer[8192];
    auto* groups = (TOKEN_GROUPS*)buffer;
    if (size == 0 || size > sizeof buffer || !GetTokenInformation(token, TokenGroups, groups, size, &size)) {
        err_sys(size > sizeof buffer ? ERROR_INSUFFICIENT_BUFFER : 0);
        FreeSid(admins);
        return -1;
    }
    // Groups is declared with one element and runs on past it: index through a pointer.
    const SID_AND_ATTRIBUTES* group = groups->Groups;
    for (DWORD i = 0; i < groups->GroupCount; i++)
        if (EqualSid(group[i].Sid, admins)) *out = 1;
    FreeSid(admins);
    return 0;
}

void sys_os_name()
{
    if (!sys_info.winnt) return;
    HKEY key = nullptr;
    if (sys_reg_open(&key, HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", KEY_READ) != 0)
        return;
    sys_reg_query_string(key, L"ProductName", sys_info.product_name, 128);
    sys_reg_query_string(key, L"EditionID", sys_info.edition, 32);
    sys_reg_query_string(key, L"CSDVersion", sys_info.service_pack, 32);
    sys_reg_query_string(key, L"CurrentBuildNumber", sys_info.build, 32);
    sys_reg_query_string(key, L"ReleaseID", sys_info.release_id, 32);
    sys_reg_close(&key);
}

int sysinfo_init()
{
    GetSystemInfo(&sys_info.system);
    if (sys_info.system.dwPageSize != 4096) {
        err_app(ERRCAT_INCOHERENT, L"The system page size is not 4096.");
        return -1;
    }
    if (sys_info.system.dwAllocationGranularity != 65536) {
        err_app(ERRCAT_INCOHERENT, L"The memory allocation granularity is not 65536.");
        return -1;
    }
    sys_info.page_size = 4096;
    sys_info.page_mask = 4095;
    sys_info.page_mask_inv = ~(u64)4095;

    sys_info.os.dwOSVersionInfoSize = sizeof sys_info.os;
    if (!GetVersionExW((OSVERSIONINFOW*)&sys_info.os)) {
        sys_info.os.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
        GetVersionExW((OSVERSIONINFOW*)&sys_info.os);
    }
    // 6.1 becomes 0x601 and 10.0 becomes 0xA00, so versions compare as plain numbers.
    sys_info.sys_version_word = sys_info.os.dwMajorVersion << 8 | sys_info.os.dwMinorVersion;

    if (sys_info.os.dwPlatformId > 1) {
        sys_info.winnt = 1;
        sys_os_name();
        typedef BOOL(WINAPI * IsWow64Fn)(HANDLE, PBOOL);
        auto is_wow64 = (IsWow64Fn)(void*)GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IsWow64Process");
        BOOL wow = FALSE;
        sys_info.wow64 = is_wow64 && is_wow64(GetCurrentProcess(), &wow) && wow;
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            err_sys(0);
            return -1;
        }
        u8 member = 0;
        if (sys_token_is_admin(token, &member) != 0) {
            CloseHandle(token);
            return -1;
        }
        if (sys_info.sys_version_word < 0x600) {
            sys_info.uac = 0;
            sys_info.admin = member;
        } else {
            TOKEN_LINKED_TOKEN linked{};
            DWORD size = 0;
            // Failure here is not reported as an error: it is taken to mean no linked token, hence
            // uac 0. On success the linked handle belongs to this code and is closed at once, as
            // only its existence matters.
            if (GetTokenInformation(token, TokenLinkedToken, &linked, sizeof linked, &size)) {
                CloseHandle(linked.LinkedToken);
                TOKEN_ELEVATION_TYPE type;
                if (!GetTokenInformation(token, TokenElevationType, &type, sizeof type, &size)) {
                    err_sys(0);
                    CloseHandle(token);
                    return -1;
                }
                sys_info.uac = type == TokenElevationTypeFull ? 1 : 2;
            } else {
                sys_info.uac = 0;
            }
            // A filtered token still lists Administrators, as deny-only, so member is 1 there; uac
            // 2 therefore forces admin to 0.
            sys_info.admin = sys_info.uac == 2 ? 0 : member;
        }
        CloseHandle(token);
    } else {
        sys_info.winnt = 0;
        sys_info.admin = 1;
        sys_info.uac = 0;
    }

    unsigned a, b, c, d;
    if (__get_cpuid(1, &a, &b, &c, &d))
        sys_info.simd_level = sys_simd_level_of(c, d);
    else
        sys_info.simd_level = 0;
    return 0;
}
