// What the view input and the tool behaviour frame reach of the shell: the
// modifier state of the shortcut engine, modal operations, notices, commands,
// the settings they read; and the shortcut engine's calls back into the
// active view when the modifiers change.
#include "app/viewhooks.h"

#include "app/app.h"
#include "app/appinit.h"
#include "app/canvasfile.h"
#include "app/commands.h"
#include "app/editcmds.h"
#include "app/layercmds.h"
#include "app/layerpanelcmds.h"
#include "app/keys.h"
#include "app/modal.h"
#include "app/notice.h"
#include "app/settings.h"
#include "app/toolhooks.h"
#include "app/rulercmds.h"
#include "brush/brushstroke.h"
#include "brush/params.h"
#include "rulers/canvas_ruler.h"
#include "rulers/canvas_ruler_overlay.h"
#include "rulers/ruler_layer_overlay.h"
#include "rulers/ruler_edit.h"
#include "rulers/ruler_pick.h"
#include "view/rulerbeh.h"
#include "view/caret.h"
#include "view/navigator.h"
#include "view/stroke.h"
#include "ui/colour.h"
#include "view/dropper.h"
#include "view/movebeh.h"
#include "view/selbeh.h"
#include "filters/filter.h"
#include "filters/gradient.h"
#include "ui/brushpage.h"
#include "ui/docwin.h"
#include "ui/toolpanel.h"
#include "ui/toolparam.h"
#include "ui/viewsel.h"
#include "toolkit/control.h"
#include "toolkit/wininfo.h"
#include "toolkit/winutil.h"
#include "ui/vectorpages.h"
#include "view/viewgeom.h"
#include "text/textedit.h"
#include "app/textclip.h"
#include "ui/textpage.h"
#include "text/textdrag.h"
#include "view/viewime.h"
#include "view/viewinput.h"
#include "view/viewnav.h"
#include "view/viewrecord.h"
#include "view/viewwin.h"
#include "view/xformbeh.h"
#include "document/sample.h"
#include "text/textnew.h"
#include "text/text_object.h"
#include "document/layer.h"
#include "document/canvasupdate.h"
#include "tools/toolcurrent.h"
#include "tools/toolrecord.h"
#include "tools/tooltypes.h"
#include "vector/copyshapes.h"
#include "vector/inkerase.h"
#include "vector/vecedit.h"
#include "vector/vecops_paths.h"
#include "vector/vecplot.h"
#include "vector/vector_hover.h"
#include "view/vectorbeh.h"

namespace {

bool modal_kinds(u32* left, u32* right)
{
    if (!modal_state.number) return false;
    // An operation without a record still holds the views: a press then
    // starts nothing rather than the tool's own behaviour.
    const ModalOperation* op = modal_state.operation;
    *left = op ? op->primary_behaviour : 0;
    *right = op ? op->secondary_behaviour : 0;
    return true;
}

void notice(ViewRecord* view, const wchar_t* key, const wchar_t*)
{
    notice_show(view ? view->window : app_main_window, app_text_id(key));
}

// The polygonal lasso: the main button adds vertices (kind 17 resolves to
// the operation the polygon started with) and the secondary one removes
// them; finish selects or fills the outline, cancel drops it.
void polygon_undo_state(bool* undo, bool* redo)
{
    *undo = true;
    *redo = false;
}

const ModalOperation k_lasso_polygon = {
    BK_LASSO_OP1, BK_LASSO_RIGHT, nullptr, nullptr, [](bool commit) { lasso_polygon_finish(view_active, commit); },
    polygon_undo_state, [](u32, u32, void*, Canvas*) { lasso_polygon_undo(view_active); }, nullptr,
};

// The gradient edit: the main button drags its handles; finish bakes it
// (OK) or drops it.
const ModalOperation k_gradation = {
    BK_GRADATION, 0, nullptr, nullptr, [](bool commit) { gradient_edit_finish(view_active, commit); },
    nullptr, nullptr, nullptr,
};

void modal_request(u32 number)
{
    if (number == MODAL_LASSO_POLYGON || number == MODAL_LASSO_POLYGON_FREE) modal_op_request(number, &k_lasso_polygon);
    else if (number == MODAL_GRADATION) modal_op_request(number, &k_gradation);
}

void modifiers_changed()
{
    stabilizer_level_update();
    view_tool_changed(view_active);
}

} // namespace

void view_settings_sync()
{
    const AppSettings& s = app_settings;
    view_shell.fit_exact = s.viewfitwinf;
    view_geometry_settings = {s.viewminmrgn, s.v1vmrgnf, s.invwheelf, s.wheelvcenf, s.viewsbf};
    view_nav_settings = {s.zmode, s.zdrag, s.enrectzif, s.enrectzof, s.scrubcurposf, s.scrubvertf, s.zoomdist};
    view_input_shell.delaybcf = s.delaybcf;
    view_input_shell.v1tabfltf = s.v1tabfltf;
    view_input_shell.tabflt = s.tabflt;
    navigator_settings.hide_frame = s.navihideindf;
    dropper_shell.syrmode = s.syrmode;
    dropper_shell.syrdragf = s.syrdragf;
    view_move_settings = {s.immcutf, s.immself, s.selmovf, s.marqdist, s.lseldist};
    stroke_shell.disconnf = s.disconnf;
    stroke_shell.disrsthvf = s.disrsthvf;
    stroke_shell.bszcurf = s.bszcurf;
    stroke_shell.dotcurf = s.dotcurf;
    stroke_shell.relbrszf = s.relbrszf;
}

namespace {

// The keys the view takes while a text layer is edited, on the layer's edit:
// typed characters and line feeds go in at the caret, Backspace and Delete
// take one out, the arrows, Home and End move the caret along the line and
// between lines (Shift extends the selection), Escape ends the editing. Ruby and
// horizontal-in-vertical have no text engine to set them.
void text_key_action(ViewRecord* v, u32 action, u32 arg)
{
    Canvas* c = v ? v->canvas : nullptr;
    if (!c || text_edit.canvas != c) return;
    switch (action) {
    // A character outside the basic plane comes as two messages, one per
    // surrogate half; they go in together.
    case VIEW_TEXT_INSERT: textlayer_type_unit(c, (wchar_t)arg); break;
    case VIEW_TEXT_LINE_FEED: {
        const wchar_t s[2] = {(wchar_t)arg, 0};
        textlayer_insert_text(c, s);
        break;
    }
    case VIEW_TEXT_BACKSPACE: textlayer_delete(c, false); break;
    case VIEW_TEXT_DELETE: textlayer_delete(c, true); break;
    case VIEW_TEXT_END_EDIT: textlayer_edit_end(c); break;
    case VIEW_TEXT_CARET: {
        // The caret goes into a ruby's reading with Alt held, or without
        // it by the text tool's option.
        const ToolRecord* tool = tool_current();
        const bool into = (arg & 0x20000) || (tool && tool->text.rubyintof);
        textlayer_caret_move(c, arg & 0xFFFF, (arg & 0x10000) != 0, into);
        break;
    }
    default: break;
    }
}

} // namespace

void view_hooks_install()
{
    behaviour_shell = {};
    behaviour_shell.modal_kinds = modal_kinds;
    behaviour_shell.modal_enter_requested = modal_op_drag_ended;
    behaviour_shell.modifiers_latched = [] { return keys_state.capture_modifiers; };
    behaviour_shell.modifiers_now = [] { return keys_state.modifiers; };
    behaviour_shell.grace = [] { return keys_state.grace != 0; };
    behaviour_shell.modal_number = [] { return modal_state.number; };
    behaviour_shell.modal_request = modal_request;
    behaviour_shell.modal_leave = modal_op_leave;
    behaviour_shell.canvas_refresh = docwin_refresh_canvas;
    view_input_shell = {};
    view_input_shell.main_window = [] { return app_main_window; };
    view_input_shell.notice = notice;
    // Handlers read their argument as a record: the layer pick passes the
    // panel's layer record, the others a record whose first word is the value.
    view_input_shell.command = [](u32 id, i32 argument) {
        if (id == MOVE_CMD_SELECT_LAYER) {
            LayerPanelArgument a = {};
            a.layer_id = (u32)argument;
            command_invoke(id, &a);
            return;
        }
        i32 words[4] = {argument, 0, 0, 0};
        command_invoke(id, words);
    };
    view_input_shell.block_keys = [](u32 value) { keys_state.pointer_drag = value; };
    view_input_shell.autoscroll_stop = view_autoscroll_stop;
    view_input_shell.path_hover_test = vector_hover_test;
    // A hover after a tool change hands its refresh reason to the canvas,
    // so that the views draw the overlays the new tool shows.
    view_input_shell.canvas_note_change = canvas_note_change;
    vector_edit_view_install();
    // A right click that sampled a shape or a point's bevel into the tool
    // shows it on the tool's page at once.
    view_vector_engine.shape_page_refresh = shapeprop_page_refresh;
    view_vector_engine.bevel_page_refresh = bevel_page_refresh;
    // The Weight tools' right click samples a stroke's parameters into the
    // current tool: its page shows them at once and the tool is saved.
    view_vector_engine.brush_page_refresh = [] {
        if (ToolRecord* t = tool_param_target(TOOL_CLASS_BRUSH)) tool_mark_modified(t);
        brush_page_refresh();
    };
    layer_command_hooks.materialize_symmetry = [](Canvas* c) { vector_materialize_symmetry(c); };
    text_new_install();
    text_drag_install();
    // A tool change and every command (but those that step the plot's own
    // history) end the path being plotted.
    tool_current_hooks.path_plot_end = [] {
        if (view_active_canvas) path_plot_end_queue(view_active_canvas);
    };
    command_hooks.end_path_plot = path_plot_end_queue;
    view_input_shell.no_gap_filling = pen_switches.no_anti_distortion;
    view_input_shell.stylus_on = pen_switches.use_tablet_pc;
    dropper_shell = {};
    colour_state_init();
    // Every colour change, the panel's and the colour pick's as well as the
    // colour commands', runs the preview of a filter that paints with it,
    // and a new main colour goes to the selected characters of the text
    // being edited.
    colour_changed_hook = [](u32 code) {
        filter_colour_changed();
        if (code != 2 && text_edit.canvas) textlayer_set_colour(text_edit.canvas, brush_colours_main());
    };
    view_settings_sync();
    view_xform_engine.running = [] { return modal_state.number == MODAL_OP_TRANSFORM; };
    view_input_shell.popup_label = [](ViewRecord* view, const wchar_t* text) {
        if (text) view_popup_label(view, nullptr, text);
        else view_popup_label_close(view);
    };
    stroke_shell = {};
    view_settings_sync();
    ruler_stroke_install();
    ruler_edit_install();
    canvas_ruler_overlay_install();
    ruler_layer_overlay_install();
    canvas_ruler_install();
    brush_scratch_pad_size = (u32)(app_settings.spadbrsz > 0 ? app_settings.spadbrsz : 500);
    key_hooks.modifiers_changed = modifiers_changed;
    key_hooks.grace_changed = stabilizer_level_update;
    // While a text layer is edited in the focused canvas view its keys are
    // typed into it: as shortcuts, "abc" chose tools instead.
    key_hooks.text_key_wanted = [](u32 vk, u32 modifiers) {
        ViewRecord* v = view_active;
        return v && v->kind == 1 && v->window && GetFocus() == v->window && view_text_key_wanted(v, vk, modifiers);
    };
    // Without it a modal operation could never be finished or cancelled,
    // and the program, which refuses to close while one runs, never closed.
    modal_hooks.active_view_window = []() -> HWND { return view_active ? view_active->window : nullptr; };
    modal_hooks.view_drag_running = [] { return view_active && view_active->dragging; };
    modal_hooks.view_tool_refresh = [] { view_tool_refresh(view_active); };
    // A canvas's notices blink over the view the user works in, not the
    // middle of the main window.
    notice_canvas_window = [](Canvas* c) -> HWND {
        ViewRecord* v = c ? c->active_view : nullptr;
        if (!v) v = c ? c->views.first : nullptr;
        return v && v->window && IsWindow(v->window) ? v->window : nullptr;
    };
    // A path being plotted or a text being typed would go on under the
    // operation and land on its result: both end before it starts.
    modal_hooks.end_canvas_input = [](Canvas* c) {
        path_plot_end_queue(c);
        textlayer_edit_end(c);
    };
    // While an operation runs, the view it works in cannot be closed or
    // minimised and the main window not minimised: the operation would lose
    // its view. The tool lists and the view selector, which would change
    // the tool or the canvas under it, are greyed (they refuse input then).
    modal_hooks.set_frame_state = [](HWND w, u32 mask) {
        win_set_caption_buttons(w, mask);
        win_refresh_frames(w, 0);
    };
    modal_hooks.enable_frame_controls = [](bool on) {
        for (i32 id : {TOOL_PANEL_GROUPS, TOOL_PANEL_COMMON, TOOL_PANEL_GRID})
            if (HWND w = tool_panel_control(id)) control_enable(w, on);
        if (HWND w = view_selector_list()) control_enable(w, on);
    };
    // Composed text goes into the text layer being edited; leaving the
    // view ends that editing.
    view_ime_shell.insert_text = textlayer_insert_text;
    view_shell.text_edit_end = textlayer_edit_end;
    view_input_shell.text_action = text_key_action;
    view_shell.canvas_title = [](const Canvas* c, wchar_t* out, u32 n) { canvas_shown_name(c, out, n); };
    // Every command, undo and save ends by taking the canvas's save state:
    // the titles show its markers from then on (each title is set again
    // only when its text changed).
    docwin_save_state_taken = [](Canvas* c) {
        // The titles are the user-interface thread's: a state taken on
        // another thread (a layer move finished by a session) leaves them to
        // the next refresh there, as setting them would wait on that thread.
        if (!app_main_window || GetWindowThreadProcessId(app_main_window, nullptr) != GetCurrentThreadId()) return;
        window_title_update(c);
        view_titles_update(c);
    };
    tool_view_hooks_install();
    text_clipboard_install();
    // Select All with a vector tool selects the current layer's control
    // points; Copy and Cut without a pixel selection take the shapes that
    // hold selected points or curves.
    edit_hooks.vector_select_all = vector_select_all_cmd;
    edit_hooks.vector_deselect_all = vector_deselect_all_ctlpts;
    edit_hooks.vector_select_cps_in_selection = vector_select_cps_in_selection;
    edit_hooks.vector_select_strokes_in_selection = vector_select_strokes_in_selection;
    edit_hooks.vector_copy_points = [](Canvas* c, bool cut) {
        return cut ? vector_cut_selected(c) : vector_copy_to_buffer(c);
    };
    // Copy and Cut with a pixel selection take the strokes' parts on it.
    edit_hooks.vector_copy_strokes = vector_selection_take;
    // The nudge commands move selected vector points rather than the layer.
    layer_motion_hooks.vector_selected = vector_has_selection;
    layer_motion_hooks.vector_nudge = [](Canvas* c, i32 dx, i32 dy) { vector_nudge(c, dx, dy); };
    // The text tool's page shows the style at the caret.
    textedit_caret_moved = [](Canvas*) { text_page_follow_caret(); };
}

void view_hooks_remove()
{
    docwin_save_state_taken = nullptr;
    tool_view_hooks_remove();
    text_clipboard_remove();
    edit_hooks.vector_select_all = nullptr;
    edit_hooks.vector_deselect_all = nullptr;
    edit_hooks.vector_select_cps_in_selection = nullptr;
    edit_hooks.vector_select_strokes_in_selection = nullptr;
    edit_hooks.vector_copy_points = nullptr;
    layer_motion_hooks.vector_selected = nullptr;
    layer_motion_hooks.vector_nudge = nullptr;
    edit_hooks.vector_copy_strokes = nullptr;
    textedit_caret_moved = nullptr;
    behaviour_shell = {};
    view_input_shell = {};
    view_ime_shell = {};
    view_vector_engine = {};
    sample_text_hit = nullptr;
    view_caret_line = nullptr;
    tool_current_hooks.path_plot_end = nullptr;
    command_hooks.end_path_plot = nullptr;
    colour_state_exit();
    colour_changed_hook = nullptr;
    dropper_shell = {};
    view_xform_engine.running = nullptr;
    stroke_shell = {};
    ruler_view_shell = {};
    key_hooks.modifiers_changed = nullptr;
    key_hooks.grace_changed = nullptr;
    key_hooks.text_key_wanted = nullptr;
    modal_hooks.active_view_window = nullptr;
    modal_hooks.view_drag_running = nullptr;
    modal_hooks.view_tool_refresh = nullptr;
    modal_hooks.end_canvas_input = nullptr;
    notice_canvas_window = nullptr;
    modal_hooks.set_frame_state = nullptr;
    modal_hooks.enable_frame_controls = nullptr;
}
