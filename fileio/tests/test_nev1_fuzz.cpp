// The first-generation reader and its preview on broken canvases: the files
// inside the container ("/canvas", the tables, the layer files with their
// records and run-length tiles, the preview) with bytes changed, words set
// to extremes and ends cut off, each put into a sound container. Each input
// ends in a result (a canvas, or a code and no canvas) within a time limit;
// the checked build runs it with guard pages. NEV_FUZZ_ROUNDS raises the
// rounds (see fuzz_rounds.h).
#include "fileio/tests/nev1_fixture.h"
#include "foundation/tests/cpu_time.h"

#include <random>

namespace {

std::vector<u8> mutate(const std::vector<u8>& in, std::mt19937& rng)
{
    std::vector<u8> b = in;
    if (b.empty()) return b;
    auto pick = [&](size_t n) { return (size_t)(rng() % (n ? n : 1)); };
    switch (rng() % 4) {
    case 0:
        for (int i = 0, n = 1 + (int)(rng() % 4); i < n; i++) b[pick(b.size())] = (u8)rng();
        break;
    case 1: {
        static const u32 words[] = {0, 1, 31, 0x7FFFFFFF, 0xFFFFFFFF, 0x8000, 2049, 513};
        const size_t at = pick(b.size() > 4 ? b.size() - 4 : 1);
        const u32 v = words[rng() % 8];
        for (int i = 0; i < 4 && at + i < b.size(); i++) b[at + i] = (u8)(v >> (8 * i));
        break;
    }
    case 2: {
        const size_t at = pick(b.size()), n = 1 + pick(16);
        for (size_t i = at; i < at + n && i < b.size(); i++) b[i] = (rng() & 1) ? 0x80 : 0x7F;
        break;
    }
    default: b.resize(pick(b.size())); break;
    }
    return b;
}

struct Nev1Fuzz : ImageWorld {};

TEST_F(Nev1Fuzz, BrokenCanvasesEndInAResult)
{
    V1Doc d;
    d.canvas_records.push_back({"reso", {0, 0, 0x2C, 1, 1, 0, 1, 0}});
    d.canvas_records.push_back({"layr", v1_u32(3)});
    const u16 v[4] = {0x1234, 0x8000, 0xFFFF, 0xF000};
    V1Layer a;
    a.id = 2, a.width = 64, a.height = 32;
    a.records.push_back({"name", v1_name("A")});
    a.records.push_back({"lorg", {8, 0, 0, 0, 9, 0, 0, 0}});
    a.data = v1_colour_tiles(2, 1, v);
    V1Layer folder;
    folder.type = 8, folder.id = 3;
    folder.records.push_back({"texn", std::vector<u8>(64, 'p')});
    V1Layer b = a;
    b.id = 4;
    b.records.push_back({"pfid", v1_u32(3)});
    V1Layer line;
    line.type = 5, line.id = 5;
    V1Layer mask;
    mask.type = 6, mask.id = 6, mask.width = 32, mask.height = 32;
    mask.records.push_back({"plid", v1_u32(2)});
    V1Bytes m;
    m.u8_(1);
    for (int i = 0; i < 2; i++) {
        const std::vector<u8> s = v1_run((u8)(0x30 * i));
        m.u16_((u32)s.size());
        m.bytes(s);
    }
    mask.data = m.b;
    d.layers = {a, folder, b, line};
    d.parts = {mask};
    const auto files = v1_files(d);
    const std::wstring p = path(L"m.nev");
    ASSERT_EQ(v1_write(p, 4, files), 0u);
    Canvas* c = nullptr;
    ASSERT_EQ(import(p, &c), 0u);
    canvas_destroy(&c);
    std::mt19937 rng(161);
    // The default, 10 inputs for each of the files in the container (the
    // canvas, the layer and mask files); the full count is 30.
    const int n = (int)fuzz_rounds(10, 30);
    for (size_t target = 0; target < files.size(); target++) {
        for (int i = 0; i < n; i++) {
            SCOPED_TRACE(testing::Message() << files[target].first << " round " << i);
            auto changed = files;
            changed[target].second = mutate(files[target].second, rng);
            // A sound size of some billion pixels only costs the canvas's
            // making; such sizes keep the original ones.
            std::vector<u8>& canvas = changed[0].second;
            if (target == 0 && canvas.size() >= 12) {
                u32 w, h;
                memcpy(&w, &canvas[4], 4);
                memcpy(&h, &canvas[8], 4);
                if (w <= 100000 && h <= 100000 && (u64)w * h > (4u << 20)) memcpy(&canvas[4], &files[0].second[4], 8);
            }
            ASSERT_EQ(v1_write(p, 4, changed), 0u);
            // CPU time, the workers' too (tile decodes are file jobs).
            const u64 t0 = cpu_process_ms();
            Canvas* got = nullptr;
            const ErrorCode e = import(p, &got);
            EXPECT_EQ(e != 0, got == nullptr) << std::hex << e;
            canvas_destroy(&got);
            Thumb t(p, 32);
            if (!thumbnail_readers[FILE_TYPE_NEV1].thumb_check(&t.job, 0)) {
                EXPECT_EQ(t.item.stage, (u32)THUMB_STAGE_DECODED);
                EXPECT_NE(t.item.result, nullptr);
            }
            EXPECT_LT(cpu_process_ms() - t0, getenv("NEV_MEM_GUARD") ? 120000u : 30000u);
            if (HasFatalFailure()) return;
        }
    }
}

} // namespace
