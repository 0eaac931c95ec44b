// Text layer editing (least form): the one text layer being edited, its
// caret and the insertion of typed or composed text at the caret as an
// undoable edit, after which the text is laid out and drawn again. The
// caret sits where the laid-out glyphs put it; a text without a face (no
// font engine running) steps it by a fixed advance per character.
#pragma once

#include "foundation/base.h"
#include "text/text_object.h"

struct Canvas;
struct Layer;
struct ToolRecord;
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
    // The caret's far end on the canvas: the caret is the segment from the
    // canvas's caret point to here, across the line.
    double caret_end[2];
    // The caret's place along its line when Up or Down (across columns in
    // vertical text) first moved it: further moves between lines keep it,
    // so a short line on the way does not pull the caret to its end. Any
    // other caret change forgets it.
    double column;
    bool column_kept;
    // The high half of a surrogate pair typed as one character message,
    // waiting for the message with its low half.
    wchar_t pending_high;
    // Text typed at the caret stays out of the ruby around it (the ruby
    // toggled off with nothing selected); any caret placement clears it.
    bool ruby_left;
    // The caret in a ruby's reading: the ruby is the one over the base
    // character at ruby_base (its number changes as rubies are renumbered;
    // its base does not), the caret reading_caret units into its reading.
    // The main text's caret and anchor then stay at the base's start.
    bool in_reading;
    u32 ruby_base;
    u32 reading_caret;
    // The style shown for the caret or the selection and given to text
    // typed into an empty text. It is the edit's, not the text's: moving
    // the caret changes nothing the history keeps.
    TextCharStyle current;
};
extern TextEditState text_edit;
// Called on the user-interface thread after every caret placement.
extern void (*textedit_caret_moved)(Canvas* canvas);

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
// One typed UTF-16 unit (a key's character message): the high half of a
// surrogate pair waits for its low half, and the two go in as one
// character and one step; a half without its other half goes nowhere.
ErrorCode textlayer_type_unit(Canvas* canvas, wchar_t unit);
// Deletes the selected text, or with nothing selected the character before
// the caret (after it when forward), as an undoable edit like an insertion;
// 0 also when there was nothing to delete.
ErrorCode textlayer_delete(Canvas* canvas, bool forward);
// The style of the text tool's page for the edited text, as an undoable
// edit like an insertion: the fields in which it differs from the current
// style go to the selected characters (with nothing selected, to every
// character), each keeping its other values and its colour; the style
// (with the old colour) becomes the current style. 0 also when nothing
// changes.
ErrorCode textlayer_set_style(Canvas* canvas, const TextCharStyle* style);
// The colour (0xRRGGBB) for the selected characters of the edited text, as
// an undoable edit like an insertion (the colour panel's while a text is
// edited); 0 and nothing changes without a selection or when the selection
// has the colour already.
ErrorCode textlayer_set_colour(Canvas* canvas, u32 rgb);
// The selected characters made one horizontal-in-vertical group (on) or
// taken out of their groups (off), as an undoable edit like an insertion;
// 0 and nothing changes without a selection, for a selection across a line
// break or inside one group already (on), or without grouped characters
// (off).
ErrorCode textlayer_set_group(Canvas* canvas, bool on);
// Whether a selected character (none: nothing) is in a group.
bool textlayer_selection_grouped(Canvas* canvas);
// The selected characters put under one new ruby with an empty reading
// (on) or taken from under their rubies (off), as an undoable edit like an
// insertion; 0 and nothing changes for a selection across a line break or
// inside one ruby already (on), or without characters under a ruby (off).
// With nothing selected only what typed text joins changes: off, text
// typed at the caret inside a ruby's base stays out of it until the caret
// moves; on, it joins it again.
ErrorCode textlayer_set_ruby(Canvas* canvas, bool on);
// What the text tool's page shows of the rubies of the edited text.
struct TextRubyState {
    bool selection; // characters are selected
    bool any;       // a selected character is under a ruby; with nothing
                    // selected, the caret is inside a ruby's base
    bool on;        // any, and (with nothing selected) typed text joins it
    bool inside_one; // every selected character is under one ruby
    bool in_reading; // the caret is in a ruby's reading
};
TextRubyState textlayer_ruby_state(Canvas* canvas);
// The rich text stream (text/richtext.h) of n bytes put in place of the
// selected text, its characters in their own styles, as an undoable edit
// like an insertion; the caret goes after it. The reader's error (nothing
// changed) for a bad stream; 0 also for an empty one.
ErrorCode textlayer_paste_rich(Canvas* canvas, const u8* data, size_t n);
// The selected text as a rich text stream and as plain UTF-16 (line breaks
// as CR LF, ended by a 0 unit), appended to the two streams; false without
// a selection or on a write error.
struct SectorMemoryStream;
bool textlayer_copy_selection(Canvas* canvas, SectorMemoryStream* rich, SectorMemoryStream* plain);
// Selects the whole edited text (the caret after it); false when the canvas
// edits nothing.
bool textlayer_select_all(Canvas* canvas);
// Puts the caret and the anchor of the canvas's edit (clamped to the text,
// a slot inside a surrogate pair moved before the pair)
// and the canvas's caret point on the caret, and makes what the selected
// characters share (family and colour of the first, the smallest size, the
// other values where all agree, bold, italic, oblique and script bits of
// any) or with nothing selected the style typed text would take the
// edit's current style (text_edit.current); then textedit_caret_moved, when set, is
// told (the shell's text tool page shows the style). False when the canvas
// edits nothing.
bool textlayer_caret_set(Canvas* canvas, u32 caret, u32 anchor);
// Applies a text edit's action of the history (HAT_LAYUTXED by undo,
// HAT_LAYRTXED by redo) to the layer: the units of its range replaced by
// its rich text, laid out and drawn again where they changed, the caret
// of an edit of the layer where the action puts it. 0, or -1 for an action
// that does not fit the text (nothing changes).
struct HistoryAction;
int textlayer_edit_apply(Canvas* canvas, Layer* layer, HistoryAction* action);
// Moves the caret by a key (virtual-key code): Home and End to the start
// and end of its paragraph, the keys along the line (Left and Right; Up and
// Down in vertical text) one character (on a line that mixes directions one
// caret stop on the screen, to the next line past its visual end), the keys across it (Up and Down;
// Right and Left in vertical text) to the line before or after at the same
// place along it. With extend the anchor stays. False for another key or
// when the canvas edits nothing.
// With into_ruby (the tool's option, or Alt held) and not extending, the
// key to the line before (Right in vertical text) from a character under
// a ruby puts the caret at the end of its reading instead; there the keys
// along the line move it through the reading, Home and End to its ends,
// and the key to the line after (or any other placement) takes it back to
// the base. Typed text and deletions there edit the reading, each an
// undoable step.
bool textlayer_caret_move(Canvas* canvas, u32 vk, bool extend, bool into_ruby = false);
// The caret slot (UTF-16 units before it) nearest the canvas point (x, y):
// on the line under the point, in the glyph cell under it (without a face,
// cells of advance canvas pixels along the one line); 0 before the text,
// the line's end past it; a point on the middle of a character goes before
// it.
u32 text_caret_at(TextObject* text, double advance, double x, double y);
// The caret segment of the view's canvas while it edits text (the views'
// caret line); false when the canvas edits nothing.
struct ViewRecord;
struct Vec2;
bool textlayer_caret_line(ViewRecord* view, Vec2 out[2]);
// Canvas pixels per character of text made or edited with the tool, the
// caret's step where no face lays the text out (its character size at the
// canvas's text scale; a default without a tool).
double textlayer_advance(const Canvas* canvas, const ToolRecord* tool);
