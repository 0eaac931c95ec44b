// Layer locks and the checks an operation asks before it changes layers. A
// check that refuses posts a transient notice over the canvas's view and
// answers 1; 0 allows. The checks read the lock word and the effective
// visibility that the composition rebuild keeps up to date, and change
// nothing but the notice.
#pragma once

#include "foundation/base.h"

struct Canvas;
struct Layer;
struct SparseArray;
struct MessageRecord;

// LayerLockBits: the lock word of every layer. Bits 0-3 its own locks (from
// "loc0" to "loc3"), bits 4-7 the same four inherited from every enclosing
// folder.
#define LAYER_LOCK_OPACITY 0x01u // preserve pixel opacity (refuses nothing)
#define LAYER_LOCK_PAINT 0x02u   // also guards processing
#define LAYER_LOCK_MOVE 0x04u
#define LAYER_LOCK_ALL 0x08u
#define LAYER_LOCK_INHERITED_SHIFT 4
typedef u32 LayerLockBits;

enum LayerNotice : u32 {
    NOTICE_PIX_LOCK,
    NOTICE_MOV_LOCK,
    NOTICE_PRO_LOCK,
    NOTICE_ALL_LOCK,
    NOTICE_PIX_LOCKS,
    NOTICE_MOV_LOCKS,
    NOTICE_PRO_LOCKS,
    NOTICE_ALL_LOCKS,
    NOTICE_FLO_PIX_LOCK,
    NOTICE_FLO_MOV_LOCK,
    NOTICE_FLO_PRO_LOCK,
    NOTICE_FLO_ALL_LOCK,
    NOTICE_INVISIBLE,
    NOTICE_INVISIBLES,
    NOTICE_COUNT
};

// The notices' keys and English texts (application texts), ended by a null
// key; the application adds them to its message table.
extern const MessageRecord layer_notice_texts[];
// Posts a notice over the canvas (the application installs it; without one
// nothing is shown).
extern void (*layer_notice_post)(Canvas* canvas, const wchar_t* key);

// The user option that lets processing and moving touch invisible layers.
extern u8 allow_invisible_processing;

// The owner's lock word for a layer mask (or any layer with an owner).
LayerLockBits layer_lock_bits(const Layer* layer);

u8 layer_check_paintable(Canvas* canvas, Layer* layer);
u8 layer_check_processable(Canvas* canvas, Layer* layer);
u8 layer_check_movable(Canvas* canvas, Layer* layer);
u8 layer_check_modifiable(Canvas* canvas, Layer* layer);
// Over an operation's layers (up to the count or the first null): an empty
// array is refused without a notice; one layer is checked alone; otherwise
// the first layer that fails decides, with the plural texts.
u8 layer_check_paintable_all(Canvas* canvas, SparseArray* layers);
u8 layer_check_processable_all(Canvas* canvas, SparseArray* layers);
u8 layer_check_movable_all(Canvas* canvas, SparseArray* layers);
u8 layer_check_modifiable_all(Canvas* canvas, SparseArray* layers);
// The locks of layer_check_paintable_all without its visibility rule, for
// operations that work on hidden layers too.
u8 layer_check_paint_locks_all(Canvas* canvas, SparseArray* layers);
// True when a layer up to the first null is locked against everything
// (own or inherited); no notice.
bool layer_any_all_locked(SparseArray* layers);
