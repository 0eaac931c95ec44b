// ListModel: the doubly linked list of named entries with a value each that
// list controls, popup lists and the file viewer's lists show. It belongs to
// the thread that owns its control and has no lock.
#pragma once

#include "foundation/base.h"

// Skin entries with which a list control draws an entry.
#define LISTMODEL_SKIN_ITEM 0x8003000Au
#define LISTMODEL_SKIN_SEPARATOR 0x80030012u

enum ListModelFlag : u8 {
    LISTMODEL_SECOND_VALUE = 2,  // no text; the second value stands instead
    LISTMODEL_SEPARATOR = 4,     // neither text nor value
};

struct ListModel;

struct ListModelItem {
    u32 skin_id;
    u8 flags;  // LISTMODEL_* plus bits kept for the list's consumer
    ListModelItem* next;
    ListModelItem* prev;
    ListModel* list;  // null while unlinked
    i32 value;
    u32 second;
    wchar_t* text;  // inline_text when the text with its terminator fits in it
    void* user;
    wchar_t inline_text[32];
};

struct ListModel {
    ListModelItem* first;
    ListModelItem* last;
    u32 count;
    u8 changed;  // set by every insertion and removal
    u8 error;    // a separator could not be added
};

ListModel* listmodel_create();
// A separator (flag 4) takes nothing; otherwise the entry takes a copy of the
// text (null counts as empty), or with flag 2 the second value instead. Null
// when out of memory. A caller's pointer goes into `user` after the call.
ListModelItem* listmodel_item_create(u32 flags, i32 value, const wchar_t* text);
ListModelItem* listmodel_item_create(u32 flags, i32 value, u32 second);
ListModelItem* listmodel_add(ListModel* list, u32 flags, i32 value, const wchar_t* text);
ListModelItem* listmodel_add(ListModel* list, u32 flags, i32 value, u32 second);
// Sets the list's error flag and returns null when out of memory.
ListModelItem* listmodel_add_separator(ListModel* list);
// Links the entry before `before` (append when null); an entry still in a list
// is taken out first. Null when `before` belongs to another list.
ListModelItem* listmodel_insert(ListModel* list, ListModelItem* before, ListModelItem* item);
ListModelItem* listmodel_unlink(ListModelItem* item);
// -1 for a null entry, a separator or lack of memory (the old text is kept).
int listmodel_item_set_text(ListModelItem* item, const wchar_t* text);
void listmodel_item_free_text(ListModelItem* item);
// Unlinks the entry when it is still in a list, then frees it.
void listmodel_item_free(ListModelItem* item);
void listmodel_clear(ListModel* list);
void listmodel_destroy(ListModel* list);
