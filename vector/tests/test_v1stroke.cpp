// First-generation linework through the reader of those canvases: strokes
// with their properties, colours and points in that generation's units, the
// move to the path's origin, and what broken path data does to the layer.
#include "fileio/tests/nev1_fixture.h"
#include "foundation/tests/cpu_time.h"

#include "brush/lwrender.h"
#include "document/compose.h"
#include "document/tilegrid.h"
#include "document/vecmodel.h"
#include "vector/vector_layer.h"
#include "vector/vector_record.h"

#include <random>

namespace {

struct V1Path {
    u32 kind = 0;
    i32 width = 3 << 16, second = 128;
    u8 pressure = 1;
    bool coloured = true;
    u16 colour[3] = {0xFFFF, 0x8000, 0};
    u32 record_size = 15;
    std::vector<std::array<i32, 3>> points; // x, y, pressure in 16.16
    std::vector<u16> flags;                 // per point; 0 when short
    std::vector<u8> bytes;                  // per point; 0 when short
    bool extension = false;                 // one extension record that skips 6 bytes
};

// The path data of a linework layer file, starting at `at` (the bytes of
// the layer file before it).
std::vector<u8> path_data(const std::vector<V1Path>& paths, size_t at)
{
    V1Bytes o;
    for (const V1Path& p : paths) {
        o.u32_(1);
        o.u32_(p.record_size);
        o.u32_((u32)p.points.size());
        o.u32_(p.kind);
        o.u32_((u32)p.width);
        o.u32_((u32)p.second);
        o.b.insert(o.b.end(), 5, 0xEE);
        o.u8_(p.pressure);
        for (u16 c : p.colour) o.u16_(c);
        o.u8_(p.coloured ? 1 : 0);
        o.u8_(0);
        if (p.extension) {
            o.u32_(0x41424344);
            o.u32_((u32)(at + o.b.size() + 4 + 6));
            o.b.insert(o.b.end(), 6, 0x77);
        }
        o.u32_(0);
        for (size_t i = 0; i < p.points.size(); i++) {
            for (i32 v : p.points[i]) o.u32_((u32)v);
            o.u16_(i < p.flags.size() ? p.flags[i] : 0);
            o.u8_(i < p.bytes.size() ? p.bytes[i] : 0);
            if (p.record_size > 15) o.b.insert(o.b.end(), p.record_size - 15, 0x55);
        }
    }
    o.u32_(0);
    return o.b;
}

struct V1Linework : ImageWorld {
    void SetUp() override
    {
        ImageWorld::SetUp();
        vector_layer_services_install(nullptr);
        vector_file_services_install();
    }
    // A canvas with one linework layer holding the paths; the reader's result.
    ErrorCode read(const std::vector<V1Path>& paths, Canvas** c, FileJob* keep = nullptr)
    {
        V1Doc d;
        V1Layer l;
        l.type = 5, l.id = 2, l.width = 64, l.height = 48;
        l.records.push_back({"name", v1_name("Lines")});
        l.data = path_data(paths, v1_layer_file(l).size());
        d.layers = {l};
        const std::wstring p = path(L"lines.nev");
        EXPECT_EQ(v1_write(p, d.generation, v1_files(d)), 0u);
        return import(p, c, keep);
    }
    static std::vector<Shape*> shapes(Canvas* c)
    {
        std::vector<Shape*> out;
        Layer* l = c->layers.first;
        if (!l || l->type != LAYER_TYPE_LIWK) return out;
        const auto* st = static_cast<const VectorLayerState*>(l->vector_state);
        for (Shape* s = static_cast<Shape*>(st->shapes_first); s; s = s->next) out.push_back(s);
        return out;
    }
};

TEST_F(V1Linework, StrokesKeepTheirPropertiesAndPoints)
{
    V1Path a;
    a.kind = 2;
    a.points = {{20 << 16, 30 << 16, 0x8000}, {(10 << 16) + 0x8000, 40 << 16, 0x30000}, {25 << 16, 12 << 16, -5}};
    a.flags = {0, 3, 0};
    a.bytes = {1, 0, 2};
    a.extension = true;
    a.record_size = 19; // four bytes beyond the known ones, skipped
    V1Path b;
    b.kind = 7;
    b.pressure = 0;
    b.coloured = false;
    b.width = 0x18000, b.second = 64;
    b.points = {{8 << 16, 8 << 16, 0x1000}};
    Canvas* c = nullptr;
    ASSERT_EQ(read({a, b}, &c), 0u);
    const std::vector<Shape*> s = shapes(c);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_NE(s[0]->id, s[1]->id);
    // Brush kind 2 draws with profile 3, kinds above 2 with profile 4.
    EXPECT_EQ(s[0]->props.wavno, 3u);
    EXPECT_EQ(s[1]->props.wavno, 4u);
    EXPECT_FLOAT_EQ(s[0]->props.width, 3.0f);
    EXPECT_FLOAT_EQ(s[1]->props.width, 1.5f);
    EXPECT_FLOAT_EQ(s[0]->props.curdens, 0.5f);
    EXPECT_FLOAT_EQ(s[1]->props.curdens, 0.25f);
    EXPECT_FLOAT_EQ(s[0]->props.hardness, 0.5f);
    EXPECT_EQ(s[0]->props.v1_tool, 1);
    EXPECT_EQ(s[0]->props.v1dnprsf, 1);
    // 65407 and up is a whole channel; alpha is whole; no colour is 0.
    EXPECT_EQ(s[0]->props.color, (u64)0x4000 | (u64)(0x8000u * 32833u >> 17) << 16 | (u64)0 << 32 | (u64)0x4000 << 48);
    EXPECT_EQ(s[1]->props.color, 0u);
    const Path* p = static_cast<const Path*>(s[0]->paths.first);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->header.curve_type, PathType_Ver1Compati);
    // The origin is the points' top-left corner less 8; the points are
    // relative to it.
    EXPECT_DOUBLE_EQ(p->header.origin_x, 10.5 - 8);
    EXPECT_DOUBLE_EQ(p->header.origin_y, 12.0 - 8);
    std::vector<const ControlPoint*> cps;
    for (const ControlPoint* cp = static_cast<const ControlPoint*>(p->ctlpts.first); cp; cp = cp->next) cps.push_back(cp);
    ASSERT_EQ(cps.size(), 3u);
    EXPECT_DOUBLE_EQ(cps[0]->body.pos.x, 9.5);
    EXPECT_DOUBLE_EQ(cps[0]->body.pos.y, 18.0);
    EXPECT_DOUBLE_EQ(cps[1]->body.pos.x, 0.0);
    EXPECT_DOUBLE_EQ(cps[2]->body.pos.y, 0.0);
    // Pressure 0.5; above 0x1FFFF it is held there; below 0 it is 0.
    EXPECT_FLOAT_EQ(cps[0]->body.width, 0.5f);
    EXPECT_FLOAT_EQ(cps[1]->body.width, (float)(0x1FFFF / 65536.0));
    EXPECT_FLOAT_EQ(cps[2]->body.width, 0.0f);
    // The byte is the end mark; a flag word of 0 is a corner.
    EXPECT_EQ(cps[0]->body.end_mark, 1);
    EXPECT_EQ(cps[2]->body.end_mark, 2);
    EXPECT_EQ(cps[0]->body.corner, 1);
    EXPECT_EQ(cps[1]->body.corner, 0);
    // Without the pressure flag every point has full pressure.
    const Path* q = static_cast<const Path*>(s[1]->paths.first);
    ASSERT_NE(q, nullptr);
    EXPECT_FLOAT_EQ(static_cast<const ControlPoint*>(q->ctlpts.first)->body.width, (float)(0xFFFF / 65536.0));
    canvas_destroy(&c);
}

// Path data that ends inside a stroke keeps the strokes before it and drops
// the unfinished one; records too short for their fields and extension
// records that point backwards are refused, never read in a loop.
TEST_F(V1Linework, BrokenPathData)
{
    V1Path good;
    good.points = {{1 << 16, 2 << 16, 0x10000}, {3 << 16, 4 << 16, 0x10000}};
    V1Path cut = good;
    cut.points.resize(5, {0, 0, 0});
    V1Path small = good;
    small.record_size = 14;
    struct Case {
        const char* name;
        std::vector<V1Path> paths;
        size_t cut_bytes; // taken off the end of the layer file
        size_t kept;      // strokes left on the layer
    };
    const Case cases[] = {
        {"the last stroke ends early", {good, cut}, 4 + 15 * 2, 1},
        {"a point record shorter than its fields", {good, small}, 0, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        V1Doc d;
        V1Layer l;
        l.type = 5, l.id = 2, l.width = 64, l.height = 48;
        l.data = path_data(k.paths, v1_layer_file(l).size());
        l.data.resize(l.data.size() - k.cut_bytes);
        d.layers = {l};
        const std::wstring p = path(L"broken.nev");
        ASSERT_EQ(v1_write(p, d.generation, v1_files(d)), 0u);
        Canvas* c = nullptr;
        // The layer's failure leaves it with what was read.
        ASSERT_EQ(import(p, &c), 0u);
        EXPECT_EQ(shapes(c).size(), k.kept);
        canvas_destroy(&c);
    }
    // An extension record pointing back at itself.
    V1Doc d;
    V1Layer l;
    l.type = 5, l.id = 2, l.width = 64, l.height = 48;
    V1Bytes o;
    o.u32_(1), o.u32_(15), o.u32_(0);
    o.b.insert(o.b.end(), 26, 0);
    const size_t at = v1_layer_file(l).size() + o.b.size();
    o.u32_(0x41424344), o.u32_((u32)at);
    o.u32_(0), o.u32_(0);
    l.data = o.b;
    d.layers = {l};
    const std::wstring p = path(L"loop.nev");
    ASSERT_EQ(v1_write(p, d.generation, v1_files(d)), 0u);
    Canvas* c = nullptr;
    ASSERT_EQ(import(p, &c), 0u);
    EXPECT_EQ(shapes(c).size(), 0u);
    canvas_destroy(&c);
}

// A first-generation linework layer keeps no pixels either: the loaded
// strokes are drawn into the layer's tiles.
TEST_F(V1Linework, LoadedStrokesAreDrawn)
{
    vector_layer_services_install(vector_render_hook);
    V1Path a;
    a.width = 4 << 16;
    a.points = {{8 << 16, 20 << 16, 0x10000}, {40 << 16, 20 << 16, 0x10000}};
    Canvas* c = nullptr;
    ASSERT_EQ(read({a}, &c), 0u);
    ASSERT_EQ(shapes(c).size(), 1u);
    const TileGrid* g = c->layers.first->levels[0];
    // The layer's places are 8 pixels up and left of the file's.
    EXPECT_NE(tilegrid_read_pixel(g, 16, 12) >> 48, 0u) << "on the stroke";
    EXPECT_EQ(tilegrid_read_pixel(g, 16, 40), 0u) << "away from it";
    EXPECT_EQ(tilegrid_read_pixel(g, 50, 12), 0u) << "past its end";
    canvas_destroy(&c);
    layer_vector_services = nullptr;
}

// Path data with bytes changed, little-endian words set to extremes (counts,
// record sizes, widths, positions of extension records) and the end cut off,
// read with the strokes drawn: every read ends within a time limit in a
// canvas whose strokes are whole, or in a code and no canvas. The checked
// build runs it with guard pages; NEV_FUZZ_ROUNDS raises the rounds.
TEST_F(V1Linework, MutatedPathDataEndsInAResult)
{
    vector_layer_services_install(vector_render_hook);
    V1Path a;
    a.kind = 2;
    a.extension = true;
    a.record_size = 19;
    a.points = {{20 << 16, 30 << 16, 0x8000}, {10 << 16, 40 << 16, 0x30000}, {25 << 16, 12 << 16, 0x100}};
    a.flags = {0, 3, 0};
    a.bytes = {1, 0, 2};
    V1Path b;
    b.pressure = 0;
    b.coloured = false;
    b.points = {{8 << 16, 8 << 16, 0x1000}, {60 << 16, 44 << 16, 0x1000}};
    V1Layer l;
    l.type = 5, l.id = 2, l.width = 64, l.height = 48;
    l.records.push_back({"name", v1_name("Lines")});
    const size_t head = v1_layer_file(l).size();
    const std::vector<u8> source = path_data({a, b, a}, head);
    std::mt19937 rng(1614);
    auto pick = [&](size_t n) { return (size_t)(rng() % (n ? n : 1)); };
    const int rounds = (int)fuzz_rounds(150);
    const std::wstring p = path(L"fuzz.nev");
    for (int i = 0; i < rounds; i++) {
        std::vector<u8> data = source;
        switch (rng() % 4) {
        case 0:
            for (int k = 0, n = 1 + (int)(rng() % 4); k < n; k++) data[pick(data.size())] = (u8)rng();
            break;
        case 1: {
            static const u32 words[] = {0, 1, 14, 15, 0x7FFFFFFF, 0xFFFFFFFF, 0x80000000, 0x10000, 0x1FFFF};
            const size_t at = pick(data.size() - 4);
            const u32 v = words[rng() % 9];
            for (int k = 0; k < 4; k++) data[at + k] = (u8)(v >> (8 * k));
            break;
        }
        case 2: {
            // An extension record's position moved anywhere, also far ahead.
            const size_t at = 4 + 8 + 26 + 4; // the first path's extension position
            const u32 v = (u32)(head + pick(data.size() + 64));
            for (int k = 0; k < 4; k++) data[at + k] = (u8)(v >> (8 * k));
            break;
        }
        default: data.resize(pick(data.size())); break;
        }
        SCOPED_TRACE(testing::Message() << "round " << i);
        V1Doc d;
        V1Layer m = l;
        m.data = data;
        d.layers = {m};
        ASSERT_EQ(v1_write(p, d.generation, v1_files(d)), 0u);
        // CPU time, the workers' too (the import runs file jobs).
        const u64 t0 = cpu_process_ms();
        Canvas* c = nullptr;
        const ErrorCode e = import(p, &c);
        EXPECT_EQ(e != 0, c == nullptr) << std::hex << e;
        if (c) {
            // What was kept are whole strokes: each has its path and points.
            for (Shape* s : shapes(c)) {
                const Path* q = static_cast<const Path*>(s->paths.first);
                ASSERT_NE(q, nullptr);
                EXPECT_NE(q->ctlpts.first, nullptr);
            }
            canvas_rebuild_composition(c);
            canvas_destroy(&c);
        }
        EXPECT_LT(cpu_process_ms() - t0, getenv("NEV_MEM_GUARD") ? 120000u : 20000u);
        if (HasFatalFailure()) break;
    }
    layer_vector_services = nullptr;
}

} // namespace
