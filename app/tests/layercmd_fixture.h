// The layer commands run as the menus run them: command_invoke on the
// current canvas (a headless canvas with a history), the body on the session
// thread, the notice window over the main window. Layer trees are built
// without history; results are read from the canvas's layers and tiles and
// from the notice shown.
#pragma once

#include "history/tests/support/layerops_fixture.h"

#include "app/app.h"
#include "app/cmdframe.h"
#include "app/commands.h"
#include "app/layercmds.h"
#include "app/notice.h"
#include "app/tests/notice_text.h"
#include "app/uitext.h"
#include "document/canvasupdate.h"
#include "document/compose.h"
#include "document/layertag.h"
#include "document/layertree.h"
#include "document/locks.h"
#include "document/targets.h"
#include "document/tilework.h"
#include "foundation/job.h"
#include "foundation/procenv.h"
#include "foundation/wsb.h"
#include "history/layerprops.h"
#include "history/movesession.h"
#include "history/undo.h"
#include "pixel/tilegrid_record.h"
#include "rulers/ruler_history.h"
#include "rulers/ruler_layer.h"
#include "text/text_history.h"
#include "text/text_object.h"
#include "toolkit/ui.h"
#include "toolkit/wininfo.h"
#include "ui/docwin.h"
#include "vector/vector_history.h"
#include "vector/vector_layer.h"

#include <string>
#include <vector>

// A colour pixel (premultiplied, 0x4000 = 1).
inline u64 lc_px(u64 b, u64 g, u64 r, u64 a) { return b | g << 16 | r << 32 | a << 48; }

class LayerCommands : public LayerOpsFixture {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(ui_init(), 0);
        main_ = win_create(nullptr, nullptr, nullptr, nullptr, WS_OVERLAPPEDWINDOW, 0, 0, 0, 400, 300, nullptr, 0, 0,
                           L"main");
        ASSERT_NE(main_, nullptr);
    }
    void SetUp() override
    {
        LayerOpsFixture::SetUp();
        wsb_copy(proc_env.lang, NEV_COUNTOF(proc_env.lang), L"en");
        ASSERT_EQ(ui_string_table_init(), 0);
        ASSERT_EQ(session_system_start(), 0);
        session_set_main_window(main_);
        // The session thread runs pixel work on its own pool: tile records
        // and composition contexts for every worker of it.
        tilework_destroy();
        ASSERT_EQ(tilework_create((i32)job_worker_count()), 0);
        ASSERT_EQ(compose_init((i32)job_worker_count()), 0);
        app_main_window = main_;
        notice_beep = [](UINT) -> BOOL { return TRUE; };
        layer_notice_post = notice_post_key;
        cmd_frame_install();
        ruler_layer_services_install();
        ruler_history_services_install();
        text_layer_services_install();
        text_history_services_install();
        vector_layer_services_install(nullptr);
        vector_history_install();
        hc = new HistCanvas(128, 96);
        app_current_canvas = hc->c;
    }
    void TearDown() override
    {
        app_current_canvas = nullptr;
        // Stopped, not only shut down: the next test's session thread starts
        // with the worker count of its time (a kept thread keeps its pool).
        session_system_shutdown();
        session_system_stop();
        if (notice_state.window) DestroyWindow(notice_state.window);
        delete hc;
        layerop_text_services = nullptr;
        layerop_other_services = nullptr;
        layer_text_services = nullptr;
        layerop_ruler_services = nullptr;
        layer_ruler_services = nullptr;
        layer_notice_post = nullptr;
        notice_beep = MessageBeep;
        canvas_hooks.cancel_history_session = nullptr;
        canvas_hooks.update_undo_state = nullptr;
        app_main_window = nullptr;
        ui_string_table_term();
        LayerOpsFixture::TearDown();
    }

    Canvas* c() const { return hc->c; }
    // A fresh canvas in place of the test's one (a table of cases that each
    // build their own tree).
    void new_canvas()
    {
        delete hc;
        hc = new HistCanvas(128, 96);
        app_current_canvas = hc->c;
    }
    // The notice shown since the last call ("" without one); closes it.
    static std::wstring notice() { return take_notice(); }
    static std::wstring text_of(const wchar_t* key) { return app_text(key, L"?"); }

    // The canvas's first layer, renamed: the bottom of every test's tree.
    Layer* bottom(const wchar_t* name)
    {
        layer_set_name(hc->layer, name, 0);
        return hc->layer;
    }
    // A layer inserted before `before` (null: at the end) at a depth, named.
    Layer* add(Layer* before, u32 type, u32 depth, const wchar_t* name)
    {
        return lo_layer(c(), before, type, depth, name);
    }
    void select(std::initializer_list<Layer*> layers, Layer* current)
    {
        for (Layer* l = c()->layers.first; l; l = l->next) l->selected = 0;
        for (Layer* l : layers) l->selected = 1;
        canvas_set_current_layer_raw(c(), current);
        canvas_recount_selection(c());
    }
    void settle()
    {
        canvas_relink_folders(c());
        canvas_rebuild_composition(c());
    }
    // Runs a command as a menu does and lets the replies run.
    void run(u32 id, void* argument = nullptr)
    {
        command_invoke(id, argument);
        session_drain_replies();
    }
    // The tree, top down: name, and "+" per folder level.
    std::wstring tree() const
    {
        std::wstring s;
        for (Layer* l = c()->layers.first; l; l = l->next) {
            if (!s.empty()) s += L" ";
            s += std::wstring(l->folder_depth, L'+');
            wchar_t n[LAYER_NAME_MAX];
            layer_format_name(l, n);
            s += n;
        }
        return s;
    }
    std::wstring current_name() const
    {
        Layer* l = layer_cmd_current(c());
        if (!l) return L"(none)";
        wchar_t n[LAYER_NAME_MAX];
        layer_format_name(l, n);
        return n;
    }
    Layer* named(const wchar_t* name) const
    {
        for (Layer* l = c()->layers.first; l; l = l->next) {
            wchar_t n[LAYER_NAME_MAX];
            layer_format_name(l, n);
            if (name == std::wstring(n)) return l;
        }
        return nullptr;
    }
    // The whole canvas as undo must give it back: top down, each layer's
    // type, depth, visibility, attributes and painted tiles
    // (position, state, pixels; empty tiles left out, as a grid may keep
    // them after a wider operation), then its mask's and its floated part's, each layer closed by a
    // marker. Pending moves are completed first. Ids are not compared: an
    // undone deletion brings its layers back as new records.
    std::vector<u64> canvas_tiles() const
    {
        canvas_complete_pending_layers(c());
        std::vector<u64> v;
        const auto grid = [&v](const Layer* l) {
            const TileGrid* g = l->levels[0];
            if (!g) return;
            for (i32 r = g->top; r < g->bottom; r++)
                for (i32 col = g->left; col < g->right; col++) {
                    const u32 st = g->flag_plane[r][col] & TILE_STATE_MASK;
                    if (!st) continue;
                    v.push_back((u64)(u32)col << 40 | (u64)(u32)r << 8 | st);
                    if (st == TILE_SOLID) v.push_back(g->slot_plane[r][col]);
                    if (st == TILE_BLOCK)
                        for (int i = 0; i < 1024; i++)
                            v.push_back(g->format->get_pixel((void*)(uintptr_t)g->slot_plane[r][col], i));
                }
        };
        for (Layer* l = c()->layers.first; l; l = l->next) {
            // Not the selection: the tables that need it compare it on its
            // own (a copy's selection is cleared before its step opens).
            v.insert(v.end(), {l->type, l->folder_depth, l->visible});
            for (i32 i = 0; i < LAYER_ATTR_COUNT; i++) v.push_back((u64)(u32)l->attrs[i]);
            grid(l);
            if (l->layer_mask) {
                v.push_back(0x4D41534Bu); // "MASK"
                grid(l->layer_mask);
            }
            if (l->float_layer) {
                v.push_back(0x464C4F54u); // "FLOT": a floated selection
                grid(l->float_layer);
            }
            v.push_back(~0ull);
        }
        return v;
    }
    // Steps closed so far (undone steps stay counted).
    u32 steps() const { return (u32)c()->history->sequence; }
    // Undo and redo through the history as the Edit menu's commands do.
    void undo() { history_undo_step(c()); }
    void redo() { history_redo_step(c()); }

    HistCanvas* hc = nullptr;
    static inline HWND main_;
};
