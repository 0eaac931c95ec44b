// The clipboard of the text being edited: Cut and Copy put the selected
// characters on the clipboard twice, as the text layers' own format (a u32
// byte count and the rich text stream, styles kept) and as CF_UNICODETEXT;
// Paste prefers the own format and takes plain text otherwise. Outside a
// text edit the commands act on the layer's pixels as for other layers.
// User-interface thread.
#include "app/textclip.h"

#include <windows.h>

#include <string>

#include "app/app.h"
#include "app/clipowner.h"
#include "app/editcmds.h"
#include "document/canvas.h"
#include "foundation/err.h"
#include "foundation/memstream.h"
#include "text/textedit.h"

namespace {

UINT rich_format_id;

UINT rich_format()
{
    if (!rich_format_id) rich_format_id = RegisterClipboardFormatW(L"6A2F9B10-D4C7-4B36-9E05-72C1F8A3B5D9");
    return rich_format_id;
}

bool editing(const Canvas* c) { return c && text_edit.canvas == c && c->text_editing; }

struct Streams {
    SectorMemoryStream* rich = memstream_create(256, true);
    SectorMemoryStream* plain = memstream_create(256, true);
    ~Streams()
    {
        memstream_destroy(&rich);
        memstream_destroy(&plain);
    }
};

bool copy_or_cut(Canvas* c, bool cut)
{
    if (!editing(c)) return false;
    Streams s;
    if (!s.rich || !s.plain) {
        err_sys(0xE0030001u);
        return true;
    }
    // Without a selection there is nothing to take.
    if (!textlayer_copy_selection(c, s.rich, s.plain)) return true;
    HGLOBAL rich = nullptr, plain = nullptr;
    if (memstream_to_hglobal(s.rich, nullptr, 4, &rich) || memstream_to_hglobal(s.plain, nullptr, 0, &plain)) {
        if (rich) GlobalFree(rich);
        return true;
    }
    // What Paste takes is the text now, not pixels an earlier copy kept
    // (dropping them clears what the clipboard offered of them).
    app_clipboard_drop();
    if (!OpenClipboard(app_main_window)) {
        GlobalFree(rich);
        GlobalFree(plain);
        return true;
    }
    EmptyClipboard();
    if (!SetClipboardData(rich_format(), rich)) GlobalFree(rich);
    if (!SetClipboardData(CF_UNICODETEXT, plain)) GlobalFree(plain);
    CloseClipboard();
    if (cut) textlayer_delete(c, false);
    return true;
}

bool paste(Canvas* c)
{
    if (!editing(c)) return false;
    const UINT own = rich_format();
    const UINT format = own && IsClipboardFormatAvailable(own)        ? own
                        : IsClipboardFormatAvailable(CF_UNICODETEXT) ? CF_UNICODETEXT
                                                                      : 0;
    if (!format || !OpenClipboard(app_main_window)) return true;
    HANDLE data = GetClipboardData(format);
    const u8* p = data ? static_cast<const u8*>(GlobalLock(data)) : nullptr;
    if (!p) {
        err_sys(0);
        CloseClipboard();
        return true;
    }
    const SIZE_T bytes = GlobalSize(data);
    ErrorCode e = 0;
    if (format == own) {
        // The count may not pass the block: another program may have put it.
        u32 n = 0;
        if (bytes >= 4) memcpy(&n, p, 4);
        e = bytes >= 4 && n <= bytes - 4 ? textlayer_paste_rich(c, p + 4, n) : (ErrorCode)13;
    } else {
        const wchar_t* w = reinterpret_cast<const wchar_t*>(p);
        const size_t units = bytes / sizeof(wchar_t);
        std::wstring text(w, wcsnlen(w, units));
        GlobalUnlock(data);
        CloseClipboard();
        if (!text.empty()) e = textlayer_insert_text(c, text.c_str());
        if (e) err_sys(e);
        return true;
    }
    GlobalUnlock(data);
    CloseClipboard();
    if (e) err_sys(e);
    return true;
}

} // namespace

void text_clipboard_install()
{
    edit_hooks.text_copy = [](Canvas* c) { return copy_or_cut(c, false); };
    edit_hooks.text_cut = [](Canvas* c) { return copy_or_cut(c, true); };
    edit_hooks.text_paste = paste;
    edit_hooks.text_select_all = [](Canvas* c) { return editing(c) && textlayer_select_all(c); };
}

void text_clipboard_remove()
{
    edit_hooks.text_copy = edit_hooks.text_cut = edit_hooks.text_paste = edit_hooks.text_select_all = nullptr;
    // The next start asks for the format's number again.
    rich_format_id = 0;
}
