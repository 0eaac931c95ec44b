// The object record of a vector shape: ids, the property chunks of each
// layer type in their order, path records and bodies with only committed
// control points, and the closing zeros.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "document/layer.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "foundation/tests/bytes_fixture.h"
#include "document/vecmodel.h"
#include "vector/vector_layer.h"
#include "vector/vector_record.h"

namespace {

struct Reader {
    std::vector<u8> b;
    size_t at = 0;
    u32 u() { u32 v; memcpy(&v, &b[at], 4); at += 4; return v; }
    std::string tag() { std::string t((const char*)&b[at], 4); at += 4; return t; }
};

std::vector<u8> record(Layer* layer, Shape* s)
{
    SectorMemoryStream* ms = memstream_create(4096, false);
    EXPECT_EQ(vector_object_write(ms, nullptr, layer, s), 0u);
    std::vector<u8> v = memstream_bytes(ms);
    memstream_destroy(&ms);
    return v;
}

TEST(VectorRecord, LineworkAndShapeLayouts)
{
    ASSERT_EQ(mem_init(), 0);
    ShapeProperties props = {};
    props.color = 0x4000100020003000ull;
    props.line_color = 0x4000000000000000ull;
    props.width = 7.5f;
    props.texscr = 40;
    props.fillcat = 2;
    props.fillrule = 1;
    props.symm_count = 3;
    Shape* s = shape_new(11, &props);
    Shape* next = shape_new(12, &props);
    s->next = next;
    Path* p = path_new_empty(PathType_CubicBezier);
    p->id = 5;
    shape_add_path(s, p);
    const Vec2 a = {1, 2}, b = {30, 40};
    ControlPoint* c1 = path_add_ctlpt_at(p, nullptr, &a, 1.0, 1.0);
    ControlPoint* c2 = path_add_ctlpt_at(p, nullptr, &b, 0.5, 1.0);
    ControlPoint* draft = path_add_ctlpt_at(p, nullptr, &b, 0.5, 1.0);
    ASSERT_TRUE(c1 && c2 && draft);
    draft->id = 0; // not committed: left out
    ASSERT_NE(ctlpt_add_prspt_at(c1, 0.5, 0.25, 1.0), nullptr);

    Layer lw = {};
    lw.type = LAYER_TYPE_LIWK;
    Reader r{record(&lw, s)};
    EXPECT_EQ(r.u(), 11u);
    EXPECT_EQ(r.u(), 12u);
    const char* tags[] = {"scol", "inkd", "inko", "symm"};
    const u32 sizes[] = {8, 24, 12, 32};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(r.tag(), tags[i]);
        EXPECT_EQ(r.u(), sizes[i]);
        if (i == 2) {
            EXPECT_EQ(r.b[r.at + 4], 1);  // texture scratch set
            EXPECT_EQ(r.b[r.at + 6], 40); // texscr
        }
        r.at += sizes[i];
    }
    EXPECT_EQ(r.u(), 0u);
    // Path record: id, shape, next in the layer (none), next in the shape (none), header.
    EXPECT_EQ(r.u(), 5u);
    EXPECT_EQ(r.u(), 11u);
    EXPECT_EQ(r.u(), 0u);
    EXPECT_EQ(r.u(), 0u);
    EXPECT_EQ(r.b[r.at + 16], PathType_CubicBezier);
    r.at += 20;
    // Body: two control points, then c1's pressure point.
    EXPECT_EQ(r.u(), c1->id);
    r.at += 60;
    EXPECT_EQ(r.u(), c2->id);
    r.at += 60;
    EXPECT_EQ(r.u(), 0u);
    EXPECT_EQ(r.u(), c1->id);
    r.u(); // the pressure point's id
    r.at += 20;
    EXPECT_EQ(r.u(), 0u);
    EXPECT_EQ(r.u(), 0u); // end of pressure points
    EXPECT_EQ(r.u(), 0u); // end of paths
    EXPECT_EQ(r.at, r.b.size());

    Layer sh = {};
    sh.type = LAYER_TYPE_SHAP;
    Reader q{record(&sh, s)};
    q.at = 8;
    EXPECT_EQ(q.tag(), "fcol");
    q.at += 12;
    EXPECT_EQ(q.tag(), "scol");
    q.at += 12;
    EXPECT_EQ(q.tag(), "shpp");
    const u32 n = q.u();
    const std::string text((const char*)&q.b[q.at], n);
    EXPECT_EQ(text, std::string("fillcat=I:2\nfillrule=I:1\nlineclip=I:0\nfillmrgf=I:0\n") + '\0');
    q.at += n;
    EXPECT_EQ(q.tag(), "symm");
    // The record ends with the extension list's zero.
    u32 last;
    memcpy(&last, &q.b[q.b.size() - 4], 4);
    EXPECT_EQ(last, 0u);
    shape_free(s);
    shape_free(next);
}

// On a shape layer each path's outline follows the paths as an "xspd"
// chunk (path id, property text) and each point's own bevel as an "xcpd"
// chunk (path id, point id, text); floats are written as their bits. Read
// back, they are the same; chunks naming a path or point the shape lacks
// are skipped, and a chunk longer than the record is refused.
TEST(VectorRecord, OutlineAndBevelChunks)
{
    ASSERT_EQ(mem_init(), 0);
    ShapeProperties props = {};
    Shape* s = shape_new(3, &props);
    Path* p = path_new_empty(PathType_Normal);
    p->id = 9;
    shape_add_path(s, p);
    const Vec2 a = {1, 2}, b = {30, 40};
    path_add_ctlpt_at(p, nullptr, &a, 1.0, 1.0);
    ControlPoint* c2 = path_add_ctlpt_at(p, nullptr, &b, 1.0, 1.0);
    LineProperties* line = path_line_props(p);
    ASSERT_NE(line, nullptr);
    line->linecat = 1;
    line->linewd = 2.5f; // bits 0x40200000
    line->bevelrnd = 7;
    ASSERT_NE(ctlpt_bevel(c2), nullptr);
    c2->bevel->bevellen = 0.5f; // bits 0x3F000000
    c2->bevel->bevelrnd = 90;

    Layer sh = {};
    sh.type = LAYER_TYPE_SHAP;
    const std::vector<u8> rec = record(&sh, s);
    const std::string all(rec.begin(), rec.end());
    const std::string line_text = "linecat=I:1\nlinecap=I:0\nlinejoin=I:0\nlinewd=F:1075838976\nlinemit=F:1148846080\n"
                                  "bevellen=F:0\nbevelrnd=I:7\n";
    const std::string bevel_text = "bevellen=F:1056964608\nbevelrnd=I:90\n";
    const size_t x = all.find("xspd");
    ASSERT_NE(x, std::string::npos);
    Reader r{rec, x + 4};
    EXPECT_EQ(r.u(), 4 + line_text.size() + 1);
    EXPECT_EQ(r.u(), 9u);
    EXPECT_EQ(all.substr(r.at, line_text.size() + 1), line_text + '\0');
    r.at += line_text.size() + 1;
    EXPECT_EQ(r.tag(), "xcpd");
    EXPECT_EQ(r.u(), 8 + bevel_text.size() + 1);
    EXPECT_EQ(r.u(), 9u);
    EXPECT_EQ(r.u(), c2->id);
    EXPECT_EQ(all.substr(r.at, bevel_text.size() + 1), bevel_text + '\0');
    r.at += bevel_text.size() + 1;
    EXPECT_EQ(r.u(), 0u);
    EXPECT_EQ(r.at, rec.size());
    // The linework record has none of them.
    Layer lw = {};
    lw.type = LAYER_TYPE_LIWK;
    const std::vector<u8> lrec = record(&lw, s);
    EXPECT_EQ(std::string(lrec.begin(), lrec.end()).find("xspd"), std::string::npos);

    // Read back into a shape layer's state.
    auto read = [&](const std::vector<u8>& bytes, ErrorCode* e) -> Shape* {
        Layer* l = static_cast<Layer*>(mem_alloc_zero(sizeof(Layer)));
        l->type = LAYER_TYPE_SHAP;
        l->vector_state = mem_alloc_zero(sizeof(VectorLayerState));
        SectorMemoryStream* in = memstream_of(bytes, 256);
        *e = vector_object_read(in, nullptr, l);
        memstream_destroy(&in);
        auto* st = static_cast<VectorLayerState*>(l->vector_state);
        Shape* got = static_cast<Shape*>(st->shapes_first);
        mem_free(st);
        mem_free(l);
        return got;
    };
    ErrorCode e = 1;
    Shape* back = read(rec, &e);
    ASSERT_EQ(e, 0u);
    ASSERT_NE(back, nullptr);
    auto* bp = static_cast<Path*>(back->paths.first);
    ASSERT_NE(bp->line_props, nullptr);
    EXPECT_EQ(memcmp(bp->line_props, line, 16), 0);
    auto* bc = static_cast<ControlPoint*>(bp->ctlpts.first);
    EXPECT_EQ(bc->bevel, nullptr);
    ASSERT_NE(bc->next->bevel, nullptr);
    EXPECT_EQ(bc->next->bevel->bevellen, 0.5f);
    EXPECT_EQ(bc->next->bevel->bevelrnd, 90);
    shape_free(back);

    // The point id of "xcpd" changed to one the path lacks, the path id of
    // "xspd" to another path's: both skipped.
    std::vector<u8> other = rec;
    const u32 missing = 77;
    memcpy(&other[x + 8], &missing, 4);
    memcpy(&other[all.find("xcpd") + 12], &missing, 4);
    back = read(other, &e);
    ASSERT_EQ(e, 0u);
    ASSERT_NE(back, nullptr);
    bp = static_cast<Path*>(back->paths.first);
    EXPECT_EQ(bp->line_props, nullptr);
    EXPECT_EQ(static_cast<ControlPoint*>(bp->ctlpts.last)->bevel, nullptr);
    shape_free(back);

    // A chunk that claims more bytes than the record holds.
    std::vector<u8> longer = rec;
    const u32 huge = 1u << 20;
    memcpy(&longer[x + 4], &huge, 4);
    back = read(longer, &e);
    EXPECT_NE(e, 0u);
    EXPECT_EQ(back, nullptr);
    shape_free(s);
}

} // namespace
