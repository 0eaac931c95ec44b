// The services an ink Pen stroke through the real brush engine needs (the
// vector layer with its rendering, its history and the ink hooks), installed
// for a test's scope, for the tests of this folder that draw such strokes.
#pragma once

#include "brush/linework.h"
#include "brush/lwrender.h"
#include "document/layer.h"
#include "vector/inkstroke.h"
#include "vector/vector_history.h"
#include "vector/vector_layer.h"

struct InkWorld {
    InkWorld()
    {
        vector_layer_services_install(vector_render_hook);
        vector_history_install();
        vector_ink_hooks_install();
    }
    ~InkWorld()
    {
        brush_linework_hooks = {};
        layer_vector_services = nullptr;
    }
};
