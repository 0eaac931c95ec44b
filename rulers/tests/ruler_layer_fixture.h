// A canvas with one ruler layer holding the record r: the set-up of the
// tests that work on a single ruler.
#pragma once

#include <gtest/gtest.h>

#include "document/canvas.h"
#include "document/layer.h"
#include "document/ruler_guide.h"
#include "foundation/mem.h"

struct OneRulerLayer : ::testing::Test {
    Canvas c = {};
    Layer l = {};
    RulerRecord r = {};
    // The layer, of the given type and id, holds r.
    void attach(u32 type, u32 id)
    {
        ASSERT_EQ(mem_init(), 0);
        l.type = type;
        l.id = id;
        l.ruler = &r;
    }
};
