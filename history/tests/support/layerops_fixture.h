// Pieces of the layer operation tests: recorded steps, steps that abort at a
// chosen fault point, the notices posted, and layers made for a test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "document/layername.h"
#include "document/locks.h"
#include "foundation/err.h"
#include "foundation/sarray.h"
#include "history/history.h"
#include "history/bgtask.h"
#include "history/histmem.h"
#include "history/history_api.h"
#include "history/tiles.h"
#include "history/layerlife.h"
#include "history/undo.h"
#include "history/tests/support/opsfix.h"

// Notices posted through layer_notice_post.
struct NoticeLog {
    static inline std::vector<std::wstring> keys;
    NoticeLog()
    {
        keys.clear();
        layer_notice_post = [](Canvas*, const wchar_t* key) { keys.push_back(key); };
    }
    ~NoticeLog() { layer_notice_post = nullptr; }
};

struct LayerOpsFixture : OpsFixture {
    void TearDown() override
    {
        history_fault_countdown = 0;
        OpsFixture::TearDown();
    }
};

// Runs op in one step; the result of closing it (1 recorded, 0 dropped).
inline int lo_step(Canvas* c, const std::function<void()>& op, u32 session_type = 20)
{
    history_begin_session(c, session_type, 0);
    op();
    return history_end_session(c);
}

// Runs op in a step with the fault seam armed at `countdown`: true when it
// aborted there (the step is then cancelled, as the command's end function
// does); false when it ran to its end (the step is closed).
inline bool lo_step_aborting_at(Canvas* c, i32 countdown, const std::function<void()>& op)
{
    history_begin_session(c, 20, 0);
    history_fault_countdown = countdown;
    try {
        op();
    } catch (const ErrAbort&) {
        history_fault_countdown = 0;
        history_cancel_session(c);
        return true;
    }
    history_fault_countdown = 0;
    history_end_session(c);
    return false;
}

// A new raster (or other) layer inserted before `before` without history.
inline Layer* lo_layer(Canvas* c, Layer* before, u32 type = LAYER_TYPE_NORM, u32 depth = 0, const wchar_t* name = nullptr)
{
    LayerCreateParams p = {};
    p.type = type;
    Layer* l = layer_create(c, &p, name ? 0 : LAYER_CREATE_DEFAULT_NAME);
    EXPECT_NE(l, nullptr);
    if (!l) return nullptr;
    if (name) layer_set_name(l, name, 0);
    l->folder_depth = (u8)depth;
    canvas_layer_insert(c, before, l);
    return l;
}

// The canvas's target array holding the layers.
inline void lo_targets(Canvas* c, std::initializer_list<Layer*> layers)
{
    if (!c->arrays[0]) c->arrays[0] = sarray_create();
    sarray_reset(c->arrays[0]);
    i32 i = 0;
    for (Layer* l : layers) sarray_set(c->arrays[0], i++, l);
}

inline u32 lo_step_count(Canvas* c)
{
    u32 n = 0;
    for (HistorySession* s = (HistorySession*)c->history->steps.first; s; s = s->next) n++;
    return n;
}

// Lets the background work release the tiles of dropped steps (run here),
// as the idle pass would.
inline void lo_settle(Canvas* c)
{
    canvas_flush_dirty_layers(c);
    bgtask_serve_inline(c->history);
    canvas_freetds(c);
}
