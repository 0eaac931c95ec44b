// Layers whose records belong to other subsystems, made and changed by the
// layer commands in the program in this process (the services its start
// installs): a new perspective ruler layer, and a text layer rasterised,
// undo and redo with the ruler record and the text object intact.
#include "app/tests/canvas_program.h"

#include "app/commands.h"
#include "document/layer.h"
#include "document/layertree.h"
#include "document/ruler_guide.h"
#include "history/layerprops.h"

#include <cstring>
#include <vector>

namespace {

class ProgramLayers : public CanvasProgramRun {};

// The ruler record as bytes, read on the session thread.
std::vector<u8> ruler_bytes(Canvas* c, Layer* l)
{
    std::vector<u8> out;
    on_session_thread(c, [&](Canvas*) {
        if (l && l->ruler && layer_ruler_services)
            out.assign((const u8*)l->ruler, (const u8*)l->ruler + layer_ruler_services->record_size);
    });
    return out;
}

} // namespace

TEST_F(ProgramLayers, RulerLayerAndRasterisedTextUndoAndRedoWithTheirRecords)
{
    run([&] {
        Canvas* c = painted_canvas(64, 48);
        ASSERT_NE(c, nullptr);
        ASSERT_NE(layer_ruler_services, nullptr) << "the start installs the ruler services";

        command_run(id_of(L"Layer_NewVanis2"));
        Layer* p = canvas_current_ruler_layer(c, LAYER_TYPE_PERS);
        ASSERT_NE(p, nullptr);
        const u32 ruler_id = p->id;
        const std::vector<u8> record = ruler_bytes(c, p);
        ASSERT_FALSE(record.empty());
        command_run(id_of(L"Edit_Undo"));
        EXPECT_EQ(canvas_find_layer(c, ruler_id), nullptr);
        EXPECT_EQ(canvas_current_ruler_layer(c, LAYER_TYPE_PERS), nullptr);
        command_run(id_of(L"Edit_Redo"));
        p = canvas_find_layer(c, ruler_id);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(canvas_current_ruler_layer(c, LAYER_TYPE_PERS), p);
        EXPECT_EQ(ruler_bytes(c, p), record);

        Layer* t = add_layer(c, LAYER_TYPE_TEXT);
        ASSERT_NE(t, nullptr);
        ASSERT_NE(t->text, nullptr) << "the start installs the text services";
        const u32 text_id = t->id;
        select_layers(c, {t}, t);
        command_run(id_of(L"Layer_Rasterize"));
        // The raster layer takes the text layer's place under a new id.
        Layer* r = c->current_layer;
        ASSERT_NE(r, nullptr);
        const u32 raster_id = r->id;
        EXPECT_NE(raster_id, text_id);
        EXPECT_EQ(r->type, (u32)LAYER_TYPE_NORM);
        EXPECT_EQ(canvas_find_layer(c, text_id), nullptr);
        command_run(id_of(L"Edit_Undo"));
        Layer* back = canvas_find_layer(c, text_id);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->type, (u32)LAYER_TYPE_TEXT);
        EXPECT_NE(back->text, nullptr) << "the text object comes back with the layer";
        EXPECT_EQ(canvas_find_layer(c, raster_id), nullptr);
        command_run(id_of(L"Edit_Redo"));
        EXPECT_EQ(canvas_find_layer(c, text_id), nullptr);
        r = canvas_find_layer(c, raster_id);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->type, (u32)LAYER_TYPE_NORM);
        // The ruler layer came through the text layer's steps untouched.
        EXPECT_EQ(ruler_bytes(c, canvas_find_layer(c, ruler_id)), record);
    });
}
