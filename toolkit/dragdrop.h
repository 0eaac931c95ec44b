// OLE drag and drop: a drop target that turns the OLE callbacks into four
// window messages from a base number the window chooses, and dragging files
// out as CF_HDROP with the first path as CF_UNICODETEXT. The objects are
// plain records whose first word is a constant table of their interface's
// operations, so OLE takes them as its interfaces. User-interface thread
// only; OLE is started by the process start.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <shellapi.h>

#include "foundation/base.h"

// lParam of the base, base + 2 and base + 3 messages. The window's answer
// becomes the effect handed back to OLE.
struct DropNotify {
    HDROP files; // the dragged CF_HDROP, or null when the data has none
    i32 x, y;    // cursor in the window's client coordinates
    u32 keys;    // MK_* bits
    u32 effect;  // the DROPEFFECT_* bits OLE proposes
};

// Messages to the window, from its base number.
#define DRAGDROP_ENTER 0u // only when the data gives CF_HDROP
#define DRAGDROP_LEAVE 1u // wParam and lParam 0; the answer is ignored
#define DRAGDROP_OVER 2u
#define DRAGDROP_DROP 3u

struct CDropTarget;

// A drop target for the window, registered with OLE (a refusal of the
// registration is ignored); null when memory runs out.
CDropTarget* dragdrop_register(HWND window, u32 base_message);
// Revokes the registration and drops the program's reference; null ignored.
void dragdrop_revoke(HWND window, CDropTarget* target);
// Drags files out: files is a list of zero-ended UTF-16 paths closed by one
// more zero, bytes its length. The result of the drag and its effect.
HRESULT dragdrop_begin(const wchar_t* files, u32 bytes, DWORD* effect);

// The pieces, each with one reference for the caller (Release frees it).
IDataObject* dataobject_create();
// Offers a global memory block as a format (the object takes the block over).
HRESULT dataobject_set_hglobal(IDataObject* data, CLIPFORMAT format, HGLOBAL block);
// The data object of a file drag: CF_HDROP and CF_UNICODETEXT.
HRESULT dragdrop_files_data(const wchar_t* files, u32 bytes, IDataObject** out);
IDropSource* dropsource_create();
// An enumerator over its own copy of the formats, at index 0.
IEnumFORMATETC* enumformatetc_create(const FORMATETC* formats, u32 count);
// The target's interface as OLE calls it.
IDropTarget* droptarget_interface(CDropTarget* target);
