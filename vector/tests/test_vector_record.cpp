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

} // namespace
