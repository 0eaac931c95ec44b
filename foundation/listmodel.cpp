/*
 * Makes, links, edits and frees the entries of a doubly linked list. Entries come zeroed from
 * item_make, and listmodel_insert and listmodel_unlink together keep the neighbours, the list's
 * ends, its count and its changed flag in step. An entry's text lies either in its own inline
 * array or in a separate block, so every release has to tell the two apart. Taking a list down
 * frees its head again and again, which ends because each free unlinks the entry first.
 */
#include "foundation/listmodel.h"

#include "foundation/mem.h"
#include "foundation/memprim.h"

#include <cwchar>

namespace {

// Texts that fit with their terminator stay inside the entry, so a list of
// short names costs one block per entry.
wchar_t* text_copy(ListModelItem* item, const wchar_t* text)
{
    size_t len = text ? wcslen(text) : 0;
    wchar_t* dst = item->inline_text;
    // With 32 inline units, a text of 31 characters still fits; one of 32 needs a block of 33
    // units.
    if (len + 1 > NEV_COUNTOF(item->inline_text)) {
        dst = (wchar_t*)mem_alloc((len + 1) * sizeof(wchar_t));
        if (!dst) return nullptr;
    }
    if (len) mem_copy16(dst, text, len);
    dst[len] = 0;
    return dst;
}

void text_release(ListModelItem* item)
{
    // A text that points at the inline array is part of the entry's own block and must not go to
    // mem_free by itself.
    if (item->text && item->text != item->inline_text) mem_free(item->text);
    mem_fill16(item->inline_text, 0, NEV_COUNTOF(item->inline_text));
    item->text = nullptr;
}

ListModelItem* item_make(u32 flags, i32 value, const wchar_t* text, u32 second)
{
    ListModelItem* item = (ListModelItem*)mem_alloc_zero(sizeof(ListModelItem));
    if (!item) return nullptr;
    item->flags = (u8)flags;
    // Tested before the second value, so flags 6 make a separator; its value and text stay zero
    // from the allocation.
    if (flags & LISTMODEL_SEPARATOR) {
        item->skin_id = LISTMODEL_SKIN_SEPARATOR;
        return item;
    }
    item->skin_id = LISTMODEL_SKIN_ITEM;
    item->value = value;
    if (flags & LISTMODEL_SECOND_VALUE) {
        item->second = second;
        return item;
    }
    item->text = text_copy(item, text);
    if (!item->text) {
        mem_free(item);
        return nullptr;
    }
    return item;
}

ListModelItem* add_made(ListModel* list, ListModelItem* item)
{
    return item ? listmodel_insert(list, nullptr, item) : nullptr;
}

} // namespace

ListModel* listmodel_create() { return (ListModel*)mem_alloc_zero(sizeof(ListModel)); }

ListModelItem* listmodel_item_create(u32 flags, i32 value, const wchar_t* text)
{
    return item_make(flags, value, text, 0);
}

ListModelItem* listmodel_item_create(u32 flags, i32 value, u32 second) { return item_make(flags, value, nullptr, second); }

ListModelItem* listmodel_add(ListModel* list, u32 flags, i32 value, const wchar_t* text)
{
    return add_made(list, item_make(flags, value, text, 0));
}

ListModelItem* listmodel_add(ListModel* list, u32 flags, i32 value, u32 second)
{
    return add_made(list, item_make(flags, value, nullptr, second));
}

ListModelItem* listmodel_add_separator(ListModel* list)
{
    ListModelItem* item = listmodel_add(list, LISTMODEL_SEPARATOR, 0, (const wchar_t*)nullptr);
    if (!item) list->error = 1;
    return item;
}

ListModelItem* listmodel_insert(ListModel* list, ListModelItem* before, ListModelItem* item)
{
    // An entry placed before itself would end up linked to itself.
    if (!list || !item || item == before) return nullptr;
    if (before && before->list != list) return nullptr;
    // Must come before before->prev is read, since unlinking may change it. Moving A before B in
    // A, B first leaves B without a predecessor, so A becomes the head again and the count is
    // unchanged.
    if (item->list) listmodel_unlink(item);
    item->list = list;
    item->next = before;
    item->prev = before ? before->prev : list->last;
    if (item->prev) item->prev->next = item;
    else list->first = item;
    if (before) before->prev = item;
    else list->last = item;
    list->count++;
    list->changed = 1;
    return item;
}

ListModelItem* listmodel_unlink(ListModelItem* item)
{
    if (!item) return nullptr;
    ListModel* list = item->list;
    if (list) {
        if (item->prev) item->prev->next = item->next;
        else list->first = item->next;
        if (item->next) item->next->prev = item->prev;
        else list->last = item->prev;
        list->count--;
        list->changed = 1;
    }
    // Cleared links make a second unlink harmless and let listmodel_insert see the entry as free.
    item->next = item->prev = nullptr;
    item->list = nullptr;
    return item;
}

int listmodel_item_set_text(ListModelItem* item, const wchar_t* text)
{
    if (!item || (item->flags & LISTMODEL_SEPARATOR)) return -1;
    size_t len = text ? wcslen(text) : 0;
    // The new text is made before the old one goes, so a failure keeps it.
    if (len + 1 > NEV_COUNTOF(item->inline_text)) {
        wchar_t* block = (wchar_t*)mem_alloc((len + 1) * sizeof(wchar_t));
        if (!block) return -1;
        mem_copy16(block, text, len);
        block[len] = 0;
        if (!(item->flags & LISTMODEL_SECOND_VALUE)) text_release(item);
        item->text = block;
    } else {
        if (!(item->flags & LISTMODEL_SECOND_VALUE)) text_release(item);
        // Needs no allocation, as the length was just found to fit inline.
        item->text = text_copy(item, text);
    }
    // With the flag left on, listmodel_item_free_text would skip the entry and its new text would
    // never be released.
    item->flags &= (u8)~LISTMODEL_SECOND_VALUE;
    item->second = 0;
    return 0;
}

void listmodel_item_free_text(ListModelItem* item)
{
    if (!item || (item->flags & LISTMODEL_SECOND_VALUE)) return;
    text_release(item);
}

void listmodel_item_free(ListModelItem* item)
{
    if (!item) return;
    // Unlinked while its memory is still valid, so that neighbours and list ends never point at a
    // freed entry.
    listmodel_unlink(item);
    listmodel_item_free_text(item);
    mem_free(item);
}

void listmodel_clear(ListModel* list)
{
    if (!list) return;
    while (list->first) listmodel_item_free(list->first);
}

void listmodel_destroy(ListModel* list)
{
    if (!list) return;
    // The entries go first because unlinking each one writes to the list.
    listmodel_clear(list);
    mem_free(list);
}
