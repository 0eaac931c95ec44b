// Everything a user sees of a canvas's layer tree, as plain values: per
// layer in list order its identity, place, name, attributes, paper and
// pixels, with those of its mask. Two states compare field by field and a
// difference is reported by layer and field.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "document/canvas.h"
#include "document/layertree.h"
#include "document/tilegrid.h"

// Holds copies and no pointers into the canvas, so a state taken before an operation can still be
// compared after layers have changed or gone. Without a mask, the mask fields keep their zero and
// empty defaults.
struct LayerState {
    u32 id = 0, type = 0, depth = 0, number = 0;
    std::wstring name, paper;
    u8 visible = 0, open = 0;
    i32 ox = 0, oy = 0;
    std::vector<i32> attrs;
    std::vector<u64> pixels;
    u32 mask_id = 0;
    std::vector<i32> mask_attrs;
    std::vector<u64> mask_pixels;
};

// The pixels of a grid over the canvas rectangle.
inline std::vector<u64> layer_state_pixels(const Canvas* c, const Layer* l)
{
    std::vector<u64> out;
    // A layer without a level-0 grid gives an empty list, which differs from a grid full of zeros:
    // on a 200 x 150 canvas that is 30000 entries.
    if (!l->levels[0]) return out;
    // Row by row, so pixel (x, y) is entry y * width + x: (5, 2) at width 200 is entry 405. The
    // layer's offset is not added; it is compared on its own.
    for (i32 y = 0; y < c->height; y++)
        for (i32 x = 0; x < c->width; x++) out.push_back(tilegrid_read_pixel(l->levels[0], x, y));
    return out;
}

inline LayerState layer_state_of(const Canvas* c, const Layer* l)
{
    LayerState s;
    s.id = l->id;
    s.type = l->type;
    s.depth = l->folder_depth;
    s.number = l->name_number;
    // A null name and an empty one become the same and so compare equal.
    s.name = l->name_base ? l->name_base : L"";
    s.paper = l->paper_name ? l->paper_name : L"";
    s.visible = l->visible;
    // Only folders report their open flag, so a difference in that field on another type goes
    // unnoticed.
    s.open = l->type == LAYER_TYPE_FOLD ? l->open : 0;
    s.ox = l->offset_x;
    s.oy = l->offset_y;
    s.attrs.assign(l->attrs, l->attrs + LAYER_ATTR_COUNT);
    s.pixels = layer_state_pixels(c, l);
    if (const Layer* m = l->layer_mask) {
        s.mask_id = m->id;
        // The + 1 makes the range include LAYER_ATTR_MVLM; other mask attributes are not compared.
        s.mask_attrs.assign(m->attrs + LAYER_ATTR_IVLM, m->attrs + LAYER_ATTR_MVLM + 1);
        s.mask_pixels = layer_state_pixels(c, m);
    }
    return s;
}

inline std::vector<LayerState> tree_state(const Canvas* c)
{
    std::vector<LayerState> out;
    for (const Layer* l = c->layers.first; l; l = l->next) out.push_back(layer_state_of(c, l));
    return out;
}

inline ::testing::AssertionResult same_tree(const std::vector<LayerState>& got, const std::vector<LayerState>& want)
{
    // Checked first because the loop indexes both lists by the length of got.
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << "layer count " << got.size() << ", expected " << want.size();
    for (size_t i = 0; i < got.size(); i++) {
        const LayerState& a = got[i];
        const LayerState& b = want[i];
        std::ostringstream why;
        // The chain stops at the first differing field, so one report can hide later ones. Names
        // are not printed, as a narrow stream cannot take wide strings.
        if (a.id != b.id) why << "id " << a.id << " != " << b.id;
        else if (a.type != b.type) why << "type " << a.type << " != " << b.type;
        else if (a.depth != b.depth) why << "depth " << a.depth << " != " << b.depth;
        else if (a.name != b.name || a.number != b.number) why << "name or number (number " << a.number << " != " << b.number << ")";
        else if (a.paper != b.paper) why << "paper name";
        else if (a.visible != b.visible) why << "visible " << (int)a.visible << " != " << (int)b.visible;
        else if (a.open != b.open) why << "open";
        else if (a.ox != b.ox || a.oy != b.oy) why << "offset";
        else if (a.attrs != b.attrs) {
            for (size_t k = 0; k < a.attrs.size(); k++)
                if (a.attrs[k] != b.attrs[k]) {
                    why << "attribute " << k << ": " << a.attrs[k] << " != " << b.attrs[k];
                    break;
                }
        } else if (a.pixels != b.pixels) why << "pixels";
        else if (a.mask_id != b.mask_id || a.mask_attrs != b.mask_attrs) why << "mask";
        else if (a.mask_pixels != b.mask_pixels) why << "mask pixels";
        // Text in why is the only sign of a difference, so each new branch must write something.
        if (!why.str().empty()) return ::testing::AssertionFailure() << "layer " << i << " (id " << b.id << "): " << why.str();
    }
    return ::testing::AssertionSuccess();
}
