// The loader of the system libraries linked to load at their first call
// (foundation/delayload.cpp), at the first calls of functions no other code
// of this executable calls: the arguments reach the function as the caller
// passed them, floating-point ones too, and threads that make the first calls
// at once each get the right result, with every slot left holding the
// library's function on a page as protected as it was. Entries made here in
// the executable's data reach the loader's other paths: an import by number,
// and a library or function that is not there (a crash record that names it).
#include <gtest/gtest.h>

#include "child_run.h"
#include "threads_together.h"

#include <windows.h>
#include <oleauto.h>
#include <shlwapi.h>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
extern void* __imp_VariantTimeToSystemTime;
extern void* __imp_VarR8Round;
extern void* __imp_StrToIntA;
extern void* __imp_StrCmpNIA;
extern void* __imp_PathFindExtensionA;
extern void* __imp_PathIsRelativeA;
extern void* __imp_StrChrA;
extern IMAGE_DOS_HEADER __ImageBase;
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

// One library's entry as the late-import libraries make it (all fields
// offsets from the image base), with its tables: one function, by name or
// by number.
struct Descriptor {
    DWORD attributes, dll_name, module, address_table, name_table, bound_table, unload_table, stamp;
};
struct LateEntry {
    Descriptor d;
    char dll[32];
    HMODULE module;
    FARPROC table[2];
    IMAGE_THUNK_DATA64 names[2];
    WORD hint;
    char name[32];
};
static_assert(offsetof(LateEntry, hint) + sizeof(WORD) == offsetof(LateEntry, name));
LateEntry g_entry; // in the image: its offsets fit the fields

DWORD image_offset(const void* p) { return (DWORD)((const char*)p - (const char*)&__ImageBase); }

extern "C" FARPROC __delayLoadHelper2(const Descriptor* d, FARPROC* slot);

// A fresh entry for dll's function name, or its number when name is null.
LateEntry* late_entry(const char* dll, const char* name, WORD number)
{
    LateEntry& e = g_entry;
    e = LateEntry{};
    strcpy(e.dll, dll);
    if (name) {
        strcpy(e.name, name);
        e.names[0].u1.AddressOfData = image_offset(&e.hint);
    } else {
        e.names[0].u1.Ordinal = IMAGE_ORDINAL_FLAG64 | number;
    }
    e.table[0] = (FARPROC)1; // the stub's address in a real table
    e.d = {1, image_offset(e.dll), image_offset(&e.module), image_offset(e.table), image_offset(e.names), 0, 0, 0};
    return &e;
}

// The number kernel32 exports name under.
WORD export_number(HMODULE h, const char* name)
{
    const char* base = (const char*)h;
    const IMAGE_NT_HEADERS64* nt = (const IMAGE_NT_HEADERS64*)(base + ((const IMAGE_DOS_HEADER*)h)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    const IMAGE_EXPORT_DIRECTORY* ex = (const IMAGE_EXPORT_DIRECTORY*)(base + dir.VirtualAddress);
    const DWORD* names = (const DWORD*)(base + ex->AddressOfNames);
    const WORD* numbers = (const WORD*)(base + ex->AddressOfNameOrdinals);
    for (DWORD i = 0; i < ex->NumberOfNames; i++)
        if (!strcmp(base + names[i], name)) return (WORD)(ex->Base + numbers[i]);
    return 0;
}

TEST(DelayLoad, EntriesByNameAndByNumberFillTheirSlot)
{
    HMODULE k32 = GetModuleHandleA("kernel32.dll");
    const FARPROC want = GetProcAddress(k32, "GetTickCount");
    LateEntry* e = late_entry("kernel32.dll", "GetTickCount", 0);
    const DWORD was = protection(e->table);
    EXPECT_EQ(__delayLoadHelper2(&e->d, &e->table[0]), want);
    EXPECT_EQ(e->table[0], want);
    EXPECT_EQ(e->module, k32);
    EXPECT_EQ(protection(e->table), was);
    const WORD number = export_number(k32, "GetTickCount");
    ASSERT_NE(number, 0);
    e = late_entry("kernel32.dll", nullptr, number);
    EXPECT_EQ(__delayLoadHelper2(&e->d, &e->table[0]), want);
    EXPECT_EQ(e->table[0], want);
}

TEST(DelayLoad, DISABLED_LibraryNotThere)
{
    LateEntry* e = late_entry("nev_no_such_library.dll", "Anything", 0);
    __delayLoadHelper2(&e->d, &e->table[0]);
}

TEST(DelayLoad, DISABLED_FunctionNotThere)
{
    LateEntry* e = late_entry("kernel32.dll", "NevNoSuchFunction", 0);
    __delayLoadHelper2(&e->d, &e->table[0]);
}

// The process ends with the loader's code, and its crash record names what
// was missing.
TEST(DelayLoad, MissingLibraryOrFunctionEndsTheRunNamingIt)
{
    struct Case {
        const char* test;
        DWORD code;
        const char* said;
    };
    const Case cases[] = {
        {"DISABLED_LibraryNotThere", 0xC06D007E, "(nev_no_such_library.dll)"},
        {"DISABLED_FunctionNotThere", 0xC06D007F, "(NevNoSuchFunction)"},
    };
    for (const Case& c : cases) {
        ChildRun r = run_child("DelayLoad", c.test);
        EXPECT_EQ(r.exit_code, c.code) << c.test << "\n" << r.err;
        char code[16];
        snprintf(code, sizeof code, "0x%08lX", (unsigned long)c.code);
        const size_t at = r.err.find(std::string("nev-crash: exception ") + code);
        ASSERT_NE(at, std::string::npos) << c.test << "\n" << r.err;
        const size_t line_end = r.err.find('\n', at);
        EXPECT_NE(r.err.substr(at, line_end - at).find(c.said), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(std::string("nev-crash: in test DelayLoad.") + c.test), std::string::npos) << r.err;
    }
}

} // namespace delayload
