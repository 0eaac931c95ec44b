// The vanishing-point ruler's handles as the ruler tool finds them: the ground
// corners from two vanishing points on, the height handles only with three
// and only while they can place the red point; a one-point ruler has none.
#include <gtest/gtest.h>

#include <cmath>

#include "rulers/ruler_edit.h"
#include "rulers/ruler_history.h"
#include "rulers/ruler_layer.h"
#include "rulers/tests/ruler_layer_fixture.h"
#include "view/behaviour.h"

namespace {

struct VanishingRulerHandles : OneRulerLayer {
    void SetUp() override
    {
        attach(LAYER_TYPE_PERS, 5);
        c.current_rulers[LAYER_TYPE_PERS - LAYER_TYPE_NGRD] = &l;
    }
    // A ruler of n points, turned and away from the canvas origin so that
    // the handles are found through its frame.
    void make(u32 n)
    {
        perspective_ruler_init(nullptr, &r, l.id, n);
        r.origin_x = r.origin_copy_x = 300;
        r.origin_y = r.origin_copy_y = 200;
        r.angle = 0.4;
    }
    // The handle the pointer finds over point i (-1: none).
    i64 hit_at(u32 i)
    {
        ToolPointerState s = {};
        s.ui_scale = 1;
        s.view_factor = 1;
        s.hit_distance = HUGE_VAL;
        const Vec2 p = ruler_from_local(&r, &r.points[i]);
        s.cursor_pos[0] = p.x;
        s.cursor_pos[1] = p.y;
        perspective_ruler_hit_test(&c, &s);
        if (s.hit_source != HIT_PERS_RULER) return -1;
        EXPECT_EQ(s.hit_part, (u32)RULER_HIT_POINT);
        EXPECT_EQ(s.hit_operation, (u32)RULER_MODE_POINT);
        return s.hit_ctlpt_id;
    }
};

TEST_F(VanishingRulerHandles, HeightHandlesOnlyWithThreePoints)
{
    for (u32 n = 1; n <= 3; n++) {
        SCOPED_TRACE(n);
        make(n);
        for (u32 i = 9; i <= 13; i++) {
            SCOPED_TRACE(i);
            const bool handle = (n >= 2 && i <= 11) || (n == 3 && i >= 12);
            EXPECT_EQ(hit_at(i), handle ? (i64)i : -1);
        }
    }
}

// With three points and the left corner moved onto the vertical through the
// origin, its height handle cannot place the red point: it is not a handle,
// while the right one still is.
TEST_F(VanishingRulerHandles, AHeightHandleThatCannotPlaceTheRedPointIsNotOne)
{
    make(3);
    r.points[9].x = 0;
    perspective_ruler_update(nullptr, &r);
    ASSERT_EQ(r.point_flags[12], 0);
    ASSERT_EQ(r.point_flags[13], 1);
    EXPECT_EQ(hit_at(12), -1);
    EXPECT_EQ(hit_at(13), 13);
    EXPECT_EQ(hit_at(9), 9);
}

} // namespace
