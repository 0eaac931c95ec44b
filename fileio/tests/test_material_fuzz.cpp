// In-process fuzzing of the three material loaders: grey textures, bristles
// and multi-variant scatter images read from bitmap files whose headers
// (sizes, offsets, bit counts, compression, palette count, masks) are set to
// edge values, whose bytes are flipped, and which are cut short. Every load
// must end within a time limit with 0 and consistent data, or with a code
// and no data (the code kept as the item's last load error).
// NEV_FUZZ_ROUNDS=n sets the number of inputs per loader (default 300),
// NEV_MATERIAL_FUZZ_SEED the seed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <windows.h>

#include "brush/asset.h"
#include "fileio/material.h"
#include "fileio/tests/bmp_fixture.h"
#include "foundation/afio.h"
#include "foundation/file.h"
#include "foundation/mem.h"
#include "foundation/memprim.h"
#include "foundation/tests/cpu_time.h"
#include "foundation/tests/file_fixture.h"
#include "foundation/tests/fuzz_rounds.h"
#include "raster/imgbuf.h"

namespace {

// A bitmap of mostly white (full density) pixels with some noise; 32-bit
// files carry alpha.
std::vector<u8> bitmap(std::mt19937& rng, i32 w, i32 h, u32 bits)
{
    // About three pixels in four are all ones; the rest take a second draw. The draws come from
    // the caller's generator, so the noise is part of the same seeded sequence as the edits.
    return test_bitmap(w, h, bits, [&](i32, i32) { return rng() % 4 ? 0xFFFFFFFFu : (u32)rng(); });
}

// Works on its own copy, so the caller's intact picture survives. One to three edits follow each
// other, and a cut may leave nothing for the next one, hence the size tests before each access.
std::vector<u8> mutate(std::mt19937& rng, std::vector<u8> d)
{
    // Byte offsets from the start of the file. In a bitmap header 26 (planes) and 28 (bit count)
    // are two-byte fields.
    static const u32 fields[] = {2, 10, 14, 18, 22, 26, 28, 30, 34, 46, 54, 58, 62, 66};
    // Neighbours such as 256 and 257 or 5000 and 5001 probe both sides of a limit; the values from
    // 0x80000000 up are negative when read as signed.
    static const u32 edges[] = {0, 1, 2, 8, 24, 32, 40, 63, 64, 108, 124, 256, 257, 5000, 5001,
                                0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFF00u};
    const int edits = 1 + (int)(rng() % 3);
    for (int e = 0; e < edits; e++) {
        switch (rng() % 4) {
        case 0: {
            const u32 at = fields[rng() % NEV_COUNTOF(fields)];
            const u32 v = edges[rng() % NEV_COUNTOF(edges)];
            // An earlier cut may have removed the field: in a file of 20 bytes offset 14 is still
            // written (14 + 4 = 18), offset 18 is not.
            if (at + 4 <= d.size()) {
                // A four-byte write at 26 would also overwrite the bit count at 28, so these two
                // get the low 16 bits alone.
                if (at == 26 || at == 28) mem_wr16(&d[at], (u16)v);
                else mem_wr32(&d[at], v);
            }
            break;
        }
        case 1:
            // Staying within the first 200 bytes aims at the headers, which uniform picks in a
            // large file would seldom hit.
            if (!d.empty()) d[rng() % (d.size() < 200 ? d.size() : 200)] = (u8)rng();
            break;
        case 2:
            // The remainder is below the old size, so at least one byte goes and the file may
            // become empty.
            if (!d.empty()) d.resize(rng() % d.size());
            break;
        default:
            if (!d.empty()) d[rng() % d.size()] ^= (u8)(1u << (rng() % 8));
            break;
        }
    }
    return d;
}

// State of one test's run. The generator is seeded once and runs on through all inputs, so
// repeating input n means running from input 0 with the same seed.
struct Fuzz {
    ScratchDir dir;
    std::mt19937 rng;
    long failures = 0;
    double slowest = 0;
    explicit Fuzz(u32 seed) : rng(seed) {}
    // The assertion returns from this helper, not from the test that called it. CREATE_ALWAYS
    // replaces the previous input, leaving none of its bytes behind a shorter one.
    void put(const wchar_t* name, const std::vector<u8>& bytes)
    {
        ASSERT_EQ(file_write_all(bytes.data(), (u32)bytes.size(), 0, CREATE_ALWAYS, 0, dir.file(name).c_str()), 0u);
    }
    // A load gets 2 s of CPU time (the process's, workers included), which a
    // loaded machine does not stretch.
    template <class F> u32 timed(F load)
    {
        const u64 t0 = cpu_process_ms();
        const u32 e = load();
        const double s = (double)(cpu_process_ms() - t0) / 1000;
        slowest = s > slowest ? s : slowest;
        // Counted here, apart from check(), so a slow load adds to the failures even when its
        // result is right.
        if (s > 2.0) {
            failures++;
            ADD_FAILURE() << "load took " << s << " s of CPU";
        }
        return e;
    }
    // A result and the item agree: data after 0, none and the code kept after a failure.
    bool agrees(const AssetItem& it, u32 e) { return e ? !it.data && it.load_error == e : it.data && !it.load_error; }
    void check(bool good, const char* what, long n, u32 e)
    {
        if (good) return;
        failures++;
        ADD_FAILURE() << what << " input " << n << ": result " << std::hex << e;
    }
};

long inputs()
{
    return fuzz_rounds(300);
}
// Without the variable the seed is fixed and runs repeat. The tests add 0, 1 and 2 to it, giving
// each loader its own sequence.
u32 seed()
{
    const char* env = getenv("NEV_MATERIAL_FUZZ_SEED");
    return env ? (u32)atol(env) : 20261215u;
}

struct MaterialFuzz : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(afio_init(), 0);
        material_error_report = nullptr;
    }
};

TEST_F(MaterialFuzz, GreyTextures)
{
    Fuzz f(seed());
    AssetItem it = {};
    wcscpy(it.path, f.dir.file(L"tex").c_str());
    for (long n = 0; n < inputs() && f.failures < 5; n++) {
        const bool grey = f.rng() % 4 != 0;
        std::vector<u8> b = bitmap(f.rng, 1 + (i32)(f.rng() % 90), 1 + (i32)(f.rng() % 60), grey ? 8 : 24);
        // Every eighth input, starting with 0, stays intact: a loader that refused everything
        // would otherwise pass.
        f.put(L"tex.bmp", n % 8 == 0 ? b : mutate(f.rng, b));
        const u32 e = f.timed([&] { return texture_load(&it, 1, Errdsc_LoadAssetLpap); });
        bool good = f.agrees(it, e);
        if (good && !e) {
            const auto* md = (const MaterialData*)it.data;
            good = md->texture && md->texture->pixel_bytes == 1 && md->texture->width <= MATERIAL_IMAGE_MAX &&
                   md->texture->height <= MATERIAL_IMAGE_MAX && md->texture_min <= md->texture_max;
        }
        // Success is demanded of the intact 8-bit files; an intact 24-bit one may be refused if
        // the item agrees.
        if (n % 8 == 0 && grey) good = good && e == 0;
        f.check(good, "texture", n, e);
        // The item is reused, so data or an error code left over could make agrees() misjudge the
        // next load.
        material_free(it.data);
        it.data = nullptr;
        it.load_error = 0;
    }
    printf("material fuzz (textures): slowest %.2f s of CPU\n", f.slowest);
}

TEST_F(MaterialFuzz, Bristles)
{
    Fuzz f(seed() + 1);
    AssetItem it = {};
    wcscpy(it.path, f.dir.file(L"hair").c_str());
    for (long n = 0; n < inputs() && f.failures < 5; n++) {
        const u32 bits = f.rng() % 2 ? 24 : 32;
        std::vector<u8> b = bitmap(f.rng, 63, 63, bits);
        f.put(L"hair.bmp", n % 8 == 0 ? b : mutate(f.rng, b));
        const u32 e = f.timed([&] { return bristle_load(&it); });
        bool good = f.agrees(it, e);
        if (good && !e) {
            const auto* md = (const MaterialData*)it.data;
            good = md->points && md->point_count <= MATERIAL_BRISTLE_POINTS;
            // Points are scaled as (x - 31) * 0.03125 * 1.2 * 1.2, so columns 0 and 62 give -1.395
            // and 1.395, just inside 1.4.
            for (u32 i = 0; good && i < md->point_count; i++)
                good = std::abs(md->points[i][0]) < 1.4 && std::abs(md->points[i][1]) < 1.4;
        }
        f.check(good, "bristle", n, e);
        material_free(it.data);
        it.data = nullptr;
        it.load_error = 0;
    }
    printf("material fuzz (bristles): slowest %.2f s of CPU\n", f.slowest);
}

TEST_F(MaterialFuzz, ScatterImages)
{
    Fuzz f(seed() + 2);
    AssetItem it = {};
    wcscpy(it.path, f.dir.file(L"sc").c_str());
    for (long n = 0; n < inputs() && f.failures < 5; n++) {
        // The second variant is not written in each round; one left from an earlier round would be
        // loaded with this picture. A failed delete, as in the first round, does not matter.
        DeleteFileW(f.dir.file(L"sc.bmp").c_str());
        DeleteFileW(f.dir.file(L"sc~3.bmp").c_str());
        const bool colour = f.rng() % 2;
        const i32 w = 1 + (i32)(f.rng() % 70), h = 1 + (i32)(f.rng() % 70);
        std::vector<u8> b = bitmap(f.rng, w, h, colour ? 32 : 8);
        f.put(L"sc.bmp", n % 8 == 0 ? b : mutate(f.rng, b));
        const bool second = f.rng() % 2;
        // Width and height are swapped, so variants differ in size but start with the same depth.
        // This file is edited even when the first is intact.
        if (second) f.put(L"sc~3.bmp", mutate(f.rng, bitmap(f.rng, h, w, colour ? 32 : 8)));
        const u32 e = f.timed([&] { return scatter_image_load(&it, 1); });
        bool good = f.agrees(it, e);
        if (good && !e) {
            const auto* md = (const MaterialData*)it.data;
            i32 found = 0, bits = 0;
            for (const ScatterImage* s : md->shapes) {
                // Variant slots without a file are null.
                if (!s) continue;
                found++;
                // Zero bits means no variant seen yet; after that each must match the depth of the
                // one before.
                good = good && (bits == 0 || s->bits == bits) && s->levels[0] && s->width <= MATERIAL_IMAGE_MAX &&
                       s->height <= MATERIAL_IMAGE_MAX;
                bits = s->bits;
                for (const ImageBuffer* l : s->levels) good = good && l;
            }
            // Success needs at least one variant, and the item must record the depth they share.
            good = good && found > 0 && (u32)bits == it.shape_bits;
        }
        // An edited second variant may rightly make the load fail, so success is required of the
        // intact picture alone.
        if (n % 8 == 0 && !second) good = good && e == 0;
        f.check(good, "scatter", n, e);
        material_free(it.data);
        it.data = nullptr;
        it.load_error = 0;
    }
    printf("material fuzz (scatter images): slowest %.2f s of CPU\n", f.slowest);
}

} // namespace
