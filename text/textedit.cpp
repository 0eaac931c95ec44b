#include "text/textedit.h"

#include <cmath>
#include <cstring>
#include <algorithm>
#include <cwchar>
#include <new>

#include <windows.h>

#include "brush/toolrec.h"
#include "document/canvas.h"
#include "document/layer.h"
#include "document/canvasupdate.h"
#include "document/session.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/undo.h"
#include "history/layerprops.h"
#include "text/richtext.h"
#include "text/text_object.h"
#include "text/textlayer.h"
#include "text/textlayout.h"
#include "raster/vec2.h"
#include "view/viewrecord.h"

TextEditState text_edit;
void (*textedit_caret_moved)(Canvas* canvas);

namespace {

// Longer content than this is refused: the caret and lengths are 32-bit and
// the history's chunk holds the text twice.
constexpr u32 k_content_max = 0x1000000;
// The framework's "Insufficient memory." (what text_set_content answers).
constexpr ErrorCode k_error_memory = 0xE0030001u;
// Canvas pixels per character when the tool gives no size.
constexpr double k_default_advance = 12.0;

bool vertical(const TextObject* t) { return t->lay.vertf || t->lay.layout > 4; }

// A text laid out with a face: its glyphs place the caret. Without a font
// engine nothing has a face, and the caret steps by the edit's advance.
const TextLaidOut* laid_with_face(TextObject* t)
{
    const TextLaidOut* lay = text_layout_get(t);
    return lay && lay->style.units_per_em ? lay : nullptr;
}

// The canvas's caret point: the top of the caret on its line (the right
// edge of its column in vertical text).
bool place_reading_caret(TextObject* t, const TextLaidOut* lay);
u16 reading_ruby(const TextObject* t, u32* lo = nullptr, u32* hi = nullptr);

void place_caret()
{
    TextObject* t = text_edit.layer->text;
    if (const TextLaidOut* lay = laid_with_face(t)) {
        if (text_edit.in_reading && place_reading_caret(t, lay)) return;
        TextCaretPlace p;
        if (text_caret_place(lay, text_edit.caret, &p)) {
            text_point_to_canvas(t, p.point[0], p.point[1], text_edit.canvas->text_caret_point);
            // Down the line's height, or leftwards across the column.
            const double end[2] = {lay->vertical ? p.point[0] - p.length : p.point[0],
                                   lay->vertical ? p.point[1] : p.point[1] + p.length};
            text_point_to_canvas(t, end[0], end[1], text_edit.caret_end);
            return;
        }
    }
    const bool vert = vertical(t);
    const double* dir = vert ? t->lay.vvec : t->lay.hvec;
    const double d = text_edit.advance * text_edit.caret;
    double* at = text_edit.canvas->text_caret_point;
    at[0] = t->lay.origin[0] + dir[0] * d;
    at[1] = t->lay.origin[1] + dir[1] * d;
    const double* across = vert ? t->lay.hvec : t->lay.vvec;
    const double s = vert ? -text_edit.advance : text_edit.advance;
    text_edit.caret_end[0] = at[0] + across[0] * s;
    text_edit.caret_end[1] = at[1] + across[1] * s;
}

// What an edit of the content replaced: units [lo, hi) of the content that
// `laid` was laid out from, by n units.
struct Replaced {
    TextLaidOut* laid;
    u32 lo, hi, n;
};

// The edited text laid out again (after a content edit only its edited
// paragraphs) and drawn into the layer's tiles (a text that could not be
// laid out, out of memory, is drawn as nothing; the edit itself stands).
void render(Canvas* c, Layer* layer, const Replaced* edit = nullptr)
{
    if (edit) text_relayout_edit(layer->text, edit->laid, edit->lo, edit->hi, edit->n);
    else text_relayout(layer->text);
    textlayer_rasterize(c, layer);
    // The views draw the text's marks again.
    canvas_note_change(c, 0x60);
}

struct Insert {
    Canvas* canvas;
    Layer* layer;
    const wchar_t* text;
    u32 n;
    u32 lo, hi; // the selected range it replaces
    ErrorCode result;
    const TextRich* added; // in place of text: characters with their styles
};

// The selected units [lo, hi) of a text of len units, an end past the
// text's end taken at its end.
void selected_range(u32 len, u32* lo, u32* hi)
{
    *lo = text_edit.caret < text_edit.anchor ? text_edit.caret : text_edit.anchor;
    *hi = text_edit.caret < text_edit.anchor ? text_edit.anchor : text_edit.caret;
    if (*hi > len) *hi = len;
    if (*lo > *hi) *lo = *hi;
}

// The style typed text takes at [lo, hi): that of the character before it,
// or at a text's start of the one after it; in an empty text the current
// style.
const TextCharStyle* typing_style(const TextObject* t, u32 lo, u32 hi)
{
    if (lo > 0) return text_style_at(t, lo - 1);
    if (hi < t->content_length) return text_style_at(t, hi);
    if (text_edit.layer && text_edit.layer->text == t) return &text_edit.current;
    return &t->char_style;
}

// Whether a restyle left every character in the style it had.
bool same_runs(const TextRich& a, const TextRich& b)
{
    return a.slots == b.slots && a.styles.size() == b.styles.size() &&
           std::equal(a.styles.begin(), a.styles.end(), b.styles.begin(),
                      [](const TextCharStyle& x, const TextCharStyle& y) { return text_style_equal(x, y); });
}

// What the characters of [lo, hi) share: family and colour of the first;
// the smallest size; line gap, spacing and lift 0 and the scales 100 where
// they differ; bold, italic, oblique and the script bits of any of them.
TextCharStyle selection_style(const TextObject* t, u32 lo, u32 hi)
{
    TextCharStyle s = *text_style_at(t, lo);
    constexpr u16 k_any = TEXT_STYLE_BOLD | TEXT_STYLE_ITALIC | TEXT_STYLE_OBLIQUE | TEXT_STYLE_SUPERSCRIPT |
                          TEXT_STYLE_SUBSCRIPT;
    // Each slot once: runs hold many characters of one style.
    u32 last = 0xFFFFFFFFu;
    for (u32 i = lo + 1; i < hi; i++) {
        const u32 slot = t->slots && i < t->content_length ? t->slots[i] : 0;
        if (slot == last) continue;
        last = slot;
        const TextCharStyle& c = *text_style_at(t, i);
        if (c.size < s.size) s.size = c.size;
        if (c.line_gap != s.line_gap) s.line_gap = 0;
        if (c.spacing != s.spacing) s.spacing = 0;
        if (c.lift != s.lift) s.lift = 0;
        if (c.xscale != s.xscale) s.xscale = 100;
        if (c.yscale != s.yscale) s.yscale = 100;
        s.style = (u16)(s.style | (c.style & k_any));
    }
    // Superscript and subscript together read as superscript.
    if ((s.style & TEXT_STYLE_SUPERSCRIPT) && (s.style & TEXT_STYLE_SUBSCRIPT)) s.style &= (u16)~TEXT_STYLE_SUBSCRIPT;
    return s;
}

// Typed text between two characters of one horizontal-in-vertical group
// or under one ruby (units [lo, lo + n) of r, after the splice) joins it;
// line breaks join nothing.
void join_groups(TextRich* r, u32 lo, u32 n)
{
    const size_t end = (size_t)lo + n;
    if (!lo || end >= r->text.size()) return;
    for (std::vector<u16>* plane : {&r->hinv, &r->ruby}) {
        if (plane->size() != r->text.size()) continue;
        const u16 g = (*plane)[lo - 1];
        if (!g || (*plane)[end] != g) continue;
        for (size_t k = lo; k < end; k++)
            if (r->text[k] >= 32) (*plane)[k] = g;
    }
}

// Widens [*lo, *hi) of a text of len units (its planes of groups and
// rubies, each of len units or empty) over every group and ruby that has
// units at both sides of either end, skipped ones between them included
// (a tab or a key typed beside a ruby's letter stands between its units
// in none): put back, such a range brings each whole with its reading.
// `delta` is what the caller adds to *hi for the text this one is before
// or after; true when the range grew.
bool widen_over_groups(const std::vector<u16>* const planes[2], u32 len, u32* lo, i64 delta, u32* hi_old)
{
    bool grew = false;
    for (int k = 0; k < 2; k++) {
        const std::vector<u16>* p = planes[k];
        if (!p || p->size() != len || !len) continue;
        // The first and last unit of each number.
        u16 top = 0;
        for (u16 v : *p) top = std::max(top, v);
        if (!top) continue;
        std::vector<u32> first, last;
        try {
            first.assign(top + 1u, UINT32_MAX);
            last.assign(top + 1u, 0);
        } catch (const std::bad_alloc&) {
            // Out of memory the whole text is the range.
            const u32 whole = (u32)((i64)len - delta);
            grew = grew || *lo != 0 || *hi_old != whole;
            *lo = 0;
            *hi_old = whole;
            return grew;
        }
        for (u32 i = 0; i < len; i++)
            if (const u16 v = (*p)[i]) {
                first[v] = std::min(first[v], i);
                last[v] = i;
            }
        for (bool again = true; again;) {
            again = false;
            const u32 a = *lo, b = (u32)((i64)*hi_old + delta);
            for (u32 v = 1; v <= top; v++) {
                if (first[v] == UINT32_MAX) continue;
                const bool across = (first[v] < a && last[v] >= a) || (first[v] < b && last[v] >= b);
                if (!across) continue;
                if (first[v] < *lo) *lo = first[v], again = true;
                if ((i64)last[v] + 1 - delta > (i64)*hi_old) *hi_old = (u32)((i64)last[v] + 1 - delta), again = true;
            }
            grew = grew || again;
        }
    }
    return grew;
}

// Whether a group or ruby of the plane (len units) has units both before
// unit lo and at or after unit hi of the paragraph around them.
bool goes_on_across(const wchar_t* text, const std::vector<u16>& plane, u32 len, u32 lo, u32 hi)
{
    u32 a = lo, b = hi;
    while (a > 0 && text[a - 1] != L'\n' && text[a - 1] != L'\r') a--;
    while (b < len && text[b] != L'\n' && text[b] != L'\r') b++;
    std::vector<u16> after;
    try {
        for (u32 j = hi; j < b; j++)
            if (plane[j]) after.push_back(plane[j]);
    } catch (const std::bad_alloc&) {
        return true; // out of memory the break is not put in
    }
    std::sort(after.begin(), after.end());
    for (u32 i = a; i < lo; i++)
        if (plane[i] && std::binary_search(after.begin(), after.end(), plane[i])) return true;
    return false;
}

// content[0, lo) + text + content[hi, end), lo <= hi <= end, the other
// characters keeping their styles (those of `styled` in place of text and
// n, when given); the layout of the old content goes to `edit`. Just
// before the object takes the new text, `ready` is given it.
template <typename Ready>
ErrorCode splice(TextObject* t, u32 lo, u32 hi, const wchar_t* text, u32 n, const TextRich* styled, Replaced* edit,
                 Ready&& ready)
{
    const u32 len = t->content_length;
    const u32 kept = len - (hi - lo);
    if (styled) n = (u32)styled->text.size();
    if (n > k_content_max - kept) return k_error_memory;
    TextRich r, added;
    if (!text_rich_get(t, &r)) return k_error_memory;
    // A line break where one group or ruby goes on at both sides of the
    // range would leave it in two paragraphs (a ruby's reading shown over
    // each half): refused, and nothing changes.
    if (lo > 0 && hi < len && t->groups) {
        const bool breaks = styled ? std::any_of(styled->text.begin(), styled->text.end(),
                                                 [](wchar_t c) { return c == L'\n' || c == L'\r'; })
                                   : std::any_of(text, text + n, [](wchar_t c) { return c == L'\n' || c == L'\r'; });
        // The units of one may stand apart (a tab between them is in none).
        for (const std::vector<u16>* plane : {&t->groups->hinv, &t->groups->ruby})
            if (breaks && plane->size() == len && goes_on_across(t->content, *plane, len, lo, hi))
                return RICHTEXT_ERROR_GROUP;
    }
    if (styled) {
        if (!text_rich_splice(&r, lo, hi, *styled)) return k_error_memory;
        // Pasted between two characters of one group or ruby, it joins it
        // as typed text does (its own readings there are dropped).
        join_groups(&r, lo, n);
    } else {
        try {
            added.text.assign(text, text + n);
            added.slots.assign(n, 0);
        } catch (const std::bad_alloc&) {
            return k_error_memory;
        }
        if (n && text_rich_intern(&added, *typing_style(t, lo, hi)) != 0) return k_error_memory;
        if (!text_rich_splice(&r, lo, hi, added)) return k_error_memory;
        join_groups(&r, lo, n);
    }
    ready(r);
    *edit = {t->laid, lo, hi, n};
    t->laid = nullptr;
    const ErrorCode e = text_rich_assign(t, r);
    if (e) {
        t->laid = edit->laid; // the content stands as it was
        edit->laid = nullptr;
    }
    return e;
}

// A text edit's action: its range, the selection (anchor, caret) and
// the rich text of units [lo, hi) of the layer's text as its payload.
HistoryAction* record_edit(Canvas* c, Layer* layer, u32 type, u32 lo, u32 hi, u32 range_hi, u32 anchor, u32 caret)
{
    HistoryAction* a = history_add_action(c, layer, type);
    SectorMemoryStream* rich = memstream_create(256, true);
    if (!rich || text_write_range(layer->text, lo, hi, rich)) {
        memstream_destroy(&rich);
        err_abort();
    }
    history_action_set_payload(a, rich);
    auto& f = a->fields.textedit;
    f.rbid = 0;
    const u64 v[4] = {lo, range_hi, anchor, caret};
    std::memcpy(f.lo, &v[0], 8);
    std::memcpy(f.hi, &v[1], 8);
    std::memcpy(f.spos, &v[2], 8);
    std::memcpy(f.epos, &v[3], 8);
    return a;
}

void insert_work(Session* s)
{
    auto* d = static_cast<Insert*>(s->data);
    Canvas* c = d->canvas;
    TextObject* t = d->layer->text;
    const bool recorded = c->history != nullptr;
    if (recorded) history_begin_session(c, TEXTEDIT_HISTORY_TYPE, 0);
    // Undo and redo replace only what the edit replaced: the step keeps
    // the rich text of the range before and after it, widened over every
    // group and ruby that goes on across its ends (before or after the
    // edit), so that each comes back whole with its reading.
    HistoryAction* before = nullptr;
    u32 from = d->lo, to_old = d->hi, to_new = d->hi;
    Replaced edit = {};
    d->result = splice(t, d->lo, d->hi, d->text, d->n, d->added, &edit, [&](const TextRich& r) {
        if (!recorded) return;
        const u32 len = t->content_length, len_new = (u32)r.text.size();
        const std::vector<u16>* was[2] = {t->groups ? &t->groups->hinv : nullptr,
                                          t->groups ? &t->groups->ruby : nullptr};
        const std::vector<u16>* now[2] = {&r.hinv, &r.ruby};
        // Units before the range keep their places; those after it move
        // by the change of length.
        const i64 delta = (i64)len_new - len;
        for (bool widened = true; widened;) {
            const bool a = widen_over_groups(was, len, &from, 0, &to_old);
            const bool b = widen_over_groups(now, len_new, &from, delta, &to_old);
            widened = a || b;
        }
        to_new = (u32)(to_old + delta);
        before = record_edit(c, d->layer, HAT_LAYUTXED, from, to_old, to_new, text_edit.anchor, text_edit.caret);
    });
    if (recorded && d->result) {
        history_cancel_session(c);
        return;
    }
    if (!d->result) render(c, d->layer, &edit);
    if (recorded) {
        const u32 at = d->lo + (d->added ? (u32)d->added->text.size() : d->n);
        history_action_done(before);
        history_action_done(record_edit(c, d->layer, HAT_LAYRTXED, from, to_new, to_old, at, at));
        history_end_session(c);
    }
}

struct Restyle {
    Canvas* canvas;
    Layer* layer;
    TextCharStyle style;
    TextRich rich; // the text in its new styles
};

void restyle_work(Session* s)
{
    auto* d = static_cast<Restyle*>(s->data);
    Canvas* c = d->canvas;
    const bool recorded = c->history != nullptr;
    if (recorded) history_begin_session(c, TEXTEDIT_HISTORY_TYPE, 0);
    if (recorded) layerop_record_text(c, d->layer, false);
    std::memcpy(&d->layer->text->char_style, &d->style, sizeof d->style);
    // Out of memory the text keeps its old styles.
    text_rich_assign(d->layer->text, d->rich);
    render(c, d->layer);
    if (recorded) {
        layerop_record_text(c, d->layer, true);
        history_end_session(c);
    }
}

// The text layer of the edit running on the canvas, as the canvas holds it
// now (the edit keeps it); null without an edit there or its text.
Layer* edited_text_layer(Canvas* canvas)
{
    if (!canvas || text_edit.canvas != canvas) return nullptr;
    Layer* layer = canvas_find_layer(canvas, text_edit.layer_id);
    text_edit.layer = layer;
    return layer && layer->text ? layer : nullptr;
}

// The restyled text given to the layer as one step: a session of its own,
// or at once within the session that runs now (or with no sessions).
int restyle_run(Canvas* canvas, Restyle* d)
{
    if (session_system_running() && !session_in_sync_work()) {
        if (session_run_sync(restyle_work, nullptr, nullptr, canvas, d) != 0) return k_error_memory;
    } else {
        Session s = {};
        s.data = d;
        restyle_work(&s);
    }
    return 0;
}

} // namespace

ErrorCode textlayer_set_colour(Canvas* canvas, u32 rgb)
{
    Layer* layer = edited_text_layer(canvas);
    if (!layer) return ERROR_INVALID_PARAMETER;
    TextObject* t = layer->text;
    const u32 len = t->content_length;
    u32 lo, hi;
    selected_range(len, &lo, &hi);
    if (lo >= hi) return 0;
    Restyle d = {canvas, layer, t->char_style, {}};
    if (!text_rich_get(t, &d.rich)) return k_error_memory;
    const TextRich before = d.rich;
    TextCharStyle s = t->char_style;
    s.colour = rgb & 0xFFFFFFu;
    if (!text_rich_restyle(&d.rich, lo, hi, s, TEXT_RUN_COLOUR)) return k_error_memory;
    if (same_runs(d.rich, before)) return 0;
    return restyle_run(canvas, &d);
}

ErrorCode textlayer_set_group(Canvas* canvas, bool on)
{
    Layer* layer = edited_text_layer(canvas);
    if (!layer) return ERROR_INVALID_PARAMETER;
    TextObject* t = layer->text;
    u32 lo, hi;
    selected_range(t->content_length, &lo, &hi);
    if (lo >= hi) return 0;
    Restyle d = {canvas, layer, t->char_style, {}};
    if (!text_rich_get(t, &d.rich)) return k_error_memory;
    std::vector<u16>& plane = d.rich.hinv;
    try {
        if (plane.size() != d.rich.text.size()) plane.assign(d.rich.text.size(), 0);
    } catch (const std::bad_alloc&) {
        return k_error_memory;
    }
    bool changed = false;
    if (on) {
        // A group stays inside a paragraph, and a selection inside one
        // group is grouped already.
        bool inside = plane[lo] != 0;
        for (u32 i = lo; i < hi; i++) {
            if (d.rich.text[i] == L'\n' || d.rich.text[i] == L'\r') return 0;
            inside = inside && plane[i] == plane[lo];
        }
        if (inside) return 0;
        u16 top = 0;
        for (u16 g : plane) top = std::max(top, g);
        if (top == 0xFFFF) return 0;
        // Tabs and other controls stay out of it, as the text's stream
        // (undo, the file) keeps them.
        for (u32 i = lo; i < hi; i++) {
            const u16 g = d.rich.text[i] >= 32 ? (u16)(top + 1) : 0;
            changed = changed || plane[i] != g;
            plane[i] = g;
        }
    } else {
        for (u32 i = lo; i < hi; i++) {
            changed = changed || plane[i];
            plane[i] = 0;
        }
    }
    if (!changed) return 0;
    return restyle_run(canvas, &d);
}

bool textlayer_selection_grouped(Canvas* canvas)
{
    if (!canvas || text_edit.canvas != canvas || !text_edit.layer || !text_edit.layer->text) return false;
    const TextObject* t = text_edit.layer->text;
    if (!t->groups || t->groups->hinv.size() != t->content_length) return false;
    u32 lo, hi;
    selected_range(t->content_length, &lo, &hi);
    for (u32 i = lo; i < hi; i++)
        if (t->groups->hinv[i]) return true;
    return false;
}

namespace {

// The ruby of the base the caret sits inside (the characters at both
// sides of it under one ruby), or 0.
u16 ruby_around_caret(const TextObject* t)
{
    const u32 len = t->content_length, at = text_edit.caret;
    if (text_edit.caret != text_edit.anchor || !t->groups || t->groups->ruby.size() != len) return 0;
    if (at == 0 || at >= len) return 0;
    const u16 r = t->groups->ruby[at - 1];
    return r && t->groups->ruby[at] == r ? r : 0;
}

} // namespace

ErrorCode textlayer_set_ruby(Canvas* canvas, bool on)
{
    Layer* layer = edited_text_layer(canvas);
    if (!layer) return ERROR_INVALID_PARAMETER;
    TextObject* t = layer->text;
    u32 lo, hi;
    selected_range(t->content_length, &lo, &hi);
    if (lo >= hi) {
        // Only what typed text joins: it is no edit of the text.
        text_edit.ruby_left = !on && ruby_around_caret(t) != 0;
        if (textedit_caret_moved) textedit_caret_moved(canvas);
        return 0;
    }
    if (on) {
        // The selection goes in place of itself under the new ruby, so the
        // step keeps only that range (and any ruby across its ends) as an
        // edit of the text does.
        TextRich range;
        if (!text_rich_get_range(t, lo, hi, &range)) return k_error_memory;
        const u32 n = hi - lo;
        try {
            if (range.ruby.size() != n) range.ruby.assign(n, 0);
        } catch (const std::bad_alloc&) {
            return k_error_memory;
        }
        // A ruby's base stays inside a paragraph (its reading is one line
        // over it), and a selection under one ruby has it already.
        bool inside = range.ruby[0] != 0;
        for (u32 i = 0; i < n; i++) {
            if (range.text[i] == L'\n' || range.text[i] == L'\r') return 0;
            inside = inside && range.ruby[i] == range.ruby[0];
        }
        if (inside) return 0;
        const size_t total = t->groups ? t->groups->rubies.size() : 0;
        if (total >= 0xFFFF || range.rubies.size() >= 0xFFFF) return 0;
        try {
            range.rubies.push_back({});
        } catch (const std::bad_alloc&) {
            return k_error_memory;
        }
        const u16 added = (u16)range.rubies.size();
        u32 first = hi;
        for (u32 i = 0; i < n; i++)
            if (range.text[i] >= 32) {
                range.ruby[i] = added;
                first = std::min(first, lo + i);
            }
        if (first == hi) return 0; // control characters take no ruby
        Insert d = {canvas, layer, nullptr, 0, lo, hi, 0, &range};
        if (session_system_running() && !session_in_sync_work()) {
            if (session_run_sync(insert_work, nullptr, nullptr, canvas, &d) != 0) return k_error_memory;
        } else {
            Session ss = {};
            ss.data = &d;
            insert_work(&ss);
        }
        if (d.result) return d.result;
        // The caret goes into the new, empty reading, to type it.
        text_edit.caret = text_edit.anchor = lo;
        text_edit.column_kept = false;
        text_edit.ruby_left = false;
        text_edit.in_reading = true;
        text_edit.ruby_base = first;
        text_edit.reading_caret = 0;
        place_caret();
        canvas_note_change(canvas, 0x60);
        if (textedit_caret_moved) textedit_caret_moved(canvas);
        return 0;
    }
    Restyle d = {canvas, layer, t->char_style, {}};
    if (!text_rich_get(t, &d.rich)) return k_error_memory;
    std::vector<u16>& plane = d.rich.ruby;
    try {
        if (plane.size() != d.rich.text.size()) plane.assign(d.rich.text.size(), 0);
    } catch (const std::bad_alloc&) {
        return k_error_memory;
    }
    bool changed = false;
    for (u32 i = lo; i < hi; i++) {
        changed = changed || plane[i];
        plane[i] = 0;
    }
    if (!changed) return 0;
    return restyle_run(canvas, &d);
}

TextRubyState textlayer_ruby_state(Canvas* canvas)
{
    TextRubyState st = {};
    if (!canvas || text_edit.canvas != canvas || !text_edit.layer || !text_edit.layer->text) return st;
    const TextObject* t = text_edit.layer->text;
    u32 lo, hi;
    selected_range(t->content_length, &lo, &hi);
    st.selection = lo < hi;
    const bool planed = t->groups && t->groups->ruby.size() == t->content_length;
    st.in_reading = reading_ruby(t) != 0;
    if (st.in_reading) {
        st.any = st.on = true;
        return st;
    }
    if (!st.selection) {
        st.any = ruby_around_caret(t) != 0;
        st.on = st.any && !text_edit.ruby_left;
        return st;
    }
    if (!planed) return st;
    const std::vector<u16>& plane = t->groups->ruby;
    st.inside_one = plane[lo] != 0;
    for (u32 i = lo; i < hi; i++) {
        st.any = st.any || plane[i];
        st.inside_one = st.inside_one && plane[i] == plane[lo];
    }
    st.on = st.any;
    return st;
}

ErrorCode textlayer_set_style(Canvas* canvas, const TextCharStyle* style)
{
    if (!style) return ERROR_INVALID_PARAMETER;
    Layer* layer = edited_text_layer(canvas);
    if (!layer) return ERROR_INVALID_PARAMETER;
    TextObject* t = layer->text;
    const TextCharStyle old = text_edit.current;
    Restyle d = {canvas, layer, *style, {}};
    // The text's own colour stays; the page sets how the text is set.
    d.style.kind = old.kind;
    d.style.refs = old.refs;
    d.style.colour = old.colour;
    // The fields the page changed go to the selected characters, or with
    // nothing selected to the whole text; every character keeps its other
    // values (its colour among them: the page has none). The page's values
    // stay the current style.
    const u32 mask = text_style_diff(old, d.style);
    const u32 len = t->content_length;
    // With the caret in a reading nothing of the base is selected: the
    // whole text must not take the page's values.
    if (reading_ruby(t)) {
        text_edit.current = d.style;
        return 0;
    }
    u32 lo, hi;
    selected_range(len, &lo, &hi);
    if (lo == hi) lo = 0, hi = len;
    if (!text_rich_get(t, &d.rich)) return k_error_memory;
    const TextRich before = d.rich;
    if (!text_rich_restyle(&d.rich, lo, hi, d.style, mask)) return k_error_memory;
    const bool runs_same = same_runs(d.rich, before);
    text_edit.current = d.style;
    if (runs_same && std::memcmp(&d.style, &t->char_style, sizeof d.style) == 0) return 0;
    return restyle_run(canvas, &d);
}

int textlayer_edit_begin(Canvas* canvas, Layer* layer, double advance)
{
    if (!canvas || !layer || !layer->text || !(advance > 0) || !std::isfinite(advance)) return -1;
    if (canvas_find_layer(canvas, layer->id) != layer) return -1;
    if (text_edit.canvas && text_edit.canvas != canvas) textlayer_edit_end(text_edit.canvas);
    const u32 end = layer->text->content_length;
    text_edit = {canvas, layer, layer->id, end, end, advance, {0, 0}};
    text_edit.current = layer->text->char_style;
    canvas->text_editing = 1;
    canvas->text_caret_flags = TEXTEDIT_CARET_ON;
    place_caret();
    return 0;
}

void textlayer_edit_end(Canvas* canvas)
{
    if (!canvas || text_edit.canvas != canvas) return;
    canvas->text_editing = 0;
    canvas->text_caret_flags = 0;
    text_edit = {};
}

namespace {

// The selected text replaced by n units of text, or (with nothing selected
// and widen -1 or 1) the character before or after the caret; the caret then
// after what went in. 0 also when there was nothing to change.
// The number of the ruby whose reading holds the caret and its base
// [*lo, *hi), or 0 (the ruby is gone: undo took it).
u16 reading_ruby(const TextObject* t, u32* lo, u32* hi)
{
    const u32 len = t->content_length;
    if (!text_edit.in_reading || !t->groups || t->groups->ruby.size() != len || text_edit.ruby_base >= len) return 0;
    const std::vector<u16>& plane = t->groups->ruby;
    const u16 r = plane[text_edit.ruby_base];
    if (!r || r > t->groups->rubies.size()) return 0;
    u32 a = text_edit.ruby_base, b = a;
    while (a > 0 && plane[a - 1] == r) a--;
    while (b < len && plane[b] == r) b++;
    if (lo) *lo = a;
    if (hi) *hi = b;
    return r;
}

bool place_reading_caret(TextObject* t, const TextLaidOut* lay)
{
    u32 lo, hi;
    const u16 r = reading_ruby(t, &lo, &hi);
    if (!r) return false;
    const TextLine* line = nullptr;
    for (const TextLine& ln : lay->ruby_lines)
        if (ln.ruby == r) line = &ln;
    const u32 count = (u32)t->groups->rubies[r - 1].text.size();
    const u32 at = std::min(text_edit.reading_caret, count);
    double p[2], length;
    if (line && r <= lay->rubies.size() && lay->rubies[r - 1].end - lay->rubies[r - 1].first == count) {
        const TextGlyph* g = lay->ruby_glyphs.data() + lay->rubies[r - 1].first;
        // Along the reading's line: the head of the character after the
        // caret, past the last one its end; an empty reading its middle.
        const double along = at < count ? (lay->vertical ? g[at].y : g[at].x)
                             : count ? (lay->vertical ? g[count - 1].y : g[count - 1].x) + g[count - 1].cell
                                     : (lay->vertical ? line->height : line->width) / 2;
        if (lay->vertical) {
            p[0] = line->box[2], p[1] = line->box[1] + along, length = line->width;
        } else {
            p[0] = line->box[0] + along, p[1] = line->box[1], length = line->height;
        }
    } else {
        // No line for the reading (an empty one): a short caret over the
        // base's start, in the room for rubies.
        TextCaretPlace c;
        if (!text_caret_place(lay, lo, &c)) return false;
        const TextLine& base = lay->lines[c.line];
        length = std::max<double>(base.ruby_space, c.length / 3);
        if (lay->vertical) p[0] = c.point[0] + length, p[1] = c.point[1];
        else p[0] = c.point[0], p[1] = c.point[1] - length + base.ruby_space;
    }
    text_point_to_canvas(t, p[0], p[1], text_edit.canvas->text_caret_point);
    const double end[2] = {lay->vertical ? p[0] - length : p[0], lay->vertical ? p[1] : p[1] + length};
    text_point_to_canvas(t, end[0], end[1], text_edit.caret_end);
    return true;
}

// An insertion or deletion at the caret in a ruby's reading: the ruby's
// base goes in place of itself with the changed reading, so the step keeps
// the ruby whole before and after as any edit of a ruby does. A line break
// cannot go into a reading; a paste there changes nothing.
ErrorCode reading_edit(Canvas* canvas, Layer* layer, const wchar_t* text, size_t n, i32 widen, const TextRich* added)
{
    TextObject* t = layer->text;
    u32 lo, hi;
    if (!reading_ruby(t, &lo, &hi)) {
        text_edit.in_reading = false;
        return 0;
    }
    if (added) return 0;
    for (size_t i = 0; i < n; i++)
        if (text[i] == L'\n' || text[i] == L'\r') return RICHTEXT_ERROR_GROUP;
    TextRich base;
    if (!text_rich_get_range(t, lo, hi, &base)) return k_error_memory;
    if (base.ruby.empty() || !base.ruby[0] || base.ruby[0] > base.rubies.size()) return k_error_memory;
    TextRubyText& rt = base.rubies[base.ruby[0] - 1];
    const u32 count = (u32)rt.text.size();
    const u32 at = std::min(text_edit.reading_caret, count);
    auto pair_at = [&](u32 i) {
        return i + 1 < count && rt.text[i] >= 0xD800 && rt.text[i] <= 0xDBFF && rt.text[i + 1] >= 0xDC00 &&
               rt.text[i + 1] <= 0xDFFF;
    };
    u32 from = at, to = at;
    if (!n) {
        if (widen < 0 && at > 0) from -= at >= 2 && pair_at(at - 2) ? 2 : 1;
        if (widen > 0 && at < count) to += pair_at(at) ? 2 : 1;
        if (from == to) return 0;
    }
    // Typed text takes the style of the reading's character before it (the
    // first one's at the start), or of the base's first character.
    const u16 slot = count ? rt.slots[from > 0 ? from - 1 : 0] : base.slots[0];
    try {
        rt.text.erase(rt.text.begin() + from, rt.text.begin() + to);
        rt.slots.erase(rt.slots.begin() + from, rt.slots.begin() + to);
        rt.text.insert(rt.text.begin() + from, text, text + n);
        rt.slots.insert(rt.slots.begin() + from, n, slot);
    } catch (const std::bad_alloc&) {
        return k_error_memory;
    }
    Insert d = {canvas, layer, nullptr, 0, lo, hi, 0, &base};
    if (session_system_running() && !session_in_sync_work()) {
        if (session_run_sync(insert_work, nullptr, nullptr, canvas, &d) != 0) return k_error_memory;
    } else {
        Session s = {};
        s.data = &d;
        insert_work(&s);
    }
    if (d.result) return d.result;
    text_edit.ruby_base = lo;
    text_edit.reading_caret = from + (u32)n;
    place_caret();
    return 0;
}

ErrorCode edit_at_caret(Canvas* canvas, const wchar_t* text, size_t n, i32 widen, const TextRich* added = nullptr)
{
    // The layer may have been deleted (and freed) or brought back by undo
    // since the edit began: only the one in the canvas now takes text.
    Layer* layer = canvas_find_layer(canvas, text_edit.layer_id);
    text_edit.layer = layer;
    if (!layer || !layer->text) return ERROR_INVALID_PARAMETER;
    if (text_edit.in_reading) return reading_edit(canvas, layer, text, n, widen, added);
    // Undo may have taken text away under the caret.
    const u32 len = layer->text->content_length;
    if (text_edit.caret > len) text_edit.caret = len;
    if (text_edit.anchor > len) text_edit.anchor = len;
    if (n > k_content_max) return k_error_memory;
    u32 lo = text_edit.caret < text_edit.anchor ? text_edit.caret : text_edit.anchor;
    u32 hi = text_edit.caret < text_edit.anchor ? text_edit.anchor : text_edit.caret;
    // One character: a surrogate pair goes as a whole, never half of it.
    const wchar_t* s = layer->text->content;
    auto pair_at = [&](u32 i) {
        return i + 1 < len && s[i] >= 0xD800 && s[i] <= 0xDBFF && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF;
    };
    if (lo == hi && widen < 0 && lo > 0) lo -= lo >= 2 && pair_at(lo - 2) ? 2 : 1;
    if (lo == hi && widen > 0 && hi < len) {
        hi += pair_at(hi) ? 2 : 1;
        // Forward, the character goes with what follows it up to the next
        // caret stop: a letter with its combining marks, a ligature whole.
        // (Backward takes one character, so a mark typed last goes alone.)
        if (const TextLaidOut* lay = laid_with_face(layer->text))
            while (hi < len && hi < lay->glyph_count && !text_glyph_stop(lay->glyphs[hi].flags)) hi++;
    }
    if (added) n = added->text.size();
    if (!n && lo == hi) return 0;
    // The ruby toggled off at the caret: text would split the base of the
    // ruby it sits in, which stays whole.
    if (n && text_edit.ruby_left && lo > 0 && hi < len && layer->text->groups) {
        const std::vector<u16>& plane = layer->text->groups->ruby;
        if (plane.size() == len && plane[lo - 1] && plane[lo - 1] == plane[hi]) return 0;
    }
    Insert d = {canvas, layer, text, (u32)n, lo, hi, 0, added};
    // The history is the session thread's: the edit runs there while this
    // thread waits, or here when no session thread runs.
    if (session_system_running() && !session_in_sync_work()) {
        if (session_run_sync(insert_work, nullptr, nullptr, canvas, &d) != 0) return k_error_memory;
    } else {
        Session s = {};
        s.data = &d;
        insert_work(&s);
    }
    if (d.result) return d.result;
    text_edit.caret = text_edit.anchor = lo + (u32)n;
    text_edit.column_kept = false;
    place_caret();
    return 0;
}

} // namespace

ErrorCode textlayer_paste_rich(Canvas* canvas, const u8* data, size_t n)
{
    if (!canvas || text_edit.canvas != canvas || (!data && n)) return ERROR_INVALID_PARAMETER;
    TextRich added;
    if (ErrorCode e = text_rich_parse(data, n, &added)) return e;
    // The stream may come from another program: its units are taken as
    // characters the way typed text is, a lone surrogate half dropped.
    TextRich clean;
    for (size_t i = 0; i < added.text.size(); i++) {
        const wchar_t u = added.text[i];
        const bool pair = u >= 0xD800 && u <= 0xDBFF && i + 1 < added.text.size() && added.text[i + 1] >= 0xDC00 &&
                          added.text[i + 1] <= 0xDFFF;
        if (!pair && u >= 0xD800 && u <= 0xDFFF) continue;
        const size_t units = pair ? 2 : 1;
        for (size_t k = 0; k < units; k++) {
            clean.text.push_back(added.text[i + k]);
            clean.slots.push_back(added.slots[i + k]);
            // Its group and ruby go with it.
            if (!added.hinv.empty()) clean.hinv.push_back(added.hinv[i + k]);
            if (!added.ruby.empty()) clean.ruby.push_back(added.ruby[i + k]);
        }
        i += units - 1;
    }
    clean.styles = added.styles;
    clean.rubies = std::move(added.rubies);
    text_rich_compact(&clean);
    if (clean.text.empty()) return 0;
    return edit_at_caret(canvas, nullptr, 0, 0, &clean);
}

bool textlayer_copy_selection(Canvas* canvas, SectorMemoryStream* rich, SectorMemoryStream* plain)
{
    if (!canvas || text_edit.canvas != canvas) return false;
    Layer* layer = canvas_find_layer(canvas, text_edit.layer_id);
    if (!layer || !layer->text) return false;
    const u32 len = layer->text->content_length;
    u32 lo, hi;
    selected_range(len, &lo, &hi);
    if (lo >= hi) return false;
    return text_write_range(layer->text, lo, hi, rich) == 0 && text_write_plain(layer->text, lo, hi, plain) == 0;
}

bool textlayer_select_all(Canvas* canvas)
{
    if (!canvas || text_edit.canvas != canvas) return false;
    Layer* layer = canvas_find_layer(canvas, text_edit.layer_id);
    if (!layer || !layer->text) return false;
    return textlayer_caret_set(canvas, layer->text->content_length, 0);
}

ErrorCode textlayer_insert_text(Canvas* canvas, const wchar_t* text)
{
    if (!canvas || text_edit.canvas != canvas || !text) return ERROR_INVALID_PARAMETER;
    const size_t n = wcslen(text);
    if (!n) return 0;
    // Characters only: a lone half of a surrogate pair would lay out as a
    // character of its own and leave Backspace half a pair to take. A lone
    // low half is dropped; a high half not followed by its low half goes
    // with the unit after it.
    bool clean = true;
    for (size_t i = 0; i < n && clean; i++) {
        const wchar_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) i++;
        else if (u >= 0xD800 && u <= 0xDFFF) clean = false;
    }
    if (clean) return edit_at_caret(canvas, text, n, 0);
    if (n > k_content_max) return k_error_memory;
    auto* kept = static_cast<wchar_t*>(mem_alloc(sizeof(wchar_t) * (n + 1)));
    if (!kept) return k_error_memory;
    size_t m = 0;
    for (size_t i = 0; i < n; i++) {
        const wchar_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                kept[m++] = u;
                kept[m++] = text[i + 1];
            }
            i++; // the pair's low half, or the unit the lone high half takes with it
        } else if (u < 0xDC00 || u > 0xDFFF) {
            kept[m++] = u;
        }
    }
    kept[m] = 0;
    const ErrorCode e = m ? edit_at_caret(canvas, kept, m, 0) : 0;
    mem_free(kept);
    return e;
}

ErrorCode textlayer_type_unit(Canvas* canvas, wchar_t unit)
{
    if (!canvas || text_edit.canvas != canvas) return ERROR_INVALID_PARAMETER;
    const wchar_t high = text_edit.pending_high;
    text_edit.pending_high = 0;
    if (!unit) return 0;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        text_edit.pending_high = unit;
        return 0;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
        if (!high) return 0;
        const wchar_t pair[3] = {high, unit, 0};
        return edit_at_caret(canvas, pair, 2, 0);
    }
    const wchar_t one[2] = {unit, 0};
    return edit_at_caret(canvas, one, 1, 0);
}

ErrorCode textlayer_delete(Canvas* canvas, bool forward)
{
    if (!canvas || text_edit.canvas != canvas) return ERROR_INVALID_PARAMETER;
    return edit_at_caret(canvas, L"", 0, forward ? 1 : -1);
}

bool textlayer_caret_set(Canvas* canvas, u32 caret, u32 anchor)
{
    if (!canvas || text_edit.canvas != canvas) return false;
    // By id: the layer may have gone (deleted) since the edit began.
    text_edit.layer = canvas_find_layer(canvas, text_edit.layer_id);
    if (!text_edit.layer || !text_edit.layer->text) return false;
    TextObject* t = text_edit.layer->text;
    const u32 len = t->content_length;
    // A slot between the halves of a surrogate pair is no caret stop.
    auto stop = [&](u32 i) {
        if (i > len) i = len;
        if (i > 0 && i < len && t->content[i] >= 0xDC00 && t->content[i] <= 0xDFFF && t->content[i - 1] >= 0xD800 &&
            t->content[i - 1] <= 0xDBFF)
            i--;
        return i;
    };
    text_edit.caret = stop(caret);
    text_edit.anchor = stop(anchor);
    text_edit.column_kept = false;
    text_edit.ruby_left = false;
    text_edit.in_reading = false;
    // The current style follows the caret: that of the character typed
    // text would take its style from, or what the selected characters
    // share. It is the edit's: the text's own style block (which its
    // records keep) changes only by edits.
    if (len) {
        const u32 lo = text_edit.caret < text_edit.anchor ? text_edit.caret : text_edit.anchor;
        const u32 hi = text_edit.caret < text_edit.anchor ? text_edit.anchor : text_edit.caret;
        const TextCharStyle head = text_edit.current;
        TextCharStyle s = lo < hi ? selection_style(t, lo, hi) : *typing_style(t, lo, hi);
        s.kind = head.kind;
        s.refs = head.refs;
        text_edit.current = s;
    }
    place_caret();
    canvas_note_change(canvas, 0x60);
    if (textedit_caret_moved) textedit_caret_moved(canvas);
    return true;
}

u32 text_caret_at(TextObject* t, double advance, double x, double y)
{
    if (!t) return 0;
    if (const TextLaidOut* lay = laid_with_face(t)) {
        double p[2];
        return text_point_from_canvas(t, x, y, p) ? text_slot_at(lay, p[0], p[1]) : 0;
    }
    if (!(advance > 0)) return 0;
    const TextLayout& l = t->lay;
    // The point in text units: the inverse of the basis (hvec, vvec) about
    // the origin; the caret runs along hvec, or vvec in vertical text.
    const double px = x - l.origin[0], py = y - l.origin[1];
    const double det = l.hvec[0] * l.vvec[1] - l.hvec[1] * l.vvec[0];
    if (det == 0 || !std::isfinite(det)) return 0;
    const double along = vertical(t) ? (l.hvec[0] * py - l.hvec[1] * px) / det : (px * l.vvec[1] - py * l.vvec[0]) / det;
    const double cells = along / advance;
    if (!(cells > 0)) return 0; // before the text, or not a number
    const u32 len = t->content_length;
    if (cells >= len) return len;
    // Past the middle of a cell is its character's trailing side; the middle
    // itself and before it the leading side.
    const u32 i = (u32)cells;
    return cells - i > 0.5 ? i + 1 : i;
}

double textlayer_advance(const Canvas* canvas, const ToolRecord* tool)
{
    const double size = tool && tool->text.charszpt ? tool->text.charszpt / 100.0 : k_default_advance;
    const double scale = canvas && canvas->text_scale > 0 ? canvas->text_scale : 1.0;
    return size * scale;
}

bool textlayer_caret_line(ViewRecord* v, Vec2 out[2])
{
    const Canvas* c = v ? v->canvas : nullptr;
    if (!c || text_edit.canvas != c || !c->text_editing) return false;
    out[0] = {c->text_caret_point[0], c->text_caret_point[1]};
    out[1] = {text_edit.caret_end[0], text_edit.caret_end[1]};
    return true;
}

namespace {

// The caret stop next to the caret on the screen along a line that mixes
// directions (towards the line's end when `forward`): the nearest slot of
// the line whose caret lies further that way. Past the line's visual end,
// the start of the next line (the previous one going back); a slot outside
// the text stays. False when the caret's line is of one direction (the
// logical step is the visual one there).
bool visual_step(const TextLaidOut* lay, u32 caret, bool forward, u32* out)
{
    if (!lay->line_count) return false;
    const u32 k = text_caret_line(lay, caret);
    const TextLine& ln = lay->lines[k];
    if (!text_line_mixed(lay, ln)) return false;
    const double at = text_caret_along(lay, ln, caret);
    u32 best = caret;
    double best_d = HUGE_VAL;
    for (u32 c = ln.first_glyph; c <= ln.end_glyph; c++) {
        if (c > ln.first_glyph && c < ln.end_glyph && !text_glyph_stop(lay->glyphs[c].flags)) continue;
        const double d = (text_caret_along(lay, ln, c) - at) * (forward ? 1 : -1);
        if (d > 1e-9 && d < best_d) best = c, best_d = d;
    }
    if (best_d < HUGE_VAL) {
        *out = best;
        return true;
    }
    // Off the line's visual end: on to the next line's visual start (or
    // back to the previous line's end), where there is one.
    // Lines run the other way in a right-to-left layout.
    const bool rtl_base = lay->rtl != 0;
    const bool next = forward != rtl_base;
    if (next ? k + 1 >= lay->line_count : k == 0) {
        *out = caret;
        return true;
    }
    const TextLine& to = lay->lines[next ? k + 1 : k - 1];
    // Just off the line's ends: on a line of mixed directions the slot is
    // the one whose caret is nearest, and every caret is as far from an
    // infinite place.
    *out = text_line_slot_at(lay, to, forward ? -1.0 : to.extent + 1.0);
    return true;
}

} // namespace

bool textlayer_caret_move(Canvas* canvas, u32 vk, bool extend, bool into_ruby)
{
    if (!canvas || text_edit.canvas != canvas) return false;
    Layer* layer = canvas_find_layer(canvas, text_edit.layer_id);
    if (!layer || !layer->text) return false;
    text_edit.layer = layer;
    TextObject* t = layer->text;
    const wchar_t* s = t->content;
    const u32 len = t->content_length;
    u32 caret = text_edit.caret < len ? text_edit.caret : len;
    const TextLaidOut* lay = laid_with_face(t);
    const bool vert = lay ? lay->vertical != 0 : vertical(t);
    const u32 back = vert ? VK_UP : VK_LEFT, on = vert ? VK_DOWN : VK_RIGHT;
    // Lines run downwards; columns leftwards.
    const u32 up = vert ? VK_RIGHT : VK_UP, down = vert ? VK_LEFT : VK_DOWN;
    auto reading_moved = [&] {
        text_edit.column_kept = false;
        place_caret();
        canvas_note_change(canvas, 0x60);
        if (textedit_caret_moved) textedit_caret_moved(canvas);
        return true;
    };
    if (text_edit.in_reading) {
        u32 lo, hi;
        const u16 r = reading_ruby(t, &lo, &hi);
        if (!r) return textlayer_caret_set(canvas, caret, caret);
        const std::vector<wchar_t>& rt = t->groups->rubies[r - 1].text;
        const u32 count = (u32)rt.size();
        u32& at = text_edit.reading_caret;
        if (at > count) at = count;
        auto high = [&](u32 i) { return i < count && rt[i] >= 0xD800 && rt[i] <= 0xDBFF; };
        // The reading runs in the line's direction (a right-to-left
        // reading is kept to its own order: the keys step through it).
        if (vk == VK_HOME) at = 0;
        else if (vk == VK_END) at = count;
        else if (vk == back) at -= at >= 2 && high(at - 2) ? 2 : at ? 1 : 0;
        else if (vk == on) at += high(at) && at + 1 < count ? 2 : at < count ? 1 : 0;
        else if (vk == down && !extend) return textlayer_caret_set(canvas, lo, lo);
        else if (vk != up && vk != down) return false;
        return reading_moved();
    }
    if (vk == up && into_ruby && !extend && t->groups && t->groups->ruby.size() == len) {
        // Into the reading of the ruby over the character at the caret
        // (before it at the end of a base).
        const std::vector<u16>& plane = t->groups->ruby;
        const u32 lo = text_edit.caret < text_edit.anchor ? text_edit.caret : text_edit.anchor;
        const u32 at = lo < len && plane[lo] ? lo : lo > 0 && plane[lo - 1] ? lo - 1 : len;
        if (at < len && plane[at] <= t->groups->rubies.size()) {
            text_edit.in_reading = true;
            text_edit.ruby_base = at;
            text_edit.reading_caret = (u32)t->groups->rubies[plane[at] - 1].text.size();
            text_edit.ruby_left = false;
            u32 base = at;
            while (base > 0 && plane[base - 1] == plane[at]) base--;
            text_edit.caret = text_edit.anchor = base;
            return reading_moved();
        }
    }
    auto is_break = [](wchar_t c) { return c == L'\n' || c == L'\r'; };
    auto low_half = [&](u32 i) {
        return i > 0 && i < len && s[i] >= 0xDC00 && s[i] <= 0xDFFF && s[i - 1] >= 0xD800 && s[i - 1] <= 0xDBFF;
    };
    // The later characters of a ligature and combining marks are no caret
    // stops: a caret there would show after the ligature and put typed text
    // inside it, or stand between a letter and its accent.
    auto inside = [&](u32 i) {
        return lay && i > 0 && i < len && i < lay->glyph_count && !text_glyph_stop(lay->glyphs[i].flags);
    };
    if (vk == VK_HOME) {
        while (caret > 0 && !is_break(s[caret - 1])) caret--;
    } else if (vk == VK_END) {
        while (caret < len && !is_break(s[caret])) caret++;
    } else if ((vk == back || vk == on) && lay && visual_step(lay, caret, vk == on, &caret)) {
        // One stop on the screen along a line of mixed directions.
    } else if (vk == back) {
        if (caret > 0) caret--;
        if (low_half(caret)) caret--;
        while (inside(caret)) caret--;
        if (caret > 0 && s[caret] == L'\n' && s[caret - 1] == L'\r') caret--;
    } else if (vk == on) {
        if (caret < len) caret++;
        if (low_half(caret)) caret++;
        while (inside(caret)) caret++;
        if (caret < len && s[caret] == L'\n' && s[caret - 1] == L'\r') caret++;
    } else if (vk == up || vk == down) {
        // To the line before or after, at the caret's place along its own.
        TextCaretPlace p;
        if (!lay || !text_caret_place(lay, caret, &p)) return false;
        const bool before = vk == up;
        const TextLine& from = lay->lines[p.line];
        if (before ? p.line == 0 : p.line + 1 >= lay->line_count) {
            // With Shift the selection goes on to the line's start or end
            // as shown: its right end first in a right-to-left layout.
            if (!extend) return true;
            const bool left = vert ? before : before != (lay->rtl != 0);
            const u32 to = vert ? (before ? from.first_glyph : from.end_glyph)
                                : text_line_slot_at(lay, from, left ? -1.0 : from.extent + 1.0);
            return textlayer_caret_set(canvas, to, text_edit.anchor);
        }
        const TextLine& to = lay->lines[before ? p.line - 1 : p.line + 1];
        // The column in canvas terms: the place along the line plus the
        // line's own start (lines of centred text start apart).
        const double column = text_edit.column_kept ? text_edit.column : (vert ? from.box[1] : from.box[0]) + p.along;
        caret = vert ? text_slot_at(lay, (to.box[0] + to.box[2]) / 2, column)
                     : text_slot_at(lay, column, (to.box[1] + to.box[3]) / 2);
        const bool set = textlayer_caret_set(canvas, caret, extend ? text_edit.anchor : caret);
        text_edit.column = column;
        text_edit.column_kept = true;
        return set;
    } else {
        return false;
    }
    return textlayer_caret_set(canvas, caret, extend ? text_edit.anchor : caret);
}

int textlayer_edit_apply(Canvas* canvas, Layer* layer, HistoryAction* a)
{
    TextObject* t = layer ? layer->text : nullptr;
    if (!canvas || !t || !a || !a->payload) return -1;
    const auto& f = a->fields.textedit;
    u64 v[4];
    std::memcpy(&v[0], f.lo, 8);
    std::memcpy(&v[1], f.hi, 8);
    std::memcpy(&v[2], f.spos, 8);
    std::memcpy(&v[3], f.epos, 8);
    // A step file's range that does not lie in the text is not this text's.
    if (v[0] > v[1] || v[1] > t->content_length) return -1;
    TextRich put;
    if (memstream_seek(a->payload, 0, STREAM_ORIGIN_SET) || text_rich_read(a->payload, &put)) return -1;
    Replaced edit = {};
    if (splice(t, (u32)v[0], (u32)v[1], nullptr, 0, &put, &edit, [](const TextRich&) {})) return -1;
    render(canvas, layer, &edit);
    // The caret of an edit of this text goes where the step had it.
    if (text_edit.canvas == canvas && text_edit.layer_id == layer->id) {
        const u32 len = t->content_length;
        text_edit.layer = layer;
        text_edit.anchor = (u32)std::min<u64>(v[2], len);
        text_edit.caret = (u32)std::min<u64>(v[3], len);
        text_edit.column_kept = false;
        // The caret stays in a reading only when the step was of its ruby
        // (the edits typed there): others move or take away the base.
        const u64 put_end = v[0] + put.text.size();
        if (text_edit.in_reading && !(text_edit.ruby_base >= v[0] && text_edit.ruby_base < put_end && reading_ruby(t)))
            text_edit.in_reading = false;
        place_caret();
    }
    return 0;
}
