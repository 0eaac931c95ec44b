// Processor topology. One worker per physical core: hyper-threads share a
// core's caches and units, so a second worker there only adds contention.
#include "foundation/cpu.h"

#include "foundation/err.h"

#include <windows.h>
#include <cpuid.h>
#include <cstring>
#include <vector>

// Works out which logical processors stand for the physical cores open to the process and
// publishes them in cpu_topology and cpu_worker_count. cpu_init picks a detection method by
// Windows version and available exports. The method returns a mask with one bit per core and fills
// in that core's processor mask, and cpu_topology_from_masks turns the pair into the arrays. These
// globals are written without a lock, so cpu_init has to finish before other threads read them.
// The AVX queries at the end use none of this state.
CpuTopology cpu_topology;
u32 cpu_worker_count;
static bool g_started;
static char g_method;

typedef BOOL(WINAPI* GlpiEx)(LOGICAL_PROCESSOR_RELATIONSHIP, PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, PDWORD);
typedef BOOL(WINAPI* Glpi)(PSYSTEM_LOGICAL_PROCESSOR_INFORMATION, PDWORD);
typedef LONG(WINAPI* RtlGetVersionFn)(PRTL_OSVERSIONINFOW);

// Packs major and minor into one comparable number: 6.1 gives 0x0601, 10.0 gives 0x0A00. On
// failure 0x0600 makes cpu_init pass over method A.
static u32 windows_version()
{
    RTL_OSVERSIONINFOW v = {};
    v.dwOSVersionInfoSize = sizeof(v);
    auto fn = (RtlGetVersionFn)(void*)GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion");
    if (!fn || fn(&v) != 0) return 0x0600;
    return (v.dwMajorVersion << 8) | (v.dwMinorVersion & 0xFF);
}

// m must not be zero, since __builtin_ctzll is undefined there.
static inline u32 lowest(u64 m) { return (u32)__builtin_ctzll(m); }

// Enters the processors of one core (within the process mask), represented by
// the lowest of them, unless a core with that representative is in already.
static void core_add(u64 m, u64* reps, u64* masks)
{
    if (!m || (*reps & (u64(1) << lowest(m)))) return;
    *reps |= u64(1) << lowest(m);
    // For m = 0b1100 the representative is processor 2, and masks[2] becomes 0b1100.
    masks[lowest(m)] = m;
}

void cpu_topology_from_masks(u64 representatives, const u64* mask_by_processor)
{
    CpuTopology t = {};
    // r &= r - 1 clears the lowest set bit, so cores come out in ascending order: representatives
    // 0b0101 give core_rep 0, 2.
    for (u64 r = representatives; r && t.core_count < CPU_MAX_CORES; r &= r - 1) {
        u32 p = lowest(r);
        t.core_rep[t.core_count] = p;
        t.core_mask[t.core_count] = mask_by_processor[p];
        t.core_count++;
    }
    cpu_topology = t;
    cpu_worker_count = t.core_count;
}

// Method A: the cores of the highest efficiency class.
static u64 method_a(GlpiEx fn, u64 process, u64* masks)
{
    DWORD len = 0;
    // The call without a buffer is expected to fail and leave the needed size in len. Returning
    // process is how each method says that it found nothing.
    if (fn(RelationProcessorCore, nullptr, &len) || GetLastError() != ERROR_INSUFFICIENT_BUFFER) return process;
    std::vector<u8> buf(len);
    auto* base = (SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*)buf.data();
    if (!fn(RelationProcessorCore, base, &len)) return process;
    struct Core {
        u64 mask;
        u8 eff;
    };
    std::vector<Core> cores;
    for (DWORD off = 0; off < len && cores.size() < 64;) {
        auto* r = (SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*)(buf.data() + off);
        // Records vary in length and are stepped over by Size, so a zero Size would loop forever.
        if (r->Size == 0) break;
        if (r->Relationship == RelationProcessorCore && r->Processor.GroupCount == 1)
            cores.push_back({(u64)r->Processor.GroupMask[0].Mask, r->Processor.Reserved[0]}); // the efficiency class byte
        off += r->Size;
    }
    // The best class is taken over all listed cores, before the process mask applies. If the
    // process may use none of those cores, reps stays 0 and process is returned.
    u8 best = 0;
    for (const Core& c : cores)
        if (c.eff > best) best = c.eff;
    u64 reps = 0;
    for (const Core& c : cores)
        if (c.eff == best) core_add(c.mask & process, &reps, masks);
    return reps ? reps : process;
}

// Method B: the same over the older record form, without efficiency classes.
static u64 method_b(Glpi fn, u64 process, u64* masks)
{
    DWORD len = 0;
    if (fn(nullptr, &len) || GetLastError() != ERROR_INSUFFICIENT_BUFFER) return process;
    std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> recs(len / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION) + 1);
    if (!fn(recs.data(), &len)) return process;
    size_t n = len / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION);
    if (n > 64) n = 64;
    u64 reps = 0;
    for (size_t i = 0; i < n; i++)
        if (recs[i].Relationship == RelationProcessorCore) core_add((u64)recs[i].ProcessorMask & process, &reps, masks);
    return reps ? reps : process;
}

// Method C: local APIC ids, on Intel processors with hyper-threading only.
static u64 method_c(u64 process, u64* masks)
{
    unsigned a, b, c, d;
    if (!__get_cpuid(0, &a, &b, &c, &d)) return process;
    char vendor[13];
    // CPUID leaf 0 spreads the vendor string over EBX, EDX, ECX, in that order.
    memcpy(vendor, &b, 4);
    memcpy(vendor + 4, &d, 4);
    memcpy(vendor + 8, &c, 4);
    vendor[12] = 0;
    u32 max_fn = a;
    if (strcmp(vendor, "GenuineIntel") != 0) return process;
    __get_cpuid(1, &a, &b, &c, &d);
    if (!(d & (1u << 28))) return process;
    u32 logical = (b >> 16) & 0xFF;
    u32 cores = 1;
    if (max_fn >= 4) {
        __cpuid_count(4, 0, a, b, c, d);
        cores = (a >> 26) + 1;
    }
    // With no more logical processors than cores there are no hyper-threads to group.
    if (cores == 0 || logical <= cores || logical % cores) return process;
    // With 16 logical processors and 8 cores, per_core is 2, so APIC ids 6 and 7 both land in
    // core_masks[3].
    u32 per_core = logical / cores;
    u64 core_masks[256] = {};
    HANDLE self = GetCurrentThread();
    DWORD_PTR old = SetThreadAffinityMask(self, (DWORD_PTR)process);
    for (u64 m = process; m; m &= m - 1) {
        u32 p = lowest(m);
        // CPUID answers for the processor it runs on, so the thread is pinned to each one in turn
        // before its APIC id is read.
        SetThreadAffinityMask(self, (DWORD_PTR)1 << p);
        Sleep(0);
        __get_cpuid(1, &a, &b, &c, &d);
        u32 apic = b >> 24;
        core_masks[(apic / per_core) & 255] |= u64(1) << p;
    }
    // A zero old means the first affinity call failed, leaving no earlier mask to restore.
    if (old) SetThreadAffinityMask(self, old);
    u64 reps = 0;
    for (u64 cm : core_masks) core_add(cm, &reps, masks);
    return reps ? reps : process;
}

int cpu_init()
{
    if (g_started) return 0;
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
        err_sys(0);
        return -1;
    }
    // Past this check process is nonzero, so the methods' fallback yields at least one core and
    // cpu_worker_count cannot be 0.
    if (process == 0) {
        err_app(ERRCAT_INCOHERENT, L"Process affinity mask is zero.");
        return -1;
    }
    u64 masks[64];
    for (u32 p = 0; p < 64; p++) masks[p] = u64(1) << p;
    u64 reps;
    if (system == 1) {
        reps = 1;
        g_method = '1';
    } else {
        HMODULE k32 = GetModuleHandleW(L"kernel32.dll");
        auto ex = (GlpiEx)(void*)GetProcAddress(k32, "GetLogicalProcessorInformationEx");
        auto plain = (Glpi)(void*)GetProcAddress(k32, "GetLogicalProcessorInformation");
        u32 version = windows_version();
        if (version > 0x0600 && ex) {
            reps = method_a(ex, process, masks);
            g_method = 'A';
        } else if (version >= 0x0600 && plain) {
            reps = method_b(plain, process, masks);
            g_method = 'B';
        } else {
            reps = method_c(process, masks);
            g_method = 'C';
        }
        // This also holds when no two allowed processors share a core; the masks are then single
        // bits already and the reset changes nothing.
        if (reps == (u64)process) {
            // Nothing found: every processor counts as its own core.
            for (u32 p = 0; p < 64; p++) masks[p] = u64(1) << p;
        }
    }
    cpu_topology_from_masks(reps, masks);
    g_started = true;
    return 0;
}

// The topology and worker count stay readable; only a later cpu_init is allowed to detect again.
void cpu_exit() { g_started = false; }
bool cpu_started() { return g_started; }
char cpu_method_used() { return g_method; }

bool cpu_has_avx2()
{
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    // OSXSAVE has to be tested before xgetbv, which raises an invalid-opcode fault without it.
    if (!(c & (1u << 27)) || !(c & (1u << 28))) return false; // OSXSAVE, AVX
    unsigned lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & 6) != 6) return false; // XMM and YMM state enabled
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return (b >> 5) & 1;
}

bool cpu_has_avx512bw()
{
    // This goes first because it also establishes OSXSAVE, which the xgetbv below needs.
    if (!cpu_has_avx2()) return false;
    unsigned lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & 0xE6) != 0xE6) return false; // XMM, YMM, opmask and both ZMM states enabled
    unsigned a, b, c, d;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return (b >> 16 & 1) && (b >> 30 & 1); // AVX512F, AVX512BW
}
