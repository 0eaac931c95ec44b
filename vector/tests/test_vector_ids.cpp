// New shape, path, control point and pressure point ids at the top of
// their range: every edit that issues ids, driven as the view drives it on
// a real canvas with its session thread and history, either gets ids
// within the limit (no 0, none repeated, the records read back and undo
// and redo give them back byte for byte) or is refused with a report and
// leaves the layer as it was; and the issue itself at its edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "document/vecmodel.h"
#include "foundation/tests/errlog_fixture.h"
#include "history/layerlife.h"
#include "history/undo.h"
#include "tools/tooltypes.h"
#include "vector/tests/shape_maker.h"
#include "vector/tests/vecops_fixture.h"
#include "vector/tests/vector_view.h"
#include "vector/vecplot.h"
#include "vector/vector_record.h"

using namespace selectview;
using namespace vecops_fixture;

namespace {

ShapeProperties stroke_props()
{
    ShapeProperties p = {};
    p.color = 0x4000000000000000ull;
    p.width = 3.0f;
    p.curdens = 1.0f;
    return p;
}

// The edits that issue new ids, each on a layer whose ids all sit at `top`
// (see IdEdits::top_layer), with the reports a refusal gives.
enum class IdEdit { Cut, AddPoint, AddPressure, DeletePointMergingPressure, Join, PlotNewPath, PlotNextPoint, Duplicate };

// Reports of the text made through err_app since the log was pointed at
// its scratch folder.
int app_reports(const ErrLogScratch& log, const std::string& text)
{
    int n = 0;
    for (const std::string& line : log.lines())
        if (line == "!AppError: " + text) n++;
    return n;
}

struct IdEdits : VecOps {
    u32 a = 0, b = 0; // the ids of path A and path B
    ControlPoint* point_of(u32 path_id, int i) { return points(path(path_id))[(size_t)i]; }

    // Shape A (id top - 2) with path A: four points along y = 20 from
    // x = 20 to 110, ids top - 3 .. top, the first three with a pressure
    // point at 0.5 of id top; shape B (top - 1) with path B: two points
    // down from (100, 60); shape C (top), which holds the top shape and
    // path ids and no edit touches. Every counter at top.
    void top_layer(u32 top)
    {
        new_layer(LAYER_TYPE_LIWK);
        a = top - 2, b = top - 1;
        add_shape(top - 2, stroke_props(), {{a, {20, 20}, {{0, 0}, {30, 0}, {60, 0}, {90, 0}}}});
        add_shape(top - 1, stroke_props(), {{b, {100, 60}, {{0, 0}, {0, 30}}}});
        add_shape(top, stroke_props(), {{top, {20, 150}, {{0, 0}, {30, 0}}}});
        on_session([&](Canvas* c) {
            for (Path* p : paths()) {
                const std::vector<ControlPoint*> pts = points(p);
                for (size_t i = 0; i < pts.size(); i++) pts[i]->id = top - (u32)(pts.size() - 1 - i);
                p->last_ctlpt_id = top;
            }
            for (int i = 0; i < 3; i++) {
                ControlPoint* cp = point_of(a, i);
                PressurePoint* q = ctlpt_add_prspt_at(cp, 0.5, 2.0, 1.0);
                ASSERT_NE(q, nullptr);
                q->id = cp->last_prspt_id = top;
            }
            vector_layer_rebuild(c, vl);
        });
    }

    // A plotting click at the canvas point, with the curve ink tool.
    void plot_click(Vec2 at)
    {
        ToolPointerState s = {};
        const double p[2] = {at.x, at.y};
        VectorEditContext* x = vector_edit_op_new(canvas, p, p, &s);
        ASSERT_NE(x, nullptr);
        ToolRecord tool = {};
        tool.tool_type = TOOL_INKCURV;
        vector_edit_op_configure(x, view, &tool);
        ASSERT_EQ(vector_plot_begin_session(&current_drag_session, canvas, x, vector_edit_item(p, p)), 0);
        session_drag_end(&current_drag_session);
        session_flush();
        settle();
    }

    void edit(IdEdit e)
    {
        ToolRecord prs = {};
        prs.tool_type = TOOL_INKPRS;
        switch (e) {
        case IdEdit::Cut: // the curve between A's second and third points: two new shapes
            run(VecOp_DeleteCurves, VECPART_CURVE, a, point_of(a, 1)->id, {65, 20}, {}, nullptr, 0, 0.5);
            break;
        case IdEdit::AddPoint:
            run(VecOp_AddCp, VECPART_CURVE, a, point_of(a, 1)->id, {65, 20}, {{65, 25}}, nullptr, 0, 0.5);
            break;
        case IdEdit::AddPressure:
            view->ptrstate.ui_scale = 1.0;
            run(VecOp_AddPrsCp, VECPART_CURVE, a, point_of(a, 0)->id, {27.5, 20}, {{27.5, 20}}, &prs, 0, 0.25);
            break;
        case IdEdit::DeletePointMergingPressure: // A's first curve takes the second's pressure point
            run(VecOp_DeleteCps, VECPART_CTLPT, a, point_of(a, 1)->id, {50, 20}, {});
            break;
        case IdEdit::Join: // A's end onto B's start: one new path in a new shape
            run(VecOp_ConnectCps, VECPART_CTLPT, a, point_of(a, 3)->id, {110, 20}, {{100, 60}});
            break;
        case IdEdit::PlotNewPath: plot_click({150, 100}); break;
        case IdEdit::PlotNextPoint:
            // A is being plotted: its uncommitted point becomes the click's.
            on_session([&](Canvas* c) {
                static_cast<VectorLayerState*>(vl->vector_state)->plot_path_id = a;
                c->plot_layer_id = c->plot_layer_id_ui = vl->id;
                plot_attach_floating(path(a), {130, 20}, 0);
            });
            plot_click({130, 20});
            break;
        case IdEdit::Duplicate:
            run(VecOp_DuplicatePath, VECPART_CURVE, a, point_of(a, 1)->id, {65, 20}, {{70, 25}}, nullptr, 0, 0.5);
            break;
        }
    }

    // No id 0 and no id twice: shapes and paths in the layer, control
    // points in their path (the uncommitted point of a plot aside),
    // pressure points at their point; no counter behind an id it owns.
    ::testing::AssertionResult ids_sound(u32 highest)
    {
        std::vector<u32> shape_ids, path_ids;
        for (Shape* s : shapes()) shape_ids.push_back(s->id);
        for (Path* p : paths()) path_ids.push_back(p->id);
        auto unique = [&](std::vector<u32> v, const char* what) -> ::testing::AssertionResult {
            std::sort(v.begin(), v.end());
            for (size_t i = 0; i < v.size(); i++) {
                if (v[i] == 0) return ::testing::AssertionFailure() << what << " id 0";
                if (v[i] > highest) return ::testing::AssertionFailure() << what << " id " << v[i] << " above the limit";
                if (i && v[i] == v[i - 1]) return ::testing::AssertionFailure() << what << " id " << v[i] << " twice";
            }
            return ::testing::AssertionSuccess();
        };
        if (auto r = unique(shape_ids, "shape"); !r) return r;
        if (auto r = unique(path_ids, "path"); !r) return r;
        for (Path* p : paths()) {
            std::vector<u32> ids;
            for (ControlPoint* c : points(p)) {
                if (c == p->floating_ctlpt) continue;
                ids.push_back(c->id);
                if (c->id > p->last_ctlpt_id) return ::testing::AssertionFailure() << "control point counter behind";
                std::vector<u32> prs;
                for (auto* q = (PressurePoint*)c->prspts.first; q; q = q->next) {
                    prs.push_back(q->id);
                    if (q->id > c->last_prspt_id) return ::testing::AssertionFailure() << "pressure point counter behind";
                }
                if (auto r = unique(prs, "pressure point"); !r) return r << " (path " << p->id << ")";
            }
            if (auto r = unique(ids, "control point"); !r) return r << " (path " << p->id << ")";
        }
        return ::testing::AssertionSuccess();
    }

    // Committed points and pressure points of the layer.
    static size_t objects(Layer* l)
    {
        size_t n = 0;
        for (auto* p = (Path*)((VectorLayerState*)l->vector_state)->paths_first; p; p = p->layer_next, n++)
            for (auto* c = (ControlPoint*)p->ctlpts.first; c; c = c->next) {
                if (c == p->floating_ctlpt) continue;
                n++;
                for (auto* q = (PressurePoint*)c->prspts.first; q; q = q->next) n++;
            }
        return n;
    }

    // Every object record read into a fresh layer of the type, as a load
    // does: the same paths, points and pressure points, record for record.
    ::testing::AssertionResult reloads_equal()
    {
        ::testing::AssertionResult result = ::testing::AssertionSuccess();
        on_session([&](Canvas* c) {
            LayerCreateParams lp = {};
            lp.type = vl->type;
            Layer* copy = layer_create(c, &lp, 0);
            if (!copy || !copy->vector_state) {
                result = ::testing::AssertionFailure() << "no scratch layer";
                return;
            }
            std::vector<std::vector<u8>> saved;
            for (Shape* s : shapes()) saved.push_back(shape_record(c, vl, s));
            for (const std::vector<u8>& r : saved) {
                SectorMemoryStream* ms = memstream_create(4096, false);
                const bool read = ms && !memstream_write(ms, r.data(), (u32)r.size()) &&
                                  !memstream_seek(ms, 0, STREAM_ORIGIN_SET) && !vector_object_read(ms, nullptr, copy);
                memstream_destroy(&ms);
                if (!read) result = ::testing::AssertionFailure() << "a record does not read back";
            }
            std::vector<std::vector<u8>> again;
            for (auto* s = (Shape*)((VectorLayerState*)copy->vector_state)->shapes_first; s; s = s->next)
                again.push_back(shape_record(c, copy, s));
            if (result && again != saved) result = ::testing::AssertionFailure() << "records differ after reading";
            if (result && objects(copy) != objects(vl))
                result = ::testing::AssertionFailure() << objects(copy) << " objects read back of " << objects(vl);
            layer_destroy(c, &copy);
        });
        return result;
    }
};

} // namespace

// Every edit that issues ids, on a layer whose ids sit at the top: just
// below the limit it succeeds and its new ids stay within it, the layer's
// records read back equal and undo and redo give them back byte for byte;
// at the end of the 32-bit range (which a file may hold) the edit is
// refused with a report, no step is recorded and the layer is
// as it was. An id that wrapped to 0 would end its record's list: the
// objects after it would be lost on saving or undo.
TEST_F(IdEdits, NewIdsNeverWrapNorRepeat)
{
    ErrLogScratch log;
    const char* const shape_or_path[] = {"Shape ID is exhausted.", "Path ID is exhausted."};
    const char* const ctlpt[] = {"Control point ID is exhausted."};
    const char* const prspt[] = {"Pressure point ID is exhausted."};
    struct Row {
        IdEdit edit;
        const char* name;
        std::vector<const char*> reports;
    } rows[] = {
        {IdEdit::Cut, "cut", {shape_or_path[0], shape_or_path[1]}},
        {IdEdit::AddPoint, "add point", {ctlpt[0]}},
        {IdEdit::AddPressure, "add pressure point", {prspt[0]}},
        {IdEdit::DeletePointMergingPressure, "delete point", {prspt[0]}},
        {IdEdit::Join, "join", {shape_or_path[0], shape_or_path[1]}},
        {IdEdit::PlotNewPath, "plot new path", {shape_or_path[0], shape_or_path[1]}},
        {IdEdit::PlotNextPoint, "plot next point", {ctlpt[0]}},
        {IdEdit::Duplicate, "duplicate", {shape_or_path[0], shape_or_path[1]}},
    };
    auto reported = [&](const std::vector<const char*>& texts) {
        int n = 0;
        for (const char* t : texts) n += app_reports(log, t);
        return n;
    };
    for (const Row& row : rows)
        for (const u32 top : {VECTOR_ID_LIMIT - 2, 0xffffffffu}) {
            SCOPED_TRACE(::testing::Message() << row.name << " from " << std::hex << top);
            top_layer(top);
            ASSERT_FALSE(HasFatalFailure());
            const std::vector<u8> before = records();
            const u32 steps_before = steps();
            const int reports_before = reported(row.reports);
            edit(row.edit);
            if (top < VECTOR_ID_LIMIT) {
                EXPECT_EQ(steps(), steps_before + 1);
                EXPECT_TRUE(ids_sound(VECTOR_ID_LIMIT));
                EXPECT_TRUE(reloads_equal());
                const std::vector<u8> after = records();
                EXPECT_NE(after, before) << "the edit changed nothing";
                undo();
                EXPECT_EQ(records(), before) << "undo";
                redo();
                EXPECT_EQ(records(), after) << "redo";
                EXPECT_TRUE(ids_sound(VECTOR_ID_LIMIT));
            } else {
                EXPECT_EQ(steps(), steps_before) << "a refused edit records no step";
                EXPECT_EQ(records(), before);
                EXPECT_TRUE(ids_sound(top));
                EXPECT_TRUE(reloads_equal());
                EXPECT_GE(reported(row.reports), reports_before + 1) << "the refusal is reported";
            }
            on_session([](Canvas* c) { vector_plot_end_now(c); });
        }
}

// The ids an issue gives: the next ones up to the limit itself, then none
// (reported, the counter kept); never 0, also from a counter a file left
// beyond the limit.
TEST(VectorIds, IssuedUpToTheLimitThenRefused)
{
    ErrLogScratch log;
    struct Case {
        u32 last, count;
        u32 first, last_after; // first 0: refused
    } cases[] = {
        {0, 1, 1, 1},
        {41, 3, 42, 44},
        {VECTOR_ID_LIMIT - 1, 1, VECTOR_ID_LIMIT, VECTOR_ID_LIMIT},
        {VECTOR_ID_LIMIT - 3, 3, VECTOR_ID_LIMIT - 2, VECTOR_ID_LIMIT},
        {VECTOR_ID_LIMIT - 2, 3, 0, VECTOR_ID_LIMIT - 2},
        {VECTOR_ID_LIMIT, 1, 0, VECTOR_ID_LIMIT},
        {0xfffffffeu, 1, 0, 0xfffffffeu},
        {0xffffffffu, 1, 0, 0xffffffffu},
        {0, 0xffffffffu, 0, 0},
    };
    int refused = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << k.last << " + " << k.count);
        u32 last = k.last;
        EXPECT_EQ(vector_id_take(&last, k.count, VECTOR_ID_PATH), k.first);
        EXPECT_EQ(last, k.last_after);
        refused += k.first == 0;
    }
    EXPECT_EQ(app_reports(log, "Path ID is exhausted."), refused);

    // The model's own issues: a path's control point ids and a point's
    // pressure point ids.
    Path* p = path_new_empty(PathType_Normal);
    ASSERT_NE(p, nullptr);
    p->last_ctlpt_id = VECTOR_ID_LIMIT - 1;
    const Vec2 at = {1, 2};
    ControlPoint* c = path_add_ctlpt_at(p, nullptr, &at, 1.0, 1.0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->id, VECTOR_ID_LIMIT);
    EXPECT_EQ(path_add_ctlpt_at(p, nullptr, &at, 1.0, 1.0), nullptr);
    EXPECT_EQ(p->ctlpts.first, p->ctlpts.last) << "nothing was added";
    EXPECT_EQ(app_reports(log, "Control point ID is exhausted."), 1);
    c->last_prspt_id = 0xffffffffu;
    EXPECT_EQ(ctlpt_add_prspt_at(c, 0.5, 1.0, 1.0), nullptr);
    EXPECT_EQ(c->prspts.first, nullptr);
    EXPECT_EQ(app_reports(log, "Pressure point ID is exhausted."), 1);
    path_free(p);
}

// A deleted point's pressure points go to the point before it with new ids;
// when only some of them fit, the ones already moved must not stay: the
// refused edit leaves the layer as it was, with no step and a report.
TEST_F(IdEdits, PressurePointsMergedPartlyAreRolledBack)
{
    ErrLogScratch log;
    top_layer(VECTOR_ID_LIMIT - 2);
    ASSERT_FALSE(HasFatalFailure());
    on_session([&](Canvas* c) {
        // Point 0 has one id left; point 1 brings two pressure points.
        point_of(a, 0)->last_prspt_id = VECTOR_ID_LIMIT - 1;
        ControlPoint* cp = point_of(a, 1);
        ASSERT_NE(ctlpt_add_prspt_at(cp, 0.8, 3.0, 1.0), nullptr);
        vector_layer_rebuild(c, vl);
    });
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<u8> before = records();
    const u32 steps_before = steps();
    edit(IdEdit::DeletePointMergingPressure);
    EXPECT_EQ(steps(), steps_before) << "a refused edit records no step";
    EXPECT_EQ(records(), before);
    EXPECT_TRUE(ids_sound(VECTOR_ID_LIMIT));
    EXPECT_TRUE(reloads_equal());
    EXPECT_EQ(app_reports(log, "Pressure point ID is exhausted."), 1);
}
