// Ruler layers in the history: their state is recorded before and after a
// change and undo makes a ruler that was current current again; duplicates
// copy the record and take over the current slot; clearing and deleting a
// ruler layer are undone with its state; the visibility and the grid
// divisions of the property dialog come back; and a stored record of
// another kind, tag or length is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "document/canvas.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "history/bgtask.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/layerlife.h"
#include "history/layerprops.h"
#include "history/undo.h"
#include "history/tests/support/layerops_fixture.h"
#include "rulers/canvas_ruler.h"
#include "rulers/ruler_history.h"
#include "rulers/ruler_layer.h"

namespace {

bool same_ruler(const RulerRecord& a, const RulerRecord& b)
{
    return a.owner_layer_id == b.owner_layer_id && a.kind == b.kind && a.visible == b.visible &&
           a.line_symmetry == b.line_symmetry && a.pixel_boundary == b.pixel_boundary &&
           a.vanishing_points == b.vanishing_points && a.divisions == b.divisions &&
           memcmp(a.grid_divisions, b.grid_divisions, sizeof(a.grid_divisions)) == 0 && a.origin_x == b.origin_x &&
           a.origin_y == b.origin_y && a.origin_copy_x == b.origin_copy_x && a.origin_copy_y == b.origin_copy_y &&
           a.angle == b.angle;
}

struct RulerHistory : OpsFixture {
    std::unique_ptr<HistCanvas> canvas;
    Canvas* c = nullptr;
    void SetUp() override
    {
        OpsFixture::SetUp();
        ruler_layer_services_install();
        ruler_history_services_install();
        canvas = std::make_unique<HistCanvas>(200, 100);
        c = canvas->c;
        ASSERT_NE(c, nullptr);
    }
    void TearDown() override
    {
        canvas.reset();
        layerop_ruler_services = nullptr;
        layer_ruler_services = nullptr;
        OpsFixture::TearDown();
    }
    template <typename F> void step(F&& op) { EXPECT_EQ(lo_step(c, op), 1); }
    Layer* ruler_layer(u32 type, u64 option = 0)
    {
        LayerNewParams p = {};
        p.type = type;
        p.option = option;
        Layer* l = nullptr;
        step([&] { l = layerop_create_layer(c, c->layers.first, &p); });
        EXPECT_NE(l, nullptr);
        EXPECT_NE(l ? l->ruler : nullptr, nullptr);
        return l;
    }
};

TEST_F(RulerHistory, UndoMakesTheRulerThatWasCurrentCurrentAgain)
{
    Layer* r = ruler_layer(LAYER_TYPE_PERS, 2);
    canvas_set_current_ruler_layer(c, LAYER_TYPE_PERS, r);
    const RulerRecord old = *r->ruler;
    step([&] {
        layerop_record_vanishing(c, r->ruler, r, false);
        r->ruler->origin_x = 55;
        canvas_set_current_ruler_layer(c, LAYER_TYPE_PERS, nullptr);
        layerop_record_vanishing(c, r->ruler, r, true);
    });
    history_undo_step(c);
    EXPECT_EQ(canvas_current_ruler_layer(c, LAYER_TYPE_PERS), r);
    EXPECT_TRUE(same_ruler(*r->ruler, old));
    history_redo_step(c);
    EXPECT_EQ(r->ruler->origin_x, 55);
    EXPECT_EQ(r->ruler->origin_copy_x, 55); // recomputed after the read
    EXPECT_EQ(canvas_current_ruler_layer(c, LAYER_TYPE_PERS), r); // the after form was not current: left alone
}

TEST_F(RulerHistory, DuplicateCopiesTheRecordAndTheCurrentSlot)
{
    Layer* r = ruler_layer(LAYER_TYPE_SYMM);
    symmetric_ruler_set(r->ruler, 6, true, false);
    r->ruler->origin_x = 12;
    canvas_set_current_ruler_layer(c, LAYER_TYPE_SYMM, r);
    Layer* copy = nullptr;
    step([&] { copy = layerop_duplicate_layer(c, r, 0, r, true, nullptr); });
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->ruler->owner_layer_id, copy->id);
    EXPECT_EQ(copy->ruler->divisions, 6);
    EXPECT_EQ(copy->ruler->origin_x, 12);
    EXPECT_EQ(canvas_current_ruler_layer(c, LAYER_TYPE_SYMM), copy);
    const u32 copy_id = copy->id;
    history_undo_step(c);
    EXPECT_EQ(canvas_find_layer(c, copy_id), nullptr);
    EXPECT_EQ(canvas_current_ruler_layer(c, LAYER_TYPE_SYMM), r);
    history_redo_step(c);
    Layer* again = canvas_find_layer(c, copy_id);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->ruler->divisions, 6);
    EXPECT_EQ(canvas_current_ruler_layer(c, LAYER_TYPE_SYMM), again);
}

TEST_F(RulerHistory, ClearAndDeleteAreUndoneWithTheRulerState)
{
    Layer* r = ruler_layer(LAYER_TYPE_GRID, 3);
    perspective_grid_set(r->ruler, 3, 5, 6);
    r->ruler->origin_y = 33;
    perspective_grid_update(c, r->ruler);
    const RulerRecord set = *r->ruler;
    step([&] { layerop_clear_layer(c, r); });
    EXPECT_EQ(r->ruler->grid_divisions[0], 4); // the initial state of its kind
    EXPECT_EQ(r->ruler->vanishing_points, 3u);
    EXPECT_EQ(r->ruler->origin_y, 0);
    history_undo_step(c);
    EXPECT_TRUE(same_ruler(*r->ruler, set));
    const u32 id = r->id;
    step([&] { layerop_delete_layer(c, r); });
    EXPECT_EQ(canvas_find_layer(c, id), nullptr);
    history_undo_step(c);
    Layer* back = canvas_find_layer(c, id);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(same_ruler(*back->ruler, set));
}

TEST_F(RulerHistory, VisibilityAndGridDivisionsComeBack)
{
    Layer* r = ruler_layer(LAYER_TYPE_GRID, 2);
    step([&] {
        layerop_record_ruler_visibility(c, r->ruler, r, false);
        r->ruler->visible = 0;
        layerop_record_ruler_visibility(c, r->ruler, r, true);
    });
    history_undo_step(c);
    EXPECT_EQ(r->ruler->visible, 1);
    history_redo_step(c);
    EXPECT_EQ(r->ruler->visible, 0);
    // The property dialog's divisions, clamped when applied.
    step([&] {
        for (u32 type : {HAT_LAYUPROP, HAT_LAYRPROP}) {
            HistoryAction* a = history_add_action(c, r, type);
            const i32 n[3] = {type == HAT_LAYUPROP ? 1 : 7, type == HAT_LAYUPROP ? 1 : 500, 2};
            memcpy(a->fields.rulerprops.nts, n, sizeof(n));
            a->fields.rulerprops.xdivf = 1;
            history_action_done(a);
        }
        perspective_grid_set(r->ruler, 7, 500, 2);
    });
    EXPECT_EQ(r->ruler->grid_divisions[1], 100);
    history_undo_step(c);
    EXPECT_EQ(r->ruler->grid_divisions[0], 1);
    EXPECT_EQ(r->ruler->grid_divisions[1], 1);
    history_redo_step(c);
    EXPECT_EQ(r->ruler->grid_divisions[0], 7);
    EXPECT_EQ(r->ruler->grid_divisions[1], 100);
}

TEST_F(RulerHistory, StoredRecordsOfAnotherShapeAreRefused)
{
    Layer* sym = ruler_layer(LAYER_TYPE_SYMM);
    Layer* pers = ruler_layer(LAYER_TYPE_PERS, 2);
    symmetric_ruler_set(sym->ruler, 9, false, false);
    struct Case {
        const char* what;
        int cut;     // bytes dropped from the end
        int spoil;   // byte index set to 'x' (-1: none)
        Layer* into; // the layer the reader fills
        bool ok;
    };
    const Case cases[] = {
        {"as written", 0, -1, sym, true},
        {"another layer type", 0, -1, pers, false},
        {"truncated head", 20, -1, sym, false},
        {"without its end", 4, -1, sym, false},
        {"another tag", 0, 1, sym, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        SectorMemoryStream* ms = memstream_create(256, false);
        ASSERT_EQ(layerop_ruler_services->chunk_write(ms, sym->ruler, LAYER_TYPE_SYMM), 0);
        u64 size = 0;
        memstream_get_size(ms, &size);
        memstream_set_size(ms, size - (u64)k.cut);
        if (k.spoil >= 0) {
            memstream_seek(ms, k.spoil, STREAM_ORIGIN_SET);
            memstream_write(ms, "x", 1);
        }
        const RulerRecord kept = *k.into->ruler;
        k.into->ruler->divisions = 3;
        const int got = layerop_ruler_services->chunk_read(ms, c, k.into, false);
        EXPECT_EQ(got == 0, k.ok);
        if (k.ok) {
            EXPECT_EQ(k.into->ruler->divisions, 9);
        }
        *k.into->ruler = kept;
        memstream_destroy(&ms);
    }
}

} // namespace

namespace {

// A canvas ruler of the kind with a fitted ellipse.
RulerRecord ellipse_ruler(u32 kind)
{
    RulerRecord r = {};
    r.kind = kind;
    r.visible = 1;
    r.origin_x = 100.5;
    r.origin_y = 50.5;
    r.ellipse.frame = {100.5, 50.5, 1.0, 0.0};
    r.ellipse.ax = 1.0;
    r.ellipse.major = 80.0;
    r.ellipse.minor = 30.0;
    r.ellipse.valid = 1;
    r.snap = 1;
    // The quadrilateral whose inscribed ellipse that is: 160 by 60.
    RulerKindBlock& b = r.blocks[RULER_BLOCK_QUAD];
    b.used = 1;
    b.x = 100.5, b.y = 50.5;
    b.points[0] = {-80.0, -30.0};
    b.points[1] = {80.0, -30.0};
    b.points[2] = {80.0, 30.0};
    b.points[3] = {-80.0, 30.0};
    return r;
}

} // namespace

// A canvas ruler's kind blocks, ellipse and snap flag come back with undo and
// redo of its history record.
TEST_F(RulerHistory, CanvasRulerEllipseIsStored)
{
    RulerRecord* own = c->canvas_rulers[CANVAS_RULER_SLOT_OWN];
    ASSERT_NE(own, nullptr);
    *own = ellipse_ruler(CANVAS_RULER_CONCENTRIC);
    const RulerRecord before = *own;
    step([&] {
        layerop_record_canvas_ruler(c, own, nullptr, own->kind, false);
        own->ellipse.major = 120.0;
        own->ellipse.angle = 0.5;
        own->snap = 0;
        // Wider: 240 by 60.
        own->blocks[RULER_BLOCK_QUAD].points[0].x = own->blocks[RULER_BLOCK_QUAD].points[3].x = -120.0;
        own->blocks[RULER_BLOCK_QUAD].points[1].x = own->blocks[RULER_BLOCK_QUAD].points[2].x = 120.0;
        layerop_record_canvas_ruler(c, own, nullptr, own->kind, true);
    });
    history_undo_step(c);
    EXPECT_EQ(own->kind, (u32)CANVAS_RULER_CONCENTRIC);
    EXPECT_EQ(memcmp(&own->ellipse, &before.ellipse, sizeof(RulerEllipse)), 0);
    EXPECT_EQ(own->snap, 1);
    EXPECT_EQ(own->blocks[RULER_BLOCK_QUAD].points[2].x, 80.0);
    EXPECT_EQ(own->blocks[RULER_BLOCK_QUAD].used, 1);
    history_redo_step(c);
    EXPECT_EQ(own->ellipse.major, 120.0);
    EXPECT_EQ(own->ellipse.angle, 0.5);
    EXPECT_EQ(own->snap, 0);
    EXPECT_EQ(own->blocks[RULER_BLOCK_QUAD].points[2].x, 120.0);
    // Strokes read the active record: its ellipse is the one inscribed in
    // the restored quadrilateral.
    const RulerRecord* active = c->canvas_rulers[CANVAS_RULER_SLOT_ACTIVE];
    EXPECT_EQ(active->kind, (u32)CANVAS_RULER_CONCENTRIC);
    EXPECT_EQ(active->ellipse.valid, 1);
    EXPECT_NEAR(active->ellipse.major, 120.0, 1e-6);
    EXPECT_NEAR(active->ellipse.minor, 30.0, 1e-6);
    history_undo_step(c);
    EXPECT_EQ(active->ellipse.valid, 1);
    EXPECT_NEAR(active->ellipse.major, 80.0, 1e-6);
    EXPECT_NEAR(active->ellipse.minor, 30.0, 1e-6);
    EXPECT_NEAR(active->ellipse.frame.ox, 100.5, 1e-9);
    EXPECT_EQ(active->snap, 1);
}

// A stored canvas ruler whose ellipse could not come from a fit is read as
// one without an ellipse; the other bytes are held to their ranges.
TEST_F(RulerHistory, CraftedCanvasRulerRecordsReadSafely)
{
    const double nan = std::nan("");
    struct Case {
        const char* what;
        void (*spoil)(RulerRecord* r, double nan);
        u32 kind_read;
        bool ellipse_kept;
    };
    const Case cases[] = {
        {"as written", [](RulerRecord*, double) {}, CANVAS_RULER_ELLIPSE, true},
        {"radius not a number", [](RulerRecord* r, double n) { r->ellipse.major = n; }, CANVAS_RULER_ELLIPSE, false},
        {"frame not finite", [](RulerRecord* r, double) { r->ellipse.frame.ox = HUGE_VAL; }, CANVAS_RULER_ELLIPSE, false},
        {"negative radius", [](RulerRecord* r, double) { r->ellipse.minor = -3.0; }, CANVAS_RULER_ELLIPSE, false},
        {"zero radius", [](RulerRecord* r, double) { r->ellipse.major = 0.0; }, CANVAS_RULER_ELLIPSE, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        RulerRecord r = ellipse_ruler(CANVAS_RULER_ELLIPSE);
        r.snap = 7;
        r.ellipse.valid = 3;
        r.visible = 9;
        k.spoil(&r, nan);
        SectorMemoryStream* ms = memstream_create(256, false);
        ASSERT_EQ(layerop_ruler_services->canvas_ruler_chunk_write(ms, &r, r.kind), 0);
        RulerRecord out = {};
        const int got = layerop_ruler_services->canvas_ruler_chunk_read(ms, &out);
        memstream_destroy(&ms);
        ASSERT_EQ(got, 0);
        EXPECT_EQ(out.kind, k.kind_read);
        EXPECT_EQ(out.snap, 1);
        EXPECT_EQ(out.visible, 1);
        if (k.ellipse_kept) {
            EXPECT_EQ(out.ellipse.valid, 1);
            EXPECT_EQ(out.ellipse.major, 80.0);
        } else {
            EXPECT_EQ(out.ellipse.valid, 0);
            EXPECT_EQ(out.ellipse.major, 10.0);
            EXPECT_EQ(out.ellipse.minor, 10.0);
            EXPECT_EQ(out.ellipse.ax, 0.0);
            EXPECT_TRUE(std::isfinite(out.ellipse.frame.ox));
        }
    }
    // A record of another tag is refused; a kind byte beyond the canvas
    // kinds leaves the kind as it was.
    RulerRecord r = ellipse_ruler(CANVAS_RULER_STRAIGHT);
    SectorMemoryStream* ms = memstream_create(256, false);
    ASSERT_EQ(layerop_ruler_services->canvas_ruler_chunk_write(ms, &r, 9), 0);
    RulerRecord out = {};
    out.kind = CANVAS_RULER_PARALLEL;
    EXPECT_EQ(layerop_ruler_services->canvas_ruler_chunk_read(ms, &out), 0);
    EXPECT_EQ(out.kind, (u32)CANVAS_RULER_PARALLEL);
    memstream_seek(ms, 0, STREAM_ORIGIN_SET);
    memstream_write(ms, "lmin", 4);
    EXPECT_NE(layerop_ruler_services->canvas_ruler_chunk_read(ms, &out), 0);
    memstream_destroy(&ms);
}

// A quadrilateral whose numbers are not finite gives no ellipse of no
// number to follow. Stored (a broken step file or canvas file), the block
// reads as empty and the ruler takes its first place again; in the active
// record (an edit that reached such a number), the refit from the block
// gives no ellipse: the stored ellipse's own check does not cover the
// block, and a stroke snapped to an ellipse in a frame of no number would
// paint nowhere.
TEST_F(RulerHistory, StoredQuadrilateralNotFiniteGivesNoEllipse)
{
    const double nan = std::nan("");
    struct Case {
        const char* what;
        void (*spoil)(RulerKindBlock* b, double nan);
        bool fitted;
    };
    const Case cases[] = {
        {"as written", [](RulerKindBlock*, double) {}, true},
        {"position not a number", [](RulerKindBlock* b, double n) { b->x = n; }, false},
        {"position infinite", [](RulerKindBlock* b, double) { b->y = -HUGE_VAL; }, false},
        {"angle not a number", [](RulerKindBlock* b, double n) { b->angle = n; }, false},
        {"angle infinite", [](RulerKindBlock* b, double) { b->angle = HUGE_VAL; }, false},
        {"corner not a number", [](RulerKindBlock* b, double n) { b->points[2].x = n; }, false},
        {"corner infinite", [](RulerKindBlock* b, double) { b->points[0].y = HUGE_VAL; }, false},
    };
    for (u32 kind : {(u32)CANVAS_RULER_ELLIPSE, (u32)CANVAS_RULER_CONCENTRIC}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << ": " << k.what);
            RulerRecord r = ellipse_ruler(kind);
            k.spoil(&r.blocks[RULER_BLOCK_QUAD], nan);
            SectorMemoryStream* ms = memstream_create(256, false);
            ASSERT_EQ(layerop_ruler_services->canvas_ruler_chunk_write(ms, &r, r.kind), 0);
            RulerRecord* own = c->canvas_rulers[CANVAS_RULER_SLOT_OWN];
            ASSERT_NE(own, nullptr);
            *own = {};
            const int got = layerop_ruler_services->canvas_ruler_chunk_read(ms, own);
            memstream_destroy(&ms);
            ASSERT_EQ(got, 0);
            const RulerKindBlock& read = own->blocks[RULER_BLOCK_QUAD];
            if (!k.fitted) {
                EXPECT_TRUE(read.x == 0 && read.y == 0 && read.angle == 0 && read.points[0].y == 0 &&
                            read.points[2].x == 0)
                    << "a block of no number was read as written";
            }
            canvas_ruler_rebuild(c);
            RulerRecord* active = c->canvas_rulers[CANVAS_RULER_SLOT_ACTIVE];
            ASSERT_EQ(active->kind, kind);
            if (k.fitted) {
                ASSERT_EQ(active->ellipse.valid, 1);
                EXPECT_NEAR(active->ellipse.major, 80.0, 1e-6);
                EXPECT_NEAR(active->ellipse.minor, 30.0, 1e-6);
            } else {
                // Read as empty, the ruler was placed anew: whatever it
                // fits is of finite numbers.
                if (active->ellipse.valid) {
                    EXPECT_TRUE(std::isfinite(active->ellipse.major) && std::isfinite(active->ellipse.minor) &&
                                std::isfinite(active->ellipse.frame.ox) && std::isfinite(active->ellipse.cx));
                }
                // The same numbers reaching the active record itself.
                k.spoil(&active->blocks[RULER_BLOCK_QUAD], nan);
                active->blocks[RULER_BLOCK_QUAD].used = 1;
                canvas_ruler_block_apply(active);
                canvas_ruler_quad_rebuild(active);
            }
            const RulerEllipse& e = active->ellipse;
            ASSERT_EQ(e.valid, k.fitted ? 1 : 0);
            // Nowhere on the canvas snaps to a point of no number, and the
            // concentric ellipse through a point is never one.
            for (const Vec2 at : {Vec2{100.5, 50.5}, Vec2{20, 90}, Vec2{190, 10}}) {
                Vec2 p = at;
                double angle = -1;
                if (canvas_ruler_ellipse_snap(active, &p, &angle)) {
                    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(angle))
                        << at.x << ", " << at.y << " snapped to " << p.x << ", " << p.y << " at " << angle;
                } else {
                    EXPECT_FALSE(k.fitted);
                    EXPECT_EQ(p.x, at.x);
                    EXPECT_EQ(p.y, at.y);
                }
                RulerRecord through = *active;
                ruler_concentric_through(&through, &at);
                if (through.ellipse.valid) {
                    EXPECT_TRUE(std::isfinite(through.ellipse.frame.ox) && std::isfinite(through.ellipse.cx) &&
                                std::isfinite(through.ellipse.major) && std::isfinite(through.ellipse.ax));
                }
            }
        }
    }
}
