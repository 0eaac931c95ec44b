// Layers whose records belong to other subsystems, made and changed by the
// layer commands in the program in this process (the services its start
// installs): a new perspective ruler layer, and a text layer rasterised,
// undo and redo with the ruler record and the whole text object intact.
#include "app/tests/canvas_program.h"
#include "app/tests/text_object_bytes.h"

#include "app/commands.h"
#include "document/layer.h"
#include "document/layertree.h"
#include "document/ruler_guide.h"
#include "history/layerprops.h"
#include "text/text_object.h"

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <string>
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

// The text object as undo must give it back, read on the session thread:
// the whole layout block, the whole style block and the characters (not the
// live object's pointers to its layer, canvas and hook, nor its grey byte).
std::vector<u8> text_bytes(Canvas* c, u32 layer_id)
{
    std::vector<u8> out;
    on_session_thread(c, [&](Canvas* c) { out = text_object_bytes(canvas_find_layer(c, layer_id)); });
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
        // Laid out and typed into as the text tool leaves it: a turned
        // vertical frame with ruby and oblique settings, a style and text.
        // Laid out and drawn as every edit leaves it (a box out of the
        // layer's reach is drawn from the origin (0, 0), stored in the text).
        on_session_thread(c, [&](Canvas* c) {
            EXPECT_TRUE(text_object_fill(t->text, 40, 20));
            ASSERT_NE(layerop_text_services->text_relayout, nullptr);
            EXPECT_EQ(layerop_text_services->text_relayout(t->text), 0);
            layerop_text_services->textlayer_rasterize(c, t);
        });
        const std::vector<u8> text_before = text_bytes(c, text_id);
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
        EXPECT_EQ(first_difference(text_bytes(c, text_id), text_before), "equal") << "undo";
        EXPECT_EQ(canvas_find_layer(c, raster_id), nullptr);
        command_run(id_of(L"Edit_Redo"));
        EXPECT_EQ(canvas_find_layer(c, text_id), nullptr);
        r = canvas_find_layer(c, raster_id);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->type, (u32)LAYER_TYPE_NORM);
        command_run(id_of(L"Edit_Undo"));
        EXPECT_EQ(first_difference(text_bytes(c, text_id), text_before), "equal") << "undo after redo";
        command_run(id_of(L"Edit_Redo"));
        EXPECT_EQ(canvas_find_layer(c, text_id), nullptr);
        // The ruler layer came through the text layer's steps untouched.
        EXPECT_EQ(ruler_bytes(c, canvas_find_layer(c, ruler_id)), record);
    });
}
