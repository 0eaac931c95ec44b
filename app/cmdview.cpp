// View, window, interface and option commands.
#include "app/cmdview.h"

#include "app/assetman.h"

#include <cstddef>
#include <utility>

#include "app/app.h"
#include "app/appinit.h"
#include "app/canvasfile.h"
#include "app/cmdframe.h"
#include "app/keys.h"
#include "app/notice.h"
#include "app/options.h"
#include "app/recent.h"
#include "app/userassets.h"
#include "app/viewhooks.h"
#include "brush/preview.h"
#include "document/canvas.h"
#include "document/locks.h"
#include "document/session.h"
#include "fileio/canvasjob.h"
#include "fileio/swatch.h"
#include "history/docstore.h"
#include "raster/colour_model.h"
#include "toolkit/tablet.h"
#include "toolkit/uictx.h"
#include "toolkit/win.h"
#include "toolkit/winframe.h"
#include "ui/brushsize.h"
#include "ui/colour.h"
#include "ui/colourpanel.h"
#include "ui/cvwin.h"
#include "ui/panels.h"
#include "ui/spadpanel.h"
#include "view/dropper.h"
#include "view/navigator.h"
#include "view/viewgeom.h"
#include "view/viewinput.h"
#include "view/viewrecord.h"
#include "view/viewwin.h"

int (*options_dialog_run)(HWND owner) = options_dialog;
u8 app_cursor_info_shown = 1;

namespace {

// Command ids.
enum : u32 {
    ID_VIEW_CLOSE = 0x20180,
    ID_VIEW_NRM_ZOOM_OUT = 0x20182,
    ID_VIEW_NRM_ZOOM_IN,
    ID_VIEW_ZOOM_OUT,
    ID_VIEW_ZOOM_IN,
    ID_VIEW_HREV,
    ID_VIEW_ROT_CCW,
    ID_VIEW_ROT_CW,
    ID_VIEW_SCALE100,
    ID_VIEW_SCALE_FIT,
    ID_VIEW_HOME,
    ID_VIEW_RESET_ANGLE,
    ID_VIEW_PREV = 0x20198,
    ID_VIEW_NEXT,
    ID_VIEW_SCROLL_UP,
    ID_VIEW_SCROLL_DOWN,
    ID_VIEW_SCROLL_LEFT,
    ID_VIEW_SCROLL_RIGHT,
    ID_WINDOW_SHOW_BSZ_CURSOR = 0x201A3,
    ID_WINDOW_USE_DOT_CURSOR,
    ID_WINDOW_BRSZ_LIST_MINI,
    ID_WINDOW_BRSZ_LIST_UPPER,
    ID_WINDOW_FULL_SCREEN = 0x201A8,
    ID_WINDOW_SHOW_BRUSH_PREVIEW = 0x201B7,
    ID_WINDOW_SHOW_COLOR_CIRCLE = 0x201B8,
    ID_WINDOW_SHOW_CSR_INFO = 0x201BE,
    ID_UISCALE_AUTO = 0x201C9,
    ID_UISCALE_FIRST = 0x201CA,
    ID_WINCOLOR_LIGHT = 0x201D4,
    ID_HSVMODE_FIRST = 0x201D8,
    ID_SWATCHMODE_FIRST = 0x201DD,
};

#define SETTING(field) offsetof(AppSettings, field)

struct Toggle {
    u32 id;
    size_t offset;
};

// The panel and window toggles: command to setting byte.
constexpr Toggle k_window_toggles[] = {
    {0x201A7, SETTING(panelsv)},      {0x201A9, SETTING(navilayrf)},    {0x201AA, SETTING(coltoolrf)},
    {0x201AF, SETTING(navigatorv)},   {0x201B0, SETTING(layerv)},       {0x201B1, SETTING(colorv)},
    {0x201B2, SETTING(toolv)},        {0x201B3, SETTING(quickbarv)},    {0x201B4, SETTING(docbarv)},
    {0x201B5, SETTING(statusbarv)},   {0x201B6, SETTING(viewsbf)},      {0x201B8, SETTING(colsw_circle)},
    {0x201B9, SETTING(colsw_rgb)},    {0x201BA, SETTING(colsw_hsv)},    {0x201BB, SETTING(colsw_mixer)},
    {0x201BC, SETTING(colsw_swatch)}, {0x201BD, SETTING(colsw_spad)},   {0x201C1, SETTING(sepnavi)},
    {0x201C2, SETTING(seplayer)},     {0x201C3, SETTING(sepcolor)},     {0x201C4, SETTING(septool)},
    {0x201C5, SETTING(sepparam)},     {0x201C6, SETTING(sepbrszl)},
};

constexpr Toggle k_single_toggles[] = {
    {ID_WINDOW_SHOW_BSZ_CURSOR, SETTING(bszcurf)},     {ID_WINDOW_USE_DOT_CURSOR, SETTING(dotcurf)},
    {ID_WINDOW_BRSZ_LIST_MINI, SETTING(brszlminf)},    {ID_WINDOW_BRSZ_LIST_UPPER, SETTING(brszluprf)},
    {ID_WINDOW_SHOW_BRUSH_PREVIEW, SETTING(brpvv)},
};

constexpr int k_ui_scale_dpi[] = {96, 120, 144, 192, 240, 288, 336, 384};

u8* setting_byte(size_t offset) { return reinterpret_cast<u8*>(&app_settings) + offset; }

// Flips the setting of the command in the table; false when it has none.
template <size_t N> bool flip(const Toggle (&table)[N], u32 id)
{
    for (const Toggle& t : table)
        if (t.id == id) {
            u8* b = setting_byte(t.offset);
            *b = *b ? 0 : 1;
            return true;
        }
    return false;
}

ViewRecord* current_view() { return view_active; }

} // namespace

// ---- toggles ----

// The docked panels the settings show, and the sides of their columns. The
// scratch pad is a section of the colour panel's column.
u32 docked_panels_from_settings(bool* navigator_column_right, bool* colour_column_right)
{
    const AppSettings& s = app_settings;
    *navigator_column_right = s.navilayrf != 0;
    *colour_column_right = s.coltoolrf != 0;
    if (!s.panelsv) return 0;
    u32 shown = 0;
    if (s.navigatorv && !s.sepnavi) shown |= 1u << DOCKED_NAVIGATOR;
    if (s.layerv && !s.seplayer) shown |= 1u << DOCKED_LAYER;
    if (s.colorv && !s.sepcolor) shown |= 1u << DOCKED_COLOUR;
    if (s.colorv && !s.sepcolor && s.colsw_spad) shown |= 1u << DOCKED_SCRATCH_PAD;
    if (s.toolv && !s.septool) shown |= 1u << DOCKED_TOOL;
    if (s.toolv && !s.septool && !s.sepparam) shown |= 1u << DOCKED_TOOL_PARAM;
    return shown;
}

// The main window's bars the settings show: all of them go with the panels.
u32 main_bars_from_settings()
{
    const AppSettings& s = app_settings;
    if (!s.panelsv) return 0;
    return (s.quickbarv ? MAIN_BAR_QUICK : 0u) | (s.statusbarv ? MAIN_BAR_STATUS : 0u) |
           (s.docbarv ? MAIN_BAR_VIEW_SELECTOR : 0u);
}

// The panels that live in floating frames, and the frames that show: a
// frame shows while its panel is shown and the panels are (or floating
// frames stay shown without them).
u32 floating_panels_from_settings(u32* visible)
{
    const AppSettings& s = app_settings;
    const bool frames = s.panelsv || s.donthidspf;
    *visible = 0;
    if (frames && s.navigatorv) *visible |= 1u << DOCKED_NAVIGATOR;
    if (frames && s.layerv) *visible |= 1u << DOCKED_LAYER;
    if (frames && s.colorv) *visible |= 1u << DOCKED_COLOUR;
    if (frames && s.toolv) *visible |= 1u << DOCKED_TOOL;
    u32 floating = 0;
    if (s.sepnavi) floating |= 1u << DOCKED_NAVIGATOR;
    if (s.seplayer) floating |= 1u << DOCKED_LAYER;
    if (s.sepcolor) floating |= 1u << DOCKED_COLOUR;
    if (s.septool) floating |= 1u << DOCKED_TOOL;
    if (s.sepparam) floating |= 1u << DOCKED_TOOL_PARAM;
    return floating;
}

u32 brush_size_list_from_settings()
{
    const AppSettings& s = app_settings;
    return (s.sepbrszl ? BRUSH_SIZE_LIST_FLOATS : 0) | (s.brszluprf ? BRUSH_SIZE_LIST_UPPER : 0) |
           (s.brszlminf ? BRUSH_SIZE_LIST_MINIMAL : 0);
}

int cmd_window_toggle(u32 id, const CommandState*, void*)
{
    if (id == ID_WINDOW_FULL_SCREEN) {
        if (app_main_window) win_set_frame_state(app_main_window, (win_frame_state(app_main_window) & 0xF) + 1, true);
    } else if (id == ID_WINDOW_SHOW_CSR_INFO) {
        // Its own byte: the one after colsw_spad in the record is the
        // colour model, which a toggle must not touch.
        app_cursor_info_shown = app_cursor_info_shown ? 0 : 1;
    } else if (!flip(k_window_toggles, id)) {
        return 0;
    }
    view_settings_sync();
    colour_panel_relayout();
    main_layout_update();
    return 0;
}

int cmd_single_toggle(u32 id, const CommandState*, void*)
{
    if (!flip(k_single_toggles, id)) return 0;
    view_settings_sync();
    if (id == ID_WINDOW_SHOW_BSZ_CURSOR || id == ID_WINDOW_USE_DOT_CURSOR) {
        if (view_active) view_tool_changed(view_active);
    } else {
        main_layout_update();
    }
    return 0;
}

// ---- user-interface scale, window colour, colour model, swatch size ----

void app_set_custom_dpi(int dpi)
{
    app_settings.cusdpi = dpi;
    // The main window keeps its place and size on the screen: what changes
    // is the scale of what it shows. It takes the new DPI at its own
    // rectangle first, so that the rescale of every window finds nothing
    // left to scale in it (the other windows, sized by what they hold, are
    // scaled with it).
    win_set_forced_dpi(dpi);
    if (app_main_window) {
        const int to = dpi ? dpi : win_dpi(app_main_window);
        RECT r;
        if (to > 0 && GetWindowRect(app_main_window, &r))
            SendMessageW(app_main_window, WMX_SETCUSTOMDPI, (WPARAM)((u32)to << 16 | (u32)to), (LPARAM)&r);
    }
    win_rescale_all(dpi);
}

int cmd_ui_scale_auto(u32, const CommandState*, void*)
{
    app_set_custom_dpi(0);
    return 0;
}

int cmd_ui_scale(u32 id, const CommandState*, void*)
{
    const u32 i = id - ID_UISCALE_FIRST;
    if (i < sizeof k_ui_scale_dpi / sizeof k_ui_scale_dpi[0]) app_set_custom_dpi(k_ui_scale_dpi[i]);
    return 0;
}

int cmd_window_color(u32 id, const CommandState*, void*)
{
    ui_set_colour_scheme(app_settings.cusdpi, id == ID_WINCOLOR_LIGHT ? 0u : 1u);
    return 0;
}

int cmd_colour_model(u32 id, const CommandState*, void*)
{
    const u32 model = id - ID_HSVMODE_FIRST;
    if (model > 2) return 0;
    // The colours stay the same colours: out of the old model, into the new.
    AppSettings& s = app_settings;
    FloatColour fg = {{s.fghsl_l, s.fghsl_s, s.fghsl_h, s.fghsl_a}};
    FloatColour bg = {{s.bghsl_l, s.bghsl_s, s.bghsl_h, s.bghsl_a}};
    colour_to_neutral(&fg);
    colour_to_neutral(&bg);
    colour_model_select(model);
    // A grey has no hue of its own: it keeps the one the panel shows.
    for (auto [c, hue] : {std::pair{&fg, s.fghsl_h}, std::pair{&bg, s.bghsl_h}}) {
        const bool grey = c->c[fcol_red] == c->c[fcol_green] && c->c[fcol_green] == c->c[fcol_blue];
        colour_from_neutral(c);
        if (grey) c->c[fcol_hue] = hue;
    }
    s.fghsl_l = fg.c[fcol_value], s.fghsl_s = fg.c[fcol_saturation], s.fghsl_h = fg.c[fcol_hue];
    s.bghsl_l = bg.c[fcol_value], s.bghsl_s = bg.c[fcol_saturation], s.bghsl_h = bg.c[fcol_hue];
    app_settings.hsvmode = (u8)model;
    colour_panel_relayout();
    colour_panel_refresh_all();
    main_layout_update();
    return 0;
}

int cmd_swatch_size(u32 id, const CommandState*, void*)
{
    const u32 size = id - ID_SWATCHMODE_FIRST;
    if (size > 2) return 0;
    // The cell size is the current set's (the grid stores it there and
    // marks the set): it is saved with it and its cells are laid out anew.
    swatch_grid_set_size(size);
    swatch_grid_fit();
    main_layout_update();
    return 0;
}

// ---- view commands ----

int cmd_view(u32 id, const CommandState*, void*)
{
    ViewRecord* v = current_view();
    if (!v) return 0;
    switch (id) {
    case ID_VIEW_NRM_ZOOM_OUT: view_zoom_step(v, false); break;
    case ID_VIEW_NRM_ZOOM_IN: view_zoom_step(v, true); break;
    case ID_VIEW_ZOOM_OUT: view_zoom_step_at_cursor(v, false); break;
    case ID_VIEW_ZOOM_IN: view_zoom_step_at_cursor(v, true); break;
    case ID_VIEW_HREV: view_set_mirror(v, -1); break;
    case ID_VIEW_ROT_CCW: view_rotate_step(v, 1); break;
    case ID_VIEW_ROT_CW: view_rotate_step(v, 0); break;
    case ID_VIEW_SCALE100: view_set_zoom(v, 0x10000, nullptr); break;
    case ID_VIEW_SCALE_FIT: view_fit(v); break;
    case ID_VIEW_HOME: view_home(v, 0); break;
    case ID_VIEW_RESET_ANGLE: view_set_angle(v, 0); break;
    case ID_VIEW_SCROLL_UP: view_scroll_key(v, VK_UP); break;
    case ID_VIEW_SCROLL_DOWN: view_scroll_key(v, VK_DOWN); break;
    case ID_VIEW_SCROLL_LEFT: view_scroll_key(v, VK_LEFT); break;
    case ID_VIEW_SCROLL_RIGHT: view_scroll_key(v, VK_RIGHT); break;
    case ID_VIEW_CLOSE:
        if (v->window) SendMessageW(v->window, WM_SYSCOMMAND, SC_CLOSE, 0);
        break;
    }
    return 0;
}

int cmd_view_cycle(u32 id, const CommandState*, void*)
{
    // As the view selector's clicks: refused while a modal operation runs,
    // a key is held or the current view drags.
    if (id == ID_VIEW_NEXT) cvwin_activate_next();
    else cvwin_activate_previous();
    return 0;
}

int cmd_view_close_all(u32, const CommandState*, void*)
{
    if (session_pending() || keys_hold_active()) return 0;
    if (app_state.modal_op_active) {
        notice_show(app_main_window, app_text_id(L"Notice_InFilter"));
        return 0;
    }
    // Each close may run a question and a save: ask the first window left
    // each time, stopping at the first that refuses.
    while (ViewRecord* v = view_menu_nth(0))
        if (!view_close_query(v)) break;
    return 0;
}

// ---- Options ----

namespace {

// The modules below the shell cannot read the settings record: the views,
// strokes, navigator, file jobs, history, layer locks and pen input keep
// copies of the preferences they use. Each copy takes the stored value, so
// what OK stored holds from the next wheel notch, stroke or save on.
void options_copies_sync()
{
    const AppSettings& s = app_settings;
    view_settings_sync();
    const HistorySettings h = {s.evachisf, s.keephisf, s.keepper};
    history_set_settings(&h);
    allow_invisible_processing = s.allowinvisprof;
    canvas_job_hooks.save_end_wait = s.savendwait > 0 ? (u32)s.savendwait : 0;
    canvas_job_hooks.resume_history = s.recovhisf;
    tablet_set_min_pressure((u32)(s.v1minprs > 0 ? s.v1minprs : 0));
    tablet_set_relative_mode(s.v1relmodef, s.v1relspeed);
}

} // namespace

void options_reapply(const AppSettings& was)
{
    const AppSettings& now = app_settings;
    options_copies_sync();
    // The shortcut-key behaviour: hold groups and their switches.
    if (now.tsenablef != was.tsenablef || now.gsenablef != was.gsenablef || now.forcetsf != was.forcetsf ||
        now.altspcf != was.altspcf)
        keys_table_normalise();
    if (now.priority != was.priority) {
        const DWORD cls = now.priority == 1   ? ABOVE_NORMAL_PRIORITY_CLASS
                          : now.priority == 2 ? HIGH_PRIORITY_CLASS
                                              : NORMAL_PRIORITY_CLASS;
        SetPriorityClass(GetCurrentProcess(), cls);
    }
    if (now.usefsapif != was.usefsapif) pen_switches.use_fs_api = now.usefsapif;
    if (now.v1tabfltf != was.v1tabfltf) stabilizer_level_update();
    // The frame follows the switch now, not at the panel's next notice.
    if (now.navihideindf != was.navihideindf) navigator_set_mode(0);
    if (now.v1hsvf != was.v1hsvf) {
        colour_fine_steps_set(now.v1hsvf != 0);
        colour_panel_relayout();
        colour_panel_refresh_all();
        main_layout_update();
    }
    if (now.truszbcf != was.truszbcf) brush_preview_refresh();
    // Every view's caption names its file by the setting.
    if (now.fsyspathf != was.fsyspathf)
        for (Canvas* c = canvas_list.first; c; c = c->next) view_titles_update(c);
    if (ViewRecord* v = view_active) {
        // Which layers count as processable changed: the canvas's flags
        // again, after the work queued before.
        if (now.allowinvisprof != was.allowinvisprof && v->canvas) cmd_run_session([](Session*) {}, v->canvas, nullptr);
        if (now.fsyspathf != was.fsyspathf && v->canvas) window_title_update(v->canvas);
    }
    // Every view's scroll range follows the margin switch.
    if (now.v1vmrgnf != was.v1vmrgnf)
        for (Canvas* c = canvas_list.first; c; c = c->next)
            for (ViewRecord* v = c->views.first; v; v = v->next) view_apply_transform(v);
}

int cmd_options(u32, const CommandState*, void*)
{
    if (!options_dialog_run) return 0;
    const AppSettings kept = app_settings;
    if (options_dialog_run(app_main_window) != 1) return 0;
    options_reapply(kept);
    return 0;
}

int cmd_asset_manager(u32, const CommandState*, void*)
{
    asset_manager_open(app_main_window, 0);
    return 0;
}

// One pick at the pointer in the canvas view under it.
int cmd_pick_colour(u32, const CommandState*, void*) { return dropper_pick_once((u32)-1) ? 0 : -1; }

int cmd_pick_colour_merged(u32, const CommandState*, void*) { return dropper_pick_once(DROPPER_MERGED) ? 0 : -1; }

int cmd_pick_colour_layer(u32, const CommandState*, void*) { return dropper_pick_once(DROPPER_LAYER) ? 0 : -1; }
