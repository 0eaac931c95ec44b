// A buffer whose last byte sits just before an inaccessible page, so that a
// read past its end faults instead of passing unseen (kernels and codecs
// that read many bytes at a time).
#pragma once

#include <windows.h>

#include <cstddef>

#include "foundation/base.h"

struct GuardedBytes {
    u8* base = nullptr;
    u8* p = nullptr; // the first of the bytes; null when the pages could not be had
    explicit GuardedBytes(size_t bytes)
    {
        const size_t page = 4096, span = (bytes + page - 1) / page * page;
        base = (u8*)VirtualAlloc(nullptr, span + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        DWORD old;
        if (base && VirtualProtect(base + span, page, PAGE_NOACCESS, &old)) p = base + span - bytes;
    }
    ~GuardedBytes()
    {
        if (base) VirtualFree(base, 0, MEM_RELEASE);
    }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
};
