// Processor topology: the physical cores the process may use (performance
// cores only on hybrid processors), each with its processor mask and its
// lowest processor as representative.
#pragma once

#include "foundation/base.h"

#define CPU_MAX_CORES 64

struct CpuTopology {
    u32 core_count;
    u64 core_mask[CPU_MAX_CORES];
    u32 core_rep[CPU_MAX_CORES];
};

extern CpuTopology cpu_topology;
// The number of workers every pool starts; other modules size per-worker arrays by it.
extern u32 cpu_worker_count;

int cpu_init();
void cpu_exit();
bool cpu_started();

// How the representatives were found: 'A' (extended processor information),
// 'B' (processor information), 'C' (processor instructions), '1' (a single
// processor). A method that finds nothing makes every processor its own core.
char cpu_method_used();

// Builds the topology from a mask of representatives and the core mask of
// each processor (indexed by processor number); shared by the methods and
// usable with made-up figures.
void cpu_topology_from_masks(u64 representatives, const u64* mask_by_processor);

// True when the processor has AVX2 and the system saves the 256-bit
// registers (kernels with a wider path choose it by this).
bool cpu_has_avx2();
// The wider paths' functions: compiled for AVX2 in a file whose baseline is
// SSE4.1, and called only where cpu_has_avx2() says so.
#define NEV_WIDE __attribute__((target("avx2")))
#define NEV_WIDE_INLINE inline __attribute__((target("avx2"), always_inline))
// AVX-512 foundation and byte/word instructions, with the registers' state
// kept by the system.
bool cpu_has_avx512bw();
