#include "toolkit/menulabel.h"

#include <cwctype>
#include <cwchar>

#include "foundation/msgtab.h"

u32 menu_label(WStrBuilder* sb, const MessageEntry* entry)
{
    const wchar_t* text = entry ? entry->primary : nullptr;
    u32 m = entry ? (u32)towupper((wint_t)entry->extra) : 0;
    if (!m) {
        wsb_append(sb, text ? text : L"(null)");
        return 0;
    }
    wchar_t mark[2] = {(wchar_t)m, 0};
    if (!text || !*text) {
        wsb_appendf(sb, L"(%s)", mark);
        return m;
    }
    for (const wchar_t* p = text; *p; p++)
        if ((u32)towupper((wint_t)*p) == m) {
            wsb_append_n(sb, text, (size_t)(p - text));
            wsb_append(sb, L"&");
            wsb_append(sb, p);
            return m;
        }
    // The tail that stays behind the mark: trailing spaces are dropped, then a
    // final ":" or " ..." is kept after it.
    size_t end = wcslen(text);
    while (end && text[end - 1] == L' ') end--;
    size_t cut = end;
    if (cut >= 1 && text[cut - 1] == L':') cut--;
    else if (cut >= 4 && wcsncmp(text + cut - 4, L" ...", 4) == 0) cut -= 4;
    wsb_append_n(sb, text, cut);
    wsb_appendf(sb, L"(&%s)", mark);
    wsb_append_n(sb, text + cut, end - cut);
    return m;
}
