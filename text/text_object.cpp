// Text layout objects of text layers: creation, freeing, moves.
#include "text/text_object.h"

#include <cstring>

#include "document/layer.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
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
    }
    mem_free_opt(*var);
    *var = nullptr;
}

ErrorCode text_set_content(TextObject* text, const wchar_t* content, u32 n)
{
    wchar_t* copy = nullptr;
    if (n) {
        copy = static_cast<wchar_t*>(mem_alloc_moderated(sizeof(wchar_t) * n));
        if (!copy) return 0xE0030001u;
        memcpy(copy, content, sizeof(wchar_t) * n);
    }
    mem_free_opt(text->content);
    text->content = copy;
    text->content_length = n;
    text_layout_free(text);
    return 0;
}

ErrorCode text_serialize(const TextObject* text, SectorMemoryStream* out)
{
    ErrorCode e = memstream_write(out, text->style, TEXT_LAYOUT_SIZE);
    if (!e) e = memstream_write(out, &text->content_length, 4);
    if (!e && text->content_length) e = memstream_write(out, text->content, sizeof(wchar_t) * text->content_length);
    return e;
}

// The content and style are taken as they are; the reader's caller lays
// the text out again.
ErrorCode text_fonts_reload(TextObject* text, SectorMemoryStream* in)
{
    u8 style[TEXT_LAYOUT_SIZE];
    u32 n = 0;
    ErrorCode e = memstream_seek(in, 0, STREAM_ORIGIN_SET);
    if (!e) e = memstream_read(in, style, TEXT_LAYOUT_SIZE);
    if (!e) e = memstream_read(in, &n, 4);
    if (e) return e;
    u64 left = 0;
    memstream_remaining(in, &left);
    if ((u64)n * sizeof(wchar_t) > left) return 13;
    wchar_t* copy = nullptr;
    if (n) {
        copy = static_cast<wchar_t*>(mem_alloc_moderated(sizeof(wchar_t) * n));
        if (!copy) return 0xE0030001u;
        if ((e = memstream_read(in, copy, (u32)(sizeof(wchar_t) * n)))) {
            mem_free(copy);
            return e;
        }
    }
    memcpy(text->style, style, TEXT_LAYOUT_SIZE);
    mem_free_opt(text->content);
    text->content = copy;
    text->content_length = n;
    text_layout_free(text);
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

void text_layer_services_install() { layer_text_services = &kServices; }
