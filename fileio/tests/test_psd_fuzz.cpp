// The PSD reader and its thumbnail slots on broken files: our own layered
// files (colour with a folder and a mask, grey PSB, transparent) and crafted
// ones (merged image only, link groups, folders) with bytes changed, length
// words overwritten, runs cleared and the end cut off. Each input ends in a
// result (a canvas, or a code and no canvas) within a time limit; the
// checked build runs it with guard pages. NEV_FUZZ_ROUNDS raises the rounds.
#include "fileio/tests/psd_fixture.h"

#include <random>

namespace {

std::vector<u8> mutate(const std::vector<u8>& in, std::mt19937& rng)
{
    std::vector<u8> b = in;
    auto pick = [&](size_t n) { return (size_t)(rng() % (n ? n : 1)); };
    switch (rng() % 5) {
    case 0:
        for (int i = 0, n = 1 + (int)(rng() % 4); i < n; i++) b[pick(b.size())] = (u8)rng();
        break;
    case 1: {
        // A big-endian word (lengths, counts, bounds) set to an extreme.
        static const u32 words[] = {0, 1, 0x7FFFFFFF, 0xFFFFFFFF, 0x8000, 0xFFFF, 30001, 0x10000};
        const size_t at = pick(b.size() > 4 ? b.size() - 4 : 1) & ~(size_t)1;
        const u32 v = words[rng() % 8];
        for (int i = 0; i < 4 && at + i < b.size(); i++) b[at + i] = (u8)(v >> (24 - 8 * i));
        break;
    }
    case 2: {
        const size_t at = pick(b.size()), n = 1 + pick(64);
        const u8 v = (rng() & 1) ? 0xFF : 0;
        for (size_t i = at; i < at + n && i < b.size(); i++) b[i] = v;
        break;
    }
    case 3:
        // Bytes of the record area (after the resources) changed.
        for (int i = 0, n = 1 + (int)(rng() % 3); i < n; i++) {
            const size_t lo = b.size() > 200 ? 120 : 0;
            b[lo + pick(b.size() - lo)] = (u8)rng();
        }
        break;
    default: b.resize(pick(b.size())); break;
    }
    return b;
}

struct PsdFuzz : Psd {
    void run(const std::wstring& p) { imgtest_fuzz_run(p); }

    // The inputs, by file name.
    std::vector<std::pair<std::wstring, std::vector<u8>>> sources()
    {
        std::vector<std::pair<std::wstring, std::vector<u8>>> out;
        for (int grey = 0; grey < 2; grey++) {
            Canvas* c = make_canvas(imgtest_pattern(45, 33, true, grey), grey ? 0 : 1, (u8)grey);
            Layer* base = c->current_layer;
            Layer* folder = add_layer(c, LAYER_TYPE_FOLD, base, 0);
            folder->open = 1;
            const Pixels8 px = imgtest_pattern(20, 12, true, grey);
            Layer* inner = add_layer(c, LAYER_TYPE_NORM, base, 1, &px, 3, 4);
            inner->attrs[LAYER_ATTR_BLND] = BLEND_SHADE;
            std::vector<u8> mask(6 * 5, 77);
            add_mask(c, inner, mask, {2, 2, 8, 7}, grey != 0);
            settle(c);
            const wchar_t* name = grey ? L"src.psb" : L"src.psd";
            out.push_back({name, write(c, name)});
            canvas_destroy(&c);
        }
        CraftDoc flat;
        flat.layer_section = false;
        out.push_back({L"flat.psd", psdt_craft(flat)});
        CraftDoc groups;
        CraftRecord end, in, folder;
        end.blocks.push_back({"lsct", psdt_section(3)});
        in.right = 5, in.bottom = 4;
        folder.blocks.push_back({"lsct", psdt_section(1, "pass")});
        groups.records = {end, in, folder};
        groups.resources.push_back({1026, {0, 1, 0, 2, 0, 1}});
        groups.resources.push_back({1024, {0, 1}});
        out.push_back({L"groups.psd", psdt_craft(groups)});
        // Channels deflated, with and without row differences.
        CraftDoc zip;
        CraftRecord z = psdt_layer(9, 7, "Z");
        std::vector<u8> plane(9 * 7);
        for (size_t i = 0; i < plane.size(); i++) plane[i] = (u8)(i * 37);
        for (int ch = 0; ch < 4; ch++) z.channel_bytes.push_back(psdt_zip_channel(plane, 9, ch & 1));
        zip.records = {z};
        out.push_back({L"zip.psd", psdt_craft(zip)});
        return out;
    }
};

TEST_F(PsdFuzz, BrokenFilesEndInAResult)
{
    std::mt19937 rng(74);
    // The default, 12 random inputs for each source beside its cut headers;
    // the full count is 40.
    const int n = (int)fuzz_rounds(12, 40);
    for (const auto& source : sources()) {
        const std::wstring ext = source.first.substr(source.first.rfind(L'.'));
        const std::wstring p = path((L"m" + ext).c_str());
        // The unchanged file loads.
        ASSERT_TRUE(imgtest_write_file(p, source.second.data(), source.second.size()));
        Canvas* c = nullptr;
        EXPECT_EQ(import(p, &c), 0u);
        canvas_destroy(&c);
        for (int i = 0; i < n; i++) {
            const std::vector<u8> b = mutate(source.second, rng);
            SCOPED_TRACE(testing::Message() << std::string(source.first.begin(), source.first.end()) << " round " << i);
            ASSERT_TRUE(imgtest_write_file(p, b.data(), b.size()));
            run(p);
            if (HasFatalFailure()) return;
        }
        // The file cut at every few bytes of its first 400.
        for (size_t len = 0; len < 400 && len < source.second.size(); len += 7) {
            ASSERT_TRUE(imgtest_write_file(p, source.second.data(), len));
            run(p);
        }
    }
}

} // namespace
