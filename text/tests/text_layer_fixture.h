// Text layers made as an edit leaves them, with fonts-wine's regular and
// bold Tahoma in a font list of the test's own, which the engine scans alone
// (the fonts GDI knows left out): the faces are these whatever the machine
// has installed.
#pragma once

#include <cstring>
#include <cwchar>

#include "history/layerlife.h"
#include "history/layerprops.h"
#include "history/tests/support/layerops_fixture.h"
#include "text/tests/font_support.h"
#include "text/text_history.h"
#include "text/text_object.h"
#include "text/textlayer.h"
#include "text/textlayout.h"
#include "text/ttlib.h"

namespace {

struct TextSpec {
    const wchar_t* text = L"";
    u8 layout = 1;
    double hlen = 0, vlen = 0;
    i32 size = 4000; // 40 text units
    u16 style = 0;
    u32 colour = 0;
    double origin[2] = {20, 30};
    u8 hobliq = 0;
    const wchar_t* family = nullptr; // the engine's default without
};

struct TahomaTextTest : OpsFixture {
    fonttest::TestFontList fonts;
    void SetUp() override
    {
        OpsFixture::SetUp();
        fonts.set(L"Tahoma (TrueType)", TAHOMA_PATH);
        fonts.set(L"Tahoma Bold (TrueType)", L"Z:\\usr\\share\\wine\\fonts\\tahomabd.ttf");
        tt.registry_key = fonts.path;
        tt.gdi_scan_off = true;
        ASSERT_EQ(ttlib_init(), 0);
        text_layer_services_install();
        text_history_services_install();
    }
    void TearDown() override
    {
        layerop_text_services = nullptr;
        layer_text_services = nullptr;
        ttlib_shutdown();
        tt.registry_key = nullptr;
        tt.gdi_scan_off = false;
        OpsFixture::TearDown();
    }
};

// A text layer on the canvas with the layout, style and content the
// TextSpec names, laid out and rendered as an edit leaves it.
[[maybe_unused]] Layer* text_layer(Canvas* c, const TextSpec& s)
{
    u8 block[TEXT_LAYOUT_SIZE] = {}, style[TEXT_LAYOUT_SIZE] = {};
    TextLayout l = {};
    l.origin[0] = s.origin[0];
    l.origin[1] = s.origin[1];
    l.hvec[0] = 1;
    l.vvec[1] = 1;
    l.hlen = s.hlen;
    l.vlen = s.vlen;
    l.layout = s.layout;
    l.vertf = s.layout >= 5;
    l.hobliq = s.hobliq;
    l.vobliq = 2;
    std::memcpy(block, &l, sizeof l);
    TextCharStyle cs = {};
    cs.size = s.size;
    cs.xscale = cs.yscale = 100;
    cs.style = s.style;
    cs.colour = s.colour;
    if (s.family) wcsncpy(cs.family, s.family, 31);
    std::memcpy(style, &cs, sizeof cs);
    LayerNewParams p = {};
    p.type = LAYER_TYPE_TEXT;
    p.option = (u64)(uintptr_t)block;
    p.option2 = (u64)(uintptr_t)style;
    Layer* layer = nullptr;
    EXPECT_EQ(lo_step(c, [&] { layer = layerop_create_layer(c, c->layers.first, &p); }), 1);
    if (!layer || !layer->text) return nullptr;
    const u32 n = (u32)std::wcslen(s.text);
    EXPECT_EQ(text_set_content(layer->text, s.text, n), 0u);
    EXPECT_EQ(text_relayout(layer->text), 0);
    textlayer_rasterize(c, layer);
    return layer;
}

} // namespace
