// The value ranges of the brush-like tools and their normalisation after a
// read: sizes, size scales, forced fields and switches, and the material
// names resolved into asset ids or cleared.
#include <gtest/gtest.h>

#include "brush/asset.h"
#include "brush/matbind.h"
#include "foundation/mem.h"
#include "tools/tooldefaults.h"
#include "tools/toolrecord.h"
#include "tools/tooltypes.h"

#include <wchar.h>

namespace {

// Each test makes a record with make, writes raw values straight into its parameter block, runs
// tool_params_decode and compares what is left in the same block. While a test runs,
// brush_material_store points at the three lists built here, so a material name can only match an
// asset that the test itself created.
class BrushNormalise : public ::testing::Test {
protected:
    ToolRecord* tool = nullptr;
    AssetList* forms = nullptr;
    AssetList* textures = nullptr;
    AssetList* scatters = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        forms = asset_list_create(1, nullptr, L"F:");
        textures = asset_list_create(2, nullptr, L"F:");
        scatters = asset_list_create(4, nullptr, L"F:");
        ASSERT_NE(forms, nullptr);
        brush_material_store = {};
        brush_material_store.forms = forms;
        brush_material_store.textures = textures;
        brush_material_store.scatters = scatters;
    }
    // The store is emptied before the lists are destroyed, so the global is not left pointing at
    // destroyed lists.
    void TearDown() override
    {
        tool_record_free(tool);
        brush_material_store = {};
        asset_list_destroy(&forms);
        asset_list_destroy(&textures);
        asset_list_destroy(&scatters);
    }
    // The fixture owns the record, and a second call frees the first one, so a pointer kept from
    // an earlier call is dead afterwards.
    ToolRecord* make(u32 type)
    {
        tool_record_free(tool);
        tool = tool_record_new(1, 1);
        // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
        // function that returns a pointer.
        EXPECT_EQ(tool_params_create(tool, type, 0, true), 0);
        return tool;
    }
};

TEST_F(BrushNormalise, SizesAndSizeScalesAreHeldToTheirRanges)
{
    // The two middle numbers are the size before and after, the last two the scale. The limits
    // differ by type: a smudge size of 20000 is cut to 10000 and its scale 50 falls to 1, while
    // the dotpen keeps scale 50. The inkpen's 0xFFFFFFFF ends at the lower limit 1, where an
    // unsigned comparison would have sent it to the upper one.
    struct Case {
        u32 type;
        u32 cursize_in, cursize_out;
        u32 scale_in, scale_out;
    } const cases[] = {
        {TOOL_PENCIL, 0, 1, 2, 1},         {TOOL_DOTPEN, 0, 10, 50, 50},   {TOOL_BINPEN, 0, 10, 5, 5},
        {TOOL_BINKLINE, 3, 10, 10, 10},    {TOOL_SMUDGE, 20000, 10000, 50, 1}, {TOOL_SMUDGE, 9000, 9000, 10, 10},
        {TOOL_BRUSH, 60000, 50000, 0, 0},  {TOOL_INKPEN, 0xFFFFFFFF, 1, 0xFFFFFFFF, 1}, // negative when signed
        {TOOL_INKERS, 7, 7, 1, 1},
    };
    for (const Case& c : cases) {
        make(c.type);
        tool->brush.cursize = c.cursize_in;
        tool->brush.curszscl = c.scale_in;
        tool_params_decode(tool);
        EXPECT_EQ(tool->brush.cursize, c.cursize_out) << tool->type_name << " " << c.cursize_in;
        EXPECT_EQ(tool->brush.curszscl, c.scale_out) << tool->type_name << " " << c.scale_in;
    }
}

TEST_F(BrushNormalise, FieldsOutsideTheTypesRangeAreForced)
{
    // The result is not always the nearest value one might expect from the input: wavno goes up
    // from 0 to 4 for the inkers but down from 9 to 4 for the pencil. The inkpen's szprsf is the
    // one row whose value stays as it was.
    struct Case {
        u32 type;
        const char* key;
        u32 in, out;
    } const cases[] = {
        {TOOL_INKCHG, "szprsf", 1, 0},      {TOOL_INKPEN, "szprsf", 1, 1},    {TOOL_DOTPEN, "curdens", 80, 0},
        {TOOL_INKERS, "wavno", 0, 4},       {TOOL_BINPEN, "wavno", 2, 5},     {TOOL_PENCIL, "wavno", 9, 4},
        {TOOL_PENCIL, "blend", 40, 0},      {TOOL_WATER, "blend", 140, 100},  {TOOL_BLUR, "blsens", 300, 200},
        {TOOL_SCATTER, "hardness", 70, 0},  {TOOL_SMUDGE, "uncolthres", 150, 100}, {TOOL_BRUSH, "blurthres", 101, 100},
        {TOOL_INKPEN, "fitting", 0, 1},     {TOOL_BINKERS, "fitting", 9, 5},  {TOOL_BINKERS, "inkersdet", 5, 3},
        {TOOL_INKPEN, "antihook", 11, 10},  {TOOL_DOTPEN, "opacity", 300, 255}, {TOOL_BSELPEN, "binmode", 3, 1},
        {TOOL_SCATTER, "blurwd", 60, 50},   {TOOL_PENCIL, "minsize", 101, 100},
    };
    for (const Case& c : cases) {
        make(c.type);
        BrushRange r;
        // Only the existence of a row for this type and key is checked here; the expected value
        // comes from the case, not from the range found.
        ASSERT_TRUE(brush_range_of(c.type, c.key, &r)) << c.key;
        // Writes the field by its key through the range table's own view of
        // the block, then reads it back after the normalisation.
        BrushParamBlock& b = tool->brush;
        // The byte flag gives the field's width. szprsf is accessed as one byte; writing it as a
        // u32 would also change the bytes that follow it in the block.
        struct Field {
            const char* key;
            void* at;
            bool byte;
        } const fields[] = {
            {"szprsf", &b.szprsf, true},    {"curdens", &b.curdens, false}, {"wavno", &b.wavno, false},
            {"blend", &b.blend, false},     {"blsens", &b.blsens, false},   {"hardness", &b.hardness, false},
            {"uncolthres", &b.uncolthres, false}, {"blurthres", &b.blurthres, false}, {"fitting", &b.fitting, false},
            {"inkersdet", &b.inkersdet, false}, {"antihook", &b.antihook, false}, {"opacity", &b.opacity, false},
            {"binmode", &b.binmode, false}, {"blurwd", &b.blurwd, false},   {"minsize", &b.minsize, false},
        };
        const Field* f = nullptr;
        for (const Field& x : fields)
            if (!strcmp(x.key, c.key)) f = &x;
        // A case whose key is not listed in fields stops here, before the null pointer is used.
        ASSERT_NE(f, nullptr) << c.key;
        if (f->byte) *(u8*)f->at = (u8)c.in;
        else *(u32*)f->at = c.in;
        tool_params_decode(tool);
        const u32 got = f->byte ? *(u8*)f->at : *(u32*)f->at;
        EXPECT_EQ(got, c.out) << tool->type_name << " " << c.key << " " << c.in;
    }
    BrushRange r;
    EXPECT_FALSE(brush_range_of(TOOL_BUCKET, "cursize", &r)) << "not a brush-like type";
    EXPECT_FALSE(brush_range_of(TOOL_PENCIL, "texval", &r)) << "fields without a row are not clamped";
}

// The first steps work on one brush record, each starting from the names and kinds the previous
// decode left, so their order matters.
TEST_F(BrushNormalise, MaterialNamesResolveOrAreCleared)
{
    // The kind numbers 1, 2 and 4 are the ones the lists were created with in SetUp.
    AssetItem* blot = asset_item_create(forms, nullptr, 1, L"F:", L"Soft blot", L".bmp");
    AssetItem* paper = asset_item_create(textures, nullptr, 2, L"F:", L"Rough paper", L".bmp");
    AssetItem* leaf = asset_item_create(scatters, nullptr, 4, L"F:", L"Leaf", L".nevscat");
    ASSERT_TRUE(blot && paper && leaf);

    make(TOOL_BRUSH);
    tool->brush.fomcat = 1;
    wcscpy(tool->brush.fomnam, L"Soft blot");
    tool->brush.texcat = 2;
    wcscpy(tool->brush.texnam, L"Rough paper");
    tool_params_decode(tool);
    EXPECT_EQ(tool->brush.form_id, blot->id);
    EXPECT_EQ(tool->brush.texture_id, paper->id);

    // A name that names nothing keeps the name with id 0; kind 0 clears it.
    wcscpy(tool->brush.fomnam, L"Gone");
    // texnam still holds the name that resolved a moment ago, so it is the kind alone that makes
    // the decode clear it.
    tool->brush.texcat = 0;
    tool_params_decode(tool);
    EXPECT_EQ(tool->brush.form_id, 0u);
    EXPECT_EQ(std::wstring(tool->brush.fomnam), L"Gone");
    EXPECT_EQ(tool->brush.texnam[0], 0);
    tool->brush.fomcat = 0;
    tool_params_decode(tool);
    EXPECT_EQ(tool->brush.fomnam[0], 0);
    // Texture kind 1 is the built-in texture of id 1 without a name.
    tool->brush.texcat = 1;
    // This name exists in the texture list, yet kind 1 must drop it and give the fixed id.
    wcscpy(tool->brush.texnam, L"Rough paper");
    tool_params_decode(tool);
    EXPECT_EQ(tool->brush.texture_id, 1u);
    EXPECT_EQ(tool->brush.texnam[0], 0);

    // The scatter tool's form is always a scatter shape.
    make(TOOL_SCATTER);
    // Leaf exists only in the scatter list, so finding its id shows that the kind was turned from
    // 2 into 4 before the name was looked up.
    tool->brush.fomcat = 2;
    wcscpy(tool->brush.fomnam, L"Leaf");
    tool_params_decode(tool);
    EXPECT_EQ(tool->brush.fomcat, 4u);
    EXPECT_EQ(tool->brush.form_id, leaf->id);

    // The liquify tool, the pixel-art pen and the linework tools lose any
    // material names, in the reserved block too.
    for (u32 type : {(u32)TOOL_LIQUIFY, (u32)TOOL_DOTPEN, (u32)TOOL_BINPEN, (u32)TOOL_INKPEN, (u32)TOOL_BINKLINE}) {
        make(type);
        tool->brush.fomcat = 1;
        wcscpy(tool->brush.fomnam, L"Soft blot");
        tool->brush.texcat = 2;
        wcscpy(tool->brush.texnam, L"Rough paper");
        tool->reserved = (ToolParams*)mem_alloc(sizeof(ToolParams));
        // Only the ToolParams part of the record is copied. The reserved block therefore starts
        // with the same kinds and names as the tool's own block, and both have something to lose
        // in the decode.
        memcpy(tool->reserved, static_cast<ToolParams*>(tool), sizeof(ToolParams));
        tool_params_decode(tool);
        EXPECT_EQ(tool->brush.fomcat, 0u) << tool->type_name;
        EXPECT_EQ(tool->brush.fomnam[0], 0) << tool->type_name;
        EXPECT_EQ(tool->brush.texcat, 0u) << tool->type_name;
        EXPECT_EQ(tool->brush.texnam[0], 0) << tool->type_name;
        EXPECT_EQ(tool->reserved->brush.fomnam[0], 0) << tool->type_name;
        EXPECT_EQ(tool->reserved->brush.texcat, 0u) << tool->type_name;
    }
}

} // namespace
