// The surface tests' start (memory manager and GDI) and an owned surface
// with pixel access. Included by one test file of each executable.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/mem.h"
#include "toolkit/gdi.h"
#include "toolkit/surface.h"

namespace {

struct Started : ::testing::Environment {
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(gdi_init(), 0);
    }
    void TearDown() override { gdi_exit(); }
};
const auto* started = ::testing::AddGlobalTestEnvironment(new Started);

struct Owned {
    Surface* s;
    Owned(u32 kind, int bits, int w, int h) : s(surface_create(kind, bits, w, h)) {}
    ~Owned() { surface_destroy(&s); }
    Surface* operator->() const { return s; }
    operator Surface*() const { return s; }
    u32 at(i32 x, i32 y) const
    {
        u32 v;
        memcpy(&v, s->pixels + (size_t)y * s->stride + (size_t)x * 4, 4);
        return v;
    }
    void set(i32 x, i32 y, u32 v) { memcpy(s->pixels + (size_t)y * s->stride + (size_t)x * 4, &v, 4); }
    // Pixel value 100 y + x + 1 everywhere.
    void number()
    {
        for (i32 y = 0; y < s->height; y++)
            for (i32 x = 0; x < s->width; x++) set(x, y, 100 * y + x + 1);
    }
    // One character per pixel: '#' where the pixel equals on, '.' where it
    // equals off, '?' otherwise.
    std::string picture(u32 on, u32 off) const
    {
        std::string out;
        for (i32 y = 0; y < s->height; y++) {
            for (i32 x = 0; x < s->width; x++) out += at(x, y) == on ? '#' : at(x, y) == off ? '.' : '?';
            out += '\n';
        }
        return out;
    }
};

}  // namespace
