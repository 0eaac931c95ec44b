// Layered documents against independent programs. Before this test the
// native step (psd_make.sh) writes PSD files with ImageMagick and
// psd-tools, with what those tools report of them (layers, their pixels,
// the merged image); this test reads them. It also writes our own files with
// a list of what they hold, which psd_check.py then reads with psd-tools.
#include "fileio/tests/psd_fixture.h"

#include "document/tilegrid.h"

#include <fstream>
#include <sstream>

#include "foundation/tests/test_dirs.h"

namespace {

std::wstring fixture(const std::wstring& name)
{
    return test_build_wpath((L"fileio/psdfiles/" + name).c_str());
}

std::string narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

struct ToolLayer {
    std::string name;
    i32 left, top, right, bottom;
    std::string pam;
};

// "name left top right bottom pam" lines, top layer first.
std::vector<ToolLayer> tool_layers(const std::wstring& list)
{
    std::vector<ToolLayer> out;
    std::ifstream f(narrow(list).c_str());
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream s(line);
        ToolLayer l;
        if (s >> l.name >> l.left >> l.top >> l.right >> l.bottom >> l.pam) out.push_back(l);
    }
    return out;
}

// What psd-tools must find of a layer: its key and record opacity.
struct Want {
    Layer* layer;
    const char* key;
    u32 opacity;
};

// The list psd_check.py compares with what psd-tools reads of the file:
// nesting, kind, key, opacity, clipping, visibility, bounds, mask, name,
// link groups, the current layer and the resolution, all from the canvas.
void write_expectations(Canvas* c, const std::vector<Want>& wants, Layer* current, bool background,
                        const std::wstring& file)
{
    auto utf8_of = [](const std::wstring& name) {
        std::string u;
        for (wchar_t ch : name) {
            if (ch == ' ') u += '_';
            else if (ch < 0x80) u += (char)ch;
            else u += (char)(0xC0 | ch >> 6), u += (char)(0x80 | (ch & 63));
        }
        return u;
    };
    std::ostringstream out;
    if (background)
        out << "layer 0 - pixel norm 255 0 1 0 0 " << c->width << " " << c->height << " - - - - - Background\n";
    for (const Want& w : wants) {
        Layer* l = w.layer;
        // The parent: the nearest folder above the layer one level up.
        std::string parent = "-";
        for (Layer* a = l->prev; a && l->folder_depth; a = a->prev)
            if (a->type == LAYER_TYPE_FOLD && a->folder_depth + 1 == l->folder_depth) {
                parent = utf8_of(Psd::name_of(a));
                break;
            }
        Rect b = {0, 0, 0, 0};
        if (l->type != LAYER_TYPE_FOLD) {
            ASSERT_TRUE(tilegrid_exact_bounds(l->levels[0], &b));
        }
        out << "layer " << (int)l->folder_depth << " " << parent << " "
            << (l->type == LAYER_TYPE_FOLD ? "group" : "pixel") << " " << utf8_of(std::wstring(w.key, w.key + 4)) << " " << w.opacity
            << " " << l->attrs[LAYER_ATTR_CGRP] << " " << (int)l->visible << " " << b.left << " " << b.top << " "
            << b.right << " " << b.bottom << " ";
        if (Layer* m = l->layer_mask) {
            Rect mb;
            ASSERT_TRUE(tilegrid_exact_bounds(m->levels[0], &mb));
            out << mb.left << " " << mb.top << " " << mb.right << " " << mb.bottom << " "
                << ((m->attrs[LAYER_ATTR_IVLM] & 1) ? 255 : 0);
        } else {
            out << "- - - - -";
        }
        out << " " << utf8_of(Psd::name_of(l)) << "\n";
    }
    for (const Want& w : wants) out << "group " << utf8_of(Psd::name_of(w.layer)) << " " << w.layer->attrs[LAYER_ATTR_MGID] << "\n";
    out << "current " << utf8_of(Psd::name_of(current)) << "\n";
    // Every canvas here is made at 72 pixels per inch (make_canvas's
    // default): the resource holds 72 whole, in 16.16.
    EXPECT_EQ(c->format.resolution, 1857713u);
    out << "ppi " << (72u << 16) << "\n";
    std::ofstream(narrow(file + L".txt").c_str()) << out.str();
}

struct PsdInterchange : Psd {};

TEST_F(PsdInterchange, FilesOfOtherProgramsLoadToTheLayersTheyReport)
{
    // ImageMagick deflates the channels; im_layers_pred holds them as
    // deflated row differences.
    for (const wchar_t* base : {L"im_layers", L"im_grey", L"im_layers_pred"}) {
        SCOPED_TRACE(narrow(base));
        const std::vector<ToolLayer> want = tool_layers(fixture(std::wstring(base) + L".txt"));
        ASSERT_FALSE(want.empty());
        Canvas* c = nullptr;
        ASSERT_EQ(import(fixture(std::wstring(base) + L".psd"), &c), 0u);
        std::vector<Layer*> got;
        for (Layer* l = c->layers.first; l; l = l->next) got.push_back(l);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); i++) {
            SCOPED_TRACE(want[i].name);
            EXPECT_EQ(narrow(name_of(got[i])), want[i].name);
            Pixels8 ref;
            ASSERT_TRUE(imgtest_load_pnm(fixture(std::wstring(want[i].pam.begin(), want[i].pam.end())), &ref));
            const Rect r = {want[i].left, want[i].top, want[i].right, want[i].bottom};
            ASSERT_EQ(ref.width, r.right - r.left);
            // Colour of nearly clear pixels goes through premultiplied
            // 16-bit values: a step of rounding is allowed there.
            EXPECT_TRUE(imgtest_same(pixels_of(c, got[i], r), ref, 1));
        }
        canvas_destroy(&c);
    }
    // Documents without layers: one locked layer of the merged image.
    for (const wchar_t* base : {L"pt_rgb", L"pt_rgba", L"pt_grey"}) {
        SCOPED_TRACE(narrow(base));
        Canvas* c = nullptr;
        ASSERT_EQ(import(fixture(std::wstring(base) + L".psd"), &c), 0u);
        ASSERT_NE(c->layers.first, nullptr);
        EXPECT_EQ(c->layers.first->next, nullptr);
        EXPECT_EQ(name_of(c->layers.first), L"Merged Image");
        Pixels8 ref;
        ASSERT_TRUE(imgtest_load_pnm(fixture(std::wstring(base) + L".pam"), &ref));
        // Only the colour channels are read: the layer is opaque.
        for (size_t i = 3; i < ref.bgra.size(); i += 4) ref.bgra[i] = 255;
        EXPECT_TRUE(imgtest_same(pixels_of(c, c->layers.first, c->rect), ref));
        canvas_destroy(&c);
    }
}

TEST_F(PsdInterchange, ThumbnailEqualsTheMergedImageReduced)
{
    for (const wchar_t* base : {L"im_layers", L"im_grey", L"pt_rgb"}) {
        SCOPED_TRACE(narrow(base));
        Pixels8 merged;
        ASSERT_TRUE(imgtest_load_pnm(fixture(std::wstring(base) + L"_merged.pam"), &merged));
        Thumb t(fixture(std::wstring(base) + L".psd"), merged.width / 3);
        ASSERT_EQ(t.run(), 0u);
        ASSERT_NE(t.item.result, nullptr);
        const i32 shift = 1;
        ASSERT_EQ(t.item.result->width, merged.width >> shift);
        for (i32 y = 0; y < merged.height >> shift; y++)
            for (i32 x = 0; x < merged.width >> shift; x++)
                for (int ch = 0; ch < 3; ch++) {
                    u32 sum = 0;
                    for (i32 dy = 0; dy < 2; dy++)
                        for (i32 dx = 0; dx < 2; dx++) sum += merged.at(2 * x + dx, 2 * y + dy)[ch];
                    ASSERT_NEAR(imgbuf_row(t.item.result, y)[4 * x + ch], sum / 4, 1) << x << "," << y << " " << ch;
                }
    }
}

// Our files for psd_check.py: each with a list of what the canvas holds
// ("layer depth parent kind key opacity clipping visible left top right
// bottom mask-left mask-top mask-right mask-bottom mask-default name", bottom
// first; "group name id" per layer; the current layer's name; the pixels per
// inch) and the composite as a PAM. The list is made from the canvas and
// the keys the program's blend modes have, never from the written bytes.
TEST_F(PsdInterchange, OurFilesForTheIndependentReader)
{
    struct Case {
        const wchar_t* name;
        u8 grey, background;
    } cases[] = {{L"ours.psd", 0, 1}, {L"ours_alpha.psd", 0, 0}, {L"ours_grey.psb", 1, 0}, {L"ours.psb", 0, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(narrow(k.name));
        Canvas* c = make_canvas(imgtest_pattern(60, 44, true, k.grey), k.background, k.grey);
        Layer* base = c->current_layer;
        layer_set_name(base, L"Base", 0);
        base->attrs[LAYER_ATTR_MGID] = 9;
        Layer* folder = add_layer(c, LAYER_TYPE_FOLD, base, 0);
        layer_set_name(folder, L"Gr\x00FCppe", 0);
        folder->open = 1;
        folder->attrs[LAYER_ATTR_BLND] = BLEND_PASS;
        const Pixels8 px = imgtest_pattern(30, 20, true, k.grey);
        Layer* inner = add_layer(c, LAYER_TYPE_NORM, base, 1, &px, 7, 9);
        layer_set_name(inner, L"Inner layer with a rather long name, 44 chars", 0);
        inner->attrs[LAYER_ATTR_BLND] = BLEND_SCREEN;
        inner->attrs[LAYER_ATTR_OPAC] = 60;
        inner->attrs[LAYER_ATTR_CGRP] = 1;
        inner->attrs[LAYER_ATTR_MGID] = 9;
        std::vector<u8> mask(12 * 8);
        for (size_t i = 0; i < mask.size(); i++) mask[i] = (u8)(i * 2 + 1);
        add_mask(c, inner, mask, {10, 12, 22, 20}, false);
        Layer* top = add_layer(c, LAYER_TYPE_NORM, base, 1, &px, 20, 2);
        layer_set_name(top, L"Top", 0);
        top->attrs[LAYER_ATTR_BLND] = BLEND_DIFFERENCE;
        top->attrs[LAYER_ATTR_OPAC] = 50;
        top->attrs[LAYER_ATTR_MGID] = 4;
        top->visible = 0;
        canvas_set_current_layer(c, inner);
        settle(c);
        const std::wstring file = fixture(k.name);
        Pixels8 composite;
        ASSERT_EQ(export_to(c, file, 0, 0, &composite), 0u);
        ASSERT_TRUE(imgtest_save_pam(file + L".pam", composite, false));
        // Key and record opacity each layer must have: pass-through folders
        // say "pass" in their divider; difference goes through the fill
        // opacity, so its record opacity is whole.
        const std::vector<Want> wants = {{base, "norm", 255}, {top, "diff", 255}, {inner, "scrn", 153}, {folder, "pass", 255}};
        ASSERT_NO_FATAL_FAILURE(write_expectations(c, wants, inner, k.background, file));
        canvas_destroy(&c);
    }
}

// Folders three deep, a hidden layer and a closed normal folder among them,
// a clipped layer with a mask at the deepest level: psd-tools must find
// the same tree (psd_check.py reads the files this test writes).
TEST_F(PsdInterchange, DeepFoldersForTheIndependentReader)
{
    for (const wchar_t* name : {L"deep.psd", L"deep.psb"}) {
        SCOPED_TRACE(narrow(name));
        Canvas* c = make_canvas(imgtest_pattern(50, 40, true, false), 0, 0);
        Layer* base = c->current_layer;
        layer_set_name(base, L"Base", 0);
        const Pixels8 px = imgtest_pattern(20, 16, true, false);
        // Inserted in list order (top first) above the base.
        Layer* f1 = add_layer(c, LAYER_TYPE_FOLD, base, 0);
        layer_set_name(f1, L"Outer", 0);
        f1->open = 1;
        f1->attrs[LAYER_ATTR_BLND] = BLEND_PASS;
        Layer* f2 = add_layer(c, LAYER_TYPE_FOLD, base, 1);
        layer_set_name(f2, L"Middle", 0);
        f2->open = 0;
        f2->attrs[LAYER_ATTR_BLND] = BLEND_NORMAL;
        Layer* f3 = add_layer(c, LAYER_TYPE_FOLD, base, 2);
        layer_set_name(f3, L"Inner", 0);
        f3->open = 1;
        f3->attrs[LAYER_ATTR_BLND] = BLEND_PASS;
        Layer* clipped = add_layer(c, LAYER_TYPE_NORM, base, 3, &px, 3, 4);
        layer_set_name(clipped, L"Clipped", 0);
        clipped->attrs[LAYER_ATTR_CGRP] = 1;
        clipped->attrs[LAYER_ATTR_MGID] = 5;
        std::vector<u8> mask(10 * 6);
        for (size_t i = 0; i < mask.size(); i++) mask[i] = (u8)(255 - i * 3);
        add_mask(c, clipped, mask, {5, 6, 15, 12}, true);
        Layer* under = add_layer(c, LAYER_TYPE_NORM, base, 3, &px, 1, 2);
        layer_set_name(under, L"Under", 0);
        Layer* hidden = add_layer(c, LAYER_TYPE_NORM, base, 2, &px, 25, 20);
        layer_set_name(hidden, L"Hidden", 0);
        hidden->visible = 0;
        Layer* side = add_layer(c, LAYER_TYPE_NORM, base, 1, &px, 30, 1);
        layer_set_name(side, L"Side", 0);
        side->attrs[LAYER_ATTR_BLND] = BLEND_MULTIPLY;
        side->attrs[LAYER_ATTR_OPAC] = 40;
        side->attrs[LAYER_ATTR_MGID] = 5;
        canvas_set_current_layer(c, under);
        settle(c);
        const std::wstring file = fixture(name);
        Pixels8 composite;
        ASSERT_EQ(export_to(c, file, 0, 0, &composite), 0u);
        ASSERT_TRUE(imgtest_save_pam(file + L".pam", composite, false));
        const std::vector<Want> wants = {{base, "norm", 255},  {f1, "pass", 255},     {f2, "norm", 255},
                                         {f3, "pass", 255},    {clipped, "norm", 255}, {under, "norm", 255},
                                         {hidden, "norm", 255}, {side, "mul ", 102}};
        ASSERT_NO_FATAL_FAILURE(write_expectations(c, wants, under, false, file));
        // And our own reader gives the same tree back.
        Canvas* back = nullptr;
        ASSERT_EQ(import(file, &back), 0u);
        std::vector<std::pair<std::wstring, int>> tree, want_tree;
        for (Layer* l = c->layers.first; l; l = l->next) want_tree.push_back({name_of(l), l->folder_depth});
        for (Layer* l = back->layers.first; l; l = l->next) tree.push_back({name_of(l), l->folder_depth});
        EXPECT_EQ(tree, want_tree);
        canvas_destroy(&back);
        canvas_destroy(&c);
    }
}

} // namespace
