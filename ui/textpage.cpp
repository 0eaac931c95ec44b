#include "ui/textpage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <cwchar>
#include <vector>

#include "brush/toolrec.h"
#include "document/canvas.h"
#include "foundation/sys.h"
#include "text/text_object.h"
#include "text/textedit.h"
#include "text/textnew.h"
#include "toolkit/button.h"
#include "toolkit/control.h"
#include "toolkit/dropdown.h"
#include "toolkit/layout.h"
#include "toolkit/listctl.h"
#include "toolkit/numbox.h"
#include "toolkit/radio.h"
#include "toolkit/ctlparts.h"
#include "toolkit/skin.h"
#include "toolkit/surface.h"
#include "toolkit/uictx.h"
#include "toolkit/valuectl.h"
#include "tools/toolcurrent.h"
#include "tools/toolrecord.h"
#include "tools/tooltypes.h"
#include "ui/fontlist.h"
#include "ui/toolparam.h"
#include "ui/optpage.h"

namespace {

constexpr u32 k_fill = LAYOUT_STRETCH_H | LAYOUT_FILL_WIDTH;
constexpr u32 k_commit_recall = 0x201FA, k_commit_reserve = 0x201F9;

constexpr u32 k_missing_font_colour = 0xC00000;

RadioGroup g_layout, g_direction, g_oblique;

// ---- number boxes ----

struct NumberSpec {
    i32 id;
    double minimum, maximum;
    i32 decimals;
    bool points; // shown in points, stored in hundredths
    bool percent;
};

const NumberSpec k_numbers[] = {
    {TEXT_ID_FONT_SIZE, 4.0, 9999.0, 2, true, false},  {TEXT_ID_LINE_GAP, 0.0, 9999.0, 2, true, false},
    {TEXT_ID_SPACING, -100, 999, 0, false, true},       {TEXT_ID_LIFT, -999, 999, 0, false, true},
    {TEXT_ID_XSCALE, 10, 999, 0, false, true},          {TEXT_ID_YSCALE, 10, 999, 0, false, true},
    {TEXT_ID_RUBY_SIZE, 10, 100, 0, false, true},       {TEXT_ID_RUBY_GAP, 0, 100, 0, false, true},
    {TEXT_ID_RUBY_SHRINK, 10, 100, 0, false, true},
};

const NumberSpec* number_spec(i32 id)
{
    for (const NumberSpec& n : k_numbers)
        if (n.id == id) return &n;
    return nullptr;
}

// The stored field of a number box (the ruby values are bytes).
void number_field(ToolRecord* t, i32 id, u32** word, u8** byte)
{
    TextBlock& b = t->text;
    *word = nullptr;
    *byte = nullptr;
    switch (id) {
    case TEXT_ID_FONT_SIZE: *word = &b.charszpt; break;
    case TEXT_ID_LINE_GAP: *word = &b.charlgpt; break;
    case TEXT_ID_SPACING: *word = &b.charspc; break;
    case TEXT_ID_LIFT: *word = &b.charlift; break;
    case TEXT_ID_XSCALE: *word = &b.charxscl; break;
    case TEXT_ID_YSCALE: *word = &b.charyscl; break;
    case TEXT_ID_RUBY_SIZE: *byte = &b.rubyszsc; break;
    case TEXT_ID_RUBY_GAP: *byte = &b.rubylgsc; break;
    case TEXT_ID_RUBY_SHRINK: *byte = &b.rubysrnk; break;
    }
}

// ---- the font list ----

i32 g_current_row = -1;

HWND ctl(i32 id) { return tool_param_control(id); }

void toggle_to(i32 id, bool on)
{
    if (HWND w = ctl(id)) toggle_set(w, on, false);
}

FontListEntry* row_entry(i32 index)
{
    const FontList* l = font_list_shown();
    if (index < 0 || (size_t)index >= l->rows.size()) return nullptr;
    return l->rows[index];
}

// The list's row of the tool's face, a missing-font row appended when the
// face is not installed; then the previews the rows lack.
void font_list_select(HWND w, const ToolRecord* t)
{
    FontList* l = font_list_shown();
    const size_t before = l->rows.size();
    g_current_row = t ? font_list_select_face(l, t->text.facename) : -1;
    if (!w) return;
    if (l->rows.size() != before || listctl_count(w) != (i32)l->rows.size()) {
        listctl_set_count(w, (i32)l->rows.size());
        listctl_relayout(w);
    }
    if (g_current_row >= 0) listctl_ensure_visible(w, g_current_row, 0);
    InvalidateRect(w, nullptr, FALSE);
}

void on_font_list_reply(void* window, bool)
{
    HWND w = (HWND)window;
    const ToolRecord* t = tool_param_target(TOOL_CLASS_TEXT);
    if (!t) return;
    font_list_select(w, t);
    if (w) font_list_fill(win_ui_context(w), w);
}

void draw_row(Surface* s, const UiContext* ui, const ListDrawItem* d)
{
    const ToolRecord* t = tool_param_target(TOOL_CLASS_TEXT);
    FontListEntry* e = row_entry(d->index);
    if (!t || !ui || !e) return;
    const u32* colours = ui->colour_table;
    const u32 face = colours ? colours[26] : 0xFFFFFF;
    const u32 marked = colours ? colours[27] : 0x99C9EF;
    const u32 text = skin_colour(ui, CTL_PART_TEXT, 3, 0);
    e->metric = d->height;
    if (e->flags & FONT_ENTRY_SEPARATOR) {
        surface_fill_ltrb(s, 0, 0, d->width, d->height, face);
        surface_fill_ltrb(s, 0, d->height / 2, d->width, d->height / 2 + 1, ui->colours[UI_COLOUR_SEPARATOR]);
        return;
    }
    const bool current = _wcsicmp(e->name, t->text.facename) == 0;
    const bool pressed = (d->state & LIST_DRAW_PRESSED) != 0, hot = (d->state & LIST_DRAW_HOT) != 0;
    surface_fill_ltrb(s, 0, 0, d->width, d->height, current || pressed ? marked : face);
    if (hot && !current) surface_frame_ltrb(s, 0, 0, d->width, d->height, marked);
    const Rect box = {4, 0, d->width - 2, d->height};
    if (e->preview && !e->empty && !e->missing) {
        surface_draw_mask(s, &box, e->preview->mask, SURFACE_ALIGN_VCENTRE, 0, text);
        return;
    }
    // No usable preview: the name in the interface font, red for a face
    // that is not installed.
    surface_select_font(s, ui->fonts[0]);
    surface_draw_string(s, &box, e->missing ? k_missing_font_colour : text,
                        DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS, e->name);
}

// ---- refresh pieces ----

bool editing(Canvas** canvas)
{
    Canvas* c = text_edit.canvas;
    if (canvas) *canvas = c;
    return c && c->text_editing && text_edit.layer;
}

void numbers_refresh(const ToolRecord* t)
{
    for (const NumberSpec& n : k_numbers) {
        HWND w = ctl(n.id);
        if (!w) continue;
        u32* word;
        u8* byte;
        number_field(const_cast<ToolRecord*>(t), n.id, &word, &byte);
        const i32 stored = word ? (i32)*word : byte ? (i32)*byte : 0;
        numbox_set_value(w, text_number_shown(n.id, stored), false);
    }
}

const wchar_t* text_of(HWND w, i32 id)
{
    const wchar_t* s = ui_text(win_ui_context(w), (StringId)id);
    return s ? s : L"";
}

void drops_refresh(const ToolRecord* t)
{
    if (HWND w = ctl(TEXT_ID_RUBY_ADJ)) {
        const u32 v = t->text.rubywadj;
        control_set_text(w, v <= 4 ? text_of(w, TXTXT_RUBY_WADJ_FIRST + (i32)v) : L"");
        InvalidateRect(w, nullptr, FALSE);
    }
    if (HWND w = ctl(TEXT_ID_AUTO_HINV)) {
        const u32 v = t->text.autohinv;
        control_set_text(w, v <= 5 ? text_of(w, TXTXT_AUTO_HINV_FIRST + (i32)v) : L"");
        InvalidateRect(w, nullptr, FALSE);
    }
}

void style_refresh(u32 style)
{
    toggle_to(TXCTL_BOLD, style & TEXT_STYLE_BOLD);
    toggle_to(TXCTL_ITALIC, style & TEXT_STYLE_ITALIC);
    toggle_to(TXCTL_OBLIQUE, style & TEXT_STYLE_OBLIQUE);
    toggle_to(TXCTL_SUPERSCRIPT, style & TEXT_STYLE_SUPERSCRIPT);
    toggle_to(TXCTL_SUBSCRIPT, (style & TEXT_STYLE_SUBSCRIPT) && !(style & TEXT_STYLE_SUPERSCRIPT));
}

void oblique_refresh(const ToolRecord* t) { optpage_radio(TXCTL_OBLIQUE_FIRST + (i32)text_oblique_shown(t)); }

// The toggles of the edited text's attributes, asked for only while a
// selection of the edited text exists: H-IN-V shows whether a selected
// character is in a group. Ruby is on over selected characters under a
// ruby, or with the caret inside a ruby's base that typed text joins; it
// can be asked for over a selection not under one ruby already, or at a
// caret inside a ruby's base, but not with the caret in a reading.
void enables_refresh()
{
    Canvas* c = nullptr;
    const bool edit = editing(&c);
    const bool selection = edit && text_edit.caret != text_edit.anchor;
    optpage_enable(TXCTL_HINV, selection);
    toggle_to(TXCTL_HINV, selection && textlayer_selection_grouped(c));
    const TextRubyState ruby = edit ? textlayer_ruby_state(c) : TextRubyState{};
    optpage_enable(TXCTL_RUBY, edit && !ruby.in_reading && !ruby.inside_one && (ruby.selection || ruby.any));
    toggle_to(TXCTL_RUBY, edit && ruby.on);
    // A reading takes its size and line from its base.
    optpage_enable(TEXT_ID_FONT_SIZE, !ruby.in_reading);
    optpage_enable(TEXT_ID_LINE_GAP, !ruby.in_reading);
}

i32 menu_at(HWND drop, i32 first_text, u32 count, i32 value)
{
    MenuListItem entries[8] = {};
    ListItemList list{};
    for (u32 i = 0; i < count && i < 8; i++) {
        entries[i].head.flags = LIST_ITEM_TEXTID;
        entries[i].value = (i32)i;
        entries[i].text_id = (StringId)(first_text + (i32)i);
        list_items_append(&list, &entries[i].head);
    }
    MenuListItem* picked = dropdown_popup(drop, &list, value, 0);
    return picked ? picked->value : -1;
}

// ---- handlers ----

// While a text layer is being edited the page's character settings go to
// it too, as one undoable step per change.
void apply_to_edit(const ToolRecord* t)
{
    Canvas* c = nullptr;
    if (!editing(&c)) return;
    TextCharStyle style;
    text_style_from_tool(&style, c, t);
    textlayer_set_style(c, &style);
}

i64 on_radio(HWND w, i32 id, i32 value, ToolRecord* t)
{
    TextBlock& b = t->text;
    radio_select(w, false);
    tool_mark_modified(t);
    if ((id >= TXCTL_LAYOUT_FIRST && id < TXCTL_LAYOUT_FIRST + 3) ||
        (id >= TXCTL_LAYOUT_VFIRST && id < TXCTL_LAYOUT_VFIRST + 3)) {
        b.layout = (u8)value;
        b.vertf = b.layout >= 5 ? 1 : 0;
        oblique_refresh(t);
        enables_refresh();
    } else if (id == TXCTL_LTR || id == TXCTL_RTL) {
        b.basrtlf = value ? 1 : 0;
    } else if (id >= TXCTL_OBLIQUE_FIRST && id < TXCTL_OBLIQUE_FIRST + 4) {
        if (b.layout > 4) b.vobliq = (u8)value;
        else b.hobliq = (u8)value;
    }
    return 0;
}

i64 on_check(HWND w, i32 id, ToolRecord* t)
{
    TextBlock& b = t->text;
    u8* flag = nullptr;
    i32 section = 0;
    switch (id) {
    case TXCTL_RUBY_RESERVE: flag = &b.rubygapf; break;
    case TXCTL_RUBY_INTO: flag = &b.rubyintof; break;
    case TXCTL_TOPMOST: flag = &b.penetlayf; break;
    case TXCTL_SHOW_RUBY: flag = &b.showf_ruby, section = TXSEC_RUBY; break;
    case TXCTL_SHOW_DIR: flag = &b.showf_wdir, section = TXSEC_DIR; break;
    default: return 0;
    }
    tool_mark_modified(t);
    *flag = *flag ? 0 : 1;
    checkbox_set(w, *flag, false);
    if (section) {
        optpage_show(section, *flag != 0);
        tool_param_panel_relayout();
    }
    return 0;
}

i64 on_toggle(HWND w, i32 id, ToolRecord* t)
{
    if (id == TXCTL_HINV) {
        // The selection becomes a group or leaves its groups; the toggle
        // then shows what the text holds.
        // A press asks for the other state than the selection has.
        Canvas* c = nullptr;
        if (editing(&c)) textlayer_set_group(c, !textlayer_selection_grouped(c));
        toggle_set(w, editing(&c) && textlayer_selection_grouped(c), false);
        return 0;
    }
    if (id == TXCTL_RUBY) {
        // A press asks for the other state than the selection or the
        // caret has; not editing, the toggle stays off.
        Canvas* c = nullptr;
        if (editing(&c)) textlayer_set_ruby(c, !textlayer_ruby_state(c).on);
        toggle_set(w, editing(&c) && textlayer_ruby_state(c).on, false);
        enables_refresh();
        return 0;
    }
    tool_mark_modified(t);
    t->text.style = text_style_toggled(t->text.style, id);
    style_refresh(t->text.style);
    apply_to_edit(t);
    return 0;
}

i64 on_number(HWND w, i32 id, UINT code, ToolRecord* t)
{
    if (!number_spec(id)) return 0;
    u32* word;
    u8* byte;
    number_field(t, id, &word, &byte);
    const i32 v = text_number_stored(id, numbox_get_value(w));
    const i32 old = word ? (i32)*word : byte ? (i32)*byte : 0;
    if (v != old || code == CTLN_VALUECHANGED) tool_mark_modified(t);
    if (word) *word = (u32)v;
    if (byte) *byte = (u8)v;
    // The edit takes the value once the change ends (the ruby values have
    // no text to go to).
    if (word && code == CTLN_VALUECHANGED) apply_to_edit(t);
    return 0;
}

i64 on_drop(HWND w, i32 id, ToolRecord* t)
{
    TextBlock& b = t->text;
    u8* field = id == TEXT_ID_RUBY_ADJ ? &b.rubywadj : id == TEXT_ID_AUTO_HINV ? &b.autohinv : nullptr;
    if (!field) return 0;
    const i32 v = id == TEXT_ID_RUBY_ADJ ? menu_at(w, TXTXT_RUBY_WADJ_FIRST, 5, *field)
                                         : menu_at(w, TXTXT_AUTO_HINV_FIRST, 6, *field);
    if (v < 0 || tool_param_target(TOOL_CLASS_TEXT) != t) return 0;
    tool_mark_modified(t);
    *field = (u8)v;
    drops_refresh(t);
    return 0;
}

i64 on_list(HWND w, UINT code, WPARAM wp, LPARAM lp, UiContext* ui)
{
    if (code == FONT_LIST_MSG_REFRESH) {
        font_list_queue(w);
        return 0;
    }
    if (code == CTLN_DRAWITEM) {
        draw_row((Surface*)wp, ui, (const ListDrawItem*)lp);
        return 1;
    }
    if (code == CTLN_ITEMKEY || code == CTLN_MESSAGEKEY) {
        // Enter or Escape give the keys back to the main window.
        if (wp == VK_RETURN || wp == VK_ESCAPE) {
            SetFocus(GetAncestor(w, GA_ROOT));
            return 1;
        }
        return 0;
    }
    if (code != CTLN_ITEMCLICK) return 0;
    const auto* p = (const ListPosition*)wp;
    ToolRecord* t = tool_param_target(TOOL_CLASS_TEXT);
    const FontListEntry* e = p ? row_entry(p->index) : nullptr;
    if (!t || !e || (e->flags & FONT_ENTRY_SEPARATOR)) return 0;
    tool_mark_modified(t);
    std::memset(t->text.facename, 0, sizeof t->text.facename);
    wcsncpy(t->text.facename, e->name, NEV_COUNTOF(t->text.facename) - 1);
    g_current_row = p->index;
    InvalidateRect(w, nullptr, FALSE);
    apply_to_edit(t);
    return 0;
}

i64 page_callback(HWND w, i32 id, UINT code, WPARAM wp, LPARAM lp, UiContext* ui, void*)
{
    if (id == TEXT_ID_FONT_LIST) return on_list(w, code, wp, lp, ui);
    const bool value = code == CTLN_VALUECHANGING || code == CTLN_VALUEUPDATE || code == CTLN_VALUECHANGED;
    if (code != CTLN_CHECKED && code != CTLN_RADIOSELECTED && code != CTLN_TOGGLED && code != CTLN_DROPDOWN &&
        code != CTLN_CLICKED && !value)
        return 0;
    ToolRecord* t = tool_param_target(TOOL_CLASS_TEXT);
    if (!t) {
        // A toggle flipped while another tool came current goes back.
        if (code == CTLN_TOGGLED) toggle_set(w, false, false);
        return 0;
    }
    switch (code) {
    case CTLN_RADIOSELECTED: return on_radio(w, id, (i32)wp, t);
    case CTLN_CHECKED: return on_check(w, id, t);
    case CTLN_TOGGLED: return on_toggle(w, id, t);
    case CTLN_DROPDOWN: return on_drop(w, id, t);
    case CTLN_CLICKED:
        // The buttons send their command to the main window; the page shows
        // what the recall left in the block.
        if (id == TXCTL_RECALL) text_page_refresh();
        return 0;
    default: return on_number(w, id, code, t);
    }
}

// ---- building ----

LayoutElement* row(LayoutElement* parent) { return layout_add_hlist(parent, 0, k_fill, 0); }

void number_row(LayoutElement* parent, i32 label, i32 id)
{
    const NumberSpec* n = number_spec(id);
    LayoutElement* r = row(parent);
    layout_add_label(r, 0, 0, label);
    layout_add_number(r, 0, k_fill, id, page_callback, 0, 0, 0, 0, n->points ? L"%s pt" : L"%s%%", n->minimum,
                      n->maximum, n->decimals);
}

void number_pair(LayoutElement* parent, i32 label1, i32 id1, i32 label2, i32 id2)
{
    LayoutElement* r = row(parent);
    for (int k = 0; k < 2; k++) {
        const i32 label = k ? label2 : label1, id = k ? id2 : id1;
        const NumberSpec* n = number_spec(id);
        layout_add_label(r, 0, 0, label);
        layout_add_number(r, 0, k_fill, id, page_callback, 0, 0, 0, 0, L"%s%%", n->minimum, n->maximum, n->decimals);
    }
}

// Text toggles and buttons as wide as their texts ("Sup", "H-IN-V",
// "Reserve"): at the square of the button metric the texts were cut.
void toggle(LayoutElement* r, i32 id)
{
    layout_add_toggle(r, 0, 0, id, page_callback, 0, BUTTON_OWN_SIZE, 0, 0, nullptr);
}

} // namespace

// ---- the rules ----

i32 text_layout_radio(u32 layout)
{
    if (layout >= 1 && layout <= 3) return TXCTL_LAYOUT_FIRST + (i32)layout - 1;
    if (layout >= 5 && layout <= 7) return TXCTL_LAYOUT_VFIRST + (i32)layout - 5;
    return 0;
}

u32 text_oblique_shown(const ToolRecord* t)
{
    if (!t) return 0;
    return (t->text.layout > 4 ? t->text.vobliq : t->text.hobliq) & 3u;
}

u32 text_style_toggled(u32 style, i32 id)
{
    switch (id) {
    case TXCTL_BOLD: return style ^ TEXT_STYLE_BOLD;
    case TXCTL_ITALIC: return style ^ TEXT_STYLE_ITALIC;
    case TXCTL_OBLIQUE: return style ^ TEXT_STYLE_OBLIQUE;
    case TXCTL_SUPERSCRIPT:
        return (style & TEXT_STYLE_SUPERSCRIPT) ? style & ~TEXT_STYLE_SUPERSCRIPT
                                                : (style | TEXT_STYLE_SUPERSCRIPT) & ~TEXT_STYLE_SUBSCRIPT;
    case TXCTL_SUBSCRIPT:
        return (style & TEXT_STYLE_SUBSCRIPT) ? style & ~TEXT_STYLE_SUBSCRIPT
                                              : (style | TEXT_STYLE_SUBSCRIPT) & ~TEXT_STYLE_SUPERSCRIPT;
    }
    return style;
}

i32 text_number_stored(i32 id, double shown)
{
    const NumberSpec* n = number_spec(id);
    if (!n) return 0;
    if (!(shown >= n->minimum)) shown = n->minimum; // NaN too
    if (shown > n->maximum) shown = n->maximum;
    return (i32)std::lrint(n->points ? shown * 100 : shown);
}

double text_number_shown(i32 id, i32 stored)
{
    const NumberSpec* n = number_spec(id);
    if (!n) return 0;
    const double v = n->points ? stored / 100.0 : (double)stored;
    return v < n->minimum ? n->minimum : v > n->maximum ? n->maximum : v;
}

i32 text_font_current_row() { return g_current_row; }

// ---- the page ----

LayoutElement* text_page_build(LayoutElement* pages, i32 element_id)
{
    LayoutElement* page = layout_add_vlist(pages, 0, k_fill, element_id);
    if (!page) return nullptr;
    // A page built again (a new scale) shows the list as it is; the list's
    // session takes the catalogue again only after a font change.
    font_list_set_reply(on_font_list_reply);
    g_layout = g_direction = g_oblique = RadioGroup{};
    LayoutElement* r = row(page);
    for (i32 i = 0; i < 3; i++)
        layout_add_radio(r, 0, 0, TXCTL_LAYOUT_FIRST + i, page_callback, 0, 0, &g_layout, 1 + i);
    r = row(page);
    for (i32 i = 0; i < 3; i++)
        layout_add_radio(r, 0, 0, TXCTL_LAYOUT_VFIRST + i, page_callback, 0, 0, &g_layout, 5 + i);
    number_row(page, TXTXT_FONT_SIZE, TEXT_ID_FONT_SIZE);
    number_row(page, TXTXT_LINE_GAP, TEXT_ID_LINE_GAP);
    r = row(page);
    layout_add_label(r, 0, 0, TXTXT_STYLE);
    for (i32 id : {(i32)TXCTL_BOLD, (i32)TXCTL_OBLIQUE, (i32)TXCTL_SUPERSCRIPT, (i32)TXCTL_SUBSCRIPT, (i32)TXCTL_ITALIC})
        toggle(r, id);
    // A row each: in pairs the boxes of the docked column had no room for
    // their values ("100%" of a scale showed as ")%", "-100%" of the
    // spacing was cut too).
    number_row(page, TXTXT_SPACING, TEXT_ID_SPACING);
    number_row(page, TXTXT_LIFT, TEXT_ID_LIFT);
    number_row(page, TXTXT_XSCALE, TEXT_ID_XSCALE);
    number_row(page, TXTXT_YSCALE, TEXT_ID_YSCALE);

    layout_add_separator_h(page, 0);
    r = row(page);
    layout_add_check(r, 0, LAYOUT_STRETCH_H, TXCTL_SHOW_RUBY, page_callback, 0, 0);
    toggle(r, TXCTL_RUBY);
    LayoutElement* sec = layout_add_vlist(page, 0, k_fill, TXSEC_RUBY);
    number_row(sec, TXTXT_RUBY_SIZE, TEXT_ID_RUBY_SIZE);
    r = row(sec);
    layout_add_label(r, 0, 0, TXTXT_RUBY_ADJ);
    layout_add_drop(r, 0, k_fill, TEXT_ID_RUBY_ADJ, page_callback, 0, 0, 0, 0);
    number_pair(sec, TXTXT_RUBY_GAP, TEXT_ID_RUBY_GAP, TXTXT_RUBY_SHRINK, TEXT_ID_RUBY_SHRINK);
    layout_add_check(row(sec), 0, 0, TXCTL_RUBY_RESERVE, page_callback, 0, 0);
    layout_add_check(row(sec), 0, 0, TXCTL_RUBY_INTO, page_callback, 0, 0);

    layout_add_separator_h(page, 0);
    r = row(page);
    layout_add_check(r, 0, LAYOUT_STRETCH_H, TXCTL_SHOW_DIR, page_callback, 0, 0);
    toggle(r, TXCTL_HINV);
    sec = layout_add_vlist(page, 0, k_fill, TXSEC_DIR);
    r = row(sec);
    layout_add_label(r, 0, 0, TXTXT_BASIC_DIR);
    layout_add_radio(r, 0, 0, TXCTL_LTR, page_callback, 0, 0, &g_direction, 0);
    layout_add_radio(r, 0, 0, TXCTL_RTL, page_callback, 0, 0, &g_direction, 1);
    r = row(sec);
    layout_add_label(r, 0, 0, TXTXT_OBLIQUE);
    for (i32 i = 0; i < 4; i++)
        layout_add_radio(r, 0, 0, TXCTL_OBLIQUE_FIRST + i, page_callback, 0, 0, &g_oblique, i);
    r = row(sec);
    layout_add_label(r, 0, 0, TXTXT_AUTO_HINV);
    layout_add_drop(r, 0, k_fill, TEXT_ID_AUTO_HINV, page_callback, 0, 0, 0, 0);

    layout_add_separator_h(page, 0);
    r = row(page);
    layout_add_check(r, 0, LAYOUT_STRETCH_H, TXCTL_TOPMOST, page_callback, 0, 0);
    // The buttons in a row of their own: beside the check box they had no
    // room for their texts.
    r = row(page);
    layout_add_spring(r, 0);
    layout_add_button(r, 0, 0, TXCTL_RECALL, page_callback, 0, BUTTON_OWN_SIZE, 0, 0, k_commit_recall, nullptr);
    layout_add_button(r, 0, 0, TXCTL_RESERVE, page_callback, 0, BUTTON_OWN_SIZE, 0, 0, k_commit_reserve, nullptr);

    LayoutElement* host = layout_add_vlist(page, 0, k_fill | LAYOUT_STRETCH_V | LAYOUT_FILL_HEIGHT, TXSEC_FONT_HOST);
    if (LayoutElement* list = layout_add_list(host, 0, k_fill | LAYOUT_STRETCH_V | LAYOUT_FILL_HEIGHT,
                                              TEXT_ID_FONT_LIST, page_callback, WS_VSCROLL, 0, 0, 10 * 20)) {
        HWND lw = layout_element_window(list);
        listctl_set_columns(lw, 1);
        listctl_set_cell_size(lw, 0, 0x40000000 | 20);
        listctl_set_count(lw, (i32)font_list_shown()->rows.size());
    }
    return page;
}

void text_page_refresh()
{
    ToolRecord* t = tool_param_target(TOOL_CLASS_TEXT);
    if (!t) return;
    const TextBlock& b = t->text;
    if (const i32 id = text_layout_radio(b.layout)) optpage_radio(id);
    else if (HWND w = ctl(TXCTL_LAYOUT_FIRST)) radio_clear_group(w);
    optpage_radio(b.basrtlf ? TXCTL_RTL : TXCTL_LTR);
    oblique_refresh(t);
    numbers_refresh(t);
    style_refresh(b.style);
    optpage_check(TXCTL_RUBY_RESERVE, b.rubygapf);
    optpage_check(TXCTL_RUBY_INTO, b.rubyintof);
    optpage_check(TXCTL_TOPMOST, b.penetlayf);
    drops_refresh(t);
    optpage_check(TXCTL_SHOW_RUBY, b.showf_ruby);
    optpage_check(TXCTL_SHOW_DIR, b.showf_wdir);
    optpage_show(TXSEC_RUBY, b.showf_ruby != 0);
    optpage_show(TXSEC_DIR, b.showf_wdir != 0);
    enables_refresh();
    // The list's session takes the catalogue again after a font change and
    // selects the tool's face.
    if (HWND w = ctl(TEXT_ID_FONT_LIST)) PostMessageW(w, FONT_LIST_MSG_REFRESH, 0, 0);
}

void text_page_follow_caret()
{
    Canvas* c = nullptr;
    if (!editing(&c)) return;
    ToolRecord* t = tool_param_target(TOOL_CLASS_TEXT);
    TextObject* o = text_edit.layer->text;
    if (!t || !o) return;
    const TextCharStyle s = text_edit.current;
    TextBlock& b = t->text;
    // Text units (hundredths of a canvas pixel) to points (hundredths).
    const double ppp = c->pixels_per_point > 0 ? c->pixels_per_point : 1.0;
    b.charszpt = (u32)(i32)std::lrint((s.size ? s.size : 2000) / ppp);
    b.charlgpt = (u32)(i32)std::lrint(s.line_gap / ppp);
    b.charspc = (u32)(i32)s.spacing;
    b.charlift = (u32)(i32)s.lift;
    b.charxscl = (u32)(s.xscale ? s.xscale : 100);
    b.charyscl = (u32)(s.yscale ? s.yscale : 100);
    b.style = s.style;
    // A style without a family is set in the layout's font.
    const wchar_t* family = s.family[0] ? s.family : o->lay.font_name;
    const size_t n = wcsnlen(family, 31);
    if (n) {
        std::memset(b.facename, 0, sizeof b.facename);
        std::memcpy(b.facename, family, n * sizeof(wchar_t));
    }
    TextCharStyle sent;
    text_style_from_tool(&sent, c, t);
    sent.kind = s.kind;
    sent.refs = s.refs;
    sent.colour = s.colour;
    // The edit's current style, not the text's: following the caret is no
    // change of the text.
    text_edit.current = sent;
    text_page_refresh();
}

void text_page_fonts_changed()
{
    if (tool_param_target(TOOL_CLASS_TEXT)) text_page_refresh();
}
