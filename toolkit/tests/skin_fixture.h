// Helpers of the skin tests: hand-assembled vector programs inside a minimal
// skin block, colour tables and pixel rows. Included by one test file of
// each executable (it brings the surface tests' start).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "toolkit/skin.h"
#include "toolkit/tests/surface_fixture.h"

namespace {

// A block holding a program: the 32-byte block header (its size field is the
// block's), the program header and code, then palette and stop tables.
struct ProgramBlock {
    std::vector<u8> bytes;
    size_t code_at = 0;

    // lead: words placed between the block header and the program.
    explicit ProgramBlock(u8 flags = 1, u32 width = 0, u32 height = 0, const std::vector<u32>& lead = {})
    {
        bytes.assign(32, 0);
        memcpy(bytes.data(), "skindata", 8);
        put(lead.data(), lead.size() * 4);
        code_at = bytes.size();
        const SkinProgramHeader h = {0, flags, 0, width, height};
        put(&h, sizeof h);
    }
    void put(const void* p, size_t n)
    {
        const u8* b = static_cast<const u8*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    ProgramBlock& op(u8 code)
    {
        bytes.push_back(code);
        return *this;
    }
    ProgramBlock& b(u8 v) { return op(v); }
    ProgramBlock& f(float v)
    {
        put(&v, 4);
        return *this;
    }
    ProgramBlock& u(u32 v)
    {
        put(&v, 4);
        return *this;
    }
    // op var f32 / op var ref.
    ProgramBlock& vf(u8 code, u8 var, float v) { return op(code).b(var).f(v); }
    ProgramBlock& vr(u8 code, u8 var, u32 ref) { return op(code).b(var).u(ref); }
    // A rectangle path (x0, y0)-(x1, y1) from immediates.
    ProgramBlock& rect(float x0, float y0, float x1, float y1)
    {
        return vf(144, 16, x0).vf(144, 17, y0).vf(144, 18, x1).vf(144, 19, y1).op(24);
    }
    // Appends 4-byte aligned data and returns its offset.
    u32 table(const std::vector<u32>& words)
    {
        while (bytes.size() % 4) bytes.push_back(0);
        const u32 at = (u32)bytes.size();
        put(words.data(), words.size() * 4);
        return at;
    }
    // Seals the block: its size field.
    const u8* data()
    {
        const u32 n = (u32)bytes.size();
        memcpy(bytes.data() + 8, &n, 4);
        return bytes.data();
    }
    const SkinProgramHeader* header() { return reinterpret_cast<const SkinProgramHeader*>(data() + code_at); }
};

// A colour table: count 306, colours by index.
struct ColourTable {
    u32 w[306] = {};
    ColourTable()
    {
        w[0] = 306;
        for (int i = 1; i < 306; i++) w[i] = 0x808080;
    }
};

// The pixels of row y from x0 to x1 (exclusive).
inline std::vector<u32> pixel_row(const Owned& o, int y, int x0, int x1)
{
    std::vector<u32> out;
    for (int x = x0; x < x1; x++) out.push_back(o.at(x, y));
    return out;
}

inline void fill_all(const Owned& o, u32 c) { surface_fill_xywh(o, 0, 0, o->width, o->height, c); }

// The number of pixels of row y equal to c.
inline int row_count(const Owned& o, int y, u32 c)
{
    int n = 0;
    for (int x = 0; x < o->width; x++) n += o.at(x, y) == c;
    return n;
}

} // namespace
