// Lock checks and their notices.
#include "document/locks.h"

#include "document/layer.h"
#include "foundation/msgtab.h"
#include "foundation/sarray.h"

// Decides whether a layer, or each layer of an array, may be painted, processed, moved or
// modified, and posts a notice when it may not. A public check passes a CheckKind that selects a
// row of k_checks; refusal holds that row against the layer's visibility and lock bits, and post
// hands the key of the resulting notice to the layer_notice_post callback. Results read opposite
// to the function names: 0 lets the operation proceed, 1 refuses it. This table is indexed by
// LayerNotice, so its order must match that enum.
const MessageRecord layer_notice_texts[] = {
    {L"Notice_PixLock", L"This layer is protected from painting.", 0, 0},
    {L"Notice_MovLock", L"This layer is protected from layer move.", 0, 0},
    {L"Notice_ProLock", L"This layer is protected from processing.", 0, 0},
    {L"Notice_AllLock", L"This layer is protected from modifying.", 0, 0},
    {L"Notice_PixLocks", L"This operation is including some layers protected from painting.", 0, 0},
    {L"Notice_MovLocks", L"This operation is including some layers protected from layer move.", 0, 0},
    {L"Notice_ProLocks", L"This operation is including some layers protected from processing.", 0, 0},
    {L"Notice_AllLocks", L"This operation is including some layers protected from modifying.", 0, 0},
    {L"Notice_FloPixLock", L"This folder is including some layers protected from painting.", 0, 0},
    {L"Notice_FloMovLock", L"This folder is including some layers protected from layer move.", 0, 0},
    {L"Notice_FloProLock", L"This folder is including some layers protected from processing.", 0, 0},
    {L"Notice_FloAllLock", L"This folder is including some layers protected from modifying.", 0, 0},
    {L"Notice_Invisible", L"This operation does not apply to invisible layer.", 0, 0},
    {L"Notice_Invisibles", L"This operation is including some invisible layers.", 0, 0},
    {nullptr, nullptr, 0, 0},
};

// While this is null, refusals still return 1 but nothing is announced.
void (*layer_notice_post)(Canvas* canvas, const wchar_t* key);
// Consulted only by checks with visibility 2 (process and move); CHECK_PAINT refuses a hidden
// layer whatever this holds.
u8 allow_invisible_processing;

namespace {

// The values index k_checks, so a new kind needs its row at the same position.
enum CheckKind { CHECK_PAINT, CHECK_PROCESS, CHECK_MOVE, CHECK_MODIFY, CHECK_PAINT_LOCKS };

// Per check: the visibility rule and, in the order they are tested, the lock
// bits with the notice of a single layer and of an array (inherited locks
// give the folder texts in both).
struct LockRule {
    u32 bit;
    LayerNotice single;
    LayerNotice plural;
};
struct CheckTable {
    u8 visibility; // 0 none, 1 always, 2 unless the option allows invisible layers
    // Entries of rules past this count are zero-filled and never read.
    u8 rule_count;
    LockRule rules[4];
};

// Within a row the first matching bit wins, so inherited locks come before the layer's own, and
// the all-lock before the specific one in each pair.
constexpr CheckTable k_checks[5] = {
    {1, 4,
     {{0x80, NOTICE_FLO_ALL_LOCK, NOTICE_FLO_ALL_LOCK},
      {0x20, NOTICE_FLO_PIX_LOCK, NOTICE_FLO_PIX_LOCK},
      {0x08, NOTICE_ALL_LOCK, NOTICE_ALL_LOCKS},
      {0x02, NOTICE_PIX_LOCK, NOTICE_PIX_LOCKS}}},
    {2, 4,
     {{0x80, NOTICE_FLO_ALL_LOCK, NOTICE_FLO_ALL_LOCK},
      {0x20, NOTICE_FLO_PRO_LOCK, NOTICE_FLO_PRO_LOCK},
      {0x08, NOTICE_ALL_LOCK, NOTICE_ALL_LOCKS},
      {0x02, NOTICE_PRO_LOCK, NOTICE_PRO_LOCKS}}},
    {2, 4,
     {{0x80, NOTICE_FLO_ALL_LOCK, NOTICE_FLO_ALL_LOCK},
      {0x40, NOTICE_FLO_MOV_LOCK, NOTICE_FLO_MOV_LOCK},
      {0x08, NOTICE_ALL_LOCK, NOTICE_ALL_LOCKS},
      {0x04, NOTICE_MOV_LOCK, NOTICE_MOV_LOCKS}}},
    {0, 2, {{0x80, NOTICE_FLO_ALL_LOCK, NOTICE_FLO_ALL_LOCK}, {0x08, NOTICE_ALL_LOCK, NOTICE_ALL_LOCKS}}},
    // Painting, whatever the visibility.
    {0,
     4,
     {{0x80, NOTICE_FLO_ALL_LOCK, NOTICE_FLO_ALL_LOCK},
      {0x20, NOTICE_FLO_PIX_LOCK, NOTICE_FLO_PIX_LOCK},
      {0x08, NOTICE_ALL_LOCK, NOTICE_ALL_LOCKS},
      {0x02, NOTICE_PIX_LOCK, NOTICE_PIX_LOCKS}}},
};

void post(Canvas* canvas, LayerNotice n)
{
    if (layer_notice_post) layer_notice_post(canvas, layer_notice_texts[n].key);
}

// The notice that refuses the layer, or NOTICE_COUNT when it passes.
LayerNotice refusal(CheckKind kind, const Layer* l, bool plural)
{
    const CheckTable& t = k_checks[kind];
    // The selection can always be moved.
    if (kind == CHECK_MOVE && l->type == LAYER_TYPE_MASK) return NOTICE_COUNT;
    const bool hidden = !l->effective_visible;
    // Visibility is tested before the locks, so a layer both hidden and locked gets the invisible
    // notice.
    if ((t.visibility == 1 && hidden) || (t.visibility == 2 && hidden && !allow_invisible_processing))
        return plural ? NOTICE_INVISIBLES : NOTICE_INVISIBLE;
    const LayerLockBits bits = layer_lock_bits(l);
    // With bits 0x28, CHECK_PAINT misses 0x80, matches 0x20 and returns the folder paint notice;
    // CHECK_MOVE has no 0x20 rule and gets as far as 0x08.
    for (u32 i = 0; i < t.rule_count; i++)
        if (bits & t.rules[i].bit) return plural ? t.rules[i].plural : t.rules[i].single;
    return NOTICE_COUNT;
}

u8 check_one(CheckKind kind, Canvas* canvas, Layer* layer)
{
    const LayerNotice n = refusal(kind, layer, false);
    if (n == NOTICE_COUNT) return 0;
    post(canvas, n);
    return 1;
}

u8 check_all(CheckKind kind, Canvas* canvas, SparseArray* layers)
{
    const u32 count = layers ? sarray_count(layers) : 0;
    Layer* first = count ? (Layer*)sarray_get(layers, 0) : nullptr;
    // A null or empty array, or a null first entry, is refused without any notice.
    if (!first) return 1;
    // A single layer gets the singular wording.
    if (count == 1) return check_one(kind, canvas, first);
    for (u32 i = 0; i < count; i++) {
        Layer* l = (Layer*)sarray_get(layers, (i32)i);
        if (!l) break;
        const LayerNotice n = refusal(kind, l, true);
        if (n == NOTICE_COUNT) continue;
        post(canvas, n);
        // One refusing layer refuses the whole array, and stopping here keeps it to one notice per
        // call.
        return 1;
    }
    return 0;
}

} // namespace

// The owner's bits replace the layer's own rather than being combined with them: owner 0 and layer
// 0x08 give 0.
LayerLockBits layer_lock_bits(const Layer* layer) { return layer->owner ? layer->owner->lock_bits : layer->lock_bits; }

u8 layer_check_paintable(Canvas* canvas, Layer* layer) { return check_one(CHECK_PAINT, canvas, layer); }
u8 layer_check_processable(Canvas* canvas, Layer* layer) { return check_one(CHECK_PROCESS, canvas, layer); }
u8 layer_check_movable(Canvas* canvas, Layer* layer) { return check_one(CHECK_MOVE, canvas, layer); }
u8 layer_check_modifiable(Canvas* canvas, Layer* layer) { return check_one(CHECK_MODIFY, canvas, layer); }

u8 layer_check_paintable_all(Canvas* canvas, SparseArray* layers) { return check_all(CHECK_PAINT, canvas, layers); }
// Differs from layer_check_paintable_all only in letting hidden layers through.
u8 layer_check_paint_locks_all(Canvas* canvas, SparseArray* layers)
{
    return check_all(CHECK_PAINT_LOCKS, canvas, layers);
}
u8 layer_check_processable_all(Canvas* canvas, SparseArray* layers)
{
    return check_all(CHECK_PROCESS, canvas, layers);
}
u8 layer_check_movable_all(Canvas* canvas, SparseArray* layers) { return check_all(CHECK_MOVE, canvas, layers); }
u8 layer_check_modifiable_all(Canvas* canvas, SparseArray* layers)
{
    return check_all(CHECK_MODIFY, canvas, layers);
}

// Posts nothing, and a null or empty array gives false, whereas check_all refuses it.
bool layer_any_all_locked(SparseArray* layers)
{
    const u32 count = layers ? sarray_count(layers) : 0;
    for (u32 i = 0; i < count; i++) {
        const Layer* l = (const Layer*)sarray_get(layers, (i32)i);
        if (!l) break;
        // 0x88 joins 0x80 and 0x08, the same two bits CHECK_MODIFY tests.
        if (layer_lock_bits(l) & 0x88) return true;
    }
    return false;
}
