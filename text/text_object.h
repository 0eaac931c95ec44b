// The text layout object of a text layer, as far as the document engine
// creates, moves, switches to grey and frees it. The text engine lays it out
// and renders it.
#pragma once

#include "foundation/base.h"

struct Canvas;
struct Layer;

#define TEXT_LAYOUT_SIZE 144

struct TextObject {
    double position[2];
    double transform[4];
    i32 direction;
    u8 grey;
    u8 layout[TEXT_LAYOUT_SIZE]; // the block layer operations copy and the text chunk stores
    u8 style[TEXT_LAYOUT_SIZE];
    void* hook;
    Canvas* canvas;
    Layer* layer;
};

// A new object from a layout and a character style (each a block of
// TEXT_LAYOUT_SIZE bytes, or null for zeros); null when out of memory.
TextObject* text_create(const void* layout, const void* style, void* hook, Canvas* canvas, Layer* layer);
void text_destroy(TextObject** var);
void text_set_grey(TextObject* text, bool on);
// Move hooks of text layers: the position relative to the layer offset.
void textlayer_move_begin(Layer* layer);
void textlayer_move_apply(Layer* layer);

// Makes these the services of text layer creation.
void text_layer_services_install();
