// In-process fuzzing of swatch_parse: files of random sets (sparse slots,
// names of every length, all three modes), mutated (words changed to edge
// values, bytes dropped or added, cut short), parsed from a block of exactly
// the file's size, which the checked build ends at a guard page. Every input
// must end with 0 or one of the parser's codes within a time limit; a
// refused input leaves the default empty set, an accepted one a set whose
// slots are colours with terminated names that writes and reads back the
// same.
// NEV_FUZZ_ROUNDS=n sets the number of inputs (default 1000, full 3000),
// NEV_SWATCH_FUZZ_SEED the seed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <windows.h>

#include "fileio/filejob.h"
#include "fileio/swatch.h"
#include "foundation/mem.h"
#include "foundation/tests/cpu_time.h"
#include "foundation/tests/fuzz_rounds.h"

namespace {

std::vector<u8> random_file(std::mt19937& rng)
{
    SwatchSet* s = swatch_set_create(8 + (i32)(rng() % 400), (i32)(rng() % 3));
    s->scroll = rng() % 500;
    const u32 n = rng() % 40;
    for (u32 k = 0; k < n; k++) {
        SwatchSlot* slot = swatch_slot_put(s, (i32)(rng() % (u32)s->capacity), (u16)rng(), (u16)rng(), (u16)rng(),
                                           (u16)(rng() % 2), 1);
        const u32 len = rng() % 3 ? 0 : rng() % (SWATCH_NAME_MAX + 1);
        for (u32 c = 0; c < len; c++) slot->name[c] = (wchar_t)(L'A' + rng() % 50);
    }
    std::vector<u8> b(SWATCH_READ_MAX);
    b.resize(swatch_format(s, b.data(), (u32)b.size()));
    swatch_set_free(&s);
    return b;
}

std::vector<u8> mutate(std::mt19937& rng, const std::vector<u8>& p)
{
    std::vector<u8> d = p;
    static const u16 edges[] = {0, 1, 2, 0x7FFF, 0xFFFF, 72, 7999, 8000, 50, 51};
    const int edits = 1 + (int)(rng() % 4);
    for (int e = 0; e < edits; e++) {
        if (d.size() < 2) {
            d.push_back((u8)rng());
            continue;
        }
        const size_t at = rng() % (d.size() - 1);
        switch (rng() % 6) {
        case 0: d[at] = (u8)rng(); break;
        case 1: {
            const u16 v = edges[rng() % NEV_COUNTOF(edges)];
            memcpy(&d[at & ~(size_t)1], &v, 2);
            break;
        }
        case 2: d.resize(rng() % d.size()); break;
        case 3: d.erase(d.begin() + (long)at); break;
        case 4: d.insert(d.begin() + (long)at, (u8)rng()); break;
        default:
            if (d.size() > 15) d[15] = (u8)('0' + rng() % 12);
            break;
        }
    }
    return d;
}

bool default_empty(const SwatchSet* s)
{
    if (s->capacity != SWATCH_DEFAULT_CAPACITY || s->mode != 0) return false;
    for (i32 i = 0; i < s->capacity; i++)
        if (s->slots[i]) return false;
    return true;
}

bool sane(const SwatchSet* s)
{
    if (s->capacity <= 0 || s->capacity >= SWATCH_CAPACITY_LIMIT) return false;
    for (i32 i = 0; i < s->capacity; i++) {
        const SwatchSlot* slot = s->slots[i];
        if (slot && (slot->kind != 1 || wcsnlen(slot->name, SWATCH_NAME_MAX + 1) > SWATCH_NAME_MAX)) return false;
    }
    return true;
}

bool same_slots(const SwatchSet* a, const SwatchSet* b)
{
    const i32 n = a->capacity < b->capacity ? a->capacity : b->capacity;
    for (i32 i = 0; i < a->capacity || i < b->capacity; i++) {
        const SwatchSlot* x = i < a->capacity ? a->slots[i] : nullptr;
        const SwatchSlot* y = i < b->capacity ? b->slots[i] : nullptr;
        if (i >= n && (x || y)) return false;
        if (!x != !y) return false;
        if (x && (x->c0 != y->c0 || x->c1 != y->c1 || x->c2 != y->c2 || x->c3 != y->c3 || wcscmp(x->name, y->name)))
            return false;
    }
    return true;
}

TEST(SwatchFuzz, MutatedFilesAreRefusedOrReadBackWhole)
{
    // The default 1000 inputs; the full count is 3000.
    const long inputs = fuzz_rounds(1000, 3000);
    const char* seed_env = getenv("NEV_SWATCH_FUZZ_SEED");
    std::mt19937 rng(seed_env ? (u32)atol(seed_env) : 20261215u);
    ASSERT_EQ(mem_init(), 0);
    // CPU seconds for one input, which a loaded machine does not stretch (the
    // process's count: the cheaper read under Wine; the parse runs here).
    const double limit = 0.5;
    SwatchSet* set = swatch_set_create(SWATCH_DEFAULT_CAPACITY, 0);
    SwatchSet* again = swatch_set_create(SWATCH_DEFAULT_CAPACITY, 0);
    std::vector<u8> image(SWATCH_READ_MAX);
    long refused = 0, failures = 0;
    double slowest = 0;
    for (long n = 0; n < inputs && failures < 5; n++) {
        const std::vector<u8> base = random_file(rng);
        const std::vector<u8> input = n % 8 == 0 ? base : mutate(rng, base);
        u8* block = (u8*)mem_alloc(input.empty() ? 1 : input.size());
        ASSERT_NE(block, nullptr);
        if (!input.empty()) memcpy(block, input.data(), input.size());
        const bool names = rng() % 4 != 0;
        const u64 t0 = cpu_process_ms();
        const ErrorCode e = swatch_parse(set, block, (u32)input.size(), names);
        const double seconds = (double)(cpu_process_ms() - t0) / 1000;
        mem_free(block);
        slowest = seconds > slowest ? seconds : slowest;
        bool good = seconds < limit;
        if (e) {
            refused++;
            good = good && (e == FILE_ERR_BROKEN || e == Error_FioSwatSignature || e == Error_FioSwatNewVer) &&
                   default_empty(set);
        } else {
            good = good && sane(set);
            const u32 size = swatch_format(set, image.data(), (u32)image.size());
            good = good && size && swatch_parse(again, image.data(), size, names) == 0 && same_slots(set, again);
        }
        if (n % 8 == 0) good = good && e == 0;
        if (!good) {
            failures++;
            ADD_FAILURE() << "input " << n << ": result " << std::hex << e << std::dec << ", " << input.size()
                          << " bytes, " << seconds << " s";
        }
    }
    swatch_set_free(&set);
    swatch_set_free(&again);
    printf("swatch fuzz: %ld inputs, %ld refused, slowest %.2f s of CPU\n", inputs, refused, slowest);
}

} // namespace
