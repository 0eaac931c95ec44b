// Drag and drop with data the program does not control: file lists handed
// to a file drag without their closing zeros, and data objects of other
// programs whose CF_HDROP answer is not a usable DROPFILES block. The drop
// target's window must never be handed a files handle it cannot read.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <cstring>
#include <vector>

#include "toolkit/dragdrop.h"
#include "toolkit/tests/dragfix.h"

namespace {

::testing::Environment* const ole_env = ::testing::AddGlobalTestEnvironment(new DragfixOle);

// The paths of a wide DROPFILES block read only inside the block; -1 when
// the list runs to the block's end without its closing empty path.
int paths_inside(const std::vector<u8>& b)
{
    // Without a whole 20-byte header there is no offset to follow.
    if (b.size() < 20) return -1;
    u32 offset;
    memcpy(&offset, b.data(), 4);
    int paths = 0;
    size_t length = 0;
    // The bound keeps both bytes of a character inside the block. An offset beyond the end never
    // enters the loop and gives -1, and a single odd byte at the end is not looked at.
    for (size_t at = offset; at + 2 <= b.size(); at += 2) {
        u16 c;
        memcpy(&c, b.data() + at, 2);
        if (c) {
            length++;
            continue;
        }
        // A zero directly after another zero, or at the very start, is the empty path that closes
        // the list. For a, 0, b, 0, 0 the count goes to 1 and 2, and the last zero returns 2.
        if (length == 0) return paths;
        paths++;
        length = 0;
    }
    return -1;
}

} // namespace

TEST(DragDropCrafted, FileListsAreClosedInsideTheBlock)
{
    struct Case {
        const wchar_t* list;
        u32 bytes;
        int paths;
    };
    // The byte count leaves out the zero the compiler adds to each literal: "abc" with 6 bytes is
    // three characters and nothing more. In the odd case, 3 bytes hold only the "a".
    const Case cases[] = {
        {L"abc", 6, 1},       // no zero at all
        {L"a\0bc", 8, 2},     // the last path unended
        {L"a\0b\0", 8, 2},    // paths ended, list unclosed
        {L"ab", 3, 1},        // an odd byte count: whole characters only
        {L"", 0, 0},          // nothing
        {L"a\0\0", 6, 1},     // closed as it should be
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.bytes);
        IDataObject* d = nullptr;
        ASSERT_EQ(dragdrop_files_data(k.list, k.bytes, &d), S_OK);
        FORMATETC f = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM m = {};
        ASSERT_EQ(d->GetData(&f, &m), S_OK);
        // One comparison checks two things: a list left unclosed in the block would give -1, and a
        // lost or split path would give another count.
        EXPECT_EQ(paths_inside(dragfix_bytes(m.hGlobal)), k.paths);
        ReleaseStgMedium(&m);
        d->Release();
    }
}

namespace {

// Another program's data object: its CF_HDROP answer is whatever the case
// gives, with S_OK.
struct ForeignData : IDataObject {
    // Starts at one for the test's own reference. The object lives on the stack, so Release only
    // counts and deletes nothing; the test compares the count at the end.
    ULONG refs = 1;
    DWORD tymed = TYMED_HGLOBAL;
    std::vector<u8> block; // the HGLOBAL's bytes
    bool null_handle = false;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDataObject)) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* f, STGMEDIUM* m) override
    {
        if (f->cfFormat != CF_HDROP) return DV_E_FORMATETC;
        *m = {};
        m->tymed = tymed;
        // Answers with a stream although a memory block may have been asked for. The stream is
        // real, so releasing the medium works, but its pointer shares a union with hGlobal: the
        // receiver has to look at tymed first.
        if (tymed == TYMED_ISTREAM) return CreateStreamOnHGlobal(nullptr, TRUE, &m->pstm);
        // Each request gets a fresh block, as the receiver frees what it is given. The null handle
        // still comes with S_OK, so the result alone does not prove there is data.
        m->hGlobal = null_handle ? nullptr : dragfix_block(block.data(), block.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    // Claims every format, even those GetData refuses, so a receiver cannot rely on this answer.
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
};

constexpr u32 kBase = 33050;
// Filled side by side with with_files, one entry in each per message, and both are cleared before
// each case.
std::vector<UINT> messages;
std::vector<bool> with_files;

LRESULT CALLBACK window_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg >= kBase && msg <= kBase + 3) {
        messages.push_back(msg);
        with_files.push_back(lp && reinterpret_cast<const DropNotify*>(lp)->files != nullptr);
        return DROPEFFECT_COPY;
    }
    return DefWindowProcW(w, msg, wp, lp);
}

// Builds the header from offset, drop point, non-client flag and wide flag. The list always goes
// in at byte 20, whatever the offset says, so a case can give an offset that does not match.
std::vector<u8> dropfiles(u32 offset, u32 wide, const std::vector<u8>& list)
{
    std::vector<u8> b(20 + list.size());
    const u32 head[5] = {offset, 0, 0, 0, wide};
    memcpy(b.data(), head, 20);
    if (!list.empty()) memcpy(b.data() + 20, list.data(), list.size());
    return b;
}

std::vector<u8> wide(const wchar_t* s, size_t chars)
{
    // The length is given by the caller because the lists contain zeros, and so that the literal's
    // own zero stays out: for an unclosed list it would change the case.
    return std::vector<u8>(reinterpret_cast<const u8*>(s), reinterpret_cast<const u8*>(s + chars));
}

} // namespace

TEST(DragDropCrafted, TargetHandsOnlyReadableFileBlocks)
{
    HWND w = dragfix_window(L"nevDropCrafted", window_proc, 0, 0, 0, 50, 50);
    ASSERT_NE(w, nullptr);
    CDropTarget* t = dragdrop_register(w, kBase);
    ASSERT_NE(t, nullptr);
    IDropTarget* it = droptarget_interface(t);

    struct Case {
        const char* what;
        DWORD tymed;
        bool null_handle;
        std::vector<u8> block;
        bool files;
    };
    // The offset 4000 lies far outside a 26-byte block, and the offset 2 would read header fields
    // as path characters. Narrow lists are closed by single zero bytes, so three bytes are enough
    // for a closed one.
    const Case cases[] = {
        {"a stream", TYMED_ISTREAM, false, {}, false},
        {"a null handle", TYMED_HGLOBAL, true, {}, false},
        {"shorter than its header", TYMED_HGLOBAL, false, {20, 0, 0, 0}, false},
        {"list beyond the block", TYMED_HGLOBAL, false, dropfiles(4000, 1, wide(L"a\0\0", 3)), false},
        {"offset inside the header", TYMED_HGLOBAL, false, dropfiles(2, 1, wide(L"a\0\0", 3)), false},
        {"wide list unclosed", TYMED_HGLOBAL, false, dropfiles(20, 1, wide(L"ab\0cd", 5)), false},
        {"narrow list unclosed", TYMED_HGLOBAL, false, dropfiles(20, 0, {'a', 0, 'b'}), false},
        {"wide list closed", TYMED_HGLOBAL, false, dropfiles(20, 1, wide(L"a\0b\0\0", 5)), true},
        {"narrow list closed", TYMED_HGLOBAL, false, dropfiles(20, 0, {'a', 0, 0}), true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A new object for each case, so a reference kept by the target shows up in the case that
        // caused it.
        ForeignData data;
        data.tymed = k.tymed;
        data.null_handle = k.null_handle;
        data.block = k.block;
        messages.clear();
        with_files.clear();
        DWORD effect = DROPEFFECT_COPY;
        const POINTL at = {5, 5};
        EXPECT_EQ(it->DragEnter(&data, MK_LBUTTON, at, &effect), S_OK);
        // Unusable data is no error: DragEnter still returns S_OK, but the effect is none and the
        // window gets no enter message.
        EXPECT_EQ(effect, k.files ? (DWORD)DROPEFFECT_COPY : (DWORD)DROPEFFECT_NONE);
        effect = DROPEFFECT_COPY;
        it->DragOver(MK_LBUTTON, at, &effect);
        it->Drop(&data, 0, at, &effect);
        // Only the enter message depends on readable files. The move and the drop reach the window
        // in each case, without a files handle when the block was refused.
        const std::vector<UINT> want_messages =
            k.files ? std::vector<UINT>{kBase + DRAGDROP_ENTER, kBase + DRAGDROP_OVER, kBase + DRAGDROP_DROP}
                    : std::vector<UINT>{kBase + DRAGDROP_OVER, kBase + DRAGDROP_DROP};
        EXPECT_EQ(messages, want_messages);
        for (bool f : with_files) EXPECT_EQ(f, k.files);
        EXPECT_EQ(data.refs, 1u); // every reference taken was given back
    }
    dragdrop_revoke(w, t);
    dragfix_window_end(w, L"nevDropCrafted");
}
