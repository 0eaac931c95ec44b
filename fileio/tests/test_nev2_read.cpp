// The ".nev2" reader: what the writer writes comes back the same (layers,
// floats, masks, the selection, attributes, names, effects, origins, tiles,
// the history link), also across worker counts; writing the read canvas
// gives the same bytes; the history match stops at "intg".
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <functional>

#include "document/layername.h"
#include "document/tilework.h"
#include "document/layertag.h"
#include "fileio/tests/nev2_fixture.h"
#include "foundation/blob.h"
#include "history/layerprops.h"

namespace {

struct Nev2Read : Nev2Fixture {};

// The mixed canvas with every kind of layer property set to something that
// is not its default.
void dress_layers(Canvas* c, const MixedLayers& ml)
{
    Layer* r = ml.raster;
    ASSERT_EQ(layer_set_name(r, L"Ink (final)", 3), 0);
    ASSERT_EQ(layer_set_paper_name(r, L"Rough Paper"), 0);
    i32* a = r->attrs;
    a[LAYER_ATTR_MGID] = 7;
    a[LAYER_ATTR_BLND] = 25;
    a[LAYER_ATTR_OPAC] = 64;
    a[LAYER_ATTR_LOC0] = 1;
    a[LAYER_ATTR_LOC3] = 1;
    a[LAYER_ATTR_CGRP] = 1;
    a[LAYER_ATTR_PVAL] = 40;
    a[LAYER_ATTR_PSCL] = 250;
    a[LAYER_ATTR_ITEX] = 1;
    a[LAYER_ATTR_ESEL] = LAYER_EFFECT_HALFTONE;
    a[LAYER_ATTR_BHSH] = 4;
    a[LAYER_ATTR_BHLP] = 85;
    a[LAYER_ATTR_BHAG] = -45;
    r->offset_x = 12;
    r->offset_y = -7;
    r->selected = 1;
    ml.fl->offset_x = 3;
    ml.fl->selected = 1; // a layer's float shares its selected state
    ml.mask->offset_y = 5;
    ml.mask->attrs[LAYER_ATTR_IVLM] = 0x81;
    ml.mask->attrs[LAYER_ATTR_USLM] = r->attrs[LAYER_ATTR_USLM] = 1;
    ml.mfl->offset_x = -9;
    c->selection_layer->offset_x = 4;
    for (Layer* l = c->layers.first; l; l = l->next) {
        if (l->type == LAYER_TYPE_FOLD) {
            l->open = 1;
            l->folder_marked = 1;
            l->attrs[LAYER_ATTR_ESEL] = LAYER_EFFECT_FRINGE;
            l->attrs[LAYER_ATTR_FRWD] = 6;
            l->attrs[LAYER_ATTR_FRIN] = 70;
        }
        if (l->type == LAYER_TYPE_PATT) {
            l->visible = 0;
            l->attrs[LAYER_ATTR_ESEL] = LAYER_EFFECT_BINARY;
            l->attrs[LAYER_ATTR_CBTH] = 33;
        }
    }
    canvas_set_current_layer(c, r);
    canvas_set_effect_color_mode(c, EFFECT_COLOR_DEEP);
}

void expect_same(const std::vector<std::string>& want, const std::vector<std::string>& got)
{
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(want[i], got[i]) << "line " << i;
}

TEST_F(Nev2Read, MixedCanvasComesBackAndSavesToTheSameBytes)
{
    HistCanvas hc(600, 300);
    MixedLayers ml = {};
    build_mixed_canvas(hc.c, &ml);
    ASSERT_FALSE(HasFatalFailure());
    dress_layers(hc.c, ml);
    ASSERT_FALSE(HasFatalFailure());
    Nev2Parsed first;
    ASSERT_EQ(write(hc.c, &first, L"a.nev2"), 0u);
    const std::vector<std::string> want = nev2test_describe(hc.c);

    Canvas* back = nullptr;
    FileJob link;
    file_job_init(&link);
    ASSERT_EQ(nev2test_read(dir.file(L"a.nev2"), &back, &link), 0u);
    ASSERT_NE(back, nullptr);
    expect_same(want, nev2test_describe(back));
    EXPECT_EQ(link.history_marker, 0u) << "no history chunk";
    EXPECT_EQ(link.broken_tiles_found, 0u);
    ASSERT_NE(back->profile, nullptr);
    ASSERT_EQ(back->profile->size, hc.c->profile->size);
    EXPECT_EQ(memcmp(back->profile->data, hc.c->profile->data, back->profile->size), 0);

    Nev2Parsed second;
    ASSERT_EQ(write(back, &second, L"b.nev2"), 0u);
    canvas_destroy(&back);
    ASSERT_EQ(first.bytes.size(), second.bytes.size());
    EXPECT_TRUE(first.bytes == second.bytes) << "saving the loaded canvas changed the file";
}

// Saved with one worker and read with eight equals saved with eight and
// read with one, and both equal the canvas that was saved.
TEST_F(Nev2Read, WorkerCountsDoNotChangeTheCanvas)
{
    std::vector<std::string> want;
    auto run = [&](i32 workers, const std::function<void()>& body) {
        job_set_worker_count_exact(workers);
        ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
        tilework_destroy();
        ASSERT_EQ(tilework_create(workers), 0);
        body();
        tilework_destroy();
        job_pool_stop();
        ASSERT_EQ(tilework_create(1), 0);
    };
    // Worker counts that do not divide the rows evenly are among them.
    const i32 counts[] = {1, 2, 3, 8};
    for (i32 w : counts) {
        run(w, [&] {
            HistCanvas hc(700, 400);
            MixedLayers ml = {};
            build_mixed_canvas(hc.c, &ml);
            dress_layers(hc.c, ml);
            if (want.empty()) want = nev2test_describe(hc.c);
            ASSERT_EQ(write(hc.c, nullptr, (L"w" + std::to_wstring(w) + L".nev2").c_str()), 0u);
        });
    }
    // Every byte is the same, but for the time the canvas's profile was made
    // (its header's date, bytes 24 to 35).
    auto saved_with = [&](i32 w) {
        Nev2Parsed p = nev2test_parse(read_whole_file(dir.file((L"w" + std::to_wstring(w) + L".nev2").c_str())));
        if (const Nev2Entry* icc = p.find("iccp"); icc && icc->size >= 36) memset(&p.bytes[icc->offset + 24], 0, 12);
        return p.bytes;
    };
    const std::vector<u8> one = saved_with(1);
    for (i32 w : {2, 3, 8}) EXPECT_TRUE(saved_with(w) == one) << "saved with " << w << " workers the file differs";
    for (i32 w : {8, 3, 2, 1}) {
        SCOPED_TRACE(w);
        run(w, [&] {
            for (i32 saved : counts) {
                SCOPED_TRACE(saved);
                Canvas* back = nullptr;
                ASSERT_EQ(nev2test_read(dir.file((L"w" + std::to_wstring(saved) + L".nev2").c_str()), &back), 0u);
                expect_same(want, nev2test_describe(back));
                canvas_destroy(&back);
            }
        });
    }
}

// The history link is read wherever "hist" stands in the directory; the
// match reads it only before "intg".
TEST_F(Nev2Read, HistoryLinkAndItsMatch)
{
    HistCanvas hc(300, 200);
    FileJob job;
    file_job_init(&job);
    job.canvas = hc.c;
    wcscpy(job.history_folder, L"20250304.050607.12");
    for (u8 i = 0; i < 16; i++) job.history_id[i] = (u8)(i * 17 + 1);
    job.history_step_id = 0x123456789ull;
    const std::wstring path = dir.file(L"h.nev2");
    ASSERT_EQ(nev2_write(&job, path.c_str()), 0u);
    file_close(&job.file);
    job.canvas = nullptr;
    const u8* id = job.history_id;
    EXPECT_TRUE(nev2_match_history(path.c_str(), L"20250304.050607.12", id, 0x123456789ull));
    EXPECT_FALSE(nev2_match_history(path.c_str(), L"20250304.050607.13", id, 0x123456789ull));
    EXPECT_FALSE(nev2_match_history(path.c_str(), L"20250304.050607.12", id, 0x123456788ull));
    u8 other[16];
    memcpy(other, id, 16);
    other[15] ^= 1;
    EXPECT_FALSE(nev2_match_history(path.c_str(), L"20250304.050607.12", other, 0x123456789ull));

    // "hist" after "intg": the reader keeps the link, the match stops.
    const Nev2Parsed p = nev2test_parse(read_whole_file(path));
    ASSERT_EQ(p.dir[1].tag, "hist");
    ASSERT_EQ(p.dir[2].tag, "intg");
    std::vector<Nev2Entry> order = p.dir;
    std::swap(order[1], order[2]);
    const std::wstring late = dir.file(L"late.nev2");
    write_whole_file(late, nev2test_rebuild(p, order));
    EXPECT_FALSE(nev2_match_history(late.c_str(), L"20250304.050607.12", id, 0x123456789ull));
    Canvas* back = nullptr;
    FileJob link;
    file_job_init(&link);
    ASSERT_EQ(nev2test_read(late, &back, &link), 0u);
    canvas_destroy(&back);
    EXPECT_EQ(link.history_marker, 255u);
    EXPECT_STREQ(link.history_folder, L"20250304.050607.12");
    EXPECT_EQ(memcmp(link.history_id, id, 16), 0);
    EXPECT_EQ(link.history_step_id, 0x123456789ull);
    // Another writer's magic never matches.
    std::vector<u8> rev = read_whole_file(path);
    memcpy(rev.data(), "NEV-CANVAS-REV00", 16);
    write_whole_file(late, rev);
    EXPECT_FALSE(nev2_match_history(late.c_str(), L"20250304.050607.12", id, 0x123456789ull));
    file_job_release(&job);
}

} // namespace
