// Text layer editing (least form): the one text layer being edited, its
// caret and the insertion of typed or composed text at the caret as an
// undoable edit. The caret moves along the layout's line direction by a
// fixed advance per character until the text engine lays text out.
#pragma once

#include "foundation/base.h"

struct Canvas;
struct Layer;
struct ToolRecord;
struct TextCharStyle;
struct TextObject;

// Caret flags (the canvas's text_caret_flags).
#define TEXTEDIT_CARET_ON 0x1u

// The history session type of a text edit ("laytext*").
#define TEXTEDIT_HISTORY_TYPE 58u

// The edit the canvas's editing bytes and caret point belong to.
struct TextEditState {
    Canvas* canvas; // null while nothing is edited
    Layer* layer;   // as found at the last begin or insertion
    u32 layer_id;   // the layer is looked up by it: deleted, it takes no text
    u32 caret;      // UTF-16 units before the caret
    u32 anchor;     // the selection's other end; the caret when nothing is selected
    double advance; // canvas pixels per character along the line
};
extern TextEditState text_edit;

// Starts editing the canvas's text layer with the caret after its text;
// 0, or -1 for a layer without a text object or not in the canvas, or a bad
// advance.
int textlayer_edit_begin(Canvas* canvas, Layer* layer, double advance);
// Ends the editing of the canvas (nothing for another canvas).
void textlayer_edit_end(Canvas* canvas);
// Inserts the text at the caret (kept inside the text, which undo may have
// shortened) in place of the selected text, and the caret moves after it
// (and the canvas's caret point with it) with nothing selected; recorded in
// the canvas's history when it has one. 0, or an error code (nothing
// changed), also while the layer is out of the canvas.
ErrorCode textlayer_insert_text(Canvas* canvas, const wchar_t* text);
// Deletes the selected text, or with nothing selected the character before
// the caret (after it when forward), as an undoable edit like an insertion;
// 0 also when there was nothing to delete.
ErrorCode textlayer_delete(Canvas* canvas, bool forward);
// Sets the edited text in the style (its colour kept) as an undoable edit
// like an insertion; 0 also when nothing changes.
ErrorCode textlayer_set_style(Canvas* canvas, const TextCharStyle* style);
// Puts the caret and the anchor of the canvas's edit (clamped to the text)
// and the canvas's caret point on the caret; false when the canvas edits
// nothing.
bool textlayer_caret_set(Canvas* canvas, u32 caret, u32 anchor);
// The caret slot (UTF-16 units before it) nearest the canvas point (x, y)
// along the text's line, with advance canvas pixels per character: 0 before
// the text, its length past the end; a point on the middle of a character
// goes before it.
u32 text_caret_at(const TextObject* text, double advance, double x, double y);
// Canvas pixels per character of text made or edited with the tool (its
// character size at the canvas's text scale; a default without a tool).
double textlayer_advance(const Canvas* canvas, const ToolRecord* tool);
