// UiContext: building a context from the skin scale of its DPI, the default
// context, rescaling windows and text lookup through a context.
#include "toolkit/uictx.h"

#include "foundation/mem.h"
#include "foundation/msgtab.h"
#include "toolkit/skin.h"
#include "toolkit/win.h"
#include "toolkit/wininfo.h"


wchar_t ui_skin_settings_path[MAX_PATH];
// Null until ui_default_context_init succeeds and again after ui_default_context_exit.
// win_ui_context falls back to it, so outside that span a window without its own context gets
// null.
static UiContext* ui_default;
static u32 ui_scheme;

u32 ui_colour_scheme() { return ui_scheme; }
// Only records the scheme as 0 or 1; a context takes it over the next time ui_context_init runs on
// it.
void ui_set_colour_scheme_value(u32 scheme) { ui_scheme = scheme ? 1 : 0; }

int ui_context_init(UiContext* c, int dpi, MessageEntry* table, bool prepare)
{
    const u32 scheme = ui_scheme;
    // Both skin lookups come before the first write to the context, so a failure leaves it as it
    // was.
    SkinSet* set = skin_set_find(scheme);
    if (!set) set = skin_set_create(scheme);
    if (!set) return -1;
    SkinScale* sc = skin_scale_get(set, dpi, prepare);
    if (!sc) return -1;
    // Refreshed ahead of the early return, so a context whose DPI and scheme already match still
    // picks up replaced tables.
    c->message_tables[2] = msgtab_slot(2);
    c->message_tables[3] = msgtab_slot(3);
    if (table) c->message_tables[0] = table;
    // colour_table is null in a freshly zeroed context, so a new one never returns here half
    // filled.
    if (c->dpi == dpi && c->colour_scheme == scheme && c->colour_table) return 0;
    c->colour_table = sc->colour_table;
    c->part_tables[0] = c->part_tables[1] = nullptr;
    c->part_tables[2] = sc->tables[2];
    c->part_tables[3] = sc->tables[3];
    c->dpi = dpi;
    c->colour_scheme = (u8)scheme;
    c->dpi_factor = (float)dpi / 96.0f;
    c->scale = ui_scale_of(dpi);
    for (int k = 0; k < UI_FONT_COUNT; k++) c->fonts[k] = sc->fonts[k];
    c->background_colour = skin_table_colour(c->colour_table, 18);
    static const u32 entries[UI_COLOUR_COUNT] = {19, 23, 26, 27, 2};
    for (int k = 0; k < UI_COLOUR_COUNT; k++) c->colours[k] = skin_table_colour(c->colour_table, entries[k]);
    // skin_part_colour gives 0 for a piece that is not a colour piece or has
    // no state.
    c->accent_colour = skin_colour(c, UI_PART_ACCENT, 1, 0);
    // These lookups go through the context itself, so its part tables must be in place before
    // them.
    c->caption_gap = skin_metric(c, UI_METRIC_CAPTION_GAP);
    c->spacing_unit = skin_metric(c, UI_METRIC_SPACING_UNIT);
    return 0;
}

UiContext* ui_context_create_96(HWND window)
{
    UiContext* c = (UiContext*)mem_alloc_zero(sizeof(UiContext));
    if (!c) return nullptr;
    WININFO* info = win_info(window);
    MessageEntry* table = info && info->root ? info->root->message_table : nullptr;
    if (ui_context_init(c, 96, table, false) != 0) {
        mem_free(c);
        return nullptr;
    }
    return c;
}

// Frees only the struct: the fonts and tables it points to are borrowed. Clearing the caller's
// pointer makes a second call do nothing.
void ui_context_free(UiContext** var)
{
    if (*var) mem_free(*var);
    *var = nullptr;
}

UiContext* ui_default_context() { return ui_default; }

int ui_default_context_init(int dpi)
{
    // A second call keeps the existing context, even when the DPI differs.
    if (ui_default) return 0;
    UiContext* c = (UiContext*)mem_alloc_zero(sizeof(UiContext));
    if (!c) return -1;
    if (ui_context_init(c, dpi, nullptr, false) != 0) {
        mem_free(c);
        return -1;
    }
    ui_default = c;
    return 0;
}

void ui_default_context_exit() { ui_context_free(&ui_default); }

UiContext* win_ui_context(HWND window)
{
    WININFO* info = win_info(window);
    return info && info->ui_context ? info->ui_context : ui_default;
}

// size * to / from to the nearest pixel, halves up. Integer arithmetic: a
// ratio such as 110 / 96 has no exact binary fraction, and 216 * 110 / 96 =
// 247.5 in floating point comes out just below the half.
static LONG win_rescaled(LONG size, int to, int from)
{
    // Traced: (216 * 110 * 2 + 96) / 192 = 47616 / 192 = 248. Doubling both sides keeps the half
    // whole for an odd divisor.
    return (LONG)(((i64)size * to * 2 + from) / ((i64)from * 2));
}

void win_rescale(HWND window, int dpi)
{
    WININFO* info = win_info(window);
    if (!info) return;
    if (dpi == 0) dpi = win_dpi(window);
    const int current = info->ui_context ? info->ui_context->dpi : win_dpi(window);
    // current becomes the divisor in win_rescaled, so zero must not get past here.
    if (current <= 0 || dpi <= 0) return;
    RECT r;
    GetWindowRect(window, &r);
    RECT target = {r.left, r.top, r.left + win_rescaled(r.right - r.left, dpi, current),
                   r.top + win_rescaled(r.bottom - r.top, dpi, current)};
    // Both words carry the DPI, as in WM_DPICHANGED. The send returns only after the window has
    // handled it, so target may live on the stack.
    SendMessageW(window, WMX_SETCUSTOMDPI, (WPARAM)((u32)dpi << 16 | (u32)dpi), (LPARAM)&target);
}

static BOOL CALLBACK ui_rescale_one(HWND window, LPARAM dpi)
{
    win_rescale(window, (int)dpi);
    return TRUE;
}

void win_rescale_all(int dpi)
{
    win_set_forced_dpi(dpi);
    EnumThreadWindows(GetCurrentThreadId(), ui_rescale_one, (LPARAM)dpi);
}

void ui_set_colour_scheme(int dpi, u32 scheme)
{
    ui_set_colour_scheme_value(scheme);
    win_rescale_all(dpi);
    // Writes the stored value, not the parameter, so the file holds 0 or 1.
    if (ui_skin_settings_path[0]) sys_ini_write_int(ui_skin_settings_path, L"Skin", L"colsel", (int)ui_scheme);
}

MessageEntry* ui_text_entry(const UiContext* context, StringId id)
{
    if (id == 0) return nullptr;
    // Id 0x30005 gives slot 3 and index 5. Entry 0 holds the count, so with a count of 6 index 5
    // is the last valid one.
    const u32 slot = (id >> 16) & 3;
    MessageEntry* entries = context ? context->message_tables[slot] : msgtab_slot(slot);
    if (!entries) return nullptr;
    const u32 n = id & 0xFFFF;
    if (n < 1 || n >= entries[0].count) return nullptr;
    return &entries[n];
}

const wchar_t* ui_text(const UiContext* context, StringId id)
{
    MessageEntry* e = ui_text_entry(context, id);
    return e ? e->primary : nullptr;
}

const wchar_t* ui_text_secondary(const UiContext* context, StringId id)
{
    MessageEntry* e = ui_text_entry(context, id);
    return e ? e->secondary : nullptr;
}

int win_set_message_table(HWND window, const MessageTable* table)
{
    WININFO* info = win_info(window);
    if (!info || !(info->flags & WINFLAG_ROOT)) return -1;
    info->message_table = table ? table->entries : nullptr;
    // Lookups through the context read its slot 0, not the WININFO field, so both must change
    // together.
    if (info->ui_context) info->ui_context->message_tables[0] = info->message_table;
    return 0;
}
