// Text layout objects of text layers: creation, freeing, moves.
#include "text/text_object.h"

#include <cstring>
#include <new>

#include "document/layer.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "raster/qturn.h"
#include "text/richtext.h"
#include "text/textlayout.h"

namespace {

// The layer record passes its creation option and second value as addresses.
TextObject* create_from_option(u64 layout, u64 style, void* hook, Canvas* canvas, Layer* layer)
{
    return text_create(reinterpret_cast<const void*>(layout), reinterpret_cast<const void*>(style), hook, canvas,
                       layer);
}

const LayerTextServices kServices = {
    create_from_option, text_destroy, text_set_grey, textlayer_move_begin, textlayer_move_apply,
};

} // namespace

TextObject* text_create(const void* layout, const void* style, void* hook, Canvas* canvas, Layer* layer)
{
    auto* t = static_cast<TextObject*>(mem_alloc_moderated_zero(sizeof(TextObject)));
    if (!t) return nullptr;
    if (layout) memcpy(t->layout, layout, TEXT_LAYOUT_SIZE);
    if (style) memcpy(t->style, style, TEXT_LAYOUT_SIZE);
    // A style without a size or scales sets text at the defaults.
    TextCharStyle& cs = t->char_style;
    if (cs.size == 0) cs.size = 2000;
    if (cs.xscale == 0) cs.xscale = 100;
    if (cs.yscale == 0) cs.yscale = 100;
    // A layout vector of length 0 cannot map text onto the canvas: both
    // become the unit axes.
    TextLayout& l = t->lay;
    if ((l.hvec[0] == 0 && l.hvec[1] == 0) || (l.vvec[0] == 0 && l.vvec[1] == 0)) {
        l.hvec[0] = 1;
        l.hvec[1] = 0;
        l.vvec[0] = 0;
        l.vvec[1] = 1;
    }
    t->hook = hook;
    t->canvas = canvas;
    t->layer = layer;
    return t;
}

void text_destroy(TextObject** var)
{
    if (*var) {
        text_layout_free(*var);
        mem_free_opt((*var)->content);
        mem_free_opt((*var)->slots);
        mem_free_opt((*var)->styles);
        delete (*var)->groups;
    }
    mem_free_opt(*var);
    *var = nullptr;
}

const TextCharStyle* text_style_at(const TextObject* t, u32 i)
{
    if (i < t->content_length && t->slots && t->slots[i] < t->style_count) return &t->styles[t->slots[i]];
    return &t->char_style;
}

ErrorCode text_set_content(TextObject* text, const wchar_t* content, u32 n)
{
    TextRich r;
    try {
        r.text.assign(content, content + n);
        r.slots.assign(n, 0);
    } catch (const std::bad_alloc&) {
        return RICHTEXT_ERROR_MEMORY;
    }
    if (n && text_rich_intern(&r, text->char_style) != 0) return RICHTEXT_ERROR_MEMORY;
    return text_rich_assign(text, r);
}

namespace {

// Where a record of earlier versions holds its unit count, this marks the
// rich text stream (no count of units fits 0xFFFFFFFF units after it).
constexpr u32 k_rich_mark = 0xFFFFFFFFu;

} // namespace

ErrorCode text_serialize(const TextObject* text, SectorMemoryStream* out)
{
    ErrorCode e = memstream_write(out, text->style, TEXT_LAYOUT_SIZE);
    if (!e) e = memstream_write(out, &k_rich_mark, 4);
    if (!e) e = text_write_range(text, 0, text->content_length, out);
    return e;
}

// The content and style are taken as they are; the reader's caller lays
// the text out again. Nothing changes unless all of it reads.
ErrorCode text_fonts_reload(TextObject* text, SectorMemoryStream* in)
{
    u8 style[TEXT_LAYOUT_SIZE];
    u32 n = 0;
    ErrorCode e = memstream_seek(in, 0, STREAM_ORIGIN_SET);
    if (!e) e = memstream_read(in, style, TEXT_LAYOUT_SIZE);
    if (!e) e = memstream_read(in, &n, 4);
    if (e) return e;
    TextRich r;
    if (n == k_rich_mark) {
        if ((e = text_rich_read(in, &r))) return e;
    } else {
        // The one-style form of earlier versions: every unit in the block's style.
        u64 left = 0;
        memstream_remaining(in, &left);
        if ((u64)n * sizeof(wchar_t) > left) return 13;
        if (n > RICHTEXT_MAX_UNITS) return RICHTEXT_ERROR_TOO_MANY;
        try {
            r.text.resize(n);
            r.slots.assign(n, 0);
        } catch (const std::bad_alloc&) {
            return RICHTEXT_ERROR_MEMORY;
        }
        if (n && (e = memstream_read(in, r.text.data(), (u32)(sizeof(wchar_t) * n)))) return e;
        TextCharStyle one;
        std::memcpy(&one, style, sizeof one);
        if (n && text_rich_intern(&r, one) != 0) return RICHTEXT_ERROR_MEMORY;
    }
    u8 saved[TEXT_LAYOUT_SIZE];
    std::memcpy(saved, text->style, TEXT_LAYOUT_SIZE);
    std::memcpy(text->style, style, TEXT_LAYOUT_SIZE);
    if ((e = text_rich_assign(text, r))) {
        std::memcpy(text->style, saved, TEXT_LAYOUT_SIZE);
        return e;
    }
    return 0;
}

void text_set_grey(TextObject* text, bool on) { text->grey = on ? 1 : 0; }

void textlayer_move_begin(Layer* layer)
{
    if (!layer->text) return;
    layer->text_offset[0] = layer->text->lay.origin[0] - layer->offset_x;
    layer->text_offset[1] = layer->text->lay.origin[1] - layer->offset_y;
}

void textlayer_move_apply(Layer* layer)
{
    if (!layer->text) return;
    layer->text->lay.origin[0] = layer->offset_x + layer->text_offset[0];
    layer->text->lay.origin[1] = layer->offset_y + layer->text_offset[1];
}

void textlayer_frame_turn(Layer* layer, const QuarterTurnTransform* t)
{
    if (!layer->text) return;
    TextLayout& l = layer->text->lay;
    Vec2 o = {l.origin[0], l.origin[1]}, h = {l.hvec[0], l.hvec[1]}, v = {l.vvec[0], l.vvec[1]};
    qturn_apply(&o, t, &o);
    qturn_apply_vector(&h, t, &h);
    qturn_apply_vector(&v, t, &v);
    l.origin[0] = o.x, l.origin[1] = o.y;
    l.hvec[0] = h.x, l.hvec[1] = h.y;
    l.vvec[0] = v.x, l.vvec[1] = v.y;
}

void text_layer_services_install() { layer_text_services = &kServices; }
