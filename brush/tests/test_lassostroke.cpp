#include <gtest/gtest.h>

#include "brush/tests/support/strokerun.h"
#include "brush/params.h"
#include "document/canvasupdate.h"
#include "document/layer.h"
#include "document/lassoseg.h"
#include "document/tilegrid.h"
#include "history/selection.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/pixop.h"

#include <vector>

namespace {

// The outline the views hand to the lasso commit: straight pieces, closed.
std::vector<LassoSegment> g_segs;

void lasso_from(const std::vector<Vec2>& p)
{
    g_segs.clear();
    for (size_t k = 0; k < p.size(); k++) {
        LassoSegment s = {};
        s.kind = LASSO_SEGMENT_LINE;
        s.start = p[k];
        s.end = p[(k + 1) % p.size()];
        g_segs.push_back(s);
    }
    for (size_t k = 0; k + 1 < g_segs.size(); k++) g_segs[k].next = &g_segs[k + 1];
    canvas_hooks.lasso_stroke_segments = [](u32 list, void (*segment)(void*, const LassoSegment*), void* user) {
        if (list != 7) return;
        for (const LassoSegment& s : g_segs) segment(user, &s);
    };
}

} // namespace

// A quick Pencil stroke across the tiles of a lasso selection (drawn after a
// selection of many values, which the lasso replaces as the view does) paints
// one even line inside the outline, the same pixels on 1, 2, 3 and 8 workers:
// no column near a tile's edge left out or painted twice.
TEST(LassoStroke, APencilStrokeInsideALassoIsEvenOnAnyWorkerCount)
{
    brush_colours = {{0, 0, 0}, {255, 255, 255}, 0};
    ToolRecord tool = stroke_tool(KIND_PENCIL, 15);
    tool.brush.hardness = 50;
    std::vector<u64> first;
    for (i32 workers : {1, 2, 3, 8}) {
        SCOPED_TRACE(workers);
        StrokeWorld w(workers);
        StrokeCanvas sc(512, 512);
        lasso_from({{113, 121}, {222, 155}, {342, 210}, {399, 295}, {397, 345}, {372, 400}, {287, 442}, {222, 425},
                    {162, 370}, {122, 310}, {105, 230}});
        {
            // Thick strokes, then a selection from them (blocks of many values).
            ToolRecord big = stroke_tool(KIND_BRUSH, 500);
            for (int k = 0; k < 4; k++) {
                const double y0 = k == 0 ? 60 : k == 1 ? 140 : k == 2 ? 240 : 400;
                StrokeDrive d(sc.c, big, pen_at(10, y0, 1));
                for (int i = 1; i <= 20; i++) d.step({pen_at(10 + 22 * i, y0 + i, 1)});
                d.end();
            }
            Rect all = {0, 0, 512, 512};
            pixop_select_from_layer(sc.c, sc.layer, &all, SELECT_REPLACE, true);
        }
        Layer* target = sc.c->selection_layer;
        history_begin_session(sc.c, 2, 0);
        HistoryAction* a = history_add_action(sc.c, target, HAT_PAINT);
        pixop_clear_layer(sc.c, target, a);
        history_action_refresh_layer(sc.c, target, a);
        selection_update_content(sc.c);
        pixop_select_lasso(sc.c, target, a, SELECT_REPLACE, 1, 7);
        history_action_finish_pixels(a, sc.c, target);
        selection_update_content(sc.c);
        history_close_session(sc.c, sc.layer->id);
        EXPECT_TRUE(sc.c->selection_has_content);
        const TileGrid* sel = sc.c->selection_layer->levels[0];
        for (i32 x = 140; x < 390; x++)
            if (tilegrid_read_pixel(sel, x, 320) != 0x4000) ADD_FAILURE() << "sel " << x << " = " << std::hex << tilegrid_read_pixel(sel, x, 320);
        {
            StrokeDrive d(sc.c, tool, pen_at(80.5, 320.5, 1));
            for (int i = 1; i <= 40; i++) d.step({pen_at(80.5 + 12 * i, 320.5, 1)});
            d.end();
        }
        std::vector<u64> row(512);
        grid_row_pixels(sc.layer->levels[0], 0, 320, 512, row.data());
        for (i32 x = 140; x < 390; x++)
            if ((row[x] >> 48) * 4 < (row[200] >> 48) * 3 || (row[x] >> 48) * 3 > (row[200] >> 48) * 4) ADD_FAILURE() << "px " << x << " = " << std::hex << row[x] << " vs " << row[200];
        EXPECT_GT(row[200] >> 48, 0x1000u);
        if (first.empty()) first = row;
        else EXPECT_EQ(row, first);
    }
    canvas_hooks.lasso_stroke_segments = nullptr;
}
