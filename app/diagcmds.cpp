// The vector data listing and the row graph.
#include "app/diagcmds.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <memory>

#include "app/app.h"
#include "document/canvas.h"
#include "document/display.h"
#include "document/layer.h"
#include "document/layertiles.h"
#include "document/sample.h"
#include "document/session.h"
#include "document/tilegrid.h"
#include "document/vecmodel.h"
#include "pixel/tilegrid_record.h"
#include "vector/vector_layer.h"

namespace {

// Canvas coordinates in the listing's units.
constexpr double k_unit = 0.0625;

// Bounded writer over the caller's buffer, which must hold VECTOR_DUMP_MAX + 1 characters. The
// text is zero-terminated after each add, and once length reaches the maximum further calls add
// nothing.
struct Listing {
    wchar_t* out;
    size_t length;
    // Appends formatted ASCII text, cut at the bound.
    void add(const char* format, ...)
    {
        char line[256];
        va_list ap;
        va_start(ap, format);
        const int n = vsnprintf(line, sizeof line, format, ap);
        va_end(ap);
        // vsnprintf returns the length the full text needs, not what it stored, so the loop also
        // stops at the 255 characters that line can hold. A negative result adds nothing.
        for (int i = 0; i < n && i < (int)sizeof line - 1 && length < VECTOR_DUMP_MAX; i++) out[length++] = (wchar_t)line[i];
        out[length] = 0;
    }
    void point(const char* x_name, const char* y_name, double x, double y)
    {
        add("\t\tVDMOVXI\t%s,%f\n", x_name, x * k_unit);
        add("\t\tVDMOVYI\t%s,%f\n", y_name, y * k_unit);
    }
};

// Positions and handles are stored relative to the path's origin, which is added to each. After
// the MOVETO, each round writes the segment from cp to its successor: an open path of four points
// gives three segments, a closed one four. A closed path of one point gives none, since it would
// only lead back to itself.
void dump_path(Listing& l, const Path* p)
{
    const ControlPoint* first = (const ControlPoint*)p->ctlpts.first;
    if (!first) return;
    const double ox = p->header.origin_x, oy = p->header.origin_y;
    l.point("_P1_X", "_P1_Y", ox + first->body.pos.x, oy + first->body.pos.y);
    l.add("\t\tVDCMD_PATH_MOVETO\n");
    for (const ControlPoint* cp = first; cp; cp = cp->next) {
        // A closed path's last point is followed by the first.
        const ControlPoint* next = cp->next ? cp->next : p->header.closed && cp != first ? first : nullptr;
        if (!next) break;
        // A straight line needs a corner bit set at both ends; otherwise the segment is a cubic
        // curve, shaped by the outgoing handle of cp and the incoming handle of next.
        if (cp->body.corner & next->body.corner) {
            l.point("_P2_X", "_P2_Y", ox + next->body.pos.x, oy + next->body.pos.y);
            l.add("\t\tVDCMD_PATH_LINETO\n");
        } else {
            l.point("_H1_X", "_H1_Y", ox + cp->body.handle_out.x, oy + cp->body.handle_out.y);
            l.point("_H2_X", "_H2_Y", ox + next->body.handle_in.x, oy + next->body.handle_in.y);
            l.point("_P2_X", "_P2_Y", ox + next->body.pos.x, oy + next->body.pos.y);
            l.add("\t\tVDCMD_PATH_CBZTO\n");
        }
    }
    if (p->header.closed) l.add("\t\tVDCMD_PATH_CLOSE\n");
    l.add("\n");
}

void row_graph_work(Session* s) { row_graph_draw((Canvas*)s->object); }

// Tiles are 32 pixels wide and high, so y 300 falls in tile row 9. The right and bottom bounds are
// exclusive. The bounds and row checks have to stay ahead of the flag_plane access, which relies
// on them.
bool tile_exists(const TileGrid* g, i32 x, i32 y)
{
    const i32 tx = x >> 5, ty = y >> 5;
    if (!g || tx < g->left || tx >= g->right || ty < g->top || ty >= g->bottom) return false;
    if (!tilegrid_row_present(g, ty)) return false;
    return (g->flag_plane[ty][tx] & TILE_STATE_MASK) != 0;
}

} // namespace

size_t vector_data_dump_text(Canvas* c, wchar_t* out)
{
    Listing l = {out, 0};
    out[0] = 0;
    if (!c) return 0;
    // Bottom of the stack first.
    for (Layer* layer = c->layers.last; layer; layer = layer->prev) {
        if (layer->type != LAYER_TYPE_SHAP || !layer->visible) continue;
        l.add("\t\t;\n");
        l.add("\t\t; [VECDAT]\n");
        l.add("\t\t;\n");
        for (int i = 0; i < 4; i++) l.add("\t\tdb\t\t0\n");
        // The size is converted to listing units and truncated: 512 pixels give 32, and 1000 give
        // 62 rather than 62.5.
        l.add("\t\tSCLVAL\t0, 0, 0, %d\n", (int)(c->width * k_unit));
        l.add("\t\tSCLVAL\t0, 0, 0, %d\n", (int)(c->height * k_unit));
        l.add("\n");
        l.add("\t\tVDCMD_PATH_START\n");
        l.add("\n");
        // A shape layer without vector state still gets its header and fill lines, just no paths
        // between them.
        const auto* state = (const VectorLayerState*)layer->vector_state;
        for (const Shape* shape = state ? (const Shape*)state->shapes_first : nullptr; shape; shape = shape->next)
            for (const Path* p = (const Path*)shape->paths.first; p; p = p->shape_next) dump_path(l, p);
        l.add("\t\tVDCMD_SETFILL COLNO(x)\n");
        l.add("\n");
        l.add("\t\tVDCMD_PATH_END\n");
        l.add("\n");
    }
    return l.length;
}

bool row_graph_draw(Canvas* c)
{
    Layer* bottom = c ? c->layers.last : nullptr;
    if (!c || c->width != 512 || c->height != 512 || !bottom || bottom->type != LAYER_TYPE_NORM) return false;
    u64 row[512];
    for (i32 i = 0; i < 512; i++) row[i] = layer_read_pixel(bottom, i, 0);
    // Opaque red in the canvas format (blue, green, red, alpha from the low end).
    const u64 red = 0x4000ull << 32 | 0x4000ull << 48;
    for (i32 i = 0; i < 512; i++) {
        // Plots the lowest 16 bits, the blue channel. A value of 0 lands on row 255 and the full
        // 0x4000 on 16384 / 64 + 255 = 511, the last canvas row, so brighter pixels are drawn
        // lower. Points whose tile does not exist are skipped.
        const i32 a = (i32)((row[i] & 0xFFFF) / 64) + 255;
        if (tile_exists(bottom->levels[0], i, a)) layer_write_rect(bottom, i, a, i + 1, a + 1, &red, 1);
    }
    layer_invalidate(c, bottom);
    canvas_refresh_views(c);
    return true;
}

int cmd_vector_data_dump(u32, const CommandState*, void*)
{
    Canvas* c = app_current_canvas;
    if (!c) return 0;
    // The buffer takes 131072 wide characters, so it is allocated on the heap, with the extra one
    // for the terminator that Listing writes.
    std::unique_ptr<wchar_t[]> text(new (std::nothrow) wchar_t[VECTOR_DUMP_MAX + 1]);
    if (!text) return -1;
    vector_data_dump_text(c, text.get());
    OutputDebugStringW(text.get());
    return 0;
}

int cmd_row_graph(u32, const CommandState*, void*)
{
    Canvas* c = app_current_canvas;
    if (!c) return 0;
    // The canvas reaches row_graph_work as the session's object. That function drops the result of
    // row_graph_draw, so an unsuitable canvas is left undrawn without an error from the drawing
    // itself.
    return session_run_sync_modal_default(row_graph_work, nullptr, nullptr, c, nullptr);
}
