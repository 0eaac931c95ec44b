// A list control in a framework window on the layout test skin, items
// named by letters, and the owner's notifications as a log.
#pragma once

#include <string>
#include <vector>

#include "toolkit/listctl.h"
#include "toolkit/tests/layout_fixture.h"

struct TestItem {
    ListItem head;
    char name;
};

struct Note {
    UINT code;
    i64 a, b; // the place's index, or the notification's values
    bool operator==(const Note& o) const { return code == o.code && a == o.a && b == o.b; }
};

inline std::string show_notes(const std::vector<Note>& v)
{
    std::string s;
    for (const Note& n : v) s += std::to_string(n.code) + "(" + std::to_string(n.a) + "," + std::to_string(n.b) + ") ";
    return s;
}

// What the owner answers and whether it applies the click rules itself.
struct Owner {
    std::vector<Note> log;
    i64 key_answer = 1;   // CTLN_ITEMKEY
    i64 click_answer = 0; // CTLN_ITEMCLICK and CTLN_ITEMRELEASE
    bool fire = false;    // apply listctl_fire_item on press and release
    // CTLN_DRAWITEM: fills cells with this colour for even indexes, leaves
    // odd ones undrawn (0 draws every cell).
    u32 even_colour = 0;
    bool log_draw = false;
};

inline i64 owner_callback(HWND w, i32, UINT code, WPARAM wp, LPARAM lp, UiContext*, void* data)
{
    auto* o = (Owner*)data;
    if (!o) return 0;
    switch (code) {
    case CTLN_ITEMCLICK:
    case CTLN_ITEMRELEASE:
    case CTLN_ITEMRCLICK:
    case CTLN_ITEMRRELEASE: {
        auto* ev = (const ListPosition*)wp;
        o->log.push_back({code, ev->index, ev->flags});
        if (o->fire && (code == CTLN_ITEMCLICK || code == CTLN_ITEMRELEASE))
            listctl_fire_item(w, ev->index, (u32)ev->key_flags, code);
        return o->click_answer;
    }
    case CTLN_SELCHANGED: o->log.push_back({code, (i64)wp, ((const ListPosition*)lp)->index}); return 0;
    case CTLN_ITEMKEY: o->log.push_back({code, (i64)wp, ((const ListPosition*)lp)->index}); return o->key_answer;
    case CTLN_SCROLLED:
    case CTLN_SCROLLEND: o->log.push_back({code, (i64)wp, (i64)lp}); return 0;
    case CTLN_LISTRESIZED: o->log.push_back({code, 0, 0}); return 0;
    case CTLN_DRAWITEM: {
        auto* d = (const ListDrawItem*)lp;
        if (o->log_draw) o->log.push_back({code, d->index, d->state});
        if (!o->even_colour || d->index < 0 || (d->index & 1)) return 0;
        surface_fill_ltrb((Surface*)wp, 0, 0, d->width, d->height, o->even_colour);
        return 1;
    }
    }
    return 0;
}

class ListWindow : public LayoutWindow {
protected:
    void SetUp() override
    {
        LayoutWindow::SetUp();
        ASSERT_NE(make_window(320, 240), nullptr);
    }
    HWND make_list(u32 style, u32 options, i32 width, i32 height)
    {
        list = listctl_create(window, owner_callback, &owner, WS_CHILD | WS_VISIBLE | style, 0, options, 0, 0, width,
                              height, 7);
        return list;
    }
    // Items A, B, ... in a counted list (linked) or a pointer array.
    void make_items(i32 n)
    {
        items.assign((size_t)n, TestItem{});
        pointers.assign((size_t)n + 8, nullptr);
        for (i32 i = 0; i < n; i++) {
            items[(size_t)i].head.height_spec = -1;
            items[(size_t)i].name = (char)('A' + i % 26);
            pointers[(size_t)i] = &items[(size_t)i].head;
        }
    }
    void link_items()
    {
        head = ListItemList{};
        for (TestItem& t : items) list_items_append(&head, &t.head);
        listctl_set_item_list(list, &head);
    }
    std::string marks()
    {
        std::string s;
        for (TestItem& t : items)
            if (t.head.selected) s += t.name;
        return s;
    }
    std::string pointer_names(i32 n)
    {
        std::string s;
        for (i32 i = 0; i < n; i++) s += pointers[(size_t)i] ? ((TestItem*)pointers[(size_t)i])->name : '_';
        return s;
    }
    void send_click(UINT message, i32 x, i32 y, u32 keys = 0)
    {
        SendMessageW(list, message, keys, MAKELPARAM(x, y));
    }
    // The log without the notifications the test does not look at.
    std::vector<Note> notes(std::initializer_list<UINT> among)
    {
        std::vector<Note> out;
        for (const Note& n : owner.log)
            for (UINT a : among)
                if (n.code == a) out.push_back(n);
        return out;
    }
    ListControl* rec() { return listctl_get(list); }
    void set_keys(bool shift, bool ctrl)
    {
        BYTE k[256];
        GetKeyboardState(k);
        k[VK_SHIFT] = shift ? 0x80 : 0;
        k[VK_CONTROL] = ctrl ? 0x80 : 0;
        SetKeyboardState(k);
    }
    void TearDown() override
    {
        set_keys(false, false);
        if (list) DestroyWindow(list);
        LayoutWindow::TearDown();
    }
    Owner owner;
    HWND list = nullptr;
    std::vector<TestItem> items;
    std::vector<ListItem*> pointers;
    ListItemList head{};
};
