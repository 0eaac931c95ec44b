// Linework and shape layers through the canvas file: every object record
// reads back to the same record; records out of order of the layer type or
// cut short are refused; values out of range are corrected and marked red.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "brush/lwrender.h"
#include "fileio/tests/nev2_fixture.h"
#include "foundation/memstream.h"
#include "foundation/tests/bytes_fixture.h"
#include "foundation/tests/cpu_time.h"
#include "document/vecmodel.h"
#include "vector/vector_layer.h"
#include "vector/vector_record.h"

namespace {

struct VectorFile : Nev2Fixture {
    void SetUp() override
    {
        Nev2Fixture::SetUp();
        vector_layer_services_install(nullptr);
        vector_file_services_install();
    }
};

Shape* make_shape(u32 id, u32 seed, bool shapes)
{
    ShapeProperties props = {};
    props.color = 0x4000100020003000ull + seed;
    props.line_color = shapes ? 0x4000000000001000ull : 0;
    props.width = 3.5f + (float)seed;
    props.curdens = 0.75f;
    props.texscr = (u8)(10 + seed);
    props.fillcat = shapes ? 2 : 0;
    props.fillrule = shapes ? 1 : 0;
    props.symm_count = (i32)seed % 3;
    Shape* s = shape_new(id, &props);
    for (u32 k = 0; k < 2; k++) {
        Path* p = path_new_empty(k ? PathType_CubicBezier : PathType_Normal);
        p->id = id * 10 + k;
        p->header.origin_x = 10.0 * seed;
        p->header.closed = (u8)k;
        shape_add_path(s, p);
        // Shape layers: the second path has an outline and a point of the
        // first its own bevel.
        if (shapes && k == 1) {
            LineProperties* line = path_line_props(p);
            line->linecat = 1;
            line->linecap = 2;
            line->linejoin = 1;
            line->linewd = 2.5f + (float)seed;
            line->linemit = 4.0f;
            line->bevellen = 1.25f;
            line->bevelrnd = 30;
        }
        for (u32 i = 0; i < 4; i++) {
            const Vec2 at = {(double)(i * 20 + seed), (double)(i * 7 + k)};
            ControlPoint* cp = path_add_ctlpt_at(p, nullptr, &at, 0.5 + 0.1 * i, 1.0);
            if (i == 1) {
                ctlpt_add_prspt_at(cp, 0.7, 0.3, 0.9);
                ctlpt_add_prspt_at(cp, 0.2, 0.6, 1.0);
            }
            if (shapes && k == 0 && i == 2) {
                ctlpt_bevel(cp)->bevellen = 3.0f + (float)seed;
                cp->bevel->bevelrnd = 40;
            }
        }
        // The smoothed handles every flush gives the normal path.
        path_curve_compute(p);
    }
    return s;
}

// A linework or shape layer at the bottom of the canvas.
Layer* vector_layer(Canvas* c, u32 type)
{
    LayerCreateParams p = {};
    p.type = type;
    Layer* l = layer_create(c, &p, LAYER_CREATE_DEFAULT_NAME);
    if (l) canvas_layer_insert(c, nullptr, l);
    return l;
}

std::vector<std::vector<u8>> records(Layer* l)
{
    std::vector<std::vector<u8>> out;
    const VectorLayerState* st = static_cast<const VectorLayerState*>(l->vector_state);
    for (Shape* s = static_cast<Shape*>(st->shapes_first); s; s = s->next) {
        SectorMemoryStream* ms = memstream_create(4096, false);
        EXPECT_EQ(vector_object_write(ms, nullptr, l, s), 0u);
        out.push_back(memstream_bytes(ms));
        memstream_destroy(&ms);
    }
    return out;
}

TEST_F(VectorFile, LayersComeBackRecordForRecord)
{
    HistCanvas hc(300, 200);
    Layer* layers[2] = {};
    for (int t = 0; t < 2; t++) {
        layers[t] = vector_layer(hc.c, t ? LAYER_TYPE_SHAP : LAYER_TYPE_LIWK);
        ASSERT_NE(layers[t], nullptr);
        ASSERT_NE(layers[t]->vector_state, nullptr);
        for (u32 i = 1; i <= 3; i++) vector_layer_append_shape(layers[t], make_shape(i + 10 * t, i, t == 1));
    }
    Nev2Parsed file;
    ASSERT_EQ(write(hc.c, &file, L"v.nev2"), 0u);
    Canvas* back = nullptr;
    FileJob seen;
    file_job_init(&seen);
    ASSERT_EQ(nev2test_read(dir.file(L"v.nev2"), &back, &seen), 0u);
    for (int t = 0; t < 2; t++) {
        Layer* l = canvas_find_layer(back, layers[t]->id);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(records(l), records(layers[t])) << "layer type " << l->type;
        // Pressure points come back sorted, positions computed.
        const Shape* s = static_cast<const Shape*>(static_cast<VectorLayerState*>(l->vector_state)->shapes_first);
        const ControlPoint* cp = static_cast<const ControlPoint*>(static_cast<const Path*>(s->paths.first)->ctlpts.first)->next;
        ASSERT_NE(cp->prspts.first, nullptr);
        EXPECT_LT(static_cast<const PressurePoint*>(cp->prspts.first)->body.t,
                  static_cast<const PressurePoint*>(cp->prspts.last)->body.t);
    }
    canvas_destroy(&back);

    // A linework chunk whose records say "shap", and one cut inside a record.
    const Nev2Entry* lw = file.find("liwk");
    ASSERT_NE(lw, nullptr);
    std::vector<u8> b = file.bytes;
    memcpy(&b[lw->offset], "shap", 4);
    write_whole_file(dir.file(L"bad.nev2"), b);
    EXPECT_EQ(nev2test_read(dir.file(L"bad.nev2"), &back), Error_FioBroken);
    canvas_destroy(&back);
    b = file.bytes;
    u32 size;
    memcpy(&size, &b[lw->offset + 4], 4);
    size -= 30;
    memcpy(&b[lw->offset + 4], &size, 4);
    write_whole_file(dir.file(L"bad.nev2"), b);
    EXPECT_EQ(nev2test_read(dir.file(L"bad.nev2"), &back), Error_FioBroken);
    canvas_destroy(&back);
}

// A shape layer's path outlines and point bevels come back with their
// values; a path or point without them has none after the load.
TEST_F(VectorFile, OutlinesAndBevelsComeBack)
{
    HistCanvas hc(300, 200);
    Layer* l = vector_layer(hc.c, LAYER_TYPE_SHAP);
    ASSERT_NE(l, nullptr);
    vector_layer_append_shape(l, make_shape(7, 2, true));
    ASSERT_EQ(write(hc.c, nullptr, L"o.nev2"), 0u);
    Canvas* back = nullptr;
    FileJob seen;
    file_job_init(&seen);
    ASSERT_EQ(nev2test_read(dir.file(L"o.nev2"), &back, &seen), 0u);
    const auto* st = static_cast<const VectorLayerState*>(canvas_find_layer(back, l->id)->vector_state);
    const auto* first = static_cast<const Path*>(static_cast<const Shape*>(st->shapes_first)->paths.first);
    const Path* second = first->shape_next;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->line_props, nullptr);
    ASSERT_NE(second->line_props, nullptr);
    const LineProperties& line = *second->line_props;
    EXPECT_EQ(line.linecat, 1);
    EXPECT_EQ(line.linecap, 2);
    EXPECT_EQ(line.linejoin, 1);
    EXPECT_EQ(line.linewd, 4.5f);
    EXPECT_EQ(line.linemit, 4.0f);
    EXPECT_EQ(line.bevellen, 1.25f);
    EXPECT_EQ(line.bevelrnd, 30);
    int i = 0;
    for (auto* cp = static_cast<const ControlPoint*>(first->ctlpts.first); cp; cp = cp->next, i++) {
        if (i != 2) {
            EXPECT_EQ(cp->bevel, nullptr) << i;
            continue;
        }
        ASSERT_NE(cp->bevel, nullptr);
        EXPECT_EQ(cp->bevel->bevellen, 5.0f);
        EXPECT_EQ(cp->bevel->bevelrnd, 40);
    }
    canvas_destroy(&back);
}

TEST_F(VectorFile, OutOfRangeValuesAreCorrectedInRed)
{
    HistCanvas hc(300, 200);
    Layer* l = vector_layer(hc.c, LAYER_TYPE_LIWK);
    ASSERT_NE(l, nullptr);
    Shape* good = make_shape(1, 1, false);
    Shape* bad = make_shape(2, 2, false);
    static_cast<ControlPoint*>(static_cast<Path*>(bad->paths.first)->ctlpts.first)->body.width = 9.0f;
    vector_layer_append_shape(l, good);
    vector_layer_append_shape(l, bad);
    ASSERT_EQ(write(hc.c, nullptr, L"r.nev2"), 0u);
    Canvas* back = nullptr;
    FileJob seen;
    file_job_init(&seen);
    FileJob job;
    file_job_init(&job);
    ASSERT_EQ(nev2_read(&job, dir.file(L"r.nev2").c_str()), 0u);
    EXPECT_EQ(job.vector_data_corrected, 1u);
    back = job.canvas;
    job.canvas = nullptr;
    file_job_release(&job);
    const VectorLayerState* st = static_cast<const VectorLayerState*>(canvas_find_layer(back, l->id)->vector_state);
    const Shape* s1 = static_cast<const Shape*>(st->shapes_first);
    EXPECT_EQ(s1->props.color, good->props.color);
    EXPECT_EQ(s1->next->props.color, 0x4000400000000000ull);
    EXPECT_EQ(static_cast<const ControlPoint*>(static_cast<const Path*>(s1->next->paths.first)->ctlpts.first)->body.width, 5.0f);
    canvas_destroy(&back);
}

TEST_F(VectorFile, MutatedRecords)
{
    HistCanvas hc(100, 100);
    Layer* l = vector_layer(hc.c, LAYER_TYPE_SHAP);
    ASSERT_NE(l, nullptr);
    Shape* s = make_shape(4, 1, true);
    SectorMemoryStream* ms = memstream_create(4096, false);
    ASSERT_EQ(vector_object_write(ms, nullptr, l, s), 0u);
    const std::vector<u8> good = memstream_bytes(ms);
    memstream_destroy(&ms);
    shape_free(s);
    TestRng rng(14);
    for (u32 i = 0; i < fuzz_rounds(300); i++) {
        SectorMemoryStream* in = memstream_of(fuzz_mutate(good, rng), 4096);
        const ErrorCode e = vector_object_read(in, hc.c, l);
        EXPECT_TRUE(e == 0 || e == Error_FioBroken || e == 14) << std::hex << e;
        memstream_destroy(&in);
    }
    vector_layer_rebuild(hc.c, l);
}

// A path of many control points, each with a pressure point, reads in time
// that grows with its size, not with its square: the writer's own record of
// such a path must not stall the load.
TEST_F(VectorFile, ALongPathReadsInTimeLinearInItsSize)
{
    HistCanvas hc(100, 100);
    Layer* l = vector_layer(hc.c, LAYER_TYPE_LIWK);
    ASSERT_NE(l, nullptr);
    ShapeProperties props = {};
    props.width = 2.0f;
    Shape* s = shape_new(9, &props);
    Path* p = path_new_empty(PathType_Normal);
    p->id = 1;
    shape_add_path(s, p);
    const u32 n = 60000;
    for (u32 i = 0; i < n; i++) {
        const Vec2 at = {(double)(i % 1000), (double)(i / 1000)};
        ControlPoint* cp = path_add_ctlpt_at(p, nullptr, &at, 0.5, 1.0);
        ASSERT_NE(cp, nullptr);
        ASSERT_NE(ctlpt_add_prspt_at(cp, 0.25 + (i % 3) * 0.25, 0.5, 1.0), nullptr);
    }
    SectorMemoryStream* ms = memstream_create(1 << 16, false);
    ASSERT_EQ(vector_object_write(ms, nullptr, l, s), 0u);
    const std::vector<u8> bytes = memstream_bytes(ms);
    memstream_destroy(&ms);
    shape_free(s);
    SectorMemoryStream* in = memstream_of(bytes, 1 << 16);
    const u64 start = cpu_thread_ms();
    ASSERT_EQ(vector_object_read(in, hc.c, l), 0u);
    const u64 took = cpu_thread_ms() - start;
    memstream_destroy(&in);
    // Linear reading takes well under a second of CPU time; a search per
    // pressure group through the control points takes tens of seconds.
    EXPECT_LT(took, 3000u);
    const VectorLayerState* st = static_cast<const VectorLayerState*>(l->vector_state);
    const Shape* back = static_cast<const Shape*>(st->shapes_first);
    ASSERT_NE(back, nullptr);
    while (back->next) back = back->next;
    const Path* bp = static_cast<const Path*>(back->paths.first);
    ASSERT_NE(bp, nullptr);
    u32 points = 0, pressures = 0;
    for (auto* cp = static_cast<const ControlPoint*>(bp->ctlpts.first); cp; cp = cp->next, points++)
        for (auto* pp = static_cast<const PressurePoint*>(cp->prspts.first); pp; pp = pp->next) pressures++;
    EXPECT_EQ(points, n);
    EXPECT_EQ(pressures, n);
}

// A linework shape of values a float keeps exactly (the file stores some of
// them as floats, and a stroke drawn from rounded values differs by a step).
Shape* exact_shape(u32 id, u32 seed)
{
    ShapeProperties props = {};
    props.color = 0x4000100020003000ull + seed;
    props.width = 3.5f + (float)seed;
    props.curdens = 0.75f;
    Shape* s = shape_new(id, &props);
    for (u32 k = 0; k < 2; k++) {
        Path* p = path_new_empty(k ? PathType_CubicBezier : PathType_Normal);
        p->id = id * 10 + k;
        shape_add_path(s, p);
        for (u32 i = 0; i < 4; i++) {
            const Vec2 at = {(double)(i * 40 + seed * 30), (double)(i * 25 + k * 60 + seed)};
            ControlPoint* cp = path_add_ctlpt_at(p, nullptr, &at, 0.5 + 0.125 * i, 1.0);
            if (i == 1) {
                ctlpt_add_prspt_at(cp, 0.75, 0.25, 0.5);
                ctlpt_add_prspt_at(cp, 0.25, 0.5, 1.0);
            }
        }
    }
    return s;
}

// The file keeps a linework layer's shapes, not its pixels: a loaded layer
// draws its shapes again and shows the pixels the saved one showed (the
// pressure points' width profile included).
TEST_F(VectorFile, ALoadedLineworkLayerShowsItsShapes)
{
    vector_layer_services_install(vector_render_hook);
    HistCanvas hc(300, 200);
    Layer* l = vector_layer(hc.c, LAYER_TYPE_LIWK);
    ASSERT_NE(l, nullptr);
    for (u32 i = 1; i <= 3; i++) vector_layer_append_shape(l, exact_shape(i, i));
    EXPECT_EQ(vector_layer_rebuild(hc.c, l), 0);
    const std::string drawn = nev2test_tiles(l);
    ASSERT_NE(drawn.substr(0, 9), " tiles 0:") << "the shapes cover tiles";
    ASSERT_EQ(write(hc.c, nullptr, L"lw.nev2"), 0u);
    Canvas* back = nullptr;
    ASSERT_EQ(nev2test_read(dir.file(L"lw.nev2"), &back), 0u);
    const Layer* lb = canvas_find_layer(back, l->id);
    ASSERT_NE(lb, nullptr);
    EXPECT_EQ(nev2test_tiles(lb), drawn);
    // Opaque where a stroke runs (the first shape's first point), clear far
    // from every stroke.
    const TileGrid* g = lb->levels[0];
    EXPECT_NE(tilegrid_read_pixel(g, 30, 1) >> 48, 0u);
    EXPECT_EQ(tilegrid_read_pixel(g, 290, 190), 0u);
    canvas_destroy(&back);
    layer_vector_services = nullptr;
}

} // namespace

namespace {

// Linework layers the reader may meet: none of them may draw outside the
// grid or keep what an earlier draw left. A layer without shapes, a shape
// whose paths have no points, a width far past the limit (set back and
// reported), and the same layer drawn again (the second draw replaces the
// first, it does not add to it).
TEST_F(VectorFile, RedrawOfOddLineworkLayers)
{
    vector_layer_services_install(vector_render_hook);
    HistCanvas hc(300, 200);
    Layer* none = vector_layer(hc.c, LAYER_TYPE_LIWK);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(vector_layer_rebuild(hc.c, none), 0);
    EXPECT_EQ(nev2test_tiles(none).substr(0, 9), " tiles 0:");

    Layer* empty = vector_layer(hc.c, LAYER_TYPE_LIWK);
    ShapeProperties props = {};
    props.color = 0x4000100020003000ull;
    props.width = 4.0f;
    Shape* s = shape_new(7, &props);
    Path* p = path_new_empty(PathType_Normal);
    p->id = 70;
    shape_add_path(s, p);
    vector_layer_append_shape(empty, s);
    EXPECT_EQ(vector_layer_rebuild(hc.c, empty), 0);
    EXPECT_EQ(nev2test_tiles(empty).substr(0, 9), " tiles 0:");

    Layer* wide = vector_layer(hc.c, LAYER_TYPE_LIWK);
    Shape* w = exact_shape(8, 1);
    w->props.width = 1e30f;
    vector_layer_append_shape(wide, w);
    EXPECT_EQ(vector_layer_rebuild(hc.c, wide), 1) << "the width is set back and reported";
    EXPECT_EQ(w->props.width, 5000.0f);
    const std::string once = nev2test_tiles(wide);
    EXPECT_NE(once.substr(0, 9), " tiles 0:");
    // A 5000-pixel stroke covers the whole 300 x 200 canvas.
    EXPECT_NE(tilegrid_read_pixel(wide->levels[0], 299, 199) >> 48, 0u);
    EXPECT_EQ(vector_layer_rebuild(hc.c, wide), 0);
    EXPECT_EQ(nev2test_tiles(wide), once) << "a second draw gives the same tiles";

    // Saved and read twice: both loads show what the layer showed.
    ASSERT_EQ(write(hc.c, nullptr, L"odd.nev2"), 0u);
    for (int k = 0; k < 2; k++) {
        Canvas* back = nullptr;
        ASSERT_EQ(nev2test_read(dir.file(L"odd.nev2"), &back), 0u) << k;
        for (const Layer* l : {none, empty, wide}) {
            const Layer* lb = canvas_find_layer(back, l->id);
            ASSERT_NE(lb, nullptr);
            EXPECT_EQ(nev2test_tiles(lb), nev2test_tiles(l)) << k << " layer " << l->id;
        }
        canvas_destroy(&back);
    }
    layer_vector_services = nullptr;
}

} // namespace

namespace {

// Records read one after another onto a layer, as the canvas reader and the
// history read them: a shape id of 0, or one a shape below already has, is
// a damaged record, refused like any other before anything of it reaches
// the layer; new ids, above or between the ones there, are taken.
TEST_F(VectorFile, AShapeIdOfNoneOrOfAnotherShapeIsRefused)
{
    HistCanvas hc(100, 100);
    Layer* l = vector_layer(hc.c, LAYER_TYPE_SHAP);
    ASSERT_NE(l, nullptr);
    const struct {
        u32 id;
        bool taken;
    } reads[] = {{5, true}, {9, true}, {7, true}, {9, false}, {5, false}, {7, false},
                 {0, false}, {12, true}, {12, false}, {0xFFFFFFFFu, true}, {6, true}};
    const auto* st = static_cast<const VectorLayerState*>(l->vector_state);
    std::vector<u32> want;
    u32 seed = 0;
    for (const auto& k : reads) {
        SCOPED_TRACE(k.id);
        Shape* s = make_shape(k.id, ++seed, true);
        // Path ids of their own, so that only the shape id can clash.
        u32 path_id = 100 + 2 * seed;
        for (Path* p = static_cast<Path*>(s->paths.first); p; p = p->shape_next) p->id = path_id++;
        SectorMemoryStream* ms = memstream_create(4096, false);
        ASSERT_EQ(vector_object_write(ms, nullptr, l, s), 0u);
        shape_free(s);
        ASSERT_EQ(memstream_seek(ms, 0, STREAM_ORIGIN_SET), 0u);
        const ErrorCode e = vector_object_read(ms, hc.c, l);
        memstream_destroy(&ms);
        EXPECT_EQ(e, k.taken ? 0u : (ErrorCode)Error_FioBroken);
        if (k.taken) want.push_back(k.id);
        std::vector<u32> ids;
        for (const Shape* t = static_cast<const Shape*>(st->shapes_first); t; t = t->next) ids.push_back(t->id);
        EXPECT_EQ(ids, want);
    }
}

// Through the canvas file: the second of three shapes stored with no id, or
// with the id of the first or of the third, fails the load as damaged data;
// an id of its own loads.
TEST_F(VectorFile, ADamagedShapeIdFailsTheLoad)
{
    HistCanvas hc(300, 200);
    Layer* l = vector_layer(hc.c, LAYER_TYPE_LIWK);
    ASSERT_NE(l, nullptr);
    for (u32 i = 1; i <= 3; i++) vector_layer_append_shape(l, make_shape(i, i, false));
    const std::vector<std::vector<u8>> stored = records(l);
    Nev2Parsed file;
    ASSERT_EQ(write(hc.c, &file, L"ids.nev2"), 0u);
    const std::vector<u8>& second = stored[1];
    const auto at = std::search(file.bytes.begin(), file.bytes.end(), second.begin(), second.end());
    ASSERT_NE(at, file.bytes.end());
    const size_t id_at = (size_t)(at - file.bytes.begin());
    for (const u32 id : {0u, 1u, 3u, 40u}) {
        SCOPED_TRACE(id);
        std::vector<u8> b = file.bytes;
        memcpy(&b[id_at], &id, 4);
        write_whole_file(dir.file(L"ids_bad.nev2"), b);
        Canvas* back = nullptr;
        const ErrorCode e = nev2test_read(dir.file(L"ids_bad.nev2"), &back);
        if (id != 40) {
            EXPECT_EQ(e, (ErrorCode)Error_FioBroken);
        } else {
            ASSERT_EQ(e, 0u);
            std::vector<u32> ids;
            const auto* st = static_cast<const VectorLayerState*>(canvas_find_layer(back, l->id)->vector_state);
            for (const Shape* s = static_cast<const Shape*>(st->shapes_first); s; s = s->next) ids.push_back(s->id);
            EXPECT_EQ(ids, (std::vector<u32>{1, 40, 3}));
        }
        canvas_destroy(&back);
    }
}

} // namespace
