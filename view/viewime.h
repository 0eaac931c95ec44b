// Input method composition in views: while a text layer of the canvas is
// being edited with the text tool, the input method's composition window
// sits at the text caret with a font that matches the text at the view's
// zoom, and each finished result string is inserted at the caret.
// User-interface thread.
#pragma once

#include <windows.h>
#include <imm.h>

#include "foundation/base.h"

struct Canvas;
struct ToolRecord;
struct UiContext;
struct ViewRecord;

// The face a text tool without one gets.
#define VIEW_IME_DEFAULT_FACE L"\uFF2D\uFF33 \uFF30\u30B4\u30B7\u30C3\u30AF"
#define VIEW_IME_HEIGHT_MAX 200
// The result string read at most (bytes of the thread's scratch buffer).
#define VIEW_IME_RESULT_BYTES 262136u

// The input method calls (the system's unless a test replaces them).
struct ViewImmCalls {
    HIMC (*get_context)(HWND window);
    BOOL (*release_context)(HWND window, HIMC context);
    BOOL (*set_font)(HIMC context, LOGFONTW* font);
    BOOL (*set_window)(HIMC context, COMPOSITIONFORM* form);
    LONG (*get_string)(HIMC context, DWORD index, void* buffer, DWORD bytes);
};
extern ViewImmCalls view_imm;

// What the composition reaches of the text layer editing (unset: nothing
// is inserted).
struct ViewImeShell {
    // Inserts the text at the canvas's caret; 0 or an error code.
    ErrorCode (*insert_text)(Canvas* canvas, const wchar_t* text);
};
extern ViewImeShell view_ime_shell;

// The composition font for the text tool's parameters (an empty face is
// given the default one) at the view's zoom.
void view_ime_font(ViewRecord* view, const UiContext* context, ToolRecord* tool, LOGFONTW* out);
// The caret's client position.
void view_ime_position(ViewRecord* view, POINT* out);
LRESULT view_ime_start(ViewRecord* view, WPARAM wp, LPARAM lp);
LRESULT view_ime_composition(ViewRecord* view, WPARAM wp, LPARAM lp);
LRESULT view_ime_end(ViewRecord* view, WPARAM wp, LPARAM lp);
// The three messages; false for any other.
bool view_ime_message(ViewRecord* view, UINT message, WPARAM wp, LPARAM lp, LRESULT* out);
