// New text layers of the text tool.
#include "text/textnew.h"

#include <cmath>
#include <cstring>
#include <cwchar>

#include "brush/params.h"
#include "brush/toolrec.h"
#include "document/canvas.h"
#include "document/compose.h"
#include "document/display.h"
#include "document/layer.h"
#include "document/sample.h"
#include "document/session.h"
#include "history/history_api.h"
#include "history/layerlife.h"
#include "history/layerprops.h"
#include "history/undo.h"
#include "text/text_object.h"
#include "text/textedit.h"
#include "text/textlayer.h"
#include "text/textlayout.h"
#include "view/behaviour.h"
#include "view/caret.h"
#include "view/viewinput.h"

namespace {

constexpr u32 k_session_new_layer = 12;

struct NewText {
    Canvas* canvas;
    TextLayout layout;
    TextCharStyle style;
    u8 made;
};

i16 clamp16(i64 v, i32 lo, i32 hi) { return (i16)(v < lo ? lo : v > hi ? hi : v); }

void work(Session* s)
{
    auto* n = (NewText*)s->data;
    Canvas* c = n->canvas;
    history_begin_session(c, k_session_new_layer, 0);
    u8 block[TEXT_LAYOUT_SIZE] = {};
    static_assert(sizeof(TextLayout) <= sizeof block, "the layout head fits its block");
    std::memcpy(block, &n->layout, sizeof n->layout);
    u8 style[TEXT_LAYOUT_SIZE] = {};
    std::memcpy(style, &n->style, sizeof n->style);
    LayerNewParams p = {};
    p.type = LAYER_TYPE_TEXT;
    p.has_rect = 1;
    p.rect = c->rect;
    p.option = (u64)(uintptr_t)block;
    p.option2 = (u64)(uintptr_t)style;
    // Above the layer being painted: a current mask is no position in the
    // layer list, and a layer inserted before it would drop the mask's own
    // layer out of the list.
    Layer* l = layerop_create_layer(c, c->current_pixel_layer, &p);
    if (!l) {
        history_cancel_session(c);
        s->state |= SESSION_STATE_FAILED;
        return;
    }
    history_name_from_layer(c, l);
    // The layer record keeps no character style: a redo of the new layer
    // takes it, with the layout, from this record of the text.
    layerop_record_text(c, l, true);
    canvas_set_current_layer(c, l);
    canvas_rebuild_composition(c);
    canvas_recount_selection(c);
    history_end_session(c);
    canvas_refresh_views(c);
    n->made = 1;
}

void refresh(Session* s, u32)
{
    if (behaviour_shell.canvas_refresh) behaviour_shell.canvas_refresh(((NewText*)s->data)->canvas);
}

void abort_work(Session* s)
{
    auto* n = (NewText*)s->data;
    if (history_open_session(n->canvas)) history_cancel_session(n->canvas);
}

} // namespace

void text_style_from_tool(TextCharStyle* out, const Canvas* canvas, const ToolRecord* tool)
{
    *out = {};
    out->size = 2000;
    out->xscale = out->yscale = 100;
    if (!tool) return;
    const TextBlock& t = tool->text;
    // Points (hundredths) to text units (hundredths of a canvas pixel).
    const double ppp = canvas && canvas->pixels_per_point > 0 ? canvas->pixels_per_point : 1.0;
    const double size = std::rint((i32)t.charszpt * ppp), gap = std::rint((i32)t.charlgpt * ppp);
    out->size = size < 400 ? 400 : size > 999900 ? 999900 : (i32)size;
    out->line_gap = gap < 0 ? 0 : gap > 999900 ? 999900 : (i32)gap;
    out->spacing = clamp16((i32)t.charspc, -100, 999);
    out->lift = clamp16((i32)t.charlift, -999, 999);
    out->xscale = clamp16((i32)t.charxscl, 10, 999);
    out->yscale = clamp16((i32)t.charyscl, 10, 999);
    u32 bits = t.style & (TEXT_STYLE_BOLD | TEXT_STYLE_ITALIC | TEXT_STYLE_OBLIQUE | TEXT_STYLE_SUPERSCRIPT |
                          TEXT_STYLE_SUBSCRIPT);
    if ((bits & TEXT_STYLE_SUPERSCRIPT) && (bits & TEXT_STYLE_SUBSCRIPT)) bits &= ~TEXT_STYLE_SUBSCRIPT;
    out->style = (u16)bits;
    const u32 n = (u32)wcsnlen(t.facename, NEV_COUNTOF(t.facename));
    std::memcpy(out->family, t.facename, (n < NEV_COUNTOF(out->family) ? n : NEV_COUNTOF(out->family) - 1) * sizeof(wchar_t));
}

int text_new(Canvas* canvas, const ToolRecord* tool, const double rect[4])
{
    if (!canvas || !rect) return -1;
    NewText n = {};
    n.canvas = canvas;
    TextLayout& l = n.layout;
    l.origin[0] = rect[0];
    l.origin[1] = rect[1];
    l.hvec[0] = 1.0;
    l.vvec[1] = 1.0;
    // A frame has the dragged size; a point text grows with its text.
    l.hlen = rect[2] - rect[0];
    l.vlen = rect[3] - rect[1];
    const u8 layout = tool ? tool->text.layout : 1;
    l.layout = layout >= 1 && layout <= 8 ? layout : 1;
    l.vertf = l.layout >= 5;
    if (tool) {
        l.basrtlf = tool->text.basrtlf;
        l.hobliq = tool->text.hobliq;
        l.vobliq = tool->text.vobliq;
        l.autohinv = tool->text.autohinv;
        l.hintf = tool->text.hintf;
        l.aaf = tool->text.aaf;
        std::memcpy(l.ruby, &tool->text.rubyszsc, sizeof l.ruby);
        text_style_from_tool(&n.style, canvas, tool);
        std::memcpy(l.font_name, n.style.family, sizeof l.font_name);
    }
    // New text takes the colour panel's current colour.
    n.style.colour = brush_colours_main();
    if (session_run_sync(work, abort_work, refresh, canvas, &n) < 0 || !n.made) return -1;
    // Typing and composed text go into the new layer at once; without a
    // face to lay the text out the caret steps by the tool's character size.
    textlayer_edit_begin(canvas, canvas->current_layer, textlayer_advance(canvas, tool));
    return 0;
}

bool textlayer_frame_hit(Canvas*, Layer* layer, i32 x, i32 y, i32* index, double axis[2])
{
    if (!layer || layer->type != LAYER_TYPE_TEXT || !layer->text) return false;
    const TextLayout& l = layer->text->lay;
    // The pixel's centre in frame coordinates: u along hvec, v along vvec.
    const double px = x + 0.5 - l.origin[0], py = y + 0.5 - l.origin[1];
    const double det = l.hvec[0] * l.vvec[1] - l.hvec[1] * l.vvec[0];
    if (det == 0) return false;
    const double u = (px * l.vvec[1] - py * l.vvec[0]) / det, v = (l.hvec[0] * py - l.hvec[1] * px) / det;
    if (l.hlen <= 0 && l.vlen <= 0) {
        // A point text has no box: its laid-out block is where it lies.
        const TextLaidOut* lay = text_layout_get(layer->text);
        if (!lay || !lay->line_count) return false;
        const double* b = lay->block;
        if (!(u >= b[0] && u <= b[2] && v >= b[1] && v <= b[3])) return false;
    } else if (u < 0 || u > l.hlen || v < 0 || v > l.vlen) {
        return false;
    }
    *index = 0;
    axis[0] = l.hvec[0];
    axis[1] = l.hvec[1];
    return true;
}

void text_new_install()
{
    sample_text_hit = textlayer_frame_hit;
    view_caret_line = textlayer_caret_line;
    view_input_shell.text_overlay = textlayer_overlay_draw;
    view_input_shell.text_new = [](Canvas* c, const ToolRecord* t, const double r[4]) { text_new(c, t, r); };
}
