// First-generation canvases whose owner and folder links make shapes a sound
// file never has: a float of a float, a mask of a float, layers owned by a
// folder, by a linework layer or by a selection layer, folders owned by
// masks, selection-type layers; and names that fill their record. Every load
// ends with a result, and a canvas that loads can be composed, exported and
// destroyed (the checked build runs it with guard pages).
#include "fileio/tests/nev1_fixture.h"

#include <cstring>

#include "document/layername.h"
#include "fileio/nev2.h"

namespace {

struct Nev1Crafted : ImageWorld {
    // The document written as a first-generation file under the name and
    // imported, which must succeed.
    void write_and_import(const V1Doc& d, const wchar_t* name, Canvas*& c)
    {
        const std::wstring p = path(name);
        ASSERT_EQ(v1_write(p, d.generation, v1_files(d)), 0u);
        c = nullptr;
        ASSERT_EQ(import(p, &c), 0u);
    }
    // Of the layers 2 and 3 the document holds, 3 is broken: it is left out
    // and 2 loads alone.
    void expect_layer_3_left_out(const V1Doc& d, const wchar_t* name)
    {
        Canvas* c = nullptr;
        ASSERT_NO_FATAL_FAILURE(write_and_import(d, name, c));
        ASSERT_EQ(c->layers.count, 1);
        EXPECT_EQ(c->layers.first->id, 2u);
        canvas_destroy(&c);
    }
};

V1Layer colour(u32 id, u32 owner = 0, u32 parent = 0)
{
    V1Layer l;
    l.id = id, l.width = 64, l.height = 32;
    if (owner) l.records.push_back({"plid", v1_u32(owner)});
    if (parent) l.records.push_back({"pfid", v1_u32(parent)});
    const u16 v[4] = {0x8000, 0x4000, 0x2000, 0xFFFF};
    l.data = v1_colour_tiles(2, 1, v);
    return l;
}

V1Layer mono(u32 type, u32 id, u32 owner = 0)
{
    V1Layer l;
    l.type = type, l.id = id, l.width = 32, l.height = 32;
    if (owner) l.records.push_back({"plid", v1_u32(owner)});
    V1Bytes m;
    m.u8_(1);
    for (int half = 0; half < 2; half++) {
        const std::vector<u8> s = v1_run(half ? 0x10 : 0x20);
        m.u16_((u32)s.size());
        m.bytes(s);
    }
    l.data = m.b;
    return l;
}

V1Layer folder(u32 id, u32 owner = 0)
{
    V1Layer l;
    l.type = 8, l.id = id, l.blend = "pass";
    if (owner) l.records.push_back({"plid", v1_u32(owner)});
    return l;
}

TEST_F(Nev1Crafted, OddOwnersEndInAComposableCanvas)
{
    struct Case {
        const char* what;
        std::vector<V1Layer> layers, parts;
    };
    const Case cases[] = {
        {"float of a float", {colour(2)}, {colour(3, 2), colour(4, 3)}},
        {"mask of a float", {colour(2)}, {colour(3, 2), mono(6, 4, 3)}},
        {"float of the mask of a float", {colour(2)}, {colour(3, 2), mono(6, 4, 3), colour(5, 4)}},
        {"raster owned by a folder", {folder(2), colour(3, 0, 2)}, {colour(4, 2)}},
        {"folder owned by a mask", {colour(2)}, {mono(6, 3, 2), folder(4, 3)}},
        {"mask owned by a folder, then a raster inside", {folder(2)}, {mono(6, 3, 2), colour(4, 0, 2)}},
        {"raster owned by linework", {[] { V1Layer l; l.type = 5, l.id = 2; return l; }()}, {colour(3, 2)}},
        {"selection-type layer alone", {mono(4, 2)}, {}},
        {"selection-type layer with a raster mask", {mono(4, 2)}, {colour(3, 2)}},
        {"selection-type layer with a float", {mono(4, 2)}, {colour(3, 2), colour(4, 3)}},
        {"selection-type layer in a folder", {folder(2), [] { V1Layer l = mono(4, 3); l.records.push_back({"pfid", v1_u32(2)}); return l; }()}, {}},
        {"selection-type layer as a folder's mask", {folder(2)}, {mono(4, 3, 2)}},
        {"selection-type layer as a mask's float", {colour(2)}, {mono(6, 3, 2), mono(4, 4, 3)}},
        {"mask whose owner comes later", {colour(2)}, {mono(6, 3, 4), colour(4, 2)}},
        {"folder as the float of a raster's mask", {colour(2)}, {mono(6, 3, 2), folder(4, 3), colour(5, 0, 4)}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        V1Doc d;
        d.layers = k.layers;
        d.parts = k.parts;
        const std::wstring p = path(L"odd.nev");
        ASSERT_EQ(v1_write(p, d.generation, v1_files(d)), 0u);
        Canvas* c = nullptr;
        const ErrorCode e = import(p, &c);
        EXPECT_EQ(e != 0, c == nullptr) << std::hex << e;
        if (!c) continue;
        // A selection-type layer is never one of the list: the canvas has
        // its selection apart.
        for (Layer* l = c->layers.first; l; l = l->next) EXPECT_NE(l->type, (u32)LAYER_TYPE_MASK);
        canvas_rebuild_composition(c);
        canvas_update_mip_levels(c, &c->rect);
        EXPECT_EQ(export_to(c, path(L"odd.png"), EXPORT_OPTION_RGBA, 0), 0u);
        EXPECT_EQ(export_to(c, path(L"odd.psd"), 0, 0), 0u);
        canvas_destroy(&c);
    }
}

std::wstring g_paper_asked;
u32 paper_by_name(const wchar_t* name)
{
    g_paper_asked = name;
    return 7;
}

// A "name" record whose 256 bytes all hold text (no terminator inside):
// the name is the text, cut to what a layer name holds, never empty. The
// paper name of "texn" the same in its 64 bytes.
TEST_F(Nev1Crafted, NameThatFillsItsRecord)
{
    struct Restore {
        u32 (*kept)(const wchar_t*) = nev2_services.paper_id_by_name;
        ~Restore() { nev2_services.paper_id_by_name = kept; }
    } restore;
    nev2_services.paper_id_by_name = paper_by_name;
    for (u32 length : {255u, 256u}) {
        SCOPED_TRACE(length);
        V1Doc d;
        V1Layer l = colour(2);
        std::vector<u8> name(256, 0), paper(64, 0);
        for (u32 i = 0; i < length; i++) name[i] = (u8)('a' + i % 26);
        for (u32 i = 0; i < length / 4; i++) paper[i] = (u8)('A' + i % 26);
        l.records.push_back({"name", name});
        l.records.push_back({"texn", paper});
        d.layers = {l};
        g_paper_asked.clear();
        const std::wstring p = path(L"name.nev");
        ASSERT_EQ(v1_write(p, d.generation, v1_files(d)), 0u);
        Canvas* c = nullptr;
        ASSERT_EQ(import(p, &c), 0u);
        ASSERT_NE(c->layers.first, nullptr);
        wchar_t got[LAYER_NAME_MAX];
        layer_format_name(c->layers.first, got);
        const std::wstring text(got);
        EXPECT_EQ(text.size(), (size_t)LAYER_NAME_MAX - 1);
        for (size_t i = 0; i < text.size(); i++) EXPECT_EQ(text[i], (wchar_t)('a' + i % 26)) << i;
        ASSERT_EQ(g_paper_asked.size(), (size_t)length / 4);
        for (size_t i = 0; i < g_paper_asked.size(); i++) EXPECT_EQ(g_paper_asked[i], (wchar_t)('A' + i % 26)) << i;
        EXPECT_EQ(c->layers.first->attrs[LAYER_ATTR_PSEL], 7);
        canvas_destroy(&c);
    }
}

// The paper of "texn" found among the papers gives its id; a name no paper
// has, and a reader without the papers, mark the layer's paper as missing
// (-1), not as no paper at all (0).
TEST_F(Nev1Crafted, APaperNameNotAmongThePapersIsMarkedMissing)
{
    struct Restore {
        u32 (*kept)(const wchar_t*) = nev2_services.paper_id_by_name;
        ~Restore() { nev2_services.paper_id_by_name = kept; }
    } restore;
    static const struct Case {
        u32 (*find)(const wchar_t*);
        i32 psel;
    } cases[] = {
        {[](const wchar_t*) { return 7u; }, 7},
        {[](const wchar_t*) { return 0u; }, -1},
        {nullptr, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.psel);
        nev2_services.paper_id_by_name = k.find;
        V1Doc d;
        V1Layer l = colour(2);
        std::vector<u8> paper(64, 0);
        memcpy(paper.data(), "gone paper", 10);
        l.records.push_back({"texn", paper});
        d.layers = {l};
        const std::wstring p = path(L"paper.nev");
        ASSERT_EQ(v1_write(p, d.generation, v1_files(d)), 0u);
        Canvas* c = nullptr;
        ASSERT_EQ(import(p, &c), 0u);
        ASSERT_NE(c->layers.first, nullptr);
        EXPECT_EQ(c->layers.first->attrs[LAYER_ATTR_PSEL], k.psel);
        // A layer whose paper is missing composes and exports as one without.
        canvas_rebuild_composition(c);
        canvas_update_mip_levels(c, &c->rect);
        EXPECT_EQ(export_to(c, path(L"paper.png"), EXPORT_OPTION_RGBA, 0), 0u);
        canvas_destroy(&c);
    }
}

// Records whose size field is below the bytes their tag is read with: the
// layer is broken and left out, never read past its record (which would
// take the end mark and the tiles for the record's data). A canvas record
// that short breaks the canvas.
TEST_F(Nev1Crafted, RecordsShorterThanTheirFields)
{
    struct Case {
        const char* tag;
        std::vector<u8> data;
    } cases[] = {
        {"name", {'B', 0, 0, 0}},
        {"pfid", {3, 0}},
        {"lorg", {8, 0, 0, 0}},
        {"texn", std::vector<u8>(63, 'p')},
        {"peff", {1, 2}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.tag);
        V1Doc d;
        V1Layer a = colour(2);
        a.records.push_back({"name", v1_name("A")});
        V1Layer b = colour(3);
        b.records.push_back({k.tag, k.data});
        d.layers = {a, b};
        ASSERT_NO_FATAL_FAILURE(expect_layer_3_left_out(d, L"short.nev"));
    }
    for (const char* tag : {"reso", "layr", "wsrc"}) {
        SCOPED_TRACE(tag);
        V1Doc d;
        d.canvas_records.push_back({tag, {1, 0, 0}});
        d.layers = {colour(2)};
        const std::wstring p = path(L"shortcanvas.nev");
        ASSERT_EQ(v1_write(p, d.generation, v1_files(d)), 0u);
        Canvas* c = nullptr;
        EXPECT_EQ(import(p, &c), FILE_ERR_BROKEN);
        EXPECT_EQ(c, nullptr);
    }
}

// Layer origins stored 8 pixels further right and down: a stored word
// below 8 after the sign (0x80000000 to 0x80000007) has no origin a 32-bit
// number holds, and lies far outside the placement limits: the layer is
// left out like any other misplaced one. The subtraction overflowed (a trap
// in the checked build).
TEST_F(Nev1Crafted, OriginsBelowTheLowestNumber)
{
    for (int field = 0; field < 2; field++)
        for (u32 stored : {0x80000000u, 0x80000007u}) {
            SCOPED_TRACE(testing::Message() << (field ? "top " : "left ") << std::hex << stored);
            V1Doc d;
            V1Layer a = colour(2), b = colour(3);
            // (u32)x + 8 gives back the stored word.
            (field ? b.top : b.left) = (i32)(stored - 8u);
            d.layers = {a, b};
            ASSERT_NO_FATAL_FAILURE(expect_layer_3_left_out(d, L"origin.nev"));
        }
    // The same words in the "lorg" record (the origin the layer's pixels are
    // drawn from, stored the same way): the layer loads.
    for (int field = 0; field < 2; field++)
        for (u32 stored : {0x80000000u, 0x80000007u}) {
            SCOPED_TRACE(testing::Message() << "lorg " << (field ? "y " : "x ") << std::hex << stored);
            V1Doc d;
            V1Layer a = colour(2), b = colour(3);
            std::vector<u8> origin = v1_u32(8);
            const std::vector<u8> word = v1_u32(stored);
            origin.insert(field ? origin.end() : origin.begin(), word.begin(), word.end());
            b.records.push_back({"lorg", origin});
            d.layers = {a, b};
            Canvas* c = nullptr;
            ASSERT_NO_FATAL_FAILURE(write_and_import(d, L"lorg.nev", c));
            EXPECT_EQ(c->layers.count, 2);
            EXPECT_NE(canvas_find_layer(c, 3), nullptr);
            canvas_destroy(&c);
        }
}

// A preview whose header claims more pixels than "/thumbnail" holds: the
// claim is held to the file before the image is made (8192 x 8192 from a
// few bytes asked for 256 MB), while a preview that is all there reads.
TEST_F(Nev1Crafted, PreviewLargerThanItsFile)
{
    struct Case {
        const char* what;
        u32 width, height, pixels; // pixels stored after the header
        ErrorCode want;
    } cases[] = {
        {"8192 x 8192 over 10 pixels", 8192, 8192, 10, FILE_ERR_BROKEN},
        {"one pixel short", 8, 5, 39, FILE_ERR_BROKEN},
        {"whole", 8, 5, 40, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        V1Doc d;
        d.thumbnail = false;
        d.layers.push_back(colour(2));
        auto files = v1_files(d);
        V1Bytes t;
        t.u32_(k.width), t.u32_(k.height);
        t.b.insert(t.b.end(), {'B', 'M', '3', '2'});
        for (u32 i = 0; i < k.pixels; i++) t.b.insert(t.b.end(), {(u8)i, 2, 3, 255});
        files.push_back({"/thumbnail", t.b});
        const std::wstring file = path(L"preview.nev");
        ASSERT_EQ(v1_write(file, 4, files), 0u);
        Thumb th(file, 64);
        EXPECT_EQ(thumbnail_readers[FILE_TYPE_NEV1].thumb_check(&th.job, 0), k.want);
        if (k.want) {
            EXPECT_EQ(th.job.thumb_image, nullptr) << "an image of the claimed size was made";
            EXPECT_EQ(th.item.result, nullptr);
        } else {
            ASSERT_NE(th.item.result, nullptr);
            EXPECT_EQ(imgbuf_row(th.item.result, 4)[4 * 7], 39);
        }
    }
}

} // namespace
