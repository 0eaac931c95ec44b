// The program as clipboard owner: after a cut or copy the main window owns
// the clipboard with the private marker format and CF_DIBV5, CF_DIB,
// CF_BITMAP and "PNG" offered for delayed rendering; they are rendered from the
// program's copy buffer only when another program asks, and never while a
// session changes the canvas (the request is served once the sessions are
// done). User-interface thread.
#pragma once

#include <windows.h>

#include "foundation/base.h"

struct CopyBuffer;

// WM_APP + 9: render the formats not rendered yet, keeping the buffer.
#define WMA_CLIPBOARD_RENDER (0x8000 + 9)

// The program's copy buffer (owned; null when none) and what has been
// rendered from it and handed to the clipboard (owned by the clipboard).
struct AppClipboard {
    HWND window;
    UINT marker_format; // "3F08C2D7-61AB-4D29-B7E3-0C95E41A6D82"
    CopyBuffer* buffer;
    HGLOBAL dibv5;
    HGLOBAL dib;
    HBITMAP bitmap;
    HGLOBAL png; // "PNG", from the CF_DIBV5 block
    WNDPROC next_proc; // the main window's procedure before ours
};
extern AppClipboard app_clipboard;

// At start, with the main window: registers the marker format, lends the
// vector layers' shape copies to the copy buffer, lets closing canvases
// free theirs, and answers the clipboard messages of the window. 0 or -1.
int app_clipboard_start(HWND main_window);
// At shut-down, before the session thread stops: the buffer is released.
void app_clipboard_stop();
// Makes the buffer the program's copy buffer and offers it on the clipboard.
// When the clipboard cannot be opened the buffer stays internal (Paste and
// new canvases still take it) and the result is false.
bool app_clipboard_take(CopyBuffer* buffer);
// A copy that found nothing: the program's earlier buffer goes, and with it
// what the clipboard offered from it, so no later Paste brings it back.
void app_clipboard_drop();

// The main window's clipboard messages (also reachable without the
// subclass, for a main window procedure of the shell's own).
void main_on_renderformat(UINT format);
void main_on_renderallformats();
void main_on_destroyclipboard();
void main_on_clipboard_render();
// With the clipboard open: every format not rendered yet, in the order
// CF_DIBV5, CF_DIB, CF_BITMAP; failures are reported.
void clipboard_render_all();
// When a buffer exists: an empty synchronous session whose reply posts
// WMA_CLIPBOARD_RENDER to the main window.
void clipboard_render_later();
// Takes the buffer out of the holder and frees it on the session thread.
void copybuf_release_global(CopyBuffer** holder);
