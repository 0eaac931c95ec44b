// The text tool's font list without windows: separator rows between the
// catalogue's groups, the tool's face found or listed as missing, and the
// previews the font engine and the text renderer draw (their size, their
// grey kept from the coverage, and no preview for symbol faces and for
// names with a character the face lacks).
#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

#include "text/tests/font_support.h"
#include "text/ttlib.h"
#include "toolkit/surface.h"
#include "ui/fontlist.h"

namespace {

std::wstring rows_of(const FontList& l)
{
    std::wstring s;
    for (const FontListEntry* e : l.rows) {
        if (!s.empty()) s += L",";
        s += (e->flags & FONT_ENTRY_SEPARATOR) ? std::wstring(e->missing ? L"=" : L"-") : std::wstring(e->name);
        if (e->missing && !(e->flags & FONT_ENTRY_SEPARATOR)) s += L"!";
    }
    return s;
}

struct Family {
    const wchar_t* name;
    u16 k0, k1;
};

void fill(FontList* l, std::initializer_list<Family> families)
{
    for (const Family& f : families) {
        const u16 keys[2] = {f.k0, f.k1};
        ASSERT_EQ(font_list_append_family(l, f.name, keys, nullptr), 0u);
    }
}

struct ListGuard {
    FontList list;
    ~ListGuard() { font_list_clear(&list); }
};

TEST(FontListRows, SeparatorsGoWhereEitherGroupKeyChanges)
{
    ASSERT_EQ(mem_init(), 0);
    ListGuard g;
    fill(&g.list, {{L"Arial", 0, 0},
                   {L"Tahoma", 0, 0},
                   {L"MS Gothic", 0, 1},
                   {L"Symbol", 0, 1},
                   {L"Courier", 1, 1},
                   {L"Fixedsys", 1, 0},
                   {L"Terminal", 1, 0}});
    EXPECT_EQ(rows_of(g.list), L"Arial,Tahoma,-,MS Gothic,Symbol,-,Courier,-,Fixedsys,Terminal");
    for (size_t i = 0; i < g.list.rows.size(); i++) {
        const FontListEntry* e = g.list.rows[i];
        EXPECT_EQ(e->index, (i32)i);
        EXPECT_EQ(e->owner, &g.list);
        EXPECT_EQ(e->refs, 1u);
        EXPECT_FALSE(e->missing);
        if (e->flags & FONT_ENTRY_SEPARATOR) {
            // A separator carries the keys of the group it opens.
            const FontListEntry* next = g.list.rows[i + 1];
            EXPECT_EQ(e->keys[0], next->keys[0]);
            EXPECT_EQ(e->keys[1], next->keys[1]);
        }
    }
    EXPECT_EQ(g.list.rows[6]->keys[0], 1);
    EXPECT_EQ(g.list.rows[6]->keys[1], 1);
}

TEST(FontListRows, TheToolsFaceIsFoundIgnoringCaseOrAppendedAsMissing)
{
    ASSERT_EQ(mem_init(), 0);
    ListGuard g;
    fill(&g.list, {{L"Arial", 0, 0}, {L"Tahoma", 0, 0}, {L"Courier", 1, 0}});
    EXPECT_EQ(font_list_select_face(&g.list, L"tAHOMA"), 1);
    EXPECT_EQ(font_list_select_face(&g.list, L"Courier"), 3);
    EXPECT_EQ(font_list_select_face(&g.list, L""), -1);
    EXPECT_EQ(rows_of(g.list), L"Arial,Tahoma,-,Courier") << "a found face changed the list";

    // Not installed: a separator and the missing face at the end.
    EXPECT_EQ(font_list_select_face(&g.list, L"No Such Face"), 5);
    EXPECT_EQ(rows_of(g.list), L"Arial,Tahoma,-,Courier,=,No Such Face!");
    // Selected again (any case), it is not listed twice.
    EXPECT_EQ(font_list_select_face(&g.list, L"no such face"), 5);
    EXPECT_EQ(g.list.rows.size(), 6u);
    // Another missing face follows the last without a second separator.
    EXPECT_EQ(font_list_select_face(&g.list, L"Other Missing"), 6);
    EXPECT_EQ(rows_of(g.list), L"Arial,Tahoma,-,Courier,=,No Such Face!,Other Missing!");
    // A separator never matches a face.
    EXPECT_EQ(font_list_select_face(&g.list, L"Arial"), 0);

    // An empty list gets the missing face alone.
    ListGuard empty;
    EXPECT_EQ(font_list_select_face(&empty.list, L"Gone"), 0);
    EXPECT_EQ(rows_of(empty.list), L"Gone!");
}

// An entry held by a request outlives its list.
TEST(FontListRows, AnEntryHeldElsewhereOutlivesTheList)
{
    ASSERT_EQ(mem_init(), 0);
    FontList l;
    fill(&l, {{L"Tahoma", 0, 0}});
    FontListEntry* e = l.rows[0];
    __atomic_add_fetch(&e->refs, 1u, __ATOMIC_ACQ_REL);
    font_list_clear(&l);
    EXPECT_TRUE(l.rows.empty());
    EXPECT_EQ(e->owner, nullptr) << "a result would still go to the cleared list";
    EXPECT_EQ(e->refs, 1u);
    EXPECT_EQ(std::wstring(e->name), L"Tahoma");
    font_entry_release(e);
}

TEST(FontListRows, PreviewSizeFollowsTheScaleAndTheRow)
{
    struct Case {
        i32 scale, row, spacing, width, height, text_size;
    };
    const Case cases[] = {
        {256, 20, 3, 256, 17, 1500},         // 100 %: h - 2 floor(h / 10) = 15 px
        {384, 30, 4, 384, 26, 2200},         // 150 %
        {0x7F000200, 24, 4, 0x200, 20, 1600}, // only the low 24 bits are the width
        {256, 12, 3, 256, 9, 900},           // under 10 px nothing is left out
    };
    for (const Case& c : cases) {
        i32 w = 0, h = 0;
        font_preview_size(c.scale, c.row, c.spacing, &w, &h);
        EXPECT_EQ(w, c.width) << c.scale;
        EXPECT_EQ(h, c.height) << c.row;
        EXPECT_EQ(font_preview_text_size(h), c.text_size) << h;
    }
}

// ---- with the font engine on the test prefix's catalogue ----

// The machine's fonts with Wine's own Tahoma and symbol fonts listed as a
// font installed by hand is.
struct FontPreviews : fonttest::FontEngineTest {
    fonttest::TestFontList fonts;
    std::vector<FontPreview*> made;
    void SetUp() override
    {
        fonts.set(L"Tahoma (TrueType)", L"Z:\\usr\\share\\wine\\fonts\\tahoma.ttf");
        fonts.set(L"Symbol (TrueType)", L"Z:\\usr\\share\\wine\\fonts\\symbol.ttf");
        fonts.set(L"Webdings (TrueType)", L"Z:\\usr\\share\\wine\\fonts\\webdings.ttf");
        fonts.set(L"Wingdings (TrueType)", L"Z:\\usr\\share\\wine\\fonts\\wingding.ttf");
        start(&fonts, true);
    }
    void TearDown() override
    {
        for (FontPreview*& p : made) font_preview_free(&p);
        fonttest::FontEngineTest::TearDown();
    }
    FontPreview* render(const wchar_t* family, const wchar_t* text, i32 w, i32 h, ErrorCode want = 0)
    {
        FontPreview* p = nullptr;
        EXPECT_EQ(font_preview_render(family, text, w, h, &p), want) << std::string(family, family + wcslen(family));
        if (p) made.push_back(p);
        return p;
    }
};

const u8* rows_of(const FontPreview* p) { return p->mask + sizeof(MaskImage); }

TEST_F(FontPreviews, TheCatalogueIsListedInGroupsWithItsFamilies)
{
    ListGuard g;
    ASSERT_EQ(font_list_enumerate(&g.list), 0u);
    ASSERT_GT(g.list.rows.size(), 3u);
    std::set<std::wstring> names;
    const FontListEntry* last = nullptr;
    for (const FontListEntry* e : g.list.rows) {
        if (e->flags & FONT_ENTRY_SEPARATOR) {
            ASSERT_NE(last, nullptr) << "the list starts with a separator";
            continue;
        }
        std::wstring lower(e->name);
        for (wchar_t& c : lower) c = (wchar_t)towlower(c);
        EXPECT_TRUE(names.insert(lower).second) << "listed twice";
        EXPECT_NE(e->family, nullptr);
        if (last) {
            const bool same = last->keys[0] == e->keys[0] && last->keys[1] == e->keys[1];
            const bool separated = (g.list.rows[e->index - 1]->flags & FONT_ENTRY_SEPARATOR) != 0;
            EXPECT_EQ(separated, !same) << "row " << e->index;
        }
        last = e;
    }
    EXPECT_TRUE(names.count(L"tahoma"));
}

TEST_F(FontPreviews, AFamilyDrawsItsNameInGreyBetweenTheMargins)
{
    const i32 w = 256, h = 20; // margins of 2 px above and below a 16 px text
    const FontPreview* p = render(L"Tahoma", nullptr, w, h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->width, w);
    EXPECT_EQ(p->height, h);
    const MaskImage* m = (const MaskImage*)p->mask;
    EXPECT_EQ(m->tag[0], 'P');
    EXPECT_EQ(m->tag[1], 'D');
    EXPECT_EQ(m->bits, 8);
    EXPECT_EQ(m->width, w);
    EXPECT_EQ(m->height, h);
    i32 top = h, bottom = -1, left = w, right = -1;
    u32 inked = 0, partial = 0;
    for (i32 y = 0; y < h; y++)
        for (i32 x = 0; x < w; x++) {
            const u8 v = rows_of(p)[y * w + x];
            if (!v) continue;
            inked++;
            partial += v < 255;
            top = std::min(top, y);
            bottom = std::max(bottom, y);
            left = std::min(left, x);
            right = std::max(right, x);
        }
    EXPECT_EQ(p->inked, inked);
    EXPECT_GT(inked, 60u) << "the name is not drawn";
    EXPECT_GT(partial, inked / 10) << "the coverage is not kept as grey";
    // "Tahoma" has no descender: its ink sits in the text's 16 px below the
    // 2 px margin, a capital's height of about 11 px.
    EXPECT_GE(top, 2);
    EXPECT_LE(bottom, h - 2);
    EXPECT_GE(bottom - top + 1, 9);
    EXPECT_LT(left, 4) << "the name does not start at the left";
    EXPECT_GT(right, 40);
    EXPECT_LT(right, w - 100) << "six letters of 16 px are not that wide";

    // Twice the height: the same name about twice as wide.
    const FontPreview* big = render(L"Tahoma", nullptr, w, 2 * h);
    ASSERT_NE(big, nullptr);
    i32 big_right = -1;
    for (i32 y = 0; y < 2 * h; y++)
        for (i32 x = 0; x < w; x++)
            if (rows_of(big)[y * w + x]) big_right = std::max(big_right, x);
    EXPECT_NEAR((double)big_right / right, 2.0, 0.25);
}

TEST_F(FontPreviews, TwoFamiliesDrawDifferentInk)
{
    ListGuard g;
    ASSERT_EQ(font_list_enumerate(&g.list), 0u);
    const i32 w = 256, h = 20;
    const FontPreview* tahoma = render(L"Tahoma", nullptr, w, h);
    ASSERT_NE(tahoma, nullptr);
    u32 others = 0;
    for (const FontListEntry* e : g.list.rows) {
        if ((e->flags & FONT_ENTRY_SEPARATOR) || _wcsicmp(e->name, L"Tahoma") == 0) continue;
        // The same word in both faces: the pixels differ.
        const FontPreview* a = render(e->name, L"Tahoma", w, h);
        if (!a) continue;
        others++;
        EXPECT_NE(memcmp(rows_of(a), rows_of(tahoma), (size_t)w * h), 0)
            << std::string(e->name, e->name + wcslen(e->name)) << " draws as Tahoma";
    }
    EXPECT_GT(others, 0u) << "no other family draws";
}

TEST_F(FontPreviews, SymbolFacesAndUnmappedCharactersGiveEmptyPreviews)
{
    // Webdings and Wingdings map the symbol character set (a Windows
    // symbol cmap); Wine's own Symbol maps Unicode instead, letters among
    // them, and draws its name like any other face.
    u32 symbols = 0;
    for (const wchar_t* name : {L"Webdings", L"Wingdings"}) {
        FontFamily* f = nullptr;
        if (ttlib_family_find(&f, name, false) != 0) continue;
        symbols++;
        EXPECT_EQ(render(name, nullptr, 256, 20), nullptr) << std::string(name, name + wcslen(name)) << ": a symbol face drew its name";
    }
    EXPECT_EQ(symbols, 2u) << "Wine's symbol fonts are not in the catalogue";
    EXPECT_NE(render(L"Symbol", nullptr, 256, 20), nullptr);
    // A character the face lacks (a private-use one) empties the preview of
    // a text the face otherwise draws.
    EXPECT_NE(render(L"Tahoma", L"Tahoma A", 256, 20), nullptr);
    EXPECT_EQ(render(L"Tahoma", L"Tahoma \xE123", 256, 20), nullptr);
    // Not installed: nothing to draw with.
    EXPECT_EQ(render(L"No Such Face At All", nullptr, 256, 20), nullptr);
    // No size: an error, not an empty preview.
    render(L"Tahoma", nullptr, 0, 20, TTERR_BADARG);
}

} // namespace
