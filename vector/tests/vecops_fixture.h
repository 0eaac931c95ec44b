// The fixture of the edit operation tests: a vector layer on a real canvas
// with its session thread and history, shapes built on the session thread,
// the view's press-drag-end of an operation, and the object records undo
// must give back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "document/vecmodel.h"
#include "history/layerlife.h"
#include "history/undo.h"
#include "tools/tooltypes.h"
#include "vector/tests/shape_maker.h"
#include "vector/tests/vector_view.h"
#include "vector/vector_record.h"

namespace vecops_fixture {

using namespace selectview;

struct PathSpec {
    u32 id;
    Vec2 origin;
    std::vector<Vec2> points;
    u8 curve_type = PathType_Normal;
    u8 closed = 0;
};

struct VecOps : VectorViewFixture {
    Layer* vl = nullptr;

    void on_session(const std::function<void(Canvas*)>& f)
    {
        const std::function<void(Canvas*)>* arg = &f;
        session_run_sync([](Session* s) { (**(const std::function<void(Canvas*)>**)s->data)((Canvas*)s->object); },
                         nullptr, nullptr, canvas, &arg);
        settle();
    }
    void new_layer(u32 type)
    {
        vl = new_vector_layer(type);
        ASSERT_NE(vl, nullptr);
        ASSERT_EQ(vl->type, type);
    }
    // A shape of the paths on top of the layer, built on the session thread.
    Shape* add_shape(u32 id, const ShapeProperties& props, const std::vector<PathSpec>& specs)
    {
        Shape* made = nullptr;
        on_session([&](Canvas* c) {
            Shape* s = shape_new(id, &props);
            for (const PathSpec& k : specs) {
                Path* p = path_new_empty(k.curve_type);
                p->id = k.id;
                p->header.origin_x = k.origin.x;
                p->header.origin_y = k.origin.y;
                p->header.closed = k.closed;
                shape_add_path(s, p);
                for (const Vec2& v : k.points) path_add_ctlpt_at(p, nullptr, &v, 1.0, 1.0);
            }
            vector_layer_append_shape(vl, s);
            vector_layer_rebuild(c, vl);
            made = s;
        });
        return made;
    }
    std::vector<Shape*> shapes() const
    {
        std::vector<Shape*> out;
        for (auto* s = (Shape*)((VectorLayerState*)vl->vector_state)->shapes_first; s; s = s->next) out.push_back(s);
        return out;
    }
    std::vector<Path*> paths() const
    {
        std::vector<Path*> out;
        for (auto* p = (Path*)((VectorLayerState*)vl->vector_state)->paths_first; p; p = p->layer_next) out.push_back(p);
        return out;
    }
    Path* path(u32 id) const
    {
        for (Path* p : paths())
            if (p->id == id) return p;
        return nullptr;
    }
    static std::vector<ControlPoint*> points(const Path* p)
    {
        std::vector<ControlPoint*> out;
        for (auto* c = (ControlPoint*)p->ctlpts.first; c; c = c->next) out.push_back(c);
        return out;
    }
    // Canvas positions of a path's points.
    static std::vector<Vec2> at(const Path* p)
    {
        std::vector<Vec2> out;
        for (const ControlPoint* c : points(p))
            out.push_back({c->body.pos.x + p->header.origin_x, c->body.pos.y + p->header.origin_y});
        return out;
    }
    // Every shape's object record, as undo must give it back.
    std::vector<u8> records()
    {
        std::vector<u8> out;
        on_session([&](Canvas* c) {
            for (Shape* s : shapes()) {
                const std::vector<u8> b = shape_record(c, vl, s);
                EXPECT_FALSE(b.empty());
                out.insert(out.end(), b.begin(), b.end());
            }
        });
        return out;
    }
    u32 last_tool_id() const { return ((HistorySession*)canvas->history->steps.last)->tool_id; }

    // The press with the hover's result, the tool loaded as the view loads
    // it, one item per move (view and canvas points alike: the view is at
    // 100%), then the end of the drag.
    void run(u32 op, u32 part, u32 path_id, u32 ctlpt_id, Vec2 press, const std::vector<Vec2>& moves,
             const ToolRecord* with = nullptr, u32 sub_id = 0, double t = 0)
    {
        ToolPointerState s = {};
        s.hit_source = HIT_PATH;
        s.hit_operation = op;
        s.hit_part = part;
        s.hit_path_id = path_id;
        s.hit_ctlpt_id = ctlpt_id;
        s.hit_sub_id = sub_id;
        std::memcpy(&s.hit_t, &t, sizeof t);
        const double p[2] = {press.x, press.y};
        VectorEditContext* x = vector_edit_op_new(canvas, p, p, &s);
        ASSERT_NE(x, nullptr);
        if (with) vector_edit_op_configure(x, view, with);
        VectorEditItem* item = vector_edit_item(p, p);
        ASSERT_EQ(vector_edit_begin_session(&current_drag_session, canvas, x, item), 0);
        for (const Vec2& m : moves) {
            const double q[2] = {m.x, m.y};
            ASSERT_GE(session_drag_push(current_drag_session, vector_edit_item(q, q)), 0);
            settle(2);
        }
        session_drag_end(&current_drag_session);
        session_flush();
        settle();
    }
    void undo()
    {
        on_session([](Canvas* c) { history_undo_step(c); });
    }
    void redo()
    {
        on_session([](Canvas* c) { history_redo_step(c); });
    }
    // One step with the operation's tool id; undo gives back `before`, redo
    // the result.
    void one_step_undone(u32 steps_before, u32 op, const std::vector<u8>& before)
    {
        EXPECT_EQ(steps(), steps_before + 1);
        EXPECT_EQ(last_tool_id(), op + 52);
        const std::vector<u8> after = records();
        EXPECT_NE(after, before) << "the edit changed nothing";
        undo();
        EXPECT_EQ(records(), before) << "undo";
        redo();
        EXPECT_EQ(records(), after) << "redo";
    }
};

} // namespace vecops_fixture
