// Steps of the tests that change a program's canvas on its session thread
// as the user's work would (painting, layers, the selection), and pixels
// read back from a layer.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "document/canvas.h"
#include "document/session.h"
#include "document/tilegrid.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/layerlife.h"
#include "history/selection.h"
#include "history/transfer.h"
#include "app/tests/program_run.h"
#include "pixel/convert.h"

namespace {

// An opaque pattern of the seed over the whole layer, recorded as a step.
[[maybe_unused]] void paint_pattern(Canvas* c, Layer* l, u32 seed)
{
    on_session_thread(c, [&](Canvas* c) {
        std::vector<u8> rows((size_t)c->width * c->height * 4);
        for (i32 y = 0; y < c->height; y++)
            for (i32 x = 0; x < c->width; x++) {
                const u32 v = 0xFF000000u | ((x * 5 + seed * 40) & 0xFF) << 16 | ((y * 9 + seed) & 0xFF) << 8 |
                              ((x * y + seed * 7) & 0xFF);
                memcpy(&rows[((size_t)y * c->width + x) * 4], &v, 4);
            }
        DibInfo info = {};
        info.format = DIB_FMT_BGRA32;
        info.width = c->width;
        info.height = c->height;
        info.stride = c->width * 4;
        info.bits_per_pixel = 32;
        info.top_down = 1;
        history_begin_session(c, 2, 0);
        HistoryAction* a = history_add_action(c, l, HAT_PAINT);
        pixop_paste_image(c, l, a, 0, 0, &info, rows.data());
        history_action_finish_pixels(a, c, l);
        history_end_session(c);
    });
}

// A new normal layer above the current one, as a step.
[[maybe_unused]] Layer* add_layer(Canvas* c, u32 type = LAYER_TYPE_NORM)
{
    Layer* made = nullptr;
    on_session_thread(c, [&](Canvas* c) {
        history_begin_session(c, 2, 0);
        LayerNewParams p = {};
        p.type = type;
        made = layerop_create_layer(c, c->current_layer, &p);
        history_end_session(c);
        canvas_set_current_layer(c, made);
    });
    return made;
}

[[maybe_unused]] void select_rect(Canvas* c, Rect r)
{
    on_session_thread(c, [&](Canvas* c) {
        history_begin_session(c, 2, 0);
        HistoryAction* a = history_add_action(c, c->selection_layer, HAT_PAINT);
        pixop_select_rect(c, c->selection_layer, a, SELECT_REPLACE, 0, &r);
        history_action_finish_pixels(a, c, c->selection_layer);
        selection_update_content(c);
        history_end_session(c);
    });
}

// The layer panel's selection: the layers selected, the current one.
[[maybe_unused]] void select_layers(Canvas* c, std::initializer_list<Layer*> layers, Layer* current)
{
    on_session_thread(c, [&](Canvas* c) {
        for (Layer* l = c->layers.first; l; l = l->next) l->selected = 0;
        for (Layer* l : layers) l->selected = 1;
        canvas_set_current_layer(c, current);
        canvas_recount_selection(c);
        c->edit_target = CANVAS_EDIT_LAYERS;
    });
}

[[maybe_unused]] std::vector<Layer*> layers_of(Canvas* c)
{
    std::vector<Layer*> out;
    for (Layer* l = c->layers.first; l; l = l->next) out.push_back(l);
    return out;
}

[[maybe_unused]] u32 pixel_of(Layer* l, i32 x, i32 y)
{
    u64 p = layer_pixel(l, x, y);
    u8 bgra[4];
    img_color16x4_to_bgra8_straight(&p, bgra, 1, 1, 1, 4);
    return (u32)bgra[3] << 24 | (u32)bgra[2] << 16 | (u32)bgra[1] << 8 | bgra[0];
}

} // namespace
