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
        on_session_thread(c, [&](Canvas*) {
            TextLayout& l = t->text->lay;
            l.origin[0] = 12.5;
            l.origin[1] = 30.25;
            l.hvec[0] = 0.8;
            l.hvec[1] = 0.6;
            l.vvec[0] = -0.6;
            l.vvec[1] = 0.8;
            l.hlen = 40;
            l.vlen = 20;
            l.layout = 6;
            l.basrtlf = 1;
            const u8 ruby[6] = {60, 1, 2, 90, 1, 3};
            std::memcpy(l.ruby, ruby, sizeof(ruby));
            l.hobliq = 1;
            l.vobliq = 3;
            l.autohinv = 2;
            l.hintf = 1;
            l.aaf = 0;
            l.vertf = 1;
            // The block's bytes after the head's fields go wherever the block goes.
            for (size_t i = offsetof(TextLayout, vertf) + 1; i < TEXT_LAYOUT_SIZE; i++)
                t->text->layout[i] = (u8)(i * 5 + 1);
            for (int i = 0; i < TEXT_LAYOUT_SIZE; i++) t->text->style[i] = (u8)(i * 3 + 7);
            const wchar_t words[] = L"Words in a frame";
            EXPECT_EQ(text_set_content(t->text, words, (u32)wcslen(words)), 0u);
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
