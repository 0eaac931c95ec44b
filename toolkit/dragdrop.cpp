// OLE drag and drop: the data object, drop source, drop target and format
// enumerator as records with constant operation tables.
#include "toolkit/dragdrop.h"

#include <cstring>
#include <cwchar>

#include "foundation/mem.h"

namespace {

// Each function placed in a table needs this convention, since COM callers use it; a mismatch
// would unbalance the stack on 32-bit x86.
#define OLECALL STDMETHODCALLTYPE

// ---- the records ----

struct CDataObject {
    // Must stay the first member. A COM interface pointer points at a table pointer, and the casts
    // between this record and IDataObject rely on that; the other records follow the same rule.
    const struct DataObjectOps* ops;
    // Changed by plain increments and decrements, so AddRef and Release must stay on one thread.
    u32 refs;
    u32 count;
    // Runs parallel to media: entry i of one describes entry i of the other. Both arrays are null
    // until the first SetData.
    FORMATETC* formats;
    STGMEDIUM* media;
};

struct CDropSource {
    const struct DropSourceOps* ops;
    u32 refs;
};

struct CEnumFormatEtc {
    const struct EnumOps* ops;
    u32 refs;
    // Stays between 0 and count; enum_next and enum_skip subtract it from count and would wrap if
    // it went beyond.
    u32 index;
    u32 count;
    // The enumerator's own copy, so it outlives changes to the data object it came from.
    FORMATETC* formats;
};

} // namespace

struct DropTargetOps;

struct CDropTarget {
    const DropTargetOps* ops;
    u32 refs;
    HWND window;
    // First of the window's notification messages: the DRAGDROP_ constants are added to it.
    u32 base;
    HRESULT no_medium; // result of the last GetData: 0 while a medium is held
    // Owned by the target while no_medium is S_OK, otherwise all zeros.
    STGMEDIUM medium;
};

// The slots must keep the order of IDropTarget, with the three IUnknown methods first, because OLE
// calls them by position.
struct DropTargetOps {
    HRESULT(STDMETHODCALLTYPE* query_interface)(CDropTarget*, REFIID, void**);
    ULONG(STDMETHODCALLTYPE* add_ref)(CDropTarget*);
    ULONG(STDMETHODCALLTYPE* release)(CDropTarget*);
    HRESULT(STDMETHODCALLTYPE* drag_enter)(CDropTarget*, IDataObject*, DWORD, POINTL, DWORD*);
    HRESULT(STDMETHODCALLTYPE* drag_over)(CDropTarget*, DWORD, POINTL, DWORD*);
    HRESULT(STDMETHODCALLTYPE* drag_leave)(CDropTarget*);
    HRESULT(STDMETHODCALLTYPE* drop)(CDropTarget*, IDataObject*, DWORD, POINTL, DWORD*);
};


namespace {

// ---- operation tables, in the slot order of the interfaces ----

struct DataObjectOps {
    HRESULT(OLECALL* query_interface)(CDataObject*, REFIID, void**);
    ULONG(OLECALL* add_ref)(CDataObject*);
    ULONG(OLECALL* release)(CDataObject*);
    HRESULT(OLECALL* get_data)(CDataObject*, FORMATETC*, STGMEDIUM*);
    HRESULT(OLECALL* get_data_here)(CDataObject*, FORMATETC*, STGMEDIUM*);
    HRESULT(OLECALL* query_get_data)(CDataObject*, FORMATETC*);
    HRESULT(OLECALL* get_canonical_format)(CDataObject*, FORMATETC*, FORMATETC*);
    HRESULT(OLECALL* set_data)(CDataObject*, FORMATETC*, STGMEDIUM*, BOOL);
    HRESULT(OLECALL* enum_format)(CDataObject*, DWORD, IEnumFORMATETC**);
    HRESULT(OLECALL* dadvise)(CDataObject*, FORMATETC*, DWORD, IAdviseSink*, DWORD*);
    HRESULT(OLECALL* dunadvise)(CDataObject*, DWORD);
    HRESULT(OLECALL* enum_dadvise)(CDataObject*, IEnumSTATDATA**);
};

struct DropSourceOps {
    HRESULT(OLECALL* query_interface)(CDropSource*, REFIID, void**);
    ULONG(OLECALL* add_ref)(CDropSource*);
    ULONG(OLECALL* release)(CDropSource*);
    HRESULT(OLECALL* query_continue_drag)(CDropSource*, BOOL, DWORD);
    HRESULT(OLECALL* give_feedback)(CDropSource*, DWORD);
};

struct EnumOps {
    HRESULT(OLECALL* query_interface)(CEnumFormatEtc*, REFIID, void**);
    ULONG(OLECALL* add_ref)(CEnumFormatEtc*);
    ULONG(OLECALL* release)(CEnumFormatEtc*);
    HRESULT(OLECALL* next)(CEnumFormatEtc*, ULONG, FORMATETC*, ULONG*);
    HRESULT(OLECALL* skip)(CEnumFormatEtc*, ULONG);
    HRESULT(OLECALL* reset)(CEnumFormatEtc*);
    HRESULT(OLECALL* clone)(CEnumFormatEtc*, IEnumFORMATETC**);
};

// ---- shared pieces ----

// QueryInterface, AddRef and Release of any of the records: T starts with
// its table and its count; free releases what it owns and the record.
template <class T> HRESULT query(T* self, REFIID iid, void** out, REFIID own)
{
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, own)) {
        *out = self;
        // The pointer handed out counts as a reference of its own, which the caller must release.
        self->refs++;
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

template <class T> ULONG OLECALL add_ref(T* self) { return ++self->refs; }

template <class T, void (*Free)(T*)> ULONG OLECALL release(T* self)
{
    // The count is kept in a local because the record no longer exists once Free has run.
    const ULONG n = --self->refs;
    if (n == 0) Free(self);
    return n;
}

// A copy of the held medium for a caller: OleDuplicateData for the handle
// kinds, the release object shared.
HRESULT medium_copy(const FORMATETC& format, const STGMEDIUM& from, STGMEDIUM* to)
{
    switch (from.tymed) {
    case TYMED_HGLOBAL:
    case TYMED_FILE:
    case TYMED_GDI:
    case TYMED_MFPICT:
    case TYMED_ENHMF: {
        // The handle kinds share one union in STGMEDIUM, so hGlobal reads whichever handle is
        // held. The clipboard format tells OleDuplicateData how to copy it.
        HANDLE h = OleDuplicateData(from.hGlobal, format.cfFormat, 0);
        if (!h) return E_OUTOFMEMORY;
        to->tymed = from.tymed;
        to->hGlobal = (HGLOBAL)h;
        to->pUnkForRelease = from.pUnkForRelease;
        // ReleaseStgMedium releases this object once for each medium that names it, so the copy
        // needs its own reference.
        if (to->pUnkForRelease) to->pUnkForRelease->AddRef();
        return S_OK;
    }
    // Streams, storages and an empty medium end here, with the target medium untouched.
    default: return E_NOTIMPL;
    }
}

FORMATETC* formats_copy(const FORMATETC* formats, u32 count)
{
    // An empty list still allocates one element, so a null return means only that memory ran out.
    auto* f = static_cast<FORMATETC*>(mem_alloc_zero((count ? count : 1) * sizeof(FORMATETC)));
    if (f && count) memcpy(f, formats, count * sizeof(FORMATETC));
    return f;
}

// ---- CEnumFormatEtc ----

extern const EnumOps enum_ops;

void enum_free(CEnumFormatEtc* e)
{
    mem_free(e->formats);
    mem_free(e);
}

// Copies the formats and starts with one reference, which belongs to the caller. Clones pass their
// current index; fresh enumerators pass 0.
CEnumFormatEtc* enum_new(const FORMATETC* formats, u32 count, u32 index)
{
    auto* e = static_cast<CEnumFormatEtc*>(mem_alloc_zero(sizeof(CEnumFormatEtc)));
    if (!e) return nullptr;
    e->formats = formats_copy(formats, count);
    if (!e->formats) {
        mem_free(e);
        return nullptr;
    }
    e->ops = &enum_ops;
    e->refs = 1;
    e->count = count;
    e->index = index;
    return e;
}

HRESULT OLECALL enum_query(CEnumFormatEtc* e, REFIID iid, void** out) { return query(e, iid, out, IID_IEnumFORMATETC); }

HRESULT OLECALL enum_next(CEnumFormatEtc* e, ULONG count, FORMATETC* out, ULONG* fetched)
{
    // The fetched count may be left out only when one element is asked for, since a caller could
    // not otherwise learn of a short read.
    if (!fetched && count != 1) return S_FALSE;
    if (fetched) *fetched = 0;
    if (!out || count == 0 || e->index >= e->count) return S_FALSE;
    // Takes the smaller of what is left and what was asked. With 3 formats at index 2, a request
    // for 5 copies 1, moves the index to 3 and returns S_FALSE.
    const ULONG n = e->count - e->index < count ? e->count - e->index : count;
    memcpy(out, e->formats + e->index, n * sizeof(FORMATETC));
    e->index += n;
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
}

HRESULT OLECALL enum_skip(CEnumFormatEtc* e, ULONG count)
{
    // Skipping past the end leaves the enumerator at the end.
    const u32 left = e->count - e->index;
    // Comparing with what is left avoids adding count to the index, which could overflow. With 3
    // formats at index 1, skipping 2 returns S_OK and skipping 3 returns S_FALSE; both end at
    // index 3.
    if (left < count) {
        e->index = e->count;
        return S_FALSE;
    }
    e->index += count;
    return S_OK;
}

HRESULT OLECALL enum_reset(CEnumFormatEtc* e)
{
    e->index = 0;
    return S_OK;
}

HRESULT OLECALL enum_clone(CEnumFormatEtc* e, IEnumFORMATETC** out)
{
    if (!out) return S_FALSE;
    // The clone continues from the same position but has its own format list, so the two advance
    // independently.
    CEnumFormatEtc* c = enum_new(e->formats, e->count, e->index);
    *out = reinterpret_cast<IEnumFORMATETC*>(c);
    return c ? S_OK : E_OUTOFMEMORY;
}

const EnumOps enum_ops = {
    enum_query, add_ref<CEnumFormatEtc>, release<CEnumFormatEtc, enum_free>,
    enum_next,  enum_skip,               enum_reset,
    enum_clone,
};

// ---- CDataObject ----

extern const DataObjectOps data_ops;

// The media are released one by one before their array is freed, since the array holds only the
// handles. Both arrays may still be null when nothing was ever set.
void data_free(CDataObject* d)
{
    mem_free_opt(d->formats);
    for (u32 i = 0; i < d->count; i++) ReleaseStgMedium(&d->media[i]);
    mem_free_opt(d->media);
    mem_free(d);
}

// The held format that answers the request: 0 with its index, or the error.
HRESULT data_find(const CDataObject* d, const FORMATETC* want, u32* index)
{
    // The medium field is a bit mask, so a request for several kinds passes as long as global
    // memory is among them. Aspect, index and target device are not compared.
    if (!(want->tymed & TYMED_HGLOBAL)) return DV_E_TYMED;
    for (u32 i = 0; i < d->count; i++)
        if (d->formats[i].cfFormat == want->cfFormat && (d->formats[i].tymed & want->tymed)) {
            *index = i;
            return S_OK;
        }
    return DV_E_FORMATETC;
}

HRESULT OLECALL data_query(CDataObject* d, REFIID iid, void** out) { return query(d, iid, out, IID_IDataObject); }

HRESULT OLECALL data_get(CDataObject* d, FORMATETC* format, STGMEDIUM* medium)
{
    if (!format || !medium) return E_INVALIDARG;
    u32 i;
    if (HRESULT hr = data_find(d, format, &i)) return hr;
    // The caller gets a duplicate to release itself, and the object keeps its medium for further
    // requests.
    return medium_copy(d->formats[i], d->media[i], medium);
}

HRESULT OLECALL data_get_here(CDataObject*, FORMATETC*, STGMEDIUM*) { return E_NOTIMPL; }

HRESULT OLECALL data_query_get(CDataObject* d, FORMATETC* format)
{
    if (!format) return E_INVALIDARG;
    u32 i;
    // Uses the same search as data_get, so both accept and refuse the same formats.
    return data_find(d, format, &i);
}

HRESULT OLECALL data_canonical(CDataObject*, FORMATETC*, FORMATETC* out)
{
    if (!out) return E_INVALIDARG;
    // A null target device together with DATA_S_SAMEFORMATETC tells the caller that the result
    // does not vary by device.
    out->ptd = nullptr;
    return DATA_S_SAMEFORMATETC;
}

// With release_it the object takes over the medium on success; otherwise it stores a duplicate. On
// failure the caller still owns what it passed, and the entries held so far are unchanged.
HRESULT OLECALL data_set(CDataObject* d, FORMATETC* format, STGMEDIUM* medium, BOOL release_it)
{
    if (!format || !medium) return E_INVALIDARG;
    // A format held already takes the new medium in place of its old one.
    for (u32 i = 0; i < d->count; i++) {
        // Replacing needs exactly the same medium kind, unlike data_find, where one shared bit is
        // enough.
        if (d->formats[i].cfFormat != format->cfFormat || d->formats[i].tymed != format->tymed) continue;
        STGMEDIUM held = {};
        if (release_it) held = *medium;
        else if (HRESULT hr = medium_copy(*format, *medium, &held)) return hr;
        // The old medium goes only after the new one is in hand, so a failed copy leaves the entry
        // intact.
        ReleaseStgMedium(&d->media[i]);
        d->media[i] = held;
        d->formats[i] = *format;
        return S_OK;
    }
    // Both larger arrays are filled before the record changes. With one format held, n is 2 and
    // the new entry goes to index 1.
    const u32 n = d->count + 1;
    auto* formats = static_cast<FORMATETC*>(mem_alloc_zero(n * sizeof(FORMATETC)));
    auto* media = static_cast<STGMEDIUM*>(mem_alloc_zero(n * sizeof(STGMEDIUM)));
    if (!formats || !media) {
        mem_free_opt(formats);
        mem_free_opt(media);
        return E_OUTOFMEMORY;
    }
    if (release_it) {
        media[d->count] = *medium;
    } else if (HRESULT hr = medium_copy(*format, *medium, &media[d->count])) {
        mem_free(formats);
        mem_free(media);
        return hr;
    }
    if (d->count) {
        memcpy(formats, d->formats, d->count * sizeof(FORMATETC));
        // The handles move bit for bit, so the old array is freed below without releasing its
        // media; releasing them would destroy what the new array now holds.
        memcpy(media, d->media, d->count * sizeof(STGMEDIUM));
    }
    formats[d->count] = *format;
    mem_free_opt(d->formats);
    mem_free_opt(d->media);
    d->formats = formats;
    d->media = media;
    d->count = n;
    return S_OK;
}

HRESULT OLECALL data_enum(CDataObject* d, DWORD direction, IEnumFORMATETC** out)
{
    if (!out) return E_INVALIDARG;
    if (direction != DATADIR_GET) return E_NOTIMPL;
    // A snapshot of the formats: a later SetData does not show up in this enumerator.
    CEnumFormatEtc* e = enum_new(d->formats, d->count, 0);
    *out = reinterpret_cast<IEnumFORMATETC*>(e);
    return e ? S_OK : E_OUTOFMEMORY;
}

HRESULT OLECALL data_dadvise(CDataObject*, FORMATETC*, DWORD, IAdviseSink*, DWORD*) { return E_NOTIMPL; }
HRESULT OLECALL data_dunadvise(CDataObject*, DWORD) { return E_NOTIMPL; }
HRESULT OLECALL data_enum_dadvise(CDataObject*, IEnumSTATDATA**) { return OLE_E_ADVISENOTSUPPORTED; }

const DataObjectOps data_ops = {
    data_query,     add_ref<CDataObject>, release<CDataObject, data_free>,
    data_get,       data_get_here,        data_query_get,
    data_canonical, data_set,             data_enum,
    data_dadvise,   data_dunadvise,       data_enum_dadvise,
};

// ---- CDropSource ----

void source_free(CDropSource* s) { mem_free(s); }

HRESULT OLECALL source_query(CDropSource* s, REFIID iid, void** out) { return query(s, iid, out, IID_IDropSource); }

HRESULT OLECALL source_continue(CDropSource*, BOOL escape, DWORD keys)
{
    const DWORD both = MK_LBUTTON | MK_RBUTTON;
    // Either button may carry the drag, so pressing the second one cancels it, as Esc does. With
    // both up the next test drops, and with one down the drag goes on.
    if (escape || (keys & both) == both) return DRAGDROP_S_CANCEL;
    if (!(keys & both)) return DRAGDROP_S_DROP;
    return S_OK;
}

HRESULT OLECALL source_feedback(CDropSource*, DWORD) { return DRAGDROP_S_USEDEFAULTCURSORS; }

const DropSourceOps source_ops = {
    source_query, add_ref<CDropSource>, release<CDropSource, source_free>, source_continue, source_feedback,
};

// ---- CDropTarget ----

void target_release_medium(CDropTarget* t)
{
    // Can be called repeatedly: the state becomes S_FALSE below, so the same medium is never
    // released twice.
    if (t->no_medium == S_OK) ReleaseStgMedium(&t->medium);
    memset(&t->medium, 0, sizeof t->medium);
    t->no_medium = S_FALSE;
}

void target_free(CDropTarget* t)
{
    target_release_medium(t);
    mem_free(t);
}

// Packs the event into a record on the stack and sends it synchronously. The window must not keep
// the record's address, and its return value becomes the drop effect; 0 means DROPEFFECT_NONE.
DWORD target_send(CDropTarget* t, u32 which, DWORD keys, POINTL pt, DWORD effect)
{
    DropNotify n = {};
    // An HDROP is the global handle of a DROPFILES block, so the medium is lent to the window
    // without a copy. It stays owned by the target.
    n.files = t->no_medium == S_OK ? (HDROP)t->medium.hGlobal : nullptr;
    POINT p = {pt.x, pt.y};
    // OLE reports the point in screen coordinates, while the window's handlers get client ones.
    ScreenToClient(t->window, &p);
    n.x = p.x;
    n.y = p.y;
    n.keys = keys;
    n.effect = effect;
    return (DWORD)SendMessageW(t->window, t->base + which, 0, (LPARAM)&n);
}

HRESULT OLECALL target_query(CDropTarget* t, REFIID iid, void** out) { return query(t, iid, out, IID_IDropTarget); }

// Whether a list of zero-ended strings of unit bytes, closed by an empty
// one, lies wholly in [p, end).
bool list_closed(const u8* p, const u8* end, u32 unit)
{
    bool empty = true; // the string begun so far has no character
    // Stops when less than a whole character remains, so an odd trailing byte is not read as half
    // of a wide one.
    for (; end - p >= (ptrdiff_t)unit; p += unit) {
        // Wide characters are tested byte by byte, which needs no alignment. For a, 0, 0 the first
        // zero ends the string and the second, met while empty is set, closes the list; a, 0 alone
        // runs out and returns false.
        const bool zero = unit == 2 ? (p[0] | p[1]) == 0 : p[0] == 0;
        if (zero && empty) return true;
        empty = zero;
    }
    return false;
}

// The CF_HDROP medium another program handed over is a DROPFILES block
// whose file list lies inside it, closed: only then do the window's
// handlers get it to read.
bool hdrop_readable(const STGMEDIUM& m)
{
    if (m.tymed != TYMED_HGLOBAL || !m.hGlobal) return false;
    // The real size of the block bounds every read below, whatever its header says.
    const SIZE_T size = GlobalSize(m.hGlobal);
    const auto* p = static_cast<const u8*>(GlobalLock(m.hGlobal));
    if (!p) return false;
    bool ok = false;
    // DROPFILES: the list's offset first, the wide flag last of 20 bytes.
    u32 head[5];
    if (size >= sizeof head) {
        memcpy(head, p, sizeof head);
        // The offset must lie past the 20-byte header and before the end, so a block of exactly 20
        // bytes fails. The wide flag picks 2-byte or 1-byte characters for the scan.
        ok = head[0] >= sizeof head && head[0] < size && list_closed(p + head[0], p + size, head[4] ? 2 : 1);
    }
    GlobalUnlock(m.hGlobal);
    return ok;
}

HRESULT OLECALL target_enter(CDropTarget* t, IDataObject* data, DWORD keys, POINTL pt, DWORD* effect)
{
    // A medium left from an earlier drag that never ended goes first.
    target_release_medium(t);
    FORMATETC f = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    // From here no_medium holds GetData's result, and S_OK makes the target owner of the medium
    // until leave, drop or the next enter.
    t->no_medium = data ? data->GetData(&f, &t->medium) : E_INVALIDARG;
    if (t->no_medium == S_OK && !hdrop_readable(t->medium)) {
        ReleaseStgMedium(&t->medium);
        t->no_medium = DV_E_FORMATETC;
    }
    // A failed GetData may have written part of the medium, and nothing of that may be taken for a
    // held one.
    if (t->no_medium != S_OK) memset(&t->medium, 0, sizeof t->medium);
    const DWORD proposed = effect ? *effect : DROPEFFECT_NONE;
    // Without a readable file list the window is not told of the enter at all, and the source sees
    // DROPEFFECT_NONE.
    const DWORD answer = t->no_medium == S_OK ? target_send(t, DRAGDROP_ENTER, keys, pt, proposed) : DROPEFFECT_NONE;
    if (effect) *effect = answer;
    return S_OK;
}

HRESULT OLECALL target_over(CDropTarget* t, DWORD keys, POINTL pt, DWORD* effect)
{
    // Sent even when the enter found no file list, so handlers must expect a null files handle
    // here.
    const DWORD answer = target_send(t, DRAGDROP_OVER, keys, pt, effect ? *effect : DROPEFFECT_NONE);
    if (effect) *effect = answer;
    return S_OK;
}

HRESULT OLECALL target_leave(CDropTarget* t)
{
    // Leave carries no record: lParam is 0. The medium is released only after the window has
    // answered, so a handle it kept from the enter is still valid during this message.
    SendMessageW(t->window, t->base + DRAGDROP_LEAVE, 0, 0);
    target_release_medium(t);
    return S_OK;
}

HRESULT OLECALL target_drop(CDropTarget* t, IDataObject*, DWORD keys, POINTL pt, DWORD* effect)
{
    // Uses the list taken at DragEnter, not the data object passed now. The medium is released
    // right after, so the window must copy the names it needs before returning.
    const DWORD answer = target_send(t, DRAGDROP_DROP, keys, pt, effect ? *effect : DROPEFFECT_NONE);
    if (effect) *effect = answer;
    target_release_medium(t);
    return S_OK;
}

const DropTargetOps target_ops = {
    target_query, add_ref<CDropTarget>, release<CDropTarget, target_free>, target_enter, target_over,
    target_leave, target_drop,
};

// A zero-initialised movable block with the bytes and zero_bytes zeros
// after them, or null.
HGLOBAL global_with(const void* head, u32 head_bytes, const void* body, u32 body_bytes, u32 zero_bytes = 0)
{
    // Zero initialisation supplies the trailing zero bytes, which are never written explicitly.
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (SIZE_T)head_bytes + body_bytes + zero_bytes);
    if (!g) return nullptr;
    auto* p = static_cast<u8*>(GlobalLock(g));
    if (!p) {
        GlobalFree(g);
        return nullptr;
    }
    // Empty parts are skipped because their pointers may be null, which memcpy does not allow even
    // for zero bytes.
    if (head_bytes) memcpy(p, head, head_bytes);
    if (body_bytes) memcpy(p + head_bytes, body, body_bytes);
    GlobalUnlock(g);
    return g;
}

// Offers the block, or frees it when that fails.
HRESULT offer(IDataObject* data, CLIPFORMAT format, HGLOBAL block)
{
    // Lets callers pass the result of global_with without testing it first.
    if (!block) return E_OUTOFMEMORY;
    HRESULT hr = dataobject_set_hglobal(data, format, block);
    // After a successful SetData the block belongs to the data object and must not be freed here.
    if (hr != S_OK) GlobalFree(block);
    return hr;
}

} // namespace

// Starts empty with one reference for the caller; the zeroed allocation provides the null arrays
// and the zero count.
IDataObject* dataobject_create()
{
    auto* d = static_cast<CDataObject*>(mem_alloc_zero(sizeof(CDataObject)));
    if (!d) return nullptr;
    d->ops = &data_ops;
    d->refs = 1;
    return reinterpret_cast<IDataObject*>(d);
}

HRESULT dataobject_set_hglobal(IDataObject* data, CLIPFORMAT format, HGLOBAL block)
{
    FORMATETC f = {format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM m = {};
    m.tymed = TYMED_HGLOBAL;
    m.hGlobal = block;
    // TRUE passes ownership of the block, but only when the call succeeds. After an error the
    // caller still has to free it.
    return data->SetData(&f, &m, TRUE);
}

IDropSource* dropsource_create()
{
    auto* s = static_cast<CDropSource*>(mem_alloc_zero(sizeof(CDropSource)));
    if (!s) return nullptr;
    s->ops = &source_ops;
    s->refs = 1;
    return reinterpret_cast<IDropSource*>(s);
}

IEnumFORMATETC* enumformatetc_create(const FORMATETC* formats, u32 count)
{
    return reinterpret_cast<IEnumFORMATETC*>(enum_new(formats, count, 0));
}

// Only a cast: it adds no reference.
IDropTarget* droptarget_interface(CDropTarget* target) { return reinterpret_cast<IDropTarget*>(target); }

CDropTarget* dragdrop_register(HWND window, u32 base_message)
{
    auto* t = static_cast<CDropTarget*>(mem_alloc_zero(sizeof(CDropTarget)));
    if (!t) return nullptr;
    t->ops = &target_ops;
    t->refs = 1;
    t->window = window;
    t->base = base_message;
    // Zeroed memory would read as S_OK, meaning a medium is held, so this must be set before the
    // target can be used.
    t->no_medium = S_FALSE;
    // OLE takes its own reference. The one set above stays with the caller until dragdrop_revoke.
    RegisterDragDrop(window, droptarget_interface(t));
    return t;
}

void dragdrop_revoke(HWND window, CDropTarget* target)
{
    if (!target) return;
    // Drops OLE's reference first; the Release below then gives up the creator's, and whichever is
    // last frees the target.
    RevokeDragDrop(window);
    droptarget_interface(target)->Release();
}

HRESULT dragdrop_files_data(const wchar_t* files, u32 bytes, IDataObject** out)
{
    *out = nullptr;
    IDataObject* data = dataobject_create();
    if (!data) return E_OUTOFMEMORY;
    // DROPFILES: file list offset 20, drop point (0, 0), client area, wide.
    // Whole characters of the list only, and two zeros after them in the
    // zeroed block: a list handed over without its closing zeros still ends
    // inside the block (after a closed list they change nothing).
    const u32 head[5] = {20, 0, 0, 0, 1};
    // Rounds down to whole characters: 11 bytes give 10, and the block becomes 20 + 10 + 4 = 34
    // bytes.
    const u32 list_bytes = bytes / sizeof(wchar_t) * sizeof(wchar_t);
    HGLOBAL list = global_with(head, sizeof head, files, list_bytes, 2 * sizeof(wchar_t));
    HRESULT hr = offer(data, CF_HDROP, list);
    if (hr == S_OK) {
        // The first path alone as text, never read past the list.
        const size_t chars = wcsnlen(files, bytes / sizeof(wchar_t));
        const wchar_t zero = 0;
        // The list has a zero after each path, so the count stops at the first one. A path of 8
        // characters makes a block of 16 bytes plus the 2-byte zero.
        HGLOBAL text = global_with(files, (u32)(chars * sizeof(wchar_t)), &zero, sizeof zero);
        hr = offer(data, CF_UNICODETEXT, text);
    }
    if (hr != S_OK) {
        // Also frees the file list when only the text failed, since the object already owns it.
        // The output stays null.
        data->Release();
        return hr;
    }
    *out = data;
    return S_OK;
}

HRESULT dragdrop_begin(const wchar_t* files, u32 bytes, DWORD* effect)
{
    IDropSource* source = dropsource_create();
    if (!source) return E_OUTOFMEMORY;
    IDataObject* data = nullptr;
    HRESULT hr = dragdrop_files_data(files, bytes, &data);
    // Blocks until the drag ends. DoDragDrop reports DRAGDROP_S_DROP or DRAGDROP_S_CANCEL, so a
    // finished drag does not return S_OK.
    if (hr == S_OK) hr = DoDragDrop(data, source, DROPEFFECT_COPY | DROPEFFECT_MOVE, effect);
    // Null when building the data failed. Otherwise this drops only our own reference, and a
    // target that kept one can go on reading.
    if (data) data->Release();
    source->Release();
    return hr;
}
