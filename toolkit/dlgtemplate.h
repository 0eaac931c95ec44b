// Dialog templates built in memory: a caption, a font and controls placed
// in dialog units, for the small modal dialogs of the panels.
#pragma once

#include "foundation/base.h"
#include "foundation/msgtab.h"

#include <windows.h>

#include <cstring>
#include <vector>

class DialogTemplate {
public:
    DialogTemplate(const wchar_t* caption, short width, short height)
    {
        DLGTEMPLATE t = {};
        t.style = DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU;
        t.cx = width;
        t.cy = height;
        put(&t, sizeof t);
        words_.push_back(0); // no menu
        words_.push_back(0); // the standard class
        text(caption);
        words_.push_back(9);
        text(L"MS Shell Dlg");
    }
    void add(const wchar_t* window_class, const wchar_t* caption, WORD id, DWORD style, short x, short y, short w,
             short h)
    {
        if (words_.size() % 2) words_.push_back(0); // items start on a DWORD
        DLGITEMTEMPLATE item = {};
        item.style = style | WS_CHILD | WS_VISIBLE;
        item.x = x;
        item.y = y;
        item.cx = w;
        item.cy = h;
        item.id = id;
        put(&item, sizeof item);
        text(window_class);
        text(caption);
        words_.push_back(0); // no creation data
        count_++;
        reinterpret_cast<DLGTEMPLATE*>(words_.data())->cdit = count_;
    }
    // Adds window styles to the dialog's own (a sizing frame, a maximise box).
    void add_style(DWORD style) { reinterpret_cast<DLGTEMPLATE*>(words_.data())->style |= style; }
    const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

private:
    void put(const void* data, size_t size)
    {
        const size_t at = words_.size();
        words_.resize(at + (size + 1) / 2);
        memcpy(words_.data() + at, data, size);
    }
    void text(const wchar_t* s)
    {
        for (; *s; s++) words_.push_back((WORD)*s);
        words_.push_back(0);
    }
    std::vector<WORD> words_;
    WORD count_ = 0;
};

// Runs the template as a modal dialog (DialogBoxIndirectParamW with the
// handler and its parameter) centred over its owner, kept within the
// owner's work area; without an owner it stays centred on the screen.
INT_PTR dlgtemplate_run(HWND owner, const DialogTemplate& t, DLGPROC proc, LPARAM param);
// Called from WM_INITDIALOG by a dialog that placed itself (a stored window
// placement): the run then does not centre it over its owner.
void dlgtemplate_keep_position(HWND dialog);

// The text of the id, or the English text when the table has none.
inline const wchar_t* text_or(StringId id, const wchar_t* english)
{
    const wchar_t* t = id ? msgtab_text(id) : nullptr;
    return t && *t ? t : english;
}
