// A real view over a canvas with a history (the selection behaviours'
// fixture) with the vector engine installed for the views: the base of the
// linework and shape tool tests.
#pragma once

#include "history/layerlife.h"
#include "vector/vecedit.h"
#include "vector/vector_history.h"
#include "vector/vector_hover.h"
#include "vector/vector_layer.h"
#include "view/tests/support/selectview.h"
#include "view/vectorbeh.h"

struct VectorViewFixture : SelectViewFixture {
    void SetUp() override
    {
        SelectViewFixture::SetUp();
        if (HasFatalFailure()) return;
        vector_layer_services_install(nullptr);
        vector_history_install();
        vector_edit_view_install();
        view_input_shell.path_hover_test = vector_hover_test;
    }
    // A new layer of the type above the current one, made current, as its
    // own history step; the new current layer.
    Layer* new_vector_layer(u32 type)
    {
        session_run_sync(
            [](Session* s) {
                auto* c = (Canvas*)s->object;
                history_begin_session(c, 12, 0);
                LayerNewParams p = {};
                p.type = *(u32*)s->data;
                p.has_rect = 1;
                p.rect = c->rect;
                Layer* l = layerop_create_layer(c, c->current_layer, &p);
                canvas_set_current_layer(c, l);
                canvas_rebuild_composition(c);
                history_end_session(c);
            },
            nullptr, nullptr, canvas, &type);
        selectview::settle();
        return canvas->current_layer;
    }
    void TearDown() override
    {
        view_vector_engine = {};
        SelectViewFixture::TearDown();
        layer_vector_services = nullptr;
    }
};
