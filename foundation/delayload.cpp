// The loader behind the system libraries linked to load at their first call
// (the late-import libraries the build makes; see the top CMakeLists). Each
// late function's first call lands here through its stub: the library is
// loaded once, the function looked up by the name (or number) the import's
// name table gives, and its slot in the import address table filled, so that
// later calls go straight to it.
//
// The toolchain ships a loader of its own, which writes the slot in place.
// lld puts the late imports' address table with the other import tables in a
// read-only section (GNU ld kept it writable), where that write faults: this
// one opens the slot's page for the write and closes it again.
#include <windows.h>

#include <cstdint>

namespace {

// The delay-load directory entry the late-import libraries make (all fields
// offsets from the image base: attribute bit 0 set).
struct DelayDescriptor {
    DWORD attributes;
    DWORD dll_name;
    DWORD module;
    DWORD address_table;
    DWORD name_table;
    DWORD bound_table;
    DWORD unload_table;
    DWORD stamp;
};

// The exception a failed late load raises (severity error, facility 0x6D,
// the system error code): the codes the toolchain's loader raises, so that a
// crash record reads the same under either.
DWORD failure_code(DWORD error) { return 0xC06D0000u | (error & 0xFFFF); }

[[noreturn]] void fail(DWORD error, const char* what)
{
    ULONG_PTR info = (ULONG_PTR)what;
    RaiseException(failure_code(error), EXCEPTION_NONCONTINUABLE, 1, &info);
    for (;;) ExitProcess(3);
}

} // namespace

extern "C" IMAGE_DOS_HEADER __ImageBase;

// The loader proper; __delayLoadHelper2 (below) is its entry.
extern "C" FARPROC nev_delay_load(const DelayDescriptor* d, FARPROC* slot)
{
    // The whole image, not the 64-byte header the name is declared as (the
    // checked build's object-size checks would stop every read past it).
    char* base = (char*)&__ImageBase;
    __asm__("" : "+r"(base));
    if (!(d->attributes & 1)) fail(ERROR_INVALID_PARAMETER, "delay-load entry without offsets");
    const char* dll = base + d->dll_name;
    HMODULE* cached = (HMODULE*)(base + d->module);
    HMODULE h = (HMODULE)InterlockedCompareExchangePointer((void* volatile*)cached, nullptr, nullptr);
    if (!h) {
        h = LoadLibraryA(dll);
        if (!h) fail(ERROR_MOD_NOT_FOUND, dll);
        // Two threads may load it at once: one handle stays, the other's
        // reference is given back.
        HMODULE was = (HMODULE)InterlockedCompareExchangePointer((void* volatile*)cached, h, nullptr);
        if (was) {
            FreeLibrary(h);
            h = was;
        }
    }
    FARPROC* const table = (FARPROC*)(base + d->address_table);
    const IMAGE_THUNK_DATA64* names = (const IMAGE_THUNK_DATA64*)(base + d->name_table);
    const ULONGLONG entry = names[slot - table].u1.AddressOfData;
    const char* name = IMAGE_SNAP_BY_ORDINAL64(entry)
                           ? (const char*)(uintptr_t)IMAGE_ORDINAL64(entry)
                           : (const char*)((const IMAGE_IMPORT_BY_NAME*)(base + (DWORD)entry))->Name;
    FARPROC f = GetProcAddress(h, name);
    if (!f) fail(ERROR_PROC_NOT_FOUND, IMAGE_SNAP_BY_ORDINAL64(entry) ? dll : name);
    // One slot's page at a time: a thread closing the page after its write
    // would otherwise close it under another's.
    static SRWLOCK lock = SRWLOCK_INIT;
    AcquireSRWLockExclusive(&lock);
    DWORD was = 0;
    const bool opened = VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &was) != 0;
    __atomic_store_n(slot, f, __ATOMIC_RELEASE);
    if (opened && was != PAGE_READWRITE) VirtualProtect(slot, sizeof *slot, was, &was);
    ReleaseSRWLockExclusive(&lock);
    return f;
}

// The entry the stubs call. Their common part keeps rcx, rdx, r8 and r9 for
// the late function's call, not xmm0 to xmm3, which the library load and the
// look-up are free to change: the first call of a function taking a float or
// a double by value would get those arguments changed. This keeps them.
__asm__(".text\n"
        ".globl __delayLoadHelper2\n"
        ".def __delayLoadHelper2; .scl 2; .type 32; .endef\n"
        ".seh_proc __delayLoadHelper2\n"
        "__delayLoadHelper2:\n"
        "    subq $0x68, %rsp\n"
        "    .seh_stackalloc 0x68\n"
        "    movdqa %xmm0, 0x20(%rsp)\n"
        "    .seh_savexmm %xmm0, 0x20\n"
        "    movdqa %xmm1, 0x30(%rsp)\n"
        "    .seh_savexmm %xmm1, 0x30\n"
        "    movdqa %xmm2, 0x40(%rsp)\n"
        "    .seh_savexmm %xmm2, 0x40\n"
        "    movdqa %xmm3, 0x50(%rsp)\n"
        "    .seh_savexmm %xmm3, 0x50\n"
        "    .seh_endprologue\n"
        "    call nev_delay_load\n"
        "    movdqa 0x20(%rsp), %xmm0\n"
        "    movdqa 0x30(%rsp), %xmm1\n"
        "    movdqa 0x40(%rsp), %xmm2\n"
        "    movdqa 0x50(%rsp), %xmm3\n"
        "    addq $0x68, %rsp\n"
        "    ret\n"
        ".seh_endproc\n");
