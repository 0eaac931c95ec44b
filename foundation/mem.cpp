// Interim memory manager: power-of-two classes from 64 bytes to 2 MB on the
// C heap, 16-byte aligned. Replaced by the size-class allocators.
#include "foundation/mem.h"

#include <malloc.h>
#include <cstring>

static const size_t MEM_MAX_CLASS = size_t(2) << 20;

static size_t mem_class_of(size_t n)
{
    size_t c = 64;
    while (c < n) c <<= 1;
    return c;
}

static void* mem_take(size_t n, bool zero)
{
    if (n > MEM_MAX_CLASS) return nullptr;
    size_t c = mem_class_of(n);
    // Keep the class size in front of the block, 16 bytes so the block stays aligned.
    u8* p = (u8*)_aligned_malloc(c + 16, 16);
    if (!p) return nullptr;
    *(size_t*)p = c;
    if (zero) memset(p + 16, 0, (n + 7) & ~size_t(7));
    return p + 16;
}

static size_t mem_size_of(void* block) { return *(size_t*)((u8*)block - 16); }

void* mem_alloc(size_t n) { return mem_take(n, false); }
void* mem_alloc_zero(size_t n) { return mem_take(n, true); }
void* mem_alloc_moderated(size_t n) { return mem_take(n, false); }
void* mem_alloc_moderated_zero(size_t n) { return mem_take(n, true); }

int mem_realloc(void** var, size_t* out_size, size_t n, size_t keep)
{
    if (*var && mem_size_of(*var) >= n) return 0;
    void* nb = mem_take(n, false);
    if (!nb) return -1;
    if (*var && keep) {
        size_t old = mem_size_of(*var);
        memcpy(nb, *var, keep < old ? keep : old);
    }
    mem_free(*var);
    *var = nb;
    if (out_size) *out_size = mem_size_of(nb);
    return 0;
}

int mem_realloc_moderated(void** var, size_t* out_size, size_t n, size_t keep)
{
    return mem_realloc(var, out_size, n, keep);
}

int mem_grow(void** var, size_t* out_size, size_t n)
{
    return mem_realloc(var, out_size, n, *var ? mem_size_of(*var) : 0);
}

void mem_free(void* block)
{
    if (block) _aligned_free((u8*)block - 16);
}

void mem_free_clear(void** var)
{
    if (*var) {
        mem_free(*var);
        *var = nullptr;
    }
}
