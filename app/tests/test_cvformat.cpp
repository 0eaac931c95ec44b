// The Canvas menu's commands in the program in this process: quarter turns
// (pixels, size, the view showing the same picture turned in place),
// resolution and size changes, trim, the colour mode conversion with its
// question, and the background and effect settings that leave no step;
// every recorded change undoes and redoes to the same pixels.
#include "app/tests/canvas_program.h"

#include "app/commands.h"
#include "app/cvformat.h"
#include "foundation/progress.h"
#include "document/layertag.h"
#include "history/layerlife.h"
#include "history/movesession.h"
#include "history/undo.h"
#include "document/ruler_guide.h"
#include "rulers/ruler_edit.h"
#include "rulers/ruler_guide.h"
#include "rulers/ruler_layer.h"
#include "rulers/perspective_ruler.h"
#include "rulers/ruler_history.h"
#include "transform/resample.h"
#include "toolkit/surface.h"
#include "ui/canvasdialogs.h"
#include "view/viewrecord.h"
#include "view/viewxform.h"
#include "text/text_object.h"
#include "text/textlayer.h"
#include "text/textlayout.h"
#include "document/tilegrid.h"
#include "history/layerprops.h"
#include "vector/tests/shape_maker.h"
#include "vector/vector_layer.h"
#include "vector/vector_record.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// The Change Canvas Resolution dialog as the user answers it.
CanvasFormat answer;
u8 mode_answer;
int answer_resolution(HWND, StringId, const CanvasFormat*, u8* settings, CanvasFormat* out)
{
    *out = answer;
    settings[0] = mode_answer;
    return 1;
}

// The "cvrsize*" action of the step Undo would undo now.
// A linework layer of the canvas with two strokes drawn on it (null when
// the layer could not be added).
Layer* linework_with_strokes(Canvas* c, u32 type = LAYER_TYPE_LIWK)
{
    Layer* l = add_layer(c, type);
    if (!l) return nullptr;
    on_session_thread(c, [&](Canvas* c) {
        vector_layer_append_shape(l, test_shape(1, 1));
        vector_layer_append_shape(l, test_shape(2, 4));
        vector_layer_rebuild(c, l);
    });
    return l;
}

HistoryAction* size_redo_action(Canvas* c)
{
    HistorySession* s = history_undo_target(c->history);
    return s ? history_find_action(s, 11) : nullptr;
}

// The view's client pixels compared with the canvas's pixels at the points
// they show: the count of points inside the canvas and of those that differ.
struct ViewCheck {
    i32 inside = 0, wrong = 0;
};
ViewCheck view_shows_canvas(ViewRecord* v, Layer* l)
{
    ViewCheck out;
    session_flush();
    RedrawWindow(v->window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    RECT rc;
    GetClientRect(v->window, &rc);
    Surface* shot = surface_create(SURFACE_DIB, 32, rc.right, rc.bottom);
    if (!shot) return out;
    HDC dc = GetDC(v->window);
    BitBlt(shot->dc->dc, 0, 0, rc.right, rc.bottom, dc, 0, 0, SRCCOPY);
    ReleaseDC(v->window, dc);
    GdiFlush();
    const Canvas* c = v->canvas;
    for (i32 y = 0; y < rc.bottom; y += 3)
        for (i32 x = 0; x < rc.right; x += 3) {
            const double rp[2] = {x + v->transform.visible.left + 0.5, y + v->transform.visible.top + 0.5};
            double cp[2];
            view_xform_point_inv(&v->transform, rp, cp);
            const i32 cx = (i32)std::floor(cp[0]), cy = (i32)std::floor(cp[1]);
            if (cx < 0 || cy < 0 || cx >= c->width || cy >= c->height) continue;
            out.inside++;
            u32 got;
            memcpy(&got, shot->pixels + (size_t)y * shot->stride + (size_t)x * 4, 4);
            out.wrong += (got & 0xFFFFFF) != (pixel_of(l, cx, cy) & 0xFFFFFF);
        }
    surface_destroy(&shot);
    return out;
}

// Where the view shows a canvas point, in client pixels.
void client_point(ViewRecord* v, double x, double y, double out[2])
{
    const double cp[2] = {x, y};
    view_xform_point(&v->transform, cp, out);
    out[0] -= v->transform.visible.left;
    out[1] -= v->transform.visible.top;
}

class CanvasFormatCommands : public CanvasProgramRun {};

} // namespace

// A quarter turn of a 300 x 200 canvas: 200 x 300, every pixel where the
// turn takes it, content moved by (-50, 50) for the views, which show the
// same picture turned about the same point; undo and redo give the same
// pixels back.
TEST_F(CanvasFormatCommands, QuarterTurnTurnsPixelsAndTheViewInPlace)
{
    run([&] {
        Canvas* c = painted_canvas(300, 200);
        ASSERT_NE(c, nullptr);
        Layer* l = c->current_layer;
        ViewRecord* v = c->views.first;
        ASSERT_NE(v, nullptr);
        SetWindowPos(v->window, HWND_TOPMOST, 30, 30, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
        const std::vector<u64> before = pixels_of(l, 300, 200);
        double centre_before[2];
        client_point(v, 150, 100, centre_before);

        command_run(id_of(L"Canvas_Rot90CW"));
        ASSERT_EQ(c->width, 200);
        ASSERT_EQ(c->height, 300);
        const HistoryAction* a = size_redo_action(c);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->fields.size.ox, -50);
        EXPECT_EQ(a->fields.size.oy, 50);
        // Clockwise on screen: (x, y) goes to (199 - y, x).
        const std::vector<u64> after = pixels_of(l, 200, 300);
        u32 wrong = 0;
        for (i32 y = 0; y < 200; y += 7)
            for (i32 x = 0; x < 300; x += 5) wrong += after[(size_t)x * 200 + 199 - y] != before[(size_t)y * 300 + x];
        EXPECT_EQ(wrong, 0u);
        const ViewCheck shown = view_shows_canvas(v, l);
        EXPECT_GT(shown.inside, 1000);
        EXPECT_EQ(shown.wrong, 0) << "of " << shown.inside;
        double centre_after[2];
        client_point(v, 100, 150, centre_after);
        EXPECT_NEAR(centre_after[0], centre_before[0], 1.0);
        EXPECT_NEAR(centre_after[1], centre_before[1], 1.0);

        command_run(id_of(L"Edit_Undo"));
        ASSERT_EQ(c->width, 300);
        EXPECT_TRUE(pixels_of(l, 300, 200) == before);
        command_run(id_of(L"Edit_Redo"));
        ASSERT_EQ(c->width, 200);
        EXPECT_TRUE(pixels_of(l, 200, 300) == after);

        // The reverses keep the size; twice is the picture again.
        command_run(id_of(L"Canvas_Hrev"));
        EXPECT_EQ(c->width, 200);
        EXPECT_EQ(layer_pixel(l, 0, 0), after[199]);
        command_run(id_of(L"Canvas_Hrev"));
        EXPECT_TRUE(pixels_of(l, 200, 300) == after);
    });
}

// Changing only the resolution unit is a change (a step); the same format
// again is none. A pixel size change resamples the layers: nearest doubles
// every pixel. Both undo and redo to the same pixels.
TEST_F(CanvasFormatCommands, ResolutionChangesAndResampling)
{
    canvas_dialogs.resolution = answer_resolution;
    run([&] {
        Canvas* c = painted_canvas(64, 48);
        ASSERT_NE(c, nullptr);
        Layer* l = c->current_layer;
        const u64 step = undo_step_id(c);
        answer = c->format;
        command_run(id_of(L"Canvas_ChangeReso"));
        EXPECT_EQ(undo_step_id(c), step) << "nothing changed: no step";
        answer.resolution_unit = answer.resolution_unit ? 0 : 1;
        command_run(id_of(L"Canvas_ChangeReso"));
        EXPECT_NE(undo_step_id(c), step);
        EXPECT_EQ(c->format.resolution_unit, answer.resolution_unit);
        EXPECT_EQ(c->width, 64);

        const std::vector<u64> before = pixels_of(l, 64, 48);
        // A paper texture and the water fringe: their scale and width follow.
        l->attrs[LAYER_ATTR_PSEL] = 1;
        l->attrs[LAYER_ATTR_PSCL] = 300;
        l->attrs[LAYER_ATTR_ESEL] = 1;
        l->attrs[LAYER_ATTR_FRWD] = 5;
        answer = c->format;
        answer.width = 128;
        answer.height = 96;
        mode_answer = RESAMPLE_NEAREST;
        command_run(id_of(L"Canvas_ChangeReso"));
        ASSERT_EQ(c->width, 128);
        ASSERT_EQ(c->height, 96);
        const std::vector<u64> after = pixels_of(l, 128, 96);
        u32 wrong = 0;
        for (i32 y = 0; y < 96; y++)
            for (i32 x = 0; x < 128; x++) wrong += after[(size_t)y * 128 + x] != before[(size_t)(y / 2) * 64 + x / 2];
        EXPECT_EQ(wrong, 0u);
        // The texture scale and the fringe width grow with the content, up
        // to their limits.
        EXPECT_EQ(l->attrs[LAYER_ATTR_PSCL], 500);
        EXPECT_EQ(l->attrs[LAYER_ATTR_FRWD], 10);
        command_run(id_of(L"Edit_Undo"));
        ASSERT_EQ(c->width, 64);
        EXPECT_TRUE(pixels_of(l, 64, 48) == before);
        EXPECT_EQ(l->attrs[LAYER_ATTR_PSCL], 300);
        EXPECT_EQ(l->attrs[LAYER_ATTR_FRWD], 5);
        command_run(id_of(L"Edit_Redo"));
        ASSERT_EQ(c->width, 128);
        EXPECT_TRUE(pixels_of(l, 128, 96) == after);
        EXPECT_EQ(l->attrs[LAYER_ATTR_FRWD], 10);
    });
}

// The size-dependent effects follow the larger factor of a size change,
// only on layers that use them, rounded half to even within their ranges;
// a change of the resolution alone keeps them. Undo gives the old values.
TEST_F(CanvasFormatCommands, EffectsFollowTheSizeOfTheContent)
{
    canvas_dialogs.resolution = answer_resolution;
    run([&] {
        Canvas* c = painted_canvas(128, 96);
        ASSERT_NE(c, nullptr);
        Layer* painted = c->current_layer;
        const std::vector<u64> pixels = pixels_of(painted, 128, 96);
        struct Row {
            i32 psel, pscl, esel, frwd; // before
            i32 pscl_half, frwd_half;   // after halving
        };
        const Row rows[] = {
            {1, 200, 1, 5, 100, 2},  // 2.5 rounds to even
            {1, 12, 1, 1, 10, 1},    // both at their lower limits
            {0, 300, 0, 5, 300, 5},  // neither a texture nor the fringe
            {1, 300, 3, 7, 150, 7},  // halftone: the width is not the fringe's
        };
        std::vector<Layer*> layers;
        for (const Row& r : rows) {
            Layer* l = add_layer(c);
            ASSERT_NE(l, nullptr);
            l->attrs[LAYER_ATTR_PSEL] = r.psel;
            l->attrs[LAYER_ATTR_PSCL] = r.pscl;
            l->attrs[LAYER_ATTR_ESEL] = r.esel;
            l->attrs[LAYER_ATTR_FRWD] = r.frwd;
            layers.push_back(l);
        }
        auto check = [&](bool halved, const char* when) {
            for (size_t i = 0; i < layers.size(); i++) {
                EXPECT_EQ(layers[i]->attrs[LAYER_ATTR_PSCL], halved ? rows[i].pscl_half : rows[i].pscl) << when << " " << i;
                EXPECT_EQ(layers[i]->attrs[LAYER_ATTR_FRWD], halved ? rows[i].frwd_half : rows[i].frwd) << when << " " << i;
            }
        };
        answer = c->format;
        answer.resolution = c->format.resolution * 2;
        mode_answer = RESAMPLE_BICUBIC;
        command_run(id_of(L"Canvas_ChangeReso"));
        ASSERT_EQ(c->format.resolution, answer.resolution);
        check(false, "resolution only");
        EXPECT_TRUE(pixels_of(painted, 128, 96) == pixels) << "the resolution alone resamples nothing";
        answer.width = 64;
        answer.height = 48;
        command_run(id_of(L"Canvas_ChangeReso"));
        ASSERT_EQ(c->width, 64);
        check(true, "halved");
        command_run(id_of(L"Edit_Undo"));
        ASSERT_EQ(c->width, 128);
        check(false, "undone");
        command_run(id_of(L"Edit_Redo"));
        check(true, "redone");
    });
}

// Ruler layers follow the content of a resampled canvas: origins and the
// guide points on the canvas scaled across and down, the paper grid's
// margins and cells with them; undo and redo give each state back.
TEST_F(CanvasFormatCommands, RulersFollowTheContent)
{
    canvas_dialogs.resolution = answer_resolution;
    run([&] {
        Canvas* c = painted_canvas(64, 48);
        ASSERT_NE(c, nullptr);
        struct Kind {
            u32 type;
            std::vector<i32> points;
        };
        const Kind kinds[] = {{LAYER_TYPE_NGRD, {}},
                              {LAYER_TYPE_PERS, {9, 10, 11, 12, 13}},
                              {LAYER_TYPE_GRID, {20, 2, 12, 13, 14, 15}},
                              {LAYER_TYPE_SYMM, {}}};
        // Where each ruler lies on the canvas: origin, moved points, grid.
        auto look = [&](const Layer* l, const Kind& k) {
            std::vector<double> v;
            const RulerRecord* r = l->ruler;
            v.insert(v.end(), {r->origin_x, r->origin_y});
            for (i32 i : k.points) {
                const Vec2 p = ruler_from_local(r, &r->points[i]);
                v.insert(v.end(), {p.x, p.y});
            }
            v.insert(v.end(), {r->margins[0], r->margins[1], r->margins[2], r->margins[3], r->cell_size[0], r->cell_size[1]});
            return v;
        };
        std::vector<Layer*> layers;
        std::vector<std::vector<double>> before;
        for (const Kind& k : kinds) {
            Layer* l = add_layer(c, k.type);
            ASSERT_NE(l, nullptr);
            ASSERT_NE(l->ruler, nullptr);
            on_session_thread(c, [&](Canvas*) {
                RulerRecord* r = l->ruler;
                // The paper grid is fixed to the canvas: its frame is the
                // canvas's own, which every refit gives it back.
                if (k.type != LAYER_TYPE_NGRD) {
                    r->origin_x = 20;
                    r->origin_y = 10;
                    r->angle = 0.3;
                }
                for (i32 i : k.points) r->points[i] = {5.0 * i - 30, 7.0 - i};
                const double margins[4] = {4, 6, 8, 10}, cells[2] = {12, 16};
                const i32 bold[2] = {5, 5}, extra[2] = {4, 4};
                if (k.type == LAYER_TYPE_NGRD) paper_grid_set(r, margins, 0, cells, 0, bold, extra);
            });
            layers.push_back(l);
            before.push_back(look(l, k));
        }
        answer = c->format;
        answer.width = 128;
        answer.height = 72;
        mode_answer = RESAMPLE_BILINEAR;
        command_run(id_of(L"Canvas_ChangeReso"));
        ASSERT_EQ(c->width, 128);
        std::vector<std::vector<double>> after;
        for (size_t n = 0; n < layers.size(); n++) {
            const std::vector<double> got = look(layers[n], kinds[n]);
            std::vector<double> want = before[n];
            const size_t moved = 2 + 2 * kinds[n].points.size();
            for (size_t i = 0; i < moved; i++) want[i] *= i % 2 ? 1.5 : 2.0;
            if (kinds[n].type == LAYER_TYPE_NGRD) {
                // Margins left, top, right, bottom and cells across, down.
                const double f[6] = {2, 1.5, 2, 1.5, 2, 1.5};
                for (int i = 0; i < 6; i++) want[moved + i] *= f[i];
                want[0] = before[n][0]; // the paper grid has no origin to move
                want[1] = before[n][1];
            }
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], want[i], 1e-9) << "type " << kinds[n].type << " value " << i;
            after.push_back(got);
        }
        command_run(id_of(L"Edit_Undo"));
        ASSERT_EQ(c->width, 64);
        for (size_t n = 0; n < layers.size(); n++)
            for (size_t i = 0; i < before[n].size(); i++)
                EXPECT_NEAR(look(layers[n], kinds[n])[i], before[n][i], 1e-9) << "undone, type " << kinds[n].type;
        command_run(id_of(L"Edit_Redo"));
        for (size_t n = 0; n < layers.size(); n++)
            for (size_t i = 0; i < after[n].size(); i++)
                EXPECT_NEAR(look(layers[n], kinds[n])[i], after[n][i], 1e-9) << "redone, type " << kinds[n].type;
    });
}

// A quarter turn and a reverse of the canvas carry every ruler and the text
// frame along with the pixels: each ruler point where the turn takes it on
// the canvas, the symmetric ruler's axis turned, the paper grid's margins
// and cells on the sides the turn takes them to, the text's origin and axes
// turned; undo gives the old values back, redo the turned ones.
TEST_F(CanvasFormatCommands, RulersAndTextFramesTurnWithTheCanvas)
{
    struct Case {
        const char* name;
        const wchar_t* command;
        i32 w, h;
        Vec2 (*map)(Vec2 p);    // a canvas point of the 64 x 48 canvas after the turn
        Vec2 (*vector)(Vec2 v); // a direction after the turn
        u8 margins[4];          // which old margin each new one is: left, top, right, bottom
        bool swaps;             // cells and line counts across become those down
    };
    const Case cases[] = {
        {"clockwise", L"Canvas_Rot90CW", 48, 64, [](Vec2 p) { return Vec2{48 - p.y, p.x}; },
         [](Vec2 v) { return Vec2{-v.y, v.x}; }, {3, 0, 1, 2}, true},
        {"counter-clockwise", L"Canvas_Rot90CCW", 48, 64, [](Vec2 p) { return Vec2{p.y, 64 - p.x}; },
         [](Vec2 v) { return Vec2{v.y, -v.x}; }, {1, 2, 3, 0}, true},
        {"reverse horizontal", L"Canvas_Hrev", 64, 48, [](Vec2 p) { return Vec2{64 - p.x, p.y}; },
         [](Vec2 v) { return Vec2{-v.x, v.y}; }, {2, 1, 0, 3}, false},
        {"reverse vertical", L"Canvas_Vrev", 64, 48, [](Vec2 p) { return Vec2{p.x, 48 - p.y}; },
         [](Vec2 v) { return Vec2{v.x, -v.y}; }, {0, 3, 2, 1}, false},
    };
    struct Kind {
        u32 type;
        std::vector<i32> points;
    };
    const Kind kinds[] = {{LAYER_TYPE_PERS, {9, 10, 11, 12, 13}}, {LAYER_TYPE_GRID, {20, 12, 13, 14, 15}}};
    run([&] {
        for (const Case& k : cases) {
            SCOPED_TRACE(k.name);
            Canvas* c = painted_canvas(64, 48);
            ASSERT_NE(c, nullptr);
            std::vector<Layer*> rulers;
            for (const Kind& kind : kinds) {
                Layer* l = add_layer(c, kind.type);
                ASSERT_NE(l, nullptr);
                ASSERT_NE(l->ruler, nullptr);
                rulers.push_back(l);
            }
            Layer* symm = add_layer(c, LAYER_TYPE_SYMM);
            Layer* paper = add_layer(c, LAYER_TYPE_NGRD);
            Layer* text = add_layer(c, LAYER_TYPE_TEXT);
            ASSERT_TRUE(symm && symm->ruler && paper && paper->ruler && text && text->text);
            on_session_thread(c, [&](Canvas*) {
                for (size_t n = 0; n < rulers.size(); n++) {
                    RulerRecord* r = rulers[n]->ruler;
                    r->origin_x = 20;
                    r->origin_y = 10;
                    r->angle = 0.3;
                    for (i32 i : kinds[n].points) r->points[i] = {5.0 * i - 30, 7.0 - i};
                }
                symm->ruler->origin_x = 30;
                symm->ruler->origin_y = 12;
                symm->ruler->angle = 0.3;
                const double margins[4] = {4, 6, 8, 10}, cells[2] = {12, 16};
                const i32 bold[2] = {5, 3}, extra[2] = {4, 2};
                paper_grid_set(paper->ruler, margins, 0, cells, 0, bold, extra);
                TextLayout& f = text->text->lay;
                f.origin[0] = 10, f.origin[1] = 20;
                f.hvec[0] = 1, f.hvec[1] = 0;
                f.vvec[0] = 0, f.vvec[1] = 1;
            });
            // Every value the turn moves: ruler points on the canvas, the
            // symmetric ruler's centre and axis, the grid's margins, cells and
            // line counts, the text frame.
            auto look = [&] {
                std::vector<double> v;
                for (size_t n = 0; n < rulers.size(); n++) {
                    const RulerRecord* r = rulers[n]->ruler;
                    v.insert(v.end(), {r->origin_x, r->origin_y});
                    for (i32 i : kinds[n].points) {
                        const Vec2 p = ruler_from_local(r, &r->points[i]);
                        v.insert(v.end(), {p.x, p.y});
                    }
                }
                const RulerRecord* s = symm->ruler;
                // The axis is a line: its direction with a non-negative x.
                double dx = std::cos(s->angle), dy = std::sin(s->angle);
                if (dx < -1e-12 || (std::fabs(dx) <= 1e-12 && dy < 0)) dx = -dx, dy = -dy;
                v.insert(v.end(), {s->origin_x, s->origin_y, dx, dy});
                const RulerRecord* g = paper->ruler;
                v.insert(v.end(), {g->margins[0], g->margins[1], g->margins[2], g->margins[3], g->cell_size[0],
                                   g->cell_size[1], (double)g->bold_every[0], (double)g->bold_every[1],
                                   (double)g->extra_bold_every[0], (double)g->extra_bold_every[1]});
                const TextLayout& f = text->text->lay;
                v.insert(v.end(), {f.origin[0], f.origin[1], f.hvec[0], f.hvec[1], f.vvec[0], f.vvec[1]});
                return v;
            };
            const std::vector<double> before = look();
            // The same values worked out from the turn's geometry.
            std::vector<double> want;
            size_t at = 0;
            auto point = [&] {
                const Vec2 p = k.map({before[at], before[at + 1]});
                want.insert(want.end(), {p.x, p.y});
                at += 2;
            };
            for (const Kind& kind : kinds)
                for (size_t i = 0; i <= kind.points.size(); i++) point();
            point();
            Vec2 axis = k.vector({before[at], before[at + 1]});
            if (axis.x < -1e-12 || (std::fabs(axis.x) <= 1e-12 && axis.y < 0)) axis = {-axis.x, -axis.y};
            want.insert(want.end(), {axis.x, axis.y});
            at += 2;
            for (int i = 0; i < 4; i++) want.push_back(before[at + k.margins[i]]);
            at += 4;
            for (int pair = 0; pair < 3; pair++, at += 2) {
                want.push_back(before[at + (k.swaps ? 1 : 0)]);
                want.push_back(before[at + (k.swaps ? 0 : 1)]);
            }
            point();
            for (int i = 0; i < 2; i++) {
                const Vec2 d = k.vector({before[at], before[at + 1]});
                want.insert(want.end(), {d.x, d.y});
                at += 2;
            }
            ASSERT_EQ(want.size(), before.size());

            command_run(id_of(k.command));
            ASSERT_EQ(c->width, k.w);
            ASSERT_EQ(c->height, k.h);
            const std::vector<double> after = look();
            ASSERT_EQ(after.size(), want.size());
            for (size_t i = 0; i < want.size(); i++) EXPECT_NEAR(after[i], want[i], 1e-9) << "value " << i;
            command_run(id_of(L"Edit_Undo"));
            ASSERT_EQ(c->width, 64);
            std::vector<double> got = look();
            for (size_t i = 0; i < before.size(); i++) EXPECT_NEAR(got[i], before[i], 1e-9) << "undone, value " << i;
            command_run(id_of(L"Edit_Redo"));
            got = look();
            for (size_t i = 0; i < after.size(); i++) EXPECT_NEAR(got[i], after[i], 1e-9) << "redone, value " << i;
        }
    });
}

// A quarter turn of the canvas that aborts at any of its points is cancelled
// whole: the paper grid, turned already when the abort came in a layer after
// it, has its margins and cells back with the other rulers and the pixels.
TEST_F(CanvasFormatCommands, AnInterruptedTurnPutsThePaperGridBack)
{
    run([&] {
        Canvas* c = painted_canvas(64, 48);
        ASSERT_NE(c, nullptr);
        Layer* paper = add_layer(c, LAYER_TYPE_NGRD);
        Layer* symm = add_layer(c, LAYER_TYPE_SYMM);
        ASSERT_TRUE(paper && paper->ruler && symm && symm->ruler);
        // Raster layers above the rulers: the turn reaches them last.
        for (int i = 0; i < 2; i++) {
            Layer* l = add_layer(c);
            ASSERT_NE(l, nullptr);
            paint_pattern(c, l, 7 + i);
        }
        on_session_thread(c, [&](Canvas*) {
            const double margins[4] = {4, 6, 8, 10}, cells[2] = {12, 16};
            const i32 bold[2] = {5, 3}, extra[2] = {4, 2};
            paper_grid_set(paper->ruler, margins, 0, cells, 0, bold, extra);
            symm->ruler->origin_x = 30;
            symm->ruler->origin_y = 12;
            symm->ruler->angle = 0.3;
        });
        auto look = [&] {
            const RulerRecord* g = paper->ruler;
            const RulerRecord* s = symm->ruler;
            return std::vector<double>{g->margins[0], g->margins[1], g->margins[2], g->margins[3],
                                       g->cell_size[0], g->cell_size[1], (double)g->bold_every[0],
                                       (double)g->bold_every[1], s->origin_x, s->origin_y,
                                       std::fabs(std::sin(s->angle)), (double)c->width};
        };
        const std::vector<double> before = look();
        const u64 step = undo_step_id(c);
        int aborted = 0;
        bool completed = false;
        for (i32 countdown = 1; countdown < 200 && !completed; countdown++) {
            history_fault_countdown = countdown;
            command_run(id_of(L"Canvas_Rot90CW"));
            completed = history_fault_countdown > 0;
            history_fault_countdown = 0;
            if (completed) break;
            aborted++;
            EXPECT_EQ(undo_step_id(c), step) << "abort at point " << countdown;
            const std::vector<double> got = look();
            for (size_t i = 0; i < before.size(); i++)
                EXPECT_NEAR(got[i], before[i], 1e-9) << "abort at point " << countdown << ", value " << i;
        }
        ASSERT_TRUE(completed);
        EXPECT_GE(aborted, 3) << "the aborts came after the rulers turned";
        EXPECT_EQ(c->width, 48);
        EXPECT_EQ(paper->ruler->margins[0], 10);
    });
}

// A perspective ruler of two and of three vanishing points turned or
// mirrored with the canvas stays a ruler whose ground lies below its horizon
// (its own check of the handles holds), and the points it derives from its
// handles (the vanishing points on the horizon) lie where the turn takes
// them; undo gives them back.
TEST_F(CanvasFormatCommands, AMirroredPerspectiveRulerKeepsItsGroundBelowTheHorizon)
{
    struct Case {
        const wchar_t* command;
        Vec2 (*map)(Vec2 p); // a point of the 64 x 48 canvas after the command
    };
    const Case cases[] = {
        {L"Canvas_Hrev", [](Vec2 p) { return Vec2{64 - p.x, p.y}; }},
        {L"Canvas_Vrev", [](Vec2 p) { return Vec2{p.x, 48 - p.y}; }},
        {L"Canvas_Rot90CW", [](Vec2 p) { return Vec2{48 - p.y, p.x}; }},
        {L"Canvas_Rot90CCW", [](Vec2 p) { return Vec2{p.y, 64 - p.x}; }},
    };
    const i32 derived[] = {0, 1}; // the green and blue vanishing points
    run([&] {
        for (u32 points : {2u, 3u})
            for (const Case& k : cases) {
                SCOPED_TRACE(testing::PrintToString(std::wstring(k.command)) + " " + std::to_string(points));
                Canvas* c = painted_canvas(64, 48);
                ASSERT_NE(c, nullptr);
                Layer* pers = add_layer(c, LAYER_TYPE_PERS);
                ASSERT_TRUE(pers && pers->ruler);
                on_session_thread(c, [&](Canvas* c) {
                    perspective_ruler_init(c, pers->ruler, pers->id, points);
                    pers->ruler->angle = 0.2;
                    perspective_ruler_update(c, pers->ruler);
                });
                auto check = [&](const char* what) {
                    RulerRecord r = *pers->ruler;
                    EXPECT_EQ(perspective_ruler_build(&r), 0) << what << ": the ground is not below the horizon";
                };
                auto derived_points = [&] {
                    std::vector<Vec2> v;
                    for (i32 i : derived) v.push_back(ruler_from_local(pers->ruler, &pers->ruler->points[i]));
                    return v;
                };
                check("before");
                for (i32 i : derived) ASSERT_EQ(pers->ruler->point_flags[i], 1) << "point " << i << " is finite";
                const std::vector<Vec2> before = derived_points();
                command_run(id_of(k.command));
                check("turned");
                const std::vector<Vec2> after = derived_points();
                for (size_t i = 0; i < before.size(); i++) {
                    const Vec2 want = k.map(before[i]);
                    EXPECT_NEAR(after[i].x, want.x, 1e-6) << "point " << derived[i];
                    EXPECT_NEAR(after[i].y, want.y, 1e-6) << "point " << derived[i];
                }
                command_run(id_of(L"Edit_Undo"));
                check("undone");
                const std::vector<Vec2> undone = derived_points();
                for (size_t i = 0; i < before.size(); i++) {
                    EXPECT_NEAR(undone[i].x, before[i].x, 1e-6) << "undone, point " << derived[i];
                    EXPECT_NEAR(undone[i].y, before[i].y, 1e-6) << "undone, point " << derived[i];
                }
            }
    });
}

// Text turned with the canvas is laid out again (as every edit of it does)
// where and as its pixels lie after the turn, not where it stood before.
TEST_F(CanvasFormatCommands, TurnedTextIsLaidOutWhereItsPixelsLie)
{
    const wchar_t* commands[] = {L"Canvas_Rot90CW", L"Canvas_Rot90CCW", L"Canvas_Hrev", L"Canvas_Vrev"};
    run([&] {
        for (const wchar_t* command : commands) {
            SCOPED_TRACE(testing::PrintToString(std::wstring(command)));
            Canvas* c = painted_canvas(96, 64);
            ASSERT_NE(c, nullptr);
            Layer* t = add_layer(c, LAYER_TYPE_TEXT);
            ASSERT_TRUE(t && t->text && layerop_text_services);
            auto draw = [&] {
                on_session_thread(c, [&](Canvas* c) {
                    EXPECT_EQ(layerop_text_services->text_relayout(t->text), 0);
                    layerop_text_services->textlayer_rasterize(c, t);
                });
            };
            auto bounds = [&] {
                Rect r = {0, 0, 0, 0};
                on_session_thread(c, [&](Canvas*) { tilegrid_exact_bounds(t->levels[0], &r); });
                return r;
            };
            on_session_thread(c, [&](Canvas*) {
                TextLayout& f = t->text->lay;
                f.origin[0] = 8, f.origin[1] = 6;
                f.hvec[0] = 1, f.hvec[1] = 0;
                f.vvec[0] = 0, f.vvec[1] = 1;
                const wchar_t words[] = L"Tq";
                EXPECT_EQ(text_set_content(t->text, words, 2), 0);
            });
            draw();
            const Rect drawn = bounds();
            ASSERT_LT(drawn.left, drawn.right);
            command_run(id_of(command));
            const Rect turned = bounds();
            EXPECT_FALSE(turned.left == drawn.left && turned.top == drawn.top && turned.right == drawn.right &&
                         turned.bottom == drawn.bottom);
            draw();
            const Rect again = bounds();
            EXPECT_EQ(again.left, turned.left);
            EXPECT_EQ(again.top, turned.top);
            EXPECT_EQ(again.right, turned.right);
            EXPECT_EQ(again.bottom, turned.bottom);
        }
    });
}

// Paper grid over a canvas whose size changes without resampling (a larger
// canvas, a quarter turn): the grid's region is the new canvas, so its far
// corner and the knot nearest it are the new canvas's corner; undo gives
// the old region back.
TEST_F(CanvasFormatCommands, PaperGridRegionFollowsSizeAndTurn)
{
    canvas_dialogs.size = [](HWND, StringId, const CanvasFormat*, u8*, i32 r[4]) {
        r[0] = 0;
        r[1] = 0;
        r[2] = 80;
        r[3] = 60;
        return 1;
    };
    struct Case {
        const char* name;
        const wchar_t* command;
        i32 w, h;
    };
    const Case cases[] = {{"larger canvas", L"Canvas_ChangeSize", 80, 60}, {"quarter turn", L"Canvas_Rot90CW", 48, 64}};
    run([&] {
        for (const Case& k : cases) {
            SCOPED_TRACE(k.name);
            Canvas* c = painted_canvas(64, 48);
            ASSERT_NE(c, nullptr);
            Layer* l = add_layer(c, LAYER_TYPE_NGRD);
            ASSERT_NE(l, nullptr);
            ASSERT_NE(l->ruler, nullptr);
            const RulerRecord* r = l->ruler;
            // Where a point far past the canvas's corner snaps to.
            auto far_knot = [&] {
                Vec2 out = {}, p = {1000.0, 1000.0};
                on_session_thread(c, [&](Canvas*) {
                    RulerRecord copy = *r;
                    ruler_grid_snap_point(&out, &copy, &p);
                });
                return out;
            };
            EXPECT_NEAR(r->points[14].x, 64.0, 1e-9);
            command_run(id_of(k.command));
            ASSERT_EQ(c->width, k.w);
            ASSERT_EQ(c->height, k.h);
            EXPECT_NEAR(r->points[13].x, k.w, 1e-9);
            EXPECT_NEAR(r->points[14].x, k.w, 1e-9);
            EXPECT_NEAR(r->points[14].y, k.h, 1e-9);
            EXPECT_NEAR(r->knot_steps[0], 10.0 / k.w, 1e-12);
            EXPECT_NEAR(r->knot_steps[1], 10.0 / k.h, 1e-12);
            Vec2 q = far_knot();
            EXPECT_NEAR(q.x, k.w, 1e-9);
            EXPECT_NEAR(q.y, k.h, 1e-9);
            command_run(id_of(L"Edit_Undo"));
            ASSERT_EQ(c->width, 64);
            EXPECT_NEAR(r->points[14].x, 64.0, 1e-9);
            EXPECT_NEAR(r->points[14].y, 48.0, 1e-9);
            q = far_knot();
            EXPECT_NEAR(q.x, 64.0, 1e-9);
            EXPECT_NEAR(q.y, 48.0, 1e-9);
        }
    });
}

// A larger canvas with the old content at (10, 5); undo and redo.
TEST_F(CanvasFormatCommands, SizeMovesTheContentToItsPlace)
{
    canvas_dialogs.size = [](HWND, StringId, const CanvasFormat*, u8*, i32 r[4]) {
        r[0] = 10;
        r[1] = 5;
        r[2] = 80;
        r[3] = 60;
        return 1;
    };
    run([&] {
        Canvas* c = painted_canvas(64, 48);
        ASSERT_NE(c, nullptr);
        Layer* l = c->current_layer;
        const std::vector<u64> before = pixels_of(l, 64, 48);
        command_run(id_of(L"Canvas_ChangeSize"));
        ASSERT_EQ(c->width, 80);
        ASSERT_EQ(c->height, 60);
        on_session_thread(c, [](Canvas* c) { canvas_complete_pending_layers(c); });
        const std::vector<u64> moved = pixels_of(l, 80, 60);
        u32 wrong = 0;
        for (i32 y = 0; y < 48; y++)
            for (i32 x = 0; x < 64; x++) wrong += moved[(size_t)(y + 5) * 80 + x + 10] != before[(size_t)y * 64 + x];
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(layer_pixel(l, 5, 2), 0u) << "the new margin is empty";
        command_run(id_of(L"Edit_Undo"));
        on_session_thread(c, [](Canvas* c) { canvas_complete_pending_layers(c); });
        ASSERT_EQ(c->width, 64);
        EXPECT_TRUE(pixels_of(l, 64, 48) == before);
    });
}

// A linework layer keeps showing its strokes when the canvas grows with
// its content left at the origin: the layer's tiles are made anew for the
// new size and its strokes are drawn again into them; undo brings back
// the same pixels.
TEST_F(CanvasFormatCommands, SizeKeepsTheStrokesOfALineworkLayerDrawn)
{
    canvas_dialogs.size = [](HWND, StringId, const CanvasFormat*, u8*, i32 r[4]) {
        r[0] = 0;
        r[1] = 0;
        r[2] = 80;
        r[3] = 60;
        return 1;
    };
    run([&] {
        Canvas* c = painted_canvas(64, 48);
        ASSERT_NE(c, nullptr);
        Layer* strokes = linework_with_strokes(c);
        ASSERT_NE(strokes, nullptr);
        const std::vector<u64> before = pixels_of(strokes, 64, 48);
        ASSERT_NE(std::count(before.begin(), before.end(), 0u), (std::ptrdiff_t)before.size()) << "no stroke drawn";
        command_run(id_of(L"Canvas_ChangeSize"));
        ASSERT_EQ(c->width, 80) << boxes_shown();
        on_session_thread(c, [](Canvas* c) { canvas_complete_pending_layers(c); });
        const std::vector<u64> after = pixels_of(strokes, 80, 60);
        u32 wrong = 0;
        for (i32 y = 0; y < 60; y++)
            for (i32 x = 0; x < 80; x++)
                wrong += after[(size_t)y * 80 + x] != (x < 64 && y < 48 ? before[(size_t)y * 64 + x] : 0u);
        EXPECT_EQ(wrong, 0u) << "the strokes are not drawn where they were";
        command_run(id_of(L"Edit_Undo"));
        on_session_thread(c, [](Canvas* c) { canvas_complete_pending_layers(c); });
        ASSERT_EQ(c->width, 64);
        EXPECT_TRUE(pixels_of(strokes, 64, 48) == before) << "undo did not bring the strokes back";
    });
}

// Linework layers, shown or hidden, keep their strokes drawn
// through a size change that grows, shrinks or cuts the canvas to one
// pixel: inside the new size every pixel is the one drawn before, outside
// the old one nothing; undo and redo give the same pixels.
TEST_F(CanvasFormatCommands, SizeKeepsEveryKindOfVectorLayerDrawn)
{
    static const struct Case {
        u32 type;
        bool hidden;
        i32 width, height;
    } cases[] = {
        {LAYER_TYPE_LIWK, false, 100, 70}, {LAYER_TYPE_LIWK, true, 100, 70}, {LAYER_TYPE_LIWK, false, 30, 20},
        {LAYER_TYPE_LIWK, false, 1, 1},
    };
    static const Case* current;
    canvas_dialogs.size = [](HWND, StringId, const CanvasFormat*, u8*, i32 r[4]) {
        r[0] = 0;
        r[1] = 0;
        r[2] = current->width;
        r[3] = current->height;
        return 1;
    };
    run([&] {
        Canvas* c = painted_canvas(64, 48);
        ASSERT_NE(c, nullptr);
        for (const Case& k : cases) {
            current = &k;
            const std::string name = "type " + std::to_string(k.type) + (k.hidden ? " hidden " : " ") +
                                     std::to_string(k.width) + " x " + std::to_string(k.height);
            Layer* strokes = linework_with_strokes(c, k.type);
            ASSERT_NE(strokes, nullptr) << name;
            if (k.hidden) on_session_thread(c, [&](Canvas*) { strokes->visible = 0; });
            const std::vector<u64> before = pixels_of(strokes, 64, 48);
            ASSERT_NE(std::count(before.begin(), before.end(), 0u), (std::ptrdiff_t)before.size()) << name;
            const auto drawn_as_before = [&](const char* when) {
                const std::vector<u64> after = pixels_of(strokes, k.width, k.height);
                u32 wrong = 0, inked = 0;
                for (i32 y = 0; y < k.height; y++)
                    for (i32 x = 0; x < k.width; x++) {
                        const u64 want = x < 64 && y < 48 ? before[(size_t)y * 64 + x] : 0u;
                        wrong += after[(size_t)y * k.width + x] != want;
                        inked += want != 0;
                    }
                EXPECT_EQ(wrong, 0u) << name << ", " << when << ": the strokes are not drawn where they were";
                return inked;
            };
            command_run(id_of(L"Canvas_ChangeSize"));
            ASSERT_EQ(c->width, k.width) << name << boxes_shown();
            on_session_thread(c, [](Canvas* c) { canvas_complete_pending_layers(c); });
            const u32 inked = drawn_as_before("changed");
            if (k.width > 1) {
                EXPECT_GT(inked, 0u) << name << ": the case shows no stroke";
            }
            command_run(id_of(L"Edit_Undo"));
            on_session_thread(c, [](Canvas* c) { canvas_complete_pending_layers(c); });
            ASSERT_EQ(c->width, 64) << name;
            EXPECT_TRUE(pixels_of(strokes, 64, 48) == before) << name << ": undo did not bring the strokes back";
            command_run(id_of(L"Edit_Redo"));
            on_session_thread(c, [](Canvas* c) { canvas_complete_pending_layers(c); });
            ASSERT_EQ(c->width, k.width) << name;
            drawn_as_before("redone");
            command_run(id_of(L"Edit_Undo"));
            on_session_thread(c, [](Canvas* c) { canvas_complete_pending_layers(c); });
            ASSERT_EQ(c->width, 64) << name;
        }
    });
}

// A nudged linework layer shows its strokes one pixel further on, once its
// tiles are made again at the new place; undo and redo move them back and
// forth.
TEST_F(CanvasFormatCommands, ANudgedLineworkLayerDrawsItsStrokesWhereTheyMoved)
{
    run([&] {
        Canvas* c = painted_canvas(64, 48);
        ASSERT_NE(c, nullptr);
        Layer* strokes = linework_with_strokes(c);
        ASSERT_NE(strokes, nullptr);
        const std::vector<u64> before = pixels_of(strokes, 64, 48);
        ASSERT_NE(std::count(before.begin(), before.end(), 0u), (std::ptrdiff_t)before.size()) << "no stroke drawn";
        const auto shifted_by = [&](i32 dx, const char* when) {
            on_session_thread(c, [](Canvas* c) { canvas_complete_pending_layers(c); });
            const std::vector<u64> now = pixels_of(strokes, 64, 48);
            u32 wrong = 0;
            for (i32 y = 0; y < 48; y++)
                for (i32 x = 0; x < 64; x++) {
                    const i32 from = x - dx;
                    wrong += now[(size_t)y * 64 + x] != (from >= 0 && from < 64 ? before[(size_t)y * 64 + from] : 0u);
                }
            EXPECT_EQ(wrong, 0u) << when;
        };
        command_run(id_of(L"Layer_NudgeRight"));
        shifted_by(1, "nudged");
        command_run(id_of(L"Edit_Undo"));
        shifted_by(0, "undone");
        command_run(id_of(L"Edit_Redo"));
        shifted_by(1, "redone");
    });
}

// A linework layer is drawn again in the new colour mode: its strokes
// cover the same pixels in grey, back in colour, and undo and redo give
// each mode's pixels back.
TEST_F(CanvasFormatCommands, ColourModeKeepsTheStrokesOfALineworkLayerDrawn)
{
    run([&] {
        Canvas* c = painted_canvas(64, 48);
        ASSERT_NE(c, nullptr);
        Layer* strokes = linework_with_strokes(c);
        ASSERT_NE(strokes, nullptr);
        const std::vector<u64> colour = pixels_of(strokes, 64, 48);
        const auto covered = [](const std::vector<u64>& p) {
            std::vector<bool> out;
            for (u64 v : p) out.push_back(v != 0);
            return out;
        };
        ASSERT_NE(std::count(colour.begin(), colour.end(), 0u), (std::ptrdiff_t)colour.size()) << "no stroke drawn";
        question_answer = IDYES;
        command_run(id_of(L"Cvcom_Gray"));
        ASSERT_EQ(c->format.color_mode, 1);
        on_session_thread(c, [](Canvas* c) { canvas_complete_pending_layers(c); });
        const std::vector<u64> grey = pixels_of(strokes, 64, 48);
        EXPECT_TRUE(covered(grey) == covered(colour)) << "the grey strokes do not cover the same pixels";
        command_run(id_of(L"Cvcom_Rgb"));
        ASSERT_EQ(c->format.color_mode, 0);
        on_session_thread(c, [](Canvas* c) { canvas_complete_pending_layers(c); });
        EXPECT_TRUE(covered(pixels_of(strokes, 64, 48)) == covered(colour)) << "back in colour";
        command_run(id_of(L"Edit_Undo"));
        command_run(id_of(L"Edit_Undo"));
        ASSERT_EQ(c->format.color_mode, 0);
        on_session_thread(c, [](Canvas* c) { canvas_complete_pending_layers(c); });
        EXPECT_TRUE(pixels_of(strokes, 64, 48) == colour) << "undo";
        command_run(id_of(L"Edit_Redo"));
        ASSERT_EQ(c->format.color_mode, 1);
        on_session_thread(c, [](Canvas* c) { canvas_complete_pending_layers(c); });
        EXPECT_TRUE(pixels_of(strokes, 64, 48) == grey) << "redo";
    });
}

// A text layer's text is drawn again in the new colour mode, as its layout
// draws it there (the same pixels a fresh drawing gives now), not its old
// drawing converted; back in colour and after undo and redo likewise.
TEST_F(CanvasFormatCommands, ColourModeDrawsTheTextOfATextLayerAgain)
{
    run([&] {
        Canvas* c = painted_canvas(96, 48);
        ASSERT_NE(c, nullptr);
        Layer* text = add_layer(c, LAYER_TYPE_TEXT);
        ASSERT_NE(text, nullptr);
        ASSERT_NE(text->text, nullptr);
        on_session_thread(c, [&](Canvas* c) {
            text->text->lay.origin[0] = 4;
            text->text->lay.origin[1] = 6;
            text->text->char_style.colour = 0xE02070;
            ASSERT_EQ(text_set_content(text->text, L"Wg", 2), 0u);
            ASSERT_EQ(text_relayout(text->text), 0);
            textlayer_rasterize(c, text);
        });
        ASSERT_FALSE(HasFatalFailure());
        const std::vector<u64> colour = pixels_of(text, 96, 48);
        ASSERT_GT(96 * 48 - std::count(colour.begin(), colour.end(), 0u), 40) << "no text drawn";
        // What the text draws in the canvas's mode now, from nothing.
        const auto drawn_afresh = [&] {
            std::vector<u64> out;
            on_session_thread(c, [&](Canvas* c) {
                text->text->drawn.serial = 0;
                textlayer_rasterize(c, text);
                out = pixels_of(text, 96, 48);
            });
            return out;
        };
        const auto check = [&](const char* what, u8 mode) {
            ASSERT_EQ(c->format.color_mode, mode) << what;
            on_session_thread(c, [](Canvas* c) { canvas_complete_pending_layers(c); });
            const std::vector<u64> now = pixels_of(text, 96, 48);
            size_t differ = 0;
            const std::vector<u64> want = drawn_afresh();
            for (size_t i = 0; i < now.size(); i++) differ += now[i] != want[i];
            EXPECT_EQ(differ, 0u) << what << ": pixels that differ from the text drawn in the mode";
        };
        question_answer = IDYES;
        command_run(id_of(L"Cvcom_Gray"));
        check("grey", 1);
        command_run(id_of(L"Cvcom_Rgb"));
        check("back in colour", 0);
        command_run(id_of(L"Edit_Undo"));
        check("undo", 1);
        command_run(id_of(L"Edit_Redo"));
        check("redo", 0);
    });
}

// The step thumbnails of the history are taken from the first level of
// the canvas whose larger side is above 95 pixels: a change of the canvas
// size chooses that level again, and so does its undo.
TEST_F(CanvasFormatCommands, TheHistoryThumbnailLevelFollowsTheCanvasSize)
{
    static const struct Case {
        i32 width, height;
        i32 level, thumb_width, thumb_height;
    } cases[] = {{400, 300, 2, 100, 75}, {1000, 700, 3, 125, 88}, {97, 20, 0, 97, 20}};
    static const Case* current;
    canvas_dialogs.size = [](HWND, StringId, const CanvasFormat*, u8*, i32 r[4]) {
        r[0] = 0;
        r[1] = 0;
        r[2] = current->width;
        r[3] = current->height;
        return 1;
    };
    run([&] {
        Canvas* c = painted_canvas(64, 48);
        ASSERT_NE(c, nullptr);
        const auto expect_level = [&](i32 level, i32 w, i32 h, const char* when) {
            EXPECT_EQ(c->history_thumb_level, level) << when;
            EXPECT_EQ(c->history_thumb_size[0], w) << when;
            EXPECT_EQ(c->history_thumb_size[1], h) << when;
        };
        expect_level(0, 64, 48, "new canvas");
        for (const Case& k : cases) {
            current = &k;
            command_run(id_of(L"Canvas_ChangeSize"));
            ASSERT_EQ(c->width, k.width) << boxes_shown();
            const std::string size = std::to_string(k.width) + " x " + std::to_string(k.height);
            expect_level(k.level, k.thumb_width, k.thumb_height, size.c_str());
            command_run(id_of(L"Edit_Undo"));
            ASSERT_EQ(c->width, 64);
            expect_level(0, 64, 48, ("undone " + size).c_str());
        }
    });
}

// Trim to the selection: the canvas becomes the selection's bounds; the
// same-size flag is set only for a selection at the origin; nothing
// selected makes no step.
TEST_F(CanvasFormatCommands, TrimToTheSelection)
{
    run([&] {
        Canvas* c = painted_canvas(64, 48);
        ASSERT_NE(c, nullptr);
        Layer* l = c->current_layer;
        const std::vector<u64> before = pixels_of(l, 64, 48);
        select_rect(c, {5, 6, 25, 16});
        command_run(id_of(L"Canvas_Trim"));
        ASSERT_EQ(c->width, 20);
        ASSERT_EQ(c->height, 10);
        const HistoryAction* a = size_redo_action(c);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->fields.size.rdwshpf, 0);
        on_session_thread(c, [](Canvas* c) { canvas_complete_pending_layers(c); });
        EXPECT_EQ(layer_pixel(l, 0, 0), before[6 * 64 + 5]);
        EXPECT_EQ(layer_pixel(l, 19, 9), before[15 * 64 + 24]);
        EXPECT_EQ(layer_pixel(l, 20, 0), 0u) << "cut to the canvas";
        command_run(id_of(L"Edit_Undo"));
        on_session_thread(c, [](Canvas* c) { canvas_complete_pending_layers(c); });
        ASSERT_EQ(c->width, 64);
        EXPECT_TRUE(pixels_of(l, 64, 48) == before);

        select_rect(c, {0, 0, 30, 20});
        command_run(id_of(L"Canvas_Trim"));
        ASSERT_EQ(c->width, 30);
        a = size_redo_action(c);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->fields.size.rdwshpf, 1);

        on_session_thread(c, [](Canvas* c) {
            history_begin_session(c, 2, 0);
            layerop_clear_selection(c);
            history_end_session(c);
            selection_update_content(c);
        });
        const u64 step = undo_step_id(c);
        cmd_canvas_trim(0, nullptr, nullptr);
        EXPECT_EQ(undo_step_id(c), step);
        EXPECT_EQ(c->width, 30);
    });
}

// RGB to greyscale asks first (No keeps the colours); greyscale to RGB asks
// nothing and keeps the greys; undo gives the colours back exactly.
TEST_F(CanvasFormatCommands, ColourModeAsksOnlyOnTheWayToGrey)
{
    run([&] {
        Canvas* c = painted_canvas(64, 48);
        ASSERT_NE(c, nullptr);
        Layer* l = c->current_layer;
        const std::vector<u64> colour = pixels_of(l, 64, 48);
        question_answer = IDNO;
        command_run(id_of(L"Cvcom_Gray"));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, L"Change to Grayscale");
        EXPECT_EQ(boxes[0].text, L"Changing the color mode to Grayscale will remove all colors.\nDo you want to proceed?");
        EXPECT_EQ(c->format.color_mode, 0);
        question_answer = IDYES;
        command_run(id_of(L"Cvcom_Gray"));
        ASSERT_EQ(c->format.color_mode, 1);
        const std::vector<u64> grey = pixels_of(l, 64, 48);
        EXPECT_NE(grey, colour);
        // Alpha in the upper half of a grey pixel, opaque everywhere.
        EXPECT_EQ(layer_pixel(l, 10, 10) >> 16, 0x4000u);
        const size_t asked = boxes.size();
        command_run(id_of(L"Cvcom_Rgb"));
        EXPECT_EQ(boxes.size(), asked) << "no question on the way back";
        ASSERT_EQ(c->format.color_mode, 0);
        const u64 p = layer_pixel(l, 10, 10);
        EXPECT_EQ(p & 0xFFFF, p >> 16 & 0xFFFF);
        EXPECT_EQ(p & 0xFFFF, p >> 32 & 0xFFFF) << "the colours stay grey";
        command_run(id_of(L"Edit_Undo"));
        command_run(id_of(L"Edit_Undo"));
        ASSERT_EQ(c->format.color_mode, 0);
        EXPECT_TRUE(pixels_of(l, 64, 48) == colour);
        command_run(id_of(L"Edit_Redo"));
        ASSERT_EQ(c->format.color_mode, 1);
        EXPECT_TRUE(pixels_of(l, 64, 48) == grey);
    });
}

// Everything a format change touches, read back: canvas size, each layer's
// id, type and depth, and the tiles of its pixels, of its mask and of the
// selection: each grid's content tile rectangle and every pixel in it (so
// two equal states hold the same tiles with the same pixels).
struct GridState {
    bool has = false;
    Rect bounds = {};
    std::vector<u64> pixels;
    bool operator==(const GridState& o) const
    {
        return has == o.has && bounds.left == o.bounds.left && bounds.top == o.bounds.top &&
               bounds.right == o.bounds.right && bounds.bottom == o.bounds.bottom && pixels == o.pixels;
    }
};
struct CanvasState {
    i32 width = 0, height = 0;
    std::vector<u64> ids;
    std::vector<GridState> grids;
    bool operator==(const CanvasState& o) const
    {
        return width == o.width && height == o.height && ids == o.ids && grids == o.grids;
    }
};
CanvasState state_of(Canvas* c)
{
    CanvasState s;
    // On the session thread, as pixels_of reads.
    on_session_thread(c, [&](Canvas* c) {
        canvas_complete_pending_layers(c);
        s.width = c->width;
        s.height = c->height;
        auto grid = [&](const TileGrid* g) {
            GridState t;
            t.has = g && tilegrid_bounds(g, &t.bounds);
            if (t.has)
                for (i32 y = t.bounds.top; y < t.bounds.bottom; y++)
                    for (i32 x = t.bounds.left; x < t.bounds.right; x++)
                        t.pixels.push_back(tilegrid_read_pixel(g, x, y));
            s.grids.push_back(std::move(t));
        };
        for (Layer* l = c->layers.first; l; l = l->next) {
            s.ids.push_back((u64)l->id << 32 | l->type << 8 | l->depth);
            grid(l->levels[0]);
            grid(l->layer_mask ? l->layer_mask->levels[0] : nullptr);
        }
        grid(c->selection_layer ? c->selection_layer->levels[0] : nullptr);
    });
    return s;
}

// Where two states differ: size, ids, and per grid (layers in order, each
// followed by its mask, then the selection) its tile rectangle or the count
// and first few of its differing pixels.
std::string differences(const CanvasState& a, const CanvasState& b)
{
    std::string out;
    if (a.width != b.width || a.height != b.height) out += "size differs; ";
    if (a.ids != b.ids) out += "ids differ; ";
    if (a.grids.size() != b.grids.size()) return out + "grid counts differ";
    for (size_t i = 0; i < a.grids.size(); i++) {
        const GridState &g = a.grids[i], &h = b.grids[i];
        char t[200];
        if (g.has != h.has || (g.has && !(g.bounds.left == h.bounds.left && g.bounds.top == h.bounds.top &&
                                          g.bounds.right == h.bounds.right && g.bounds.bottom == h.bounds.bottom))) {
            snprintf(t, sizeof t, "grid %zu tiles (%d,%d)-(%d,%d) vs (%d,%d)-(%d,%d)%s; ", i, g.bounds.left,
                     g.bounds.top, g.bounds.right, g.bounds.bottom, h.bounds.left, h.bounds.top, h.bounds.right,
                     h.bounds.bottom, g.has == h.has ? "" : " (one has none)");
            out += t;
            continue;
        }
        const i32 w = g.bounds.right - g.bounds.left;
        u32 n = 0;
        for (size_t k = 0; k < g.pixels.size(); k++) {
            if (g.pixels[k] == h.pixels[k]) continue;
            if (n++ < 4) {
                snprintf(t, sizeof t, "grid %zu at (%d,%d): %016llx vs %016llx; ", i, g.bounds.left + (i32)(k % w),
                         g.bounds.top + (i32)(k / w), (unsigned long long)g.pixels[k], (unsigned long long)h.pixels[k]);
                out += t;
            }
        }
        if (n) out += "grid " + std::to_string(i) + ": " + std::to_string(n) + " pixels differ; ";
    }
    return out;
}

// Resolution (both resamplings, odd sizes), size, trim, every turn and both
// colour mode conversions on a canvas of two layers, one with a painted
// mask, and a selection: undo gives back exactly the tiles that were there
// (layers, ids, masks, selection), redo exactly those the change made.
TEST_F(CanvasFormatCommands, EveryChangeUndoesAndRedoesLayersMasksAndSelection)
{
    canvas_dialogs.resolution = answer_resolution;
    canvas_dialogs.size = [](HWND, StringId, const CanvasFormat*, u8*, i32 r[4]) {
        r[0] = -9;
        r[1] = 4;
        r[2] = 71;
        r[3] = 33;
        return 1;
    };
    run([&] {
        Canvas* c = painted_canvas(61, 47);
        ASSERT_NE(c, nullptr);
        Layer* top = add_layer(c);
        paint_pattern(c, top, 9);
        on_session_thread(c, [&](Canvas* c) {
            history_begin_session(c, 2, 0);
            const Rect all = {0, 0, c->width, c->height}, part = {7, 3, 30, 40};
            Layer* m = layerop_new_layer_mask(c, top, &all, 0);
            ASSERT_NE(m, nullptr);
            HistoryAction* a = history_add_action(c, m, HAT_PAINT);
            pixop_select_rect(c, m, a, SELECT_REPLACE, 0, &part);
            history_action_finish_pixels(a, c, m);
            history_end_session(c);
        });
        ASSERT_NE(top->layer_mask, nullptr);
        ASSERT_NE(layer_pixel(top->layer_mask, 10, 10),
                  layer_pixel(top->layer_mask, 40, 10))
            << "the mask holds a shape the changes move";
        struct Change {
            const char* name;
            const wchar_t* command;
            i32 width, height;
            u8 mode;
        } changes[] = {
            {"resolution, bilinear, odd size", L"Canvas_ChangeReso", 97, 29, RESAMPLE_BILINEAR},
            {"resolution, nearest", L"Canvas_ChangeReso", 40, 71, RESAMPLE_NEAREST},
            {"size", L"Canvas_ChangeSize", 0, 0, 0},
            {"turn clockwise", L"Canvas_Rot90CW", 0, 0, 0},
            {"turn counter-clockwise", L"Canvas_Rot90CCW", 0, 0, 0},
            {"flip", L"Canvas_Vrev", 0, 0, 0},
            {"trim", L"Canvas_Trim", 0, 0, 0},
            {"to greyscale", L"Cvcom_Gray", 0, 0, 0},
            {"to RGB", L"Cvcom_Rgb", 0, 0, 0},
        };
        question_answer = IDYES;
        for (const Change& ch : changes) {
            SCOPED_TRACE(ch.name);
            select_rect(c, {3, 5, 29, 21});
            answer = c->format;
            answer.width = ch.width;
            answer.height = ch.height;
            mode_answer = ch.mode;
            const CanvasState before = state_of(c);
            command_run(id_of(ch.command));
            const CanvasState after = state_of(c);
            ASSERT_FALSE(after == before) << "the change did nothing";
            command_run(id_of(L"Edit_Undo"));
            const CanvasState undone = state_of(c);
            EXPECT_TRUE(undone == before) << differences(undone, before);
            command_run(id_of(L"Edit_Redo"));
            const CanvasState redone = state_of(c);
            EXPECT_TRUE(redone == after) << differences(redone, after);
        }
    });
}

// A 1 x 1 canvas resampled up and back, at a resolution far off the usual,
// stays one opaque colour; a pixel size of 0 or above the limit changes
// nothing and leaves no step; halving a canvas takes the whole picture.
TEST_F(CanvasFormatCommands, ResolutionOfTheSmallestCanvasAndOfImpossibleSizes)
{
    canvas_dialogs.resolution = answer_resolution;
    run([&] {
        Canvas* c = painted_canvas(1, 1);
        ASSERT_NE(c, nullptr);
        Layer* l = c->current_layer;
        const u64 pixel = layer_pixel(l, 0, 0);
        ASSERT_EQ(pixel >> 48, 0x4000u);
        for (const u8 mode : {RESAMPLE_NEAREST, RESAMPLE_BILINEAR}) {
            answer = c->format;
            answer.width = 3;
            answer.height = 2;
            answer.resolution = 7; // about 0.0003 per inch
            mode_answer = mode;
            command_run(id_of(L"Canvas_ChangeReso"));
            ASSERT_EQ(c->width, 3);
            ASSERT_EQ(c->height, 2);
            EXPECT_EQ(c->format.resolution, 7u);
            for (i32 y = 0; y < 2; y++)
                for (i32 x = 0; x < 3; x++)
                    EXPECT_EQ(layer_pixel(l, x, y), pixel) << "mode " << (int)mode << " " << x << "," << y;
            command_run(id_of(L"Edit_Undo"));
            ASSERT_EQ(c->width, 1);
            EXPECT_EQ(layer_pixel(l, 0, 0), pixel);
            EXPECT_EQ(layer_pixel(l, 1, 0), 0u);
        }
        const u64 step = undo_step_id(c);
        for (const i32 w : {0, -5, CANVAS_SIZE_MAX + 1}) {
            answer = c->format;
            answer.width = w;
            command_run(id_of(L"Canvas_ChangeReso"));
            EXPECT_EQ(c->width, 1) << w;
            EXPECT_EQ(undo_step_id(c), step) << w;
            EXPECT_EQ(layer_pixel(l, 0, 0), pixel) << w;
        }
        // Down to half of a larger canvas: nearest takes every second pixel
        // of the whole picture, not of a part of it.
        Canvas* big = painted_canvas(128, 96);
        ASSERT_NE(big, nullptr);
        Layer* bl = big->current_layer;
        const std::vector<u64> full = pixels_of(bl, 128, 96);
        answer = big->format;
        answer.width = 64;
        answer.height = 48;
        mode_answer = RESAMPLE_NEAREST;
        command_run(id_of(L"Canvas_ChangeReso"));
        ASSERT_EQ(big->width, 64);
        u32 wrong = 0, zero = 0, unscaled = 0, per_tile[4] = {};
        const std::vector<u64> half = pixels_of(bl, 64, 48);
        for (i32 y = 0; y < 48; y++)
            for (i32 x = 0; x < 64; x++) {
                const double sx = (x + 0.5) * 2 - 0.5, sy = (y + 0.5) * 2 - 0.5;
                const u64 want = full[(size_t)std::floor(sy + 0.5) * 128 + (size_t)std::floor(sx + 0.5)];
                const u64 got = half[(size_t)y * 64 + x];
                wrong += got != want;
                if (got != want) per_tile[(y >> 5) * 2 + (x >> 5)]++;
                zero += got != want && got == 0;
                unscaled += got != want && got == full[(size_t)y * 128 + x];
            }
        EXPECT_EQ(wrong, 0u) << "of 64 x 48; " << zero << " of them 0, " << unscaled << " the pixel before; by tile " << per_tile[0] << " " << per_tile[1] << " " << per_tile[2] << " " << per_tile[3];
        command_run(id_of(L"Edit_Undo"));
        EXPECT_TRUE(pixels_of(bl, 128, 96) == full);
    });
}

// The conversion's progress runs once from 0 to 100 over all raster
// layers: the bar never goes back when the next layer begins.
std::vector<i32> progress_seen;
TEST_F(CanvasFormatCommands, ColourModeProgressRunsOnceOverEveryLayer)
{
    run([&] {
        Canvas* c = painted_canvas(256, 256);
        ASSERT_NE(c, nullptr);
        for (u32 seed = 6; seed < 8; seed++) paint_pattern(c, add_layer(c), seed);
        const ProgressReplyFn popup = progress_default_reply;
        progress_seen.clear();
        progress_default_reply = [](const ProgressReply* r) { progress_seen.push_back(r->percent); };
        question_answer = IDYES;
        command_run(id_of(L"Cvcom_Gray"));
        session_flush();
        progress_default_reply = popup;
        ASSERT_EQ(c->format.color_mode, 1);
        ASSERT_FALSE(progress_seen.empty());
        std::string seen;
        for (i32 p : progress_seen) seen += std::to_string(p) + " ";
        for (size_t i = 1; i < progress_seen.size(); i++)
            EXPECT_GE(progress_seen[i], progress_seen[i - 1]) << seen;
        EXPECT_EQ(progress_seen.back(), 100) << seen;
        EXPECT_LT(std::count(progress_seen.begin(), progress_seen.end(), 100), 2) << seen;
    });
}

// Background mode, background colour and effect colour are settings of the
// canvas: each takes effect and leaves no step.
TEST_F(CanvasFormatCommands, BackgroundAndEffectSettingsLeaveNoStep)
{
    canvas_dialogs.colour = [](HWND, StringId, u32, u32* colour) {
        *colour = 0xFF3366CCu;
        return 1;
    };
    run([&] {
        Canvas* c = painted_canvas(64, 48);
        ASSERT_NE(c, nullptr);
        const u64 step = undo_step_id(c);
        const struct {
            const wchar_t* command;
            u8 mode;
        } modes[] = {{L"Bgmode_Black", 0x11}, {L"Bgmode_TrDarkChecker", 0x10}, {L"Bgmode_TrColor", 0x40},
                     {L"Bgmode_White", 0x01}};
        for (const auto& m : modes) {
            command_run(id_of(m.command));
            EXPECT_EQ(c->format.background_mode, m.mode) << narrow(m.command);
        }
        EXPECT_EQ(background_mode_of_command(0x12345), 0x01);
        command_run(id_of(L"Bgcol_Specify"));
        EXPECT_EQ(c->background_color & 0xFFFFFF, 0x3366CCu);
        command_run(id_of(L"EffColor_Deep"));
        EXPECT_EQ(c->effect_color_mode, 2);
        command_run(id_of(L"EffColor_Ver1"));
        EXPECT_EQ(c->effect_color_mode, 4);
        EXPECT_EQ(undo_step_id(c), step);
    });
}

namespace {

// Every control point of a shape layer's shapes in canvas coordinates, and
// both colours of every shape.
struct ShapeLook {
    std::vector<double> points;
    std::vector<float> widths;
    std::vector<u64> colours;
    bool operator==(const ShapeLook& o) const
    {
        return points == o.points && widths == o.widths && colours == o.colours;
    }
};
ShapeLook shape_look(Layer* l)
{
    ShapeLook out;
    auto* st = static_cast<VectorLayerState*>(l->vector_state);
    for (Shape* s = static_cast<Shape*>(st->shapes_first); s; s = s->next) {
        out.colours.push_back(s->props.color);
        out.colours.push_back(s->props.line_color);
        for (Path* p = static_cast<Path*>(s->paths.first); p; p = p->shape_next)
            for (ControlPoint* k = static_cast<ControlPoint*>(p->ctlpts.first); k; k = k->next) {
                out.points.push_back(p->header.origin_x + k->body.pos.x);
                out.points.push_back(p->header.origin_y + k->body.pos.y);
            }
    }
    return out;
}

std::string print(const ShapeLook& k)
{
    std::string s;
    for (double v : k.points) s += std::to_string(v) + " ";
    for (float v : k.widths) s += "w" + std::to_string(v) + " ";
    for (u64 v : k.colours) s += "c" + std::to_string(v) + " ";
    return s;
}


} // namespace

// Shapes follow the content of a resampled canvas (points and widths
// doubled with the pixels) and turn grey with the canvas, text layers too;
// undo and redo give back each state exactly.
TEST_F(CanvasFormatCommands, ShapesAndTextFollowResolutionAndColourMode)
{
    canvas_dialogs.resolution = answer_resolution;
    run([&] {
        Canvas* c = painted_canvas(64, 48);
        ASSERT_NE(c, nullptr);
        Layer* shapes = add_layer(c, LAYER_TYPE_SHAP);
        Layer* text = add_layer(c, LAYER_TYPE_TEXT);
        ASSERT_NE(shapes, nullptr);
        ASSERT_NE(text, nullptr);
        ASSERT_NE(text->text, nullptr);
        on_session_thread(c, [&](Canvas* c) {
            vector_layer_append_shape(shapes, test_shape(1, 1));
            vector_layer_append_shape(shapes, test_shape(2, 4));
            vector_layer_rebuild(c, shapes);
        });
        const ShapeLook before = shape_look(shapes);
        ASSERT_EQ(before.points.size(), 12u);

        answer = c->format;
        answer.width = 128;
        answer.height = 96;
        mode_answer = RESAMPLE_NEAREST;
        command_run(id_of(L"Canvas_ChangeReso"));
        ASSERT_EQ(c->width, 128) << boxes_shown() << [] {
            std::string t;
            for (auto& l : lines) t += l + "\n";
            return t;
        }();
        const ShapeLook doubled = shape_look(shapes);
        ShapeLook want = before;
        for (double& v : want.points) v *= 2;
        EXPECT_TRUE(doubled == want) << print(doubled) << "\n" << print(want);
        command_run(id_of(L"Edit_Undo"));
        EXPECT_TRUE(shape_look(shapes) == before) << print(shape_look(shapes)) << "\n" << print(before);
        command_run(id_of(L"Edit_Redo"));
        EXPECT_TRUE(shape_look(shapes) == doubled);

        question_answer = IDYES;
        command_run(id_of(L"Cvcom_Gray"));
        ASSERT_EQ(c->format.color_mode, 1) << boxes_shown();
        const ShapeLook grey = shape_look(shapes);
        EXPECT_TRUE(grey.points == doubled.points);
        for (u64 k : grey.colours) {
            const u64 b = k & 0xFFFF, g = k >> 16 & 0xFFFF, r = k >> 32 & 0xFFFF, a = k >> 48;
            EXPECT_TRUE(b == g && g == r && b <= a) << std::hex << k;
        }
        EXPECT_NE(grey.colours, doubled.colours);
        EXPECT_EQ(text->text->grey, 1);
        command_run(id_of(L"Edit_Undo"));
        EXPECT_EQ(c->format.color_mode, 0);
        EXPECT_TRUE(shape_look(shapes) == doubled) << print(shape_look(shapes)) << "\n" << print(doubled);
        EXPECT_EQ(text->text->grey, 0);
        command_run(id_of(L"Edit_Redo"));
        EXPECT_TRUE(shape_look(shapes) == grey);
        EXPECT_EQ(text->text->grey, 1);
    });
}

// Shapes on a linework layer leave every later command to run: each
// resolution change, colour change and undo takes effect, in turn.
TEST_F(CanvasFormatCommands, CommandsAfterLineworkShapesAllRun)
{
    canvas_dialogs.resolution = answer_resolution;
    run([&] {
        Canvas* c = painted_canvas(64, 48);
        ASSERT_NE(c, nullptr);
        Layer* lines_layer = linework_with_strokes(c);
        ASSERT_NE(lines_layer, nullptr);
        for (i32 round = 0; round < 6; round++) {
            answer = c->format;
            answer.width = 128;
            answer.height = 96;
            mode_answer = round & 1 ? RESAMPLE_BILINEAR : RESAMPLE_NEAREST;
            command_run(id_of(L"Canvas_ChangeReso"));
            ASSERT_EQ(c->width, 128) << "round " << round << " " << boxes_shown();
            question_answer = IDYES;
            command_run(id_of(L"Cvcom_Gray"));
            ASSERT_EQ(c->format.color_mode, 1) << "round " << round << " " << boxes_shown();
            command_run(id_of(L"Edit_Undo"));
            ASSERT_EQ(c->format.color_mode, 0) << "round " << round;
            command_run(id_of(L"Edit_Undo"));
            ASSERT_EQ(c->width, 64) << "round " << round;
        }
    });
}

namespace {

// Whether another thread gets the render lock within a few seconds. A lock
// left held by a dead holder would hang the rest of the run (the program's
// own paint and stop wait on it): the process ends at once instead.
bool render_lock_free_elsewhere()
{
    HANDLE h = CreateThread(nullptr, 0, [](void*) -> DWORD {
        view_render_lock();
        view_render_unlock();
        return 0;
    }, nullptr, 0, nullptr);
    if (WaitForSingleObject(h, 5000) == WAIT_OBJECT_0) {
        CloseHandle(h);
        return true;
    }
    fprintf(stderr, "the render lock stayed held after the crash: the run ends here\n");
    fflush(stderr);
    ExitProcess(3);
}

std::string log_text()
{
    const wchar_t* path = err_log_path();
    if (!path || !*path) return "";
    std::vector<u8> raw = read_whole_file(path);
    return std::string(raw.begin(), raw.end());
}

} // namespace

// A crash in a command's work while it holds the render lock is written as
// a crash record and told to the user; the lock is free again, so the view
// paints and the next command runs.
TEST_F(CanvasFormatCommands, ACrashUnderTheRenderLockIsReportedAndThePictureGoesOn)
{
    canvas_dialogs.resolution = answer_resolution;
    run([&] {
        Canvas* c = painted_canvas(96, 64);
        ASSERT_NE(c, nullptr);
        ViewRecord* v = c->views.first;
        ASSERT_NE(v, nullptr);
        const u32 told = err_told();
        ASSERT_EQ(session_run_sync([](Session*) {
            view_render_lock();
            // Not a null pointer: the checked build's null check would trap
            // with an illegal instruction before the access could fault.
            static int* volatile nowhere = reinterpret_cast<int*>(uintptr_t{0x10});
            *nowhere = 1;
            view_render_unlock();
        }, nullptr, nullptr, c, nullptr), 0);
        EXPECT_TRUE(render_lock_free_elsewhere());
        EXPECT_GT(err_told(), told);
        const std::string log = log_text();
        EXPECT_NE(log.find("!Exception(C0000005)"), std::string::npos) << log.substr(0, 2000);

        // The view's paint takes the render lock on this thread: it returns.
        session_flush();
        RedrawWindow(v->window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        answer = c->format;
        answer.width = 48;
        answer.height = 32;
        mode_answer = RESAMPLE_NEAREST;
        command_run(id_of(L"Canvas_ChangeReso"));
        EXPECT_EQ(c->width, 48);
    });
}

// The views keep showing the content where it was through a size change
// with an offset, its undo and redo, a trim and a turn of the trimmed
// canvas: the same content point stays at the same client point (a
// centred canvas stays centred; a trimmed part stays where it was shown).
TEST_F(CanvasFormatCommands, TheViewKeepsTheContentInPlaceThroughSizeChanges)
{
    canvas_dialogs.size = [](HWND, StringId, const CanvasFormat*, u8*, i32 r[4]) {
        r[0] = 50;
        r[1] = 50;
        r[2] = 500;
        r[3] = 400;
        return 1;
    };
    run([&] {
        Canvas* c = painted_canvas(400, 300);
        ASSERT_NE(c, nullptr);
        ViewRecord* v = c->views.first;
        ASSERT_NE(v, nullptr);
        // Where the view shows a content point given in the first canvas's
        // coordinates, with the content's offset in the canvas now.
        auto shown_at = [&](double x, double y, double ox, double oy) {
            session_flush();
            program_pump(50);
            double p[2];
            client_point(v, x + ox, y + oy, p);
            return std::pair<double, double>(p[0], p[1]);
        };
        const auto centre = shown_at(200, 150, 0, 0);
        const auto corner = shown_at(100, 60, 0, 0);
        struct Step {
            const wchar_t* command;
            double ox, oy; // where the first canvas's origin lies afterwards
        };
        const Step steps[] = {{L"Canvas_ChangeSize", 50, 50}, {L"Edit_Undo", 0, 0}, {L"Edit_Redo", 50, 50},
                              {L"Edit_Undo", 0, 0}};
        for (const Step& k : steps) {
            SCOPED_TRACE(narrow(k.command));
            command_run(id_of(k.command));
            const auto now = shown_at(200, 150, k.ox, k.oy);
            EXPECT_NEAR(now.first, centre.first, 1.0);
            EXPECT_NEAR(now.second, centre.second, 1.0);
        }
        ASSERT_EQ(c->width, 400);
        select_rect(c, {100, 60, 300, 220});
        command_run(id_of(L"Canvas_Trim"));
        ASSERT_EQ(c->width, 200);
        const auto trimmed = shown_at(100, 60, -100, -60);
        EXPECT_NEAR(trimmed.first, corner.first, 1.0) << "the trimmed part moved in the view";
        EXPECT_NEAR(trimmed.second, corner.second, 1.0);
        // The trimmed canvas's middle, then turned about it.
        const auto middle = shown_at(100, 80, 0, 0);
        command_run(id_of(L"Canvas_Rot90CW"));
        ASSERT_EQ(c->width, 160);
        const auto turned = shown_at(80, 100, 0, 0);
        EXPECT_NEAR(turned.first, middle.first, 1.0);
        EXPECT_NEAR(turned.second, middle.second, 1.0);
    });
}
