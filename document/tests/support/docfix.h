// Test fixtures of the document engine: a canvas record built by hand with
// its layer id table, and bare layer records for list and tree tests.
#pragma once

#include <memory>
#include <vector>

#include "document/canvas.h"
#include "document/layername.h"

struct TestCanvas {
    Canvas c = {};
    std::vector<Layer*> ids;
    Layer* table[LAYER_ID_BUCKETS] = {};

    explicit TestCanvas(i32 width = 100, i32 height = 40, u8 color_mode = 0)
    {
        c.layers.id_table = table;
        c.format.color_mode = color_mode;
        c.format.width = c.width = width;
        c.format.height = c.height = height;
        c.rect = {0, 0, width, height};
        c.work_area = {((width >> 1) - 100000) & ~31, ((height >> 1) - 100000) & ~31,
                       ((width >> 1) + 100000) & ~31, ((height >> 1) + 100000) & ~31};
        c.tiles_x = (width + 31) >> 5;
        c.tiles_y = (height + 31) >> 5;
        c.next_layer_id = 1;
    }
};

// A bare record (no grids, nothing owned) for list and tree tests.
struct BareLayers {
    std::vector<std::unique_ptr<Layer>> all;
    Layer* make(u32 id, u32 type = LAYER_TYPE_NORM, u8 depth = 0)
    {
        all.push_back(std::make_unique<Layer>());
        Layer* l = all.back().get();
        *l = Layer{};
        l->id = id;
        l->type = type;
        l->folder_depth = depth;
        l->visible = 1;
        return l;
    }
};

#include <string>

#include "foundation/tests/errlog_fixture.h"

// Reports of `text` (UTF-8) made through err_app since the log was pointed
// at its scratch folder.
inline int app_reports(const ErrLogScratch& log, const std::string& text)
{
    int n = 0;
    for (const std::string& line : log.lines())
        if (line == "!AppError: " + text) n++;
    return n;
}
