// The loader of the system libraries linked to load at their first call
// (foundation/delayload.cpp), at the first calls of functions no other code
// of this executable calls: the arguments reach the function as the caller
// passed them, floating-point ones too, and threads that make the first calls
// at once each get the right result, with every slot left holding the
// library's function on a page as protected as it was.
#include <gtest/gtest.h>

#include "threads_together.h"

#include <windows.h>
#include <oleauto.h>
#include <shlwapi.h>
#include <atomic>
#include <cstring>

extern "C" {
extern void* __imp_VariantTimeToSystemTime;
extern void* __imp_VarR8Round;
extern void* __imp_StrToIntA;
extern void* __imp_StrCmpNIA;
extern void* __imp_PathFindExtensionA;
extern void* __imp_PathIsRelativeA;
extern void* __imp_StrChrA;
}

namespace delayload {

struct LateSlot {
    void** slot;
    const char* dll;
    const char* name;
};

void expect_filled(const LateSlot& s)
{
    HMODULE h = GetModuleHandleA(s.dll);
    ASSERT_NE(h, nullptr) << s.dll << " not loaded";
    EXPECT_EQ(*s.slot, (void*)GetProcAddress(h, s.name)) << s.name;
}

DWORD protection(const void* p)
{
    MEMORY_BASIC_INFORMATION mi{};
    VirtualQuery(p, &mi, sizeof mi);
    return mi.Protect;
}

// The stubs' common part keeps the integer argument registers only: a double
// in xmm0 and xmm1 must come through the library's load and the look-up.
TEST(DelayLoad, FirstCallKeepsFloatingPointArguments)
{
    const DWORD was = protection(&__imp_VariantTimeToSystemTime);
    volatile double t = 45000.5; // 15 March 2023, noon
    SYSTEMTIME st{};
    ASSERT_TRUE(VariantTimeToSystemTime(t, &st));
    EXPECT_EQ(st.wYear, 2023);
    EXPECT_EQ(st.wMonth, 3);
    EXPECT_EQ(st.wDay, 15);
    EXPECT_EQ(st.wHour, 12);
    volatile double x = 2.71828;
    double r = 0;
    ASSERT_EQ(VarR8Round(x, 2, &r), S_OK);
    EXPECT_EQ(r, 2.72);
    expect_filled({&__imp_VariantTimeToSystemTime, "oleaut32.dll", "VariantTimeToSystemTime"});
    expect_filled({&__imp_VarR8Round, "oleaut32.dll", "VarR8Round"});
    EXPECT_EQ(protection(&__imp_VariantTimeToSystemTime), was);
}

// Half the threads start on one function, the others each on another, so
// that the library's load, one slot and neighbouring slots are all raced.
TEST(DelayLoad, ThreadsMakingFirstCallsAtOnce)
{
    static const LateSlot slots[] = {
        {&__imp_StrToIntA, "shlwapi.dll", "StrToIntA"},
        {&__imp_StrCmpNIA, "shlwapi.dll", "StrCmpNIA"},
        {&__imp_PathFindExtensionA, "shlwapi.dll", "PathFindExtensionA"},
        {&__imp_PathIsRelativeA, "shlwapi.dll", "PathIsRelativeA"},
        {&__imp_StrChrA, "shlwapi.dll", "StrChrA"},
    };
    const int n = (int)(sizeof slots / sizeof slots[0]);
    DWORD was[n];
    for (int i = 0; i < n; i++) was[i] = protection(slots[i].slot);
    std::atomic<int> wrong{0};
    threads_together(24, [&](int id) {
        const int start = (id & 1) ? 0 : id % n;
        for (int k = 0; k < n; k++) {
            static const char text[] = "dir\\name.ext";
            switch ((start + k) % n) {
            case 0: wrong += StrToIntA("1234") != 1234; break;
            case 1: wrong += StrCmpNIA("ABCdef", "abcXYZ", 3) != 0; break;
            case 2: wrong += strcmp(PathFindExtensionA(text), ".ext") != 0; break;
            case 3: wrong += !PathIsRelativeA(text); break;
            case 4: wrong += StrChrA(text, '.') != text + 8; break;
            }
        }
    });
    EXPECT_EQ(wrong.load(), 0);
    for (int i = 0; i < n; i++) {
        expect_filled(slots[i]);
        EXPECT_EQ(protection(slots[i].slot), was[i]) << slots[i].name;
    }
}

} // namespace delayload
