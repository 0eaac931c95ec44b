// Text layout objects of text layers: creation, freeing, moves.
#include "text/text_object.h"

#include <cstring>

#include "document/layer.h"
#include "foundation/mem.h"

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
    t->transform[0] = t->transform[3] = 1.0;
    t->hook = hook;
    t->canvas = canvas;
    t->layer = layer;
    return t;
}

void text_destroy(TextObject** var)
{
    mem_free_opt(*var);
    *var = nullptr;
}

void text_set_grey(TextObject* text, bool on) { text->grey = on ? 1 : 0; }

void textlayer_move_begin(Layer* layer)
{
    if (!layer->text) return;
    layer->text_offset[0] = layer->text->position[0] - layer->offset_x;
    layer->text_offset[1] = layer->text->position[1] - layer->offset_y;
}

void textlayer_move_apply(Layer* layer)
{
    if (!layer->text) return;
    layer->text->position[0] = layer->offset_x + layer->text_offset[0];
    layer->text->position[1] = layer->offset_y + layer->text_offset[1];
}

void text_layer_services_install() { layer_text_services = &kServices; }
