// Caret drags: every batch of pointer points sets the caret at the newest
// one (text_caret_at) on the session thread, where the layer's text lives,
// and hands the caret and anchor to the user-interface thread's edit state
// in a reply the session thread waits for, so the caret shown follows each
// step and no later step races it.
#include "text/textdrag.h"

#include "brush/toolrec.h"
#include "document/canvas.h"
#include "document/display.h"
#include "document/layer.h"
#include "document/session.h"
#include "foundation/mem.h"
#include "text/text_object.h"
#include "text/textedit.h"
#include "view/behaviour.h"
#include "view/viewinput.h"
#include "view/viewrecord.h"

namespace {

struct TextDrag {
    Canvas* canvas;
    double advance;
    u8 extend;     // Shift alone at the press
    u8 began;
    u32 edited_id; // the layer edited at the press (0 none), with its ends
    u32 edited_caret, edited_anchor;
    // Session thread: the layer dragged in and the ends it gives.
    Layer* layer;
    u32 layer_id;
    u32 caret, anchor;
};

struct TextDragItem {
    SessionItem links;
    double x, y;
};

TextDragItem* item_new(double x, double y)
{
    auto* it = static_cast<TextDragItem*>(session_item_alloc_zeroed(sizeof(TextDragItem)));
    if (it) it->x = x, it->y = y;
    return it;
}

bool text_layer(const Layer* l) { return l && l->type == LAYER_TYPE_TEXT && l->text; }

// User-interface thread, the session thread waiting: the edit follows.
void drag_reply(Session* s, u32)
{
    auto* d = static_cast<TextDrag*>(s->data);
    if (text_edit.canvas != d->canvas || text_edit.layer_id != d->layer_id)
        textlayer_edit_begin(d->canvas, d->layer, d->advance);
    textlayer_caret_set(d->canvas, d->caret, d->anchor);
}

void drag_step(Session* s)
{
    auto* d = static_cast<TextDrag*>(s->data);
    if (s->state & SESSION_STATE_FAILED) return;
    auto* first = reinterpret_cast<TextDragItem*>(s->work_items.first);
    auto* last = reinterpret_cast<TextDragItem*>(s->work_items.last);
    if (!first) return;
    Canvas* c = d->canvas;
    if (!d->began) {
        d->began = 1;
        Layer* l = c->current_layer;
        if (!text_layer(l)) {
            s->state |= SESSION_STATE_FAILED;
            return;
        }
        d->layer = l;
        d->layer_id = l->id;
        // A layer not yet edited has its caret after its text.
        const u32 len = l->text->content_length;
        const bool edited = l->id == d->edited_id;
        const u32 anchor = edited ? d->edited_anchor : len;
        d->anchor = d->extend ? anchor : text_caret_at(l->text, d->advance, first->x, first->y);
    } else {
        d->layer = canvas_find_layer(c, d->layer_id);
        if (!text_layer(d->layer)) {
            s->state |= SESSION_STATE_FAILED;
            return;
        }
    }
    d->caret = text_caret_at(d->layer->text, d->advance, last->x, last->y);
    session_post_reply_wait(s, drag_reply);
    canvas_refresh_views(c);
}

} // namespace

int text_drag_begin(Session** slot, Canvas* canvas, double x, double y, u32 modifiers)
{
    if (!slot || !canvas) return -1;
    TextDrag d = {};
    d.canvas = canvas;
    d.extend = (modifiers & (MODPOS_SHIFT | MODPOS_CTRL | MODPOS_ALT | MODPOS_SPACE)) == MODPOS_SHIFT;
    if (text_edit.canvas == canvas) {
        d.edited_id = text_edit.layer_id;
        d.edited_caret = text_edit.caret;
        d.edited_anchor = text_edit.anchor;
        d.advance = text_edit.advance;
    } else {
        d.advance = textlayer_advance(canvas, behaviour_current_tool());
    }
    TextDragItem* item = item_new(x, y);
    if (!item) return -1;
    if (session_drag_begin(slot, drag_step, nullptr, nullptr, nullptr, 0, canvas, &d, sizeof d, item) != 0) {
        mem_free(item);
        return -1;
    }
    return 0;
}

int text_drag_move(Session* session, double x, double y)
{
    if (!session) return -1;
    TextDragItem* item = item_new(x, y);
    if (!item) return -1;
    if (session_drag_push(session, item) != 0) {
        mem_free(item);
        return -1;
    }
    return 0;
}

void text_drag_install()
{
    view_input_shell.text_drag_begin = text_drag_begin;
    view_input_shell.text_drag_move = text_drag_move;
    view_input_shell.text_editing = [](ViewRecord* v) {
        return v && v->canvas && v->canvas->text_editing && text_edit.canvas == v->canvas;
    };
}
