// In-process fuzzing of packbits_decode: packets of real rows, mutated
// (headers changed, bytes dropped or added, cut short), decoded with random
// strides, offsets and wanted counts into buffers of exactly the size the
// call may touch. In the checked build each buffer ends at a guard page, so a
// write past the count or a read past the source faults at once. Every input
// must end with 0 or the broken-data code, and a correct result must match a
// plain model decoder, within a time limit.
// NEV_FUZZ_ROUNDS=n sets the number of inputs (default 20000),
// NEV_PACKBITS_FUZZ_SEED the seed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include <windows.h>

#include "fileio/filejob.h"
#include "fileio/packbits.h"
#include "foundation/mem.h"
#include "foundation/tests/cpu_time.h"
#include "foundation/tests/fuzz_rounds.h"

namespace {

// The model: what the decode must produce, or false for broken input.
bool model_decode(const std::vector<u8>& src, u32 count, std::vector<u8>* out)
{
    out->clear();
    size_t r = 0;
    while (out->size() < count) {
        if (r >= src.size()) return false;
        const int h = (i8)src[r++];
        if (h == -128) continue;
        if (h >= 0) {
            if (r + (size_t)h + 1 > src.size() || out->size() + (size_t)h + 1 > count) return false;
            out->insert(out->end(), src.begin() + (long)r, src.begin() + (long)r + h + 1);
            r += (size_t)h + 1;
        } else {
            if (r >= src.size() || out->size() + (size_t)(1 - h) > count) return false;
            out->insert(out->end(), (size_t)(1 - h), src[r++]);
        }
    }
    return true;
}

std::vector<u8> mutate(std::mt19937& rng, const std::vector<u8>& p)
{
    std::vector<u8> d = p;
    const int edits = 1 + (int)(rng() % 4);
    for (int e = 0; e < edits; e++) {
        switch (rng() % 6) {
        case 0:
            if (!d.empty()) d[rng() % d.size()] = (u8)rng();
            break;
        case 1: // a header of a large literal or repeat
            if (!d.empty()) d[rng() % d.size()] = (u8)(rng() % 2 ? 0x7F : 0x81);
            break;
        case 2:
            if (!d.empty()) d.resize(rng() % d.size());
            break;
        case 3:
            if (!d.empty()) d.erase(d.begin() + (long)(rng() % d.size()));
            break;
        case 4: d.insert(d.begin() + (long)(d.empty() ? 0 : rng() % d.size()), (u8)rng()); break;
        default: d.push_back(0x80); break;
        }
    }
    return d;
}

TEST(PackBitsFuzz, MutatedPacketsStridesAndShortSources)
{
    const long inputs = fuzz_rounds(20000);
    const char* seed_env = getenv("NEV_PACKBITS_FUZZ_SEED");
    std::mt19937 rng(seed_env ? (u32)atol(seed_env) : 20261215u);
    ASSERT_EQ(mem_init(), 0);
    // CPU seconds for one input (the work is linear in the count), which a
    // loaded machine does not stretch. The process's count is the cheaper
    // read under Wine, and the call runs on this thread alone.
    const double limit = 0.5;
    double slowest = 0;
    long broken = 0, failures = 0;
    for (long n = 0; n < inputs && failures < 5; n++) {
        // A row with runs and noise, its packets, then the mutation.
        std::vector<u8> raw(rng() % 1500);
        for (size_t k = 0; k < raw.size(); k++) raw[k] = (u8)(rng() % 3 && k ? raw[k - 1] : rng() % 5);
        std::vector<u8> packets(packbits_bound((u32)raw.size()));
        u32 plen = 0;
        packbits_encode(raw.data(), packets.data(), (u32)raw.size(), 1, 0, &plen);
        packets.resize(plen);
        const std::vector<u8> input = n % 8 == 0 ? packets : mutate(rng, packets);
        u32 count = (u32)raw.size();
        if (rng() % 3 == 0) count = (u32)(rng() % 2000);
        const u32 step = 1 + rng() % 6, offset = rng() % step;

        // Exactly the bytes the call may touch, each block alone at the end
        // of its pages under the guard.
        const size_t dst_size = count ? offset + (size_t)(count - 1) * step + 1 : 1;
        u8* dst = (u8*)mem_alloc(dst_size);
        u8* src = (u8*)mem_alloc(input.empty() ? 1 : input.size());
        ASSERT_TRUE(dst && src);
        memset(dst, 0xCD, dst_size);
        if (!input.empty()) memcpy(src, input.data(), input.size());

        const u64 t0 = cpu_process_ms();
        const ErrorCode e = packbits_decode(dst, src, count, step, offset, (u32)input.size());
        const double seconds = (double)(cpu_process_ms() - t0) / 1000;
        slowest = seconds > slowest ? seconds : slowest;

        std::vector<u8> want;
        const bool ok = model_decode(input, count, &want);
        bool good = seconds < limit && (e == 0 || e == FILE_ERR_BROKEN) && (e == 0) == ok;
        if (good && ok)
            for (u32 i = 0; i < count && good; i++) good = dst[offset + (size_t)i * step] == want[i];
        // Bytes between the strided positions are never touched.
        for (size_t i = 0; i < dst_size && good; i++)
            if (i < offset || (i - offset) % step) good = dst[i] == 0xCD;
        if (!good) {
            failures++;
            ADD_FAILURE() << "input " << n << ": result " << std::hex << e << std::dec << ", model "
                          << (ok ? "decodes" : "refuses") << ", count " << count << " step " << step << " offset "
                          << offset << " source " << input.size() << " bytes, " << seconds << " s";
        }
        broken += e != 0;
        mem_free(dst);
        mem_free(src);
    }
    printf("packbits fuzz: %ld inputs, %ld refused, slowest %.2f s of CPU\n", inputs, broken, slowest);
}

} // namespace
