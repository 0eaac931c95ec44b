// OLE drag and drop: the format enumerator's counting, the data object's
// answers to requests, the data of a file drag, the drop source's decisions,
// and a drop target registered for a real window turning OLE's calls into
// the window's messages.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <cstring>
#include <string>
#include <vector>

#include "toolkit/dragdrop.h"
#include "toolkit/tests/dragfix.h"

namespace {

::testing::Environment* const ole_env = ::testing::AddGlobalTestEnvironment(new DragfixOle);

// Requests in this file are built here, so they differ only in format and medium. The default
// medium is a memory block; the case table in AnswersEachRequest passes other masks.
FORMATETC hglobal_format(CLIPFORMAT cf, DWORD tymed = TYMED_HGLOBAL)
{
    return {cf, nullptr, DVASPECT_CONTENT, -1, tymed};
}

HGLOBAL block_of(const void* bytes, size_t n) { return dragfix_block(bytes, n); }
std::vector<u8> bytes_of(HGLOBAL g) { return dragfix_bytes(g); }

// "a\0b\0...\0\0" from the paths, and its length in bytes.
std::wstring file_list(const std::vector<std::wstring>& paths)
{
    std::wstring s;
    // Adding L'\0' as a character keeps the zero inside the string, where a literal would stop at
    // it. The paths "a" and "b" give a, 0, b, 0, and the return adds the closing zero: 5
    // characters, 10 bytes.
    for (const auto& p : paths) s += p + L'\0';
    return s + L'\0';
}

std::wstring text_of(IDataObject* d)
{
    FORMATETC f = hglobal_format(CF_UNICODETEXT);
    STGMEDIUM m = {};
    // A refusal becomes a visible marker, so a missing format shows up as a failed comparison with
    // the expected text.
    if (d->GetData(&f, &m) != S_OK) return L"<none>";
    // The bytes are copied out before the medium is released, because the release frees the block
    // they came from.
    std::vector<u8> b = bytes_of(m.hGlobal);
    ReleaseStgMedium(&m);
    std::wstring s(reinterpret_cast<const wchar_t*>(b.data()), b.size() / 2);
    // The block may hold more than the text, so the string is cut at its first zero. Without a
    // zero, find gives npos and the whole string stays.
    return s.substr(0, s.find(L'\0'));
}

} // namespace

TEST(DragDropEnum, CountsFetchesAndSkips)
{
    const FORMATETC two[2] = {hglobal_format(CF_HDROP), hglobal_format(CF_UNICODETEXT)};
    IEnumFORMATETC* e = enumformatetc_create(two, 2);
    ASSERT_NE(e, nullptr);
    FORMATETC out[3] = {};
    // A start value that is no possible result: a call that left the count untouched would show as
    // 99.
    ULONG fetched = 99;
    // Asking for 3 of 2 formats still delivers both; S_FALSE only says that fewer came than were
    // asked for.
    EXPECT_EQ(e->Next(3, out, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(out[0].cfFormat, CF_HDROP);
    EXPECT_EQ(out[1].cfFormat, CF_UNICODETEXT);
    EXPECT_EQ(e->Next(1, out, &fetched), S_FALSE); // exhausted
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(e->Reset(), S_OK);
    // Skipping exactly to the end succeeds, and only the step beyond it is S_FALSE.
    EXPECT_EQ(e->Skip(2), S_OK);
    EXPECT_EQ(e->Skip(1), S_FALSE);
    // Skipping past the end stops there: nothing is left to fetch.
    EXPECT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(e->Skip(3), S_FALSE);
    EXPECT_EQ(e->Next(1, out, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(e->Reset(), S_OK);
    // Without a fetched count only one format at a time.
    EXPECT_EQ(e->Next(2, out, nullptr), S_FALSE);
    // The refused call before this one must not have moved the position, or CF_HDROP would not
    // come out here. This fetch leaves the position at 1, where the clone is taken later.
    EXPECT_EQ(e->Next(1, out, nullptr), S_OK);
    EXPECT_EQ(out[0].cfFormat, CF_HDROP);
    // A count of zero and a null array are both refused without moving: the clone below still
    // finds the second format next.
    EXPECT_EQ(e->Next(0, out, &fetched), S_FALSE);
    EXPECT_EQ(e->Next(1, nullptr, &fetched), S_FALSE);
    // A clone goes on from the same place, on its own.
    IEnumFORMATETC* c = nullptr;
    ASSERT_EQ(e->Clone(&c), S_OK);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Next(1, out, &fetched), S_OK);
    EXPECT_EQ(out[0].cfFormat, CF_UNICODETEXT);
    // The clone has already run to the end. This skip succeeds only because the original kept its
    // own position at 1.
    EXPECT_EQ(e->Skip(1), S_OK);
    EXPECT_EQ(e->Clone(nullptr), S_FALSE);
    void* q = nullptr;
    // The successful query adds a reference, so the clone needs two releases, the first returning
    // 1. The failed query further down must add none and must clear the pointer.
    EXPECT_EQ(c->QueryInterface(IID_IUnknown, &q), S_OK);
    EXPECT_EQ(q, c);
    EXPECT_EQ(c->Release(), 1u);
    EXPECT_EQ(c->QueryInterface(IID_IDataObject, &q), E_NOINTERFACE);
    EXPECT_EQ(q, nullptr);
    EXPECT_EQ(c->Release(), 0u);
    EXPECT_EQ(e->Release(), 0u);
}

TEST(DragDropData, AnswersEachRequest)
{
    IDataObject* d = dataobject_create();
    ASSERT_NE(d, nullptr);
    FORMATETC text = hglobal_format(CF_TEXT);
    STGMEDIUM m = {};
    EXPECT_EQ(d->GetData(&text, &m), DV_E_FORMATETC); // nothing held
    const char hello[] = "hello";
    // sizeof counts the terminating zero, so 6 bytes are held. The test does not free this block
    // afterwards, unlike the one given to SetData with FALSE below.
    ASSERT_EQ(dataobject_set_hglobal(d, CF_TEXT, block_of(hello, sizeof hello)), S_OK);
    // Held without taking over: the caller's block stays the caller's.
    const char other[] = "other";
    HGLOBAL mine = block_of(other, sizeof other);
    FORMATETC oem = hglobal_format(CF_OEMTEXT);
    STGMEDIUM given = {};
    given.tymed = TYMED_HGLOBAL;
    given.hGlobal = mine;
    ASSERT_EQ(d->SetData(&oem, &given, FALSE), S_OK);
    EXPECT_EQ(bytes_of(mine), std::vector<u8>(other, other + sizeof other));
    // Freed while the object still lives: the CF_OEMTEXT case below can only answer "other" if the
    // object made its own copy.
    GlobalFree(mine);

    struct Case {
        CLIPFORMAT cf;
        DWORD tymed;
        HRESULT want;
    };
    // QueryGetData and GetData must agree in each case. The medium is a mask, so HGLOBAL with
    // ISTREAM succeeds on the one bit that fits, while ISTREAM alone gives DV_E_TYMED. A format
    // that was not set gives DV_E_FORMATETC whatever the medium.
    const Case cases[] = {
        {CF_TEXT, TYMED_ISTREAM, DV_E_TYMED},
        {CF_TEXT, TYMED_HGLOBAL | TYMED_ISTREAM, S_OK},
        {CF_BITMAP, TYMED_HGLOBAL, DV_E_FORMATETC},
        {CF_OEMTEXT, TYMED_HGLOBAL, S_OK},
    };
    for (const Case& k : cases) {
        FORMATETC f = hglobal_format(k.cf, k.tymed);
        EXPECT_EQ(d->QueryGetData(&f), k.want) << k.cf << " " << k.tymed;
        STGMEDIUM got = {};
        EXPECT_EQ(d->GetData(&f, &got), k.want) << k.cf << " " << k.tymed;
        if (k.want != S_OK) continue;
        EXPECT_EQ(got.tymed, (DWORD)TYMED_HGLOBAL);
        const char* want = k.cf == CF_TEXT ? hello : other;
        // The 6 fits both texts, five letters and a zero each; a text of another length needs this
        // number changed.
        EXPECT_EQ(bytes_of(got.hGlobal), std::vector<u8>(want, want + 6));
        ReleaseStgMedium(&got);
    }
    // The copy handed out is the caller's: a second request still answers.
    STGMEDIUM again = {};
    ASSERT_EQ(d->GetData(&text, &again), S_OK);
    ReleaseStgMedium(&again);
    EXPECT_EQ(d->GetData(nullptr, &m), E_INVALIDARG);
    EXPECT_EQ(d->GetData(&text, nullptr), E_INVALIDARG);

    IEnumFORMATETC* e = nullptr;
    EXPECT_EQ(d->EnumFormatEtc(DATADIR_SET, &e), E_NOTIMPL);
    EXPECT_EQ(d->EnumFormatEtc(DATADIR_GET, nullptr), E_INVALIDARG);
    ASSERT_EQ(d->EnumFormatEtc(DATADIR_GET, &e), S_OK);
    FORMATETC listed[4] = {};
    ULONG n = 0;
    EXPECT_EQ(e->Next(4, listed, &n), S_FALSE);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(listed[0].cfFormat, CF_TEXT);
    EXPECT_EQ(listed[1].cfFormat, CF_OEMTEXT);
    e->Release();

    FORMATETC canon = text;
    // Filled with a non-null pointer first, so that the null found afterwards proves the call
    // cleared it.
    canon.ptd = reinterpret_cast<DVTARGETDEVICE*>(&canon);
    EXPECT_EQ(d->GetCanonicalFormatEtc(&text, &canon), DATA_S_SAMEFORMATETC);
    EXPECT_EQ(canon.ptd, nullptr);
    EXPECT_EQ(d->GetDataHere(&text, &m), E_NOTIMPL);
    DWORD connection = 0;
    EXPECT_EQ(d->DAdvise(&text, 0, nullptr, &connection), E_NOTIMPL);
    EXPECT_EQ(d->DUnadvise(1), E_NOTIMPL);
    IEnumSTATDATA* advise = nullptr;
    EXPECT_EQ(d->EnumDAdvise(&advise), OLE_E_ADVISENOTSUPPORTED);
    void* q = nullptr;
    EXPECT_EQ(d->QueryInterface(IID_IDropSource, &q), E_NOINTERFACE);
    // A count of zero here shows that the requests, the enumerator and the failed query left no
    // reference behind.
    EXPECT_EQ(d->Release(), 0u);
}

TEST(DragDropData, SettingAFormatAgainReplacesItsData)
{
    IDataObject* d = dataobject_create();
    ASSERT_NE(d, nullptr);
    const char first[] = "first", second[] = "second";
    ASSERT_EQ(dataobject_set_hglobal(d, CF_TEXT, block_of(first, sizeof first)), S_OK);
    ASSERT_EQ(dataobject_set_hglobal(d, CF_TEXT, block_of(second, sizeof second)), S_OK);
    FORMATETC f = hglobal_format(CF_TEXT);
    STGMEDIUM m = {};
    ASSERT_EQ(d->GetData(&f, &m), S_OK);
    EXPECT_EQ(bytes_of(m.hGlobal), std::vector<u8>(second, second + sizeof second));
    ReleaseStgMedium(&m);
    IEnumFORMATETC* e = nullptr;
    ASSERT_EQ(d->EnumFormatEtc(DATADIR_GET, &e), S_OK);
    FORMATETC listed[3] = {};
    ULONG n = 0;
    // The result is not checked, since there is room for more formats than are held; the count
    // alone tells whether the second set added an entry or replaced the first.
    e->Next(3, listed, &n);
    EXPECT_EQ(n, 1u); // listed once
    e->Release();
    EXPECT_EQ(d->Release(), 0u);
}

TEST(DragDropData, FileDragOffersTheListAndTheFirstPathAsText)
{
    struct Case {
        std::vector<std::wstring> paths;
        std::wstring text;
    };
    const Case cases[] = {
        {{L"C:\\pictures\\one.png"}, L"C:\\pictures\\one.png"},
        {{L"C:\\a.nev2", L"D:\\b c\\d.jpg", L"E:\\e.bmp"}, L"C:\\a.nev2"},
    };
    for (const Case& k : cases) {
        const std::wstring list = file_list(k.paths);
        IDataObject* d = nullptr;
        // The size is passed in bytes and includes the closing zero: two bytes for each character.
        ASSERT_EQ(dragdrop_files_data(list.data(), (u32)(list.size() * 2), &d), S_OK);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(text_of(d), k.text);
        FORMATETC f = hglobal_format(CF_HDROP);
        STGMEDIUM m = {};
        ASSERT_EQ(d->GetData(&f, &m), S_OK);
        const std::vector<u8> b = bytes_of(m.hGlobal);
        // DROPFILES is a 20-byte header of five 32-bit fields with the list behind it. The block
        // may be larger than both together, hence at least and not equal.
        ASSERT_GE(b.size(), 20 + list.size() * 2);
        u32 head[5];
        memcpy(head, b.data(), 20);
        // The first field is the list's offset from the start of the block: 20 puts it right
        // behind the header.
        EXPECT_EQ(head[0], 20u);
        EXPECT_EQ(head[4], 1u); // wide
        auto drop = (HDROP)m.hGlobal;
        // The index 0xFFFFFFFF asks for the number of files. An HDROP is a global memory handle,
        // so the medium's handle can be queried directly, and ReleaseStgMedium below frees it.
        ASSERT_EQ(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), (UINT)k.paths.size());
        for (UINT i = 0; i < k.paths.size(); i++) {
            wchar_t path[MAX_PATH];
            DragQueryFileW(drop, i, path, MAX_PATH);
            EXPECT_EQ(std::wstring(path), k.paths[i]);
        }
        ReleaseStgMedium(&m);
        EXPECT_EQ(d->Release(), 0u);
    }
    // A list without its closing zero: the text stops at the list's end.
    const wchar_t cut[3] = {L'a', L'b', L'c'};
    IDataObject* d = nullptr;
    // Four bytes cover only "a" and "b"; the "c" lies behind the given size and must not appear in
    // the text.
    ASSERT_EQ(dragdrop_files_data(cut, 4, &d), S_OK);
    EXPECT_EQ(text_of(d), L"ab");
    d->Release();
}

TEST(DragDropSource, DecidesFromEscapeAndButtons)
{
    IDropSource* s = dropsource_create();
    ASSERT_NE(s, nullptr);
    struct Case {
        BOOL escape;
        DWORD keys;
        HRESULT want;
    };
    // One held mouse button continues the drag, none drops, and both together cancel. Shift and
    // Control change nothing, and Escape cancels even while a button is held.
    const Case cases[] = {
        {FALSE, MK_LBUTTON, S_OK},
        {FALSE, MK_RBUTTON | MK_SHIFT, S_OK},
        {FALSE, MK_LBUTTON | MK_RBUTTON, DRAGDROP_S_CANCEL},
        {TRUE, MK_LBUTTON, DRAGDROP_S_CANCEL},
        {FALSE, 0, DRAGDROP_S_DROP},
        {FALSE, MK_CONTROL, DRAGDROP_S_DROP},
    };
    for (const Case& k : cases) EXPECT_EQ(s->QueryContinueDrag(k.escape, k.keys), k.want) << k.keys;
    EXPECT_EQ(s->GiveFeedback(DROPEFFECT_COPY), DRAGDROP_S_USEDEFAULTCURSORS);
    EXPECT_EQ(s->Release(), 0u);
}

namespace {

// The window's messages are this base plus a DRAGDROP_ constant. The window procedure below takes
// the four numbers from 33030 to 33033.
constexpr u32 kBase = 33030;

// What one message carried, worked out while it is handled. The file count is stored because the
// handle in notify may no longer be usable when the test looks at it.
struct Seen {
    UINT message;
    bool has_files;
    u32 file_count;
    DropNotify notify;
};
std::vector<Seen> seen;

LRESULT CALLBACK target_window_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg >= kBase && msg <= kBase + 3) {
        Seen s = {msg, false, 0, {}};
        // A message without a DropNotify is recorded too, with no files and zeroed fields.
        if (lp) {
            s.notify = *reinterpret_cast<const DropNotify*>(lp);
            s.has_files = s.notify.files != nullptr;
            if (s.has_files) s.file_count = DragQueryFileW(s.notify.files, 0xFFFFFFFF, nullptr, 0);
        }
        seen.push_back(s);
        // The drop is answered differently from the other messages, so the test can tell that each
        // effect comes from the window's answer to that very call.
        return msg == kBase + DRAGDROP_DROP ? DROPEFFECT_COPY : DROPEFFECT_MOVE;
    }
    return DefWindowProcW(w, msg, wp, lp);
}

} // namespace

TEST(DragDropTarget, RegisteredWindowGetsTheMessages)
{
    HWND w = dragfix_window(L"nevDropTargetTest", target_window_proc, WS_VISIBLE, 100, 80, 200, 150);
    ASSERT_NE(w, nullptr);
    CDropTarget* t = dragdrop_register(w, kBase);
    ASSERT_NE(t, nullptr);
    IDropTarget* it = droptarget_interface(t);
    // Registered with OLE: a second registration is refused.
    EXPECT_EQ(RegisterDragDrop(w, it), DRAGDROP_E_ALREADYREGISTERED);
    POINT origin = {0, 0};
    ClientToScreen(w, &origin);
    // OLE passes screen coordinates. This is the client point (12, 34) on the screen, and the
    // window must get 12 and 34 back.
    const POINTL at = {origin.x + 12, origin.y + 34};

    // Text alone: no enter message and no effect, but the moves still come.
    IDataObject* text = dataobject_create();
    const wchar_t hi[] = L"hi";
    ASSERT_EQ(dataobject_set_hglobal(text, CF_UNICODETEXT, block_of(hi, sizeof hi)), S_OK);
    seen.clear();
    DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    EXPECT_EQ(it->DragEnter(text, MK_LBUTTON, at, &effect), S_OK);
    EXPECT_EQ(effect, (DWORD)DROPEFFECT_NONE);
    EXPECT_TRUE(seen.empty());
    effect = DROPEFFECT_COPY;
    EXPECT_EQ(it->DragOver(MK_LBUTTON, at, &effect), S_OK);
    // Only a copy was offered, yet move comes back: the window's answer is passed on without being
    // limited to the offered effects.
    EXPECT_EQ(effect, (DWORD)DROPEFFECT_MOVE);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, kBase + DRAGDROP_OVER);
    EXPECT_FALSE(seen[0].has_files);
    EXPECT_EQ(it->DragLeave(), S_OK);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].message, kBase + DRAGDROP_LEAVE);
    text->Release();

    // Files: every message with the files, in client coordinates.
    const std::wstring list = file_list({L"C:\\x.png", L"C:\\y.png"});
    IDataObject* files = nullptr;
    ASSERT_EQ(dragdrop_files_data(list.data(), (u32)(list.size() * 2), &files), S_OK);
    seen.clear();
    effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    EXPECT_EQ(it->DragEnter(files, MK_LBUTTON | MK_SHIFT, at, &effect), S_OK);
    EXPECT_EQ(effect, (DWORD)DROPEFFECT_MOVE);
    // The effect is both input and output, so it is set anew before each call; otherwise the last
    // answer would be the next offer.
    effect = DROPEFFECT_COPY;
    EXPECT_EQ(it->DragOver(MK_LBUTTON, at, &effect), S_OK);
    effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    EXPECT_EQ(it->Drop(files, 0, at, &effect), S_OK);
    EXPECT_EQ(effect, (DWORD)DROPEFFECT_COPY);
    ASSERT_EQ(seen.size(), 3u);
    const UINT order[3] = {kBase + DRAGDROP_ENTER, kBase + DRAGDROP_OVER, kBase + DRAGDROP_DROP};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(seen[i].message, order[i]);
        EXPECT_TRUE(seen[i].has_files);
        EXPECT_EQ(seen[i].file_count, 2u);
        EXPECT_EQ(seen[i].notify.x, 12);
        EXPECT_EQ(seen[i].notify.y, 34);
    }
    // The enter message carries the keys and the effects offered by the caller, as they were
    // before the window's answer replaced them.
    EXPECT_EQ(seen[0].notify.keys, (u32)(MK_LBUTTON | MK_SHIFT));
    EXPECT_EQ(seen[0].notify.effect, (u32)(DROPEFFECT_COPY | DROPEFFECT_MOVE));
    // After the drop the medium is gone: a move without an enter has no files.
    seen.clear();
    effect = DROPEFFECT_COPY;
    it->DragOver(0, at, &effect);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].has_files);
    files->Release();

    // The registration is taken back while the window still exists. OLE's own revoke then finds
    // nothing, and a further call with a null target on the unregistered window must be harmless.
    dragdrop_revoke(w, t);
    EXPECT_EQ(RevokeDragDrop(w), DRAGDROP_E_NOTREGISTERED);
    dragdrop_revoke(w, nullptr);
    dragfix_window_end(w, L"nevDropTargetTest");
}
