/*
 * Keeps the list of recent paths and fills two menus: the recent paths and the open views.
 * recent_read creates the shared list app_recent, registers recent_write as a settings save hook
 * and fills the list from the "/recent" record. recent_list_touch then reorders the list in
 * memory, and the changes reach the archive when recent_write runs, so that has to happen before
 * recent_free drops the list. In the record a path is hexadecimal text, which recent_format makes
 * and recent_parse reads back. Both menu builders delete their old items by id and label the new
 * ones through MenuLabels, with each id carrying the item's place.
 */
#include "app/recent.h"

#include "app/app.h"
#include "app/canvasfile.h"
#include "app/settings.h"
#include "document/canvas.h"
#include "fileviewer/pathdialogs.h"
#include "foundation/err.h"
#include "foundation/lex.h"
#include "foundation/mem.h"
#include "foundation/msgtab.h"
#include "foundation/vfs.h"
#include "foundation/wsb.h"
#include "ui/cvwin.h"
#include "view/viewrecord.h"
#include "view/viewwin.h"

#include <wchar.h>

PathList* app_recent;

namespace {

// The longest value the writer makes: RECENT_PATH_LIMIT - 1 units of 4 digits.
constexpr u32 value_digits_max = (RECENT_PATH_LIMIT - 1) * 4;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

bool broken()
{
    err_inv(L"Recent files data is broken.");
    return false;
}

} // namespace

// Walks the text once, one "name=hex" line per turn. The name is checked for length (1 to 63
// characters) but not used, so the order of the lines alone sets the order of the list.
// "0=41004200" has 8 digits, so 4 bytes are decoded, giving the path "AB". An empty line counts as
// broken because its name has no characters.
bool recent_parse(PathList* list, const char* text)
{
    u32 pos = 0;
    while (text[pos] && list->count < RECENT_MAX) {
        u32 name = 0;
        while (text[pos + name] && text[pos + name] != '=' && text[pos + name] != '\r' && text[pos + name] != '\n')
            name++;
        if (name < 1 || name > 63 || text[pos + name] != '=') return broken();
        pos += name + 1;
        u32 digits = 0;
        while (is_hex(text[pos + digits])) digits++;
        // Must come before the copy: value holds 519 * 4 = 2076 digits and the closing 0, and path
        // has room for the 519 units they decode to.
        if (digits > value_digits_max) return broken();
        // Two digits a byte, two bytes a unit, and room for the closing 0.
        wchar_t path[RECENT_PATH_LIMIT + 1] = {};
        char value[value_digits_max + 1];
        memcpy(value, text + pos, digits);
        value[digits] = 0;
        lex_hex_decode(path, digits / 2, value);
        pos += digits;
        // A line ends with CR LF, LF or the end of the text; a lone CR or a stray character is
        // broken. This is tested before the insertion, so the path of such a line is not added.
        if (text[pos] == '\r' && text[pos + 1] == '\n') pos += 2;
        else if (text[pos] == '\n') pos++;
        else if (text[pos]) return broken();
        if (path[0] && !path_list_find(list, path) && !recent_insert(list, nullptr, path)) return false;
    }
    return true;
}

char* recent_format(const PathList* list, u32* length)
{
    // Starts at 1 for the closing 0. The 16 characters per entry cover the number (at most 10
    // digits), the "=" and the line feed, and each UTF-16 unit takes four hexadecimal digits.
    u32 size = 1;
    for (RecentEntry* e = list->first; e; e = e->next) size += 16 + (u32)wcslen(e->path) * 4;
    char* text = static_cast<char*>(mem_alloc(size));
    if (!text) return nullptr;
    u32 n = 0, number = 0;
    for (RecentEntry* e = list->first; e; e = e->next) {
        const size_t units = wcslen(e->path);
        // A path of 520 units would make 2080 digits, more than recent_parse accepts, and reading
        // would stop there and lose the entries after it. The number is not advanced for a skipped
        // path, so the written names stay consecutive.
        if (units >= RECENT_PATH_LIMIT) continue;
        n += asb_format(text + n, size - n, "%u=", number++);
        lex_hex_encode(text + n, (u32)(units * 2), e->path);
        n += (u32)units * 4;
        text[n++] = '\n';
    }
    text[n] = 0;
    *length = n;
    return text;
}

void recent_read()
{
    if (!settings_archive || app_recent) return;
    settings_save_hooks.recent_write = recent_write;
    app_recent = static_cast<PathList*>(mem_alloc_zero(sizeof(PathList)));
    if (!app_recent) return;
    Fcb* f = nullptr;
    // A nonzero result means the record could not be opened; the list then stays empty but usable.
    if (vfs_file_open(settings_archive, &f, OPEN_EXISTING, 0, "/recent")) return;
    char* text = static_cast<char*>(mem_alloc(SETTINGS_RECORD_LIMIT + 1));
    u32 got = 0;
    // The buffer is one byte longer than the most that is read, which leaves room for the 0
    // recent_parse stops at.
    if (text && vfs_file_read_some(f, text, (i32)SETTINGS_RECORD_LIMIT, &got) == 0) {
        text[got] = 0;
        recent_parse(app_recent, text);
    }
    mem_free(text);
    vfs_file_close(&f);
}

void recent_write()
{
    if (!settings_archive || !app_recent) return;
    u32 length = 0;
    char* text = recent_format(app_recent, &length);
    if (!text) return;
    settings_blob_write(text, length, "/recent");
    mem_free(text);
}

// Does not save. The hook is cleared only while it still points at recent_write, and app_recent
// becomes null so that a later recent_read can build the list again.
void recent_free()
{
    if (settings_save_hooks.recent_write == recent_write) settings_save_hooks.recent_write = nullptr;
    if (!app_recent) return;
    recent_list_clear(app_recent);
    mem_free(app_recent);
    app_recent = nullptr;
}

void recent_list_touch(PathList* list, u32 maximum, const wchar_t* path)
{
    if (!list || !path || !*path) return;
    // The list helpers work on the counted head, so PathList has to keep a layout that matches
    // CountedListHead.
    CountedListHead* c = reinterpret_cast<CountedListHead*>(list);
    if (RecentEntry* e = path_list_find(list, path)) {
        // The entry is relinked, not allocated again. list->first is read after the removal, so it
        // is right even when the entry was the first. Touching C in A, B, C gives C, A, B.
        list_remove(c, e);
        list_insert_before(c, list->first, e);
    } else if (!recent_insert(list, list->first, path)) {
        return;
    }
    // Runs after a move as well as after an insertion, so a list that was already too long is
    // trimmed too. The touched path is at the front and survives any maximum of 1 or more.
    while (maximum && list->count > maximum) {
        RecentEntry* last = list->last;
        list_remove(c, last);
        path_entry_free(last);
    }
}

RecentEntry* recent_nth(const PathList* list, u32 index) { return list ? path_list_nth(list, index) : nullptr; }

namespace {

// The items of the listed paths and views: "&N " with the place + 1 modulo
// 10, then the text (a path cut in its middle to a third of the screen's
// width in the menu font), its own ampersands showing as themselves, and a
// suffix.
struct MenuLabels {
    HDC dc = GetDC(nullptr);
    HFONT font = nullptr;
    HGDIOBJ old = nullptr;
    int width = GetSystemMetrics(SM_CXSCREEN) / 3;
    MenuLabels()
    {
        NONCLIENTMETRICSW m = {};
        m.cbSize = sizeof m;
        if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0)) font = CreateFontIndirectW(&m.lfMenuFont);
        if (font && dc) old = SelectObject(dc, font);
    }
    ~MenuLabels()
    {
        // The font must leave the device context before it is deleted, and the context is released
        // last.
        if (old) SelectObject(dc, old);
        if (font) DeleteObject(font);
        if (dc) ReleaseDC(nullptr, dc);
    }
    // A copy would delete the same font and release the same device context twice.
    MenuLabels(const MenuLabels&) = delete;
    MenuLabels& operator=(const MenuLabels&) = delete;

    void make(wchar_t* out, u32 n, u32 position, const wchar_t* text, bool path, const wchar_t* suffix = L"")
    {
        // Room for the ellipsis the cut may add.
        wchar_t shown[PATH_DIALOG_MAX + 8];
        wsb_copy(shown, PATH_DIALOG_MAX, text);
        if (path && dc) {
            // DT_CALCRECT measures without drawing on the screen, and DT_MODIFYSTRING writes the
            // shortened path back into shown. DT_NOPREFIX makes ampersands count as plain
            // characters here; they are doubled further down.
            RECT r = {0, 0, width, 100};
            DrawTextW(dc, shown, -1, &r, DT_PATH_ELLIPSIS | DT_MODIFYSTRING | DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
        }
        WStrBuilder sb;
        wsb_init(&sb, out, n);
        // Place 0 gets the access key 1 and place 9 gets 0.
        wsb_appendf(&sb, L"&%u ", (position + 1) % 10);
        for (const wchar_t* p = shown; *p; p++) wsb_append_n(&sb, *p == L'&' ? L"&&" : p, *p == L'&' ? 2 : 1);
        wsb_append(&sb, suffix);
    }
};

} // namespace

void recent_menu_build(HMENU menu)
{
    DeleteMenu(menu, RECENT_MENU_NONE, MF_BYCOMMAND);
    for (u32 i = 0; i < RECENT_MAX; i++) DeleteMenu(menu, RECENT_MENU_FIRST + i, MF_BYCOMMAND);
    if (!app_recent || !app_recent->first) {
        const MessageEntry* none = msgtab_entry(0x20000u | RECENT_MENU_NONE);
        InsertMenuW(menu, 0, MF_BYPOSITION | MF_STRING, RECENT_MENU_NONE,
                    none && none->primary ? none->primary : L"[None]");
        return;
    }
    MenuLabels labels;
    u32 position = 0;
    // Stops at RECENT_MAX because the deletion above covers just that many ids; an item beyond
    // them would stay behind at the next rebuild.
    for (RecentEntry* e = app_recent->first; e && position < RECENT_MAX; e = e->next, position++) {
        wchar_t shown[PATH_DIALOG_MAX + 8];
        file_viewer_display_path(shown, PATH_DIALOG_MAX, e->path);
        wchar_t label[PATH_DIALOG_MAX + 16];
        labels.make(label, NEV_COUNTOF(label), position, shown, true);
        InsertMenuW(menu, position, MF_BYPOSITION | MF_STRING, RECENT_MENU_FIRST + position, label);
    }
}

ViewRecord* view_menu_nth(u32 index) { return cvwin_nth(index); }

void view_menu_build(HMENU menu)
{
    // The new items are appended, so the view items have to be the last ones of the menu to return
    // to the same place.
    for (u32 i = 0; i < VIEW_MENU_MAX; i++) DeleteMenu(menu, VIEW_MENU_FIRST + i, MF_BYCOMMAND);
    MenuLabels labels;
    const ViewRecord* current = view_current();
    for (u32 position = 0; position < VIEW_MENU_MAX; position++) {
        ViewRecord* v = view_menu_nth(position);
        if (!v) break;
        wchar_t label[PATH_DIALOG_MAX + 48];
        Canvas* c = v->canvas;
        if (v->kind == VIEW_KIND_CANVAS && c) {
            // A path is fitted as the recent paths are; a name is not.
            wchar_t shown[CANVAS_PATH_MAX], zoom[40];
            const bool path = canvas_shown_name(c, shown, NEV_COUNTOF(shown));
            view_zoom_label(v, zoom, NEV_COUNTOF(zoom));
            // The zoom goes in as the suffix, which is added after the path was cut, so it stays
            // whole however long the path is.
            labels.make(label, NEV_COUNTOF(label), position, shown, path, zoom);
        } else {
            labels.make(label, NEV_COUNTOF(label), position, v->title ? v->title : L"", false);
        }
        UINT flags = MF_STRING | (v == current ? MF_CHECKED : MF_UNCHECKED) |
                     (app_state.modal_op_active ? MF_GRAYED : MF_ENABLED);
        AppendMenuW(menu, flags, VIEW_MENU_FIRST + position, label);
    }
}

// The id gives a place, not a view: 0x2018F asks for index 2, looked up when the command runs. The
// result is 1 when a view was activated.
int cmd_view_select(u32 id, const CommandState*, void*)
{
    return cvwin_activate_index(id - (0x20000u | VIEW_MENU_FIRST)) ? 1 : 0;
}
