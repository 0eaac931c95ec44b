#include "app/modules.h"
#include "app/canvasfile.h"

#include "app/app.h"
#include "app/app_init_settings.h"
#include "app/appinit.h"
#include "app/apptrace.h"
#include "app/cmdframe.h"
#include "app/cvpreset.h"
#include "app/keys.h"
#include "app/notice.h"
#include "app/settings.h"
#include "app/recent.h"
#include "app/materials.h"
#include "app/selcmds.h"
#include "app/standins.h"
#include "app/userassets.h"
#include "brush/engine.h"
#include "brush/lwrender.h"
#include "document/canvaslevels.h"
#include "document/canvasupdate.h"
#include "document/cms.h"
#include "fileio/canvasjob.h"
#include "fileio/filejob.h"
#include "fileviewer/fileviewer.h"
#include "filters/modules.h"
#include "history/bgtask.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/movesession.h"
#include "history/histlist.h"
#include "history/layerprops.h"
#include "history/rcvlist.h"
#include "history/rcvpoint.h"
#include "history/selection.h"
#include "history/turn.h"
#include "pixel/tilepool.h"
#include "rulers/ruler_history.h"
#include "rulers/ruler_layer.h"
#include "rulers/ruler_rescale.h"
#include "text/text_history.h"
#include "text/text_object.h"
#include "text/textlayer.h"
#include "tools/toolmodel.h"
#include "transform/canvas_resample.h"
#include "transform/transform_lock.h"
#include "ui/colour.h"
#include "ui/panels.h"
#include "vector/inkstroke.h"
#include "vector/vector_compose.h"
#include "vector/vector_layer.h"
#include "vector/vector_history.h"
#include "vector/vector_record.h"
#include "view/viewrender.h"
#include "foundation/err.h"
#include "foundation/msgtab.h"
#include "toolkit/listctl.h"
#include "toolkit/skin.h"
#include "toolkit/surface.h"
#include "toolkit/winutil.h"
#include "toolkit/win.h"

#include <windows.h>

#include <cwchar>

static int step_recent()
{
    recent_read();
    return 0;
}

// The canvas core with the type data of the ruler, text and vector layers
// and the canvas file's records of them.
static int step_canvas_core()
{
    if (canvas_core_init() != 0) return -1;
    canvas_hooks.current_canvas = [] { return app_current_canvas; };
    // A command's pending cancel drops its open step; the undo state reaches the panels.
    cmd_frame_install();
    // After every change of the selection (commands, undo and redo) its
    // content flag is recomputed (the commands' enabling reads it) and the
    // views show or hide its outline.
    if (!canvas_hooks.update_selection_state) canvas_hooks.update_selection_state = selection_state_update;
    if (app_main_window) win_display_profile_path(app_main_window, cms_monitor_profile_path);
    ruler_layer_services_install();
    app_trace("service ruler_layer_services_install");
    text_layer_services_install();
    app_trace("service text_layer_services_install");
    vector_layer_services_install(vector_render_hook);
    app_trace("service vector_layer_services_install");
    // The ink pens' strokes become paths of their linework layer.
    vector_ink_hooks_install();
    // Vector layers draw their shapes again wherever their tiles were rebuilt
    // without them: a new canvas size or colour mode, the end of a move, a
    // pasted layer, a changed paper texture.
    canvas_hooks.vector_rerender = vector_layer_redraw;
    // Text layers draw their text again in a new colour mode, as the
    // mode draws it, rather than keep their old drawing converted.
    canvas_hooks.text_rerasterise = textlayer_rasterize;
    vector_file_services_install();
    // A new canvas size scales linework, shape and ruler layers with the picture.
    resample_layer_scalers = {vector_layer_scale, ruler_layer_scale};
    return 0;
}

static void step_canvas_core_stop()
{
    canvas_hooks.vector_rerender = nullptr;
    canvas_hooks.text_rerasterise = nullptr;
    canvas_core_term();
}

// The history's background thread, tied to the session manager; a history
// whose work is done asks the main window for an idle pass.
static int step_bgtask()
{
    BgtaskHooks hooks = *bgtask_hooks();
    hooks.post_idle = [] {
        if (app_main_window) PostMessageW(app_main_window, WMA_BGTASK_IDLE, 0, 0);
    };
    bgtask_set_hooks(&hooks);
    bgtask_connect_session();
    app_trace("service bgtask_connect_session");
    return bgtask_start();
}

// The history tables with the history records of rulers and text, the move
// and turn sessions and the recovery points.
static int step_history()
{
    if (history_tables_init() != 0) return -1;
    history_install_canvas_hooks();
    ruler_history_services_install();
    app_trace("service ruler_history_services_install");
    text_history_services_install();
    app_trace("service text_history_services_install");
    vector_history_install();
    app_trace("service vector_history_install");
    // Undoing a layer's paper choice finds the paper again by its name.
    static LayerOpOtherServices other_services;
    other_services = layerop_other_services ? *layerop_other_services : LayerOpOtherServices{};
    other_services.paper_find = paper_id_by_name;
    layerop_other_services = &other_services;
    movesession_install();
    turn_install();
    // A turn of the canvas or of layers carries the rulers and the text
    // frames along with the pixels and the shapes.
    static TurnServices turns;
    turns = turn_services ? *turn_services : TurnServices{};
    turns.ruler_turn = ruler_layer_turn;
    turns.text_frame_turn = textlayer_frame_turn;
    turn_services = &turns;
    recovery_points_install();
    // The start-up question about aborted work, over the main window.
    recovery_set_ask([](StringId text, StringId caption, u32 style) {
        app_trace("recovery question");
        const wchar_t* t = msgtab_text(text);
        const wchar_t* c = msgtab_text(caption);
        bool yes = err_message_box(app_main_window, t ? t : L"", c ? c : proc_env.app_title, style) == IDYES;
        app_trace("recovery answer %s", yes ? "yes" : "no");
        return yes;
    });
    static const RecoveryListUi list_ui = {
        // The step rows are the model's own records: the list counts them and
        // its owner draws each row from its index.
        [](void* control, HistoryListModel* model) {
            i32 rows = 0;
            for (auto* r = model ? static_cast<HistoryListRow*>(model->rows.first) : nullptr; r; r = r->next) rows++;
            listctl_set_item_pointers((HWND)control, nullptr, 0);
            listctl_set_count((HWND)control, rows);
        },
        [](void* window) { win_redraw((HWND)window, 0); },
        [](void* control, i32 n) { listctl_set_columns((HWND)control, n); },
        [](void* control, i32 h, i32 v) { listctl_set_margins((HWND)control, h, v); },
        [](void* control, i32 w, i32 h) { listctl_set_cell_size((HWND)control, w, h); },
        // The skin as the window system's start prepared it.
        [](void*, u32 part, u32 i) { return skin_part_value_by_id(skin_ui_context(), part, i); },
    };
    recovery_set_list_ui(&list_ui);
    recovery_set_session_runner(recover_work_session_runner);
    return 0;
}

// The history's services into the subsystems above it end with the canvases.
static void step_history_exit() { turn_services = nullptr; }

// The background thread runs from its start to here.
static void step_bgtask_stop()
{
    app_trace("bgtask %s", bgtask_running() ? "was running" : "not running");
    bgtask_stop();
}

// The canvas save and load jobs tell the user through the error box; a
// history taken up again is announced by a notice.
static void canvas_job_report(const wchar_t* title, StringId message, ErrorCode code, const wchar_t* path)
{
    if (!title) {
        notice_post_info(app_current_canvas, app_text_id(L"Info_HistoryRecover"));
        return;
    }
    static const struct {
        const wchar_t* english;
        const wchar_t* key;
    } titles[] = {
        {CANVAS_OPEN_FAILED, L"Errdsc_CanvasOpen"},
        {CANVAS_HISTORY_FAILED, L"Errdsc_HistoryRecover"},
    };
    const wchar_t* text = title;
    for (const auto& t : titles)
        if (!wcscmp(title, t.english)) text = app_text(t.key, t.english);
    error_box_post_text(text, code, path);
}

// The file jobs' buffers, then the canvas file jobs: the own format in the
// file-type tables, the history store's hooks into its reader, the jobs'
// boxes and settings.
static int step_file_jobs()
{
    if (file_job_module_init() != 0) return -1;
    // A codec may leave a drawing surface or a text object in its job; the
    // release frees them through these.
    file_job_hooks.surface_destroy = surface_destroy;
    file_job_hooks.text_object_destroy = text_destroy;
    canvas_file_module_init();
    canvas_job_hooks.report = canvas_job_report;
    canvas_job_hooks.save_end_wait = app_settings.savendwait > 0 ? (u32)app_settings.savendwait : 0;
    canvas_job_hooks.resume_history = app_settings.recovhisf;
    app_trace("service canvas_file_module_init");
    return 0;
}

static void step_file_jobs_exit()
{
    canvas_job_hooks.report = nullptr;
    canvas_file_module_exit();
    file_job_hooks.surface_destroy = nullptr;
    file_job_hooks.text_object_destroy = nullptr;
    file_job_module_exit();
}

static const AppModuleStep program_init[] = {
    {"recent_read", step_recent},
    {"material_registry_init", material_registry_init},
    {"toolbox_init_all", toolbox_init_all},
    {"file_viewer_init", file_viewer_init},
    {"panels_init", panels_init},
    {"tilepool_init", tilepool_init},
    {"file_job_module_init", step_file_jobs},
    {"view_module_init", [] { return view_module_init() == 0 ? (canvas_views_shell_install(), 0) : -1; }},
    {"canvas_core_init", step_canvas_core},
    {"bgtask_start", step_bgtask},
    {"history_tables_init", step_history},
    {"layer_panel_init", layer_panel_init},
    {"brush_engine_init", brush_engine_init},
    {"fill_engine_init", fill_engine_init},
    {"transform_lock_init", transform_lock_init},
    {"morphology_init", morphology_init},
    {"filters_init", filters_init},
};

static const AppModuleTermStep program_term[] = {
    {"user_assets_term", user_assets_term},
    {"panels_term", panels_term},
    {"file_viewer_exit", file_viewer_exit},
    {"tool_model_exit", tool_model_exit},
    {"material_registry_term", material_registry_term},
    {"brush_engine_term", brush_engine_term},
    {"fill_engine_term", fill_engine_term},
    {"transform_lock_term", transform_lock_term},
    {"morphology_term", morphology_term},
    {"filters_term", filters_term},
    {"layer_panel_term", layer_panel_term},
    {"bgtask_stop", step_bgtask_stop},
    {"history_services_exit", step_history_exit},
    {"canvas_core_term", step_canvas_core_stop},
    {"view_module_term", [] { canvas_views_shell_remove(); view_module_term(); }},
    {"file_job_module_exit", step_file_jobs_exit},
    {"tilepool_term", tilepool_term},
    {"recent_free", recent_free},
};

const AppModuleChain app_module_chain_program = {program_init, NEV_COUNTOF(program_init), program_term,
                                                 NEV_COUNTOF(program_term)};
const AppModuleChain* app_module_chain = &app_module_chain_program;

int app_modules_init()
{
    const AppModuleChain* c = app_module_chain;
    for (u32 i = 0; i < c->init_count; i++) {
        app_trace("module %s", c->init[i].name);
        if (c->init[i].init() < 0) {
            app_trace("module %s failed", c->init[i].name);
            return -1;
        }
    }
    colour_model_select(app_start_settings.hsvmode);
    colour_fine_steps_set(app_settings.v1hsvf != 0);
    // The colour panel keeps its colours' model values in the settings, and
    // the brush starts with the colours they give.
    AppSettings& s = app_settings;
    const ColourModelStore main = {&s.fghsl_l, &s.fghsl_s, &s.fghsl_h, &s.fghsl_a};
    const ColourModelStore sub = {&s.bghsl_l, &s.bghsl_s, &s.bghsl_h, &s.bghsl_a};
    colour_model_store_bind(&main, &sub);
    colour_state_load();
    keys_passthrough_init();
    keys_table_normalise();
    // The settings folder's first filling is complete.
    if (user_folders[UF_SETTINGS][0] && user_folder_finish(user_folders[UF_SETTINGS]) != 0) return -1;
    return 0;
}

void app_modules_term()
{
    if (!app_state.modules_started) return;
    const AppModuleChain* c = app_module_chain;
    for (u32 i = 0; i < c->term_count; i++) {
        app_trace("term %s", c->term[i].name);
        c->term[i].term();
    }
}
