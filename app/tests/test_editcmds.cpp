// The Edit commands in the program in this process: what Copy takes and
// Paste makes (layers, their selection, the canvas selection, pixels), the
// copy buffer when the clipboard is held by another process, the image
// another program reads from the clipboard, Undo during a modal operation,
// and Select All.
#include "app/tests/program_run.h"
#include "app/tests/canvas_steps.h"
#include "app/tests/clipboard_support.h"
#include "app/tests/notice_text.h"

#include "app/clipowner.h"
#include "app/commands.h"
#include "app/editcmds.h"
#include "app/modal.h"
#include "app/notice.h"
#include "document/compose.h"
#include "document/layername.h"
#include "document/session.h"
#include "document/tilegrid.h"
#include "fileio/clipboard.h"
#include "fileio/copybuf.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/layerlife.h"
#include "history/selection.h"
#include "history/transfer.h"
#include "history/undo.h"
#include "ui/canvasdialogs.h"

#include <algorithm>
#include <functional>

namespace {

u32 id_of(const wchar_t* key) { return ui_text_id(key); }

u32 items_of(const CopyBuffer* b)
{
    u32 n = 0;
    for (CopyBufferItem* it = b ? copybuf_first(b) : nullptr; it; it = it->next) n++;
    return n;
}

i32 new_width = 64, new_height = 48;
int answer_new_canvas(HWND, CanvasCreateParams* s)
{
    s->format.width = new_width;
    s->format.height = new_height;
    return 1;
}

// The exact bounds of the layer's pixels, empty without any.
Rect content_of(const Layer* l)
{
    Rect r = {};
    if (!tilegrid_exact_bounds(l->levels[0], &r)) r = {};
    return r;
}

class EditCommands : public ProgramRun {
protected:
    void SetUp() override
    {
        ProgramRun::SetUp();
        if (HasFatalFailure()) return;
        new_width = 64;
        new_height = 48;
        canvas_dialogs.new_canvas = answer_new_canvas;
        clear_clipboard();
    }
    void TearDown() override
    {
        canvas_dialogs = {};
        clear_clipboard();
        ProgramRun::TearDown();
    }
    // A 64 x 48 canvas with two painted layers, B above A.
    static Canvas* two_layer_canvas(Layer** a, Layer** b)
    {
        command_run(id_of(L"File_New"));
        Canvas* c = app_current_canvas;
        EXPECT_NE(c, nullptr);
        if (!c) return nullptr;
        *a = c->current_layer;
        paint_pattern(c, *a, 1);
        *b = add_layer(c);
        paint_pattern(c, *b, 2);
        return c;
    }
    // The two-layer canvas with the rectangle selected and B the one layer
    // the copy commands take.
    static Canvas* selected_on_b(Rect r, Layer** a, Layer** b)
    {
        Canvas* c = two_layer_canvas(a, b);
        if (!c) return nullptr;
        select_rect(c, r);
        select_layers(c, {}, *b);
        return c;
    }
};

} // namespace

// Copy of a selection on two selected layers gives two items; Paste makes
// two layers, both selected, and deselects; copying from one layer and
// pasting with Edit_PasteNoDesel makes one layer, not selected, and keeps
// the selection. The pasted pixels are the copied ones, only inside the
// selection.
TEST_F(EditCommands, PasteSelectsSeveralNewLayersAndDeselectsUnlessAskedNot)
{
    run([&] {
        Layer *A, *B;
        Canvas* c = two_layer_canvas(&A, &B);
        ASSERT_NE(c, nullptr);
        const u32 b_at = pixel_of(B, 15, 15);
        select_rect(c, {10, 10, 30, 30});
        select_layers(c, {A, B}, B);
        command_run(id_of(L"Edit_Copy"));
        ASSERT_NE(app_clipboard.buffer, nullptr);
        EXPECT_EQ(items_of(app_clipboard.buffer), 2u);
        EXPECT_EQ(c->selection_has_content, 1) << "a copy leaves the selection";
        const size_t before = layers_of(c).size();
        command_run(id_of(L"Edit_Paste"));
        std::vector<Layer*> now = layers_of(c);
        ASSERT_EQ(now.size(), before + 2);
        u32 selected_new = 0;
        for (Layer* l : now)
            if (l != A && l != B && l->selected) selected_new++;
        EXPECT_EQ(selected_new, 2u);
        EXPECT_EQ(c->selection_has_content, 0) << "Paste deselects";
        // The layers keep their order: the copy of B above the copy of A,
        // both above B; the copy of B is current.
        ASSERT_EQ(now[2], B);
        EXPECT_EQ(c->current_layer, now[1]);
        EXPECT_EQ(pixel_of(now[0], 15, 15), b_at);
        EXPECT_EQ(pixel_of(now[0], 5, 5) >> 24, 0u) << "nothing outside the selection";
        EXPECT_EQ(pixel_of(now[1], 15, 15), pixel_of(A, 15, 15));

        select_rect(c, {0, 0, 8, 8});
        select_layers(c, {}, B);
        command_run(id_of(L"Edit_Copy"));
        EXPECT_EQ(items_of(app_clipboard.buffer), 1u);
        command_run(id_of(L"Edit_PasteNoDesel"));
        now = layers_of(c);
        ASSERT_EQ(now.size(), before + 3);
        for (Layer* l : now) EXPECT_FALSE(l->selected) << "one item: no layer is selected";
        EXPECT_EQ(c->selection_has_content, 1);

        // Both pastes go back step by step (the selection between them is
        // a step of its own).
        command_run(id_of(L"Edit_Undo"));
        EXPECT_EQ(layers_of(c).size(), before + 2);
        EXPECT_EQ(c->selection_has_content, 1);
        command_run(id_of(L"Edit_Undo"));
        command_run(id_of(L"Edit_Undo"));
        EXPECT_EQ(layers_of(c).size(), before);
        EXPECT_EQ(c->selection_has_content, 1) << "the deselection went back too";
        command_run(id_of(L"Edit_Redo"));
        EXPECT_EQ(layers_of(c).size(), before + 2);
        EXPECT_EQ(c->selection_has_content, 0);
    });
}

// Cut takes the pixels out as one step and clears the selection; undo
// brings both back.
TEST_F(EditCommands, CutIsOneStepThatUndoes)
{
    run([&] {
        Layer *A, *B;
        Canvas* c = two_layer_canvas(&A, &B);
        ASSERT_NE(c, nullptr);
        const u32 at = pixel_of(B, 12, 12);
        select_rect(c, {10, 10, 20, 20});
        select_layers(c, {}, B);
        command_run(id_of(L"Edit_Cut"));
        ASSERT_NE(app_clipboard.buffer, nullptr);
        EXPECT_EQ(pixel_of(B, 12, 12) >> 24, 0u);
        EXPECT_EQ(pixel_of(B, 25, 25) >> 24, 0xFFu);
        EXPECT_EQ(c->selection_has_content, 0);
        command_run(id_of(L"Edit_Undo"));
        EXPECT_EQ(pixel_of(B, 12, 12), at);
        EXPECT_EQ(c->selection_has_content, 1);
        // Nothing selected: nothing to cut, the clipboard is untouched.
        command_run(id_of(L"Edit_Undo"));
        EXPECT_EQ(c->selection_has_content, 0);
        CopyBuffer* kept = app_clipboard.buffer;
        command_run(id_of(L"Edit_Cut"));
        EXPECT_EQ(app_clipboard.buffer, kept);
    });
}

// A block cut from a 400 x 300 canvas and pasted into another canvas: where
// it fits at its own place it lands there; where that place lies (partly)
// outside the target it lands centred, so the paste is always seen.
TEST_F(EditCommands, PasteIntoAnotherCanvasLandsWhereItIsSeen)
{
    struct Case {
        const char* name;
        i32 width, height; // of the target canvas
        Rect lands;
    };
    const Rect cut = {128, 74, 188, 134};
    const Case cases[] = {
        {"wholly outside", 100, 100, {20, 20, 80, 80}},
        {"partly outside", 150, 120, {45, 30, 105, 90}},
        {"larger than the target", 40, 30, {-10, -15, 50, 45}},
        {"fits at its place", 300, 200, cut},
    };
    run([&] {
        new_width = 400;
        new_height = 300;
        command_run(id_of(L"File_New"));
        Canvas* source = app_current_canvas;
        ASSERT_NE(source, nullptr);
        Layer* from = source->current_layer;
        paint_pattern(source, from, 3);
        const u32 corner = pixel_of(from, cut.left, cut.top), last = pixel_of(from, cut.right - 1, cut.bottom - 1);
        select_rect(source, cut);
        command_run(id_of(L"Edit_Cut"));
        ASSERT_NE(app_clipboard.buffer, nullptr);
        for (const Case& k : cases) {
            SCOPED_TRACE(k.name);
            new_width = k.width;
            new_height = k.height;
            command_run(id_of(L"File_New"));
            Canvas* c = app_current_canvas;
            ASSERT_NE(c, source);
            ASSERT_EQ(c->width, k.width);
            const size_t before = layers_of(c).size();
            command_run(id_of(L"Edit_Paste"));
            ASSERT_EQ(layers_of(c).size(), before + 1) << "Paste made no layer";
            Layer* pasted = c->current_layer;
            const Rect got = content_of(pasted);
            EXPECT_EQ(got.left, k.lands.left);
            EXPECT_EQ(got.top, k.lands.top);
            EXPECT_EQ(got.right, k.lands.right);
            EXPECT_EQ(got.bottom, k.lands.bottom);
            EXPECT_EQ(pixel_of(pasted, k.lands.left, k.lands.top), corner);
            EXPECT_EQ(pixel_of(pasted, k.lands.right - 1, k.lands.bottom - 1), last);
        }
    });
}

// Copy over a part of the current layer with nothing in it tells the user
// so and leaves no copy buffer behind: the next Paste does not bring back
// what an earlier Copy took. Nothing selected at all leaves the buffer.
TEST_F(EditCommands, CopyOfAnEmptyAreaSaysSoAndDropsTheEarlierCopy)
{
    run([&] {
        Layer *A, *B;
        Canvas* c = selected_on_b({4, 4, 12, 12}, &A, &B);
        ASSERT_NE(c, nullptr);
        command_run(id_of(L"Edit_Copy"));
        ASSERT_NE(app_clipboard.buffer, nullptr);
        take_notice();

        Layer* empty = add_layer(c);
        for (const char* command : {"Edit_Copy", "Edit_Cut"}) {
            SCOPED_TRACE(command);
            select_rect(c, {20, 20, 30, 30});
            select_layers(c, {}, empty);
            command_run(id_of(std::wstring(command, command + strlen(command)).c_str()));
            EXPECT_EQ(take_notice(), L"There is no image to cut in the selection.");
            EXPECT_EQ(app_clipboard.buffer, nullptr) << "the earlier copy is still the copy buffer";
            EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIBV5)) << "the clipboard still offers the earlier copy";
            const size_t before = layers_of(c).size();
            command_run(id_of(L"Edit_Paste"));
            EXPECT_EQ(layers_of(c).size(), before) << "Paste brought back the earlier copy";
        }

        // Nothing selected: the command does nothing, the buffer stays.
        select_layers(c, {}, B);
        command_run(id_of(L"Edit_Copy"));
        ASSERT_NE(app_clipboard.buffer, nullptr);
        CopyBuffer* kept = app_clipboard.buffer;
        command_run(id_of(L"Selection_Erase"));
        ASSERT_EQ(c->selection_has_content, 0);
        command_run(id_of(L"Edit_Copy"));
        EXPECT_EQ(app_clipboard.buffer, kept);
    });
}

// Copy of a selection on three selected layers, one of them a folder with
// two members: the folder's members are copied, not the folder.
TEST_F(EditCommands, CopyOfAFolderCopiesItsMembers)
{
    run([&] {
        Layer *A, *B;
        Canvas* c = two_layer_canvas(&A, &B);
        ASSERT_NE(c, nullptr);
        // Top down: B, folder F holding M1 and M2, A.
        Layer *F = nullptr, *M1 = nullptr, *M2 = nullptr;
        on_session_thread(c, [&](Canvas* c) {
            LayerCreateParams p = {};
            p.type = LAYER_TYPE_NORM;
            M2 = layer_create(c, &p, LAYER_CREATE_DEFAULT_NAME);
            M2->folder_depth = 1;
            canvas_layer_insert(c, A, M2);
            M1 = layer_create(c, &p, LAYER_CREATE_DEFAULT_NAME);
            M1->folder_depth = 1;
            canvas_layer_insert(c, M2, M1);
            p.type = LAYER_TYPE_FOLD;
            F = layer_create(c, &p, LAYER_CREATE_DEFAULT_NAME);
            canvas_layer_insert(c, M1, F);
            canvas_relink_folders(c);
            canvas_rebuild_composition(c);
        });
        ASSERT_TRUE(F && M1 && M2);
        paint_pattern(c, M1, 3);
        paint_pattern(c, M2, 4);
        select_rect(c, {0, 0, 16, 16});
        select_layers(c, {B, F, A}, B);
        command_run(id_of(L"Edit_Copy"));
        ASSERT_NE(app_clipboard.buffer, nullptr);
        // B, M1, M2, A: four raster items, none for the folder.
        EXPECT_EQ(items_of(app_clipboard.buffer), 4u);
        for (CopyBufferItem* it = copybuf_first(app_clipboard.buffer); it; it = it->next) {
            EXPECT_EQ(it->kind, COPYBUF_KIND_RASTER);
            EXPECT_NE(it->pixels, nullptr);
        }
    });
}

// Another process holds the clipboard open: Copy keeps the buffer as the
// program's own and Paste still pastes it; no other program sees an image,
// and New from Clipboard prefers the buffer to a newer image of another
// program.
TEST_F(EditCommands, CopyWhileTheClipboardIsHeldStillPastesInternally)
{
    run([&] {
        Layer *A, *B;
        Canvas* c = selected_on_b({4, 4, 12, 12}, &A, &B);
        ASSERT_NE(c, nullptr);
        HANDLE held = CreateEventW(nullptr, TRUE, FALSE, L"nev_test_clipboard_held");
        HANDLE release = CreateEventW(nullptr, TRUE, FALSE, L"nev_test_clipboard_release");
        PROCESS_INFORMATION pi = start_self(L"ClipboardHolder.Hold", L"NEV_HOLD_CLIPBOARD");
        ASSERT_NE(pi.hProcess, nullptr);
        ASSERT_EQ(WaitForSingleObject(held, 30000), WAIT_OBJECT_0);
        command_run(id_of(L"Edit_Copy"));
        SetEvent(release);
        WaitForSingleObject(pi.hProcess, 30000);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        CloseHandle(held);
        CloseHandle(release);
        ASSERT_NE(app_clipboard.buffer, nullptr);
        EXPECT_NE(GetClipboardOwner(), app_main_window);
        EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIBV5));
        const size_t before = layers_of(c).size();
        command_run(id_of(L"Edit_Paste"));
        EXPECT_EQ(layers_of(c).size(), before + 1);
        EXPECT_EQ(pixel_of(c->current_layer, 6, 6), pixel_of(B, 6, 6));

        // Another program puts a newer image (1 x 1) on the clipboard: New
        // from Clipboard still takes the program's own copy buffer.
        PROCESS_INFORMATION put = start_self(L"ClipboardPutter.PutDibV5", L"NEV_PUT_DIBV5");
        ASSERT_NE(put.hProcess, nullptr);
        WaitForSingleObject(put.hProcess, 30000);
        CloseHandle(put.hProcess);
        CloseHandle(put.hThread);
        ASSERT_TRUE(IsClipboardFormatAvailable(CF_DIBV5));
        ASSERT_NE(app_clipboard.buffer, nullptr);
        command_run(id_of(L"File_OpenCB"));
        Canvas* made = app_current_canvas;
        ASSERT_NE(made, c);
        EXPECT_EQ(made->width, 8);
        EXPECT_EQ(made->height, 8);
        ASSERT_NE(made->layers.first, nullptr);
        EXPECT_EQ(pixel_of(made->layers.first, 0, 0), pixel_of(B, 4, 4));
        EXPECT_NE(app_clipboard.buffer, nullptr) << "the program keeps its copy buffer";
    });
}

// New from Clipboard of a copy of two layers names the new canvas's layers
// as new layers are named: they had no name at all (an empty row in the
// layer panel, an empty name in a saved file).
TEST_F(EditCommands, NewFromTheCopyBufferNamesItsLayers)
{
    run([&] {
        Layer *A, *B;
        Canvas* c = two_layer_canvas(&A, &B);
        ASSERT_NE(c, nullptr);
        select_rect(c, {4, 4, 20, 16});
        select_layers(c, {A, B}, B);
        command_run(id_of(L"Edit_Copy"));
        ASSERT_EQ(items_of(app_clipboard.buffer), 2u);
        command_run(id_of(L"File_OpenCB"));
        Canvas* made = app_current_canvas;
        ASSERT_NE(made, c);
        std::vector<std::wstring> names;
        for (Layer* l : layers_of(made)) {
            wchar_t name[LAYER_NAME_MAX];
            layer_format_name(l, name);
            names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::wstring>{L"Layer1", L"Layer2"}));
    });
}

// The other process of the test above: runs only when asked to.
TEST(ClipboardHolder, Hold)
{
    if (!GetEnvironmentVariableW(L"NEV_HOLD_CLIPBOARD", nullptr, 0)) GTEST_SKIP() << "run by another test";
    HANDLE held = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"nev_test_clipboard_held");
    HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, L"nev_test_clipboard_release");
    ASSERT_TRUE(held && release);
    bool open = false;
    for (int i = 0; i < 100 && !(open = OpenClipboard(nullptr)); i++) Sleep(20);
    ASSERT_TRUE(open);
    SetEvent(held);
    WaitForSingleObject(release, 30000);
    CloseClipboard();
}

// Another program asks for the copied image (xclip reading the X
// clipboard): it gets the copied pixels, rendered on request.
TEST_F(EditCommands, AnotherProgramReadsTheCopiedPixels)
{
    ScratchDir files;
    const std::wstring wout = files.file(L"out");
    const std::string out = unix_path_of(wout);
    run([&] {
        Layer *A, *B;
        Canvas* c = selected_on_b({8, 6, 20, 16}, &A, &B);
        ASSERT_NE(c, nullptr);
        command_run(id_of(L"Edit_Copy"));
        ASSERT_EQ(GetClipboardOwner(), app_main_window);
        // Wine hands the X clipboard image/png from the "PNG" block, and
        // image/bmp from CF_DIB: both carry the copied pixels.
        for (const char* type : {"image/png", "image/bmp"}) {
            SCOPED_TRACE(type);
            const std::string ext = type + 6; // "png" or "bmp"
            const std::string file = out + "." + ext;
            DeleteFileW((wout + L".txt").c_str());
            // Wine takes the X selection on its own clipboard thread a moment
            // after the copy: a reader that comes too early finds the old
            // owner, so it asks again for a while as a user pasting would.
            int got_status = -1;
            for (int tries = 0; tries < 40 && got_status != 0; tries++) {
                if (tries) Sleep(250);
                got_status = run_unix(std::string("xclip -selection clipboard -o -t ") + type + " > " + file);
            }
            ASSERT_EQ(got_status, 0);
            ASSERT_EQ(run_unix("convert " + file + " -depth 8 txt:- > " + out + ".txt"), 0);
            const auto got = magick_txt_pixels(wout + L".txt");
            ASSERT_EQ(got.size(), 12u * 10u);
            u32 wrong = 0;
            for (const auto& p : got) {
                const u32 want = pixel_of(B, 8 + p.first.first, 6 + p.first.second) & 0xFFFFFF;
                if (p.second != want && wrong++ < 5)
                    ADD_FAILURE() << p.first.first << "," << p.first.second << ": " << std::hex << p.second << " want "
                                  << want;
            }
            EXPECT_EQ(wrong, 0u);
        }
    });
}

// During a modal operation Undo and Redo go to the operation's own
// callbacks; the history is not touched. The same after the scratch pad
// took the last press and an operation was then started from the menu: not
// to the pad (whose Undo the operation would not see) and not nowhere.
TEST_F(EditCommands, UndoDuringATransformGoesToTheOperation)
{
    static u32 undos, redos;
    static const ModalOperation transform = {
        0, 0, nullptr, nullptr, nullptr, nullptr, [](u32, u32, void*, Canvas*) { undos++; },
        [](u32, u32, void*, Canvas*) { redos++; },
    };
    run([&] {
        Layer *A, *B;
        Canvas* c = two_layer_canvas(&A, &B);
        ASSERT_NE(c, nullptr);
        Canvas* pad = edit_hooks.spad_canvas ? edit_hooks.spad_canvas() : nullptr;
        for (const bool pad_targeted : {true, false}) {
            SCOPED_TRACE(pad_targeted ? "the pad took the last press" : "the canvas took the last press");
            undos = redos = 0;
            const u64 pad_step = pad ? pad->current_step_id : 0;
            const u64 step = c->current_step_id;
            const u32 at = pixel_of(B, 3, 3);
            bool (*const was)() = edit_hooks.spad_is_undo_target;
            if (pad_targeted) edit_hooks.spad_is_undo_target = [] { return true; };
            modal_state.number = MODAL_OP_TRANSFORM;
            modal_state.operation = &transform;
            app_state.modal_op_active = 1;
            command_run(id_of(L"Edit_Undo"));
            command_run(id_of(L"Edit_Redo"));
            command_run(id_of(L"Edit_Undo"));
            modal_state.number = 0;
            modal_state.operation = nullptr;
            app_state.modal_op_active = 0;
            edit_hooks.spad_is_undo_target = was;
            EXPECT_EQ(undos, 2u);
            EXPECT_EQ(redos, 1u);
            EXPECT_EQ(c->current_step_id, step);
            EXPECT_EQ(pixel_of(B, 3, 3), at);
            if (pad) {
                EXPECT_EQ(pad->current_step_id, pad_step);
            }
        }
        const u64 step = c->current_step_id;
        command_run(id_of(L"Edit_Undo"));
        EXPECT_NE(c->current_step_id, step) << "without the operation Undo goes to the history";
    });
}

TEST_F(EditCommands, SelectAllSelectsTheWholeCanvasAsOneStep)
{
    run([&] {
        Layer *A, *B;
        Canvas* c = two_layer_canvas(&A, &B);
        ASSERT_NE(c, nullptr);
        command_run(id_of(L"Edit_SelectAll"));
        EXPECT_EQ(c->selection_has_content, 1);
        Rect r = {};
        bool any = false;
        on_session_thread(c, [&](Canvas* c) { any = tilegrid_exact_bounds(c->selection_layer->levels[0], &r); });
        ASSERT_TRUE(any);
        EXPECT_EQ(r.left, 0);
        EXPECT_EQ(r.top, 0);
        EXPECT_EQ(r.right, 64);
        EXPECT_EQ(r.bottom, 48);
        EXPECT_EQ(layer_pixel(c->selection_layer, 63, 47), 0x4000u);
        command_run(id_of(L"Edit_Undo"));
        EXPECT_EQ(c->selection_has_content, 0);
    });
}

// Another program offers its image only as a PNG block (as Wine does for X
// programs): Paste makes a layer of the PNG's pixels, one undo step; a PNG
// that claims a size its few bytes cannot hold is reported and makes
// nothing, never a huge allocation.
TEST_F(EditCommands, PasteOfAPngBlockGivesItsPixels)
{
    const u32 w = 5, h = 3;
    std::vector<u32> bgra(w * h);
    for (u32 i = 0; i < w * h; i++) bgra[i] = 0xFF000000u | (i * 0x0B2F61u & 0xFFFFFF);
    bgra[7] = 0x80402010u; // a half-transparent pixel
    const std::vector<u8> png = png_of(w, h, bgra);
    run([&] {
        command_run(id_of(L"File_New"));
        Canvas* c = app_current_canvas;
        ASSERT_NE(c, nullptr);
        const size_t before = layers_of(c).size();
        put_on_clipboard(clipboard_png_format(), png);
        ASSERT_FALSE(IsClipboardFormatAvailable(CF_DIBV5));
        command_run(id_of(L"Edit_Paste"));
        ASSERT_EQ(layers_of(c).size(), before + 1) << boxes_shown();
        for (u32 y = 0; y < h; y++)
            for (u32 x = 0; x < w; x++) {
                const u32 want = bgra[y * w + x];
                const u32 got = pixel_at(c, (i32)x, (i32)y);
                if (want >> 24 == 0xFF) EXPECT_EQ(got, want) << x << "," << y;
                else {
                    EXPECT_EQ(got >> 24, want >> 24) << x << "," << y;
                    for (int k = 0; k < 24; k += 8) EXPECT_NEAR((int)(got >> k & 0xFF), (int)(want >> k & 0xFF), 1);
                }
            }
        EXPECT_EQ(pixel_at(c, (i32)w, 0) >> 24, 0u) << "nothing beside the image";
        command_run(id_of(L"Edit_Undo"));
        EXPECT_EQ(layers_of(c).size(), before);

        for (const auto& size : {std::pair<u32, u32>{100000, 100000}, {16777216, 1}, {0x7FFFFFFF, 0x7FFFFFFF}}) {
            put_on_clipboard(clipboard_png_format(), png_claiming(png, size.first, size.second));
            const u32 reported = error_log_entries();
            const size_t shown = boxes.size();
            command_run(id_of(L"Edit_Paste"));
            EXPECT_EQ(layers_of(c).size(), before) << size.first << " x " << size.second;
            EXPECT_TRUE(error_log_entries() > reported || boxes.size() > shown)
                << size.first << " x " << size.second << ": not reported";
        }
    });
}

// A pasted image must fit the canvas's working area (100000 pixels about
// its centre): a one-row image wider than that (a few kilobytes of 1-bit
// rows, tens of megabytes of tiles, more the wider) is reported and makes
// no layer before any tile is made; a wide one inside it is pasted.
TEST_F(EditCommands, PastedImagesBeyondTheWorkingAreaAreRefused)
{
    run([&] {
        command_run(id_of(L"File_New"));
        Canvas* c = app_current_canvas;
        ASSERT_NE(c, nullptr);
        const size_t before = layers_of(c).size();
        for (const i32 width : {CANVAS_SIZE_MAX + 1, 65536}) {
            std::vector<u8> row(((size_t)width + 31) / 32 * 4);
            for (size_t i = 0; i < row.size(); i++) row[i] = 0x5A; // no tile is of one value
            put_on_clipboard(CF_DIBV5, dib_block(width, 1, 1, {0xFF000000u, 0xFFFFFFFFu}, 0, 0, row));
            const u32 reported = error_log_entries();
            const size_t shown = boxes.size();
            command_run(id_of(L"Edit_Paste"));
            if (width > 65536) {
                EXPECT_EQ(layers_of(c).size(), before) << width;
                EXPECT_TRUE(error_log_entries() > reported || boxes.size() > shown) << width << ": not reported";
            } else {
                ASSERT_EQ(layers_of(c).size(), before + 1) << boxes_shown();
                EXPECT_EQ(pixel_at(c, 1, 0), 0xFFFFFFFFu); // 0x5A: the second bit set
                EXPECT_EQ(pixel_at(c, 0, 0), 0xFF000000u);
            }
        }
    });
}

// Redo of a paste and of a cut brings back the same layers (ids, order,
// pixels, the pasted layers selected), the same current layer and the same
// selection as the command made; undo the same as before it (the layer
// panel's selection, which Paste clears unrecorded, aside).
TEST_F(EditCommands, PasteAndCutRedoToTheSameLayersIdsAndSelection)
{
    struct State {
        std::vector<u64> ids, pixels;
        std::vector<u8> selected; // the layer panel's selection: not a step of its own
        u64 current = 0;
        bool operator==(const State& o) const { return ids == o.ids && pixels == o.pixels && current == o.current; }
    };
    auto state_of = [](Canvas* c) {
        State s;
        on_session_thread(c, [&](Canvas* c) {
            for (Layer* l = c->layers.first; l; l = l->next) {
                s.ids.push_back(l->id);
                s.selected.push_back(l->selected);
                for (i32 y = 0; y < 48; y += 2)
                    for (i32 x = 0; x < 64; x += 2) s.pixels.push_back(tilegrid_read_pixel(l->levels[0], x, y));
            }
            for (i32 y = 0; y < 48; y += 2)
                for (i32 x = 0; x < 64; x += 2)
                    s.pixels.push_back(tilegrid_read_pixel(c->selection_layer->levels[0], x, y));
            s.current = c->current_layer ? c->current_layer->id : 0;
        });
        return s;
    };
    run([&] {
        Layer *A, *B;
        Canvas* c = two_layer_canvas(&A, &B);
        ASSERT_NE(c, nullptr);
        select_rect(c, {6, 4, 40, 30});
        select_layers(c, {A, B}, A);
        command_run(id_of(L"Edit_Copy"));
        for (const wchar_t* command : {L"Edit_Paste", L"Edit_Cut"}) {
            SCOPED_TRACE(std::string(command, command + wcslen(command)));
            if (!c->selection_has_content) select_rect(c, {6, 4, 40, 30});
            const State before = state_of(c);
            command_run(id_of(command));
            const State after = state_of(c);
            ASSERT_FALSE(after == before);
            auto differs = [](const State& a, const State& b) {
                std::string d;
                if (a.ids != b.ids) {
                    d += "layers:";
                    for (u64 v : a.ids) d += " " + std::to_string(v);
                    d += " /";
                    for (u64 v : b.ids) d += " " + std::to_string(v);
                }
                if (a.pixels != b.pixels) d += " pixels";
                if (a.current != b.current) d += " current " + std::to_string(a.current) + " / " + std::to_string(b.current);
                return d;
            };
            command_run(id_of(L"Edit_Undo"));
            EXPECT_TRUE(state_of(c) == before) << differs(state_of(c), before);
            command_run(id_of(L"Edit_Redo"));
            EXPECT_TRUE(state_of(c) == after) << differs(state_of(c), after);
            EXPECT_EQ(state_of(c).selected, after.selected);
        }
    });
}

// Another program puts a PNG on the X clipboard (Wine offers it only as a
// "PNG" block): Paste makes a layer of the pixels ImageMagick reads from
// the file.
TEST_F(EditCommands, PasteOfAPngFromTheXClipboard)
{
    ScratchDir files;
    const std::wstring wpng = files.file(L"paste.png");
    const std::string png = unix_path_of(wpng), txt = png + ".txt";
    auto sh = [&](const std::string& command) { return run_unix(command); };
    ASSERT_EQ(sh("convert -size 6x4 gradient:'#30e010-#f02080' -depth 8 PNG24:" + png), 0);
    ASSERT_EQ(sh("convert " + png + " -depth 8 txt:- > " + txt), 0);
    const auto expected = magick_txt_pixels(wpng + L".txt");
    ASSERT_EQ(expected.size(), 24u);
    ASSERT_EQ(sh("xclip -selection clipboard -t image/png -i " + png), 0);
    run([&] {
        command_run(id_of(L"File_New"));
        Canvas* c = app_current_canvas;
        ASSERT_NE(c, nullptr);
        const size_t before = layers_of(c).size();
        bool offered = false;
        for (int i = 0; i < 100 && !(offered = IsClipboardFormatAvailable(clipboard_png_format()) != 0); i++) Sleep(50);
        ASSERT_TRUE(offered) << "Wine did not offer the X clipboard's image";
        command_run(id_of(L"Edit_Paste"));
        ASSERT_EQ(layers_of(c).size(), before + 1) << boxes_shown();
        u32 wrong = 0;
        for (const auto& e : expected) {
            const u32 got = pixel_at(c, e.first.first, e.first.second);
            if (got != (0xFF000000u | e.second) && wrong++ < 5)
                ADD_FAILURE() << e.first.first << "," << e.first.second << ": " << std::hex << got << " want " << e.second;
        }
        EXPECT_EQ(wrong, 0u);
    });
    clear_clipboard();
}
