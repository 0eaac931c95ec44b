// Memory manager: the allocation calls of the two pool sets.
#pragma once

#include "foundation/base.h"

void* mem_alloc(size_t n);
void* mem_alloc_zero(size_t n);
void* mem_alloc_moderated(size_t n);
void* mem_alloc_moderated_zero(size_t n);
// Returns 0, or -1 (the old block is left untouched).
int mem_realloc(void** var, size_t* out_size, size_t n, size_t keep);
int mem_realloc_moderated(void** var, size_t* out_size, size_t n, size_t keep);
int mem_grow(void** var, size_t* out_size, size_t n);
void mem_free(void* block);
void mem_free_clear(void** var);

template <class T> inline void mem_free_clear(T** var) { mem_free_clear(reinterpret_cast<void**>(var)); }
