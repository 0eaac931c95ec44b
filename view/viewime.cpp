/*
 * Places the input method's composition window at the text caret and hands finished text to the
 * canvas. view_ime_message routes the three composition messages to a start, a composition and an
 * end handler. Start sets font and window and stops the view's own caret, composition inserts a
 * result string and sets both again, and end starts the caret once more. The handlers work only
 * while editing_tool finds a text tool in use; otherwise they just forward the message. Calls to
 * the input method go through the view_imm table, and each context fetched is released in the same
 * handler.
 */
#include "view/viewime.h"

#include <cmath>
#include <cwchar>

#include "brush/toolrec.h"
#include "document/canvas.h"
#include "foundation/err.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/thread.h"
#include "toolkit/uictx.h"
#include "toolkit/winproc.h"
#include "view/behaviour.h"
#include "view/caret.h"
#include "view/textbeh.h"
#include "view/viewrecord.h"
#include "view/viewxform.h"

ViewImmCalls view_imm = {ImmGetContext, ImmReleaseContext, ImmSetCompositionFontW, ImmSetCompositionWindow,
                         ImmGetCompositionStringW};
ViewImeShell view_ime_shell;

namespace {

constexpr i32 k_vertical_escapement = 2700;
constexpr u8 k_vertical_above = 4; // direction values above this are vertical
constexpr u8 k_caret_shown = 0x1;

// A text layer of the view's canvas is edited with the text tool.
ToolRecord* editing_tool(const ViewRecord* v)
{
    // A null view is accepted here, so the handlers may call this before checking their own
    // argument.
    const Canvas* c = v ? v->canvas : nullptr;
    if (!c || !c->text_editing || !(c->text_caret_flags & k_caret_shown) || !v->window) return nullptr;
    ToolRecord* tool = behaviour_current_tool();
    return tool && tool->tool_class == TOOL_CLASS_TEXT ? tool : nullptr;
}

LRESULT pass_on(const ViewRecord* v, UINT message, WPARAM wp, LPARAM lp)
{
    return win_default_proc(v->window, message, wp, lp);
}

// Font and window into the context; false (with the Windows error left for
// the caller) when either call fails.
bool set_font_and_window(ViewRecord* v, HIMC context, ToolRecord* tool)
{
    LOGFONTW font;
    view_ime_font(v, win_ui_context(v->window), tool, &font);
    // The font goes first; if it is refused, the window position is left alone and the caller sees
    // a single failure.
    if (!view_imm.set_font(context, &font)) return false;
    COMPOSITIONFORM form = {};
    form.dwStyle = CFS_POINT;
    view_ime_position(v, &form.ptCurrentPos);
    return view_imm.set_window(context, &form) != FALSE;
}

} // namespace

// Also writes to the tool: an empty face name is filled in for good, and the last character of the
// name is forced to zero so that the copies below end.
void view_ime_font(ViewRecord* v, const UiContext* context, ToolRecord* tool, LOGFONTW* out)
{
    *out = {};
    TextBlock& text = tool->text;
    if (!text.facename[0]) wcsncpy(text.facename, VIEW_IME_DEFAULT_FACE, NEV_COUNTOF(text.facename) - 1);
    text.facename[NEV_COUNTOF(text.facename) - 1] = 0;
    if (text.layout > k_vertical_above) {
        // A face name starting with @ selects the Windows variant with glyphs turned for vertical
        // writing; 2700 is in tenths of a degree, so 270 degrees.
        swprintf(out->lfFaceName, NEV_COUNTOF(out->lfFaceName), L"@%ls", text.facename);
        out->lfEscapement = out->lfOrientation = k_vertical_escapement;
    } else {
        wcsncpy(out->lfFaceName, text.facename, NEV_COUNTOF(out->lfFaceName) - 1);
    }
    out->lfCharSet = DEFAULT_CHARSET;
    out->lfPitchAndFamily = VARIABLE_PITCH;
    const Canvas* c = v->canvas;
    const double text_scale = c && c->text_scale > 0 ? c->text_scale : 1.0;
    // Worked example: charszpt 1200 with a text scale of 1 gives 12, and a zoom of 131072 (twice
    // 65536) makes it 24.
    double h = text.charszpt / 100.0 * text_scale;
    if (c && c->text_char_scale) h *= text.charyscl / 100.0;
    h *= v->transform.zoom / 65536.0;
    const i32 ui_scale = context ? context->scale : 256;
    // Integer arithmetic: a scale of 256 gives at least 12, 384 gives 18, and 300 gives 14 with
    // the fraction dropped.
    const double least = ui_scale * 12 / 256;
    double height = std::round(h);
    if (!(height >= least)) height = least; // NaN too
    if (height > VIEW_IME_HEIGHT_MAX) height = VIEW_IME_HEIGHT_MAX;
    out->lfHeight = (LONG)height;
}

void view_ime_position(ViewRecord* v, POINT* out)
{
    const Canvas* c = v->canvas;
    double p[2] = {0, 0};
    // Without a canvas the offset stays zero and the result is the view's centre.
    if (c) view_xform_point_rel(&v->transform, c->text_caret_point, p);
    out->x = (LONG)(p[0] + v->centre_x);
    out->y = (LONG)(p[1] + v->centre_y);
}

LRESULT view_ime_start(ViewRecord* v, WPARAM wp, LPARAM lp)
{
    ToolRecord* tool = editing_tool(v);
    if (!tool) return v && v->window ? pass_on(v, WM_IME_STARTCOMPOSITION, wp, lp) : 0;
    if (HIMC context = view_imm.get_context(v->window)) {
        // The view's caret stops only when both calls succeeded, so the user is not left without a
        // caret if the window could not be placed.
        if (set_font_and_window(v, context, tool)) view_caret_stop(v);
        else err_sys(0); // composition goes on in the input method's own place
        view_imm.release_context(v->window, context);
    }
    return pass_on(v, WM_IME_STARTCOMPOSITION, wp, lp);
}

LRESULT view_ime_composition(ViewRecord* v, WPARAM wp, LPARAM lp)
{
    ToolRecord* tool = editing_tool(v);
    if (!tool) return v && v->window ? pass_on(v, WM_IME_COMPOSITION, wp, lp) : 0;
    // One message can report several changes in lp; only a finished result is handled here, and
    // other changes go straight to the default procedure.
    if (lp & GCS_RESULTSTR) {
        if (HIMC context = view_imm.get_context(v->window)) {
            // The thread's scratch buffer when it has one.
            void* scratch = tls_context() ? tls_context()->tls_scratch : nullptr;
            // The extra wchar_t leaves room for the terminator after a result that fills the whole
            // limit.
            void* own = scratch ? nullptr : mem_alloc(VIEW_IME_RESULT_BYTES + sizeof(wchar_t));
            auto* text = static_cast<wchar_t*>(scratch ? scratch : own);
            if (text) {
                const LONG got = view_imm.get_string(context, GCS_RESULTSTR, text, VIEW_IME_RESULT_BYTES);
                // A count past the buffer (a faulty input method) reads only
                // what the buffer holds.
                size_t bytes = got > 0 ? (size_t)got : 0;
                if (bytes > VIEW_IME_RESULT_BYTES) bytes = VIEW_IME_RESULT_BYTES;
                // The count is in bytes: 6 bytes make 3 characters, and an odd last byte is
                // dropped.
                const size_t n = bytes / sizeof(wchar_t);
                text[n] = 0;
                if (n && view_ime_shell.insert_text) view_ime_shell.insert_text(v->canvas, text);
                // The insertion can move the caret, so the window is placed again for the next
                // composition.
                set_font_and_window(v, context, tool);
            }
            mem_free_opt(own);
            view_imm.release_context(v->window, context);
        }
    }
    return pass_on(v, WM_IME_COMPOSITION, wp, lp);
}

LRESULT view_ime_end(ViewRecord* v, WPARAM wp, LPARAM lp)
{
    if (!editing_tool(v)) return v && v->window ? pass_on(v, WM_IME_ENDCOMPOSITION, wp, lp) : 0;
    view_caret_start(v);
    return pass_on(v, WM_IME_ENDCOMPOSITION, wp, lp);
}

bool view_ime_message(ViewRecord* v, UINT message, WPARAM wp, LPARAM lp, LRESULT* out)
{
    switch (message) {
    case WM_IME_STARTCOMPOSITION: *out = view_ime_start(v, wp, lp); return true;
    case WM_IME_COMPOSITION: *out = view_ime_composition(v, wp, lp); return true;
    case WM_IME_ENDCOMPOSITION: *out = view_ime_end(v, wp, lp); return true;
    }
    // For any other message, out keeps the value the caller gave it.
    return false;
}
